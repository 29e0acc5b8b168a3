// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_SettingsHeader.h"

// Lays one heading over the whole row, whose width stays 0 until set.
GUI_SettingsHeader::GUI_SettingsHeader()
{
    addAndMakeVisible (heading);
    setSize (0, 74);
}

void GUI_SettingsHeader::resized()
{
    heading.setBounds (getLocalBounds());
}
