// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/PictureRenderer.h"

#include <juce_graphics/juce_graphics.h>

/** What the window's process and the picture renderer say to each other over the renderer's standard input and
    output: a request is its header and the file's bytes, a reply its header and, when drawn, the image's pixels,
    rows of ARGB words top to bottom. Both sides check every field before they trust it. */
namespace Talvo::PictureProtocol
{
enum Kind : juce::uint32
{
    svg = 1,
    raster = 2
};

struct RequestHeader
{
    juce::uint32 magic, kind, fit, width, height, byteCount;
};

struct ReplyHeader
{
    juce::uint32 magic, drawn, sourceWidth, sourceHeight, width, height;
};

constexpr juce::uint32 requestMagic = 0x51525050; // "PPRQ"
constexpr juce::uint32 replyMagic = 0x50525050;   // "PPRP"

/** What the renderer says once, when its limits are in place and it is ready for requests: a renderer that ends
    before it does could not start, which says nothing of any picture. */
constexpr juce::uint32 readyMagic = 0x59525050; // "PPRY"

/** True when the header asks for something the renderer draws: a known kind and fit, a size within 1...maxSide and
    a file within its kind's limit. */
bool isValid (const RequestHeader& request);

/** The size of the image a raster picture of the source size gives when fitted into width x height. */
juce::Rectangle<int> fittedSize (PictureRenderer::Fit fit, int sourceWidth, int sourceHeight, int width, int height);

/** The renderer's drawing of one request (whose header isValid): the image, or a null one when the file is no
    picture it can read; `sourceSize` gets the picture's own size. Called on the renderer's message thread. */
juce::Image draw (const RequestHeader& request, const void* bytes, juce::Rectangle<int>& sourceSize);
} // namespace Talvo::PictureProtocol
