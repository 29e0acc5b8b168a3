// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/AnimationTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace Talvo
{
/** A busy indicator whose picture depends only on the time: a ring with a growing, shrinking and turning arc, or,
    when at least twice as wide as high inside its stroke, a bar that fills from left to right every 3.6 seconds.
    It animates at 60 ticks a second while it is showing on screen, and costs nothing while it or a parent is hidden.
    Message thread only. */
class Spinner : public juce::Component, public AnimationTimer
{
public:
    enum ColourIds
    {
        arcColourId = 0x3005400,   ///< the moving arc (default 0xffff8040)
        trackColourId = 0x3005401, ///< the track beneath it (default 0xdd000000)
    };

    Spinner();

    /** The ring arc's ends, in degrees clockwise from twelve o'clock, at deg (0 to 360) of a cycle, before the
        arc is turned by deg x 1.125 degrees. Its length grows from 22.5 to 337.5 degrees in the cycle's second
        quarter and shrinks back in its second half; the turn makes the arc at a cycle's end meet its start. */
    static std::pair<float, float> getArcAngles (float deg);

    void paint (juce::Graphics& g) override;
    void timerCallback() override { repaint(); }

    float thickness = 10.0f; ///< stroke width of the track and the arc

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};
} // namespace Talvo
