// SPDX-License-Identifier: GPL-3.0-or-later
// SVG files from the service (icons, logos, header pictures) drawn through the picture renderer, as the program draws
// them: the bytes go to the renderer process and an image comes back, at the sizes the program asks for (a small
// icon, a card's icon and the family header's picture). Whatever the bytes do to JUCE in the renderer, this side gets
// an image of exactly the size asked for, "not drawn" or a failure, within the renderer's deadline per picture, and
// never crashes, overflows or leaks for it; a renderer that died is started again for the next input. Pictures the
// renderer could not survive are counted and printed at the end (LUMORA_FUZZ_RENDERER_FAILURES names a file to list
// them in), so that what kills JUCE can be looked at apart from what would harm the program. An input the renderer
// failed on at one size is not drawn at the others: each failure waits for the deadline or a new renderer.
//
// libFuzzer is guided by this side's coverage only: JUCE's reader runs in the renderer, a process of its own, whose
// paths it does not see. The corpus and the dictionary carry the SVG that reaches deep into the reader.
#include "Core/Logging.h"
#include "Gui/PictureRenderer.h"

#include <juce_core/juce_core.h>

#include <cstdio>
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

/** Inputs whose picture the renderer failed on (died, ran past its deadline or memory), counted for the end. */
struct Failures
{
    int count = 0;
    ~Failures()
    {
        std::fprintf (stderr, "svg fuzz: the renderer failed on %d inputs (each an absent picture)\n", count);
    }
} failures;

void noteFailure (const uint8_t* data, size_t size)
{
    ++failures.count;
    if (const auto* list = std::getenv ("LUMORA_FUZZ_RENDERER_FAILURES"))
        (void) juce::File (list).appendText (juce::Base64::toBase64 (data, size) + "\n");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Talvo::PictureRenderer;
    const juce::MemoryBlock bytes (data, size);
    bool failed = false;
    for (const auto [width, height] : sizesDrawn)
    {
        const auto result = PictureRenderer::render (bytes, true, width, height);
        check (result.outcome != PictureRenderer::Outcome::stopped); // nobody asked it to stop
        if (result.outcome == PictureRenderer::Outcome::drawn)
            check (result.image.getFormat() == juce::Image::ARGB && result.image.getWidth() == width
                   && result.image.getHeight() == height);
        else
            check (! result.image.isValid());
        if (result.outcome == PictureRenderer::Outcome::failed)
        {
            failed = true;
            break;
        }
    }
    if (failed)
        noteFailure (data, size);
    Talvo::Logging::deleteInstance(); // the log keeps every line in memory: one input's lines at a time
    return 0;
}
