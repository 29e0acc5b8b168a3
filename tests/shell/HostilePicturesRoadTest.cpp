// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against a service whose every picture is hostile: SVG icons and header pictures whose references
// loop, chain a thousand deep or multiply, a screenshot and an avatar whose headers declare tens of thousands of
// pixels a side, and binary pictures of the same kind already in the picture cache (a WebP icon beside them). It
// signs in, shows the family pages, downloads a product, stays small and quits in order; started again on what it
// cached, it does the same.
#include "Gui/HostilePicturesSupport.h"
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include "Renderer/WebPImageFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace TestSupport;
using namespace RoadSupport;

namespace
{
/** The icon stamp of the demo catalogue's pictures. */
constexpr const char* baseStamp = "1709294400";

/** A GIF whose logical screen declares width x height, in bytes that travel as text (each below 0x80, none 0): the
    service's scripted bodies are text. */
juce::String textGif (int width, int height)
{
    const auto bytes = [] (int v)
    {
        return juce::String::charToString ((juce::juce_wchar) (v & 0x7f))
               + juce::String::charToString ((juce::juce_wchar) ((v >> 8) & 0x7f));
    };
    return "GIF89a" + bytes (width) + bytes (height) + "\x01\x01\x01,\x01\x01\x01\x01" + bytes (width) + bytes (height)
           + "\x01\x02\x01\x44;";
}

/** The program this test started: a child of this process running the test build's binary. */
int programProcessId()
{
    const juce::File binary (LUMORA_APP_BINARY);
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto parent = stat.fromLastOccurrenceOf (")", false, false)
                                .trim()
                                .fromFirstOccurrenceOf (" ", false, false)
                                .getIntValue();
        if (parent == (int) ::getpid() && entry.getChildFile ("exe").getLinkedTarget() == binary)
            return pid;
    }
    return -1;
}

class HostilePicturesRoad : public ServiceRoad
{
protected:
    /** Every SVG picture of the demo catalogue answered with a hostile document, and the Corvane screenshot with a
        GIF declaring 20000 pixels a side. */
    static void serveHostilePictures()
    {
        using namespace HostilePictures;
        const std::pair<const char*, juce::String> pictures[] = {
            { "pellar_logo", svgDocument (R"~(<use id="a" xlink:href="#a"/>)~") },
            { "corvane_logo", svgDocument (R"~(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/>)~") },
            { "kelvor_logo",
              svgDocument (R"~(<linearGradient id="a" xlink:href="#b"/><linearGradient id="b" xlink:href="#a"/>)~"
                           R"~(<rect width="10" height="10" fill="url(#a)"/>)~") },
            { "generated", useChain (1000) },
            { "pellar_wordmark", useChain (1000) },
            { "pellar_screenshot", multiplyingClips (8, 10) },
            { "corvane_wordmark", svgDocument (R"~(<use id="a" xlink:href="#a"/>)~") },
            { "kelvor_wordmark",
              svgDocument (R"~(<g clip-path="url(#c)"><clipPath id="c"><g><rect width="9" height="9"/></g>)~"
                           R"~(</clipPath></g>)~") },
        };
        for (const auto& [name, svg] : pictures)
            ASSERT_TRUE (service.serveBody ("/images/" + juce::String (name) + "_*", svg, 0));
        ASSERT_TRUE (service.serveBody ("/images/12_corvane_screenshot_*", textGif (20000, 20000), 0));
        // The other SVG icons (expansions) get a use chain too.
        ASSERT_TRUE (service.serveBody ("/images/*.svg", useChain (1000), 0));
    }

    /** The sign-in reply with an avatar whose header declares 65535 pixels a side. */
    static void serveHostileAvatar()
    {
        const auto reply = service.post ("/login/lumora/", "&username=demo@talvo.test&password=lumora-demo&avatar=");
        auto json = juce::JSON::parse (reply.body);
        ASSERT_TRUE (json.isObject()) << reply.body;
        const auto avatar = HostilePictures::png (65535, 65535);
        json.getDynamicObject()->setProperty ("avatar_png",
                                              juce::Base64::toBase64 (avatar.getData(), avatar.getSize()));
        ASSERT_TRUE (service.serveBody ("/login/*", juce::JSON::toString (json, true), 1));
    }

    /** The catalogue with three expansions' icons named as a PNG, a JPEG and a WebP picture, which the test puts in the
        picture cache itself (dated now, so the program takes them as they are). */
    void serveCatalogueWithCachedRasterIcons (const juce::File& dataFolder)
    {
        const auto cookie = service.sessionCookie();
        auto catalogue = service.fetch ("/products/owned/", { "Cookie: " + cookie }).body;
        ASSERT_TRUE (catalogue.contains ("tape_memories_")) << catalogue.substring (0, 200);
        const std::pair<const char*, const char*> renamed[] = { { "tape_memories", ".webp" },
                                                                { "silent_room", ".png" },
                                                                { "corvane_foundations", ".jpg" } };
        for (const auto& [name, extension] : renamed)
            catalogue = catalogue.replace ("/images/" + juce::String (name) + "_" + baseStamp + ".svg",
                                           "/images/7_" + juce::String (name) + "_" + baseStamp + extension);
        ASSERT_TRUE (service.serveBody ("/products/owned/", catalogue, 0));

        const auto cache = dataFolder.getChildFile ("cache/images");
        ASSERT_TRUE (cache.createDirectory());
        juce::Image icon (juce::Image::ARGB, 96, 96, false);
        icon.clear (icon.getBounds(), juce::Colour (0xff2060c0));
        gin::WEBPImageFormat webp;
        webp.lossless = true;
        juce::MemoryOutputStream webpBytes;
        ASSERT_TRUE (webp.writeImageToStream (icon, webpBytes));
        const auto png = HostilePictures::png (65535, 65535);
        const auto jpeg = HostilePictures::jpeg (20000, 20000);
        ASSERT_TRUE (
            cache.getChildFile ("tape_memories.webp").replaceWithData (webpBytes.getData(), webpBytes.getDataSize()));
        ASSERT_TRUE (cache.getChildFile ("silent_room.png").replaceWithData (png.getData(), png.getSize()));
        ASSERT_TRUE (cache.getChildFile ("corvane_foundations.jpg").replaceWithData (jpeg.getData(), jpeg.getSize()));
    }

    /** Waits until every picture the program asked for has been answered, then a little for the decoding. */
    static bool picturesAnswered (AppHarness& app, const juce::String& pattern)
    {
        return app.waitUntil ([&pattern] { return requestsAnswered (pattern); }, 60000);
    }
};
} // namespace

TEST_F (HostilePicturesRoad, TheProgramShowsItsPagesDownloadsAndQuitsWhateverThePictures)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (serveHostilePictures());
    ASSERT_NO_FATAL_FAILURE (serveHostileAvatar());
    ASSERT_NO_FATAL_FAILURE (serveCatalogueWithCachedRasterIcons (app.dataFolder()));

    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    const auto pid = programProcessId();
    ASSERT_GT (pid, 0);
    juce::MemoryBlock avatar;
    ASSERT_TRUE (app.dataFolder().getChildFile ("avatar.png").loadFileAsData (avatar));
    EXPECT_EQ (HostilePictures::png (65535, 65535), avatar) << "the sign-in stored the hostile avatar";

    // The first family's page: its header pictures and icons arrive hostile and show nothing.
    ASSERT_TRUE (waitForCard (app, "Corvane Foundations download"));
    ASSERT_TRUE (picturesAnswered (app, "/images/corvane_*"));
    ASSERT_TRUE (picturesAnswered (app, "/images/12_corvane_screenshot_*"));
    settledShot (app, "hostile-pictures-1-corvane");
    ASSERT_TRUE (app.isRunning()) << app.output();

    // The family with the most pictures: its header and the cards with SVG icons from the service, a PNG icon from
    // the cache, and a WebP one, which shows in colour once its product is installed.
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    const auto card = waitForCard (app, "Tape Memories download");
    ASSERT_TRUE (card) << app.screenshot ("hostile-pictures-failed").getFullPathName();
    ASSERT_TRUE (picturesAnswered (app, "/images/pellar_*"));
    settledShot (app, "hostile-pictures-2-pellar");

    // A product downloads as ever.
    ASSERT_TRUE (app.click (card->getCentre()));
    ASSERT_TRUE (waitForCard (app, "Tape Memories installed", 120000))
        << app.screenshot ("hostile-pictures-failed").getFullPathName();
    // The pointer still rests on the card, which then draws its icon with more contrast: blue, if not the very blue.
    const auto showsWebPIcon = [&app, area = card->withHeight (card->getWidth())]
    {
        const auto shot = juce::ImageFileFormat::loadFrom (app.screenshot ("hostile-pictures-probe", area));
        const auto c = shot.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2);
        return shot.isValid() && c.getBlue() > 160 && c.getBlue() > c.getRed() + 120 && c.getBlue() > c.getGreen() + 60;
    };
    EXPECT_TRUE (app.waitUntil (showsWebPIcon)) << "the WebP icon";
    settledShot (app, "hostile-pictures-3-installed");

    const auto peak = residentMiB (pid, "VmHWM");
    RecordProperty ("peak_resident_mib", juce::String (peak, 1).toStdString());
    EXPECT_GT (peak, 0.0);
    EXPECT_LT (peak, 400.0) << "peak resident memory in MiB";

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit()) << app.output();
    for (const auto* name : { "corvane_wordmark.svg", "pellar_screenshot.svg", "corvane_screenshot.png" })
        EXPECT_TRUE (app.dataFolder().getChildFile ("cache/images").getChildFile (name).existsAsFile())
            << name << ": the hostile pictures are cached";

    // Started again on what it cached (the avatar among it): the same pictures come from the disk.
    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start ({}, serviceEnvironment()));
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (again));
    ASSERT_TRUE (waitForCard (again, "Tape Memories installed")) << "the page of the family shown last";
    settledShot (again, "hostile-pictures-4-restarted");
    ASSERT_TRUE (clickShown (again, "GUI_SidebarButton", "Corvane"));
    ASSERT_TRUE (waitForCard (again, "Corvane Foundations download"));
    settledShot (again, "hostile-pictures-5-restarted-corvane");
    const auto againPid = programProcessId();
    ASSERT_GT (againPid, 0);
    EXPECT_LT (residentMiB (againPid, "VmHWM"), 400.0);
    again.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), again.waitForExit()) << again.output();
}
