// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A page's large section heading ("Plugin", "Queue", "Settings"): its text in the general text colour and the
    heading font, left-aligned and cut with an ellipsis when it does not fit. The label's own colours, font and
    justification are not used. Message thread only. */
class GUI_HeaderText : public juce::Label
{
public:
    /** The text is also the component's name. */
    explicit GUI_HeaderText (const juce::String& text) : juce::Label (text, text) {}

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_HeaderText)
};
