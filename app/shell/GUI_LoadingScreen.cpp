// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/GUI_LoadingScreen.h"

#include "views/Palette.h"

#include "Core/Logging.h"
#include "Gui/LookAndFeelWithFonts.h"

// Shows one line of status text with a busy bar under it, and logs the time since construction
// when hidden. The text is chosen from two flags at each paint, so a changed flag shows only after
// a repaint.
GUI_LoadingScreen::GUI_LoadingScreen()
{
    spinner.thickness = 4.0f;
    spinner.setColour (Talvo::Spinner::arcColourId, Palette::text);
    addAndMakeVisible (spinner);
    startTime = juce::Time::getMillisecondCounterHiRes();
}

juce::String GUI_LoadingScreen::getText() const
{
    // Failure is tested first, so it wins when both flags are set.
    if (failed)
        return "The product catalog could not be loaded.";
    return noProducts ? "There are no products in your account." : "Updating product catalog...";
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    g.setFont (Talvo::getFont (getLookAndFeel(), 500, 14.0f));
    g.setColour (Palette::text);
    g.drawText (getText(), getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    const auto area = getLocalBounds();
    // In an area of 800 x 600 the bar lies at (275, 316), 20 px below the centre.
    spinner.setBounds (area.getX() + (area.getWidth() - 250) / 2, area.getY() + 20 + (area.getHeight() - 8) / 2, 250,
                       8);
}

void GUI_LoadingScreen::visibilityChanged()
{
    if (! isVisible())
        Talvo::Logging::log (
            juce::String::formatted ("Start up time: %.1fms", juce::Time::getMillisecondCounterHiRes() - startTime), 2);
}
