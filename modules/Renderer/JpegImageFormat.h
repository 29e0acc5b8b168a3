// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Talvo
{
/** JUCE's JPEG format (the codec's default quality for writing) with a decoder of our own on libjpeg. A damaged or
    truncated file gives a null image (JUCE's own decoder lets libjpeg carry on after an error and crashes on one),
    and a file whose header declares more than the pixel budget (PictureProtocol::maxSide) is refused before
    any pixel memory is allocated. A decoded image is RGB, as JUCE's decoder gives it. Keeps no state beyond the
    writing quality, so one instance decodes on any number of threads at once. */
class JpegImageFormat : public juce::JPEGImageFormat
{
public:
    juce::Image decodeImage (juce::InputStream& input) override;
};
} // namespace Talvo
