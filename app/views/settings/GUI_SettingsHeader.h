// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/headers/GUI_HeaderText.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The settings page's heading row: "Settings" in the heading font across the whole row. It is 74 px high; the
    settings frame gives it its width. Message thread only. */
class GUI_SettingsHeader : public juce::Component
{
public:
    GUI_SettingsHeader();

    void resized() override;

    GUI_HeaderText heading { "Settings" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsHeader)
};
