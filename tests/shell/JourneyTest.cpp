// SPDX-License-Identifier: GPL-3.0-or-later
// The whole journey in the real program, as one case: from a fresh profile through the agreement and sign-in, a
// product downloaded, deeply verified (and so repaired), uninstalled without a question, its family's library moved
// to a second drive, and the sign-out; then the files the program leaves say exactly that, and its log holds no
// error.
#include "shell/ProfileSupport.h"
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TestSupport;
using namespace RoadSupport;

namespace
{
class Journey : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (root.isDirectory());
    }

    void TearDown() override { removeUnlessKept (root); }

    /** Drive C is the prefix's; the second drive is a folder of the sandbox, listed as a large fixed disk. */
    juce::File writeDrives()
    {
        const auto drives = root.getChildFile ("drives.json");
        EXPECT_TRUE (driveC().createDirectory() && secondDrive().createDirectory());
        EXPECT_TRUE (RoadSupport::writeDrives (
            drives, { { driveC(), "System", 200000000000 }, { secondDrive(), "Second", 200000000000 } }));
        return drives;
    }

    juce::File driveC() const { return root.getChildFile ("home/.wine/drive_c"); }
    juce::File secondDrive() const { return root.getChildFile ("second-drive"); }

    static void openSettings (AppHarness& app)
    {
        const auto entry = app.waitFor ("class", "GUI_SettingsButton");
        ASSERT_TRUE (entry);
        ASSERT_TRUE (app.click (entry->getCentre()));
        ASSERT_TRUE (waitForShown (app, "Label", "Pellar Content Folder"));
    }

    /** Right-clicks the card and picks the menu's item counted from its end (0 the last). */
    void chooseFromCardMenu (AppHarness& app, juce::Point<int> at, int fromEnd, const juce::String& shotName)
    {
        const auto items = openContextMenu (app, server.display(), at);
        ASSERT_GT (items.size(), fromEnd) << app.screenshot ("journey-failed").getFullPathName();
        app.screenshot (shotName);
        ASSERT_TRUE (app.click (items[items.size() - 1 - fromEnd].getCentre()));
    }

    Sandbox sandbox;
    XServer server;
    const juce::File root = sandboxOutsideTemporary(); // a library has no place in the shared temporary folder
};
} // namespace

TEST_F (Journey, FromAFreshProfileToTheSignOut)
{
    auto environment = std::map<juce::String, std::optional<juce::String>> {
        { "LUMORA_SERVICE_ROOT", service.rootAddress() },
        { "LUMORA_HISTORY_ROOT", service.rootAddress() },
        { "LUMORA_CA_FILE", service.caFile().getFullPathName() },
        { "LUMORA_DRIVES", writeDrives().getFullPathName() },
    };
    AppHarness app (root, server);
    ASSERT_TRUE (app.start ({}, environment));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    settledShot (app, "journey-1-signed-in");

    // A download from the card.
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    const auto card = waitForCard (app, "Tape Memories download");
    ASSERT_TRUE (card) << app.screenshot ("journey-failed").getFullPathName()
                       << [&]
    {
        juce::String texts;
        for (const auto& s : shown (app))
            if (s.className.contains ("GUI_ProductCard") || s.className.contains ("Sidebar"))
                texts << s.className << " '" << s.text << "' " << s.bounds.toString() << "\n";
        return texts;
    }();
    ASSERT_TRUE (app.click (card->getCentre()));
    ASSERT_TRUE (waitForCard (app, "Tape Memories installed", 90000))
        << app.screenshot ("journey-failed").getFullPathName();
    const auto oldLibrary = libraryFolder (app, "Pellar");
    EXPECT_EQ (driveC().getChildFile ("Talvo/Pellar library"), oldLibrary);
    juce::StringArray installed;
    for (const auto& name : filesBelow (oldLibrary))
        if (name.contains ("Tape Memories"))
            installed.add (name);
    ASSERT_GT (installed.size(), 10) << filesBelow (oldLibrary).joinIntoString ("\n");
    settledShot (app, "journey-2-installed");

    // A deep verify finds a file whose size is right but whose bytes are not, and fetches it again.
    const auto damaged = oldLibrary.getChildFile (installed[0]);
    juce::MemoryBlock original;
    ASSERT_TRUE (damaged.loadFileAsData (original) && original.getSize() > 0);
    auto corrupt = original;
    for (size_t i = 0; i < juce::jmin ((size_t) 64, corrupt.getSize()); ++i)
        corrupt[i] = (char) ~corrupt[i];
    ASSERT_TRUE (damaged.replaceWithData (corrupt.getData(), corrupt.getSize()));
    const auto fetchedBefore = service.requestLog ("/files/*")["requests"].size();
    ASSERT_NO_FATAL_FAILURE (
        chooseFromCardMenu (app, card->getCentre() + juce::Point<int> (0, 8), 1, "journey-verify-menu")); // "Verify"
    ASSERT_TRUE (app.waitUntil (
        [&]
        {
            juce::MemoryBlock now;
            return damaged.loadFileAsData (now) && now == original;
        },
        90000))
        << "the damaged file was not repaired" << app.screenshot ("journey-failed").getFullPathName();
    ASSERT_TRUE (waitForCard (app, "Tape Memories installed", 60000));
    EXPECT_EQ (fetchedBefore + 1, service.requestLog ("/files/*")["requests"].size()) << "not the one file again";
    settledShot (app, "journey-3-verified");

    // Confirmations off on the settings page; the uninstall then asks nothing.
    ASSERT_NO_FATAL_FAILURE (openSettings (app));
    ASSERT_TRUE (clickShown (app, "IOSToggle", "Confirm delete and cancel actions"));
    ASSERT_TRUE (app.waitUntil ([&] { return settingsOf (app)["confirmDestructive"] == juce::var (false); }));
    settledShot (app, "journey-4-confirmations-off");
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    ASSERT_TRUE (waitForCard (app, "Tape Memories installed"));
    ASSERT_NO_FATAL_FAILURE (chooseFromCardMenu (app, card->getCentre() + juce::Point<int> (0, 4), 0,
                                                 "journey-uninstall-menu")); // "Uninstall"
    ASSERT_TRUE (waitForCard (app, "Tape Memories download", 30000))
        << app.screenshot ("journey-failed").getFullPathName();
    EXPECT_FALSE (app.find ("name", "Uninstall")) << "the uninstall asked";
    for (const auto& name : installed)
        EXPECT_FALSE (oldLibrary.getChildFile (name).exists()) << name;
    settledShot (app, "journey-5-uninstalled");

    // The library to the second drive, through the drive dialog.
    const auto leftBehind = filesBelow (oldLibrary);
    ASSERT_NO_FATAL_FAILURE (openSettings (app));
    const auto familyLine = waitForShown (app, "Label", "Pellar Content Folder");
    ASSERT_TRUE (familyLine);
    std::optional<juce::Rectangle<int>> move;
    for (const auto& s : shown (app))
        if (s.text == "Move" && s.bounds.getY() >= familyLine->getY() && s.bounds.getY() < familyLine->getY() + 35)
            move = s.bounds;
    ASSERT_TRUE (move);
    ASSERT_TRUE (app.click (move->getCentre()));
    ASSERT_TRUE (app.waitFor ("name", "Move Content")) << app.screenshot ("journey-failed").getFullPathName();
    const auto drives = app.waitFor ("name", "drives");
    ASSERT_TRUE (drives);
    ASSERT_TRUE (app.click (drives->getCentre()));
    const auto items = waitForMenuItems (app);
    ASSERT_EQ (2, items.size()) << app.screenshot ("journey-failed").getFullPathName();
    ASSERT_TRUE (app.click (items[1].getCentre()));
    ASSERT_TRUE (waitForShown (app, "Label", "Second (" + secondDrive().getFullPathName() + ") - 200 GB free"))
        << app.screenshot ("journey-failed").getFullPathName()
        << [&]
    {
        juce::String texts;
        for (const auto& s : shown (app))
            texts << s.className << " '" << s.text << "'\n";
        return texts;
    }();
    settledShot (app, "journey-6-move-to-second-drive");
    ASSERT_TRUE (answerDialog (app, "Move"));
    const auto newLibrary = secondDrive().getChildFile ("Talvo/Pellar library");
    ASSERT_TRUE (app.waitUntil (
        [&] { return libraryFolder (app, "Pellar") == newLibrary && ! app.find ("name", "Move Content"); }, 60000))
        << app.screenshot ("journey-failed").getFullPathName();
    ASSERT_TRUE (waitForShown (app, "Label", newLibrary.getFullPathName() + "/"));
    settledShot (app, "journey-7-moved");

    // Signed out from the user menu; "Exit" ends the program.
    const auto avatar = app.find ("class", "GUI_Avatar");
    ASSERT_TRUE (avatar);
    ASSERT_TRUE (app.click (avatar->getCentre()));
    const auto userMenu = waitForMenuItems (app);
    ASSERT_FALSE (userMenu.isEmpty());
    ASSERT_TRUE (app.click (userMenu.getLast().getCentre())); // "Log out"
    ASSERT_TRUE (app.waitFor ("name", "Logout")) << app.screenshot ("journey-failed").getFullPathName();
    settledShot (app, "journey-8-signed-out");
    ASSERT_TRUE (answerDialog (app, "Exit"));
    ASSERT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_EQ (1, service.requestLog ("/logout/*")["requests"].size());

    // The settings: the agreement, the family last shown and the confirmations turned off.
    const auto settings = settingsOf (app);
    EXPECT_TRUE (settings.hasProperty ("eula_version"));
    EXPECT_EQ (juce::var (false), settings["confirmDestructive"]);
    EXPECT_EQ (juce::String ("Pellar"), settings["ui"]["selectedFamily"].toString());

    // The known states: the product is not installed any more.
    const auto states = ProfileSupport::knownStates (app.dataFolder());
    ASSERT_EQ (1u, states.count (ProfileSupport::tapeMemories));
    EXPECT_EQ (2, states.at (ProfileSupport::tapeMemories));

    // The library: on the second drive with what was left in it, none of the product's files, the old place gone.
    EXPECT_EQ (newLibrary, libraryFolder (app, "Pellar"));
    EXPECT_TRUE (newLibrary.isDirectory());
    EXPECT_FALSE (oldLibrary.exists());
    EXPECT_EQ (leftBehind.joinIntoString ("\n"), filesBelow (newLibrary).joinIntoString ("\n"));
    for (const auto& name : installed)
        EXPECT_FALSE (newLibrary.getChildFile (name).exists()) << name;

    // No error on the whole way. The error level also carries what a verification counts (every product that is
    // not installed is missing its files, the damaged file is found), the catalogue's notes on products this machine
    // cannot have, and the automatic downloads skipped for a folder the library does not hold: those, and nothing
    // else.
    const juce::StringArray expected { ": Files missing: ", ": Total length incorrect: ", ": Files broken: ",
                                       ": Content mismatch: ", ": Date mismatch: " };
    juce::StringArray errors;
    for (const auto& line : juce::StringArray::fromLines (logText (app)))
    {
        if (! line.contains (" ERR  - "))
            continue;
        const auto text = line.fromFirstOccurrenceOf (" ERR  - ", false, false);
        const auto isTally =
            std::any_of (expected.begin(), expected.end(), [&] (const auto& label) { return text.contains (label); });
        const auto isNote =
            text.endsWith (" is not available") || text.endsWith (" is incompativle with your OS Version");
        const auto isSkippedAutoDownload =
            text.startsWith ("Write failed: ") && text.endsWith (". Folder does not exist or is not writeable.")
            && ! juce::File (text.fromFirstOccurrenceOf ("Write failed: ", false, false)
                                 .upToLastOccurrenceOf (". Folder does not", false, false))
                     .getParentDirectory()
                     .isDirectory();
        if (! (isTally || isNote || isSkippedAutoDownload))
            errors.add (line);
    }
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    // The damaged file is the one thing the deep verification found broken.
    EXPECT_TRUE (logText (app)
                     .replaceCharacter (juce::juce_wchar (0xa0), ' ') // the display name's no-break space
                     .contains ("ERR  - Tape Memories: Content mismatch: 1"));
}
