// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A thin progress bar with round ends: a green part from the left over a translucent track. The owner writes the
    progress (and may change the track colour) and repaints. Message thread only. */
class GUI_ProgressBar : public juce::Component
{
public:
    GUI_ProgressBar() = default;

    juce::Colour trackColour { juce::Colour (0xff242a3a).withAlpha (0.2f) };
    double progress = 0; // 0..1; a value above fills the whole bar, one below shows the track alone

    /** The green part's colour. */
    static constexpr juce::uint32 barGreen = 0xff00e789;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProgressBar)
};
