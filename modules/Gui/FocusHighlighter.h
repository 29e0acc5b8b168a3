// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** Draws rings around whichever component has the keyboard focus, so keyboard navigation stays visible. One
    instance serves a whole window: its owner keeps it as a member without adding it anywhere, and it follows the
    focus by itself, becoming a child of the nearest enclosing Viewport (else of the outermost ancestor) of the
    focused component, a few pixels larger than that component. It never takes mouse clicks.

    Properties read from the focused component: "focus" (int, 3: gap between its edge and the ring area),
    "focusLeft", "focusRight", "focusTop", "focusBottom" (int, 0: extra extent on that side, may be negative) and
    "enableFocusHighlighter" (bool, true: false keeps the ring away). Text editors, components named "Options",
    hidden or disabled components, windows themselves and components in another window never get it, nor does
    anything while a drag-and-drop runs in the focused component's drag container.

    While disabled it neither follows the focus nor draws; enabling it catches up with the current focus.
    Message thread only. */
class FocusHighlighter : public juce::Component, public juce::FocusChangeListener, public juce::ComponentListener
{
public:
    enum ColourIds
    {
        ringColourId = 0x2130000,      // the main ring, 8 to 10 px in from the highlighter's edge
        innerRingColourId = 0x2130001, // 10 to 12 px in: straddles the component's edge with the default gap
        outerRingColourId = 0x2130002  // 4 to 8 px in
    };

    FocusHighlighter();
    ~FocusHighlighter() override;

    /** Re-parents, sizes and shows or hides the highlighter for the focused component (or none), and watches it and
        its ancestors so that their moves, resizes, visibility and enablement changes move or hide the ring. */
    void globalFocusChanged (juce::Component* focused) override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentEnablementChanged (juce::Component&) override;

    void enablementChanged() override;
    void paint (juce::Graphics&) override;

private:
    void update() { globalFocusChanged (trackedComponent.get()); }
    void place (juce::Component& focused);
    bool shouldShowFor (juce::Component* focused);
    void watch (juce::Component* focused);
    void stopWatching();

    juce::WeakReference<juce::Component> trackedComponent;
    juce::Array<juce::WeakReference<juce::Component>> watchedComponents; // the tracked component and its ancestors

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
};
} // namespace Talvo
