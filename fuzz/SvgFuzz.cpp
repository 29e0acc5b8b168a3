// SPDX-License-Identifier: GPL-3.0-or-later
// SVG text from the service (icons, logos, header pictures) drawn by the picture renderer at the sizes the program
// draws it: a small icon, a card's icon and the family header's picture. Whatever the text, each result is drawn as an
// image of the size asked for, or not drawn, or failed in the renderer's process; never a crash, a hang or a blow-up
// of memory in this one.
#include "Core/Logging.h"
#include "Gui/PictureRenderer.h"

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

    // The file's bytes as the program sends them: the renderer reads them as text.
    const juce::MemoryBlock bytes (data, size);
    for (const auto [width, height] : sizesDrawn)
    {
        const auto result = Talvo::PictureRenderer::render (bytes, true, width, height);
        check (result.outcome != Talvo::PictureRenderer::Outcome::stopped);
        check (result.outcome != Talvo::PictureRenderer::Outcome::drawn
               || (result.image.getFormat() == juce::Image::ARGB && result.image.getWidth() == width
                   && result.image.getHeight() == height));
    }
    Talvo::Logging::deleteInstance(); // the log keeps every line in memory: one input's lines at a time
    return 0;
}
