// SPDX-License-Identifier: GPL-3.0-or-later
// A picture renderer that misbehaves on request, for the picture renderer suite: it speaks the renderer's protocol and
// draws as the renderer does, but a picture asked for 1 pixel wide is never answered, one 2 pixels wide is answered
// with an image a pixel too wide, one 3 pixels wide with bytes that are no reply at all, and for one 4 pixels wide it
// takes memory until something stops it. Like the renderer, it runs under the renderer's system-call filter: for a
// picture 5 pixels wide it creates the file /tmp/lumora-stand-in-<parent's id>, and for one 6 pixels wide it opens a
// network socket, before it draws.
#include "Gui/PictureProtocol.h"
#include "Renderer/PictureDrawing.h"
#include "Renderer/RendererSide.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

int main (int argc, char* argv[])
{
    using namespace Talvo;
    if (argc != 3)
        return 2;
    const ConfinedRenderer confined (juce::String (argv[2]).getIntValue());
    if (confined.getFailure() != 0)
        return confined.getFailure();
    if (! RendererPipe::writeToParent (&PictureProtocol::readyMagic, sizeof (PictureProtocol::readyMagic)))
        return 0;
    const auto forbiddenFile = std::string ("/tmp/lumora-stand-in-") + argv[2];

    std::vector<char> bytes;
    for (;;)
    {
        PictureProtocol::RequestHeader request {};
        if (! RendererPipe::readFromParent (&request, sizeof (request)) || ! PictureProtocol::isValid (request))
            return 0;
        bytes.assign (request.byteCount + 1, 0);
        if (! RendererPipe::readFromParent (bytes.data(), request.byteCount))
            return 0;

        if (request.width == 1)
            for (;;)
                std::this_thread::sleep_for (std::chrono::hours (1));

        if (request.width == 4)
        {
            std::vector<std::unique_ptr<char[]>> held;
            for (;;)
            {
                constexpr size_t chunk = 16 * 1024 * 1024;
                held.emplace_back (new char[chunk]);
                std::memset (held.back().get(), 1, chunk);
            }
        }

        if (request.width == 5)
            ::close (::open (forbiddenFile.c_str(), O_WRONLY | O_CREAT, 0600));
        if (request.width == 6)
            ::close (::socket (AF_INET, SOCK_STREAM, 0));

        if (request.width == 3)
        {
            const char garbage[] = "this is no reply of the picture renderer's";
            if (! RendererPipe::writeToParent (garbage, sizeof (garbage)))
                return 0;
            continue;
        }

        juce::Rectangle<int> sourceSize;
        auto image = PictureDrawing::draw (request, bytes.data(), sourceSize);
        if (request.width == 2)
            image = juce::Image (juce::Image::ARGB, 3, (int) request.height, true);
        PictureProtocol::ReplyHeader reply { PictureProtocol::replyMagic, 0, 0, 0, 0, 0 };
        if (image.isValid())
            reply = { PictureProtocol::replyMagic,          1,
                      (juce::uint32) sourceSize.getWidth(), (juce::uint32) sourceSize.getHeight(),
                      (juce::uint32) image.getWidth(),      (juce::uint32) image.getHeight() };
        if (! RendererPipe::writeToParent (&reply, sizeof (reply)))
            return 0;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < pixels.height; ++y)
            if (! RendererPipe::writeToParent (pixels.getLinePointer (y), (size_t) pixels.width * 4))
                return 0;
    }
}
