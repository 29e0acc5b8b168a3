// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/ImageFormatTestSupport.h"

#include "Renderer/WebPImageFormat.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace ImageFormatTestSupport;

namespace
{
// Checks the WebP reader and writer from both ends: a written picture must come back within set
// limits, and bytes that are not a whole still picture must give a null image. Test images pass
// through encodeWebP and decodeWebP, and compare() reduces the pair to the byte differences that
// the round-trip table limits. One test calls libwebp directly on both sides, so that two opposite
// conversion errors cannot cancel out. The damage tests start from a valid file and cut it or flip
// its bits.
struct Difference
{
    int maxColour = 0, maxAlpha = 0;
    double meanColour = 0;
};

/** Byte-wise differences of two images of the same format and size. */
Difference compare (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    Difference d;
    juce::int64 sum = 0, count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            for (int i = 0; i < da.pixelStride; ++i)
            {
                // Both bytes are promoted to int before the subtraction, so 10 - 200 gives -190
                // and then 190 instead of wrapping.
                const int diff = std::abs (da.getPixelPointer (x, y)[i] - db.getPixelPointer (x, y)[i]);
                // Only ARGB pixels are four bytes wide, with alpha last in memory; an RGB pixel
                // ends at index 2, which leaves maxAlpha at 0. Alpha is kept out of the mean,
                // where its exact values would hide colour errors.
                if (i == 3)
                {
                    d.maxAlpha = std::max (d.maxAlpha, diff);
                    continue;
                }
                d.maxColour = std::max (d.maxColour, diff);
                sum += diff;
                ++count;
            }

    // The images must have at least one pixel, or this divides 0 by 0. A 37 × 23 image gives a
    // count of 37 × 23 × 3 = 2553 in either format.
    d.meanColour = (double) sum / (double) count;
    return d;
}

struct RoundTrip
{
    const char* name;
    juce::Image::PixelFormat format;
    bool lossless;
    int maxColourDifference;
    double meanColourDifference;
};

class WebPRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P (WebPRoundTrip, DecodesWhatWasEncoded)
{
    const auto& c = GetParam();
    // Odd sizes: RGB rows are padded to four bytes, so the line stride differs from width × 3.
    const auto original = makeImage (c.format, 37, 23);

    const auto encoded = encodeWebP (original, c.lossless);
    // Twelve bytes are just the RIFF tag, the size and the WEBP tag, so a longer result has
    // content too. It also guarantees the four bytes that the next check reads.
    ASSERT_GT (encoded.getSize(), 12u);
    EXPECT_EQ (0, std::memcmp (encoded.getData(), "RIFF", 4));

    const auto decoded = decodeWebP (encoded);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (c.format, decoded.getFormat()) << "alpha in the file decides ARGB or RGB";
    // Has to stop the test on a mismatch: compare() walks both bitmaps by the size of the first
    // one.
    ASSERT_EQ (original.getBounds(), decoded.getBounds());

    const auto d = compare (original, decoded);
    EXPECT_EQ (0, d.maxAlpha) << "alpha is kept losslessly in both modes";
    EXPECT_LE (d.maxColour, c.maxColourDifference);
    EXPECT_LE (d.meanColour, c.meanColourDifference);
}

// The lossy rows need both limits: an image with every colour byte off by 10 would pass the
// largest difference of 16 but fail the mean of 3.0.
const RoundTrip roundTrips[] = {
    { "rgb_lossless", juce::Image::RGB, true, 0, 0.0 },
    { "argb_lossless", juce::Image::ARGB, true, 0, 0.0 },
    { "rgb_lossy", juce::Image::RGB, false, 16, 3.0 },
    { "argb_lossy", juce::Image::ARGB, false, 16, 3.0 },
};

INSTANTIATE_TEST_SUITE_P (Table, WebPRoundTrip, ::testing::ValuesIn (roundTrips),
                          [] (const auto& info) { return std::string (info.param.name); });

// Files carry straight colour and JUCE keeps premultiplied pixels: half-transparent white must neither come in
// brighter than its alpha allows nor go out darker than it is.
TEST (WebPImageFormat, ConvertsBetweenStraightAndPremultipliedColour)
{
    // B, G, R, A as libwebp reads and writes them: white at half alpha, pure red at quarter alpha, invisible.
    const uint8_t straight[] = { 255, 255, 255, 128, 0, 0, 255, 64, 0, 0, 0, 0 };
    // Each colour byte is colour × alpha / 255: 255 × 128 / 255 = 128 for the white pixel and 255
    // × 64 / 255 = 64 for the red one.
    const uint8_t premultiplied[] = { 128, 128, 128, 128, 0, 0, 64, 64, 0, 0, 0, 0 };

    uint8_t* file = nullptr;
    // The stride of 12 is three pixels of four bytes. The function returns 0 on failure; otherwise
    // it hands over a buffer that must be released with WebPFree.
    const auto fileSize = WebPEncodeLosslessBGRA (straight, 3, 1, 12, &file);
    ASSERT_GT (fileSize, 0u);
    const std::unique_ptr<uint8_t, void (*) (void*)> fileOwner (file, WebPFree);

    const auto decoded = decodeWebP (file, fileSize);
    ASSERT_TRUE (decoded.isValid());
    ASSERT_EQ (juce::Image::ARGB, decoded.getFormat());
    {
        const juce::Image::BitmapData bitmap (decoded, juce::Image::BitmapData::readOnly);
        EXPECT_EQ (0, std::memcmp (bitmap.data, premultiplied, sizeof (premultiplied)));
    }
    // getPixelAt undoes the premultiplication, so the stored 128 at alpha 128 reads as 255 again.
    EXPECT_EQ (juce::Colour ((juce::uint8) 255, (juce::uint8) 255, (juce::uint8) 255, (juce::uint8) 128),
               decoded.getPixelAt (0, 0));

    const auto written = encodeWebP (decoded, true);
    int width = 0, height = 0;
    // Read back with libwebp and not with decodeWebP, which would premultiply the colours and hide
    // a writer that had stored them that way.
    const std::unique_ptr<uint8_t, void (*) (void*)> read (
        WebPDecodeBGRA ((const uint8_t*) written.getData(), written.getSize(), &width, &height), WebPFree);
    ASSERT_NE (nullptr, read);
    ASSERT_EQ (3, width);
    EXPECT_EQ (0, std::memcmp (read.get(), straight, sizeof (straight)));
}

// A failed encoder or a refused write is a failure, and nothing reaches the stream.
TEST (WebPImageFormat, WritingFailsWithoutWritingAnything)
{
    class RefusingStream : public juce::OutputStream
    {
    public:
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return 0; }
        bool write (const void*, size_t) override { return false; }
    };

    struct Case
    {
        const char* name;
        juce::Image image;
    };
    // Each image must be turned down for a different reason: a format without colour, no pixels at
    // all, and a width one above the limit in libwebp's header.
    const Case cases[] = {
        { "single channel", juce::Image (juce::Image::SingleChannel, 8, 8, true, juce::SoftwareImageType()) },
        { "null image", juce::Image() },
        { "wider than WebP allows", juce::Image (juce::Image::RGB, WEBP_MAX_DIMENSION + 1, 1, true) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const bool lossless : { false, true })
        {
            // A new stream for each combination, so that the size checked below counts the bytes
            // of this attempt alone.
            gin::WEBPImageFormat format;
            format.lossless = lossless;
            juce::MemoryOutputStream out;
            EXPECT_FALSE (format.writeImageToStream (c.image, out));
            EXPECT_EQ (0u, out.getDataSize());
        }
    }

    gin::WEBPImageFormat format;
    RefusingStream refusing;
    // This image is one the encoder accepts, so the failure has to come from the refused write.
    EXPECT_FALSE (format.writeImageToStream (makeImage (juce::Image::ARGB, 8, 8), refusing));
}

TEST (WebPImageFormat, ClaimsOnlyTheRiffWebPSignature)
{
    // The size bytes are not zero because a zero would end the C string and cut the signature to
    // four characters. The cases with zero bytes below pass an explicit length to MemoryBlock
    // instead.
    const juce::String signature ("RIFF\x01\x02\x03\x04WEBP");
    struct Case
    {
        juce::String name;
        juce::MemoryBlock bytes;
        bool claimed;
    };
    std::vector<Case> cases {
        { "signature with any size", juce::MemoryBlock (signature.toRawUTF8(), 12), true },
        { "signature and more", juce::MemoryBlock ("RIFF\0\0\0\0WEBPVP8 ", 16), true },
        { "eleven bytes", juce::MemoryBlock (signature.toRawUTF8(), 11), false },
        { "empty", juce::MemoryBlock(), false },
        { "lower case", juce::MemoryBlock ("riff\0\0\0\0webp", 12), false },
        { "another RIFF type", juce::MemoryBlock ("RIFF\0\0\0\0WAVE", 12), false },
        { "PNG", juce::MemoryBlock ("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12), false },
    };
    // Positions 4 to 7 are left out: they hold the file size, which may have any value.
    for (const int i : { 0, 1, 2, 3, 8, 9, 10, 11 })
    {
        juce::MemoryBlock bytes (signature.toRawUTF8(), 12);
        // In an ASCII letter this bit is the case, so 'R' becomes 'r': the smallest change that
        // must still be refused.
        bytes[i] ^= 0x20;
        cases.push_back ({ "byte " + juce::String (i) + " changed", bytes, false });
    }

    gin::WEBPImageFormat format;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream in (c.bytes, false);
        EXPECT_EQ (c.claimed, format.canUnderstand (in));
    }

    // Claimed, yet only a header with nothing behind it.
    EXPECT_FALSE (decodeWebP (signature.toRawUTF8(), 12).isValid());
}

TEST (WebPImageFormat, KnowsItsExtensionInAnyCase)
{
    gin::WEBPImageFormat format;
    EXPECT_EQ (juce::String ("WebP"), format.getFormatName());
    for (const auto* name : { "icon.webp", "ICON.WEBP", "Icon.WebP" })
        EXPECT_TRUE (format.usesFileExtension (juce::File ("/x").getChildFile (name))) << name;
    // The name "webp" has no dot and so no extension; in "icon.webp.png" only the last extension
    // counts.
    for (const auto* name : { "icon.png", "webp", "icon.webp.png", "icon.webpx" })
        EXPECT_FALSE (format.usesFileExtension (juce::File ("/x").getChildFile (name))) << name;
}

// Untrusted bytes: every cut of a valid file and every damaged byte gives a null image or a complete one of
// sane size, never a crash and never a half-decoded picture passed off as whole.
class WebPDamage : public ::testing::TestWithParam<const char*>
{
protected:
    // Any kind other than the two lossy names gives the lossless ARGB file, so a mistyped
    // parameter would quietly repeat that case.
    static juce::MemoryBlock fileFor (const juce::String& kind)
    {
        if (kind == "lossy_rgb")
            return encodeWebP (makeImage (juce::Image::RGB, 40, 30), false);
        if (kind == "lossy_alpha")
            return encodeWebP (makeImage (juce::Image::ARGB, 40, 30), false);
        return encodeWebP (makeImage (juce::Image::ARGB, 40, 30), true);
    }
};

TEST_P (WebPDamage, TruncatedFileGivesNullImage)
{
    const auto file = fileFor (GetParam());
    // Shows that the whole file decodes, so that the null images below can be put down to the cut.
    ASSERT_TRUE (decodeWebP (file).isValid());

    const auto size = file.getSize();
    // The lengths lie on both sides of the 12-byte file header, then inside the content, and end
    // with a file that lacks just its last byte.
    for (const size_t length : { (size_t) 0, (size_t) 4, (size_t) 11, (size_t) 12, (size_t) 20, (size_t) 30,
                                 (size_t) 40, size / 4, size / 2, size - 16, size - 1 })
    {
        SCOPED_TRACE ("first " + juce::String ((juce::int64) length) + " of " + juce::String ((juce::int64) size));
        EXPECT_FALSE (decodeWebP (file.getData(), length).isValid());
    }
}

TEST_P (WebPDamage, DamagedBytesNeverCrash)
{
    const auto file = fileFor (GetParam());
    int nullImages = 0;

    // Each position is damaged in three ways: all bits inverted, the lowest bit flipped and the
    // highest bit flipped. The copy is made anew each time, so that damage does not add up.
    for (size_t position = 0; position < file.getSize(); ++position)
        for (const int flip : { 0xff, 0x01, 0x80 })
        {
            auto damaged = file;
            damaged[(int) position] ^= (char) flip;
            const auto image = decodeWebP (damaged);
            if (! image.isValid())
            {
                ++nullImages;
                continue;
            }
            // Widened before multiplying, since the product of two damaged dimensions might not
            // fit an int.
            EXPECT_LE ((juce::int64) image.getWidth() * image.getHeight(), 16384 * 16384) << "byte " << position;
        }

    // Without this the test would also pass if damage were never noticed.
    EXPECT_GT (nullImages, 0);
}

INSTANTIATE_TEST_SUITE_P (Files, WebPDamage, ::testing::Values ("lossy_rgb", "lossy_alpha", "lossless"),
                          [] (const auto& info) { return std::string (info.param); });

// An extended header may announce a canvas of up to 2^24 pixels a side; nothing of that size is ever made.
TEST (WebPImageFormat, RefusesAnimationsAndGiantCanvases)
{
    auto extendedHeader = [] (juce::uint8 flags, juce::uint32 width, juce::uint32 height)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // A RIFF size counts what follows it: 4 for "WEBP", 8 + 10 for the VP8X chunk and 8 + 6
        // for the ANIM chunk, 36 in all.
        out.writeInt (4 + 8 + 10 + 8 + 6);
        out.write ("WEBPVP8X", 8);
        out.writeInt (10);
        out.writeByte ((char) flags);
        out.writeByte (0);
        out.writeByte (0);
        out.writeByte (0);
        // Sides are stored less one in three bytes, lowest first: 64 becomes 3f 00 00, and 2^24
        // becomes ff ff ff, the largest value that fits.
        for (const auto side : { width - 1, height - 1 })
            for (int shift = 0; shift < 24; shift += 8)
                out.writeByte ((char) ((side >> shift) & 0xff));
        out.write ("ANIM", 4);
        out.writeInt (6);
        out.writeInt (0);
        out.writeShort (0);
        return out.getMemoryBlock();
    };

    const juce::uint8 animation = 0x02, alpha = 0x10;
    // The small animation shows that the flag alone is enough for a refusal, and the last header
    // has a giant canvas without that flag. A height of 255 keeps the area at 4278190080, just
    // below 2^32; 256 would reach it.
    for (const auto& header : { extendedHeader (animation | alpha, 1u << 24, 255), extendedHeader (animation, 64, 64),
                                extendedHeader (alpha, 1u << 24, 255) })
    {
        EXPECT_FALSE (decodeWebP (header).isValid());
    }
}
} // namespace
