// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The signed-in user's picture in a ring, in the window's corner; a click opens the user menu (the owner sets
    onClick and the tooltip). Message thread only. */
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();

    /** Decodes the picture the sign-in stored (a missing or broken file leaves only the ring) and a copy with its
        contrast raised for the hover state, then repaints. */
    void loadAvatar (const juce::File& pictureFile);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Image image;
    juce::Image highlightImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
