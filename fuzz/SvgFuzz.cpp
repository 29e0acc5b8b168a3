// SPDX-License-Identifier: GPL-3.0-or-later
// SVG text from the service (icons, logos, header pictures) through the checks and JUCE's drawable reader, as the
// icon loader and the family header use them. Whatever the text, the result is an image of the size asked for, and a
// document the checks let through is built and drawn without a crash, a stack overflow or a hang.
#include "Gui/SvgRasterizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
    // This thread is the message thread: the drawing gains the message-thread lock at once.
    static const bool ready = [] { return juce::MessageManager::getInstance() != nullptr; }();
    check (ready);

    // Read as the program reads a file (File::loadFileAsString): bytes that are not UTF-8 are taken as Windows-1252,
    // so the text is always valid UTF-8, which JUCE's string functions rely on.
    const auto text = juce::String::createStringFromData (data, (int) size);
    const auto image = rasterizeSvg (text, 24, 24);
    check (image.getFormat() == juce::Image::ARGB && image.getWidth() == 24 && image.getHeight() == 24);

    // As the family header draws its pictures: the drawable kept and drawn into another place.
    if (const auto element = parseSvgWithinLimits (text))
        if (const auto drawable = juce::Drawable::createFromSVG (*element))
        {
            juce::Image header (juce::Image::ARGB, 40, 16, true);
            juce::Graphics g (header);
            drawable->drawWithin (g, { 2.0f, 1.0f, 36.0f, 14.0f }, juce::RectanglePlacement::centred, 1.0f);
            (void) drawable->getDrawableBounds();
        }
    return 0;
}
