// SPDX-License-Identifier: GPL-3.0-or-later
// The family header under test in a dialog host's page, over a stand-in product manager: a controller that records
// what the header asks for, and helpers for the picture cache and the catalogue's dates.
#pragma once

#include "views/headers/HostedHeaderSupport.h"

#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "products/catalogue/Metadata.h"
#include "views/control/Controller.h"
#include "views/IconPaths.h"
#include "views/headers/GUI_PluginHeader.h"
#include "views/headers/GUI_QueueHeader.h"

namespace PluginHeaderTests
{
using namespace HeaderTests;
using namespace product;

/** The icon stamp of the demo catalogue's pictures. */
constexpr const char* baseStamp = "1709294400";

/** Records what the header asks for; with forwardDownloads it also queues the download as the real one does. */
class RecordingController : public Controller
{
public:
    RecordingController (DialogHost& host, ProductManager& manager) : Controller (host, manager) {}

    void download (int id) override
    {
        calls.add ("download:" + juce::String (id));
        if (forwardDownloads)
            productManager.queueDownload (id, false);
    }
    void deleteProduct (int id) override { calls.add ("deleteProduct:" + juce::String (id)); }
    void deepVerify (int id) override { calls.add ("deepVerify:" + juce::String (id)); }
    void versionHistory (int id) override { calls.add ("versionHistory:" + juce::String (id)); }
    void cancelDownload (int id) override { calls.add ("cancelDownload:" + juce::String (id)); }

    juce::StringArray calls;
    bool forwardDownloads = false;
};

/** A file in the picture cache, dated now: newer than any stamp, so the fetcher leaves it alone. */
inline juce::File cacheFile (const juce::String& name)
{
    return Talvo::applicationDataFolder().getChildFile ("cache/images").getChildFile (name);
}

inline void writePng (const juce::String& name, juce::Colour colour, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear (image.getBounds(), colour);
    const auto file = cacheFile (name);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

inline void writeSvg (const juce::String& name, const juce::String& text)
{
    const auto file = cacheFile (name);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

/** The date the given number of days before now (after, when negative), as the catalogue writes it. */
inline juce::String daysAgo (int days, juce::Time now = juce::Time::getCurrentTime())
{
    return (now - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d");
}
} // namespace PluginHeaderTests

using namespace PluginHeaderTests;

class PluginHeaderTest : public HostedHeaderTest
{
protected:
    void SetUp() override
    {
        HostedHeaderTest::SetUp();
        if (HasFatalFailure())
            return;
        metadata = std::make_unique<Metadata> (*manager, *login, service.rootAddress());
        controller = std::make_unique<RecordingController> (*viewHost, *manager);
        header = std::make_unique<GUI_PluginHeader> (*controller, *manager, *metadata);
        header->setSize (1000, GUI_PluginHeader::headerHeight);
    }

    void TearDown() override
    {
        header.reset();
        queueHeader.reset();
        controller.reset();
        metadata.reset();
        HostedHeaderTest::TearDown();
    }

    /** A main product of the family with the status; pictures and dates as the case sets them. */
    Instance& addMain (int id, int status, const std::string& family = "PELLAR", const juce::String& name = "Pellar")
    {
        auto& p = addProduct (id, status, family, "main");
        p.displayName = name;
        p.version = "1.3.0";
        p.purchaseDate = "2022-02-14";
        return p;
    }

    /** The demo catalogue's Corvane record, as the catalogue gives it. */
    Instance& addCorvane (int status)
    {
        auto& p = addMain (227757, status, "CORVANE", "Corvane");
        p.appLogo = juce::String ("/images/corvane_wordmark_" + juce::String (baseStamp) + ".svg").toStdString();
        p.screenshot =
            juce::String ("/images/12_corvane_screenshot_" + juce::String (baseStamp) + ".png").toStdString();
        p.description = "A granular synthesizer for slowly moving sound.";
        p.version = "2.0.6";
        p.purchaseDate = "2022-06-01";
        p.lastModification = "2024-03-01 12:00:00";
        return p;
    }

    /** Sets the status as a job would and tells the listeners. */
    void setStatus (int id, int status)
    {
        manager->getProduct (id).status = status;
        manager->sendStateUpdate (id);
    }

    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<RecordingController> controller;
    std::unique_ptr<GUI_PluginHeader> header;
    std::unique_ptr<GUI_QueueHeader> queueHeader;
};
