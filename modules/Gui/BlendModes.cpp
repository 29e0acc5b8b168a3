// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/BlendModes.h"

#include "Gui/ImageEffects.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <type_traits>

namespace gin
{
// In each channel function c is the fill colour's channel and p the pixel's old value, both 0 to
// 255. The cast to uint8 wraps rather than clamps, so a formula must itself end within 0 to 255.
juce::uint8 channelBlendNormal (int c, int)
{
    return (juce::uint8) c;
}
juce::uint8 channelBlendLighten (int c, int p)
{
    return (juce::uint8) std::max (c, p);
}
juce::uint8 channelBlendDarken (int c, int p)
{
    return (juce::uint8) std::min (c, p);
}
juce::uint8 channelBlendMultiply (int c, int p)
{
    // The division truncates: 128 and 128 give 16384 / 255 = 64. 255 leaves the other operand as
    // it is.
    return (juce::uint8) (c * p / 255);
}
juce::uint8 channelBlendAverage (int c, int p)
{
    return (juce::uint8) ((c + p) / 2);
}
juce::uint8 channelBlendAdd (int c, int p)
{
    return (juce::uint8) std::min (255, c + p);
}
juce::uint8 channelBlendSubtract (int c, int p)
{
    // The sum's excess over 255, or 0 without one: 200 and 100 give 45.
    return (juce::uint8) (c + p < 255 ? 0 : c + p - 255);
}
juce::uint8 channelBlendDifference (int c, int p)
{
    return (juce::uint8) std::abs (c - p);
}
juce::uint8 channelBlendNegation (int c, int p)
{
    // Rises with the sum up to 255, then falls again: 200 and 100 give 255 - 45 = 210.
    return (juce::uint8) (255 - std::abs (255 - c - p));
}
juce::uint8 channelBlendScreen (int c, int p)
{
    // The shift divides by 256, not 255, so dividing by 255 here would change results: two zeros
    // give 255 - 254 = 1.
    return (juce::uint8) (255 - (((255 - c) * (255 - p)) >> 8));
}
juce::uint8 channelBlendExclusion (int c, int p)
{
    return (juce::uint8) (c + p - (2 * c * p) / 255);
}

juce::uint8 channelBlendOverlay (int c, int p)
{
    // The old pixel value picks the half. Both halves stay in range, as the doubled factor is at
    // most 254.
    return (juce::uint8) (p < 128 ? (2 * c * p) / 255 : 255 - (2 * (255 - c) * (255 - p)) / 255);
}

juce::uint8 channelBlendSoftLight (int c, int p)
{
    // Single precision, every step rounded to it: the exact results depend on it.
    const float k = 1.0f / 255.0f;
    // Drops the lowest bit of c, so 100 and 101 blend alike.
    const int c2 = 2 * (c / 2);
    if (p < 128)
        return (juce::uint8) ((p * k) * (float) (c2 + 128));
    // With c = 101, c2 is 100: p = 51 takes the branch above, 0.2 * 228 = 45.6, cut to 45; p = 204
    // comes here, 255 - 0.2 * 282 = 198.6, cut to 198.
    return (juce::uint8) (((float) (255 - p) * -k) * (float) (382 - c2) + 255.0f);
}

juce::uint8 channelBlendHardLight (int c, int p)
{
    // Overlay with the operands swapped: here the fill colour picks the half.
    return (juce::uint8) (c < 128 ? (2 * c * p) / 255 : 255 - (2 * (255 - c) * (255 - p)) / 255);
}

juce::uint8 channelBlendColorDodge (int c, int p)
{
    // The test for 255 keeps the divisor above zero. With p = 155, c = 50 gives 12800 / 100 = 128,
    // while c = 100 gives 256 and is clamped.
    return (juce::uint8) (p == 255 ? 255 : std::min (255, (c * 256) / (255 - p)));
}

juce::uint8 channelBlendColorBurn (int c, int p)
{
    // The test for 0 guards the division. c = 200 and p = 110 give 255 - 14080 / 110 = 127; a
    // larger quotient than 255 ends at 0.
    return (juce::uint8) (p == 0 ? 0 : std::max (0, 255 - ((255 - c) * 256) / p));
}

juce::uint8 channelBlendLinearDodge (int c, int p)
{
    return channelBlendAdd (c, p);
}
juce::uint8 channelBlendLinearBurn (int c, int p)
{
    return channelBlendSubtract (c, p);
}

juce::uint8 channelBlendLinearLight (int c, int p)
{
    // Each half of p is stretched to 0 to 254 before it is passed on. For c = 100, p = 100 gives
    // 100 + 200 - 255 = 45 and p = 150 gives 100 + 44 = 144.
    return p < 128 ? channelBlendLinearBurn (c, 2 * p) : channelBlendLinearDodge (c, 2 * (p - 128));
}

juce::uint8 channelBlendVividLight (int c, int p)
{
    return p < 128 ? channelBlendColorBurn (c, 2 * p) : channelBlendColorDodge (c, 2 * (p - 128));
}

juce::uint8 channelBlendPinLight (int c, int p)
{
    // The doubled p is a ceiling for c in the lower half and a floor in the upper: c = 100 becomes
    // 60 at p = 30, stays 100 at p = 100 and becomes 144 at p = 200.
    return (juce::uint8) (p < 128 ? std::min (c, 2 * p) : std::max (c, 2 * (p - 128)));
}

juce::uint8 channelBlendHardMix (int c, int p)
{
    return channelBlendVividLight (c, p) < 128 ? 0 : 255;
}

juce::uint8 channelBlendReflect (int c, int p)
{
    return (juce::uint8) (p == 255 ? 255 : std::min (255, (c * c) / (255 - p)));
}

juce::uint8 channelBlendGlow (int c, int p)
{
    // Reflect with the operands swapped, so here c must not reach the divisor as 255.
    return (juce::uint8) (c == 255 ? 255 : std::min (255, (p * p) / (255 - c)));
}

juce::uint8 channelBlendPhoenix (int c, int p)
{
    // Equals 255 minus the difference of the two, so equal values give 255.
    return (juce::uint8) (std::min (c, p) - std::max (c, p) + 255);
}

namespace
{
    using ChannelBlend = juce::uint8 (*) (int, int);
    using BlendVariant = void (*) (juce::Image&, juce::Colour, juce::ThreadPool*);

    /** One pixel format and one mode, the channel function compiled into the loop; all arithmetic in single precision,
        every step rounded to it, and truncated at the end. */
    template <typename Pixel, ChannelBlend blend>
    void blendImage (juce::Image& image, juce::Colour colour, juce::ThreadPool* pool)
    {
        // The row function holds this and the tables by reference, so no row may run after this
        // call returns.
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        const int red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();
        const float k = 1.0f / 255.0f;
        const float a = (float) colour.getAlpha() * k;

        // An opaque pixel's new channel depends on its old value alone: worked out once for every value. With an opaque
        // colour (a is exactly 1) every pixel's is the mode's result, whatever its alpha: l is 0 and s is 1.
        juce::uint8 opaque[3][256];
        for (int v = 0; v < 256; ++v)
        {
            // Moves v towards the mode's result by the share a, so the value stays between the
            // two. Normal with c = 200, v = 100 and alpha 128 gives 100 * 0.502 + 100 = 150.2,
            // stored as 150.
            const auto mix = [a, v] (int c) { return (juce::uint8) ((float) (blend (c, v) - v) * a + (float) v); };
            opaque[0][v] = mix (red);
            opaque[1][v] = mix (green);
            opaque[2][v] = mix (blue);
        }
        const auto opaqueColour = a == 1.0f;

        // A row writes only its own pixels and just reads the shared tables, so rows can run in
        // any order or at once.
        forEachRow (data, pool,
                    [&data, &opaque, opaqueColour, red, green, blue, a, k] (int y)
                    {
                        // Locals: the pixel bytes written could otherwise be the tables or the bitmap's fields as far
                        // as the compiler knows, and each would be read again after every write.
                        const auto* const reds = opaque[0];
                        const auto* const greens = opaque[1];
                        const auto* const blues = opaque[2];
                        const auto width = data.width;
                        const auto stride = data.pixelStride;
                        auto* p = data.getLinePointer (y);
                        for (int x = 0; x < width; ++x, p += stride)
                        {
                            juce::uint8 r = p[Pixel::indexR], g = p[Pixel::indexG], b = p[Pixel::indexB];

                            // Must be decided at compile time: PixelRGB has no indexA, so this
                            // block would not compile for it.
                            if constexpr (std::is_same_v<Pixel, juce::PixelARGB>)
                            {
                                if (const int alpha = p[Pixel::indexA]; alpha < 255 && ! opaqueColour)
                                {
                                    // l weighs the old pixel and a the blended value; dividing by
                                    // their sum gives a weighted average. With alpha 128, a = 0.2,
                                    // v = 100 and a blended value of 200, l is 0.402 and the
                                    // result (40.2 + 40) / 0.602, stored as 133. The pixel's alpha
                                    // byte is not changed.
                                    const float l = (1.0f - a) * ((float) alpha * k);
                                    const float s = l + a;
                                    // Happens only when pixel and colour are both fully
                                    // transparent; it must come before the division by s.
                                    if (s == 0.0f)
                                    {
                                        p[Pixel::indexR] = p[Pixel::indexG] = p[Pixel::indexB] = 0;
                                        continue;
                                    }
                                    const float scale = 1.0f / s;
                                    const auto mix = [l, a, scale] (juce::uint8 v, int c)
                                    { return (juce::uint8) (((float) v * l + (float) blend (c, v) * a) * scale); };
                                    p[Pixel::indexR] = mix (r, red);
                                    p[Pixel::indexG] = mix (g, green);
                                    p[Pixel::indexB] = mix (b, blue);
                                    continue;
                                }
                            }

                            p[Pixel::indexR] = reds[r];
                            p[Pixel::indexG] = greens[g];
                            p[Pixel::indexB] = blues[b];
                        }
                    });
    }

    template <typename Pixel>
    void blendImage (juce::Image& image, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool)
    {
        // Resolved once per call: each mode has its own loop, with no branch on the mode per pixel.
        static constexpr BlendVariant variants[] = {
            blendImage<Pixel, channelBlendNormal>,      blendImage<Pixel, channelBlendLighten>,
            blendImage<Pixel, channelBlendDarken>,      blendImage<Pixel, channelBlendMultiply>,
            blendImage<Pixel, channelBlendAverage>,     blendImage<Pixel, channelBlendAdd>,
            blendImage<Pixel, channelBlendSubtract>,    blendImage<Pixel, channelBlendDifference>,
            blendImage<Pixel, channelBlendNegation>,    blendImage<Pixel, channelBlendScreen>,
            blendImage<Pixel, channelBlendExclusion>,   blendImage<Pixel, channelBlendOverlay>,
            blendImage<Pixel, channelBlendSoftLight>,   blendImage<Pixel, channelBlendHardLight>,
            blendImage<Pixel, channelBlendColorDodge>,  blendImage<Pixel, channelBlendColorBurn>,
            blendImage<Pixel, channelBlendLinearDodge>, blendImage<Pixel, channelBlendLinearBurn>,
            blendImage<Pixel, channelBlendLinearLight>, blendImage<Pixel, channelBlendVividLight>,
            blendImage<Pixel, channelBlendPinLight>,    blendImage<Pixel, channelBlendHardMix>,
            blendImage<Pixel, channelBlendReflect>,     blendImage<Pixel, channelBlendGlow>,
            blendImage<Pixel, channelBlendPhoenix>,
        };
        // The mode's value is the index, so the table must follow the order of BlendMode. This
        // checks the length only: two swapped entries would still compile.
        static_assert (std::size (variants) == (size_t) BlendMode::phoenix + 1);

        // The unsigned cast turns a negative value into a huge one, so one comparison rejects both
        // ends, leaving the image as it was.
        if (const auto index = (unsigned) mode; index < std::size (variants))
            variants[index](image, colour, pool);
    }
} // namespace

// Works in place on ARGB and RGB images; one of another format, or a null image, is left alone.
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool)
{
    if (image.getFormat() == juce::Image::ARGB)
        blendImage<juce::PixelARGB> (image, mode, colour, pool);
    else if (image.getFormat() == juce::Image::RGB)
        blendImage<juce::PixelRGB> (image, mode, colour, pool);
}
} // namespace gin
