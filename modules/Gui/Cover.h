// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/AnimationTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** A translucent panel that an owner lays over a view while it waits: a dimmed fill with rounded bottom corners, a
    turning arc and a short centred text beneath it. The owner sets the public fields and shows and hides the cover;
    the arc turns (60 ticks a second) while the cover is showing on screen, and its timer rests otherwise.

    While it covers, nothing beneath it is operated: it takes the mouse (wheel included) and, when the keyboard focus
    lay in its parent's tree, the focus too, swallowing every key; once hidden it gives the focus back to where it
    was. Message thread only. */
class Cover : public juce::Component, public AnimationTimer
{
public:
    /** The turning arc; its picture depends only on the clock, repeating every 3.6 seconds. */
    class Spinner : public juce::Component
    {
    public:
        explicit Spinner (Cover& owner) : cover (owner) {}
        void paint (juce::Graphics& g) override;

    private:
        Cover& cover;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
    };

    Cover();

    /** Repaints the spinner alone. */
    void timerCallback() override { spinner.repaint(); }

    void resized() override;
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override { coveringChanged(); }
    void parentHierarchyChanged() override { coveringChanged(); }

    bool keyPressed (const juce::KeyPress&) override { return true; }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void mouseMagnify (const juce::MouseEvent&, float) override {}

    float cornerRadius = 3.0f;                    ///< corner size of the rounded bottom corners
    juce::Colour foregroundColour { 0xffff8040 }; ///< text and arc colour
    juce::Colour backgroundColour { 0xe0404040 }; ///< fill of the cover
    juce::String text;                            ///< the waiting text; may hold line breaks
    Spinner spinner { *this };

private:
    /** True while the cover is visible inside a parent. */
    bool isCovering() const { return isVisible() && getParentComponent() != nullptr; }

    /** Takes the keyboard focus from what lies beneath when it starts covering, and hands it back when it stops. */
    void coveringChanged();

    juce::Component::SafePointer<juce::Component> focusBeneath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
};
} // namespace Talvo
