// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/PictureProtocol.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

/** The picture renderer's image loaders: only the renderer's process decodes a picture from the network. They pick a
   codec from one process-wide, ordered list of formats that starts with PNG, JPEG (the codec's default quality) and GIF
   and grows by registration, so that a format added at start-up (WebP) is understood everywhere. Callers load images
   through these functions instead of juce::ImageFileFormat's own static loaders, which know only JUCE's fixed formats.

    The list is made on first use (safely from any thread), owns its formats, never drops one before the
    program ends, and destroys them in list order at exit.

    Pictures come from the network, so the list's own PNG, JPEG and GIF formats decode with decoders of ours
    (JUCE's own, built on this system's image libraries, crash on a damaged file), and every decoder of the list
    reads the size a picture declares in its header and refuses it above the pixel budget
    (PictureProtocol::maxSide) before it allocates anything of that size. */
namespace Talvo::ImageFileFormats
{
/** Appends the format to the list, which owns it from then on; a null format is ignored. Meant for start-up,
    before images are loaded; any thread. */
void registerImageFormat (std::unique_ptr<juce::ImageFileFormat> format);

/** The formats in list order (the list keeps owning them). Any thread. */
juce::Array<juce::ImageFileFormat*> getImageFormats();

/** The first format in list order that understands the stream, or null. The stream is set back to where it was
    after each format has looked at it; a stream that cannot go back gives null. Any thread. */
juce::ImageFileFormat* findImageFormatForStream (juce::InputStream& input);

/** Decodes the rest of the stream with the format found for it; a null image when none understands it. */
juce::Image loadFrom (juce::InputStream& input);

/** Reads the file through a buffer of 8192 bytes and decodes it; a null image when it cannot be opened or no
    format understands it. */
juce::Image loadFrom (const juce::File& file);

/** Decodes an image held in memory; a null image for a null pointer, for 4 bytes or fewer, or for data no
    format understands. */
juce::Image loadFrom (const void* data, size_t numBytes);
} // namespace Talvo::ImageFileFormats
