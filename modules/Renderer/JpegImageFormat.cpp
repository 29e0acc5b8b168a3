// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/JpegImageFormat.h"

#include "Renderer/ImageFileFormats.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first

#include <jpeglib.h>

namespace Talvo
{
namespace
{
    /** One decoding: libjpeg's state, an error manager that jumps back to the setjmp of the phase under way, and a
        source over the file's bytes that runs dry at their end instead of making up an end marker. The phases hold
        nothing but plain values, so a jump leaves no destructor behind. */
    struct Decoder
    {
        struct ErrorManager
        {
            jpeg_error_mgr manager;
            std::jmp_buf jump;
        };

        explicit Decoder (const juce::MemoryBlock& bytes) : data (bytes)
        {
            jpeg_std_error (&errors.manager);
            errors.manager.error_exit = [] (j_common_ptr info)
            { std::longjmp (reinterpret_cast<ErrorManager*> (info->err)->jump, 1); };
            errors.manager.emit_message = [] (j_common_ptr, int) {}; // damaged data is a warning: decoding goes on
            errors.manager.output_message = [] (j_common_ptr) {};

            source.init_source = [] (j_decompress_ptr) {};
            source.fill_input_buffer = [] (j_decompress_ptr) -> boolean { return FALSE; }; // no more: suspend
            source.skip_input_data = [] (j_decompress_ptr info, long count)
            {
                auto* src = info->src;
                const auto skipped = (size_t) juce::jlimit (0L, (long) src->bytes_in_buffer, count);
                src->next_input_byte += skipped;
                src->bytes_in_buffer -= skipped;
            };
            source.resync_to_restart = jpeg_resync_to_restart;
            source.term_source = [] (j_decompress_ptr) {};
            source.next_input_byte = static_cast<const JOCTET*> (data.getData());
            source.bytes_in_buffer = data.getSize();
        }

        ~Decoder() { jpeg_destroy_decompress (&info); }

        /** Reads the header and settles the output: RGB, full size. A suspension means the header is cut short. */
        bool readHeader()
        {
            if (setjmp (errors.jump) != 0)
                return false;

            info.err = &errors.manager;
            jpeg_create_decompress (&info);
            info.src = &source;
            if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
                return false;
            jpeg_calc_output_dimensions (&info);
            info.out_color_space = JCS_RGB;
            return true;
        }

        /** Decodes every row into the image's lines, as blue, green, red bytes. A suspension (the data ends before
            the last row) fails; one at the very end, where only the end marker is missing, does not. */
        bool readPixels (const juce::Image::BitmapData& bitmap)
        {
            if (setjmp (errors.jump) != 0)
                return false;

            auto* row = (*info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&info), JPOOL_IMAGE,
                                                   info.output_width * 3, 1);
            if (! jpeg_start_decompress (&info) || info.output_components != 3
                || (int) info.output_width != bitmap.width || (int) info.output_height != bitmap.height)
                return false;

            for (int y = 0; y < bitmap.height; ++y)
            {
                if (jpeg_read_scanlines (&info, row, 1) != 1)
                    return false;
                const auto* from = row[0];
                auto* to = bitmap.getLinePointer (y);
                for (int x = 0; x < bitmap.width; ++x, from += 3, to += bitmap.pixelStride)
                    reinterpret_cast<juce::PixelRGB*> (to)->setARGB (0xff, from[0], from[1], from[2]);
            }

            jpeg_finish_decompress (&info);
            return true;
        }

        const juce::MemoryBlock& data;
        jpeg_decompress_struct info {}; // zeroed: destroying one that was never created does nothing
        ErrorManager errors {};
        jpeg_source_mgr source {};
    };
} // namespace

juce::Image JpegImageFormat::decodeImage (juce::InputStream& input)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);

    Decoder decoder (data);
    if (! decoder.readHeader()
        || ! PictureProtocol::isWithinPixelBudget (decoder.info.output_width, decoder.info.output_height))
        return {};

    juce::Image image (juce::Image::RGB, (int) decoder.info.output_width, (int) decoder.info.output_height, false,
                       juce::SoftwareImageType());
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    if (! decoder.readPixels (bitmap))
        return {};

    image.getProperties()->set ("originalImageHadAlpha", false);
    return image;
}
} // namespace Talvo
