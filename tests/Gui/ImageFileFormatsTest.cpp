// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageFormatTestSupport.h"

#include <Gui/ImageFileFormats.h>
#include <Gui/WebPImageFormat.h>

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
} // namespace
