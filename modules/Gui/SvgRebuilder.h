// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The largest SVG text that is read at all, in bytes of UTF-8. */
constexpr size_t maxSvgBytes = 2 * 1024 * 1024;

/** The deepest nesting of elements kept: deeper ones are left out with all they hold. */
constexpr int maxSvgDepth = 32;

/** The most path segments (and polygon points) one document keeps: an element past them is left out. */
constexpr int maxSvgSegments = 20000;

/** Reads SVG text that came from the network with a reader of our own and writes a new document of what JUCE's SVG
    reader may safely be given; null when the text is not an SVG document or nothing drawable remains.

    The reader goes forward once over at most maxSvgBytes, never recursing: it knows the five predefined entities and
    numeric character references, and honours no document type, declared entity or processing instruction. From
    what it reads it keeps only `svg` (the root), `g`, `defs`, `path`, `rect`, `circle`, `ellipse`, `line`,
    `polyline`, `polygon`, `linearGradient`, `radialGradient` and `stop`, each with a fixed set of attributes (style
    properties become attributes) whose values it writes again in one form of its own: numbers within reach of the
    view box, colours as hex, transforms as one matrix, path data as absolute commands. The one reference left is a
    fill or stroke `url(#id)` to a gradient that appears earlier; the gradients (their links to other gradients
    resolved here) come first in the document, so that JUCE finds each one after a short walk. Everything else (text,
    pictures, `<use>`, clip paths, masks, patterns, filters, style sheets, classes, hidden elements) is left out, as
    are a transform that would carry a drawing far beyond its view box, dashes past a small count and whatever
    exceeds the budgets of elements, nesting, gradients, stops and path segments. What is left out is logged
    once, naming the source.

    Cost: reading is linear in the text, and the document written is bounded whatever the input: at most 1,000
    elements, maxSvgDepth levels deep, 32 gradients of 16 stops that JUCE's reader finds among at most 544 elements,
    maxSvgSegments path segments, 4,096 dashes, every coordinate within 16 view-box sizes of the view box. Building
    and drawing it thus grow at most linearly with the input, up to that bound: the largest document it lets through
    (1,000 stroked paths of 20 curves filled and stroked with 16-stop gradients) takes 0.4 to 0.6 s and 16 MiB to
    rebuild, build and draw at 24 x 24 and at 512 x 138 on this project's shared machine, 60 to 110 ms of it building
    the drawable. Any thread. */
std::unique_ptr<juce::XmlElement> rebuildSvg (const juce::String& svgText, const juce::String& source);
