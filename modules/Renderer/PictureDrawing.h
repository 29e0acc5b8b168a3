// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/PictureProtocol.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

/** The renderer's drawing of the pictures it is sent. Only the renderer program calls these, on its message thread. */
namespace Talvo::PictureDrawing
{
/** Removes from the document every image element whose reference is not a data: URI, anywhere in it (inside
    definitions too, where a <use> may name it): JUCE's reader would read any other reference as a file, relative
    ones from the root folder. True when it removed any. */
bool dropFileReferences (juce::XmlElement& document);

/** The drawing of one request (whose header isValid): the image, or a null one when the file is no picture the
    renderer can read; `sourceSize` gets the picture's own size. An SVG document is read by JUCE's reader on its text,
    less its references to files, and drawn fitted whole and centred into the size; a raster picture is decoded by
    the program's image formats and fitted as the request says. */
juce::Image draw (const PictureProtocol::RequestHeader& request, const void* bytes, juce::Rectangle<int>& sourceSize);
} // namespace Talvo::PictureDrawing
