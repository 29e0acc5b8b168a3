// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/AnimationTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** A toggle button drawn as a switch whose knob slides between off and on. The look-and-feel's toggle drawing
    reads `position` instead of the toggle state. Message thread only. */
class IOSToggle : public juce::ToggleButton, public AnimationTimer
{
public:
    explicit IOSToggle (const juce::String& name);

    /** Slides the knob towards the new state while the button is on screen, and puts it there at once otherwise. */
    void buttonStateChanged() override;

    /** Moves the knob a fifth of the way towards the toggle state, and stops at either end. Ticks come only while
        the switch is showing: hidden half-way, the knob goes on from there when it shows again. */
    void timerCallback() override;

    /** Under a Talvo::LookAndFeel, whether the switch wants the keyboard focus is the look-and-feel's to say;
        another look-and-feel leaves the flag alone. */
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    float position = 0.0f; ///< the knob's place, 0 (off) to 1 (on)

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
};
} // namespace Talvo
