// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gin
{
/** Reads and writes WebP images (lossy or lossless, with or without alpha; not animations). Decoded images are
    software images, ARGB (premultiplied, as JUCE keeps them) when the file has alpha and RGB otherwise.
    Keeps no state beyond its settings, so one instance serves any number of threads at once. */
class WEBPImageFormat : public juce::ImageFileFormat
{
public:
    WEBPImageFormat() = default;
    ~WEBPImageFormat() override = default;

    /** "WebP". */
    juce::String getFormatName() override;

    /** True when the stream begins with a RIFF container of type "WEBP" (12 bytes). */
    bool canUnderstand (juce::InputStream& input) override;

    /** True for files with the extension "webp", in any case. */
    bool usesFileExtension (const juce::File& possibleFile) override;

    /** Decodes the rest of the stream; a null image when it is not a complete, valid WebP image or its header
        declares more than the pixel budget (Talvo::PictureProtocol::maxSide), which is refused before any
        pixel memory is allocated. */
    juce::Image decodeImage (juce::InputStream& input) override;

    /** Encodes an RGB or ARGB image with the settings below and writes it; false (and nothing written) for any
        other pixel format, a null image, an image larger than WebP allows or a failed encoder, and false when
        the stream refuses the bytes. */
    bool writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream) override;

    float quality = 80.0f; // lossy quality, 0 to 100
    bool lossless = false;

private:
    JUCE_DECLARE_NON_COPYABLE (WEBPImageFormat)
};
} // namespace gin
