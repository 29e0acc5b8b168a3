// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/widgets/GUI_DownloadButton.h"

#include "views/IconPaths.h"
#include "views/Palette.h"

#include "Gui/LookAndFeelWithFonts.h"

// Draws a toggling text button that doubles as a progress bar, with its text at the left and an
// icon at the right. Painting goes from the fill through the progress layers to text and icon,
// each step reading the current fields. Colours pass through dimmed() while the button is
// disabled, except for the progress layers.
GUI_DownloadButton::GUI_DownloadButton (const juce::String& name) : juce::TextButton (name), icon (IconPaths::download)
{
    setClickingTogglesState (true);
}

juce::Colour GUI_DownloadButton::dimmed (juce::Colour colour)
{
    // Hue, saturation and alpha stay; a brightness of 0.8 becomes 0.3.
    return juce::Colour (colour.getHue(), colour.getSaturation(), colour.getBrightness() * 0.375f,
                         colour.getFloatAlpha());
}

void GUI_DownloadButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled();
    const auto bounds = getLocalBounds().toFloat();
    const auto w = getWidth();
    const auto h = getHeight();
    const auto shown = [enabled] (juce::Colour c) { return enabled ? c : dimmed (c); };

    // Hovering a disabled button changes nothing.
    g.setColour ((highlighted || down) && enabled ? Palette::buttonFill.withAlpha (0.2f)
                                                  : shown (Palette::buttonFill.withAlpha (0.5f)));
    g.fillRoundedRectangle (bounds, 6.0f);

    auto textColour = shown (Palette::text);
    // Exactly 0 and exactly 1 both show the plain button.
    if (progress > 0.0 && progress < 1.0)
    {
        const auto green = juce::Colour (progressGreen);
        {
            // Restores the clip region at the end of the block; otherwise text and icon would be
            // cut off at the progress edge.
            juce::Graphics::ScopedSaveState state (g);
            g.setColour (green.withAlpha (0.1f));
            g.fillRoundedRectangle (bounds, 6.0f);
            // At 200 px and progress 0.25, the stronger green covers the left 50 px.
            g.reduceClipRegion (0, 0, juce::jmax (0, (int) (w * progress)), h);
            g.setColour (green.withAlpha (0.3f));
            g.fillRoundedRectangle (bounds, 6.0f);
        }
        textColour = shown (green);
    }

    g.setColour (textColour);
    g.setFont (Talvo::getFont (getLookAndFeel(), 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (10.0f, h / 2.0f - 10.0f, (float) w - 40.0f, 20.0f),
                juce::Justification::centredLeft, false);

    // Without its own colour the icon keeps the text's, green during progress.
    if (iconColour.has_value())
        g.setColour (shown (*iconColour));
    const auto iconArea = juce::Rectangle<float> ((float) w - 30.0f, h / 2.0f - 10.0f, 20.0f, 20.0f);
    g.fillPath (icon, icon.getTransformToScaleToFit (iconArea, true));
}
