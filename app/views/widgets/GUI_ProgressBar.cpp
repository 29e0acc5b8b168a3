// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/widgets/GUI_ProgressBar.h"

void GUI_ProgressBar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();
    // Clamped: a value past either end would otherwise draw outside the bar's own rectangle before the clip.
    const auto f = juce::jlimit (0.0f, w, (float) progress * w);

    juce::Graphics::ScopedSaveState state (g);
    juce::Path outline;
    outline.addRoundedRectangle (bounds, h / 2.0f);
    g.reduceClipRegion (outline);

    g.setColour (trackColour);
    g.fillRect (juce::Rectangle<float> (bounds.getX() + f, bounds.getY(), juce::jmax (0.0f, w - f), h));
    g.setColour (juce::Colour (barGreen));
    g.fillRoundedRectangle (juce::Rectangle<float> (bounds.getX(), bounds.getY(), juce::jmax (0.0f, f), h), h / 2.0f);
}
