// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

/** In-place pixel effects on images. Each effect is a free function without state that may run on any thread; the
    caller owns the image for the duration of the call, which returns with the image finished. The effects work on
    the stored bytes as they are: ARGB colour stays premultiplied, and no conversion to straight colour is made. */
namespace gin
{
/** Calls the function for start, start + interval, ... while below end, and returns once every call has returned.
    With a pool the values are dealt round-robin to one job per pool thread, so each value is handled by exactly one
    job; without one, or when called from a job of that same pool (whose thread the jobs could wait for), every call
    runs on the calling thread. A non-positive interval calls nothing. Defined for int. */
template <typename T>
void multiThreadedFor (T start, T end, T interval, juce::ThreadPool* pool, std::function<void (T)> function);

/** Calls the row function for every row of the bitmap, top to bottom, through multiThreadedFor: on the pool only
    when the bitmap is at least 256 pixels wide or high, since queuing jobs costs more than a small image. */
void forEachRow (const juce::Image::BitmapData& data, juce::ThreadPool* pool, std::function<void (int)> row);

/** Replaces red, green and blue of every pixel of an ARGB or RGB image by one grey value weighted 30 % red, 59 %
    green and 11 % blue; alpha is kept. Any other format, or a null image, is left untouched. */
void applyGreyScale (juce::Image& image, juce::ThreadPool* pool = nullptr);

/** The grey value applyGreyScale gives a pixel: the shares of its red, green and blue added, held to 255. */
struct GreyShares
{
    juce::uint8 red[256], green[256], blue[256];

    juce::uint8 greyOf (juce::uint8 r, juce::uint8 g, juce::uint8 b) const
    {
        const auto sum = red[r] + green[g] + blue[b];
        return (juce::uint8) (sum < 255 ? sum : 255);
    }
};

extern const GreyShares greyShares;

/** Spreads the red, green and blue values of an ARGB or RGB image away from the middle (contrast above 0, in
    percent) or towards it (below 0; -100 makes every channel 127); alpha is kept, other formats are untouched. */
void applyContrast (juce::Image& image, float contrast, juce::ThreadPool* pool = nullptr);

/** Shifts red, green and blue of every pixel of an ARGB or RGB image by one amount that depends on the pixel's
    intensity: brightness in channel levels, contrast in percent. Contrast 100 turns every pixel black or white by
    intensity; beyond 100 the intensity scale is inverted. Alpha is kept, other formats are untouched. */
void applyBrightnessContrast (juce::Image& image, float brightness, float contrast, juce::ThreadPool* pool = nullptr);

/** Blurs every channel of an ARGB (alpha included), RGB or SingleChannel image with a Stack Blur, first along the
    rows and then along the columns, on the calling thread. Radii below 3 blur with 2, radii above 254 with 254; a
    uniform image stays exactly as it is. */
void stackBlurImage (juce::Image& image, juce::uint32 radius);

/** The Stack Blur's division by (r + 1)² as a multiplication and a shift, for each radius r from 0 to 254: the
    shift is the largest s for which ceil (2^s / (r + 1)²) is at most 512, and the multiplier is that ceiling. A
    stack's sum times the multiplier fits 32 bits for every radius. */
struct StackBlurTables
{
    juce::uint16 multiplier[255];
    juce::uint8 shift[255];
};

extern const StackBlurTables stackBlurTables;
} // namespace gin
