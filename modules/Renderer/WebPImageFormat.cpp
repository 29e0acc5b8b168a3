// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/WebPImageFormat.h"

#include "Renderer/ImageFileFormats.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <vector>

namespace gin
{
namespace
{
    // libwebp's BGRA and BGR byte orders are JUCE's pixel layouts on this platform, so decoding needs no copy.
    static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
                   && juce::PixelARGB::indexA == 3 && juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexR == 2);

    // WebP carries straight colour; JUCE's ARGB pixels are premultiplied by their alpha. Both conversions round to
    // nearest, so that a premultiplied pixel survives a lossless round trip unchanged.
    inline juce::uint8 premultiplied (juce::uint8 colour, juce::uint8 alpha)
    {
        return (juce::uint8) ((colour * alpha + 127) / 255);
    }

    inline juce::uint8 unpremultiplied (juce::uint8 colour, juce::uint8 alpha)
    {
        return (juce::uint8) juce::jmin (255, (colour * 255 + alpha / 2) / alpha);
    }

    void premultiplyRows (const juce::Image::BitmapData& bitmap)
    {
        for (int y = 0; y < bitmap.height; ++y)
        {
            auto* pixel = bitmap.getLinePointer (y);
            for (int x = 0; x < bitmap.width; ++x, pixel += 4)
                if (const auto alpha = pixel[3]; alpha != 255)
                    for (int i = 0; i < 3; ++i)
                        pixel[i] = premultiplied (pixel[i], alpha);
        }
    }

    /** The bitmap's BGRA pixels with straight colour, packed row after row (stride width × 4). */
    std::vector<juce::uint8> straightColourCopy (const juce::Image::BitmapData& bitmap)
    {
        std::vector<juce::uint8> copy ((size_t) bitmap.width * (size_t) bitmap.height * 4);
        auto* out = copy.data();

        for (int y = 0; y < bitmap.height; ++y)
        {
            const auto* pixel = bitmap.getLinePointer (y);
            for (int x = 0; x < bitmap.width; ++x, pixel += 4, out += 4)
            {
                const auto alpha = pixel[3];
                for (int i = 0; i < 3; ++i)
                    out[i] = alpha == 255 ? pixel[i] : alpha == 0 ? 0 : unpremultiplied (pixel[i], alpha);
                out[3] = alpha;
            }
        }

        return copy;
    }
} // namespace

juce::String WEBPImageFormat::getFormatName()
{
    return "WebP";
}

bool WEBPImageFormat::canUnderstand (juce::InputStream& input)
{
    char header[12];
    return input.read (header, sizeof (header)) == (int) sizeof (header) // a shorter stream is not ours
           && std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WEBP", 4) == 0;
}

bool WEBPImageFormat::usesFileExtension (const juce::File& possibleFile)
{
    return possibleFile.hasFileExtension ("webp");
}

juce::Image WEBPImageFormat::decodeImage (juce::InputStream& input)
{
    juce::MemoryBlock block;
    input.readIntoMemoryBlock (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();

    // The size the header declares (an extended file's canvas), refused above the budget before anything else.
    int width = 0, height = 0;
    if (! WebPGetInfo (data, size, &width, &height) || ! Talvo::PictureProtocol::isWithinPixelBudget (width, height))
        return {};

    WebPBitstreamFeatures features;
    if (WebPGetFeatures (data, size, &features) != VP8_STATUS_OK)
        return {};

    if (features.has_animation) // this decoder reads still images only: spare the canvas-sized allocation
        return {};

    const bool hasAlpha = features.has_alpha != 0;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        if (bitmap.data == nullptr) // no memory for it
            return {};

        // Straight into the image's pixel memory; a truncated or damaged stream fails here, past the header.
        const auto* decoded = hasAlpha ? WebPDecodeBGRAInto (data, size, bitmap.data, bitmap.size, bitmap.lineStride)
                                       : WebPDecodeBGRInto (data, size, bitmap.data, bitmap.size, bitmap.lineStride);
        if (decoded == nullptr)
            return {};

        if (hasAlpha)
            premultiplyRows (bitmap);
    }
    return image;
}

bool WEBPImageFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream)
{
    if (! sourceImage.isValid())
        return false;

    const int width = sourceImage.getWidth(), height = sourceImage.getHeight();
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        return false;

    const juce::Image::BitmapData bitmap (sourceImage, juce::Image::BitmapData::readOnly);
    uint8_t* output = nullptr;
    size_t size = 0;

    if (bitmap.pixelFormat == juce::Image::RGB && bitmap.pixelStride == 3)
    {
        size = lossless ? WebPEncodeLosslessBGR (bitmap.data, width, height, bitmap.lineStride, &output)
                        : WebPEncodeBGR (bitmap.data, width, height, bitmap.lineStride, quality, &output);
    }
    else if (bitmap.pixelFormat == juce::Image::ARGB && bitmap.pixelStride == 4)
    {
        const auto straight = straightColourCopy (bitmap);
        size = lossless ? WebPEncodeLosslessBGRA (straight.data(), width, height, width * 4, &output)
                        : WebPEncodeBGRA (straight.data(), width, height, width * 4, quality, &output);
    }
    else
    {
        return false;
    }

    // The encoder's buffer belongs to libwebp's allocator, whatever the size it reported.
    const std::unique_ptr<uint8_t, void (*) (void*)> encoded (output, WebPFree);
    if (encoded == nullptr || size == 0)
        return false;

    return destStream.write (encoded.get(), size);
}
} // namespace gin
