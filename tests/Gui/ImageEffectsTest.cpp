// SPDX-License-Identifier: GPL-3.0-or-later
#include "EffectsTestSupport.h"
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

Effect greyScale()
{
    return [] (juce::Image& image, juce::ThreadPool* pool) { gin::applyGreyScale (image, pool); };
}

Effect contrast (float c)
{
    return [c] (juce::Image& image, juce::ThreadPool* pool) { gin::applyContrast (image, c, pool); };
}

Effect brightnessContrast (float b, float c)
{
    return [b, c] (juce::Image& image, juce::ThreadPool* pool) { gin::applyBrightnessContrast (image, b, c, pool); };
}

Effect blend (gin::BlendMode mode, juce::uint32 argb)
{
    return [mode, argb] (juce::Image& image, juce::ThreadPool* pool)
    { gin::applyBlend (image, mode, juce::Colour (argb), pool); };
}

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

    juce::Image null;
    gin::stackBlurImage (null, 10);
    EXPECT_TRUE (null.isNull());
}

TEST (ImageEffects, ImagesWithoutPixelsAreLeftAlone)
{
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (auto [width, height] : { std::pair { 0, 4 }, std::pair { 4, 0 }, std::pair { 0, 0 } })
        {
            juce::Image image (format, width, height, true, juce::SoftwareImageType());
            for (const auto& e : rowEffects)
                e.effect (image, nullptr);
            for (auto radius : { 2u, 254u })
                gin::stackBlurImage (image, radius);
            EXPECT_EQ (width, image.getWidth());
            EXPECT_EQ (height, image.getHeight());
        }
    }
}

TEST (ImageEffects, APartOfAnImageChangesAloneAndAsAWholeImageWould)
{
    const auto blur = [] (juce::Image& image, juce::ThreadPool*) { gin::stackBlurImage (image, 2); };
    std::vector<NamedEffect> effects (std::begin (rowEffects), std::end (rowEffects));
    effects.push_back ({ "stack_blur", blur });

    const juce::Rectangle<int> area (2, 1, 3, 4);
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (const auto& e : effects)
        {
            SCOPED_TRACE (e.name);
            const auto original = makeNoise (format, 7, 6, 42);
            auto image = original.createCopy();
            auto part = image.getClippedImage (area); // shares the image's pixels, with the image's line stride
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
                EXPECT_NE (bytesOf (original), bytesOf (pooled));
            }
        }
    }
}

TEST (ImageEffects, OnlyImagesOf256PixelsOrMoreUseThePool)
{
    juce::ThreadPool pool (1);
    juce::WaitableEvent busy, release;
    pool.addJob ([&] { busy.signal(); release.wait(); });
    ASSERT_TRUE (busy.wait (10000));

    // The pool's one thread is busy: a small image must not wait for it.
    auto small = makeNoise (juce::Image::ARGB, 255, 255);
    juce::WaitableEvent smallDone;
    std::thread smallCaller ([&] { gin::applyGreyScale (small, &pool); smallDone.signal(); });
    EXPECT_TRUE (smallDone.wait (10000)) << "a 255 x 255 image waited for the pool";

    auto wide = makeNoise (juce::Image::RGB, 256, 1);
    auto expected = wide.createCopy();
    gin::applyGreyScale (expected);
    juce::WaitableEvent wideDone;
    std::thread wideCaller ([&] { gin::applyGreyScale (wide, &pool); wideDone.signal(); });
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return pool.getNumJobs() == 2; })) << "a 256 x 1 image ran alone";

    release.signal();
    EXPECT_TRUE (wideDone.wait (10000));
    smallCaller.join();
    wideCaller.join();
    EXPECT_EQ (bytesOf (expected), bytesOf (wide));
}

struct ForCase
{
    const char* name;
    int start, end, interval;
    std::vector<int> expected;
};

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

TEST (MultiThreadedFor, CallsEachValueOnceAndReturnsWhenAllAreDone)
{
    juce::ThreadPool pool (3);
    const auto caller = juce::Thread::getCurrentThreadId();
    for (const auto& c : forCases)
    {
        for (auto* p : { (juce::ThreadPool*) nullptr, &pool })
        {
            SCOPED_TRACE (juce::String (c.name) + (p != nullptr ? " pooled" : " alone"));
            std::mutex mutex;
            std::vector<int> values;
            std::atomic<int> onOtherThreads { 0 }, onPoolThreads { 0 };
            gin::multiThreadedFor<int> (c.start, c.end, c.interval, p, [&] (int i)
            {
                onOtherThreads += juce::Thread::getCurrentThreadId() != caller ? 1 : 0;
                onPoolThreads += pool.contains (juce::ThreadPoolJob::getCurrentThreadPoolJob()) ? 1 : 0;
                const std::lock_guard<std::mutex> lock (mutex);
                values.push_back (i);
            });
            std::sort (values.begin(), values.end());
            EXPECT_EQ (c.expected, values);
            EXPECT_EQ (p != nullptr ? (int) values.size() : 0, onOtherThreads.load());
            EXPECT_EQ (p != nullptr ? (int) values.size() : 0, onPoolThreads.load());
        }
    }
}

TEST (MultiThreadedFor, AJobOfThePoolItselfRunsItsValues)
{
    juce::ThreadPool pool (1);
    std::atomic<int> calls { 0 };
    juce::WaitableEvent done;
    pool.addJob ([&]
    {
        gin::multiThreadedFor<int> (0, 100, 1, &pool, [&] (int) { ++calls; });
        done.signal();
    });
    EXPECT_TRUE (done.wait (10000)) << "a job waited for its own pool";
    EXPECT_EQ (100, calls.load());
}

TEST (StackBlur, TablesDivideByTheStackWeight)
{
    const auto& t = gin::stackBlurTables;
    EXPECT_EQ (456, t.multiplier[2]);
    EXPECT_EQ (12, t.shift[2]);
    EXPECT_EQ (282, t.multiplier[60]);
    EXPECT_EQ (20, t.shift[60]);
    EXPECT_EQ (259, t.multiplier[254]);
    EXPECT_EQ (24, t.shift[254]);

    for (juce::uint64 r = 0; r <= 254; ++r)
    {
        SCOPED_TRACE (r);
        const auto weight = (r + 1) * (r + 1);
        EXPECT_LE (255 * weight * t.multiplier[r], 0xffffffffull) << "the sum times the multiplier overflows";
        EXPECT_GE (weight * t.multiplier[r], 1ull << t.shift[r]) << "a uniform line would lose a level";
    }
}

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
    { "a_sum_just_below_a_level_rounds_up", 2, { 100, 100, 100, 100, 100, 99, 100 }, { 100, 100, 100, 100, 99, 99, 99 } },
    { "one_value", 254, { 77 }, { 77 } },
};

class StackBlurLines : public ::testing::TestWithParam<LineCase>
{
};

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
                const auto expected = format == juce::Image::ARGB ? Pixel { v, v, v, v }
                                      : format == juce::Image::RGB ? Pixel { v, v, v, 255 }
                                                                   : Pixel { 0, 0, 0, v };
                EXPECT_EQ (expected, getPixel (image, across ? i : 0, across ? 0 : i)) << "at " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, StackBlurLines, ::testing::ValuesIn (lineCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (StackBlur, ChannelsBlurApartAndRowsThenColumns)
{
    auto image = makeImage (juce::Image::ARGB, 5, 1, { 0, 0, 0, 0 });
    setPixel (image, 2, 0, { 200, 100, 40, 255 });
    gin::stackBlurImage (image, 2);
    const Pixel expected[] = { { 22, 11, 4, 28 }, { 44, 22, 8, 56 }, { 66, 33, 13, 85 }, { 44, 22, 8, 56 }, { 22, 11, 4, 28 } };
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ (expected[x], getPixel (image, x, 0)) << "at " << x;

    // The centre spreads over its row first (56, 85, 56), then down every column.
    auto square = makeImage (juce::Image::SingleChannel, 3, 3, { 0, 0, 0, 0 });
    setPixel (square, 1, 1, { 0, 0, 0, 255 });
    gin::stackBlurImage (square, 2);
    EXPECT_EQ ((std::vector<juce::uint8> { 12, 18, 12, 18, 28, 18, 12, 18, 12 }), bytesOf (square));
}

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
                    SCOPED_TRACE (juce::String ((int) format) + " " + juce::String (width) + "x"
                                  + juce::String (height) + " radius " + juce::String (radius));
                    auto image = makeImage (format, width, height, fill);
                    const auto before = bytesOf (image);
                    gin::stackBlurImage (image, radius);
                    EXPECT_EQ (before, bytesOf (image));
                }
            }
        }
    }
}

TEST (StackBlur, RadiiOutsideTheTablesAreHeldWithinThem)
{
    const auto blurred = [] (juce::uint32 radius)
    {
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
