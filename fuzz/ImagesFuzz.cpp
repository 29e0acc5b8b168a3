// SPDX-License-Identifier: GPL-3.0-or-later
// Picture bytes from the service (icons, header pictures, avatars) through the program's list of formats, WebP
// registered as the application registers it. A damaged or hostile file never crashes a decoder, nothing larger than
// the pixel budget is decoded, and an ARGB result holds valid premultiplied pixels.
#include "Renderer/ImageFileFormats.h"
#include "Renderer/WebPImageFormat.h"

#include <cstdlib>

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
    namespace Formats = Talvo::ImageFileFormats;
    static const bool registered = []
    {
        auto webp = std::make_unique<gin::WEBPImageFormat>();
        webp->quality = 80.0f;
        Formats::registerImageFormat (std::move (webp));
        return true;
    }();
    check (registered);

    const auto image = Formats::loadFrom (data, size);
    if (! image.isValid())
        return 0;

    check (Talvo::PictureProtocol::isWithinPixelBudget (image.getWidth(), image.getHeight()));
    if (image.getFormat() != juce::Image::ARGB)
        return 0;

    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
        {
            const auto* pixel = bitmap.getPixelPointer (x, y);
            check (pixel[0] <= pixel[3] && pixel[1] <= pixel[3] && pixel[2] <= pixel[3]);
        }
    return 0;
}
