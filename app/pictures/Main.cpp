// SPDX-License-Identifier: GPL-3.0-or-later
// The picture renderer: draws the pictures the window's process sends it (files from the network) and sends back
// their pixels, one request at a time, until its input ends. Started by Talvo::PictureRenderer, never by hand. It
// confines itself before it reads a byte (ConfinedRenderer), and a picture that breaks its limits ends it: the window's
// process counts that picture as failed and starts another renderer.
#include "Renderer/ImageFileFormats.h"
#include "Gui/PictureProtocol.h"
#include "Renderer/WebPImageFormat.h"
#include "Renderer/PictureDrawing.h"
#include "Renderer/RendererSide.h"

#include <vector>

namespace
{
using namespace Talvo;

bool sendReply (const PictureProtocol::ReplyHeader& reply, const juce::Image& image)
{
    if (! RendererPipe::writeToParent (&reply, sizeof (reply)))
        return false;
    if (! image.isValid())
        return true;
    // The pixels in one write where the rows lie end to end, as JUCE's images hold them: the window's side then wakes
    // once or twice for them rather than once a row.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t) pixels.width * 4;
    if ((size_t) pixels.lineStride == rowBytes)
        return RendererPipe::writeToParent (pixels.getLinePointer (0), rowBytes * (size_t) pixels.height);
    for (int y = 0; y < pixels.height; ++y)
        if (! RendererPipe::writeToParent (pixels.getLinePointer (y), rowBytes))
            return false;
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    // Started as `lumora-pictures --parent <id>`, by that process.
    if (argc != 3 || juce::String (argv[1]) != "--parent")
        return 2;
    const ConfinedRenderer confined (juce::String (argv[2]).getIntValue());
    if (confined.getFailure() != 0)
        return confined.getFailure();

    auto webp = std::make_unique<gin::WEBPImageFormat>();
    webp->quality = 80.0f;
    webp->lossless = false;
    ImageFileFormats::registerImageFormat (std::move (webp));
    if (! RendererPipe::writeToParent (&PictureProtocol::readyMagic, sizeof (PictureProtocol::readyMagic)))
        return 0;

    std::vector<char> bytes;
    for (;;)
    {
        PictureProtocol::RequestHeader request {};
        if (! RendererPipe::readFromParent (&request, sizeof (request)))
            return 0; // the window's process is done with us
        if (! PictureProtocol::isValid (request))
            return 4;
        // One byte more, zero: JUCE's text reading looks one byte past data that is nothing but a byte-order mark.
        bytes.assign (request.byteCount + 1, 0);
        if (! RendererPipe::readFromParent (bytes.data(), request.byteCount))
            return 0;

        juce::Rectangle<int> sourceSize;
        const auto image = PictureDrawing::draw (request, bytes.data(), sourceSize);
        PictureProtocol::ReplyHeader reply { PictureProtocol::replyMagic, 0, 0, 0, 0, 0 };
        if (image.isValid())
            reply = { PictureProtocol::replyMagic,          1,
                      (juce::uint32) sourceSize.getWidth(), (juce::uint32) sourceSize.getHeight(),
                      (juce::uint32) image.getWidth(),      (juce::uint32) image.getHeight() };
        if (! sendReply (reply, image))
            return 0;
    }
}
