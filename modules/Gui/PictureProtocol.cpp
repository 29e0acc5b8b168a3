// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/PictureProtocol.h"

namespace Talvo::PictureProtocol
{
// Holds the rules for starting a renderer, accepting a request and sizing a raster picture;
// PictureRenderer applies the last two to what it sends and receives.
std::vector<std::string> rendererEnvironment()
{
    std::vector<std::string> environment { "LANG=C.UTF-8" };
    if (reservesAddressSpace)
        environment.emplace_back ("ASAN_OPTIONS=detect_leaks=0");
    return environment;
}

bool isValid (const RequestHeader& request)
{
    // An unknown kind gets the raster limit here, but the kind test below still refuses it.
    const auto limit = request.kind == svg ? maxSvgBytes : maxRasterBytes;
    return request.magic == requestMagic && (request.kind == svg || request.kind == raster)
           && request.fit <= (juce::uint32) Fit::shrinkToFit && request.width >= 1
           && request.width <= (juce::uint32) maxSide && request.height >= 1 && request.height <= (juce::uint32) maxSide
           && request.byteCount >= 1 && request.byteCount <= limit;
}

juce::Rectangle<int> fittedSize (Fit fit, int sourceWidth, int sourceHeight, int width, int height)
{
    if (fit == Fit::exactly)
        return { width, height };
    if (sourceWidth <= width && sourceHeight <= height)
        return { sourceWidth, sourceHeight };
    // The tighter side decides: 1000 x 500 into 100 x 100 scales by 0.1 to 100 x 50.
    const auto scale = juce::jmin ((double) width / sourceWidth, (double) height / sourceHeight);
    // At least one pixel stays: 4000 x 1 into 100 x 100 gives 100 x 1.
    return { juce::jmax (1, juce::roundToInt (sourceWidth * scale)),
             juce::jmax (1, juce::roundToInt (sourceHeight * scale)) };
}
} // namespace Talvo::PictureProtocol
