// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A square icon button on a rounded translucent background, as the page headers use it; without an icon it shows
    its name as text. The owner sets the three fields once it exists and its onClick. Message thread only. */
class GUI_Button : public juce::Button
{
public:
    /** The name is also the text shown when there is no icon. */
    explicit GUI_Button (const juce::String& name);

    juce::Colour background; // the rounded background; drawn twice while hovered or pressed, so a veil gets denser
    juce::Colour foreground; // the icon, or the text
    juce::Path icon;         // scaled to fit at most 20 px square; empty: the text is drawn instead

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Button)
};
