// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The largest SVG text rasterizeSvg draws, in bytes of UTF-8. */
constexpr size_t maxSvgBytes = 2 * 1024 * 1024;

/** The deepest element nesting rasterizeSvg draws. JUCE's XML and drawable readers recurse once per level, so a
    file from the network nested deeper could overflow the stack; real icons stay far below this. */
constexpr int maxSvgDepth = 64;

/** The longest chain of references (an element's `<use>` or `href` naming another, a `url(#id)` fill, stroke or
    clip naming a gradient, pattern or clip path, and on) that parseSvgWithinLimits lets through. JUCE's drawable
    reader follows each reference by recursion, and a cycle without end; real pictures use two or three. */
constexpr int maxSvgReferenceDepth = 16;

/** The most attributes one element of an SVG from the network may carry. */
constexpr int maxSvgAttributes = 64;

/** The most work JUCE's drawable reader may be led into, counted in elements built and drawn: every element once,
    every element a reference brings in again at each use, a reference's lookup (a walk over the whole document) as
    one per 256 elements walked, and the style sheet's scans as one per 2 KiB. Measured here, each element costs the
    reader some 50 microseconds, so this keeps a picture to about half a second of the message thread: a file of a
    few kilobytes whose references multiply (a clip path whose parts are clipped by the next, ...) would otherwise
    hold it for minutes. Real icons and logos stay far below it. */
constexpr juce::int64 maxSvgWork = 10 * 1000;

/** True when the text is small enough and nested shallowly enough to be handed to JUCE's XML and drawable
    readers: at most maxSvgBytes, at most maxSvgDepth levels of elements, no declared entity that holds markup,
    another entity or more than a short text (entities are expanded recursively and in place), and no processing
    instruction that text follows (JUCE's XML reader goes round for ever on one inside an element). Only scans the
    text: nothing is parsed, nothing recurses. Any thread. */
bool isSvgWithinLimits (const juce::String& svgText);

/** Parses SVG text that came from the network into the element JUCE's drawable reader takes, or null when the text
    is not XML, fails isSvgWithinLimits, or JUCE's reader could not follow it safely: an element with more than
    maxSvgAttributes attributes; references (`href` or `xlink:href` to "#id", `url(#id)` in any attribute, style or
    style sheet, including those an element inherits from its ancestors) that form a cycle, a chain longer than
    maxSvgReferenceDepth, or more than maxSvgWork of work; or an `<image>` that names a file rather than carrying its
    data, carries a picture JUCE's own decoders cannot decode safely (anything but a PNG or JPEG that decodes
    cleanly within the pixel budget), or is scaled to more than the budget's side; or path data ending in a line
    command without its number (JUCE's path reader then reads past the end of the text). Everything is checked on
    the parsed element, so it is what the reader will see. Any thread: no drawable is built. */
std::unique_ptr<juce::XmlElement> parseSvgWithinLimits (const juce::String& svgText);

/** Draws SVG text into a new ARGB image of width x height pixels, scaled to fit whole and centred, keeping its
    proportions. Any thread may call it: the drawing itself happens with the message thread locked, which a call from
    a juce::Thread (or a thread-pool job) gives up waiting for as soon as that thread (or job) is asked to stop. Text
    that parseSvgWithinLimits refuses, XML that is not an SVG document, or a lock not gained all give the fully
    transparent image; a width or height below 1 gives a null image, as an image cannot have no pixels. */
juce::Image rasterizeSvg (juce::String svgText, int width, int height);
