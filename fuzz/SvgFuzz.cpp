// SPDX-License-Identifier: GPL-3.0-or-later
// SVG text from the service (icons, logos, header pictures) drawn by rasterizeSvg at the sizes the program draws it:
// a small icon, a card's icon and the family header's picture. Whatever the text, each result is an image of the size
// asked for, drawn without a crash, a stack overflow, undefined behaviour, a hang (scripts/fuzz gives an input one
// second) or a blow-up of memory.
#include "Core/Logging.h"
#include "Gui/SvgRasterizer.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

struct Size
{
    int width, height;
};

// A toolbar icon, a product card's icon, the family header's logo or screenshot: the scale decides how many edges,
// dashes and glyphs reach JUCE's edge tables, and the header's shape is the only one that is not square.
constexpr Size sizesDrawn[] = { { 24, 24 }, { 216, 216 }, { 512, 138 } };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // This thread is the message thread: the drawing gains the message-thread lock at once.
    static const bool ready = [] { return juce::MessageManager::getInstance() != nullptr; }();
    check (ready);

    // Read as the program reads a file (File::loadFileAsString reads the whole stream): bytes that are not UTF-8 are
    // taken as Windows-1252, so the text is always valid UTF-8, which JUCE's string functions rely on. Through a stream
    // as there, since String::createStringFromData looks one byte past data that is nothing but a byte-order mark: the
    // stream's own buffer has room beyond its end, libFuzzer's has not.
    const auto text = juce::MemoryInputStream (data, size, false).readEntireStreamAsString();
    for (const auto [width, height] : sizesDrawn)
    {
        const auto image = rasterizeSvg (text, width, height);
        check (image.getFormat() == juce::Image::ARGB && image.getWidth() == width && image.getHeight() == height);
    }
    Talvo::Logging::deleteInstance(); // the log keeps every line in memory: one input's lines at a time
    return 0;
}
