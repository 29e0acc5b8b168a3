// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What network SVG looks like: the picture renderer draws it with JUCE's reader on the original text, fitted whole
// and centred, so a test compares against the same drawing made here.

#include <juce_gui_basics/juce_gui_basics.h>

namespace JuceSvg
{
/** The document drawn by JUCE's reader into a new ARGB image of the size, fitted whole and centred; a transparent
    image when JUCE reads no drawing from it. Message thread. */
inline juce::Image draw (const juce::String& svg, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    const auto document = juce::parseXML (svg);
    if (document == nullptr)
        return image;
    if (const auto drawable = juce::Drawable::createFromSVG (*document))
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
    }
    return image;
}
} // namespace JuceSvg
