// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/widgets/GUI_Button.h"

#include "views/Palette.h"

#include "Gui/LookAndFeelWithFonts.h"

// Paints a rounded background with a centred icon or, failing that, the button's text. The colours
// start from the palette and are read at each paint, so a changed field shows at the next repaint.
GUI_Button::GUI_Button (const juce::String& name)
    : juce::Button (name), background (Palette::controlBackground), foreground (Palette::controlForeground)
{
}

void GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (background);
    g.fillRoundedRectangle (bounds, 4.0f);
    // A background of alpha 0.2 covers 0.36 after the second pass.
    if (highlighted || down)
        g.fillRoundedRectangle (bounds, 4.0f);

    g.setColour (foreground);
    if (icon.isEmpty())
    {
        g.setFont (Talvo::getFont (getLookAndFeel(), 500, 15.0f));
        g.drawText (getButtonText(), bounds, juce::Justification::centred, false);
        return;
    }

    // A button of 36 x 12 px gets an icon area of 12 x 12.
    const auto side = juce::jmin (20.0f, bounds.getWidth(), bounds.getHeight());
    const auto area = juce::Rectangle<float> (side, side).withCentre (bounds.getCentre());
    g.fillPath (icon, icon.getTransformToScaleToFit (area, true));
}
