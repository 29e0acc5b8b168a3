// SPDX-License-Identifier: GPL-3.0-or-later
// The hostile pictures in the family header and in the avatar of the main window, which decodes its picture through
// the same image formats: the avatar belongs to the shell, so this case lives with the shell's suites.
#include "views/headers/PluginHeaderSupport.h"

#include "Gui/HostilePicturesSupport.h"
#include "shell/GUI_Avatar.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

// The hostile pictures of a service, cached as logo and screenshot: each is drawn or absent, and the header draws
// either way. The avatar decodes the raster ones through the same formats.
TEST_F (PluginHeaderTest, HostilePicturesShowNothingInTheHeaderOrTheAvatar)
{
    auto& p = addMain (230447, Status::installed);
    p.description = "Still shown.";
    for (const auto& c : HostilePictures::svgCases())
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (writeSvg (juce::String (c.name) + ".svg", c.svg));
        p.appLogo = "/images/" + std::string (c.name) + "_1.svg";
        p.screenshot = p.appLogo;
        header->update ({ 230447 });
        ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }, 20000));
        // Drawn or absent, as JUCE's reader in the renderer's process makes of it; the header draws either way.
        (void) snapshot (*header, {});
    }

    const HostilePictures::AddressSpaceCap cap;
    GUI_Avatar avatar;
    avatar.setSize (49, 49);
    for (const auto& c : HostilePictures::rasterCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = cacheFile (juce::String (c.name) + c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        p.screenshot = "/images/1_" + std::string (c.name) + "_1" + c.extension;
        p.appLogo = p.screenshot;
        header->update ({ 230447 });
        ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }, 20000));
        EXPECT_EQ (c.width > 0, header->hasHeaderImage());
        EXPECT_EQ (c.width > 0, header->hasLogo());
        (void) snapshot (*header, {});

        avatar.loadAvatar (file);
        ASSERT_TRUE (TestSupport::waitUntil ([&avatar] { return ! avatar.isLoading(); }, 20000));
        EXPECT_EQ (c.width, avatar.image.getWidth());
        EXPECT_EQ (c.width > 0, avatar.highlightImage.isValid());
        (void) avatar.createComponentSnapshot (avatar.getLocalBounds());
    }
}

// The picture is read from a pipe that gets its bytes only once the load has returned: the message thread never
// waits for the disk or the decoder, and the pictures still arrive. Loaded where it was asked for, the read would
// wait for bytes that come only after it.
TEST (AvatarLoad, TheWindowDoesNotWaitForThePicture)
{
    TestSupport::Sandbox sandbox;
    juce::Image picture (juce::Image::RGB, 64, 48, false);
    picture.clear (picture.getBounds(), juce::Colours::darkcyan);
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, png));

    const auto pipe = sandbox.root().getChildFile ("avatar.png");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    juce::WaitableEvent loadReturned;
    std::atomic<bool> returnedBeforeTheBytes { false };
    std::thread writer (
        [&]
        {
            // Opening blocks until the reader has opened the pipe: the decode has begun.
            const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY);
            ASSERT_GE (fd, 0);
            // Bounded only so that a load on the message thread fails the case instead of hanging it.
            returnedBeforeTheBytes = loadReturned.wait (TestSupport::hangBoundMs);
            EXPECT_EQ (::write (fd, png.getData(), png.getDataSize()), (ssize_t) png.getDataSize());
            ::close (fd);
        });

    GUI_Avatar avatar;
    avatar.loadAvatar (pipe);
    loadReturned.signal();
    EXPECT_TRUE (TestSupport::waitUntil ([&avatar] { return ! avatar.isLoading(); }, 20000));
    writer.join();

    EXPECT_TRUE (returnedBeforeTheBytes) << "the load waited for the picture's bytes";
    EXPECT_EQ (avatar.image.getWidth(), 64);
    EXPECT_TRUE (avatar.highlightImage.isValid());
}

// A later load wins over one still under way, and a missing picture leaves only the ring.
TEST (AvatarLoad, TheLastLoadAskedForIsShown)
{
    TestSupport::Sandbox sandbox;
    juce::Image picture (juce::Image::RGB, 30, 20, false);
    picture.clear (picture.getBounds(), juce::Colours::orange);
    const auto file = sandbox.root().getChildFile ("avatar.png");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    GUI_Avatar avatar;
    avatar.loadAvatar (sandbox.root().getChildFile ("missing.png"));
    avatar.loadAvatar (file);
    ASSERT_TRUE (TestSupport::waitUntil ([&avatar] { return ! avatar.isLoading(); }, 20000));
    EXPECT_EQ (avatar.image.getWidth(), 30);

    avatar.loadAvatar (file);
    avatar.loadAvatar (sandbox.root().getChildFile ("missing.png"));
    ASSERT_TRUE (TestSupport::waitUntil ([&avatar] { return ! avatar.isLoading(); }, 20000));
    EXPECT_FALSE (avatar.image.isValid());
    EXPECT_FALSE (avatar.highlightImage.isValid());
}
