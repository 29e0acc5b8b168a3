// SPDX-License-Identifier: GPL-3.0-or-later
// The hostile pictures in the family header and in the avatar of the main window, which decodes its picture through
// the same image formats: the avatar belongs to the shell, so this case lives with the shell's suites.
#include "views/headers/PluginHeaderSupport.h"

#include "Gui/HostilePicturesSupport.h"
#include "shell/GUI_Avatar.h"

// The hostile pictures of a service, cached as logo and screenshot: refused ones show nothing, the rest show, and the
// header draws either way. The avatar decodes the raster ones through the same formats.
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
        EXPECT_EQ (c.drawn, header->hasLogo());
        EXPECT_EQ (c.drawn, header->hasHeaderImage());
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
        EXPECT_EQ (c.width, avatar.image.getWidth());
        EXPECT_EQ (c.width > 0, avatar.highlightImage.isValid());
        (void) avatar.createComponentSnapshot (avatar.getLocalBounds());
    }
}
