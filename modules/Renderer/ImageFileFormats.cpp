// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/ImageFileFormats.h"

#include "Renderer/GifImageFormat.h"
#include "Renderer/JpegImageFormat.h"
#include "Renderer/PngImageFormat.h"

#include <mutex>
#include <vector>

namespace Talvo::ImageFileFormats
{
namespace
{
    class FormatList
    {
    public:
        FormatList()
        {
            formats.push_back (std::make_unique<PngImageFormat>());
            auto jpeg = std::make_unique<JpegImageFormat>();
            jpeg->setQuality (-1.0f); // the codec's own default
            formats.push_back (std::move (jpeg));
            formats.push_back (std::make_unique<GifImageFormat>());
        }

        // Runs after main has returned, when JUCE has shut down: the formats hold nothing of JUCE's that could be
        // gone by then. The order of a vector's own clean-up is unspecified, hence the explicit loop.
        ~FormatList()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto& format : formats)
                format.reset();
            formats.clear();
        }

        void add (std::unique_ptr<juce::ImageFileFormat> format)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            formats.push_back (std::move (format));
        }

        // A copy, so that the formats are asked without the lock held: a registration while images load is safe,
        // and the formats themselves never move or go away before the program ends.
        juce::Array<juce::ImageFileFormat*> get() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            juce::Array<juce::ImageFileFormat*> result;
            for (const auto& format : formats)
                result.add (format.get());
            return result;
        }

    private:
        mutable std::mutex mutex;
        std::vector<std::unique_ptr<juce::ImageFileFormat>> formats;
    };

    FormatList& formatList()
    {
        static FormatList list; // made once even when several threads ask first
        return list;
    }
} // namespace

void registerImageFormat (std::unique_ptr<juce::ImageFileFormat> format)
{
    if (format != nullptr)
        formatList().add (std::move (format));
}

juce::Array<juce::ImageFileFormat*> getImageFormats()
{
    return formatList().get();
}

juce::ImageFileFormat* findImageFormatForStream (juce::InputStream& input)
{
    const auto start = input.getPosition();

    for (auto* format : getImageFormats())
    {
        const bool understood = format->canUnderstand (input);

        // Past this point the next format, or the decoder, would start reading in the wrong place.
        if (! input.setPosition (start))
            return nullptr;

        if (understood)
            return format;
    }

    return nullptr;
}

juce::Image loadFrom (juce::InputStream& input)
{
    if (auto* format = findImageFormatForStream (input))
        return format->decodeImage (input);

    return {};
}

juce::Image loadFrom (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};

    juce::BufferedInputStream buffered (stream, 8192);
    return loadFrom (buffered);
}

juce::Image loadFrom (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes <= 4)
        return {};

    juce::MemoryInputStream stream (data, numBytes, false);
    return loadFrom (stream);
}
} // namespace Talvo::ImageFileFormats
