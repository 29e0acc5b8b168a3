// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws SVG text into a new ARGB image of width x height pixels, scaled to fit whole and centred, keeping its
    proportions. Any thread may call it: the drawing itself happens with the message thread locked, which a call from
    a juce::Thread gives up waiting for as soon as that thread is asked to stop. Text that is not XML, XML that is
    not an SVG document, or a lock not gained all give the fully transparent image; a width or height below 1 gives
    a null image, as an image cannot have no pixels. */
juce::Image rasterizeSvg (juce::String svgText, int width, int height);
