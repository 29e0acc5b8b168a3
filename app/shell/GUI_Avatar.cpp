// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/GUI_Avatar.h"

#include "views/Palette.h"

#include "Gui/ImageEffects.h"
#include "Gui/ImageFileFormats.h"

GUI_Avatar::GUI_Avatar() : juce::Button ({})
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void GUI_Avatar::loadAvatar (const juce::File& pictureFile)
{
    image = pictureFile.existsAsFile() ? Talvo::ImageFileFormats::loadFrom (pictureFile) : juce::Image();
    highlightImage = image.isValid() ? image.createCopy() : juce::Image();
    if (highlightImage.isValid())
        gin::applyContrast (highlightImage, 30.0f);
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::text);
    g.drawEllipse (bounds.getX() + 1.0f, bounds.getY() + 1.0f, juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                   juce::jmax (0.0f, bounds.getHeight() - 2.0f), 2.0f);

    const juce::Rectangle<float> inner (bounds.getX() + 5.0f, bounds.getY() + 5.0f,
                                        juce::jmax (0.0f, bounds.getWidth() - 10.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 10.0f));
    const auto& picture = highlighted ? highlightImage : image;
    if (! picture.isValid() || inner.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addEllipse (inner);
    g.reduceClipRegion (clip);
    g.drawImage (picture, inner, juce::RectanglePlacement (0));
}
