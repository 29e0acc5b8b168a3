// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/EffectsTestSupport.h"
#include "Gui/SvgRasterizer.h"
#include "Gui/HostilePicturesSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace EffectsTest;

namespace
{
// A red rectangle filling a view box twice as high as wide.
const char* const tallSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20" viewBox="0 0 10 20">)"
                            R"(<rect x="0" y="0" width="10" height="20" fill="#ff0000"/></svg>)";

// A blue rectangle filling a view box twice as wide as high.
const char* const wideSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
                            R"(<rect x="0" y="0" width="20" height="10" fill="#0000ff"/></svg>)";

bool isTransparent (const juce::Image& image, int width, int height)
{
    return image.getFormat() == juce::Image::ARGB && image.getWidth() == width && image.getHeight() == height
           && bytesOf (image) == std::vector<juce::uint8> ((size_t) (width * height * 4), 0);
}

struct DrawCase
{
    const char* name;
    const char* svg;
    int width, height;
    juce::Rectangle<int> drawn; // where the drawing lands; everything else stays transparent
    Pixel colour;
};

const DrawCase drawCases[] = {
    { "same_proportions", tallSvg, 15, 30, { 0, 0, 15, 30 }, { 255, 0, 0, 255 } },
    { "taller_drawing_centred_across", tallSvg, 40, 40, { 10, 0, 20, 40 }, { 255, 0, 0, 255 } },
    { "wider_drawing_centred_down", wideSvg, 40, 30, { 0, 5, 40, 20 }, { 0, 0, 255, 255 } },
};

class SvgDrawing : public ::testing::TestWithParam<DrawCase>
{
};

TEST_P (SvgDrawing, FitsWholeAndCentredInTheRequestedSize)
{
    const auto& c = GetParam();
    const auto image = rasterizeSvg (c.svg, c.width, c.height);
    ASSERT_EQ (juce::Image::ARGB, image.getFormat());
    ASSERT_EQ (c.width, image.getWidth());
    ASSERT_EQ (c.height, image.getHeight());
    // The renderer may leave a drawn edge that meets the image's own edge a level or two short of full cover.
    const auto near = [] (const Pixel& a, const Pixel& b)
    {
        return std::abs (a.r - b.r) <= 2 && std::abs (a.g - b.g) <= 2 && std::abs (a.b - b.b) <= 2
               && std::abs (a.a - b.a) <= 2;
    };
    const Pixel transparent { 0, 0, 0, 0 };
    for (int y = 0; y < c.height; ++y)
    {
        for (int x = 0; x < c.width; ++x)
        {
            SCOPED_TRACE (juce::String (x) + ", " + juce::String (y));
            const auto pixel = getPixel (image, x, y);
            if (c.drawn.reduced (1).contains (x, y))
                EXPECT_EQ (c.colour, pixel);
            else if (c.drawn.contains (x, y))
                EXPECT_PRED2 (near, c.colour, pixel);
            else
                EXPECT_EQ (transparent, pixel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, SvgDrawing, ::testing::ValuesIn (drawCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SvgRasterizer, TextThatDrawsNothingGivesATransparentImage)
{
    for (const auto* text : { "", "not xml at all <", "<svg xmlns=\"http://www.w3.org/2000/svg\"", "<circle r=\"3\"/>",
                              "<html><body>svg</body></html>" })
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (isTransparent (rasterizeSvg (text, 30, 20), 30, 20));
    }
}

TEST (SvgRasterizer, NoPixelsRequestedGivesANullImage)
{
    EXPECT_TRUE (rasterizeSvg (tallSvg, 0, 20).isNull());
    EXPECT_TRUE (rasterizeSvg (tallSvg, 20, 0).isNull());
    EXPECT_TRUE (rasterizeSvg (tallSvg, -5, 20).isNull());
}

/** Rasterizes on a thread of its own, as the icon loader does. */
class RasterizingThread : public juce::Thread
{
public:
    RasterizingThread() : juce::Thread ("rasterizing") {}

    void run() override
    {
        started.signal();
        result = rasterizeSvg (tallSvg, 40, 40);
        finished = true;
    }

    juce::WaitableEvent started;
    juce::Image result;
    std::atomic<bool> finished { false };
};

TEST (SvgRasterizer, AnotherThreadDrawsOnceTheMessageThreadLetsIt)
{
    const auto expected = rasterizeSvg (tallSvg, 40, 40); // on the message thread, which holds the lock already
    RasterizingThread worker;
    worker.startThread();
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return worker.finished.load(); }));
    EXPECT_TRUE (worker.stopThread (10000));
    EXPECT_EQ (bytesOf (expected), bytesOf (worker.result));
    EXPECT_FALSE (isTransparent (worker.result, 40, 40));
}

TEST (SvgRasterizer, AThreadToldToStopStopsWaitingForTheMessageThread)
{
    // This thread is the message thread and runs no messages meanwhile, so the worker waits for the lock until it
    // is told to stop.
    RasterizingThread worker;
    worker.startThread();
    ASSERT_TRUE (worker.started.wait (10000));
    worker.signalThreadShouldExit();
    const auto stopped = worker.waitForThreadToExit (10000);
    EXPECT_TRUE (stopped) << "the call kept waiting for the message thread";
    if (! stopped)
        TestSupport::waitUntil ([&] { return worker.finished.load(); }); // let it finish rather than kill it
    EXPECT_TRUE (isTransparent (worker.result, 40, 40));
}
} // namespace

namespace
{
juce::String nestedSvg (int depth)
{
    juce::MemoryOutputStream text;
    text << R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)";
    for (int i = 1; i < depth - 1; ++i)
        text << "<g>";
    text << R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)";
    for (int i = 1; i < depth - 1; ++i)
        text << "</g>";
    text << "</svg>";
    return text.toString();
}

struct LimitCase
{
    const char* name;
    juce::String svg;
    bool drawn;
};

std::vector<LimitCase> limitCases()
{
    const juce::String head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)";
    const juce::String rect = R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)";
    const juce::String padding (juce::String::repeatedString (" ", (int) maxSvgBytes));
    return {
        { "at_the_depth_limit", nestedSvg (maxSvgDepth), true },
        { "one_level_too_deep", nestedSvg (maxSvgDepth + 1), false },
        { "nested_100000_deep", nestedSvg (100000), false },
        // Tags that close themselves, comments, quoted ">" and "/>" count as the reader counts them.
        { "many_siblings_are_no_depth",
          head + juce::String::repeatedString ("<g/><g></g><!-- <g> --><g a='/>'/>", 200) + rect + "</svg>", true },
        { "quoted_markup_is_no_element",
          head + R"(<g id="<g><g><g>">)" + juce::String::repeatedString ("<g>", maxSvgDepth - 3) + rect
              + juce::String::repeatedString ("</g>", maxSvgDepth - 2) + "</svg>",
          true },
        { "closing_tags_cannot_buy_depth", juce::String::repeatedString ("</g>", 10) + nestedSvg (maxSvgDepth + 1),
          false },
        { "cdata_and_instructions_are_skipped",
          "<?xml version=\"1.0\"?>" + head + "<![CDATA[<g><g><g>]]>" + rect + "</svg>", true },
        { "plain_entity_declarations_draw",
          R"(<!DOCTYPE svg [ <!ENTITY ns_svg "http://www.w3.org/2000/svg"> ]>)"
          R"(<svg xmlns="&ns_svg;" width="10" height="10" viewBox="0 0 10 10">)"
              + rect + "</svg>",
          true },
        { "entity_holding_entities",
          R"(<!DOCTYPE svg [ <!ENTITY a "x"> <!ENTITY b "&a;&a;&a;&a;"> ]>)" + head + rect + "<desc>&b;</desc></svg>",
          false },
        { "entity_holding_markup", R"(<!DOCTYPE svg [ <!ENTITY g "<g><g></g></g>"> ]>)" + head + rect + "&g;</svg>",
          false },
        { "long_entity_text",
          R"(<!DOCTYPE svg [ <!ENTITY a ")" + juce::String::repeatedString ("x", 1000) + R"("> ]>)" + head + rect
              + "</svg>",
          false },
        // JUCE's XML reader takes unquoted words for entity values too, and expands an '&' in one without end.
        { "unquoted_entity_holding_an_ampersand",
          R"~(<?xml version="1.0"?><!DOCTYPE svg [ <!ENTITY c ))&#35;))"#0f0"> ]>)~" + head + rect + "</svg>", false },
        { "unquoted_entity_text_too_long",
          R"(<!DOCTYPE svg [ <!ENTITY a )" + juce::String::repeatedString ("x", 1000) + "> ]>" + head + rect + "</svg>",
          false },
        { "larger_than_the_size_limit", head + rect + "<!--" + padding + "--></svg>", false },
        // JUCE's XML reader goes round for ever on an instruction inside an element that text follows.
        { "instruction_before_text", head + rect + "<?pi?>x</svg>", false },
        { "instructions_and_comments_before_text", head + rect + "<?a?> <!-- c --><?b?>\n x</svg>", false },
        { "instruction_before_an_element",
          head + "<metadata><?xpacket begin=''?>\n<x/><?xpacket end='w'?></metadata>" + rect + "</svg>", true },
        { "instruction_in_a_tag_the_reader_gives_up_on", head + rect + "<g \x01 a=\"<?pi?>x\"></g></svg>", false },
        { "instruction_before_the_document", "<?xml version=\"1.0\"?><?style x?>" + head + rect + "</svg>", true },
    };
}

class SvgLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P (SvgLimits, DeepOrLargeTextIsRefusedBeforeItIsParsed)
{
    const auto& c = GetParam();
    EXPECT_EQ (c.drawn, isSvgWithinLimits (c.svg));
    const auto image = rasterizeSvg (c.svg, 10, 10);
    if (c.drawn)
        EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (image, 5, 5));
    else
        EXPECT_TRUE (isTransparent (image, 10, 10));
}

INSTANTIATE_TEST_SUITE_P (Table, SvgLimits, ::testing::ValuesIn (limitCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

/** A nesting that JUCE's readers would recurse through, handed over on a thread with a small stack: refused before
    anything recurses, it comes back transparent instead of overflowing the stack. */
class SmallStackThread : public juce::Thread
{
public:
    explicit SmallStackThread (juce::String text, int sideToDraw = 16)
        : juce::Thread ("small stack", 256 * 1024), svg (std::move (text)), side (sideToDraw)
    {
    }

    void run() override
    {
        result = rasterizeSvg (svg, side, side);
        finished = true;
    }

    juce::String svg;
    int side;
    juce::Image result;
    std::atomic<bool> finished { false };
};

TEST (SvgRasterizer, ADeepFileOnASmallStackGivesTheTransparentImage)
{
    SmallStackThread worker (nestedSvg (100000));
    worker.startThread();
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return worker.finished.load(); }));
    EXPECT_TRUE (worker.stopThread (10000));
    EXPECT_TRUE (isTransparent (worker.result, 16, 16));
}
} // namespace

namespace
{
/** What JUCE's drawable reader would follow without end or far too long, and pictures inside that its decoders would
    crash on or allocate gigabytes for: refused before the reader sees them, on the message thread and on a small
    stack; sound documents of each kind are drawn. */
class SvgReferences : public ::testing::TestWithParam<HostilePictures::SvgCase>
{
};

TEST_P (SvgReferences, LoopsLongChainsAndHostilePicturesAreRefusedAndTheRestDrawn)
{
    const auto& c = GetParam();
    EXPECT_EQ (c.drawn, parseSvgWithinLimits (c.svg) != nullptr);

    const auto check = [&c] (const juce::Image& image)
    {
        if (c.drawn)
            EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (image, 5, 5));
        else
            EXPECT_TRUE (isTransparent (image, 10, 10));
    };
    check (rasterizeSvg (c.svg, 10, 10));

    SmallStackThread worker (c.svg, 10);
    worker.startThread();
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return worker.finished.load(); }));
    EXPECT_TRUE (worker.stopThread (10000));
    check (worker.result);
}

INSTANTIATE_TEST_SUITE_P (Table, SvgReferences, ::testing::ValuesIn (HostilePictures::svgCases()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
