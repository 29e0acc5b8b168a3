// SPDX-License-Identifier: GPL-3.0-or-later
// Image bytes from the service (icons, headers, avatars) through the WebP decoder. A decoded image must hold valid
// premultiplied pixels and survive a lossless round trip unchanged.
#include "Renderer/WebPImageFormat.h"

#include <cstdlib>
#include <cstring>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static gin::WEBPImageFormat format;

    juce::MemoryInputStream in (data, size, false);
    check (format.canUnderstand (in)
           == (size >= 12 && std::memcmp (data, "RIFF", 4) == 0 && std::memcmp (data + 8, "WEBP", 4) == 0));
    in.setPosition (0);

    const auto image = format.decodeImage (in);
    if (! image.isValid() || image.getWidth() * image.getHeight() > 512 * 512)
        return 0;

    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    if (image.getFormat() == juce::Image::ARGB)
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
            {
                const auto* pixel = bitmap.getPixelPointer (x, y);
                check (pixel[0] <= pixel[3] && pixel[1] <= pixel[3] && pixel[2] <= pixel[3]);
            }

    gin::WEBPImageFormat lossless;
    lossless.lossless = true;
    juce::MemoryOutputStream out;
    check (lossless.writeImageToStream (image, out));

    juce::MemoryInputStream written (out.getData(), out.getDataSize(), false);
    const auto again = format.decodeImage (written);
    check (again.isValid() && again.getBounds() == image.getBounds());

    // An opaque ARGB image may come back as RGB (no alpha left to store): compare pixels, not bytes.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            check (again.getPixelAt (x, y).getARGB() == image.getPixelAt (x, y).getARGB());
    return 0;
}
