// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/PictureProtocol.h"

#include "Gui/ImageFileFormats.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace Talvo::PictureProtocol
{
namespace
{
    juce::Image drawSvg (const RequestHeader& request, const void* bytes, juce::Rectangle<int>& sourceSize)
    {
        const auto text = juce::String::createStringFromData (bytes, (int) request.byteCount);
        const auto document = juce::XmlDocument::parse (text);
        if (document == nullptr)
            return {};
        const auto drawable = juce::Drawable::createFromSVG (*document);
        if (drawable == nullptr)
            return {};

        const auto bounds = drawable->getDrawableBounds();
        const auto side = [] (float length)
        { return std::isfinite (length) ? (int) juce::jlimit (0.0f, 1.0e9f, std::ceil (length)) : 0; };
        sourceSize = { side (bounds.getWidth()), side (bounds.getHeight()) };

        const auto width = (int) request.width, height = (int) request.height;
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
        }
        return image;
    }

    juce::Image drawRaster (const RequestHeader& request, const void* bytes, juce::Rectangle<int>& sourceSize)
    {
        auto image = ImageFileFormats::loadFrom (bytes, request.byteCount);
        if (! image.isValid())
            return {};
        sourceSize = image.getBounds();

        const auto size = fittedSize ((PictureRenderer::Fit) request.fit, image.getWidth(), image.getHeight(),
                                      (int) request.width, (int) request.height);
        if (size != image.getBounds())
            image = image.rescaled (size.getWidth(), size.getHeight(), juce::Graphics::highResamplingQuality);
        return image.convertedToFormat (juce::Image::ARGB);
    }
} // namespace

bool isValid (const RequestHeader& request)
{
    const auto limit = request.kind == svg ? PictureRenderer::maxSvgBytes : PictureRenderer::maxRasterBytes;
    return request.magic == requestMagic && (request.kind == svg || request.kind == raster)
           && request.fit <= (juce::uint32) PictureRenderer::Fit::shrinkToFit && request.width >= 1
           && request.width <= (juce::uint32) PictureRenderer::maxSide && request.height >= 1
           && request.height <= (juce::uint32) PictureRenderer::maxSide && request.byteCount >= 1
           && request.byteCount <= limit;
}

juce::Rectangle<int> fittedSize (PictureRenderer::Fit fit, int sourceWidth, int sourceHeight, int width, int height)
{
    if (fit == PictureRenderer::Fit::exactly)
        return { width, height };
    if (sourceWidth <= width && sourceHeight <= height)
        return { sourceWidth, sourceHeight };
    const auto scale = juce::jmin ((double) width / sourceWidth, (double) height / sourceHeight);
    return { juce::jmax (1, juce::roundToInt (sourceWidth * scale)),
             juce::jmax (1, juce::roundToInt (sourceHeight * scale)) };
}

juce::Image draw (const RequestHeader& request, const void* bytes, juce::Rectangle<int>& sourceSize)
{
    sourceSize = {};
    return request.kind == svg ? drawSvg (request, bytes, sourceSize) : drawRaster (request, bytes, sourceSize);
}
} // namespace Talvo::PictureProtocol
