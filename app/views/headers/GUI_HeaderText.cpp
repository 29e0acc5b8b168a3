// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_HeaderText.h"

#include "views/Palette.h"

#include "Gui/LookAndFeelWithFonts.h"

// Paints the text itself instead of leaving it to the label, vertically centred in the component's
// full bounds.
void GUI_HeaderText::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (Talvo::getFont (getLookAndFeel(), 500, 40.0f));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centredLeft, true);
}
