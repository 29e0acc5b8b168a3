// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** A window of its own that draws a soft shadow 11 pixels around another desktop window, just behind it, and
    follows its position, size, stacking and visibility. Create it with new and keep no pointer: it deletes itself
    when its target is deleted. Message thread only. */
class DesktopDropshadow : public juce::Component, public juce::ComponentListener
{
public:
    explicit DesktopDropshadow (juce::Component& target);
    ~DesktopDropshadow() override;

    /** Blurs a half-transparent black rounded box that reaches one pixel beyond the target on every side. */
    void paint (juce::Graphics& g) override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    void followTarget();

    juce::Component& target; // outlives us: we go when it does

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
};
} // namespace Talvo
