// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The largest SVG text rasterizeSvg draws, in bytes of UTF-8. */
constexpr size_t maxSvgBytes = 2 * 1024 * 1024;

/** The deepest element nesting rasterizeSvg draws. JUCE's XML and drawable readers recurse once per level, so a
    file from the network nested deeper could overflow the stack; real icons stay far below this. */
constexpr int maxSvgDepth = 64;

/** True when the text is small enough and nested shallowly enough to be handed to JUCE's XML and drawable
    readers: at most maxSvgBytes, at most maxSvgDepth levels of elements, and no declared entity that holds markup,
    another entity or more than a short text (entities are expanded recursively and in place). Only scans the text:
    nothing is parsed, nothing recurses. Any thread. */
bool isSvgWithinLimits (const juce::String& svgText);

/** Draws SVG text into a new ARGB image of width x height pixels, scaled to fit whole and centred, keeping its
    proportions. Any thread may call it: the drawing itself happens with the message thread locked, which a call from
    a juce::Thread (or a thread-pool job) gives up waiting for as soon as that thread (or job) is asked to stop. Text
    beyond isSvgWithinLimits, text that is not XML, XML that is not an SVG document, or a lock not gained all give
    the fully transparent image; a width or height below 1 gives a null image, as an image cannot have no pixels. */
juce::Image rasterizeSvg (juce::String svgText, int width, int height);
