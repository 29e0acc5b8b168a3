// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/EffectsTestSupport.h"
#include "Gui/BlendModes.h"

#include <gtest/gtest.h>

using namespace EffectsTest;

namespace
{
// One mode applied to one pixel with an opaque colour. Alpha is left out of the rows because the
// test sets it for each image format.
struct OpaqueCase
{
    gin::BlendMode mode;
    // Each channel is worked alone from the colour's value and the pixel's, dropping fractions.
    // Multiply with 200 over 100 gives 200 * 100 / 255 = 78. Screen gives 255 - ((55 * 155) >> 8)
    // = 255 - 33 = 222, and for 0 over 0 it gives 255 - (65025 >> 8) = 1.
    Pixel colour, pixel, expected; // red, green and blue
};

// Each mode twice, worked from its channel formula so that both sides of every condition are reached.
const OpaqueCase opaqueCases[] = {
    { gin::BlendMode::normal, { 200, 60, 0 }, { 100, 180, 255 }, { 200, 60, 0 } },
    { gin::BlendMode::normal, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 128, 30 } },
    { gin::BlendMode::lighten, { 200, 60, 0 }, { 100, 180, 255 }, { 200, 180, 255 } },
    { gin::BlendMode::lighten, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 128, 200 } },
    { gin::BlendMode::darken, { 200, 60, 0 }, { 100, 180, 255 }, { 100, 60, 0 } },
    { gin::BlendMode::darken, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 127, 30 } },
    { gin::BlendMode::multiply, { 200, 60, 0 }, { 100, 180, 255 }, { 78, 42, 0 } },
    { gin::BlendMode::multiply, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 63, 23 } },
    { gin::BlendMode::multiply, { 255, 255, 255 }, { 3, 127, 254 }, { 3, 127, 254 } }, // white keeps the pixel
    { gin::BlendMode::multiply, { 200, 60, 7 }, { 255, 255, 255 }, { 200, 60, 7 } },   // white takes the colour
    { gin::BlendMode::average, { 200, 60, 0 }, { 100, 180, 255 }, { 150, 120, 127 } },
    { gin::BlendMode::average, { 255, 128, 30 }, { 0, 127, 200 }, { 127, 127, 115 } },
    { gin::BlendMode::add, { 200, 60, 0 }, { 100, 180, 255 }, { 255, 240, 255 } },
    { gin::BlendMode::add, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 255, 230 } },
    { gin::BlendMode::subtract, { 200, 60, 0 }, { 100, 180, 255 }, { 45, 0, 0 } },
    { gin::BlendMode::subtract, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 0, 0 } },
    { gin::BlendMode::difference, { 200, 60, 0 }, { 100, 180, 255 }, { 100, 120, 255 } },
    { gin::BlendMode::difference, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 1, 170 } },
    { gin::BlendMode::negation, { 200, 60, 0 }, { 100, 180, 255 }, { 210, 240, 255 } },
    { gin::BlendMode::negation, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 255, 230 } },
    { gin::BlendMode::screen, { 200, 60, 0 }, { 100, 180, 255 }, { 222, 198, 255 } },
    { gin::BlendMode::screen, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 192, 207 } },
    { gin::BlendMode::screen, { 0, 0, 0 }, { 0, 0, 0 }, { 1, 1, 1 } }, // a shift by 8, not a division by 255
    { gin::BlendMode::exclusion, { 200, 60, 0 }, { 100, 180, 255 }, { 144, 156, 255 } },
    { gin::BlendMode::exclusion, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 128, 183 } },
    { gin::BlendMode::overlay, { 200, 60, 0 }, { 100, 180, 255 }, { 156, 141, 255 } },
    { gin::BlendMode::overlay, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 127, 158 } },
    { gin::BlendMode::softLight, { 200, 60, 0 }, { 100, 180, 255 }, { 128, 160, 255 } },
    { gin::BlendMode::softLight, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 127, 179 } },
    { gin::BlendMode::hardLight, { 200, 60, 0 }, { 100, 180, 255 }, { 189, 84, 0 } },
    { gin::BlendMode::hardLight, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 128, 47 } },
    { gin::BlendMode::colorDodge, { 200, 60, 0 }, { 100, 180, 255 }, { 255, 204, 255 } },
    { gin::BlendMode::colorDodge, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 255, 139 } },
    { gin::BlendMode::colorBurn, { 200, 60, 0 }, { 100, 180, 255 }, { 115, 0, 0 } },
    { gin::BlendMode::colorBurn, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 0, 0 } },
    { gin::BlendMode::linearDodge, { 200, 60, 0 }, { 100, 180, 255 }, { 255, 240, 255 } },
    { gin::BlendMode::linearDodge, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 255, 230 } },
    { gin::BlendMode::linearBurn, { 200, 60, 0 }, { 100, 180, 255 }, { 45, 0, 0 } },
    { gin::BlendMode::linearBurn, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 0, 0 } },
    { gin::BlendMode::linearLight, { 200, 60, 0 }, { 100, 180, 255 }, { 145, 164, 254 } },
    { gin::BlendMode::linearLight, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 127, 174 } },
    { gin::BlendMode::vividLight, { 200, 60, 0 }, { 100, 180, 255 }, { 185, 101, 0 } },
    { gin::BlendMode::vividLight, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 127, 69 } },
    { gin::BlendMode::pinLight, { 200, 60, 0 }, { 100, 180, 255 }, { 200, 104, 254 } },
    { gin::BlendMode::pinLight, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 128, 144 } },
    { gin::BlendMode::hardMix, { 200, 60, 0 }, { 100, 180, 255 }, { 255, 0, 0 } },
    { gin::BlendMode::hardMix, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 0, 0 } },
    { gin::BlendMode::reflect, { 200, 60, 0 }, { 100, 180, 255 }, { 255, 48, 255 } },
    { gin::BlendMode::reflect, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 128, 16 } },
    { gin::BlendMode::glow, { 200, 60, 0 }, { 100, 180, 255 }, { 181, 166, 255 } },
    { gin::BlendMode::glow, { 255, 128, 30 }, { 0, 127, 200 }, { 255, 127, 177 } },
    { gin::BlendMode::phoenix, { 200, 60, 0 }, { 100, 180, 255 }, { 155, 135, 0 } },
    { gin::BlendMode::phoenix, { 255, 128, 30 }, { 0, 127, 200 }, { 0, 254, 85 } },
};

// Carries nothing but the parameter; each pass of the test makes its own image.
class OpaqueBlend : public ::testing::TestWithParam<OpaqueCase>
{
};

// An opaque colour gives the mode's channel result exactly, whatever the pixel's alpha, which it keeps.
TEST_P (OpaqueBlend, GivesTheChannelResultOnEveryPixel)
{
    const auto& c = GetParam();
    // The constructor from three bytes sets alpha to 255. The old pixel then has no weight, which
    // is why the expected values can be exact.
    const auto colour = juce::Colour ((juce::uint8) c.colour.r, (juce::uint8) c.colour.g, (juce::uint8) c.colour.b);
    // RGB has no alpha channel and counts as opaque. The ARGB passes cover an opaque, a
    // translucent and a fully transparent pixel; with an opaque colour all of them must give the
    // same channels.
    for (auto [format, alpha] : { std::pair { juce::Image::RGB, 255 }, std::pair { juce::Image::ARGB, 255 },
                                  std::pair { juce::Image::ARGB, 0x40 }, std::pair { juce::Image::ARGB, 0 } })
    {
        // The second size has several rows and columns, so a pixel that is skipped or blended
        // twice shows up.
        for (auto [width, height] : { std::pair { 1, 1 }, std::pair { 3, 2 } })
        {
            SCOPED_TRACE (juce::String (format == juce::Image::ARGB ? "ARGB alpha " : "RGB alpha ")
                          + juce::String (alpha) + " " + juce::String (width) + "x" + juce::String (height));
            // Copies, because the table row is constant and alpha differs from pass to pass.
            auto pixel = c.pixel, expected = c.expected;
            // The same alpha goes into both, so the comparison also demands that blending leaves
            // it alone.
            pixel.a = expected.a = alpha;
            auto image = makeImage (format, width, height, pixel);
            gin::applyBlend (image, c.mode, colour);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    EXPECT_EQ (expected, getPixel (image, x, y)) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, OpaqueBlend, ::testing::ValuesIn (opaqueCases),
                          [] (const auto& info) {
                              // A mode has several rows, so its number alone would give duplicate
                              // names, which GoogleTest rejects. The row index makes them unique:
                              // the four multiply rows become mode_3_6 to mode_3_9.
                              return "mode_" + std::to_string ((int) info.param.mode) + "_"
                                     + std::to_string (info.index);
                          });

// One blend where the colour, the pixel or both are not opaque, so that the old value and the
// mode's result are mixed.
struct TranslucentCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    juce::Image::PixelFormat format;
    gin::BlendMode mode;
    juce::uint32 colour; // 0xAARRGGBB
    // The alpha in expected equals the one in pixel, since blending changes only the colour
    // channels. Those are the stored bytes and may exceed alpha, as 12 does in a pixel of alpha 0.
    Pixel pixel, expected;
};

// Worked in single precision from the weighting by the colour's alpha and, below 255, the pixel's.
const TranslucentCase translucentCases[] = {
    { "half_alpha_normal_rgb",
      juce::Image::RGB,
      gin::BlendMode::normal,
      0x80c8c8c8,
      { 100, 100, 100 },
      { 150, 150, 150 } },
    { "half_alpha_normal_argb",
      juce::Image::ARGB,
      gin::BlendMode::normal,
      0x80c8c8c8,
      { 100, 100, 100, 255 },
      { 150, 150, 150, 255 } },
    { "clear_colour_keeps_rgb",
      juce::Image::RGB,
      gin::BlendMode::multiply,
      0x005a5a5a,
      { 10, 200, 255 },
      { 10, 200, 255 } },
    { "clear_colour_keeps_opaque",
      juce::Image::ARGB,
      gin::BlendMode::multiply,
      0x005a5a5a,
      { 10, 200, 255, 255 },
      { 10, 200, 255, 255 } },
    { "clear_colour_clears_transparent",
      juce::Image::ARGB,
      gin::BlendMode::normal,
      0x005a5a5a,
      { 12, 0, 3, 0 },
      { 0, 0, 0, 0 } },
    { "clear_colour_rounds_down_at_alpha_1",
      juce::Image::ARGB,
      gin::BlendMode::normal,
      0x005a5a5a,
      { 255, 1, 0, 1 },
      { 254, 1, 0, 1 } },
    { "clear_colour_keeps_half_transparent",
      juce::Image::ARGB,
      gin::BlendMode::normal,
      0x005a5a5a,
      { 100, 7, 128, 128 },
      { 100, 7, 128, 128 } },
    { "transparent_pixel_takes_the_result",
      juce::Image::ARGB,
      gin::BlendMode::multiply,
      0x4dc83c00,
      { 100, 180, 255, 0 },
      { 78, 42, 0, 0 } },
    { "transparent_pixel_one_less_by_rounding",
      juce::Image::ARGB,
      gin::BlendMode::screen,
      0x4dff801e,
      { 0, 127, 200, 0 },
      { 254, 192, 207, 0 } },
    { "soft_light_over_translucent",
      juce::Image::ARGB,
      gin::BlendMode::softLight,
      0xc8c83c00,
      { 50, 80, 90, 90 },
      { 62, 59, 48, 90 } },
    { "soft_light_over_opaque",
      juce::Image::ARGB,
      gin::BlendMode::softLight,
      0xc8c83c00,
      { 50, 80, 90, 255 },
      { 60, 62, 54, 255 } },
    { "soft_light_over_rgb", juce::Image::RGB, gin::BlendMode::softLight, 0xc8c83c00, { 50, 80, 90 }, { 60, 62, 54 } },
    { "quarter_alpha_multiply_rgb",
      juce::Image::RGB,
      gin::BlendMode::multiply,
      0x40ff801e,
      { 0, 127, 200 },
      { 0, 110, 155 } },
};

class TranslucentBlend : public ::testing::TestWithParam<TranslucentCase>
{
};

// Over an opaque pixel the result is v + (b - v) * a, where v is the old value, b the mode's
// result and a the colour's alpha from 0 to 1. In quarter_alpha_multiply_rgb green has v = 127, b
// = 128 * 127 / 255 = 63 and a = 64 / 255, which gives 110.9, stored as 110.
TEST_P (TranslucentBlend, WeighsByBothAlphas)
{
    const auto& c = GetParam();
    auto image = makeImage (c.format, 2, 2, c.pixel);
    // Built from a single number, the colour keeps the alpha in its top byte, unlike one built
    // from three channel bytes.
    gin::applyBlend (image, c.mode, juce::Colour (c.colour));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ (c.expected, getPixel (image, x, y)) << "at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P (Table, TranslucentBlend, ::testing::ValuesIn (translucentCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Blend, ModesOutsideTheTableAndOtherFormatsLeaveTheImage)
{
    // The modes run from 0 to 24. These are the first number past the end, one below the start and
    // one far outside.
    for (auto mode : { 25, -1, 1000 })
    {
        SCOPED_TRACE (mode);
        // Noise gives the pixels differing values, so a stray write is unlikely to leave the same
        // bytes behind.
        auto image = makeNoise (juce::Image::ARGB, 4, 3);
        const auto before = bytesOf (image);
        // The colour is opaque, so a mode wrongly taken for a real one would have its full effect
        // on the image.
        gin::applyBlend (image, (gin::BlendMode) mode, juce::Colour (0xff336699));
        EXPECT_EQ (before, bytesOf (image));
    }

    // Here the modes are all valid and only the format is unsupported, so the format alone must
    // stop the blend.
    for (int mode = 0; mode <= 24; ++mode)
    {
        auto single = makeNoise (juce::Image::SingleChannel, 4, 3);
        const auto before = bytesOf (single);
        gin::applyBlend (single, (gin::BlendMode) mode, juce::Colour (0xff336699));
        EXPECT_EQ (before, bytesOf (single)) << "mode " << mode;
    }
}
// Computes every byte a second time from the mode's channel function and the weighting, then
// compares whole images. The channel functions are taken as given here; the tables above check
// their results.
TEST (Blend, EveryModeFollowsTheWeightingForEveryPixelValueAndAlpha)
{
    using Channel = juce::uint8 (*) (int, int);
    // Indexed by the mode's number, so the order must follow gin::BlendMode from 0 to 24. An entry
    // out of place would compare a mode with another one's formula. The arguments are the colour's
    // channel first, then the pixel's.
    const Channel channels[] = {
        gin::channelBlendNormal,      gin::channelBlendLighten,     gin::channelBlendDarken,
        gin::channelBlendMultiply,    gin::channelBlendAverage,     gin::channelBlendAdd,
        gin::channelBlendSubtract,    gin::channelBlendDifference,  gin::channelBlendNegation,
        gin::channelBlendScreen,      gin::channelBlendExclusion,   gin::channelBlendOverlay,
        gin::channelBlendSoftLight,   gin::channelBlendHardLight,   gin::channelBlendColorDodge,
        gin::channelBlendColorBurn,   gin::channelBlendLinearDodge, gin::channelBlendLinearBurn,
        gin::channelBlendLinearLight, gin::channelBlendVividLight,  gin::channelBlendPinLight,
        gin::channelBlendHardMix,     gin::channelBlendReflect,     gin::channelBlendGlow,
        gin::channelBlendPhoenix,
    };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        // Every channel value against every other, under alphas from 0 to 255.
        auto image = makeImage (format, 256, 256, {});
        // Red is x and green is y, so each takes all 256 values, while blue runs against red. The
        // mask wraps alpha into a byte: x = 100 and y = 50 give 350 & 255 = 94. Along a column
        // alpha passes through all 256 values, so each red value meets each alpha.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                setPixel (image, x, y, { x, y, 255 - x, (x * 3 + y) & 255 });
        const auto before = bytesOf (image);
        // Bytes per pixel. The loop below steps through the image as one run of pixels, which
        // relies on rows without padding; 256 pixels make rows of 1024 or 768 bytes, both
        // multiples of four.
        const auto stride = format == juce::Image::ARGB ? 4 : 3;
        // The byte order of the channels depends on the platform and the format, so JUCE's own
        // indices are used instead of fixed offsets.
        const int iR = format == juce::Image::ARGB ? (int) juce::PixelARGB::indexR : (int) juce::PixelRGB::indexR;
        const int iG = format == juce::Image::ARGB ? (int) juce::PixelARGB::indexG : (int) juce::PixelRGB::indexG;
        const int iB = format == juce::Image::ARGB ? (int) juce::PixelARGB::indexB : (int) juce::PixelRGB::indexB;

        for (int mode = 0; mode <= 24; ++mode)
        {
            // Alphas of 255, 128, 1 and 0: the colour alone, an even mix, the smallest weight
            // above nothing, and no weight at all.
            for (juce::uint32 colour : { 0xff94aac2u, 0x80c8640au, 0x01ff00ffu, 0x00336699u })
            {
                SCOPED_TRACE (juce::String (format == juce::Image::ARGB ? "ARGB" : "RGB") + " mode "
                              + juce::String (mode) + " colour " + juce::String::toHexString ((int) colour));
                // Image objects share their pixels when copied plainly. A real copy keeps the
                // source unchanged for the next mode and colour.
                auto blended = image.createCopy();
                gin::applyBlend (blended, (gin::BlendMode) mode, juce::Colour (colour));
                const auto after = bytesOf (blended);

                // The bytes are compared exactly and fractions are cut off, so the form of the
                // arithmetic matters. Multiplying by this factor instead of dividing by 255, or
                // reordering the terms, can move a result across a whole number and change the
                // byte.
                const float k = 1.0f / 255.0f;
                const juce::Colour col (colour);
                const float a = (float) col.getAlpha() * k;
                // Starts from the source bytes and overwrites only the three colour channels, so
                // the comparison also requires alpha to be unchanged.
                auto expected = before;
                for (size_t i = 0; i < expected.size(); i += (size_t) stride)
                {
                    auto* p = expected.data() + i;
                    const int alpha = format == juce::Image::ARGB ? p[juce::PixelARGB::indexA] : 255;
                    // The old value weighs l, what the colour lets through times the pixel's own
                    // alpha; the mode's result weighs a, and s is their sum. With both alphas at
                    // 128, a is about 0.502, l 0.250 and s 0.752, so v = 100 and b = 200 give
                    // 125.4 / 0.752 = 166.7, stored as 166.
                    const float l = (1.0f - a) * ((float) alpha * k), s = l + a;
                    for (auto [index, c] :
                         { std::pair { iR, (int) col.getRed() }, std::pair { iG, (int) col.getGreen() },
                           std::pair { iB, (int) col.getBlue() } })
                    {
                        // The old value is read before the next statement overwrites it, since the
                        // work is done in place.
                        const int v = p[index], b = channels[mode](c, v);
                        // An opaque pixel needs no division by the weights. The sum is zero only
                        // when colour and pixel are both fully transparent, and that case must
                        // come before 1 / s. Multiplying by the rounded reciprocal can fall just
                        // short of a whole number: a clear colour over 255 at alpha 1 yields 254.
                        p[index] = alpha == 255 ? (juce::uint8) ((float) (b - v) * a + (float) v)
                                   : s == 0.0f  ? (juce::uint8) 0
                                                : (juce::uint8) (((float) v * l + (float) b * a) * (1.0f / s));
                    }
                }
                // Ends the test at the first of the 200 combinations that differs, and the trace
                // above names its format, mode and colour.
                ASSERT_EQ (expected, after);
            }
        }
    }
}
} // namespace
