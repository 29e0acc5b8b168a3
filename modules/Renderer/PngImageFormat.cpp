// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/PngImageFormat.h"

#include "Renderer/ImageFileFormats.h"

#include <png.h>

#include <cstring>

namespace Talvo
{
namespace
{
    // libpng reports an error by jumping back to the setjmp of the phase under way. Those phases hold nothing but
    // plain values, so the jump leaves no destructor behind; everything with one lives in decodeImage.
    [[noreturn]] void jumpBack (png_structp png, png_const_charp)
    {
        png_longjmp (png, 1);
    }

    void ignoreWarning (png_structp, png_const_charp) {}

    void readFromStream (png_structp png, png_bytep data, size_t length)
    {
        auto* input = static_cast<juce::InputStream*> (png_get_io_ptr (png));
        if (length > (size_t) std::numeric_limits<int>::max() || input->read (data, (int) length) != (int) length)
            png_error (png, "truncated");
    }

    /** Reads the chunks before the pixels and sets the transforms that give 8-bit BGR or BGRA rows, JUCE's own
        pixel layouts. */
    bool readHeader (png_structp png, png_infop info, png_uint_32& width, png_uint_32& height, bool& hasAlpha)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_info (png, info);
        int bitDepth = 0, colourType = 0;
        png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

        png_bytep transparentAlpha = nullptr;
        png_color_16p transparentColour = nullptr;
        int numTransparent = 0;
        png_get_tRNS (png, info, &transparentAlpha, &numTransparent, &transparentColour);
        hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || numTransparent != 0;

        if (bitDepth == 16)
            png_set_strip_16 (png);
        if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || png_get_valid (png, info, PNG_INFO_tRNS) != 0)
            png_set_expand (png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb (png);
        png_set_bgr (png);
        png_set_interlace_handling (png);
        png_read_update_info (png, info);

        // Every row must fill a line of the image exactly: three bytes a pixel, or four with alpha.
        return png_get_rowbytes (png, info) == (size_t) width * (hasAlpha ? 4 : 3);
    }

    bool readPixels (png_structp png, png_infop info, png_bytepp rows)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_image (png, rows);
        png_read_end (png, info); // checks what follows the pixels, as JUCE's decoder does
        return true;
    }

    /** libpng allocates (and clears) a text or other chunk whole before it reads it, as long as the chunk says it
        is: a few hundred bytes that claim a gigabyte of text would take that much memory and the time to clear it.
        True when every chunk up to the end chunk (or the end of the file) lies within the file. */
    bool areChunksWithinTheFile (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        const auto size = bytes.getSize();
        for (size_t at = 8; at + 8 <= size;) // past the signature: length, type, data, checksum
        {
            const auto length = (size_t) juce::ByteOrder::bigEndianInt (data + at);
            if (length > size - at - 8 || size - at - 8 - length < 4)
                return false;
            if (std::memcmp (data + at + 4, "IEND", 4) == 0)
                return true;
            at += 12 + length;
        }
        return true; // cut short between chunks: libpng finds it out without allocating
    }

    struct ReadStructs
    {
        ReadStructs()
        {
            png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, jumpBack, ignoreWarning);
            if (png != nullptr)
                info = png_create_info_struct (png);
        }

        ~ReadStructs() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }

        png_structp png = nullptr;
        png_infop info = nullptr;
    };
} // namespace

juce::Image PngImageFormat::decodeImage (juce::InputStream& input)
{
    ReadStructs read;
    if (read.png == nullptr || read.info == nullptr)
        return {};

    juce::MemoryBlock bytes;
    input.readIntoMemoryBlock (bytes);
    if (! areChunksWithinTheFile (bytes))
        return {};
    juce::MemoryInputStream file (bytes, false);
    png_set_read_fn (read.png, &file, readFromStream);
    png_uint_32 width = 0, height = 0;
    bool hasAlpha = false;
    if (! readHeader (read.png, read.info, width, height, hasAlpha)
        || ! PictureProtocol::isWithinPixelBudget (width, height))
        return {};

    // The rows decode straight into the image's lines.
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) width, (int) height, false,
                       juce::SoftwareImageType());
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    juce::HeapBlock<png_bytep> rows (height);
    for (int y = 0; y < (int) height; ++y)
        rows[y] = bitmap.getLinePointer (y);

    if (! readPixels (read.png, read.info, rows))
        return {};

    if (hasAlpha) // libpng gives straight colour; JUCE keeps its ARGB pixels premultiplied
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->premultiply();

    image.getProperties()->set ("originalImageHadAlpha", hasAlpha);
    return image;
}
} // namespace Talvo
