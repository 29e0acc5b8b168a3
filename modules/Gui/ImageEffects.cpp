// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/ImageEffects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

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
    constexpr juce::uint8 toByte (double value)
    {
        return value > 0.0 ? (value < 255.0 ? (juce::uint8) value : (juce::uint8) 255) : (juce::uint8) 0;
    }

    constexpr GreyShares makeGreyShares()
    {
        GreyShares shares {};
        for (int v = 0; v < 256; ++v)
        {
            shares.red[v] = toByte (v * 0.3 + 0.5);
            shares.green[v] = toByte (v * 0.59 + 0.5);
            shares.blue[v] = toByte (v * 0.11 + 0.5);
        }
        return shares;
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
            forEachRow (data, pool,
                        [&data, &process] (int y)
                        {
                            // Locals throughout: the pixel bytes written could otherwise be the function's tables or
                            // the bitmap's fields as far as the compiler knows, and every one of them would be read
                            // again after each write.
                            const auto function = process;
                            const auto width = data.width;
                            const auto stride = data.pixelStride;
                            auto* p = data.getLinePointer (y);
                            for (int x = 0; x < width; ++x, p += stride)
                            {
                                juce::uint8 r = p[Pixel::indexR], g = p[Pixel::indexG], b = p[Pixel::indexB];
                                function (r, g, b);
                                p[Pixel::indexR] = r;
                                p[Pixel::indexG] = g;
                                p[Pixel::indexB] = b;
                            }
                        });
        };

        if (image.getFormat() == juce::Image::ARGB)
            run (juce::PixelARGB());
        else if (image.getFormat() == juce::Image::RGB)
            run (juce::PixelRGB());
    }

    /** Stack Blurs `lanes` lines side by side, each lane one channel of one line and blurred alone with the same steps;
        lanes of one position are loaded and stored together so that the sums of all of them move at once. `load (x,
        values)` copies the lanes of position x (0 to count - 1) into values and `store (x, values)` writes the results
        back. Every position is read before it is written, so the lines can be blurred in place.

        Each result is (S × multiplier) >> shift, where S weighs the values within r of the position 1, 2, … r + 1, … 2,
        1, the ends of the line repeated: the sum that the stack of 2r + 1 values keeps. That triangle is two boxes of
        r + 1 one after the other, so S is the sum of the r + 1 box sums B (x) … B (x + r), B (j) adding the values
        from j - r to j. Both move along the line with one addition and one subtraction, in whole numbers exactly as
        the stack's sums do. A box sum fits 16 bits; the last r + 1 of them, and the values they took in, are kept in
        rings. */
    template <int lanes, typename Load, typename Store>
    forcedinline void blurLanes (int count, int r, const Load& load, const Store& store)
    {
        const juce::uint32 multiplier = stackBlurTables.multiplier[r];
        const int shift = stackBlurTables.shift[r];
        const int last = count - 1;

        juce::uint16 boxes[maxStackBlurRadius + 1][lanes]; // B (x) … B (x + r), by x modulo r + 1
        juce::uint8 values[maxStackBlurRadius + 1][lanes]; // the value at x … x + r, likewise
        juce::uint16 box[lanes];                           // B (x + r)
        juce::uint32 sum[lanes];                           // S (x)
        juce::uint8 first[lanes], incoming[lanes], result[lanes];

        // B (0) holds the first value r + 1 times; each next box takes in one more value and lets one repeated first
        // value go.
        load (0, first);
        for (int l = 0; l < lanes; ++l)
            sum[l] = box[l] = boxes[0][l] = (juce::uint16) (first[l] * (r + 1));
        std::memcpy (values[0], first, lanes);

        for (int t = 1; t <= r; ++t)
        {
            load (std::min (t, last), incoming);
            std::memcpy (values[t], incoming, lanes);
            for (int l = 0; l < lanes; ++l)
            {
                box[l] = boxes[t][l] = (juce::uint16) (box[l] + incoming[l] - first[l]);
                sum[l] += box[l];
            }
        }

        for (int x = 0, slot = 0; x < count; ++x)
        {
            load (std::min (x + r + 1, last), incoming);
            auto* oldBox = boxes[slot];
            auto* oldValue = values[slot];
            for (int l = 0; l < lanes; ++l)
            {
                result[l] = (juce::uint8) ((sum[l] * multiplier) >> shift);
                const auto fresh = (juce::uint16) (box[l] + incoming[l] - oldValue[l]); // B (x + r + 1)
                sum[l] += (juce::uint32) fresh - oldBox[l];
                box[l] = oldBox[l] = fresh;
                oldValue[l] = incoming[l];
            }
            store (x, result);
            slot = slot < r ? slot + 1 : 0;
        }
    }

    /** The eight bytes from there on as one word, in the machine's order. */
    juce::uint64 wordAt (const juce::uint8* bytes)
    {
        juce::uint64 word;
        std::memcpy (&word, bytes, 8);
        return word;
    }

    /** Whether any of the 64 bytes from there on is not zero: eight words in one test, since most lines around a
        drawing are long runs of zeros. */
    bool anyNonZero64 (const juce::uint8* bytes)
    {
        juce::uint64 any = 0;
        for (int w = 0; w < 8; ++w)
            any |= wordAt (bytes + 8 * w);
        return any != 0;
    }

    /** The index of the first byte that is not zero, or -1. */
    int firstNonZero (const juce::uint8* bytes, int count)
    {
        int i = 0;
        for (; i + 64 <= count; i += 64)
            if (anyNonZero64 (bytes + i))
                break;
        for (; i + 8 <= count; i += 8)
            if (wordAt (bytes + i) != 0)
                break;
        for (; i < count; ++i)
            if (bytes[i] != 0)
                return i;
        return -1;
    }

    /** The index of the last byte that is not zero, or -1. */
    int lastNonZero (const juce::uint8* bytes, int count)
    {
        int i = count;
        for (; i >= 64; i -= 64)
            if (anyNonZero64 (bytes + i - 64))
                break;
        for (; i >= 8; i -= 8)
            if (wordAt (bytes + i - 8) != 0)
                break;
        for (--i; i >= 0; --i)
            if (bytes[i] != 0)
                return i;
        return -1;
    }

    /** Rows of an image blurred along their length, `group` rows side by side, each walked from `first` to `last`. */
    template <int channels, int group>
    forcedinline void blurRows (const juce::Image::BitmapData& data, const int* rows, int first, int last, int r)
    {
        juce::uint8* lines[group];
        for (int g = 0; g < group; ++g)
            lines[g] = data.getLinePointer (rows[g]) + (size_t) first * (size_t) data.pixelStride;
        const auto stride = (size_t) data.pixelStride;

        blurLanes<channels * group> (
            last - first + 1, r,
            [&] (int x, juce::uint8* values)
            {
                for (int g = 0; g < group; ++g)
                    std::memcpy (values + g * channels, lines[g] + (size_t) x * stride, channels);
            },
            [&] (int x, const juce::uint8* values)
            {
                for (int g = 0; g < group; ++g)
                    std::memcpy (lines[g] + (size_t) x * stride, values + g * channels, channels);
            });
    }

    /** `group` neighbouring columns, from column x, blurred along their length from row `first` to row `last`. */
    template <int channels, int group>
    forcedinline void blurColumns (const juce::Image::BitmapData& data, int x, int first, int last, int r)
    {
        auto* top = data.getPixelPointer (x, first);
        const auto stride = (size_t) data.lineStride;
        blurLanes<channels * group> (
            last - first + 1, r,
            [&] (int y, juce::uint8* values) { std::memcpy (values, top + (size_t) y * stride, channels * group); },
            [&] (int y, const juce::uint8* values)
            { std::memcpy (top + (size_t) y * stride, values, channels * group); });
    }

    template <int channels>
    forcedinline void blurImage (juce::Image& image, int r)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        if (data.width <= 0 || data.height <= 0) // an empty line has no end value to repeat
            return;

        // Every result is a weighted sum of the values within r of it, exact in integers: a line that is zero from
        // some point on stays zero from r past its last other value, and so does the image around a drawing on a
        // transparent canvas. Each line is walked only from r before its first value that is not zero to r after its
        // last one: its zero end repeated gives the same sums as the zeros that are skipped.
        constexpr int wide = 16, narrow = 4;
        const auto pixels = data.pixelStride;
        const auto lineBytes = data.width * pixels;
        int rows[wide], grouped = 0, groupFirst = data.width, groupLast = -1;
        int firstRow = -1, lastRow = -1, firstColumn = data.width, lastColumn = -1;

        const auto blurGroup = [&] (int count, int from)
        {
            if (count == wide)
                blurRows<channels, wide> (data, rows + from, groupFirst, groupLast, r);
            else if (count == narrow)
                blurRows<channels, narrow> (data, rows + from, groupFirst, groupLast, r);
            else
                blurRows<channels, 1> (data, rows + from, groupFirst, groupLast, r);
        };

        for (int y = 0; y < data.height; ++y)
        {
            const auto* line = data.getLinePointer (y);
            const auto firstByte = firstNonZero (line, lineBytes);
            if (firstByte < 0)
                continue;
            const auto from = std::max (0, firstByte / pixels - r);
            const auto to = std::min (data.width - 1, lastNonZero (line, lineBytes) / pixels + r);

            if (firstRow < 0)
                firstRow = y;
            lastRow = y;
            firstColumn = std::min (firstColumn, from);
            lastColumn = std::max (lastColumn, to);

            // Rows walked together share one span, which holds each of theirs.
            rows[grouped++] = y;
            groupFirst = std::min (groupFirst, from);
            groupLast = std::max (groupLast, to);
            if (grouped == wide)
            {
                blurGroup (wide, 0);
                grouped = 0;
                groupFirst = data.width;
                groupLast = -1;
            }
        }
        int done = 0;
        for (; grouped - done >= narrow; done += narrow)
            blurGroup (narrow, done);
        for (; done < grouped; ++done)
            blurGroup (1, done);

        if (firstRow < 0)
            return; // all zero, and so is the blur

        const auto top = std::max (0, firstRow - r), bottom = std::min (data.height - 1, lastRow + r);
        auto x = firstColumn;
        if (pixels == channels) // neighbouring pixels are neighbouring bytes
        {
            for (; x + wide - 1 <= lastColumn; x += wide)
                blurColumns<channels, wide> (data, x, top, bottom, r);
            for (; x + narrow - 1 <= lastColumn; x += narrow)
                blurColumns<channels, narrow> (data, x, top, bottom, r);
        }
        for (; x <= lastColumn; ++x)
            blurColumns<channels, 1> (data, x, top, bottom, r);
    }

// The blur is compiled again for processors with 256-bit and with 512-bit integer vectors, where each instruction
// moves two or four times as many lanes; the arithmetic, and so every result, is the same on every processor.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    template <int channels>
    __attribute__ ((target ("avx2"))) void blurImageWide (juce::Image& image, int r)
    {
        blurImage<channels> (image, r);
    }

    template <int channels>
    __attribute__ ((target ("avx512f,avx512bw,avx512vl"))) void blurImageWidest (juce::Image& image, int r)
    {
        blurImage<channels> (image, r);
    }

    template <int channels>
    void blurImageFastest (juce::Image& image, int r)
    {
        static const bool widest = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw")
                                   && __builtin_cpu_supports ("avx512vl");
        static const bool wide = __builtin_cpu_supports ("avx2");
        if (widest)
            blurImageWidest<channels> (image, r);
        else if (wide)
            blurImageWide<channels> (image, r);
        else
            blurImage<channels> (image, r);
    }
#else
    template <int channels>
    void blurImageFastest (juce::Image& image, int r)
    {
        blurImage<channels> (image, r);
    }
#endif
} // namespace

const StackBlurTables stackBlurTables = makeStackBlurTables();
const GreyShares greyShares = makeGreyShares();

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
        pool->addJob (
            [&, t]
            {
                for (auto i = (juce::int64) start + (juce::int64) t * interval; i < (juce::int64) end; i += stride)
                    function ((T) i);
                const auto stillRunning = --remaining;
                if (stillRunning == 0)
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
    forEachColour (image, pool,
                   [] (juce::uint8& r, juce::uint8& g, juce::uint8& b) { r = g = b = greyShares.greyOf (r, g, b); });
}

void applyContrast (juce::Image& image, float contrast, juce::ThreadPool* pool)
{
    // Single precision on purpose, step by step: the factor is part of the effect's exact results.
    const float factor = contrast * 0.01f + 1.0f;
    const float k = factor * factor;
    const double scale = (double) k * 255.0;
    constexpr double q = 1.0 / 255.0; // multiplied, not divided: x * q rounds down for some x, and results follow

    juce::uint8 adjusted[256];
    for (int x = 0; x < 256; ++x)
        adjusted[x] = toByte (((x * q) - 0.5) * scale + 127.5);

    forEachColour (image, pool,
                   [&adjusted] (juce::uint8& r, juce::uint8& g, juce::uint8& b)
                   {
                       r = adjusted[r];
                       g = adjusted[g];
                       b = adjusted[b];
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

    if (divide == 0.0)
    {
        // Every pixel turns black or white by its intensity alone.
        juce::uint8 level[256];
        for (int i = 0; i < 256; ++i)
            level[i] = (float) i + brightness >= 128.0f ? 255 : 0;
        forEachColour (image, pool,
                       [&level] (juce::uint8& r, juce::uint8& g, juce::uint8& b)
                       { r = g = b = level[(19595 * r + 38470 * g + 7471 * b) >> 16]; });
        return;
    }

    // A channel of value v in a pixel of intensity I becomes v + shift (I), held within a byte. The shift is a
    // whole number in double precision, but neither argument is bounded: it may be huge, infinite or NaN (which
    // gives 0). Held within ±1024 first, it moves every value the same way past either end; every row of the
    // table (I × 256 + v) is then a window of one ramp, 0 up to 255, starting where the intensity's shift says.
    constexpr int limit = 1024;
    juce::uint8 ramp[2 * limit + 256];
    for (int i = 0; i < (int) std::size (ramp); ++i)
        ramp[i] = (juce::uint8) std::clamp (i - limit, 0, 255);

    const juce::uint8* rows[256];
    for (int i = 0; i < 256; ++i)
    {
        const auto shift =
            divide == 100.0
                ? std::trunc ((i - 127) * (multiply * 0.01) + (((double) brightness + 127.0) - i))
                : std::trunc ((double) ((float) i + (brightness - 127.0f)) * multiply * (1.0 / divide) + (127 - i));
        rows[i] =
            ramp + limit + (std::isnan (shift) ? -limit : (int) std::clamp (shift, (double) -limit, (double) limit));
    }

    forEachColour (image, pool,
                   [&rows] (juce::uint8& r, juce::uint8& g, juce::uint8& b)
                   {
                       const auto* row = rows[(19595 * r + 38470 * g + 7471 * b) >> 16];
                       r = row[r];
                       g = row[g];
                       b = row[b];
                   });
}

void stackBlurImage (juce::Image& image, juce::uint32 radius)
{
    const auto r = radius < 3 ? 2 : (int) std::min (radius, (juce::uint32) maxStackBlurRadius);
    switch (image.getFormat())
    {
        case juce::Image::ARGB: blurImageFastest<4> (image, r); break;
        case juce::Image::RGB: blurImageFastest<3> (image, r); break;
        case juce::Image::SingleChannel: blurImageFastest<1> (image, r); break;
        case juce::Image::UnknownFormat: break;
    }
}
} // namespace gin
