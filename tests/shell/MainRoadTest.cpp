// SPDX-License-Identifier: GPL-3.0-or-later
// The main road in the real program against the reference service: sign-in, the sidebar's families and the one it
// remembers, a product downloaded from its card and watched on its way, stopped, uninstalled, the queue page, the
// pinned expansion header, the quit question and the missing-drive question. Each test signs in in a sandbox and on
// an X server of its own; the service paces the product files so that the states can be watched.
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include "Core/ChildProcess.h"
#include <gtest/gtest.h>

#include <csignal>
#include <set>

using namespace TestSupport;
using namespace RoadSupport;

namespace
{
class MainRoad : public ServiceRoad
{
protected:
    /** The showing expansion header of the page. */
    static std::optional<juce::Rectangle<int>> expansionHeader (AppHarness& app)
    {
        for (const auto& s : shown (app))
            if (s.className == "GUI_ExpHeader")
                return s.bounds;
        return std::nullopt;
    }

    /** The showing product cards' screen tops, by their texts. */
    static std::map<juce::String, int> cardPositions (AppHarness& app)
    {
        std::map<juce::String, int> positions;
        for (const auto& s : shown (app))
            if (s.className.contains ("GUI_ProductCard"))
                positions[s.text] = s.bounds.getY();
        return positions;
    }

    /** The demo account's catalogue grown to that many products by the service's fixture generator. */
    static juce::String grownCatalogue (int products)
    {
        Talvo::ChildProcess node;
        const auto script = juce::File (LUMORA_SOURCE_DIR).getChildFile ("service/make-catalogue.mjs");
        if (! node.start (juce::StringArray { "node", script.getFullPathName(), "--products", juce::String (products),
                                              "--root", service.rootAddress() },
                          Talvo::ChildProcess::Output::captured))
            return {};
        const auto text = node.readAllOutput (TestSupport::hangBoundMs);
        return node.waitForExit (TestSupport::hangBoundMs) && node.getExitCode() == 0 ? text : juce::String();
    }

    /** Waits until the card's icon is painted: its picture has many colours where an empty tile has few. */
    static bool waitForIcon (AppHarness& app, juce::Rectangle<int> card)
    {
        const auto picture = card.withHeight (card.getWidth()).reduced (card.getWidth() / 4);
        return waitUntil (
            [&]
            {
                const auto image = juce::ImageFileFormat::loadFrom (app.screenshot ("road-icon-probe", picture));
                std::set<juce::uint32> colours;
                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                        colours.insert (image.getPixelAt (x, y).getARGB());
                return colours.size() > 20;
            },
            20000);
    }
};
} // namespace

TEST_F (MainRoad, TheSidebarShowsTheFirstFamilyAndARestartReopensTheStoredOne)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));

    // The families in the catalogue's order, by name; the first one's page shows.
    juce::Array<Shown> entries;
    for (const auto& s : shown (app))
        if (s.className.contains ("GUI_SidebarButton"))
            entries.add (s);
    ASSERT_EQ (3, entries.size());
    EXPECT_EQ (juce::String ("Corvane"), entries[0].text);
    EXPECT_EQ (juce::String ("Kelvor"), entries[1].text);
    EXPECT_EQ (juce::String ("Pellar"), entries[2].text);
    EXPECT_LT (entries[0].bounds.getY(), entries[1].bounds.getY());
    const auto corvaneCard = waitForCard (app, "Corvane Foundations download");
    ASSERT_TRUE (corvaneCard);
    EXPECT_TRUE (waitForIcon (app, *corvaneCard));
    EXPECT_FALSE (waitForCard (app, "Tape Memories download", 0)) << "a hidden page's card shows";
    app.screenshot ("road-1-first-family");

    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    ASSERT_TRUE (waitForCard (app, "Tape Memories download"));
    EXPECT_FALSE (waitForCard (app, "Corvane Foundations download", 0));
    EXPECT_TRUE (app.waitUntil ([&] { return settingsOf (app)["ui"]["selectedFamily"].toString() == "Pellar"; }));

    // The queue page: the stored family stays, and an empty queue says so.
    ASSERT_TRUE (clickShown (app, "GUI_QueueButton", "Queued..."));
    ASSERT_TRUE (waitUntil ([&] { return countShown (app, "GUI_ProductCard") == 0; }));
    EXPECT_EQ (juce::String ("Pellar"), settingsOf (app)["ui"]["selectedFamily"].toString());
    app.screenshot ("road-2-empty-queue-page");

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit());

    // Next time the account holds many more expansions, so that the Pellar page scrolls.
    const auto catalogue = grownCatalogue (60);
    ASSERT_TRUE (catalogue.isNotEmpty());
    ASSERT_TRUE (service.serveBody ("/products/owned/", catalogue, 0));

    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start ({}, serviceEnvironment()));
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (again)); // the stored cookies sign in
    const auto cardBefore = waitForCard (again, "Deep Textures download");
    ASSERT_TRUE (cardBefore) << "the stored family's page is not the one shown"
                             << again.screenshot ("road-failed").getFullPathName();
    EXPECT_FALSE (waitForCard (again, "Corvane Foundations download", 0));
    const auto header = expansionHeader (again);
    ASSERT_TRUE (header);
    again.screenshot ("road-3-restart-reopens-pellar");

    // The wheel scrolls the cards up beneath the expansion header, which stops at the top and stays there.
    const auto window = again.find ("name", "Talvo Lumora 3.0.22");
    ASSERT_TRUE (window);
    const auto wheelAt = juce::Point<int> (cardBefore->getCentreX(), window->getBottom() - 60);
    const auto distanceToTop = header->getY() - window->getY();
    auto previous = cardPositions (again);
    int scrolledBy = 0;
    // Moved there once: xdotool's synchronous move to where the pointer already is waits seconds for a motion that
    // never comes.
    ASSERT_EQ (0, runOnDisplay (server.display(), { "xdotool", "mousemove", "--sync", juce::String (wheelAt.x),
                                                    juce::String (wheelAt.y) }));
    for (int turn = 0; turn < 20 && scrolledBy < distanceToTop + 200; ++turn)
    {
        ASSERT_EQ (0, runOnDisplay (server.display(), { "xdotool", "click", "--repeat", "3", "5" }));
        // A card showing before and after the turn tells how far the page moved.
        int moved = 0;
        (void) TestSupport::happensWithin (
            [&]
            {
                const auto now = cardPositions (again);
                for (const auto& [text, y] : now)
                    if (const auto old = previous.find (text); old != previous.end() && old->second != y)
                    {
                        moved = old->second - y;
                        previous = now;
                        return true;
                    }
                return false;
            },
            5000, TestSupport::MessageLoop::runs, again.processId());
        if (moved == 0 && scrolledBy > 0)
            break; // the end of the page
        // Before the page first moves a turn may go unheard (the pointer's entry still on its way): turn again.
        scrolledBy += moved;
    }
    ASSERT_GT (scrolledBy, distanceToTop + 200) << "the page did not scroll far enough";
    const auto pinned = expansionHeader (again);
    ASSERT_TRUE (pinned) << "the header scrolled away";
    EXPECT_GT (pinned->getY(), window->getY() + 30) << "the header left the page";
    EXPECT_LT (pinned->getY(), header->getY()) << "the header did not rise to the top";
    again.screenshot ("road-4-pinned-header-scrolled");

    again.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), again.waitForExit());
}

TEST_F (MainRoad, ACardDownloadsItsProductWatchedOnTheWayAndUninstallsFromItsMenu)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    const auto card = waitForCard (app, "Tape Memories download");
    ASSERT_TRUE (card);
    EXPECT_TRUE (waitForIcon (app, *card));
    app.screenshot ("road-5-card-download", card);

    // The self-update check before the first download holds the queue a moment; the files trickle, one of them so
    // slowly (about 27 s) that the download still runs when the queue page opens, however long the screenshots on
    // the way take on a loaded machine.
    ASSERT_TRUE (service.scriptFault ("/update/*", "delay=6000,count=1"));
    ASSERT_TRUE (service.scriptFault ("/files/*/hiss.wav", "trickle=1500"));
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=100000"));
    ASSERT_TRUE (app.click (card->getCentre()));
    ASSERT_TRUE (waitForCard (app, "Tape Memories unqueue", 6000));
    app.screenshot ("road-6-card-unqueue", card);

    ASSERT_TRUE (waitForCard (app, "Tape Memories cancel", 20000));
    const auto queueEntry = waitForShown (app, "GUI_QueueButton", "Queued...");
    ASSERT_TRUE (queueEntry);
    // The ring climbs as the files complete.
    const auto filesDone = []
    {
        int done = 0;
        const auto requests = service.requestLog ("/files/*")["requests"];
        for (int i = 0; i < requests.size(); ++i)
            done += requests[i]["completed"] ? 1 : 0;
        return done;
    };
    ASSERT_TRUE (waitUntil ([&] { return filesDone() > 0; }, 20000));
    const auto ringEarly = juce::ImageFileFormat::loadFrom (app.screenshot ("road-7-card-ring-early", card));
    // The card repaints in its own time: on a busy machine a picture taken as the tenth file completes may still show
    // the ring as it was, so the later picture is taken until it climbed.
    EXPECT_TRUE (waitUntil (
        [&]
        {
            if (filesDone() < 10)
                return false;
            const auto ringLater = juce::ImageFileFormat::loadFrom (app.screenshot ("road-7-card-ring-later", card));
            return ! sameImage (ringEarly, ringLater);
        }))
        << "the ring does not climb";
    app.screenshot ("road-8-queue-entry-downloading", queueEntry);
    app.screenshot ("road-9-downloading");

    // The queue page holds the card while it downloads.
    ASSERT_TRUE (app.click (queueEntry->getCentre()));
    ASSERT_TRUE (waitForCard (app, "Tape Memories cancel", 5000)) << app.screenshot ("road-failed").getFullPathName();
    app.screenshot ("road-10-queue-page-downloading");

    // Done, it leaves the queue page, which says that the queue is empty; on its family page it is installed.
    ASSERT_TRUE (waitUntil ([&] { return countShown (app, "GUI_ProductCard") == 0; }, 60000))
        << app.screenshot ("road-failed").getFullPathName();
    app.screenshot ("road-11-queue-page-emptied");
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    ASSERT_TRUE (waitForCard (app, "Tape Memories installed", 10000))
        << app.screenshot ("road-failed").getFullPathName();
    app.screenshot ("road-12-card-installed", card);
    app.screenshot ("road-13-installed");

    // On disk exactly as the service lists the product, in the family's library folder.
    const auto lists = service.requestLog ("/products/urls/*/300104/")["requests"];
    ASSERT_EQ (1, lists.size());
    const auto list = service.fetch (lists[0]["path"].toString(), { "Cookie: " + service.sessionCookie() });
    ASSERT_EQ (200, list.status);
    const auto library = libraryFolder (app, "Pellar");
    ASSERT_TRUE (library.isDirectory()) << library.getFullPathName();
    juce::StringArray listed;
    const auto fileList = juce::JSON::parse (list.body);
    if (auto* files = fileList["files"].getArray())
        for (const auto& f : *files)
        {
            const auto name = f["NAME"].toString();
            ASSERT_TRUE (name.startsWith ("$pellar$/")) << name;
            const auto file = library.getChildFile (name.fromFirstOccurrenceOf ("$pellar$/", false, false));
            EXPECT_EQ ((juce::int64) f["SIZE"], file.getSize()) << name;
            listed.add (name.fromFirstOccurrenceOf ("$pellar$/", false, false));
        }
    ASSERT_GT (listed.size(), 10);
    listed.sort (false);
    juce::StringArray onDisk;
    for (const auto& name : filesBelow (library))
        if (name.contains ("/Tape Memories/"))
            onDisk.add (name);
    EXPECT_EQ (listed.joinIntoString ("\n"), onDisk.joinIntoString ("\n"));

    // Uninstalled from its menu, after the question. A menu ignores a click that comes within a quarter of a second of
    // its opening; openContextMenu waits that out. The question comes in its own time: on a busy machine the blurred
    // picture behind it can take longer than any fixed time, and a second try would click into it.
    const auto installed = waitForCard (app, "Tape Memories installed");
    ASSERT_TRUE (installed);
    const auto items = openContextMenu (app, server.display(), installed->getCentre());
    ASSERT_FALSE (items.isEmpty()) << "no menu opened " << app.screenshot ("road-failed").getFullPathName();
    app.screenshot ("road-14-card-menu");
    ASSERT_TRUE (app.click (items.getLast().getCentre())); // "Uninstall", below "Verify"
    ASSERT_TRUE (app.waitFor ("name", "Uninstall")) << app.screenshot ("road-failed").getFullPathName();
    app.screenshot ("road-15-uninstall-question");
    ASSERT_TRUE (answerDialog (app, "Uninstall"));
    ASSERT_TRUE (waitForCard (app, "Tape Memories download", 30000))
        << app.screenshot ("road-failed").getFullPathName();
    settledShot (app, "road-16-uninstalled", *installed);
    for (const auto& name : listed)
        EXPECT_FALSE (library.getChildFile (name).exists()) << name;

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (MainRoad, AStoppedDownloadLeavesNoPartialFilesAndClosingMidDownloadAsks)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    const auto card = waitForCard (app, "Tape Memories download");
    ASSERT_TRUE (card);
    const auto library = libraryFolder (app, "Pellar");
    const auto partials = [&] { return library.findChildFiles (juce::File::findFiles, true, "*.partial-*"); };

    // Slow enough that the stop comes while files are half written; one file (about 40 s) keeps each download
    // running through the questions below, however long a loaded machine takes over them.
    ASSERT_TRUE (service.scriptFault ("/files/*/hiss.wav", "trickle=1000"));
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=20000"));
    ASSERT_TRUE (app.click (card->getCentre()));
    ASSERT_TRUE (waitForCard (app, "Tape Memories cancel", 30000));
    ASSERT_TRUE (waitUntil ([&] { return ! partials().isEmpty(); }, 20000)) << "no file was being written";

    // A little off the first click's point, which the pointer still rests on (see the wheel above).
    ASSERT_TRUE (app.click (card->getCentre() + juce::Point<int> (0, 4)));
    ASSERT_TRUE (app.waitFor ("name", "Cancel")) << app.screenshot ("road-failed").getFullPathName();
    app.screenshot ("road-17-stop-question");
    ASSERT_TRUE (answerDialog (app, "Stop"));
    ASSERT_TRUE (waitForCard (app, "Tape Memories download", 20000))
        << app.screenshot ("road-failed").getFullPathName();
    EXPECT_TRUE (partials().isEmpty()) << partials()[0].getFullPathName();
    settledShot (app, "road-18-stopped", *card);

    // Again, and the window's close button while it runs: the question, "Continue" keeps everything going.
    ASSERT_TRUE (app.click (card->getCentre()));
    ASSERT_TRUE (waitForCard (app, "Tape Memories cancel", 30000));
    const auto close = app.find ("name", "close");
    ASSERT_TRUE (close);
    ASSERT_TRUE (app.click (close->getCentre()));
    ASSERT_TRUE (app.waitFor ("name", "Quit")) << app.screenshot ("road-failed").getFullPathName();
    ASSERT_TRUE (waitForShown (app, "DialogButton", "Exit"));
    app.screenshot ("road-19-quit-question");
    ASSERT_TRUE (answerDialog (app, "Continue"));
    ASSERT_TRUE (waitUntil ([&] { return ! app.find ("name", "Quit"); }));
    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (waitForCard (app, "Tape Memories cancel", 5000)) << "the download did not go on";

    // "Exit" stops the download and quits, leaving no half-written file.
    ASSERT_TRUE (app.click (close->getCentre()));
    ASSERT_TRUE (answerDialog (app, "Exit"));
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_TRUE (partials().isEmpty()) << partials()[0].getFullPathName();
}

TEST_F (MainRoad, AMissingContentDriveAsksAndQuitQuits)
{
    // Drive C is the prefix's; the Pellar library lies on a drive whose root is gone.
    const auto driveC = sandbox.root().getChildFile ("home/.wine/drive_c");
    const auto gone = sandbox.root().getChildFile ("unplugged");
    ASSERT_TRUE (driveC.createDirectory());
    const auto drives = sandbox.root().getChildFile ("drives.json");
    ASSERT_TRUE (drives.replaceWithText ("[{\"root\": " + juce::JSON::toString (driveC.getFullPathName())
                                         + ", \"kind\": \"fixed\", \"free\": 100000000000}, {\"root\": "
                                         + juce::JSON::toString (gone.getFullPathName())
                                         + ", \"kind\": \"removable\", \"free\": 100000000000}]"));
    const auto familySettings = driveC.getChildFile ("users/Public/Documents/Talvo/pellar/settings.json");
    ASSERT_TRUE (familySettings.getParentDirectory().createDirectory());
    ASSERT_TRUE (familySettings.replaceWithText (
        "{\"library_folder\": " + juce::JSON::toString (gone.getChildFile ("Pellar library").getFullPathName()) + "}"));

    auto environment = serviceEnvironment();
    environment["LUMORA_DRIVES"] = drives.getFullPathName();
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, environment));
    ASSERT_NO_FATAL_FAILURE (signInThroughTheDialog (app));

    ASSERT_TRUE (app.waitFor ("name", "Setup", {}, 60000)) << app.screenshot ("road-failed").getFullPathName() << "\n"
                                                           << logText (app);
    ASSERT_TRUE (waitForShown (app, "DialogButton", "Quit"));
    ASSERT_TRUE (waitForShown (app, "DialogButton", "Reset"));
    app.screenshot ("road-20-missing-drive");
    EXPECT_FALSE (gone.exists()) << "the missing drive was made";

    ASSERT_TRUE (answerDialog (app, "Quit"));
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_FALSE (gone.exists());
}
