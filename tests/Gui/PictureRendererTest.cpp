// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Gui/EffectsTestSupport.h"
#include "Gui/HostilePicturesSupport.h"
#include "Renderer/ImageFileFormats.h"
#include "Gui/JuceSvgSupport.h"
#include "Renderer/WebPImageFormat.h"
#include "Gui/PictureRenderer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Talvo::PictureRenderer;
using Outcome = PictureRenderer::Outcome;
using TestSupport::waitUntil;

namespace
{
juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** A picture of gradients and curves, so that every pixel's value depends on the drawing. */
juce::Image colourfulImage (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setGradientFill (
        { juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue.withAlpha (0.5f), (float) width, (float) height, false });
    g.fillEllipse (image.getBounds().toFloat().reduced (2.0f));
    return image;
}

bool processExists (int pid)
{
    // A renderer orphaned and ended may wait as a zombie for a reaper that does not reap: it runs no more.
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.isNotEmpty() && ! status.contains ("State:\tZ");
}

/** Runs the call on a thread of its own, as the icon and header pools do, while the message thread runs and counts
    the longest it went without a timer tick. */
struct OffThread
{
    template <typename Call>
    PictureRenderer::Result run (Call call, int timeoutMs = 60000)
    {
        struct Ticker : juce::Timer
        {
            // A gap is what the message thread was held for: the time it waited for a processor that the machine's
            // other work held does not count.
            void timerCallback() override
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();
                const auto waited = TestSupport::runQueueWaitMs();
                if (last > 0)
                    longestGap = juce::jmax (longestGap, now - last - (waited - lastWaited));
                last = now;
                lastWaited = waited;
            }
            double last = 0, lastWaited = 0, longestGap = 0;
        } ticker;
        ticker.startTimer (5);

        std::atomic<bool> done { false };
        PictureRenderer::Result result;
        std::thread thread (
            [&]
            {
                result = call();
                done = true;
            });
        const auto finished = waitUntil ([&] { return done.load(); }, timeoutMs);
        thread.join();
        EXPECT_TRUE (finished);
        ticker.stopTimer();
        longestGapMs = ticker.longestGap;
        return result;
    }
    double longestGapMs = 0;
};

/** True when this process stayed under the window's memory bound. Under the sanitizers, whose shadow memory counts
    as resident, only the renderer's own bound is checked. */
bool stayedSmall()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return HostilePictures::peakResidentBytes() < 400 * 1024 * 1024;
#endif
}

const juce::String redSquareSvg = HostilePictures::svgDocument (HostilePictures::redSquare);

class PictureRendererTest : public ::testing::Test
{
protected:
    PictureRenderer renderer;
    // Speaks the protocol, but never answers a picture 1 pixel wide, answers one 2 pixels wide with an image a pixel
    // too wide and one 3 pixels wide with bytes that are no reply.
    PictureRenderer standIn { TestSupport::binaryFolder().getChildFile ("stand_in_renderer") };
    const juce::MemoryBlock redSquare = bytesOf (redSquareSvg);
};
} // namespace

//==============================================================================
TEST_F (PictureRendererTest, RealPicturesAreDrawnAsJuceDrawsTheOriginalText)
{
    // What the rebuild used to lose: a style sheet of classes, a gradient linking to one written after it, <use>,
    // clip paths; and a plain icon.
    const juce::String styled =
        R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 48 48">)~"
        R"~(<style>.a{fill:#3c78d8}.b{fill:url(#g)}</style>)~"
        R"~(<linearGradient id="g" xlink:href="#h" x1="0" y1="0" x2="48" y2="48" gradientUnits="userSpaceOnUse"/>)~"
        R"~(<linearGradient id="h"><stop offset="0" stop-color="#ff8800"/><stop offset="1" stop-color="#0088ff"/>)~"
        R"~(</linearGradient><clipPath id="c"><circle cx="24" cy="24" r="20"/></clipPath>)~"
        R"~(<rect class="a" width="48" height="24"/><path id="p" class="b" d="M4 28 C 12 48 36 48 44 28Z"/>)~"
        R"~(<use xlink:href="#p" transform="translate(0 -8)" clip-path="url(#c)"/></svg>)~";
    const juce::String plain =
        R"~(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32"><rect x="2" y="2" width="60" height="28" )~"
        R"~(rx="6" fill="#22aa44" stroke="#000" stroke-width="2"/><circle cx="16" cy="16" r="9" fill="#fff"/></svg>)~";

    // Text: the renderer reads the system's fonts as this process does.
    const juce::String text =
        R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 40"><text x="4" y="28" font-size="24" )~"
        R"~(font-family="sans-serif" fill="#aa2288">Lumora</text></svg>)~";

    // Every element in the SVG namespace's prefix, the root too.
    const juce::String prefixed =
        R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="20" height="10"><svg:rect width="20" )~"
        R"~(height="10" fill="#0000ff"/><svg:circle cx="5" cy="5" r="4" fill="#ffffff"/></svg:svg>)~";

    for (const auto& svg : { styled, plain, text, prefixed })
        for (const auto size : { juce::Point<int> (216, 216), juce::Point<int> (512, 138), juce::Point<int> (3, 40) })
        {
            SCOPED_TRACE (svg.substring (0, 60) + " at " + size.toString());
            const auto result = renderer.draw (bytesOf (svg), true, size.x, size.y);
            ASSERT_EQ (Outcome::drawn, result.outcome);
            ASSERT_EQ (juce::Image::ARGB, result.image.getFormat());
            EXPECT_EQ (EffectsTest::bytesOf (JuceSvg::draw (svg, size.x, size.y)), EffectsTest::bytesOf (result.image));
        }
}

TEST_F (PictureRendererTest, RasterPicturesAreFittedAsTheCallersAsk)
{
    const auto png = pngOf (colourfulImage (300, 150));
    // As the callers decoded it in their own process.
    const auto picture = Talvo::ImageFileFormats::loadFrom (png.getData(), png.getSize());
    ASSERT_EQ (juce::Image::ARGB, picture.getFormat());

    // The icon loader's: scaled down to fit, proportions kept; a smaller picture at its own size.
    auto result = renderer.draw (png, false, 216, 216, {}, PictureRenderer::Fit::shrinkToFit);
    ASSERT_EQ (Outcome::drawn, result.outcome);
    EXPECT_EQ (juce::Rectangle<int> (300, 150), result.sourceSize);
    EXPECT_EQ (EffectsTest::bytesOf (picture.rescaled (216, 108, juce::Graphics::highResamplingQuality)),
               EffectsTest::bytesOf (result.image));

    result = renderer.draw (png, false, 400, 400, {}, PictureRenderer::Fit::shrinkToFit);
    ASSERT_EQ (Outcome::drawn, result.outcome);
    EXPECT_EQ (EffectsTest::bytesOf (picture), EffectsTest::bytesOf (result.image));

    // The header's: rescaled to the size.
    result = renderer.draw (png, false, 512, 138);
    ASSERT_EQ (Outcome::drawn, result.outcome);
    EXPECT_EQ (EffectsTest::bytesOf (picture.rescaled (512, 138, juce::Graphics::highResamplingQuality)),
               EffectsTest::bytesOf (result.image));

    // Every format of the list, WebP included, as this process decodes it.
    const auto opaque = colourfulImage (40, 30).convertedToFormat (juce::Image::RGB);
    juce::MemoryOutputStream jpeg, webp;
    ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (opaque, jpeg));
    gin::WEBPImageFormat webpFormat;
    ASSERT_TRUE (webpFormat.writeImageToStream (opaque, webp));
    const auto gif = HostilePictures::gif (2, 2, 2, 2);
    juce::MemoryInputStream webpIn (webp.getData(), webp.getDataSize(), false);
    const std::pair<juce::MemoryBlock, juce::Image> files[] = {
        { jpeg.getMemoryBlock(), Talvo::ImageFileFormats::loadFrom (jpeg.getData(), jpeg.getDataSize()) },
        { gif, Talvo::ImageFileFormats::loadFrom (gif.getData(), gif.getSize()) },
        { webp.getMemoryBlock(), webpFormat.decodeImage (webpIn) },
    };
    for (const auto& [bytes, decoded] : files)
    {
        SCOPED_TRACE (bytes.getSize());
        ASSERT_TRUE (decoded.isValid());
        result = renderer.draw (bytes, false, 216, 216, {}, PictureRenderer::Fit::shrinkToFit);
        ASSERT_EQ (Outcome::drawn, result.outcome);
        EXPECT_EQ (EffectsTest::bytesOf (decoded.convertedToFormat (juce::Image::ARGB)),
                   EffectsTest::bytesOf (result.image));
    }

    // A picture beyond the pixel budget is never decoded.
    EXPECT_EQ (Outcome::notDrawn, renderer.draw (HostilePictures::png (65535, 65535), false, 216, 216).outcome);
}

// A picture at the pixel budget is decoded whole (the header's screenshot), sent back whole and scaled to an icon
// within one renderer's share of the renderers' memory. What is measured is the memory: sent back whole, the picture
// takes a good part of the deadline on a quiet machine, so this renderer has as much time as any picture has on the
// busiest one.
TEST_F (PictureRendererTest, APictureAtThePixelBudgetIsDrawnWithinOneRenderersShare)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "needs: a build without ThreadSanitizer, whose shadow (counted in the renderer's resident memory) is several "
           "times the picture";
#endif
    PictureRenderer patient ({}, PictureRenderer::deadlineMs * PictureRenderer::deadlineBackstop);
    const auto side = PictureRenderer::maxSide;
    juce::Image picture (juce::Image::RGB, side, side, false);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colours::darkblue);
        g.setColour (juce::Colours::orange);
        g.fillEllipse (picture.getBounds().toFloat().reduced (side / 8.0f));
    }
    juce::MemoryOutputStream png, jpeg;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, png));
    ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (picture, jpeg));
    for (const auto* file : { &png, &jpeg })
        for (const auto fitted : { side, 216 })
        {
            SCOPED_TRACE (juce::String (file == &png ? "PNG at " : "JPEG at ") + juce::String (fitted));
            const auto result =
                patient.draw (file->getMemoryBlock(), false, fitted, fitted, {}, PictureRenderer::Fit::shrinkToFit);
            ASSERT_EQ (Outcome::drawn, result.outcome);
            EXPECT_EQ (juce::Rectangle<int> (fitted, fitted), result.image.getBounds());
            const auto centre = result.image.getPixelAt (fitted / 2, fitted / 2); // orange, as JPEG keeps it
            EXPECT_GT (centre.getRed(), 240);
            EXPECT_LT (centre.getBlue(), 16);
        }
}

TEST_F (PictureRendererTest, WhatIsNoPictureOrBeyondTheLimitsIsNotDrawn)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool isSvg;
        int width, height;
    };
    const Case cases[] = {
        { "text_no_svg", bytesOf ("hello"), true, 16, 16 },
        { "svg_that_is_no_xml", bytesOf ("<svg <<"), true, 16, 16 },
        { "xml_that_is_no_svg", bytesOf ("<html/>"), true, 16, 16 },
        { "noise_as_raster", bytesOf ("not a picture at all"), false, 16, 16 },
        { "empty", {}, true, 16, 16 },
        { "svg_over_its_limit", juce::MemoryBlock (PictureRenderer::maxSvgBytes + 1, true), true, 16, 16 },
        { "no_width", bytesOf (redSquareSvg), true, 0, 16 },
        { "no_height", bytesOf (redSquareSvg), true, 16, -3 },
        { "wider_than_the_budget", bytesOf (redSquareSvg), true, PictureRenderer::maxSide + 1, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = renderer.draw (c.bytes, c.isSvg, c.width, c.height);
        EXPECT_EQ (Outcome::notDrawn, result.outcome);
        EXPECT_TRUE (result.image.isNull());
    }
    // The renderer is still there for the next picture.
    EXPECT_EQ (Outcome::drawn, renderer.draw (bytesOf (redSquareSvg), true, 16, 16).outcome);
}

TEST_F (PictureRendererTest, TheCallersWorkWhileThePictureIsDrawnRunsOnceForEachRequestSent)
{
    int calls = 0;
    const auto work = [&calls] { ++calls; };
    const auto result = renderer.draw (redSquare, true, 16, 16, {}, PictureRenderer::Fit::exactly, work);
    EXPECT_EQ (1, calls);
    ASSERT_EQ (Outcome::drawn, result.outcome);
    EXPECT_EQ (EffectsTest::bytesOf (renderer.draw (redSquare, true, 16, 16).image),
               EffectsTest::bytesOf (result.image));

    // A picture the renderer can not read was sent; one beyond the limits never was.
    EXPECT_EQ (Outcome::notDrawn, renderer.draw (bytesOf ("<html/>"), true, 16, 16, {}, {}, work).outcome);
    EXPECT_EQ (2, calls);
    EXPECT_EQ (Outcome::notDrawn, renderer.draw (redSquare, true, 0, 16, {}, {}, work).outcome);
    EXPECT_EQ (2, calls);
}

TEST_F (PictureRendererTest, PicturesFromManyThreadsAreEachDrawnWhole)
{
    std::vector<std::thread> threads;
    std::atomic<int> right { 0 };
    for (int t = 0; t < 6; ++t)
        threads.emplace_back (
            [&, t]
            {
                for (int i = 0; i < 5; ++i)
                {
                    const auto side = 8 + t * 7 + i;
                    const auto result = renderer.draw (bytesOf (redSquareSvg), true, side, side + 1);
                    if (result.outcome == Outcome::drawn && result.image.getWidth() == side
                        && result.image.getHeight() == side + 1
                        && result.image.getPixelAt (side / 2, side / 2) == juce::Colours::red)
                        ++right;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (30, right.load());
}

//==============================================================================
class HostileGeometry : public ::testing::TestWithParam<const char*>
{
};

TEST_P (HostileGeometry, IsDrawnOrAbsentWhileTheWindowAnswers)
{
    const auto* const name = GetParam();
    const auto svg = HostilePictures::geometryDocument (name);
    ASSERT_TRUE (svg.isNotEmpty());
    ASSERT_LE ((size_t) svg.getNumBytesAsUTF8(), PictureRenderer::maxSvgBytes);
    for (const auto size : { juce::Point<int> (216, 216), juce::Point<int> (512, 138) })
    {
        SCOPED_TRACE (size.toString());
        OffThread off;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = off.run ([&] { return PictureRenderer::render (bytesOf (svg), true, size.x, size.y); });
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

        EXPECT_NE (Outcome::stopped, result.outcome);
        if (result.outcome == Outcome::drawn)
            EXPECT_EQ (juce::Rectangle<int> (size.x, size.y), result.image.getBounds());
        else
            EXPECT_TRUE (result.image.isNull());
        // The deadline holds whatever the picture does. It counts the time the renderer was not kept from a processor
        // by the machine's other work, which a loaded machine can stretch up to the backstop (the margin is the
        // renderer's start).
        EXPECT_LT (tookMs, PictureRenderer::deadlineMs * PictureRenderer::deadlineBackstop + 3000);
        EXPECT_LT (off.longestGapMs, 1000.0) << "the message thread was held";
        EXPECT_TRUE (stayedSmall()) << "this process grew to " << HostilePictures::peakResidentBytes() << " bytes";
        std::cout << "[ " << name << " " << size.toString() << ": "
                  << (result.outcome == Outcome::drawn      ? "drawn"
                      : result.outcome == Outcome::notDrawn ? "not drawn"
                                                            : "failed")
                  << " in " << juce::roundToInt (tookMs) << " ms ]" << std::endl;
    }
    // The next picture is drawn, by a renderer started again if this one died.
    EXPECT_EQ (Outcome::drawn, PictureRenderer::render (bytesOf (redSquareSvg), true, 16, 16).outcome);
}

INSTANTIATE_TEST_SUITE_P (Table, HostileGeometry, ::testing::ValuesIn (HostilePictures::geometryCaseNames),
                          [] (const auto& info) { return std::string (info.param); });

//==============================================================================
TEST_F (PictureRendererTest, ARendererKilledMidPictureFailsThatPictureAndTheNextIsDrawn)
{
    ASSERT_EQ (Outcome::drawn, standIn.draw (redSquare, true, 16, 16).outcome);
    const auto first = standIn.getProcessId();
    ASSERT_GT (first, 0);

    std::atomic<bool> done { false };
    PictureRenderer::Result result;
    std::thread thread (
        [&]
        {
            result = standIn.draw (redSquare, true, 1, 16);
            done = true;
        });
    // Give the request time to reach it: the kill lands mid-picture either way, before the deadline.
    ASSERT_TRUE (TestSupport::staysFalseFor ([&] { return done.load(); }, 200));
    ::kill (first, SIGKILL);
    const TestSupport::WorkingTime noticed;
    ASSERT_TRUE (waitUntil ([&] { return done.load(); }));
    thread.join();
    EXPECT_EQ (Outcome::failed, result.outcome);
    EXPECT_LT (noticed.elapsedMs(), PictureRenderer::deadlineMs)
        << "a dead renderer is noticed at once, not at the deadline";

    const auto next = standIn.draw (redSquare, true, 16, 16);
    EXPECT_EQ (Outcome::drawn, next.outcome);
    EXPECT_NE (first, standIn.getProcessId());
}

TEST_F (PictureRendererTest, ARendererThatNeverAnswersIsEndedAtTheDeadline)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    OffThread off;
    const auto result = off.run ([&] { return standIn.draw (redSquare, true, 1, 16); });
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ (Outcome::failed, result.outcome);
    EXPECT_GE (tookMs, PictureRenderer::deadlineMs - 50);
    EXPECT_LT (off.longestGapMs, 1000.0);
    EXPECT_EQ (0, standIn.getProcessId()) << "the hung renderer was ended";

    EXPECT_EQ (Outcome::drawn, standIn.draw (redSquare, true, 16, 16).outcome);
}

TEST_F (PictureRendererTest, ARendererThatTakesMemoryWithoutEndIsEnded)
{
    // Stopped by its address-space limit, or under the sanitizers by its parent watching its resident memory.
    OffThread off;
    const auto result = off.run ([&] { return standIn.draw (redSquare, true, 4, 16); });
    EXPECT_EQ (Outcome::failed, result.outcome);
    EXPECT_LT (off.longestGapMs, 1000.0);
    EXPECT_TRUE (stayedSmall()) << "this process grew to " << HostilePictures::peakResidentBytes() << " bytes";
    EXPECT_EQ (Outcome::drawn, standIn.draw (redSquare, true, 16, 16).outcome);
}

TEST_F (PictureRendererTest, ARendererThatCallsWhatDrawingNeverNeedsIsEnded)
{
    // The stand-in runs under the renderer's filter: creating a file or opening a socket ends it on the spot.
    const juce::File forbidden ("/tmp/lumora-stand-in-" + juce::String ((int) ::getpid()));
    forbidden.deleteFile();
    for (const auto width : { 5, 6 })
    {
        SCOPED_TRACE (width);
        EXPECT_EQ (Outcome::failed, standIn.draw (redSquare, true, width, 16).outcome);
        EXPECT_EQ (Outcome::drawn, standIn.draw (redSquare, true, 16, 16).outcome);
    }
    EXPECT_FALSE (forbidden.exists());
    forbidden.deleteFile();
}

TEST_F (PictureRendererTest, AStopEndsTheWaitWithoutAVerdict)
{
    std::atomic<bool> stop { false };
    std::atomic<bool> done { false };
    PictureRenderer::Result result;
    std::thread thread (
        [&]
        {
            result = standIn.draw (redSquare, true, 1, 16, [&] { return stop.load(); });
            done = true;
        });
    ASSERT_TRUE (TestSupport::staysFalseFor ([&] { return done.load(); }, 100));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    stop = true;
    ASSERT_TRUE (waitUntil ([&] { return done.load(); }, 10000));
    thread.join();
    EXPECT_EQ (Outcome::stopped, result.outcome);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0);
    EXPECT_EQ (Outcome::drawn, standIn.draw (redSquare, true, 16, 16).outcome);
}

TEST_F (PictureRendererTest, AMalformedReplyIsAFailure)
{
    const std::pair<int, const char*> replies[] = { { 2, "answered an image of the wrong size" },
                                                    { 3, "answered malformed bytes" } };
    for (const auto& [width, logged] : replies) // an image a pixel too wide; bytes that are no reply
    {
        SCOPED_TRACE (width);
        const auto before = TestSupport::logLinesWith (logged);
        const auto result = standIn.draw (redSquare, true, width, 16);
        EXPECT_EQ (Outcome::failed, result.outcome);
        EXPECT_TRUE (result.image.isNull());
        EXPECT_EQ (before + 1, TestSupport::logLinesWith (logged)) << "reported as what it is";
        EXPECT_EQ (Outcome::drawn, standIn.draw (redSquare, true, 16, 16).outcome) << "drawn by a new renderer";
    }
}

// A network picture names a picture of the user's in every way a file can be named, from the window's working folder
// too: none is drawn (the rest of the picture is), and none holds the renderer, not even a named pipe, which a reader
// that opened it would wait on until the deadline.
TEST_F (PictureRendererTest, LocalPicturesAreNeverDrawn)
{
    const TestSupport::Sandbox sandbox;
    const auto pictures = sandbox.home().getChildFile ("Pictures");
    ASSERT_TRUE (pictures.createDirectory());
    const auto privatePicture = pictures.getChildFile ("private.png");
    {
        juce::Image green (juce::Image::ARGB, 8, 8, false);
        green.clear (green.getBounds(), juce::Colours::lime);
        const auto png = pngOf (green);
        ASSERT_TRUE (privatePicture.replaceWithData (png.getData(), png.getSize()));
    }
    const auto pipe = pictures.getChildFile ("pipe.png");
    ASSERT_EQ (0, ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600));

    // The renderer starts in the window's working folder: the user's pictures.
    const auto working = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (pictures.setAsCurrentWorkingDirectory());
    const juce::ScopeGuard back { [&working] { working.setAsCurrentWorkingDirectory(); } };

    const auto absolute = privatePicture.getFullPathName();
    const auto fromRoot = absolute.substring (1);
    const auto image = [] (const juce::String& tag, const juce::String& reference)
    { return "<" + tag + " x=\"0\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"" + reference + "\"/>"; };
    const std::pair<const char*, juce::String> namings[] = {
        { "absolute", image ("image", absolute) },
        { "relative", image ("image", fromRoot) },
        { "relative_above_the_root", image ("image", "../../../../" + fromRoot) },
        { "working_folder", image ("image", "/proc/self/cwd/private.png") },
        { "root_of_the_process", image ("image", "/proc/self/root" + absolute) },
        { "named_pipe", image ("image", pipe.getFullPathName()) },
        { "upper_case_tag_in_definitions_used",
          "<defs>" + image ("IMAGE id=\"i\"", absolute) + "</defs><use xlink:href=\"#i\"/>" },
        { "reference_with_a_leading_space", image ("image", " " + absolute) },
    };
    for (const auto& [name, body] : namings)
    {
        SCOPED_TRACE (name);
        const auto svg = HostilePictures::svgDocument (body + R"~(<rect width="1" height="1" fill="#0000ff"/>)~");
        const auto result = renderer.draw (bytesOf (svg), true, 40, 40);
        ASSERT_EQ (Outcome::drawn, result.outcome) << "the renderer was held";
        EXPECT_EQ (juce::Colours::blue, result.image.getPixelAt (1, 1)) << "the rest of the picture is drawn";
        int green = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                green += result.image.getPixelAt (x, y).getGreen() > 128 ? 1 : 0;
        EXPECT_EQ (0, green) << "the user's picture was drawn";
    }
    // A picture carried in the document itself is drawn.
    juce::MemoryBlock png;
    ASSERT_TRUE (privatePicture.loadFileAsData (png));
    const auto embedded = HostilePictures::svgDocument (HostilePictures::embedded (png, "image/png", 10, 10));
    const auto result = renderer.draw (bytesOf (embedded), true, 40, 40);
    ASSERT_EQ (Outcome::drawn, result.outcome);
    EXPECT_EQ (juce::Colours::lime, result.image.getPixelAt (20, 20));
}

//==============================================================================
// A renderer that cannot start says nothing of the pictures: the callers remember no failure for them.
TEST (PictureRendererProcess, ARendererThatCannotStartGivesNoVerdict)
{
    for (const auto* program : { "/nonexistent/lumora-pictures", "/bin/false" })
    {
        SCOPED_TRACE (program);
        PictureRenderer renderer { juce::File (program) };
        const auto result = renderer.draw (bytesOf (redSquareSvg), true, 16, 16);
        EXPECT_EQ (Outcome::unavailable, result.outcome);
        EXPECT_FALSE (PictureRenderer::isVerdict (result.outcome));
        EXPECT_EQ (0, renderer.getProcessId());
    }
}

TEST (PictureRendererProcess, NoneIsLeftOnceItsOwnerIsGone)
{
    int pid = 0;
    {
        PictureRenderer renderer;
        ASSERT_EQ (Outcome::drawn, renderer.draw (bytesOf (redSquareSvg), true, 16, 16).outcome);
        pid = renderer.getProcessId();
        ASSERT_TRUE (processExists (pid));
    }
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (pid)).exists()) << "ended and reaped";
}

TEST (PictureRendererProcess, NoneIsLeftOnceItsProgramIsKilled)
{
    Talvo::ChildProcess parent;
    ASSERT_TRUE (
        parent.start ({ TestSupport::binaryFolder().getChildFile ("picture_renderer_parent").getFullPathName() },
                      Talvo::ChildProcess::Output::captured));
    const auto pid = TestSupport::readLine (parent).getIntValue();
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (processExists (pid));
    ASSERT_TRUE (parent.kill());
    ASSERT_TRUE (parent.waitForExit (TestSupport::hangBoundMs));
    EXPECT_TRUE (waitUntil ([pid] { return ! processExists (pid); }, 10000));
}

TEST (PictureRendererProcess, TheRendererRunsWithItsLimits)
{
    PictureRenderer renderer;
    ASSERT_EQ (Outcome::drawn, renderer.draw (bytesOf (redSquareSvg), true, 16, 16).outcome);
    const auto proc = juce::File ("/proc/" + juce::String (renderer.getProcessId()));
    const auto limits = proc.getChildFile ("limits").loadFileAsString();
    const auto limit = [&limits] (const char* name)
    { return limits.fromFirstOccurrenceOf (name, false, false).trim().upToFirstOccurrenceOf (" ", false, false); };
    EXPECT_EQ (juce::String ("0"), limit ("Max core file size"));
    EXPECT_EQ (juce::String ("0"), limit ("Max file size"));
    EXPECT_EQ (juce::String ("32"), limit ("Max open files"));
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    EXPECT_EQ (juce::String (PictureRenderer::maxRendererBytes), limit ("Max address space"));
#endif
    const auto status = proc.getChildFile ("status").loadFileAsString();
    EXPECT_TRUE (status.contains ("NoNewPrivs:\t1"));
    // No capability, even when this process has them all (run by root): the bounding set goes too where it may.
    for (const auto* set : { "CapInh", "CapPrm", "CapEff", "CapAmb" })
        EXPECT_TRUE (status.contains (juce::String (set) + ":\t0000000000000000")) << status;
    if (::geteuid() == 0)
    {
        EXPECT_TRUE (status.contains ("CapBnd:\t0000000000000000")) << status;
    }
    EXPECT_EQ (juce::String ("/"), proc.getChildFile ("cwd").getLinkedTarget().getFullPathName())
        << "nothing named from the window's working folder";
    EXPECT_TRUE (status.contains ("Seccomp:\t2")) << "its system calls filtered";
    const auto environment = proc.getChildFile ("environ").loadFileAsString();
    EXPECT_FALSE (environment.contains ("DISPLAY")) << environment;
    EXPECT_FALSE (environment.contains ("DBUS_SESSION_BUS_ADDRESS=unix")) << environment;
    EXPECT_FALSE (environment.contains ("HOME")) << environment;
    // Standard input and output (one socket) and standard error: nothing of ours.
    juce::StringArray open;
    for (const auto& entry : proc.getChildFile ("fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        open.add (entry.getFileName());
    open.sort (true);
    EXPECT_TRUE (open.size() <= 6) << open.joinIntoString (" "); // the message loop's own pair besides
    EXPECT_TRUE (open.contains ("0") && open.contains ("1") && open.contains ("2"));
}

TEST_F (PictureRendererTest, EditorsExportsAreDrawnAsJuceDrawsThem)
{
    // Files as two editors write them: one coloured through a style sheet of classes and through DTD entities, one
    // whose gradients link to gradients written after them. The rebuild drew both black.
    const auto fixtures = juce::File (LUMORA_SOURCE_DIR).getChildFile ("tests/Gui/fixtures");
    for (const auto* name : { "styled-export.svg", "forward-gradient.svg" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixtures.getChildFile (name).loadFileAsData (bytes));
        const auto anchor = JuceSvg::draw (bytes.toString(), 216, 216);
        const auto result = renderer.draw (bytes, true, 216, 216);
        ASSERT_EQ (Outcome::drawn, result.outcome);
        EXPECT_EQ (EffectsTest::bytesOf (anchor), EffectsTest::bytesOf (result.image));
        // JUCE draws them in colour: none of them is a black or empty picture.
        const auto centre = anchor.getPixelAt (108, 108);
        EXPECT_GT (centre.getAlpha(), 200);
        EXPECT_GT (juce::jmax (centre.getRed(), centre.getGreen(), centre.getBlue()), 128);
    }
}
