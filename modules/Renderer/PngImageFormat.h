// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Talvo
{
/** JUCE's PNG format with a decoder of our own on libpng. A damaged or truncated file gives a null image (JUCE's
    own decoder, built on this system's libpng, returns from libpng's error handler and crashes on one), and a file
    whose header declares more than the pixel budget (PictureProtocol::maxSide) is refused before any pixel
    memory is allocated. A decoded image is what JUCE's decoder gives: ARGB (premultiplied) when the file has alpha
    or a transparent colour, RGB otherwise. Keeps no state, so one instance serves any number of threads at once. */
class PngImageFormat : public juce::PNGImageFormat
{
public:
    juce::Image decodeImage (juce::InputStream& input) override;
};
} // namespace Talvo
