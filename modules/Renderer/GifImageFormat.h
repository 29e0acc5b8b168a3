// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Talvo
{
/** JUCE's GIF format with a decoder of our own that reads only the first picture, as JUCE's does: a damaged file
    gives a null image or the part that decoded (JUCE's own decoder reads past its tables on one), and a file whose
    logical screen or first picture declares more than the pixel budget (PictureProtocol::maxSide) is refused
    before any pixel memory is allocated. The image has the first picture's size: ARGB (premultiplied) when it has a
    transparent colour, RGB otherwise. Keeps no state, so one instance serves any number of threads at once. */
class GifImageFormat : public juce::GIFImageFormat
{
public:
    juce::Image decodeImage (juce::InputStream& input) override;
};
} // namespace Talvo
