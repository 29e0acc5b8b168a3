// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/HostilePicturesSupport.h"
#include "Gui/ImageFormatTestSupport.h"

#include "Renderer/ImageFileFormats.h"
#include "Renderer/WebPImageFormat.h"

#include "support/TestSupport.h"
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ImageFormatTestSupport;
namespace Formats = Talvo::ImageFileFormats;

namespace
{
/** Registered after WebP: claims data beginning "PRB" and records what it was shown, so that a test can tell
    whether the lookup reached the end of the list and where the stream stood when it did. */
class ProbeFormat : public juce::ImageFileFormat
{
public:
    juce::String getFormatName() override { return "Probe"; }
    bool usesFileExtension (const juce::File& f) override { return f.hasFileExtension ("prb"); }
    bool writeImageToStream (const juce::Image&, juce::OutputStream&) override { return false; }

    bool canUnderstand (juce::InputStream& input) override
    {
        char start[3] = {};
        const auto got = input.read (start, 3);
        ++asked;
        seen = juce::String::fromUTF8 (start, std::max (0, got));
        return seen == "PRB";
    }

    juce::Image decodeImage (juce::InputStream&) override
    {
        return juce::Image (juce::Image::RGB, 1, 1, true, juce::SoftwareImageType());
    }

    int asked = 0;
    juce::String seen; // the first bytes it read on its latest question
};

class ImageFileFormats : public ::testing::Test
{
protected:
    // The list lives as long as the process: register once, whichever test runs first.
    static ProbeFormat& registerOnce()
    {
        static ProbeFormat* probe = []
        {
            auto webp = std::make_unique<gin::WEBPImageFormat>();
            webp->quality = 80.0f;
            webp->lossless = false;
            Formats::registerImageFormat (std::move (webp));
            Formats::registerImageFormat (nullptr); // ignored
            auto owned = std::make_unique<ProbeFormat>();
            auto* raw = owned.get();
            Formats::registerImageFormat (std::move (owned));
            return raw;
        }();
        return *probe;
    }

    static juce::MemoryBlock png()
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (makeImage (juce::Image::ARGB, 9, 7), out));
        return out.getMemoryBlock();
    }

    static juce::MemoryBlock jpeg()
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (juce::JPEGImageFormat().writeImageToStream (makeImage (juce::Image::RGB, 9, 7), out));
        return out.getMemoryBlock();
    }

    static juce::MemoryBlock webp() { return encodeWebP (makeImage (juce::Image::ARGB, 9, 7), true); }

    ProbeFormat& probe = registerOnce();
    TestSupport::Sandbox sandbox;
};

TEST_F (ImageFileFormats, ListStartsWithPngJpegGifThenRegisteredFormatsInOrder)
{
    juce::StringArray names;
    for (auto* format : Formats::getImageFormats())
        names.add (format->getFormatName());
    EXPECT_EQ (juce::StringArray ({ "PNG", "JPEG", "GIF", "WebP", "Probe" }), names);
}

// Each format sees the stream from where the caller left it, and the caller gets it back there.
TEST_F (ImageFileFormats, LookupAsksInListOrderAndRestoresThePosition)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        const char* expected; // null: no format
    };
    const Case cases[] = {
        { "png", png(), "PNG" },
        { "jpeg", jpeg(), "JPEG" },
        { "gif", juce::MemoryBlock ("GIF89a\x01\0\x01\0\0\0", 12), "GIF" },
        { "webp", webp(), "WebP" },
        { "webp signature only", juce::MemoryBlock ("RIFF\0\0\0\0WEBP", 12), "WebP" },
        { "probe", juce::MemoryBlock ("PRB and then some", 17), "Probe" },
        { "unknown", juce::MemoryBlock ("nothing anyone knows", 20), nullptr },
        { "short", juce::MemoryBlock ("RIF", 3), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String junk ("junk!!!");
        juce::MemoryBlock stored (junk.toRawUTF8(), 7);
        stored.append (c.data.getData(), c.data.getSize());
        juce::MemoryInputStream in (stored, false);
        ASSERT_TRUE (in.setPosition (7));

        const int askedBefore = probe.asked;
        auto* format = Formats::findImageFormatForStream (in);

        EXPECT_EQ (7, in.getPosition());
        EXPECT_EQ (juce::String (c.expected), format != nullptr ? format->getFormatName() : juce::String());

        const bool probeAsked = probe.asked != askedBefore;
        const bool probeReached = c.expected == nullptr || juce::String (c.expected) == "Probe";
        EXPECT_EQ (probeReached, probeAsked) << "formats are asked in list order until one answers";
        if (probeAsked)
        {
            EXPECT_EQ (juce::String::fromUTF8 ((const char*) c.data.getData(), std::min (3, (int) c.data.getSize())),
                       probe.seen)
                << "every earlier format's reading was undone";
        }
    }
}

TEST_F (ImageFileFormats, LoadsFromFilesThroughTheList)
{
    const auto folder = sandbox.root();
    struct Case
    {
        const char* name;
        juce::File file;
        juce::MemoryBlock contents; // written when not empty
        int width;                  // 0: a null image
    };
    const Case cases[] = {
        { "webp file", folder.getChildFile ("icon.webp"), webp(), 9 },
        { "webp named png", folder.getChildFile ("misnamed.png"), webp(), 9 },
        { "png file", folder.getChildFile ("icon.png"), png(), 9 },
        { "unknown data", folder.getChildFile ("notes.webp"), juce::MemoryBlock ("plain words in a file", 21), 0 },
        { "truncated webp", folder.getChildFile ("cut.webp"), juce::MemoryBlock (webp().getData(), 40), 0 },
        { "missing file", folder.getChildFile ("absent.webp"), {}, 0 },
        { "a folder", folder, {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.contents.getSize() > 0)
        {
            ASSERT_TRUE (c.file.replaceWithData (c.contents.getData(), c.contents.getSize()));
        }

        const auto image = Formats::loadFrom (c.file);
        EXPECT_EQ (c.width > 0, image.isValid());
        if (image.isValid())
        {
            EXPECT_EQ (c.width, image.getWidth());
        }
    }
}

TEST_F (ImageFileFormats, LoadsFromMemoryAndStreams)
{
    const auto webpFile = webp();
    const auto pngFile = png();

    struct Case
    {
        const char* name;
        const void* data;
        size_t size;
        bool fromMemory, fromStream; // whether each loader gives an image
    };
    const Case cases[] = {
        { "webp", webpFile.getData(), webpFile.getSize(), true, true },
        { "png", pngFile.getData(), pngFile.getSize(), true, true },
        { "five probe bytes", "PRB!!", 5, true, true },
        { "four probe bytes", "PRB!", 4, false, true }, // memory needs more than four bytes; a stream does not
        { "null pointer", nullptr, 100, false, false },
        { "unknown data", "nothing anyone knows", 20, false, false },
        { "webp signature only", "RIFF\0\0\0\0WEBP", 12, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.fromMemory, Formats::loadFrom (c.data, c.size).isValid());
        if (c.data != nullptr)
        {
            juce::MemoryInputStream in (c.data, c.size, false);
            EXPECT_EQ (c.fromStream, Formats::loadFrom (in).isValid());
        }
    }
}

// A stream that cannot be set back would hand the next format, or the decoder, the wrong bytes.
TEST_F (ImageFileFormats, StreamThatCannotGoBackFindsNoFormat)
{
    class ForwardOnlyStream : public juce::MemoryInputStream
    {
    public:
        using MemoryInputStream::MemoryInputStream;
        bool setPosition (juce::int64 position) override
        {
            return position >= getPosition() && MemoryInputStream::setPosition (position);
        }
    };

    const auto file = webp();
    ForwardOnlyStream in (file, false);
    EXPECT_EQ (nullptr, Formats::findImageFormatForStream (in));
    ForwardOnlyStream again (file, false);
    EXPECT_FALSE (Formats::loadFrom (again).isValid());
}

// Lookups run on the icon loader's threads and the message thread at once.
TEST_F (ImageFileFormats, ConcurrentLoadsAgree)
{
    const auto file = webp();
    std::atomic<int> decoded { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [&]
            {
                for (int i = 0; i < 50; ++i)
                    if (Formats::loadFrom (file.getData(), file.getSize()).getWidth() == 9)
                        ++decoded;
            });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (200, decoded.load());
}

// A header may declare far more pixels than the file holds: every decoder of the list reads the size first and
// refuses the picture above the budget, before any allocation of that size (the address space is capped meanwhile,
// so a decoder that trusted the header would fail or crash here).
TEST_F (ImageFileFormats, PicturesDeclaringMoreThanTheBudgetAreRefusedBeforeAnythingIsAllocated)
{
    auto cases = HostilePictures::rasterCases();
    juce::MemoryOutputStream webp65535; // a lossless header patched to 16383 x 16383, WebP's largest
    {
        auto block = webp();
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        ASSERT_EQ (0, std::memcmp (bytes + 12, "VP8L", 4));
        const juce::uint32 size = 16382u | (16382u << 14) | ((juce::uint32) (bytes[24] >> 4) << 28);
        for (int i = 0; i < 4; ++i)
            bytes[21 + i] = (juce::uint8) (size >> (8 * i));
        cases.push_back ({ "webp_16383", block, ".webp", 0 });
    }
    cases.push_back ({ "webp_9x7", webp(), ".webp", 9 });

    const HostilePictures::AddressSpaceCap cap;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.width, Formats::loadFrom (c.bytes.getData(), c.bytes.getSize()).getWidth());
        const auto file = sandbox.root().getChildFile (juce::String (c.name) + c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (c.width, Formats::loadFrom (file).getWidth());
    }
}

// A chunk may claim far more bytes than the file holds: refused before libpng allocates (and clears) that much.
TEST_F (ImageFileFormats, ChunksClaimingMoreThanTheFileHoldsTakeNoMemory)
{
    const auto file = HostilePictures::pngWithTextClaiming (400u * 1024 * 1024);
    ASSERT_TRUE (HostilePictures::resetPeakResident());
    const auto before = HostilePictures::peakResidentBytes();
    EXPECT_FALSE (Formats::loadFrom (file.getData(), file.getSize()).isValid());
    EXPECT_LT (HostilePictures::peakResidentBytes() - before, 64 * 1024 * 1024);

    // A text chunk that is what it says is read past.
    auto sound = HostilePictures::png (4, 4);
    sound.setSize (sound.getSize() - 12);
    juce::uint8 text[] = { 0, 0, 0, 5, 't', 'E', 'X', 't', 'k', 'e', 'y', 0, 'v', 0, 0, 0, 0 };
    HostilePictures::putBigEndian (text + 13, HostilePictures::pngCrc (text + 4, 9));
    sound.append (text, sizeof (text));
    sound.append ("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    EXPECT_EQ (4, Formats::loadFrom (sound.getData(), sound.getSize()).getWidth());
}

/** What the file shows, by another decoder: JUCE's own for PNG and JPEG (sound on sound files), ImageMagick's for GIF
    (JUCE's reads outside its buffer on every GIF). */
juce::Image referenceDecoding (const juce::File& file, const juce::String& formatName)
{
    if (formatName != "GIF")
    {
        juce::FileInputStream in (file);
        return formatName == "PNG" ? juce::PNGImageFormat().decodeImage (in) : juce::JPEGImageFormat().decodeImage (in);
    }

    juce::String size;
    if (TestSupport::runProcess ({ "/usr/bin/identify", "-format", "%w %h", file.getFullPathName() + "[0]" }, &size)
        != 0)
        return {};
    const auto width = size.upToFirstOccurrenceOf (" ", false, false).getIntValue();
    const auto height = size.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    const auto raw = file.withFileExtension ("rgba");
    if (TestSupport::runProcess (
            { "/usr/bin/convert", file.getFullPathName() + "[0]", "-depth", "8", "rgba:" + raw.getFullPathName() })
        != 0)
        return {};
    juce::MemoryBlock pixels;
    if (! raw.loadFileAsData (pixels) || pixels.getSize() != (size_t) width * (size_t) height * 4)
        return {};

    bool hasAlpha = false;
    const auto* p = static_cast<const juce::uint8*> (pixels.getData());
    for (size_t i = 3; i < pixels.getSize(); i += 4)
        hasAlpha = hasAlpha || p[i] != 255;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4)
            image.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2], p[3]));
    return image;
}

// The list's own PNG, JPEG and GIF decoders give exactly what another decoder gives on sound files of every kind.
TEST_F (ImageFileFormats, OurDecodersGiveWhatJucesGiveOnSoundFiles)
{
    struct Case
    {
        const char* name;
        juce::StringArray options; // ImageMagick's, between the input and the output
        const char* coder;         // ImageMagick's output format, or empty for the file's extension
        const char* file;
    };
    const Case cases[] = {
        { "png_rgb", {}, "PNG24:", "rgb.png" },
        { "png_rgba",
          { "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel" },
          "PNG32:",
          "rgba.png" },
        { "png_palette", { "-colors", "16" }, "PNG8:", "palette.png" },
        { "png_palette_transparent", { "-transparent", "white", "-colors", "16" }, "PNG8:", "palettealpha.png" },
        { "png_grey", { "-colorspace", "Gray" }, "", "grey.png" },
        { "png_grey_alpha",
          { "-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%" },
          "",
          "greyalpha.png" },
        { "png_16_bit", { "-depth", "16" }, "PNG48:", "deep.png" },
        { "png_interlaced", { "-interlace", "PNG" }, "PNG24:", "interlaced.png" },
        { "jpeg_baseline", {}, "", "baseline.jpg" },
        { "jpeg_progressive", { "-interlace", "JPEG" }, "", "progressive.jpg" },
        { "jpeg_grey", { "-colorspace", "Gray" }, "", "grey.jpg" },
        { "gif", {}, "", "plain.gif" },
        { "gif_interlaced", { "-interlace", "GIF" }, "", "interlaced.gif" },
        { "gif_transparent", { "-transparent", "white" }, "", "transparent.gif" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = sandbox.root().getChildFile (c.file);
        juce::StringArray command {
            "/usr/bin/convert",  "-size", "37x23", "gradient:#ff8000-#2040c0", "-fill", "white", "-draw",
            "rectangle 3,3 12,9"
        };
        command.addArray (c.options);
        command.add (c.coder + file.getFullPathName());
        ASSERT_EQ (0, TestSupport::runProcess (command));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        juce::MemoryInputStream in (bytes, false);
        auto* format = Formats::findImageFormatForStream (in);
        ASSERT_NE (nullptr, format);
        const auto expected = referenceDecoding (file, format->getFormatName());
        const auto image = Formats::loadFrom (bytes.getData(), bytes.getSize());

        ASSERT_TRUE (expected.isValid());
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (expected.hasAlphaChannel(), image.hasAlphaChannel());
        ASSERT_EQ (expected.getBounds(), image.getBounds());
        int differing = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                differing += expected.getPixelAt (x, y) != image.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (0, differing);
    }
}

// Damaged files of every kind, as a broken download or a hostile service gives them: JUCE's own PNG, JPEG and GIF
// decoders crash on many of these; the list's decoders give a null image or what they could decode.
TEST_F (ImageFileFormats, DamagedFilesNeverCrashTheDecoders)
{
    const juce::MemoryBlock sound[] = { png(), HostilePictures::png (4, 4), jpeg(), webp(),
                                        HostilePictures::gif (2, 2, 2, 2) };
    juce::Random random (20260);
    int decoded = 0;
    for (const auto& file : sound)
        for (int round = 0; round < 300; ++round)
        {
            juce::MemoryBlock damaged (file);
            for (int change = random.nextInt ({ 1, 6 }); --change >= 0;)
            {
                auto* bytes = static_cast<juce::uint8*> (damaged.getData());
                const auto at = (size_t) random.nextInt ((int) damaged.getSize());
                if (random.nextBool())
                    bytes[at] = (juce::uint8) random.nextInt (256);
                else if (random.nextBool() && at > 8)
                    damaged.setSize (at);
                else
                    damaged.insert ("\xff\xff\x00\x01", (size_t) random.nextInt ({ 1, 5 }), at);
            }
            const auto image = Formats::loadFrom (damaged.getData(), damaged.getSize());
            if (image.isValid())
            {
                ++decoded;
                EXPECT_LE (image.getWidth(), Talvo::PictureProtocol::maxSide);
                EXPECT_LE (image.getHeight(), Talvo::PictureProtocol::maxSide);
            }
        }
    EXPECT_GT (decoded, 0) << "some damage leaves a picture";
}
} // namespace
