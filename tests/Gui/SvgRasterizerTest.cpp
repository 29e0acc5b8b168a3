// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/EmbeddedResources.h"
#include "Core/Logging.h"
#include "Gui/EffectsTestSupport.h"
#include "Gui/HostilePicturesSupport.h"
#include "Gui/Icons.h"
#include "Gui/SvgRasterizer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>

using namespace EffectsTest;

namespace
{
// A red rectangle filling a view box twice as high as wide.
const char* const tallSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20" viewBox="0 0 10 20">)"
                            R"(<rect x="0" y="0" width="10" height="20" fill="#ff0000"/></svg>)";

// A blue rectangle filling a view box twice as wide as high.
const char* const wideSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
                            R"(<rect x="0" y="0" width="20" height="10" fill="#0000ff"/></svg>)";

// True for an image that is ARGB, has the given size and holds nothing but zero bytes: for 30 x 20
// that is 2400 of them. Format and size are compared first, so a null image, or one of another
// size, fails there before its bytes are read. Transparent and null are different results in these
// tests, and this one accepts only the first.
bool isTransparent (const juce::Image& image, int width, int height)
{
    return image.getFormat() == juce::Image::ARGB && image.getWidth() == width && image.getHeight() == height
           && bytesOf (image) == std::vector<juce::uint8> ((size_t) (width * height * 4), 0);
}

// One row of the fitting table: a drawing, the size asked for, and the rectangle of the result
// that the drawing must cover in one flat colour.
struct DrawCase
{
    const char* name;
    const char* svg;
    int width, height;
    juce::Rectangle<int> drawn; // where the drawing lands; everything else stays transparent
    Pixel colour;
};

// The scale is the smaller of the two side ratios, and what is left over is split evenly. The 10 x
// 20 drawing in 40 x 40 scales by min (4, 2) = 2 to 20 x 40 and leaves 20 columns, so it starts at
// x = 10. The 20 x 10 drawing in 40 x 30 scales by min (2, 3) = 2 to 40 x 20 and leaves 10 rows,
// so it starts at y = 5. At 15 x 30 the proportions agree and nothing is left over.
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
    // These three are assertions because the pixel loop below reads every position of the
    // requested size, which makes sense only if the image really has that size.
    ASSERT_EQ (juce::Image::ARGB, image.getFormat());
    ASSERT_EQ (c.width, image.getWidth());
    ASSERT_EQ (c.height, image.getHeight());
    // The renderer may leave a drawn edge that meets the image's own edge a level or two short of full cover.
    const auto near = [] (const Pixel& a, const Pixel& b)
    {
        // Allows two levels in each of the four channels; with an expected red of 255, a value of
        // 253 passes and 252 fails.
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
            // The order of the tests matters. Taking one pixel off each side turns { 10, 0, 20, 40
            // } into { 11, 1, 18, 38 }, and inside that the colour must match exactly. The second
            // test then catches just the ring one pixel wide that remains, with the tolerance, and
            // whatever falls through lies outside the drawing and must be untouched.
            if (c.drawn.reduced (1).contains (x, y))
                EXPECT_EQ (c.colour, pixel);
            else if (c.drawn.contains (x, y))
                EXPECT_PRED2 (near, c.colour, pixel);
            else
                EXPECT_EQ (transparent, pixel);
        }
    }
}

// The row's name becomes part of the test's name, so it must be unique within the table and made
// of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (Table, SvgDrawing, ::testing::ValuesIn (drawCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SvgRasterizer, TextThatDrawsNothingGivesATransparentImage)
{
    // Text that is no XML, XML that breaks off and XML whose top element is not svg all end the
    // same way: the caller gets a blank image of the size it asked for, not a null one and not an
    // error.
    for (const auto* text : { "", "not xml at all <", "<svg xmlns=\"http://www.w3.org/2000/svg\"", "<circle r=\"3\"/>",
                              "<html><body>svg</body></html>" })
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (isTransparent (rasterizeSvg (text, 30, 20), 30, 20));
    }
}

TEST (SvgRasterizer, NoPixelsRequestedGivesANullImage)
{
    // One side of zero or less is enough for a null image, even though the drawing itself is good.
    // Callers can therefore tell a request for no pixels from a picture that could not be drawn,
    // which comes back blank but with its size.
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
        // Signalled before the call that may block, so that a test can wait until run() has begun
        // and only then ask the thread to stop.
        started.signal();
        result = rasterizeSvg (tallSvg, 40, 40);
        // Set after the result is stored. A waiting test polls this flag, and seeing it true means
        // the rasterizer has returned and the image is in place.
        finished = true;
    }

    juce::WaitableEvent started;
    // A plain image without a lock: the worker writes it, and the tests read it once the thread
    // has ended or has set the finished flag.
    juce::Image result;
    std::atomic<bool> finished { false };
};

TEST (SvgRasterizer, AnotherThreadDrawsOnceTheMessageThreadLetsIt)
{
    // Drawn before the worker starts, as the reference the worker's image is compared with byte
    // for byte.
    const auto expected = rasterizeSvg (tallSvg, 40, 40); // on the message thread, which holds the lock already
    RasterizingThread worker;
    worker.startThread();
    // The worker needs the message thread to give way before it can draw. Waiting here with
    // waitUntil, which lets messages run, gives it that chance; a plain blocking wait would hold
    // it up, as the next test does on purpose.
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return worker.finished.load(); }));
    EXPECT_TRUE (worker.stopThread (10000));
    EXPECT_EQ (bytesOf (expected), bytesOf (worker.result));
    // Equal bytes alone would also hold if both calls had drawn nothing, so the worker's image
    // must have something in it as well.
    EXPECT_FALSE (isTransparent (worker.result, 40, 40));
}

TEST (SvgRasterizer, AThreadToldToStopStopsWaitingForTheMessageThread)
{
    // This thread is the message thread and runs no messages meanwhile, so the worker waits for the lock until it
    // is told to stop.
    RasterizingThread worker;
    worker.startThread();
    // Blocks without running messages, which keeps the worker from getting the lock. It also puts
    // the stop request after the start of run(), so the request meets a thread that is entering
    // the rasterizer or already waiting in it.
    ASSERT_TRUE (worker.started.wait (10000));
    worker.signalThreadShouldExit();
    // Waits for the thread but does not kill it when the ten seconds run out, unlike stopThread. A
    // call that ignores the stop request therefore shows as a false result, and the process stays
    // in order for the tests that follow.
    const auto stopped = worker.waitForThreadToExit (10000);
    EXPECT_TRUE (stopped) << "the call kept waiting for the message thread";
    if (! stopped)
        TestSupport::waitUntil ([&] { return worker.finished.load(); }); // let it finish rather than kill it
    // A call that gives up its wait still returns a blank image of the requested size, not a null
    // one.
    EXPECT_TRUE (isTransparent (worker.result, 40, 40));
}
} // namespace

namespace
{
// Builds a document whose elements nest exactly depth levels: the svg element, depth - 2 groups,
// and a red rectangle as the innermost. For a depth of 4 the loops run for i = 1 and 2, giving
// svg, g, g, rect. Depths below 2 still give svg and rect. The rectangle is the one thing to draw
// and sits at the bottom, so a reader that cuts the document above it has nothing left to show.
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

// One document for the reader's limits. The text is a juce::String, not a literal, because many
// rows are put together at run time from repeated parts.
struct LimitCase
{
    const char* name;
    juce::String svg;
    // Whether rebuildSvg must return a document, and with it whether the centre of the picture
    // must be red or the whole picture blank.
    bool drawn;
};

std::vector<LimitCase> limitCases()
{
    // Opens the svg element without closing it, so each row built on it must add the closing tag
    // itself; the row for an unclosed document is the one that leaves it off.
    const juce::String head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)";
    const juce::String rect = R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)";
    // As many spaces as the size limit allows bytes. Put inside a comment, they push a document
    // that would otherwise draw over the limit, whatever stands around them.
    const juce::String padding (juce::String::repeatedString (" ", (int) maxSvgBytes));
    // In the row with quoted markup, svg, the group with the quoted id, maxSvgDepth - 3 groups and
    // the rectangle make exactly maxSvgDepth levels, so counting a single quoted tag would push it
    // over. In the row with an entity in a value, a blue stroke 20 wide would reach 10 inwards
    // from every edge and cover the centre; red there proves that the stroke was left out. The
    // character references spell #ff0000: x23 is the hash sign and 48 is the digit 0.
    return {
        { "at_the_depth_limit", nestedSvg (maxSvgDepth), true },
        { "one_level_too_deep", nestedSvg (maxSvgDepth + 1), false },
        { "nested_100000_deep", nestedSvg (100000), false },
        // Tags that close themselves, comments, quoted ">" and "/>" count as XML counts them.
        { "many_siblings_are_no_depth",
          head + juce::String::repeatedString ("<g/><g></g><!-- <g> --><g a='/>'/>", 200) + rect + "</svg>", true },
        { "quoted_markup_is_no_element",
          head + R"(<g id="<g><g><g>">)" + juce::String::repeatedString ("<g>", maxSvgDepth - 3) + rect
              + juce::String::repeatedString ("</g>", maxSvgDepth - 2) + "</svg>",
          true },
        { "closing_tags_before_the_document", juce::String::repeatedString ("</g>", 10) + nestedSvg (4), false },
        { "closing_tag_of_another_element", head + "<g>" + rect + "</path></svg>", false },
        { "unclosed_document", head + rect, false },
        { "second_top_element", head + rect + "</svg><svg/>", false },
        { "cdata_and_instructions_are_skipped",
          "<?xml version=\"1.0\"?>" + head + "<![CDATA[<g><g><g>]]>" + rect + "</svg>", true },
        // Declared entities are never expanded: where one is used, the value holding it is left out.
        { "plain_entity_declarations_draw",
          R"(<!DOCTYPE svg [ <!ENTITY ns_svg "http://www.w3.org/2000/svg"> ]>)"
          R"(<svg xmlns="&ns_svg;" width="10" height="10" viewBox="0 0 10 10">)"
              + rect + "</svg>",
          true },
        { "entity_holding_entities",
          R"(<!DOCTYPE svg [ <!ENTITY a "x"> <!ENTITY b "&a;&a;&a;&a;"> ]>)" + head + rect + "<desc>&b;</desc></svg>",
          true },
        { "entity_holding_markup", R"(<!DOCTYPE svg [ <!ENTITY g "<g><g></g></g>"> ]>)" + head + rect + "&g;</svg>",
          true },
        { "entity_in_a_value_leaves_the_value_out",
          R"(<!DOCTYPE svg [ <!ENTITY c "#0000ff"> ]>)" + head
              + R"(<rect width="10" height="10" fill="#ff0000" stroke="&c;" stroke-width="20"/></svg>)",
          true },
        { "long_entity_text",
          R"(<!DOCTYPE svg [ <!ENTITY a ")" + juce::String::repeatedString ("x", 1000) + R"("> ]>)" + head + rect
              + "</svg>",
          true },
        { "unquoted_entity_holding_an_ampersand",
          R"~(<?xml version="1.0"?><!DOCTYPE svg [ <!ENTITY c ))&#35;))"#0f0"> ]>)~" + head + rect + "</svg>", true },
        { "character_references_draw", head + R"(<rect width="10" height="10" fill="&#x23;ff&#48;000"/></svg>)", true },
        { "larger_than_the_size_limit", head + rect + "<!--" + padding + "--></svg>", false },
        // Instructions, wherever they stand, are stepped over.
        { "instruction_before_text", head + rect + "<?pi?>x</svg>", true },
        { "instructions_and_comments_before_text", head + rect + "<?a?> <!-- c --><?b?>\n x</svg>", true },
        { "instruction_before_an_element",
          head + "<metadata><?xpacket begin=''?>\n<x/><?xpacket end='w'?></metadata>" + rect + "</svg>", true },
        { "control_character_in_a_tag", head + rect + "<g \x01 a=\"<?pi?>x\"></g></svg>", false },
        { "instruction_before_the_document", "<?xml version=\"1.0\"?><?style x?>" + head + rect + "</svg>", true },
    };
}

class SvgLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P (SvgLimits, TheReaderKeepsToXmlAndItsLimits)
{
    const auto& c = GetParam();
    // The two entry points must agree: a document refused by rebuildSvg gives null there and a
    // blank image from rasterizeSvg. Both are checked, so a change that lets one of them differ
    // from the other shows up.
    EXPECT_EQ (c.drawn, rebuildSvg (c.svg, c.name) != nullptr);
    const auto image = rasterizeSvg (c.svg, 10, 10);
    // The requested size equals the 10 x 10 view box, so pixel (5, 5) is the middle of the red
    // rectangle and lies well away from its edges, where cover may be partial.
    if (c.drawn)
        EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (image, 5, 5));
    else
        EXPECT_TRUE (isTransparent (image, 10, 10));
}

INSTANTIATE_TEST_SUITE_P (Table, SvgLimits, ::testing::ValuesIn (limitCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

/** A nesting that JUCE's readers would recurse through, handed over on a thread with a small stack: read without
    recursion and cut at the depth limit, it comes back transparent instead of overflowing the stack. */
class SmallStackThread : public juce::Thread
{
public:
    // The second argument of juce::Thread is the stack size in bytes, here 262144. Reading that
    // recurses once per nested element would run out of it long before 100000 levels. The text is
    // kept as a member because run() uses it after the constructor has returned.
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
    // Both the width and the height of the image. Tests that look at pixel (5, 5) or expect a
    // blank 10 x 10 image must pass 10 instead of the default 16.
    int side;
    juce::Image result;
    std::atomic<bool> finished { false };
};

TEST (SvgRasterizer, ADeepFileOnASmallStackGivesTheTransparentImage)
{
    // The text is built here on the test's own thread, so the small stack carries the reading and
    // drawing and not the building. A stack overflow would end the whole process rather than fail
    // one check.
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
    crash on or allocate gigabytes for: left out of the rebuilt document, on the message thread and on a small stack;
    what else is drawable is drawn. */
class SvgReferences : public ::testing::TestWithParam<HostilePictures::SvgCase>
{
};

TEST_P (SvgReferences, LoopsLongChainsAndHostilePicturesAreLeftOutAndTheRestDrawn)
{
    const auto& c = GetParam();
    EXPECT_EQ (c.drawn, rebuildSvg (c.svg, c.name) != nullptr);

    // Shared by both runs below, so the message thread and the small stack are held to the same
    // result. An image of another size than 10 x 10 fails the blank branch, since isTransparent
    // compares the size too.
    const auto check = [&c] (const juce::Image& image)
    {
        if (c.drawn)
            EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (image, 5, 5));
        else
            EXPECT_TRUE (isTransparent (image, 10, 10));
    };
    check (rasterizeSvg (c.svg, 10, 10));

    // Starts after the message thread has drawn the same text, so a document that recurses too
    // deeply for 256 KiB but not for the main stack passes the first check and stops here.
    SmallStackThread worker (c.svg, 10);
    worker.startThread();
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return worker.finished.load(); }));
    EXPECT_TRUE (worker.stopThread (10000));
    // Read after stopThread has returned true, when the worker can no longer be writing the image.
    check (worker.result);
}

INSTANTIATE_TEST_SUITE_P (Table, SvgReferences, ::testing::ValuesIn (HostilePictures::svgCases()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

namespace
{
/** The sizes pictures from the network are drawn at: the icon loader's tiles and the family header's band. */
const std::pair<int, int> pictureSizes[] = { { 216, 216 }, { 512, 138 } };

/** What JUCE alone draws from the text, without the rebuild: only for documents it draws safely. */
juce::Image drawnByJuce (const juce::String& svg, int width, int height)
{
    // The last argument clears the image, so text that does not parse, or that yields no drawable,
    // comes back blank. BenignSvg relies on that: it counts the pixels drawn here and fails when
    // there are none.
    juce::Image image (juce::Image::ARGB, width, height, true);
    const auto element = juce::XmlDocument::parse (svg);
    if (element == nullptr)
        return image;
    if (const auto drawable = juce::Drawable::createFromSVG (*element))
    {
        juce::Graphics g (image);
        // A placement of 0 sets no stretch, fill or alignment flag, which in JUCE means scaled to
        // fit whole and centred. That is the placement the rasterizer is held to in SvgDrawing, so
        // the two images can be compared pixel by pixel.
        drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
    }
    return image;
}

/** Documents of what the services, the application's own icons and drawing programs write: each draws as JUCE
    draws the original text, and its rebuilt document rebuilds to itself. */
std::vector<std::pair<const char*, juce::String>> benignPictures()
{
    // The raw strings use a tilde in their delimiter because the SVG text itself holds a closing
    // bracket followed by a quote, as in a fill of url(#g), which would end a plain raw string
    // early. Line breaks are separate ordinary literals, since a backslash and n inside a raw
    // string stay two characters.
    std::vector<std::pair<const char*, juce::String>> pictures = {
        // The reference service's product icon, as it writes it.
        { "service_icon",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          R"~(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">)~"
          "\n"
          R"~(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#63b40b"/>)~"
          "\n"
          R"~(<stop offset="1" stop-color="#ca9f95"/></linearGradient></defs>)~"
          "\n"
          R"~(<rect x="0" y="0" width="256" height="256" rx="24" fill="url(#g)"/>)~"
          "\n"
          R"~(<circle cx="120" cy="100" r="31" fill="#955a3a" fill-opacity="0.55"/>)~"
          R"~(<circle cx="116" cy="46" r="21" fill="#955a3a" fill-opacity="0.55"/>)~"
          R"~(<circle cx="189" cy="67" r="46" fill="#955a3a" fill-opacity="0.55"/>)~"
          R"~(<circle cx="103" cy="112" r="42" fill="#955a3a" fill-opacity="0.55"/>)~"
          "\n</svg>\n" },
        { "gradients_with_stops",
          R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 60">)~"
          R"~(<defs><linearGradient id="base"><stop offset="0%" style="stop-color:rgb(255,128,0);stop-opacity:1"/>)~"
          R"~(<stop offset="50%" stop-color="navy" stop-opacity="0.5"/><stop offset="100%" stop-color="#0f0"/>)~"
          R"~(</linearGradient><linearGradient id="slanted" xlink:href="#base" x1="0" y1="0" x2="0.3" y2="1")~"
          R"~( gradientTransform="rotate(20)"/><radialGradient id="round" cx="30%" cy="40%" r="60%">)~"
          R"~(<stop offset="0" stop-color="white"/><stop offset="1" stop-color="#336699"/></radialGradient>)~"
          R"~(<linearGradient id="user" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="100" y2="0">)~"
          R"~(<stop offset="0.2" stop-color="#ff0000"/><stop offset="0.8" stop-color="#0000ff"/></linearGradient></defs>)~"
          R"~(<rect x="5" y="5" width="40" height="20" fill="url(#slanted)"/>)~"
          R"~(<ellipse cx="75" cy="15" rx="20" ry="10" fill="url(#round)"/>)~"
          R"~(<rect x="5" y="35" width="90" height="20" style="fill:url(#user);stroke:black;stroke-width:1"/></svg>)~" },
        { "transforms",
          R"~(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" viewBox="0 0 120 80">)~"
          R"~(<g transform="translate(10,10)" fill="#884422"><rect width="20" height="20"/>)~"
          R"~(<g transform="rotate(30 10 10) scale(0.8, 1.2)"><rect x="30" width="20" height="10" fill="teal"/></g>)~"
          R"~(<g transform="skewX(15)"><circle cx="70" cy="20" r="10"/></g></g>)~"
          R"~(<path transform="matrix(1 0.2 -0.2 1 5 40)" d="M10 10 L60 10 L35 35 Z" fill="rgb(20%, 40%, 60%)"/>)~"
          R"~(<g opacity="0.5" transform="translate(80 40) skewY(-10)"><rect width="30" height="30" fill="red"/></g>)~"
          R"~(</svg>)~" },
        { "arcs_and_curves",
          R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">)~"
          R"~(<path d="M10 50 A40 40 0 0 1 90 50 A40 20 30 1 0 50 80 a10 10 0 1 1 -20 0 z" fill="#3366cc")~"
          R"~( fill-rule="evenodd"/>)~"
          R"~(<path d="m110 20 c20-10 40 10 60 0 s20 40 0 50 q-20 10 -40 0 t-20 -30 h10 v-10 H115 V25 z")~"
          R"~( fill="none" stroke="#cc3333" stroke-width="3" stroke-linejoin="round" stroke-linecap="round"/>)~"
          R"~(</svg>)~" },
        { "shapes_and_styles",
          R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)~"
          R"~(<polyline points="5,5 30,40 55,5 80,40" style="fill:none;stroke:darkgreen;stroke-width:4")~"
          R"~( stroke-linejoin="bevel"/>)~"
          R"~(<polygon points="10,60 40,60 25,95" fill="#c0c" stroke="#000" stroke-width="2")~"
          R"~( stroke-dasharray="4 2"/>)~"
          R"~(<line x1="50" y1="50" x2="95" y2="95" stroke="orange" stroke-width="5" stroke-linecap="square"/>)~"
          R"~(<rect x="60" y="55" width="30" height="15" rx="4" fill="#abc" fill-opacity="0.7" stroke="#123")~"
          R"~( stroke-opacity="0.5"/><circle cx="75" cy="85" r="8" style="display:none" fill="red"/></svg>)~" },
    };
    for (const auto* name :
         { "arrowdownarrowupsolid_svg", "caretdownsolid_svg", "checkcircleduotone_svg", "checkcirclesolid_svg",
           "lumoradownload_svg", "cog_svg", "ellipsisv_svg", "exclamationtrianglesolid_svg", "layergroup_svg",
           "light_times_svg", "questioncircle_svg", "timescircle_svg", "talvo_logo_svg" })
    {
        // A name that the embedded resources do not hold becomes a row with empty text. The row is
        // kept, and the first assertion of the BenignSvg test then fails under that name, so a
        // missing icon cannot drop out of the table unnoticed.
        int size = 0;
        const auto* data = EmbeddedResources::find (name, size);
        pictures.emplace_back (name,
                               data != nullptr ? juce::String::createStringFromData (data, size) : juce::String());
    }
    // These keys carry the SVG text inside them, after the first slash, and that part is what gets
    // drawn. The whole key serves as the row's name, which is why the name function of the table
    // has to cut it.
    for (const auto* key : { Talvo::IconKeys::loginKey, Talvo::IconKeys::solidEyeSlash })
        pictures.emplace_back (key, juce::String (key).fromFirstOccurrenceOf ("/", false, false));
    return pictures;
}

class BenignSvg : public ::testing::TestWithParam<std::pair<const char*, juce::String>>
{
};

TEST_P (BenignSvg, DrawsAsJuceDrawsTheOriginal)
{
    const auto& svg = GetParam().second;
    ASSERT_TRUE (svg.isNotEmpty());
    const auto rebuilt = rebuildSvg (svg, "test");
    ASSERT_NE (nullptr, rebuilt);
    // Rebuilding the output once more must give the same text. This catches values that are
    // written in a form the reader then reads differently, such as a number that is rounded again
    // or a gradient that is renamed on each pass.
    const auto again = rebuildSvg (rebuilt->toString(), "test");
    ASSERT_NE (nullptr, again);
    EXPECT_EQ (rebuilt->toString(), again->toString()) << "the rebuilt form is its own rebuilt form";

    for (const auto& [width, height] : pictureSizes)
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        // Both images have the same size and the same placement, so a pixel in one stands for the
        // same place in the other.
        const auto ours = rasterizeSvg (svg, width, height), juces = drawnByJuce (svg, width, height);
        int differing = 0, drawn = 0, worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // A pixel differs as much as its worst channel does, alpha included, and counts as
                // differing from 5 levels up. The counter of drawn pixels looks at JUCE's image
                // alone.
                const auto a = getPixel (ours, x, y), b = getPixel (juces, x, y);
                const auto difference = std::max (
                    { std::abs (a.r - b.r), std::abs (a.g - b.g), std::abs (a.b - b.b), std::abs (a.a - b.a) });
                worst = std::max (worst, difference);
                differing += difference > 4 ? 1 : 0;
                drawn += b.a != 0 ? 1 : 0;
            }
        // Without this check two blank images would agree perfectly and the comparison would pass
        // for a document that neither side draws. The limit after it allows one pixel in a
        // thousand, rounded down: 46 of the 46656 pixels at 216 x 216, and 70 of the 70656 at 512
        // x 138.
        EXPECT_GT (drawn, 0) << "JUCE draws the original";
        // Edges may fall a fraction of a pixel apart where our numbers round differently from JUCE's floats.
        EXPECT_LE (differing, width * height / 1000) << "worst difference " << worst;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, BenignSvg, ::testing::ValuesIn (benignPictures()),
                          [] (const auto& info)
                          {
                              // For the rows named by an icon key this keeps the part before the
                              // slash; a name without a slash is kept whole. Characters that
                              // GoogleTest does not accept in a test name are then dropped, so
                              // what remains must still be unique in the table.
                              return juce::String (info.param.first)
                                  .upToFirstOccurrenceOf ("/", false, false)
                                  .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
                                  .toStdString();
                          });

//==============================================================================
/** Documents that hold JUCE's reader or renderer for seconds, take gigabytes or crash it, besides those of
    svgCases: style text in a clip path used again and again, long text used 400 times, coordinates of 1e30, a
    path of 200,000 segments and 2 MiB of nested groups. */
std::vector<HostilePictures::SvgCase> heavyCases()
{
    using HostilePictures::svgDocument;
    const juce::String red = HostilePictures::redSquare;
    // Builds a clip path holding a long style text and a rectangle, then the red square, then the
    // given number of red rectangles that use the clip path. The rule is 17 bytes long and the
    // division rounds down, so 1900000 bytes give 111764 copies and the text stays within
    // styleBytes. The style names green, yet the centre is expected to be red.
    const auto styleInClipUsed = [&red] (int uses, int styleBytes)
    {
        const auto rule = juce::String (".a{fill:#00ff00} ");
        auto body = R"~(<clipPath id="c"><style>)~" + juce::String::repeatedString (rule, styleBytes / rule.length())
                    + R"~(</style><rect class="a" width="10" height="10"/></clipPath>)~" + red;
        for (int i = 0; i < uses; ++i)
            body << R"~(<rect class="a" width="10" height="10" fill="#ff0000" clip-path="url(#c)"/>)~";
        return svgDocument (body);
    };
    // The document stays small while the work it asks for does not: 100000 letters stand in it
    // once, and 400 references of 16 bytes each would make a reader that follows them lay out 40
    // million letters. The red square comes after the definitions and is what must remain visible.
    auto text = R"~(<defs><text id="t" font-size="1">)~" + juce::String::repeatedString ("W", 100 * 1000)
                + "</text></defs>" + red;
    for (int i = 0; i < 400; ++i)
        text << R"~(<use href="#t"/>)~";

    // Unlike the other rows, this one brings no red square of its own, so the red centre has to
    // come from these shapes. The last rectangle covers the whole 10 x 10 view box and is filled
    // from a gradient whose single stop is red. Among the rest are blue squares moved or scaled by
    // 1e30.
    const auto huge = R"~(<rect x="-1e30" y="-1e30" width="1e30" height="2e30" fill="#ff0000"/>)~"
                      R"~(<circle cx="1e30" cy="5" r="1e30" fill="#ff0000"/>)~"
                      R"~(<path d="M1e30 1e30 L-1e30 1e30 L0 -1e30 Z" stroke="#ff0000" stroke-width="1e30")~"
                      R"~( fill="#ff0000"/><g transform="scale(1e30)"><rect width="1" height="1" fill="#0000ff"/></g>)~"
                      R"~(<g transform="translate(1e30 0)"><rect width="1" height="1" fill="#0000ff"/></g>)~"
                      R"~(<line x1="-1e30" y1="1" x2="1e30" y2="1" stroke="#00ff00" stroke-dasharray="1e-30"/>)~"
                      R"~(<linearGradient id="g" x1="1e30" x2="-1e30" gradientTransform="scale(1e-30)">)~"
                      R"~(<stop stop-color="#ff0000"/></linearGradient>)~"
                      R"~(<rect width="10" height="10" fill="url(#g)"/>)~";

    // A zigzag along the top edge: whether it is drawn or not, the centre stays red.
    const auto segments = red + "<path d=\"M0 0" + juce::String::repeatedString ("l0 1l0-1", 100000)
                          + "\" fill=\"none\" stroke=\"#0000ff\" stroke-width=\"0.1\"/>";

    // The red square stands before the groups and outside them. It is therefore still drawn when
    // the nesting is cut at the depth limit, whereas the rectangle of nestedSvg sits innermost and
    // is lost with the cut.
    juce::MemoryOutputStream nested;
    nested << R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)~" << red;
    // A level costs 7 bytes, 3 for the opening tag and 4 for the closing one, and 200 bytes are
    // kept back for the svg element and the red square. The cast applies before the division,
    // which rounds down, so the document comes close to maxSvgBytes without passing it.
    const auto levels = (int) (maxSvgBytes - 200) / 7;
    for (int i = 0; i < levels; ++i)
        nested << "<g>";
    for (int i = 0; i < levels; ++i)
        nested << "</g>";
    nested << "</svg>";

    // With 1000 uses, the references add 75 bytes each to the 1.9 million bytes of style, about
    // 1.98 million in all. Changes to these numbers must keep every document within maxSvgBytes,
    // which the HostileSvg test asserts. All six rows expect a red centre: the costly parts may
    // go, but not the whole picture.
    return {
        { "style_in_a_clip_path_used_40_times", styleInClipUsed (40, 1900 * 1000), true },
        { "style_in_a_clip_path_used_1000_times", styleInClipUsed (1000, 1900 * 1000), true },
        { "long_text_used_400_times", svgDocument (text), true },
        { "coordinates_of_1e30", svgDocument (huge), true },
        { "path_of_200000_segments", svgDocument (segments), true },
        { "nested_groups_of_2_mib", nested.toString(), true },
    };
}

class HostileSvg : public ::testing::TestWithParam<HostilePictures::SvgCase>
{
};

TEST_P (HostileSvg, IsDrawnOrAbsentAtIconAndHeaderSizes)
{
    const auto& c = GetParam();
    // A document over the size limit would be turned away for its length alone, and the row would
    // pass or fail without reaching the construct it is named for.
    ASSERT_LE (c.svg.getNumBytesAsUTF8(), maxSvgBytes);
    for (const auto& [width, height] : pictureSizes)
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        const auto image = rasterizeSvg (c.svg, width, height);
        // The documents are square, so at 512 x 138 the drawing is 138 wide and centred, from x =
        // 187 to 325. The image's middle, (256, 69), is then the drawing's middle too, just as
        // (108, 108) is at 216 x 216.
        if (c.drawn)
            EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (image, width / 2, height / 2));
        else
            EXPECT_TRUE (isTransparent (image, width, height));
    }
}

// Joins the referenced and embedded hazards with the heavy documents. The drawing test at real
// sizes and the test of the rebuilt form both take their rows from here, so a document added to
// either source is covered by both.
std::vector<HostilePictures::SvgCase> allHostileCases()
{
    auto cases = HostilePictures::svgCases();
    for (auto& c : heavyCases())
        cases.push_back (std::move (c));
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, HostileSvg, ::testing::ValuesIn (allHostileCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

/** The rebuilt document holds only what is allowed, and its one kind of reference names a gradient before it. */
TEST (SvgRebuild, HoldsOnlyTheAllowedElementsAttributesAndReferences)
{
    // Tag by tag, the attributes that belong to the element itself. An empty list, as for defs,
    // means none of its own. Names such as href, class, style and clip-path are absent, so finding
    // one in a rebuilt document fails the test.
    const std::map<juce::String, juce::StringArray> allowed = {
        { "svg", { "xmlns", "width", "height", "viewBox" } },
        { "defs", {} },
        { "g", { "transform" } },
        { "path", { "transform", "d" } },
        { "rect", { "transform", "x", "y", "width", "height", "rx", "ry" } },
        { "circle", { "transform", "cx", "cy", "r" } },
        { "ellipse", { "transform", "cx", "cy", "rx", "ry" } },
        { "line", { "transform", "x1", "y1", "x2", "y2" } },
        { "polyline", { "transform", "points" } },
        { "polygon", { "transform", "points" } },
        { "linearGradient", { "id", "x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform" } },
        { "radialGradient", { "id", "cx", "cy", "r", "gradientUnits", "gradientTransform" } },
        { "stop", { "offset", "stop-color", "stop-opacity" } },
    };
    // Attributes accepted on every allowed tag except stop and the two gradients. A new
    // presentation attribute in the rebuilt form has to be added here, or the test reports it
    // together with its tag.
    const juce::StringArray presentation { "fill",
                                           "fill-opacity",
                                           "fill-rule",
                                           "stroke",
                                           "stroke-width",
                                           "stroke-opacity",
                                           "stroke-linecap",
                                           "stroke-linejoin",
                                           "stroke-miterlimit",
                                           "stroke-dasharray",
                                           "stroke-dashoffset",
                                           "opacity" };

    // The harmless pictures go through the same check as the hostile ones, since they hold most of
    // the gradients and transforms. The third field is only filled in: this test does not look at
    // whether a picture is drawn.
    auto cases = allHostileCases();
    for (const auto& [name, svg] : benignPictures())
        cases.push_back ({ name, svg, true });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto rebuilt = rebuildSvg (c.svg, c.name);
        // A refused document has no content to check. Whether it was right to refuse it is tested
        // where the rows are drawn.
        if (rebuilt == nullptr)
            continue;
        juce::StringArray gradients;
        // Elements still to visit, with their depth, the top element counting as 1. The last entry
        // is taken first, which gives a walk in document order without recursion, so a rebuilt
        // document that were nested too deeply would fail a check here and not exhaust the stack.
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { rebuilt.get(), 1 } };
        while (! pending.empty())
        {
            // The pair is copied out, not referenced, because the entry is removed on the next
            // line and more are pushed later in the loop.
            const auto [element, depth] = pending.back();
            pending.pop_back();
            const auto tag = element->getTagName();
            // Has to stop the test: the lookup with at() below throws for a tag that is not in the
            // map.
            ASSERT_EQ (1u, allowed.count (tag)) << tag;
            EXPECT_LE (depth, maxSvgDepth);
            for (int i = 0; i < element->getNumAttributes(); ++i)
            {
                const auto attribute = element->getAttributeName (i);
                const auto value = element->getAttributeValue (i);
                const auto isPresentation =
                    presentation.contains (attribute) && tag != "stop" && ! tag.contains ("Gradient");
                EXPECT_TRUE (allowed.at (tag).contains (attribute) || isPresentation) << tag << " " << attribute;
                if (value.contains ("url("))
                {
                    // References may stand in a fill or a stroke and nowhere else. The name is the
                    // text between the hash sign and the closing bracket, g0 for url(#g0), and it
                    // must already be in the list. Since the walk follows document order, that
                    // means the gradient stands earlier in the document.
                    EXPECT_TRUE (attribute == "fill" || attribute == "stroke") << attribute;
                    EXPECT_TRUE (gradients.contains (
                        value.fromFirstOccurrenceOf ("#", false, false).upToFirstOccurrenceOf (")", false, false)))
                        << value << " names no gradient before it";
                }
            }
            // Added after the element's own attributes have been checked, so a gradient cannot
            // count as standing before itself.
            if (tag.contains ("Gradient"))
                gradients.add (element->getStringAttribute ("id"));
            // Children in document order: pushed from the last.
            std::vector<const juce::XmlElement*> children;
            for (auto* child : element->getChildIterator())
                children.push_back (child);
            // For children a, b and c the pushes are c, b, a. Then a is visited next, with
            // everything inside it, before b. Pushing them in forward order would visit later
            // siblings first and make valid references look as if they came too early.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.emplace_back (*it, depth + 1);
        }
    }
}
} // namespace

namespace
{
// One value and the form it must take after the rebuild. Some numbers: 50% of the 10 wide view box
// is 5, an inch is 96, 50% of a colour channel is 127.5 and becomes 80 in hexadecimal, and
// translate (1 2) followed by scale (2) is matrix(2 0 0 2 1 2). Coordinates too large to use are
// clamped to 160 beyond the view box, hence 170 and -160.
struct ValueCase
{
    const char* name;
    const char* element; // inside a 10 x 10 view box, after a gradient "g"
    const char* tag;     // the element the rebuilt document holds, or "" for none; a group's first child is checked
    // Looked up on the element itself. When the rebuilt element is a group and the attribute is
    // not transform, it is looked up on the group's first child instead, which is how the row for
    // inherited dashes checks the line and not the group.
    const char* attribute;
    // In paths, relative and short commands come out absolute. A smooth curve gets its missing
    // control point by reflection: (2, 1) mirrored at (2, 2) is (2, 3), and (5, 5) mirrored at (6,
    // 4) is (7, 3). In the packed arc, 0110 reads as flag 0, flag 1 and x = 10, so from (4, 4) it
    // ends at (14, 4).
    const char* expected; // its value, or "" for none
};

// Each value written in the one form JUCE's reader gets to see; what cannot be read is left out.
const ValueCase valueCases[] = {
    { "short_hex_colour", R"~(<rect width="1" height="1" fill="#F0a"/>)~", "rect", "fill", "#ff00aa" },
    { "rgb_colour", R"~(<rect width="1" height="1" fill="rgb(255, 0,16)"/>)~", "rect", "fill", "#ff0010" },
    { "rgb_percent_colour", R"~(<rect width="1" height="1" fill="rgb(100%,0%,50%)"/>)~", "rect", "fill", "#ff0080" },
    { "named_colour", R"~(<rect width="1" height="1" fill=" Navy "/>)~", "rect", "fill", "#000080" },
    { "current_colour", R"~(<rect width="1" height="1" fill="currentcolor"/>)~", "rect", "fill", "currentColor" },
    { "unknown_colour", R"~(<rect width="1" height="1" fill="nosuchcolour"/>)~", "rect", "fill", "" },
    { "colour_with_a_vertical_tab", "<rect width=\"1\" height=\"1\" fill=\"#f00&#11;\"/>", "rect", "fill", "" },
    { "gradient_reference", R"~(<rect width="1" height="1" fill="url( #g )"/>)~", "rect", "fill", "url(#g0)" },
    { "gradient_reference_with_a_vertical_tab", "<rect width=\"1\" height=\"1\" fill=\"url(#g&#11;)\"/>", "rect",
      "fill", "none" },
    { "reference_without_brackets", R"~(<rect width="1" height="1" fill="url#g"/>)~", "rect", "fill", "" },
    { "style_property", R"~(<rect width="1" height="1" style="fill : #00f ; stroke:red"/>)~", "rect", "stroke",
      "#ff0000" },
    { "attribute_over_style", R"~(<rect width="1" height="1" fill="#00f" style="fill:red"/>)~", "rect", "fill",
      "#0000ff" },
    { "opacity_clamped", R"~(<rect width="1" height="1" opacity="7"/>)~", "rect", "opacity", "1" },
    { "length_in_units", R"~(<rect width="1in" height="1"/>)~", "rect", "width", "96" },
    { "length_as_a_share", R"~(<rect width="50%" height="1"/>)~", "rect", "width", "5" },
    { "number_with_two_points", R"~(<rect width="1..2" height="1"/>)~", "rect", "width", "" },
    { "huge_coordinate", R"~(<rect x="1e300" width="1" height="1"/>)~", "rect", "x", "170" },
    { "infinite_coordinate", R"~(<rect x="-1e999" width="1" height="1"/>)~", "rect", "x", "-160" },
    { "transforms_in_one_matrix", R"~(<g transform="translate(1 2) scale(2)"><rect width="1" height="1"/></g>)~", "g",
      "transform", "matrix(2 0 0 2 1 2)" },
    { "transform_beyond_reach", R"~(<g transform="scale(1e5)"><rect width="1" height="1"/></g>)~", "", "", "" },
    { "relative_path", R"~(<path d="m1 1 h2 v2 l-1 1 z"/>)~", "path", "d", "M 1 1 L 3 1 L 3 3 L 2 4 Z" },
    { "smooth_curves", R"~(<path d="M0 0 C1 0 2 1 2 2 S3 4 4 4 Q5 5 6 4 T8 4"/>)~", "path", "d",
      "M 0 0 C 1 0 2 1 2 2 C 2 3 3 4 4 4 Q 5 5 6 4 Q 7 3 8 4" },
    { "arc_without_radius", R"~(<path d="M0 0 A0 5 0 0 1 4 4"/>)~", "path", "d", "M 0 0 L 4 4" },
    { "arc_with_packed_flags", R"~(<path d="M0 0 A5 5 30 1 0 4 4 a1 1 0 0110 0"/>)~", "path", "d",
      "M 0 0 A 5 5 30 1 0 4 4 A 1 1 0 0 1 14 4" },
    { "path_cut_at_an_error", R"~(<path d="M0 0 L1 1 L2 x L3 3"/>)~", "path", "d", "M 0 0 L 1 1" },
    { "path_without_a_move", R"~(<path d="L1 1"/>)~", "", "", "" },
    { "empty_line_command", R"~(<path d="M0 0L1 1h , "/>)~", "path", "d", "M 0 0 L 1 1" },
    { "points", R"~(<polygon points="1,1 2 2,3,3 4"/>)~", "polygon", "points", "1,1 2,2 3,3" },
    { "dashes_within_budget", R"~(<line x2="10" stroke-dasharray="1 , 1"/>)~", "line", "stroke-dasharray", "1,1" },
    { "dashes_past_budget", R"~(<line x2="10" stroke-dasharray="0.01"/>)~", "line", "stroke-dasharray", "none" },
    { "inherited_dashes_past_budget", R"~(<g stroke-dasharray="0.01"><line x2="10"/></g>)~", "g", "stroke-dasharray",
      "none" },
    { "negative_dash", R"~(<line x2="10" stroke-dasharray="1 -1"/>)~", "line", "stroke-dasharray", "" },
    { "hidden_by_style", R"~(<rect width="1" height="1" style="display: none"/>)~", "", "", "" },
};

class SvgValues : public ::testing::TestWithParam<ValueCase>
{
};

TEST_P (SvgValues, AreWrittenInOneFormOrLeftOut)
{
    const auto& c = GetParam();
    // The gradient comes first because a fill may only name one that stands before it. The square
    // after it is drawn in every row, so the rebuilt document exists even when the element under
    // test is dropped, and the test can tell a dropped element from a refused document.
    const auto svg =
        HostilePictures::svgDocument (R"~(<linearGradient id="g"><stop stop-color="red"/></linearGradient>)~"
                                      R"~(<rect x="4" y="4" width="2" height="2"/>)~"
                                      + juce::String (c.element));
    const auto rebuilt = rebuildSvg (svg, c.name);
    ASSERT_NE (nullptr, rebuilt);
    // What is drawn: the square, then the element under test unless it is left out.
    std::vector<const juce::XmlElement*> drawn;
    // Looks at direct children only, so a group counts as one entry whatever it holds. The defs
    // element is skipped because it holds definitions and draws nothing itself.
    for (auto* e : rebuilt->getChildIterator())
        if (e->getTagName() != "defs")
            drawn.push_back (e);
    // An empty tag means the whole element must be gone, as for a path without a starting move or
    // a scale of 1e5, and just the square remains. An attribute that is left out of an element
    // that stays is handled further down.
    if (std::string_view (c.tag).empty())
    {
        EXPECT_EQ (1u, drawn.size()) << rebuilt->toString();
        return;
    }
    ASSERT_EQ (2u, drawn.size()) << rebuilt->toString();
    ASSERT_EQ (juce::String (c.tag), drawn[1]->getTagName()) << rebuilt->toString();
    const auto* element = drawn[1];
    if (juce::String (c.attribute) != "transform" && element->getTagName() == "g")
        element = element->getFirstChildElement();
    ASSERT_NE (nullptr, element);
    // Left out and written as none are different results. An unknown colour must leave no fill
    // attribute at all, so the inherited or default paint applies, while a reference that names no
    // gradient must be written as none, so nothing is painted.
    if (std::string_view (c.expected).empty())
        EXPECT_FALSE (element->hasAttribute (c.attribute)) << element->getStringAttribute (c.attribute);
    else
        EXPECT_EQ (juce::String (c.expected), element->getStringAttribute (c.attribute));
}

INSTANTIATE_TEST_SUITE_P (Table, SvgValues, ::testing::ValuesIn (valueCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SvgRebuild, WhatIsLeftOutIsLoggedOnceNamingTheSource)
{
    // Holds three elements and two attributes that the rebuild drops, next to a red square that
    // keeps the result from being null. The rect with the class and the clip path is there for its
    // attributes.
    const auto svg = HostilePictures::svgDocument (
        HostilePictures::redSquare
        + juce::String (R"~(<text>words</text><use href="#a"/><rect class="k" clip-path="url(#c)" width="1" )~"
                        R"~(height="1"/><style>.k{}</style><image width="1" height="1"/>)~"));
    ASSERT_NE (nullptr, rebuildSvg (svg, "leftout_source.svg"));
    juce::StringArray lines;
    // The log is shared by the whole process, so entries are picked by source name. Each call in
    // this test uses a name of its own, which keeps the counts apart.
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        if (entry.text.contains ("leftout_source.svg"))
            lines.add (entry.text);
    // Six things are left out but one line is expected, so they must be gathered for the document
    // and logged together. In that line elements stand in angle brackets and attributes stand
    // bare.
    ASSERT_EQ (1, lines.size()) << lines.joinIntoString ("\n");
    for (const auto* name : { "<text>", "<use>", "class", "clip-path", "<style>", "<image>" })
        EXPECT_TRUE (lines[0].contains (name)) << name << " in " << lines[0];

    // Names from the file reach the log short and plain, however long or strange they are.
    const auto strange = HostilePictures::svgDocument (juce::String (HostilePictures::redSquare) + "<g "
                                                       + juce::String::repeatedString ("x", 100000) + "=\"1\" "
                                                       + juce::String::fromUTF8 ("\xc3\xa9") + "=\"1\"/>");
    // The group carries an attribute name of 100000 letters and one that is a single accented
    // letter, given as its two UTF-8 bytes. Both are unknown to the rebuild, so both are
    // candidates for the log.
    ASSERT_NE (nullptr, rebuildSvg (strange, "strange_source.svg"));
    int found = 0;
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        if (entry.text.contains ("strange_source.svg"))
        {
            ++found;
            // The bound covers the whole entry, source name included, so the long name must have
            // been cut. The accented letter, character 0xe9, must not appear as it is.
            EXPECT_LT (entry.text.length(), 300);
            EXPECT_FALSE (entry.text.containsChar ((juce::juce_wchar) 0xe9));
        }
    // The checks in the loop run only for entries that are found, so without this count a missing
    // log line would pass.
    EXPECT_EQ (1, found);

    // A picture with nothing to leave out logs nothing.
    ASSERT_NE (nullptr, rebuildSvg (HostilePictures::svgDocument (HostilePictures::redSquare), "plain_source.svg"));
    EXPECT_EQ (0, TestSupport::logLinesWith ("plain_source.svg"));
}
} // namespace
