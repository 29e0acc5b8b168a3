// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

/** What the window's process and the picture renderer say to each other over the renderer's standard input and
    output: a request is its header and the file's bytes, a reply its header and, when drawn, the image's pixels,
    rows of ARGB words top to bottom. Both sides check every field before they trust it, against the limits here. */
namespace Talvo::PictureProtocol
{
enum Kind : juce::uint32
{
    svg = 1,
    raster = 2
};

/** How a raster picture is fitted; an SVG one is always drawn into the whole size. */
enum class Fit : juce::uint32
{
    exactly,    ///< rescaled to width x height
    shrinkToFit ///< kept at its own size when it fits, else scaled down to fit, keeping its proportions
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

/** The largest SVG document and the largest raster file drawn at all. */
constexpr size_t maxSvgBytes = 2 * 1024 * 1024;
constexpr size_t maxRasterBytes = 16 * 1024 * 1024;

/** The pixel budget: the longest side of an image asked for, and of a raster picture the renderer's decoders decode.
    Generous for an icon, a logo, a screenshot or an avatar, while a picture at the budget still takes only 64 MiB as
    ARGB. */
constexpr int maxSide = 4096;

/** True when a picture declaring this size is within the pixel budget (and has pixels at all). Any thread. */
constexpr bool isWithinPixelBudget (juce::int64 width, juce::int64 height)
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide;
}

/** The largest size an SVG drawing may say it has: a bound on what a reply carries, not on what is drawn. */
constexpr juce::uint32 maxSvgSourceSide = 1000000000;

/** How long one picture may take in the renderer, from the request's first byte to the reply's last. The largest real
    pictures take a small part of it (optimised build, measured through the client): the largest icon of the
    Adwaita, Papirus and Breeze themes (a 250 KB SVG) 6 ms at 512 x 512 and 220 ms at 4096 x 4096, a 4096 x 4096
    screenshot 0.3 s as PNG (3.5 MB) and 0.2 s as JPEG (2.4 MB) decoded whole and scaled to an icon; a new renderer's
    start adds about 4 ms. Six times the slowest leaves room for a slower machine and for the sanitizers' builds. The
    protocol's largest reply, such a screenshot sent back whole (64 MiB of pixels, which no view asks for), takes 0.9 s
    and 0.75 s, most of it page faults and copies. */
constexpr int deadlineMs = 2000;

/** However busy the machine, a picture fails once this many times its deadline has passed: the deadline itself counts
    only the time the renderer was not kept from a processor by other work. */
constexpr int deadlineBackstop = 15;

/** How long a new renderer may take to say it is ready, however its time went: no picture is at stake yet, and a
    start reads every font file's header, which a sanitizer's build on a busy machine slows from milliseconds to
    seconds. A wait for it still ends at once on a stop. */
constexpr int startLimitMs = deadlineMs * deadlineBackstop;

/** The renderers that draw at once: a picture that runs to its deadline in one holds none of the pictures the other
    draws meanwhile. */
constexpr int rendererCount = 2;

/** The memory of all renderers together: their address space, and their resident memory under the sanitizers,
    which reserve terabytes of address space (and whose shadow memory a renderer's resident memory counts). */
constexpr juce::int64 renderersBudgetBytes = 1024 * 1024 * 1024;

/** One renderer's share of the budget. A picture at the pixel budget takes 64 MiB, twice over while it is decoded
    and again while it is converted; a renderer under AddressSanitizer holds several times what it draws. */
constexpr juce::int64 maxRendererBytes = renderersBudgetBytes / rendererCount;

/** True in a sanitizer's build, whose runtime reserves terabytes of address space: a renderer's address space is
    then left unbounded, and its parent bounds its resident memory. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool reservesAddressSpace = true;
#elif defined(__has_feature)
constexpr bool reservesAddressSpace = __has_feature (address_sanitizer) || __has_feature (thread_sanitizer);
#else
constexpr bool reservesAddressSpace = false;
#endif

/** The whole environment a renderer is started with: no display, no session bus, nothing of the window's to read;
    in a sanitizer's build no leak check at its end either (a renderer killed mid-picture leaks by design, and the
    check would stop the world, which the renderer's filter forbids). */
std::vector<std::string> rendererEnvironment();

/** True when the header asks for something the renderer draws: a known kind and fit, a size within 1...maxSide and
    a file within its kind's limit. */
bool isValid (const RequestHeader& request);

/** The size of the image a raster picture of the source size gives when fitted into width x height. */
juce::Rectangle<int> fittedSize (Fit fit, int sourceWidth, int sourceHeight, int width, int height);
} // namespace Talvo::PictureProtocol
