// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <ostream>
#include <vector>

namespace EffectsTest
{
/** The stored bytes of one pixel by channel: an RGB pixel reads alpha as 255, a SingleChannel pixel holds only a. */
struct Pixel
{
    int r = 0, g = 0, b = 0, a = 255;

    bool operator== (const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!= (const Pixel& o) const { return ! operator== (o); }
};

inline std::ostream& operator<< (std::ostream& out, const Pixel& p)
{
    return out << "(r " << p.r << ", g " << p.g << ", b " << p.b << ", a " << p.a << ")";
}

inline Pixel getPixel (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* p = data.getPixelPointer (x, y);
    switch (image.getFormat())
    {
        case juce::Image::ARGB:
            return { p[juce::PixelARGB::indexR], p[juce::PixelARGB::indexG], p[juce::PixelARGB::indexB],
                     p[juce::PixelARGB::indexA] };
        case juce::Image::RGB:
            return { p[juce::PixelRGB::indexR], p[juce::PixelRGB::indexG], p[juce::PixelRGB::indexB], 255 };
        case juce::Image::SingleChannel: return { 0, 0, 0, p[0] };
        case juce::Image::UnknownFormat: break;
    }
    return {};
}

inline void setPixel (juce::Image& image, int x, int y, Pixel pixel)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    auto* p = data.getPixelPointer (x, y);
    switch (image.getFormat())
    {
        case juce::Image::ARGB:
            p[juce::PixelARGB::indexR] = (juce::uint8) pixel.r;
            p[juce::PixelARGB::indexG] = (juce::uint8) pixel.g;
            p[juce::PixelARGB::indexB] = (juce::uint8) pixel.b;
            p[juce::PixelARGB::indexA] = (juce::uint8) pixel.a;
            break;
        case juce::Image::RGB:
            p[juce::PixelRGB::indexR] = (juce::uint8) pixel.r;
            p[juce::PixelRGB::indexG] = (juce::uint8) pixel.g;
            p[juce::PixelRGB::indexB] = (juce::uint8) pixel.b;
            break;
        case juce::Image::SingleChannel: p[0] = (juce::uint8) pixel.a; break;
        case juce::Image::UnknownFormat: break;
    }
}

/** An image of the format with every pixel set to the same bytes. */
inline juce::Image makeImage (juce::Image::PixelFormat format, int width, int height, Pixel fill)
{
    juce::Image image (format, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            setPixel (image, x, y, fill);
    return image;
}

/** An image of the format whose every byte comes from a random generator with a fixed seed. */
inline juce::Image makeNoise (juce::Image::PixelFormat format, int width, int height, juce::int64 seed = 1)
{
    juce::Random random (seed);
    juce::Image image (format, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * data.pixelStride; ++i)
            data.getLinePointer (y)[i] = (juce::uint8) random.nextInt (256);
    return image;
}

/** Every pixel's bytes, row by row, without the padding at the end of each row. */
inline std::vector<juce::uint8> bytesOf (const juce::Image& image)
{
    std::vector<juce::uint8> bytes;
    if (! image.isValid())
        return bytes;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        bytes.insert (bytes.end(), data.getLinePointer (y), data.getLinePointer (y) + data.width * data.pixelStride);
    return bytes;
}
} // namespace EffectsTest
