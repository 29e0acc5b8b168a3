// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/GifImageFormat.h"

#include "Renderer/ImageFileFormats.h"

#include <array>
#include <cstring>
#include <vector>

namespace Talvo
{
namespace
{
    using Palette = std::array<juce::PixelARGB, 256>;

    /** A forward reader over the file's bytes; reading past the end gives zeros and sets the flag. */
    class ByteReader
    {
    public:
        explicit ByteReader (const juce::MemoryBlock& bytes)
            : pos (static_cast<const juce::uint8*> (bytes.getData())), end (pos + bytes.getSize())
        {
        }

        juce::uint8 byte()
        {
            if (pos == end)
            {
                hitEnd = true;
                return 0;
            }
            return *pos++;
        }

        int littleEndianShort()
        {
            const int low = byte();
            return low | (byte() << 8);
        }

        void skip (size_t count) { pos += juce::jmin (count, (size_t) (end - pos)); }

        /** Skips a sequence of data sub-blocks up to and including its empty terminator. */
        void skipSubBlocks()
        {
            while (const auto size = byte())
                skip (size);
        }

        bool hitEnd = false;

    private:
        const juce::uint8* pos;
        const juce::uint8* const end;
    };

    void readPalette (ByteReader& reader, Palette& palette, int flags)
    {
        palette.fill (juce::PixelARGB (0xff, 0, 0, 0));
        const int size = 2 << (flags & 7);
        for (int i = 0; i < size; ++i)
        {
            const auto r = reader.byte(), g = reader.byte(), b = reader.byte();
            palette[(size_t) i] = juce::PixelARGB (0xff, r, g, b);
        }
    }

    /** The LSB-first codes of an image's data sub-blocks. */
    class CodeReader
    {
    public:
        explicit CodeReader (ByteReader& r) : reader (r) {}

        /** The next code of the width given, or -1 when the data ends. */
        int next (int width)
        {
            while (bitCount < width)
            {
                if (remainingInBlock == 0)
                {
                    if (finished || (remainingInBlock = reader.byte()) == 0)
                    {
                        finished = true;
                        return -1;
                    }
                }
                --remainingInBlock;
                bits |= (juce::uint32) reader.byte() << bitCount;
                bitCount += 8;
            }
            const auto code = (int) (bits & ((1u << width) - 1));
            bits >>= width;
            bitCount -= width;
            return code;
        }

        /** Moves past the rest of the image's data. */
        void skipRest()
        {
            if (finished)
                return;
            reader.skip (remainingInBlock);
            reader.skipSubBlocks();
            finished = true;
        }

    private:
        ByteReader& reader;
        juce::uint32 bits = 0;
        int bitCount = 0, remainingInBlock = 0;
        bool finished = false;
    };

    /** Decodes the LZW data into colour indices, at most pixels.size() of them; what the data does not reach stays
        as it was. A code the table cannot hold yet ends the picture there. */
    void decodeIndices (ByteReader& reader, int minimumCodeSize, std::vector<juce::uint8>& pixels)
    {
        constexpr int maxCodes = 4096;
        std::vector<juce::uint16> prefix (maxCodes);
        std::vector<juce::uint8> suffix (maxCodes), stack (maxCodes + 1);

        const int clearCode = 1 << minimumCodeSize, endCode = clearCode + 1;
        for (int i = 0; i < clearCode; ++i)
            suffix[(size_t) i] = (juce::uint8) i;

        CodeReader codes (reader);
        int codeSize = minimumCodeSize + 1, nextCode = clearCode + 2, previous = -1;
        juce::uint8 first = 0;
        size_t written = 0;

        while (written < pixels.size())
        {
            int code = codes.next (codeSize);
            if (code < 0 || code == endCode)
                break;
            if (code == clearCode)
            {
                codeSize = minimumCodeSize + 1;
                nextCode = clearCode + 2;
                previous = -1;
                continue;
            }
            if (previous < 0)
            {
                if (code > clearCode) // nothing is in the table yet
                    break;
                first = (juce::uint8) code;
                pixels[written++] = first;
                previous = code;
                continue;
            }
            if (code > nextCode)
                break;

            const int incoming = code;
            size_t depth = 0;
            if (code == nextCode) // the entry being made: the previous string and its own first byte
            {
                stack[depth++] = first;
                code = previous;
            }
            // Every entry's prefix is an earlier code, so the walk ends within the table's size.
            while (code > clearCode)
            {
                stack[depth++] = suffix[(size_t) code];
                code = prefix[(size_t) code];
            }
            first = suffix[(size_t) code];
            stack[depth++] = first;

            if (nextCode < maxCodes)
            {
                prefix[(size_t) nextCode] = (juce::uint16) previous;
                suffix[(size_t) nextCode] = first;
                if (++nextCode == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            previous = incoming;

            while (depth > 0 && written < pixels.size())
                pixels[written++] = stack[--depth];
        }
        codes.skipRest();
    }

    /** The row that the n-th decoded row of an interlaced picture goes to. */
    int interlacedRow (int n, int height)
    {
        static constexpr int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass)
        {
            const int rows = height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
            if (n < rows)
                return starts[pass] + n * steps[pass];
            n -= rows;
        }
        return height - 1;
    }
} // namespace

juce::Image GifImageFormat::decodeImage (juce::InputStream& input)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);
    ByteReader reader (data);

    char signature[6];
    for (auto& c : signature)
        c = (char) reader.byte();
    if (std::memcmp (signature, "GIF87a", 6) != 0 && std::memcmp (signature, "GIF89a", 6) != 0)
        return {};

    const int screenWidth = reader.littleEndianShort(), screenHeight = reader.littleEndianShort();
    const int screenFlags = reader.byte();
    reader.skip (2); // background colour and aspect ratio
    if (reader.hitEnd || ! PictureProtocol::isWithinPixelBudget (screenWidth, screenHeight))
        return {};

    Palette palette;
    palette.fill (juce::PixelARGB (0xff, 0, 0, 0));
    if ((screenFlags & 0x80) != 0)
        readPalette (reader, palette, screenFlags);

    int transparent = -1;
    for (;;)
    {
        const auto block = reader.byte();
        if (reader.hitEnd || block == ';')
            return {};

        if (block == '!')
        {
            const auto label = reader.byte();
            if (label == 0xf9) // graphic control: which index, if any, is transparent
            {
                const auto size = reader.byte();
                const auto flags = reader.byte();
                reader.skip (2);
                const auto index = reader.byte();
                if (size >= 4)
                    transparent = (flags & 1) != 0 ? index : -1;
                reader.skip (size > 4 ? size - 4u : 0u);
            }
            reader.skipSubBlocks();
            continue;
        }

        if (block == ',')
            break;
        // Anything else is stray data between blocks, stepped over as other readers do.
    }

    reader.skip (4); // the picture's position on the screen
    const int width = reader.littleEndianShort(), height = reader.littleEndianShort();
    const int flags = reader.byte();
    if (reader.hitEnd || ! PictureProtocol::isWithinPixelBudget (width, height))
        return {};
    if ((flags & 0x80) != 0)
        readPalette (reader, palette, flags);

    const int minimumCodeSize = reader.byte();
    if (reader.hitEnd || minimumCodeSize < 1 || minimumCodeSize > 11)
        return {};

    std::vector<juce::uint8> indices ((size_t) width * (size_t) height,
                                      transparent >= 0 ? (juce::uint8) transparent : 0);
    decodeIndices (reader, minimumCodeSize, indices);

    const bool hasAlpha = transparent >= 0;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false,
                       juce::SoftwareImageType());
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        const bool interlaced = (flags & 0x40) != 0;
        for (int n = 0; n < height; ++n)
        {
            const auto* from = indices.data() + (size_t) n * (size_t) width;
            const int y = interlaced ? interlacedRow (n, height) : n;
            for (int x = 0; x < width; ++x)
            {
                const auto index = from[x];
                const auto colour = index == transparent ? juce::PixelARGB (0, 0, 0, 0) : palette[index];
                if (hasAlpha)
                    reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->set (colour);
                else
                    reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->set (colour);
            }
        }
    }
    image.getProperties()->set ("originalImageHadAlpha", hasAlpha);
    return image;
}
} // namespace Talvo
