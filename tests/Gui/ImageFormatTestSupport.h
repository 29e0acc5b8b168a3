// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Renderer/WebPImageFormat.h"

#include <juce_graphics/juce_graphics.h>

namespace ImageFormatTestSupport
{
/** A software image with smooth colour ramps (which lossy coding keeps close); in ARGB the alpha runs from 0 to 255
    over the rows and every colour byte is a valid premultiplied value (never above its alpha). */
inline juce::Image makeImage (juce::Image::PixelFormat format, int width, int height)
{
    juce::Image image (format, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            auto* pixel = bitmap.getPixelPointer (x, y);
            const int straight[3] = { 40 + x * 180 / width, 30 + y * 200 / height,
                                      200 - (x + y) * 150 / (width + height) };
            const int alpha = format == juce::Image::ARGB ? y * 255 / (height - 1) : 255;

            for (int i = 0; i < 3; ++i)
                pixel[i] = (juce::uint8) ((straight[i] * alpha + 127) / 255);
            if (format == juce::Image::ARGB)
                pixel[3] = (juce::uint8) alpha;
        }

    return image;
}

/** The image written by a WebP format with these settings; empty when writing failed. */
inline juce::MemoryBlock encodeWebP (const juce::Image& image, bool lossless, float quality = 80.0f)
{
    gin::WEBPImageFormat format;
    format.lossless = lossless;
    format.quality = quality;

    juce::MemoryOutputStream out;
    if (! format.writeImageToStream (image, out))
        return {};
    return out.getMemoryBlock();
}

inline juce::Image decodeWebP (const void* data, size_t size)
{
    gin::WEBPImageFormat format;
    juce::MemoryInputStream in (data, size, false);
    return format.decodeImage (in);
}

inline juce::Image decodeWebP (const juce::MemoryBlock& block)
{
    return decodeWebP (block.getData(), block.getSize());
}
} // namespace ImageFormatTestSupport
