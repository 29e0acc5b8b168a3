// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/SvgRebuilder.h"

#include <juce_graphics/juce_graphics.h>

/** Draws SVG text into a new ARGB image of width x height pixels, scaled to fit whole and centred, keeping its
    proportions. The text is rebuilt first (rebuildSvg), so JUCE's reader sees only the rebuilt document. Any thread
    may call it: the drawable is built and destroyed with the message thread locked, which a call from a juce::Thread
    (or a thread-pool job) gives up waiting for as soon as that thread (or job) is asked to stop. Text that is no SVG
    document, has nothing drawable left once rebuilt, or a lock not gained all give the fully transparent image; a
    width or height below 1 gives a null image, as an image cannot have no pixels. */
juce::Image rasterizeSvg (juce::String svgText, int width, int height);
