// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/EffectsTestSupport.h"
#include "Gui/BlendModes.h"
#include "Gui/ImageEffects.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

using namespace EffectsTest;

namespace
{
using Effect = std::function<void (juce::Image&, juce::ThreadPool*)>;

// The four factories below give each gin call one common signature, so that tables can hold an
// effect with its arguments bound. The arguments are captured by value because the tables call the
// lambdas long after the factory has returned.
Effect greyScale()
{
    return [] (juce::Image& image, juce::ThreadPool* pool) { gin::applyGreyScale (image, pool); };
}

Effect contrast (float c)
{
    return [c] (juce::Image& image, juce::ThreadPool* pool) { gin::applyContrast (image, c, pool); };
}

// Brightness comes first and contrast second, as in the gin call. Both are floats, so swapped
// arguments would compile and only show up as wrong pixels.
Effect brightnessContrast (float b, float c)
{
    return [b, c] (juce::Image& image, juce::ThreadPool* pool) { gin::applyBrightnessContrast (image, b, c, pool); };
}

Effect blend (gin::BlendMode mode, juce::uint32 argb)
{
    return [mode, argb] (juce::Image& image, juce::ThreadPool* pool)
    { gin::applyBlend (image, mode, juce::Colour (argb), pool); };
}

// One row of the colour table: an effect, a fill colour and the exact colour it must become. The
// rows give three channels only; the test sets the alpha on its own copies.
struct ColourCase
{
    const char* name;
    Effect effect;
    Pixel before, after; // red, green and blue; the alpha of ARGB pixels must come out as it went in
};

const ColourCase colourCases[] = {
    { "grey_of_red", greyScale(), { 255, 0, 0 }, { 77, 77, 77 } },
    { "grey_of_green", greyScale(), { 0, 255, 0 }, { 150, 150, 150 } },
    { "grey_of_blue", greyScale(), { 0, 0, 255 }, { 28, 28, 28 } },
    { "grey_of_white", greyScale(), { 255, 255, 255 }, { 255, 255, 255 } },
    { "grey_of_grey", greyScale(), { 128, 128, 128 }, { 128, 128, 128 } },
    { "grey_of_mixed", greyScale(), { 10, 200, 30 }, { 124, 124, 124 } },
    { "contrast_0_drops_where_the_product_rounds_down", contrast (0), { 10, 18, 132 }, { 9, 17, 131 } },
    { "contrast_0_keeps_the_ends", contrast (0), { 0, 255, 128 }, { 0, 255, 128 } },
    { "contrast_minus_100_gives_the_middle", contrast (-100), { 0, 200, 255 }, { 127, 127, 127 } },
    { "contrast_20", contrast (20), { 64, 200, 255 }, { 36, 231, 255 } },
    { "contrast_30", contrast (30), { 64, 200, 0 }, { 20, 250, 0 } },
    { "brightness_contrast_0_0_keeps", brightnessContrast (0, 0), { 10, 200, 77 }, { 10, 200, 77 } },
    { "contrast_100_white_from_128", brightnessContrast (0, 100), { 128, 128, 128 }, { 255, 255, 255 } },
    { "contrast_100_black_below_128", brightnessContrast (0, 100), { 127, 127, 127 }, { 0, 0, 0 } },
    { "contrast_100_by_intensity", brightnessContrast (0, 100), { 200, 100, 0 }, { 0, 0, 0 } },
    { "contrast_100_brightness_lifts", brightnessContrast (10, 100), { 200, 100, 0 }, { 255, 255, 255 } },
    { "brightness_10_contrast_20_truncates_toward_zero", brightnessContrast (10, 20), { 50, 50, 50 }, { 44, 44, 44 } },
    { "brightness_10_contrast_20_mid", brightnessContrast (10, 20), { 117, 117, 117 }, { 127, 127, 127 } },
    { "brightness_10_contrast_20_high", brightnessContrast (10, 20), { 200, 200, 200 }, { 230, 230, 230 } },
    { "brightness_10_contrast_20_clamps", brightnessContrast (10, 20), { 0, 0, 0 }, { 0, 0, 0 } },
    { "brightness_minus_30_contrast_20", brightnessContrast (-30, 20), { 30, 160, 90 }, { 0, 119, 49 } },
    { "contrast_minus_50_one_shift_per_intensity", brightnessContrast (0, -50), { 200, 100, 0 }, { 204, 104, 4 } },
    { "contrast_minus_50_grey", brightnessContrast (0, -50), { 200, 200, 200 }, { 164, 164, 164 } },
    { "contrast_minus_50_black", brightnessContrast (0, -50), { 0, 0, 0 }, { 63, 63, 63 } },
    { "contrast_150_inverts", brightnessContrast (0, 150), { 100, 100, 100 }, { 181, 181, 181 } },
};

class ColourEffects : public ::testing::TestWithParam<ColourCase>
{
};

// Runs one table row on a uniform image and demands the same result at each pixel, so a row or
// pixel that the loop skips keeps its old colour and is reported with its position.
TEST_P (ColourEffects, ExactOnEveryPixelOfArgbAndRgb)
{
    const auto& c = GetParam();
    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        for (auto [width, height] : { std::pair { 1, 1 }, std::pair { 3, 2 } })
        {
            SCOPED_TRACE (juce::String (format == juce::Image::ARGB ? "ARGB " : "RGB ") + juce::String (width) + "x"
                          + juce::String (height));
            auto before = c.before, after = c.after;
            // The alpha 0x5a is neither 0 nor 255, so an effect that clears it or makes it opaque
            // fails. RGB pixels carry no alpha, and 255 is what getPixel is expected to report for
            // them.
            before.a = after.a = format == juce::Image::ARGB ? 0x5a : 255;
            auto image = makeImage (format, width, height, before);
            c.effect (image, nullptr);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    EXPECT_EQ (after, getPixel (image, x, y)) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, ColourEffects, ::testing::ValuesIn (colourCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Pairs an effect with a label for the trace. It holds no expected colours, because the tests
// using it compare two runs of the same effect or check that nothing changed.
struct NamedEffect
{
    const char* name;
    Effect effect;
};

// Every pixel effect that works row by row, with the arguments its callers use and the unusual branches.
const NamedEffect rowEffects[] = {
    { "greyscale", greyScale() },
    { "contrast", contrast (20) },
    { "brightness_contrast", brightnessContrast (10, 20) },
    { "black_or_white", brightnessContrast (5, 100) },
    { "less_contrast", brightnessContrast (-8, -40) },
    { "blend_multiply", blend (gin::BlendMode::multiply, 0xff806040) },
    { "blend_soft_light_translucent", blend (gin::BlendMode::softLight, 0xc8c83c00) },
};

// Runs the row effects on a single-channel image, whose bytes must stay as they were, and on a
// null image, which must stay null.
TEST (ImageEffects, OtherFormatsAndNullImagesAreLeftAlone)
{
    for (const auto& e : rowEffects)
    {
        SCOPED_TRACE (e.name);
        auto single = makeNoise (juce::Image::SingleChannel, 5, 4);
        const auto before = bytesOf (single);
        e.effect (single, nullptr);
        EXPECT_EQ (before, bytesOf (single));

        juce::Image null;
        e.effect (null, nullptr);
        EXPECT_TRUE (null.isNull());
    }

    // The blur is checked apart from the table because it takes a radius instead of a pool. It
    // gets no single-channel check here since that is a format it does blur.
    juce::Image null;
    gin::stackBlurImage (null, 10);
    EXPECT_TRUE (null.isNull());
}

// Covers a zero width, a zero height and both at once, since a loop over rows still runs when only
// the width is zero. The point is that the calls return; the size is checked afterwards.
TEST (ImageEffects, ImagesWithoutPixelsAreLeftAlone)
{
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (auto [width, height] : { std::pair { 0, 4 }, std::pair { 4, 0 }, std::pair { 0, 0 } })
        {
            juce::Image image (format, width, height, true, juce::SoftwareImageType());
            for (const auto& e : rowEffects)
                e.effect (image, nullptr);
            // These radii are the two ends of the range the blur works with, so both the smallest
            // and the largest stack meet a line with no values.
            for (auto radius : { 2u, 254u })
                gin::stackBlurImage (image, radius);
            EXPECT_EQ (width, image.getWidth());
            EXPECT_EQ (height, image.getHeight());
        }
    }
}

// Applies each effect to a clipped view and to a separate copy of the same pixels. Inside the area
// the two must agree, and outside it the original must remain. This fails if an effect steps from
// row to row by the part's width instead of the line stride, or if the blur reads neighbours
// beyond the clip.
TEST (ImageEffects, APartOfAnImageChangesAloneAndAsAWholeImageWould)
{
    const auto blur = [] (juce::Image& image, juce::ThreadPool*) { gin::stackBlurImage (image, 2); };
    // The shared table is copied so that the blur can join the list for this test only; the other
    // tests rely on its entries ignoring single-channel images.
    std::vector<NamedEffect> effects (std::begin (rowEffects), std::end (rowEffects));
    effects.push_back ({ "stack_blur", blur });

    const juce::Rectangle<int> area (2, 1, 3, 4);
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (const auto& e : effects)
        {
            SCOPED_TRACE (e.name);
            const auto original = makeNoise (format, 7, 6, 42);
            // juce::Image is a handle to shared pixels, so a plain assignment would let the effect
            // change the original too.
            auto image = original.createCopy();
            auto part = image.getClippedImage (area); // shares the image's pixels, with the image's line stride
            // This copy must be taken before the effect runs on the part, or it would start from
            // pixels already changed.
            auto expected = part.createCopy();
            e.effect (expected, nullptr);
            e.effect (part, nullptr);

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    EXPECT_EQ (area.contains (x, y) ? getPixel (expected, x - area.getX(), y - area.getY())
                                                    : getPixel (original, x, y),
                               getPixel (image, x, y))
                        << "at " << x << ", " << y;
        }
    }
}

// Compares a run without a pool with a run on four threads, byte for byte. The sizes include a
// single row and a single column, where splitting the work by rows gives one piece or 300 very
// small ones.
TEST (ImageEffects, ManyThreadsGiveTheSingleThreadedResult)
{
    juce::ThreadPool pool (4);
    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        for (auto [width, height] : { std::pair { 300, 257 }, std::pair { 256, 1 }, std::pair { 1, 300 } })
        {
            for (const auto& e : rowEffects)
            {
                SCOPED_TRACE (juce::String (e.name) + " " + juce::String (width) + "x" + juce::String (height));
                const auto original = makeNoise (format, width, height, width + height);
                auto alone = original.createCopy(), pooled = original.createCopy();
                e.effect (alone, nullptr);
                e.effect (pooled, &pool);
                EXPECT_EQ (bytesOf (alone), bytesOf (pooled));
                // Without this check an effect that did nothing in either run would pass the
                // comparison above.
                EXPECT_NE (bytesOf (original), bytesOf (pooled));
            }
        }
    }
}

// Shows which images go to the pool by blocking its only thread. The side length decides, not the
// number of pixels: 255 x 255 has 65,025 pixels and must still finish on its caller, while 256 x 1
// has only 256 and must queue a job.
TEST (ImageEffects, OnlyImagesOf256PixelsOrMoreUseThePool)
{
    juce::ThreadPool pool (1);
    juce::WaitableEvent busy, release;
    pool.addJob (
        [&]
        {
            busy.signal();
            release.wait();
        });
    // Waiting here makes sure the blocking job really holds the thread. Otherwise it could still
    // be in the queue, and a small image that did use the pool might finish unnoticed.
    ASSERT_TRUE (busy.wait (TestSupport::hangBoundMs));

    // The pool's one thread is busy: a small image must not wait for it.
    auto small = makeNoise (juce::Image::ARGB, 255, 255);
    juce::WaitableEvent smallDone;
    // The call runs on its own thread so that a wrong wait for the pool shows up as a timeout
    // instead of hanging the test.
    std::thread smallCaller (
        [&]
        {
            gin::applyGreyScale (small, &pool);
            smallDone.signal();
        });
    // From here on the checks are EXPECT and not ASSERT, because returning early would destroy a
    // std::thread that is still joinable, which ends the whole process.
    EXPECT_TRUE (smallDone.wait (TestSupport::hangBoundMs)) << "a 255 x 255 image waited for the pool";

    auto wide = makeNoise (juce::Image::RGB, 256, 1);
    auto expected = wide.createCopy();
    gin::applyGreyScale (expected);
    juce::WaitableEvent wideDone;
    std::thread wideCaller (
        [&]
        {
            gin::applyGreyScale (wide, &pool);
            wideDone.signal();
        });
    // Two jobs are the blocking one and the one for the image's single row. The count can't drop
    // back before it is seen, as neither job can finish until the release below.
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return pool.getNumJobs() == 2; })) << "a 256 x 1 image ran alone";

    // The release has to come before the joins: the wide caller is waiting for its queued row, and
    // a small caller that had wrongly used the pool would be freed here as well.
    release.signal();
    EXPECT_TRUE (wideDone.wait (TestSupport::hangBoundMs));
    smallCaller.join();
    wideCaller.join();
    EXPECT_EQ (bytesOf (expected), bytesOf (wide));
}

// One loop range and the values the body must receive, in ascending order because the test sorts
// what it collected. The end is exclusive.
struct ForCase
{
    const char* name;
    int start, end, interval;
    std::vector<int> expected;
};

// Intervals of zero or less must give no calls rather than an endless loop. In the last row the
// value after INT_MAX - 1 would be INT_MAX + 3, so a plain "i += interval" would overflow int
// before the end test could stop it.
const ForCase forCases[] = {
    { "rows", 0, 10, 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
    { "every_third", 0, 10, 3, { 0, 3, 6, 9 } },
    { "negative_start", -3, 4, 2, { -3, -1, 1, 3 } },
    { "empty", 5, 5, 1, {} },
    { "end_before_start", 7, 2, 1, {} },
    { "zero_interval", 0, 10, 0, {} },
    { "negative_interval", 0, 10, -1, {} },
    { "near_the_largest_int", INT_MAX - 5, INT_MAX, 4, { INT_MAX - 5, INT_MAX - 1 } },
};

// Runs each range with and without a pool and records the values and the threads they ran on. The
// vector and counters are locals captured by reference and are read straight after the call, which
// is only valid because multiThreadedFor returns after its last value is done.
TEST (MultiThreadedFor, CallsEachValueOnceAndReturnsWhenAllAreDone)
{
    juce::ThreadPool pool (3);
    const auto caller = juce::Thread::getCurrentThreadId();
    for (const auto& c : forCases)
    {
        // The cast gives both list elements the same type; a bare nullptr beside &pool would leave
        // the type of the braced list undeducible.
        for (auto* p : { (juce::ThreadPool*) nullptr, &pool })
        {
            SCOPED_TRACE (juce::String (c.name) + (p != nullptr ? " pooled" : " alone"));
            std::mutex mutex;
            std::vector<int> values;
            std::atomic<int> onOtherThreads { 0 }, onPoolThreads { 0 };
            gin::multiThreadedFor<int> (c.start, c.end, c.interval, p,
                                        [&] (int i)
                                        {
                                            onOtherThreads += juce::Thread::getCurrentThreadId() != caller ? 1 : 0;
                                            onPoolThreads +=
                                                pool.contains (juce::ThreadPoolJob::getCurrentThreadPoolJob()) ? 1 : 0;
                                            // The body may run on three pool threads at once, so
                                            // the vector needs the lock, while the two counters
                                            // are atomic and are updated before it.
                                            const std::lock_guard<std::mutex> lock (mutex);
                                            values.push_back (i);
                                        });
            // Pool threads finish in no fixed order. Sorting removes that order but keeps
            // duplicates, so a value handed out twice still fails.
            std::sort (values.begin(), values.end());
            EXPECT_EQ (c.expected, values);
            // With a pool, each value must run on another thread, and the next line demands that
            // it is a pool thread, so the caller takes no share. Without a pool both counts must
            // be 0.
            EXPECT_EQ (p != nullptr ? (int) values.size() : 0, onOtherThreads.load());
            EXPECT_EQ (p != nullptr ? (int) values.size() : 0, onPoolThreads.load());
        }
    }
}

// Calls the loop from inside a job of a pool with one thread. If it queued its values and waited,
// the only thread able to run them would be the one waiting, so the loop has to notice this case
// and still make all 100 calls.
TEST (MultiThreadedFor, AJobOfThePoolItselfRunsItsValues)
{
    juce::ThreadPool pool (1);
    std::atomic<int> calls { 0 };
    juce::WaitableEvent done;
    pool.addJob (
        [&]
        {
            gin::multiThreadedFor<int> (0, 100, 1, &pool, [&] (int) { ++calls; });
            done.signal();
        });
    EXPECT_TRUE (done.wait (TestSupport::hangBoundMs)) << "a job waited for its own pool";
    EXPECT_EQ (100, calls.load());
}

// The blur divides by the stack's weight, (r + 1) squared, with a multiplication and a shift. For
// radius 2 the weight is 9 and 456 / 4096 is just over 1 / 9. The loop checks for each radius that
// the factor is large enough yet the product still fits 32 bits.
TEST (StackBlur, TablesDivideByTheStackWeight)
{
    const auto& t = gin::stackBlurTables;
    EXPECT_EQ (456, t.multiplier[2]);
    EXPECT_EQ (12, t.shift[2]);
    EXPECT_EQ (282, t.multiplier[60]);
    EXPECT_EQ (20, t.shift[60]);
    EXPECT_EQ (259, t.multiplier[254]);
    EXPECT_EQ (24, t.shift[254]);

    // The 64-bit counter keeps these products from wrapping, which would hide the very overflow
    // being tested.
    for (juce::uint64 r = 0; r <= 254; ++r)
    {
        SCOPED_TRACE (r);
        const auto weight = (r + 1) * (r + 1);
        // The largest sum is a full stack of 255s. Radius 254 comes closest to the limit: 255 *
        // 65025 * 259 = 4,294,576,125, against a maximum of 4,294,967,295.
        EXPECT_LE (255 * weight * t.multiplier[r], 0xffffffffull) << "the sum times the multiplier overflows";
        // A line filled with one level must come back as that level. For radius 2, 9 * 456 = 4104
        // is at least 4096, so 255 stays 255; a multiplier of 455 gives 4095 and would turn it
        // into 254.
        EXPECT_GE (weight * t.multiplier[r], 1ull << t.shift[r]) << "a uniform line would lose a level";
    }
}

// A line of values and its blur. At radius 2 the weights are 1, 2, 3, 2, 1, so an impulse of 255
// gives 255 * 3 * 456 >> 12 = 85 at its centre. Past the ends the end value repeats: a leading 255
// counts with 3 + 2 + 1 = 6 at the first position and gives 170.
struct LineCase
{
    const char* name;
    juce::uint32 radius;
    std::vector<int> line, expected;
};

// Worked by hand from the stack's weights (1, 2, … r + 1, … 2, 1) and (sum * multiplier) >> shift.
const LineCase lineCases[] = {
    { "impulse", 2, { 0, 0, 255, 0, 0 }, { 28, 56, 85, 56, 28 } },
    { "radius_0_blurs_with_2", 0, { 0, 0, 255, 0, 0 }, { 28, 56, 85, 56, 28 } },
    { "radius_1_blurs_with_2", 1, { 0, 0, 255, 0, 0 }, { 28, 56, 85, 56, 28 } },
    { "ends_repeat", 2, { 255, 0, 0, 0, 0 }, { 170, 85, 28, 0, 0 } },
    { "a_sum_just_below_a_level_rounds_up",
      2,
      { 100, 100, 100, 100, 100, 99, 100 },
      { 100, 100, 100, 100, 99, 99, 99 } },
    { "one_value", 254, { 77 }, { 77 } },
};

class StackBlurLines : public ::testing::TestWithParam<LineCase>
{
};

// Feeds the same line through the blur as a row and as a column. The image is one pixel thick, so
// the pass across it sees lines of one value, which it must leave unchanged for the expected
// numbers to hold.
TEST_P (StackBlurLines, AlongRowsAndColumnsInEveryChannel)
{
    const auto& c = GetParam();
    const auto n = (int) c.line.size();
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (auto across : { true, false }) // a row of a one-pixel-high image, or a column of a one-pixel-wide one
        {
            SCOPED_TRACE (juce::String ((int) format) + (across ? " row" : " column"));
            auto image = makeImage (format, across ? n : 1, across ? 1 : n, {});
            for (int i = 0; i < n; ++i)
            {
                const auto v = c.line[(size_t) i];
                setPixel (image, across ? i : 0, across ? 0 : i, { v, v, v, v });
            }
            gin::stackBlurImage (image, c.radius);
            for (int i = 0; i < n; ++i)
            {
                const auto v = c.expected[(size_t) i];
                // The value was written to all four channels, but only those the format stores can
                // come back: RGB reads as opaque, and a single-channel image shows its value as
                // alpha with the colours at 0.
                const auto expected = format == juce::Image::ARGB  ? Pixel { v, v, v, v }
                                      : format == juce::Image::RGB ? Pixel { v, v, v, 255 }
                                                                   : Pixel { 0, 0, 0, v };
                EXPECT_EQ (expected, getPixel (image, across ? i : 0, across ? 0 : i)) << "at " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, StackBlurLines, ::testing::ValuesIn (lineCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Gives each channel its own level to show that none leaks into or scales another: red 200 gives
// 200 * 3 * 456 >> 12 = 66 at the centre while alpha 255 gives 85.
TEST (StackBlur, ChannelsBlurApartAndRowsThenColumns)
{
    auto image = makeImage (juce::Image::ARGB, 5, 1, { 0, 0, 0, 0 });
    setPixel (image, 2, 0, { 200, 100, 40, 255 });
    gin::stackBlurImage (image, 2);
    const Pixel expected[] = {
        { 22, 11, 4, 28 }, { 44, 22, 8, 56 }, { 66, 33, 13, 85 }, { 44, 22, 8, 56 }, { 22, 11, 4, 28 }
    };
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ (expected[x], getPixel (image, x, 0)) << "at " << x;

    // The centre spreads over its row first (56, 85, 56), then down every column.
    auto square = makeImage (juce::Image::SingleChannel, 3, 3, { 0, 0, 0, 0 });
    setPixel (square, 1, 1, { 0, 0, 0, 255 });
    gin::stackBlurImage (square, 2);
    // The truncated row results are what the columns blur: the corner is 56 * 2 * 456 >> 12 = 12,
    // and the middle of the top edge is 85 * 2 * 456 >> 12 = 18.
    EXPECT_EQ ((std::vector<juce::uint8> { 12, 18, 12, 18, 28, 18, 12, 18, 12 }), bytesOf (square));
}

// A uniform image must not lose a level in either pass, at any of these radii, including those
// outside the tables. The largest stack spans 509 values, so the side of 600 is longer than it and
// the side of 2 far shorter, which makes nearly the whole stack repeat the end values.
TEST (StackBlur, UniformImagesStayExactlyForEveryRadius)
{
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (auto fill : { Pixel { 255, 255, 255, 255 }, Pixel { 17, 130, 201, 250 } })
        {
            for (auto [width, height] : { std::pair { 600, 2 }, std::pair { 2, 600 } })
            {
                for (auto radius : { 0u, 1u, 2u, 3u, 10u, 60u, 254u, 255u, 1000u, 0xffffffffu })
                {
                    SCOPED_TRACE (juce::String ((int) format) + " " + juce::String (width) + "x" + juce::String (height)
                                  + " radius " + juce::String (radius));
                    auto image = makeImage (format, width, height, fill);
                    const auto before = bytesOf (image);
                    gin::stackBlurImage (image, radius);
                    EXPECT_EQ (before, bytesOf (image));
                }
            }
        }
    }
}

// Radii below 2 must act as 2 and those above 254 as 254. The check that 3 differs from 2 keeps
// the lower limit from creeping up, and the cast of -1 gives the largest unsigned value.
TEST (StackBlur, RadiiOutsideTheTablesAreHeldWithinThem)
{
    const auto blurred = [] (juce::uint32 radius)
    {
        // The fixed seed gives each call the same noise, so any difference comes from the radius
        // alone.
        auto image = makeNoise (juce::Image::ARGB, 40, 30, 7);
        gin::stackBlurImage (image, radius);
        return bytesOf (image);
    };
    EXPECT_EQ (blurred (2), blurred (0));
    EXPECT_EQ (blurred (2), blurred (1));
    EXPECT_NE (blurred (2), blurred (3));
    EXPECT_EQ (blurred (254), blurred (1000));
    EXPECT_EQ (blurred (254), blurred ((juce::uint32) -1));
}
} // namespace

namespace
{
/** The Stack Blur walked plainly, one channel of one line at a time with its stack of 2r + 1 values: what the
    fast blur must match byte for byte. */
void referenceStackBlur (juce::Image& image, juce::uint32 radius)
{
    // Repeats the limits of the fast blur, since an index beyond 254 would leave the range the
    // tables are checked for.
    const auto r = radius < 3 ? 2 : (int) std::min (radius, 254u);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const auto channels = image.getFormat() == juce::Image::ARGB ? 4 : image.getFormat() == juce::Image::RGB ? 3 : 1;
    const auto multiplier = (juce::uint32) gin::stackBlurTables.multiplier[r];
    const auto shift = gin::stackBlurTables.shift[r];

    // Blurs one channel of one line in place. The step is the distance in bytes between
    // neighbours, so the same walk serves rows (pixel stride) and columns (line stride).
    const auto blurLine = [&] (juce::uint8* first, int n, int step)
    {
        // The line is copied first because the results overwrite it while later positions still
        // need the old values.
        std::vector<juce::uint8> v (first == nullptr ? 0 : (size_t) n), stack ((size_t) (2 * r + 1));
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = first[i * step];
        const int last = n - 1, div = 2 * r + 1;
        // The sum holds the weighted stack. sumIn is the plain sum of the values ahead of the
        // centre, which gain weight at the next step; sumOut is that of the centre and the values
        // behind it, which lose weight.
        juce::uint32 sum = 0, sumIn = 0, sumOut = 0;
        // Fills the left half and the centre with the first value, as if the line went on before
        // its start, with weights 1 to r + 1.
        for (int i = 0; i <= r; ++i)
        {
            stack[(size_t) i] = v[0];
            sum += v[0] * (juce::uint32) (i + 1);
            sumOut += v[0];
        }
        // Fills the right half with weights r down to 1. The index is held at the last value, so a
        // line shorter than the radius repeats its end.
        for (int i = 1; i <= r; ++i)
        {
            const auto s = v[(size_t) std::min (i, last)];
            stack[(size_t) (i + r)] = s;
            sum += s * (juce::uint32) (r + 1 - i);
            sumIn += s;
        }
        // sp is the slot of the centre in the circular stack and xp the position of the newest
        // value taken from the line.
        int sp = r, xp = std::min (r, last);
        for (int x = 0; x < n; ++x)
        {
            first[x * step] = (juce::uint8) ((sum * multiplier) >> shift);
            sum -= sumOut;
            // Finds the oldest slot, r places behind the centre, wrapping round. With r = 2 there
            // are 5 slots, and sp = 2 gives 5, which wraps to 0.
            auto start = sp + div - r;
            if (start >= div)
                start -= div;
            // The oldest value must leave sumOut before its slot is overwritten with the newest
            // one below.
            sumOut -= stack[(size_t) start];
            if (xp < last)
                ++xp;
            stack[(size_t) start] = v[(size_t) xp];
            sumIn += stack[(size_t) start];
            // The newest value has to be in sumIn already, because it enters the stack with weight
            // 1. For the impulse 0, 0, 255, 0, 0 at radius 2, the sum goes 255, 510, 765 and the
            // output 28, 56, 85.
            sum += sumIn;
            sp = sp + 1 == div ? 0 : sp + 1;
            // The new centre changes sides: from the next step on it loses weight instead of
            // gaining it.
            sumOut += stack[(size_t) sp];
            sumIn -= stack[(size_t) sp];
        }
    };

    // Rows must come before columns. Each pass truncates to bytes, so the other order could differ
    // by a level and break the byte comparison.
    for (int y = 0; y < data.height; ++y)
        for (int c = 0; c < channels; ++c)
            blurLine (data.getLinePointer (y) + c, data.width, data.pixelStride);
    for (int x = 0; x < data.width; ++x)
        for (int c = 0; c < channels; ++c)
            blurLine (data.getPixelPointer (x, 0) + c, data.height, data.lineStride);
}

/** Noise inside the area, zero elsewhere: a drawing on a transparent canvas, as shadows and backdrops are made. */
juce::Image makeSparseNoise (juce::Image::PixelFormat format, int width, int height, juce::Rectangle<int> area,
                             juce::int64 seed)
{
    // Noise is made for the whole canvas and then erased outside the area, all bytes of a pixel at
    // once, so the alpha goes to zero along with the colours.
    auto image = makeNoise (format, width, height, seed);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (! area.contains (x, y))
                std::fill_n (data.getPixelPointer (x, y), data.pixelStride, (juce::uint8) 0);
    return image;
}
} // namespace

// Compares the fast blur with the plain walk on drawings placed where a shortcut over empty runs
// could go wrong: in corners, as thin bands, after long zero stretches, or with nothing drawn at
// all.
TEST (StackBlur, MatchesThePlainStackWalkOnNoiseAndOnSparseDrawings)
{
    struct Layout
    {
        const char* name;
        int width, height;
        juce::Rectangle<int> area; // where the noise is; the rest is zero
    };
    const Layout layouts[] = {
        { "noise_everywhere", 37, 70, { 0, 0, 37, 70 } },
        { "wide_noise", 131, 19, { 0, 0, 131, 19 } },
        { "centred_drawing", 90, 80, { 30, 25, 30, 30 } },
        { "drawing_past_long_empty_runs", 150, 40, { 70, 10, 33, 20 } },
        { "drawing_at_the_top_left", 70, 66, { 0, 0, 5, 3 } },
        { "drawing_at_the_bottom_right", 70, 66, { 68, 64, 2, 2 } },
        { "one_lone_pixel", 45, 50, { 20, 31, 1, 1 } },
        { "thin_band_across", 64, 48, { 0, 20, 64, 1 } },
        { "thin_band_down", 48, 64, { 17, 0, 1, 64 } },
        { "all_zero", 33, 21, {} },
        { "one_column", 1, 77, { 0, 10, 1, 20 } },
        { "one_row", 77, 1, { 50, 0, 20, 1 } },
        { "one_pixel", 1, 1, { 0, 0, 1, 1 } },
    };

    // Counting up the seed gives each combination its own noise, and the fixed start makes a
    // failure repeatable.
    juce::int64 seed = 100;
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (const auto& layout : layouts)
        {
            // Radius 0 goes through the lower limit, and at 254 the stack of 509 values is longer
            // than any side in the table.
            for (auto radius : { 0u, 3u, 7u, 24u, 60u, 254u })
            {
                SCOPED_TRACE (juce::String ((int) format) + " " + layout.name + " radius " + juce::String (radius));
                auto image = makeSparseNoise (format, layout.width, layout.height, layout.area, ++seed);
                auto expected = image.createCopy();
                referenceStackBlur (expected, radius);
                gin::stackBlurImage (image, radius);
                EXPECT_EQ (bytesOf (expected), bytesOf (image));
            }
        }
    }
}

// The noise lies well inside the part, but a radius of 60 carries it past all four edges of the
// area. The blur must therefore stop at the clip and repeat the part's own edge values, not read
// or write the image around it.
TEST (StackBlur, APartOfALargeImageBlursAloneAndAsTheWalkWould)
{
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        SCOPED_TRACE ((int) format);
        const auto original = makeSparseNoise (format, 150, 120, { 40, 30, 70, 50 }, 9);
        auto image = original.createCopy();
        const juce::Rectangle<int> area (3, 5, 141, 107);
        auto part = image.getClippedImage (area); // rows of the part are further apart than its width
        auto expected = part.createCopy();
        referenceStackBlur (expected, 60);
        gin::stackBlurImage (part, 60);
        EXPECT_EQ (bytesOf (expected), bytesOf (part.createCopy()));

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                if (! area.contains (x, y))
                {
                    // ASSERT stops at the first stray pixel, as a blur that runs over the edge
                    // would otherwise report thousands.
                    ASSERT_EQ (getPixel (original, x, y), getPixel (image, x, y))
                        << "outside the part at " << x << ", " << y;
                }
            }
    }
}

namespace
{
// Truncates to a byte with limits at both ends. The comparisons come before the cast because
// converting an out-of-range double to int is undefined. NaN fails the first test and gives 0,
// while positive infinity gives 255.
int referenceByte (double value)
{
    return value > 0.0 ? (value < 255.0 ? (int) value : 255) : 0;
}

/** Red, green and blue of every pixel after the effect, each worked out from the documented formula alone. */
using ColourFormula = std::function<Pixel (Pixel)>;

// Each weighted channel is rounded on its own before adding: 10, 200, 30 gives 3 + 118 + 3 = 124.
// White gives 77 + 150 + 28 = 255.
ColourFormula greyFormula()
{
    return [] (Pixel p)
    {
        const auto v = std::min (255, referenceByte (p.r * 0.3 + 0.5) + referenceByte (p.g * 0.59 + 0.5)
                                          + referenceByte (p.b * 0.11 + 0.5));
        return Pixel { v, v, v, p.a };
    };
}

// The order and types of the operations matter here, since the result is compared exactly. The
// factor is squared in float and only then widened to double; even at contrast 0, where it is 1,
// the steps can land just below a whole number, which is why 10 becomes 9.
ColourFormula contrastFormula (float c)
{
    return [c] (Pixel p)
    {
        const float f = c * 0.01f + 1.0f;
        const float k = f * f;
        const auto one = [k] (int x)
        { return referenceByte (((x * (1.0 / 255.0)) - 0.5) * ((double) k * 255.0) + 127.5); };
        return Pixel { one (p.r), one (p.g), one (p.b), p.a };
    };
}

// Works out one shift from the pixel's intensity and adds it to all three channels, so their
// differences survive until a channel hits 0 or 255.
ColourFormula brightnessContrastFormula (float b, float c)
{
    return [b, c] (Pixel p)
    {
        // The contrast factor is multiply / divide: 100 / 80 = 1.25 for contrast 20 and 50 / 100 =
        // 0.5 for -50. Zero and NaN fail both tests below and keep the factor at 1.
        double multiply = 1.0, divide = 1.0;
        if (c < 0.0f)
        {
            multiply = c + 100.0f;
            divide = 100.0;
        }
        else if (c > 0.0f)
        {
            multiply = 100.0;
            divide = 100.0f - c;
        }
        // The weights add up to 65536, so the intensity stays within 0 to 255.
        const int i = (19595 * p.r + 38470 * p.g + 7471 * p.b) >> 16;
        // Contrast 100 would divide by zero, so the pixel turns black or white instead. For 200,
        // 100, 0 the intensity is 118, which is black, but brightness 10 lifts it to 128 and makes
        // it white.
        if (divide == 0.0)
        {
            const auto v = (float) i + b >= 128.0f ? 255 : 0;
            return Pixel { v, v, v, p.a };
        }
        // Negative contrast takes the first form, which adds the brightness unscaled; the second
        // multiplies it by the contrast factor too. For 200, 100, 0 at contrast -50 the shift is
        // -9 * 0.5 + 9 = 4.5, cut to 4.
        const double shift =
            divide == 100.0 ? std::trunc ((i - 127) * (multiply * 0.01) + (((double) b + 127.0) - i))
                            : std::trunc ((double) ((float) i + (b - 127.0f)) * multiply * (1.0 / divide) + (127 - i));
        const auto one = [shift] (int v) { return referenceByte (v + shift); };
        return Pixel { one (p.r), one (p.g), one (p.b), p.a };
    };
}
} // namespace

// Runs each effect over one large image and compares every pixel with its formula. NaN, infinite
// and huge arguments are included because their results depend on how the conversion to a byte
// treats values out of range.
TEST (ImageEffects, ColourEffectsFollowTheirFormulasForEveryChannelValue)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::pair<juce::String, std::pair<Effect, ColourFormula>> cases[] = {
        { "greyscale", { greyScale(), greyFormula() } },
        { "contrast 20", { contrast (20), contrastFormula (20) } },
        { "contrast 0", { contrast (0), contrastFormula (0) } },
        { "contrast -37.5", { contrast (-37.5f), contrastFormula (-37.5f) } },
        { "contrast 1000", { contrast (1000), contrastFormula (1000) } },
        { "contrast NaN", { contrast (nan), contrastFormula (nan) } },
        { "brightness 10 contrast 20", { brightnessContrast (10, 20), brightnessContrastFormula (10, 20) } },
        { "brightness -30 contrast 55", { brightnessContrast (-30, 55), brightnessContrastFormula (-30, 55) } },
        { "brightness 0 contrast -50", { brightnessContrast (0, -50), brightnessContrastFormula (0, -50) } },
        { "brightness 7 contrast 0", { brightnessContrast (7, 0), brightnessContrastFormula (7, 0) } },
        { "brightness 3 contrast 100", { brightnessContrast (3, 100), brightnessContrastFormula (3, 100) } },
        { "brightness 0 contrast 150", { brightnessContrast (0, 150), brightnessContrastFormula (0, 150) } },
        { "brightness 1e30 contrast 20", { brightnessContrast (1e30f, 20), brightnessContrastFormula (1e30f, 20) } },
        { "brightness -1e30 contrast -20",
          { brightnessContrast (-1e30f, -20), brightnessContrastFormula (-1e30f, -20) } },
        { "brightness 0 contrast 99.9999",
          { brightnessContrast (0, 99.9999f), brightnessContrastFormula (0, 99.9999f) } },
        { "brightness inf contrast 20", { brightnessContrast (inf, 20), brightnessContrastFormula (inf, 20) } },
        { "brightness NaN contrast 20", { brightnessContrast (nan, 20), brightnessContrastFormula (nan, 20) } },
        { "brightness 5 contrast NaN", { brightnessContrast (5, nan), brightnessContrastFormula (5, nan) } },
    };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        // Every value in every channel, in many combinations with the other two.
        auto image = makeImage (format, 256, 256, {});
        // Red and green take each pair of values exactly once. The factors 7 and 13 are odd, so
        // blue also runs through all 256 values along each row and column.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                setPixel (image, x, y,
                          { x, y, (x * 7 + y * 13) & 255, format == juce::Image::ARGB ? (x + y) & 255 : 255 });

        for (const auto& [name, effect] : cases)
        {
            SCOPED_TRACE (juce::String (format == juce::Image::ARGB ? "ARGB " : "RGB ") + name);
            auto changed = image.createCopy();
            effect.first (changed, nullptr);
            // Stops after five wrong pixels per effect, since one wrong formula could otherwise
            // fill the log with up to 65,536 failures.
            int wrong = 0;
            for (int y = 0; y < 256 && wrong < 5; ++y)
                for (int x = 0; x < 256 && wrong < 5; ++x)
                    if (const auto expected = effect.second (getPixel (image, x, y));
                        expected != getPixel (changed, x, y))
                    {
                        ++wrong;
                        ADD_FAILURE() << "at " << x << ", " << y << ": " << getPixel (changed, x, y) << " instead of "
                                      << expected;
                    }
        }
    }
}
