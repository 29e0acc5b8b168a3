// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/ImageEffects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace gin
{
namespace
{
constexpr int maxStackBlurRadius = 254;

constexpr StackBlurTables makeStackBlurTables()
{
    StackBlurTables tables {};
    for (int r = 0; r <= maxStackBlurRadius; ++r)
    {
        const auto d = (juce::uint64) (r + 1) * (juce::uint64) (r + 1);
        const auto ceiling = [d] (int s) { return (((juce::uint64) 1 << s) + d - 1) / d; };
        int s = 0;
        while (ceiling (s + 1) <= 512) // the ceiling only grows with s
            ++s;
        tables.shift[r] = (juce::uint8) s;
        tables.multiplier[r] = (juce::uint16) ceiling (s);
    }
    return tables;
}

/** A double as a channel byte: below 0 gives 0, above 255 gives 255, anything else is truncated. Written so that a
    NaN gives 0 instead of an undefined conversion. */
juce::uint8 toByte (double value)
{
    return value > 0.0 ? (value < 255.0 ? (juce::uint8) value : (juce::uint8) 255) : (juce::uint8) 0;
}

/** Calls the function with references to the red, green and blue bytes of every pixel of an ARGB or RGB image, row
    by row; alpha is never touched. Any other format, or a null image, is left alone. */
template <typename PixelFunction>
void forEachColour (juce::Image& image, juce::ThreadPool* pool, const PixelFunction& process)
{
    const auto run = [&] (auto pixelType)
    {
        using Pixel = decltype (pixelType);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        forEachRow (data, pool, [&] (int y)
        {
            auto* p = data.getLinePointer (y);
            for (int x = 0; x < data.width; ++x, p += data.pixelStride)
                process (p[Pixel::indexR], p[Pixel::indexG], p[Pixel::indexB]);
        });
    };

    if (image.getFormat() == juce::Image::ARGB)
        run (juce::PixelARGB());
    else if (image.getFormat() == juce::Image::RGB)
        run (juce::PixelRGB());
}

/** One line of n values, `step` bytes apart, blurred in place; every channel of a pixel on its own. The stack holds
    2r + 1 pixels; values beyond either end of the line are the end value repeated. */
template <int channels>
void blurLine (juce::uint8* first, int count, size_t step, int r)
{
    const juce::uint32 multiplier = stackBlurTables.multiplier[r];
    const int shift = stackBlurTables.shift[r];
    const int div = 2 * r + 1, last = count - 1;
    const auto at = [first, step] (int x) { return first + (size_t) x * step; };

    juce::uint8 stack[2 * maxStackBlurRadius + 1][channels];
    juce::uint32 sum[channels] {}, sumIn[channels] {}, sumOut[channels] {};

    for (int i = 0; i <= r; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            stack[i][c] = first[c];
            sum[c] += first[c] * (juce::uint32) (i + 1);
            sumOut[c] += first[c];
        }
    }

    for (int i = 1; i <= r; ++i)
    {
        const auto* s = at (std::min (i, last));
        for (int c = 0; c < channels; ++c)
        {
            stack[i + r][c] = s[c];
            sum[c] += s[c] * (juce::uint32) (r + 1 - i);
            sumIn[c] += s[c];
        }
    }

    int sp = r, xp = std::min (r, last);
    for (int x = 0; x < count; ++x)
    {
        auto* out = at (x);
        auto start = sp + div - r;
        if (start >= div)
            start -= div;
        if (xp < last)
            ++xp;
        // Reads run at least one pixel ahead of the write, so the line can be blurred in place; only the last
        // pixel's read sees its own new value, and nothing is computed from it any more.
        const auto* in = at (xp);
        const auto next = sp + 1 == div ? 0 : sp + 1;

        for (int c = 0; c < channels; ++c)
        {
            out[c] = (juce::uint8) ((sum[c] * multiplier) >> shift);
            sum[c] -= sumOut[c];
            sumOut[c] -= stack[start][c];
            stack[start][c] = in[c];
            sumIn[c] += in[c];
            sum[c] += sumIn[c];
            sumOut[c] += stack[next][c];
            sumIn[c] -= stack[next][c];
        }
        sp = next;
    }
}

template <int channels>
void blurImage (juce::Image& image, int r)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    if (data.width <= 0 || data.height <= 0) // an empty line has no end value to repeat
        return;

    for (int y = 0; y < data.height; ++y)
        blurLine<channels> (data.getLinePointer (y), data.width, (size_t) data.pixelStride, r);
    for (int x = 0; x < data.width; ++x)
        blurLine<channels> (data.getPixelPointer (x, 0), data.height, (size_t) data.lineStride, r);
}
} // namespace

const StackBlurTables stackBlurTables = makeStackBlurTables();

template <typename T>
void multiThreadedFor (T start, T end, T interval, juce::ThreadPool* pool, std::function<void (T)> function)
{
    if (interval <= 0 || start >= end)
        return;

    // A job of the pool itself would wait for threads that may all be waiting the same way: it runs the values
    // alone. Counters are 64-bit, so that stepping past an end near the type's maximum cannot overflow.
    const auto threads = pool != nullptr ? pool->getNumThreads() : 0;
    const auto* currentJob = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    if (threads <= 0 || (currentJob != nullptr && pool->contains (currentJob)))
    {
        for (auto i = (juce::int64) start; i < (juce::int64) end; i += interval)
            function ((T) i);
        return;
    }

    // The jobs refer to these, which live until the wait below ends; the last job to finish signals.
    std::atomic<int> remaining { threads };
    juce::WaitableEvent done;
    const auto stride = (juce::int64) threads * (juce::int64) interval;
    for (int t = 0; t < threads; ++t)
    {
        pool->addJob ([&, t]
        {
            for (auto i = (juce::int64) start + (juce::int64) t * interval; i < (juce::int64) end; i += stride)
                function ((T) i);
            if (--remaining == 0)
                done.signal();
        });
    }
    done.wait();
}

template void multiThreadedFor<int> (int, int, int, juce::ThreadPool*, std::function<void (int)>);

void forEachRow (const juce::Image::BitmapData& data, juce::ThreadPool* pool, std::function<void (int)> row)
{
    const auto large = data.width >= 256 || data.height >= 256;
    multiThreadedFor<int> (0, data.height, 1, large ? pool : nullptr, std::move (row));
}

void applyGreyScale (juce::Image& image, juce::ThreadPool* pool)
{
    forEachColour (image, pool, [] (juce::uint8& r, juce::uint8& g, juce::uint8& b)
    {
        const auto grey = toByte (r * 0.3 + 0.5) + toByte (g * 0.59 + 0.5) + toByte (b * 0.11 + 0.5);
        r = g = b = (juce::uint8) std::min (grey, 255);
    });
}

void applyContrast (juce::Image& image, float contrast, juce::ThreadPool* pool)
{
    // Single precision on purpose, step by step: the factor is part of the effect's exact results.
    const float factor = contrast * 0.01f + 1.0f;
    const float k = factor * factor;
    const double scale = (double) k * 255.0;
    constexpr double q = 1.0 / 255.0; // multiplied, not divided: x * q rounds down for some x, and results follow

    const auto adjust = [scale] (juce::uint8& x) { x = toByte (((x * q) - 0.5) * scale + 127.5); };
    forEachColour (image, pool, [&adjust] (juce::uint8& r, juce::uint8& g, juce::uint8& b)
    {
        adjust (r);
        adjust (g);
        adjust (b);
    });
}

void applyBrightnessContrast (juce::Image& image, float brightness, float contrast, juce::ThreadPool* pool)
{
    if (image.getFormat() != juce::Image::ARGB && image.getFormat() != juce::Image::RGB)
        return;

    double multiply = 1.0, divide = 1.0;
    if (contrast < 0.0f)
    {
        multiply = contrast + 100.0f;
        divide = 100.0;
    }
    else if (contrast > 0.0f)
    {
        multiply = 100.0;
        divide = 100.0f - contrast;
    }

    // Entry (I * 256 + v) is the new value of a channel of value v in a pixel of intensity I; at contrast 100 only
    // the first 256 entries are used, one per intensity.
    std::vector<juce::uint8> table (65536);
    if (divide == 0.0)
    {
        for (int i = 0; i < 256; ++i)
            table[(size_t) i] = (float) i + brightness >= 128.0f ? 255 : 0;
    }
    else
    {
        for (int i = 0; i < 256; ++i)
        {
            const auto shift = divide == 100.0
                                   ? std::trunc ((i - 127) * (multiply * 0.01) + (((double) brightness + 127.0) - i))
                                   : std::trunc ((double) ((float) i + (brightness - 127.0f)) * multiply * (1.0 / divide)
                                                 + (127 - i));
            // Held within a byte in double precision: neither argument is bounded, so the shift may be huge.
            for (int v = 0; v < 256; ++v)
                table[(size_t) (i * 256 + v)] = toByte (v + shift);
        }
    }

    const auto* entries = table.data();
    const auto perChannel = divide != 0.0;
    forEachColour (image, pool, [entries, perChannel] (juce::uint8& r, juce::uint8& g, juce::uint8& b)
    {
        const auto intensity = (19595 * r + 38470 * g + 7471 * b) >> 16;
        if (perChannel)
        {
            const auto* row = entries + intensity * 256;
            r = row[r];
            g = row[g];
            b = row[b];
        }
        else
        {
            r = g = b = entries[intensity];
        }
    });
}

void stackBlurImage (juce::Image& image, juce::uint32 radius)
{
    const auto r = radius < 3 ? 2 : (int) std::min (radius, (juce::uint32) maxStackBlurRadius);
    switch (image.getFormat())
    {
        case juce::Image::ARGB:          blurImage<4> (image, r); break;
        case juce::Image::RGB:           blurImage<3> (image, r); break;
        case juce::Image::SingleChannel: blurImage<1> (image, r); break;
        case juce::Image::UnknownFormat: break;
    }
}
} // namespace gin
