// SPDX-License-Identifier: GPL-3.0-or-later
// The settings page in the real program, with two drives from a fixed list and the elevation answered by the
// run-time seam: a library moved to the second drive behind the progress dialog, a target the user may not write
// (made only by an elevation that gains root's rights through a stand-in for pkexec), a prompt left open when the
// program ends, and a family whose drive is gone reset to its default folder. Each test has a signed-in profile in a
// sandbox outside the shared temporary folder (no place for a library) and an X server of its own.
#include "shell/SettingsProgramSupport.h"

#include <algorithm>
#include <csignal>

using namespace SettingsProgramSupport;

TEST_F (SettingsOnTheProgram, ALibraryMovesToTheSecondDriveBehindTheProgressDialog)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts the second drive: runs as root";
    ASSERT_TRUE (mountSecondDrive()) << "could not mount a memory file system as the second drive";
    const auto drives = root.getChildFile ("drives.json");
    ASSERT_TRUE (
        writeDrives (drives, { { driveC(), "System", 100000000000 }, { secondDrive(), "Second", 300000000000 } }));
    ASSERT_NO_FATAL_FAILURE (prepareProfile());
    const auto source = defaultLibrary ("Pellar");
    ASSERT_NO_FATAL_FAILURE (fillLibrary (source, 3000, 256 * 1024));
    const auto contents = filesBelow (source);

    AppHarness app (root, server);
    ASSERT_TRUE (app.start ({}, environment (drives)));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (app));
    ASSERT_NO_FATAL_FAILURE (openSettings (app));
    EXPECT_EQ (source.getFullPathName() + "/", familyPath (app, "Pellar"));
    EXPECT_EQ (1, countShown (app, "GUI_Drive")) << "the three libraries lie on one drive";
    settledShot (app, "settings-1-page");

    // The test build holds the move on request, so that nothing below races it: held before its first file while
    // a click tries to reach the page beneath, then let on for a stretch (its bar climbs) and held again, then let go.
    const auto hold = app.dataFolder().getChildFile ("test-hooks/hold-move");
    ASSERT_TRUE (hold.getParentDirectory().createDirectory() && hold.replaceWithText ("0"));
    ASSERT_NO_FATAL_FAILURE (moveToTheSecondDrive (app, "settings-2-drive-dialog"));
    // The dialog's own bar: the queue button's bar in the sidebar is a GUI_ProgressBar, always shown.
    ASSERT_TRUE (waitForShown (app, "juce::ProgressBar", "", 20000))
        << app.screenshot ("settings-failed").getFullPathName();

    // Meanwhile nothing reaches a product: the dialog holds the window, so a click on the sidebar's family entry
    // opens no page, and no download starts.
    const auto pellar = app.find ("text", "Pellar");
    ASSERT_TRUE (pellar);
    const auto clickedAt = monotonicNow();
    ASSERT_TRUE (app.click (pellar->getCentre()));
    ASSERT_TRUE (app.waitUntil ([&] { return pressAfter (clickedAt, frameLog (app)) != 0; }))
        << "the program did not take the click";
    EXPECT_TRUE (app.find ("name", "Move Content"));
    EXPECT_EQ (0, countShown (app, "GUI_ProductCard")) << "a click went through the dialog";

    // The bar climbs as the files arrive. Where it lies now: the dialog has settled since it appeared.
    const auto settledBar = waitForShown (app, "juce::ProgressBar", "", 20000);
    ASSERT_TRUE (settledBar);
    const auto barAtStart = juce::ImageFileFormat::loadFrom (app.screenshot ("settings-3-progress-probe", settledBar));
    ASSERT_TRUE (hold.replaceWithText ("1500"));
    EXPECT_TRUE (app.waitUntil (
        [&]
        {
            const auto now = juce::ImageFileFormat::loadFrom (app.screenshot ("settings-3-progress-probe", settledBar));
            return ! sameImage (barAtStart, now);
        },
        20000))
        << "the progress bar did not move";
    app.screenshot ("settings-3-progress-dialog");
    ASSERT_TRUE (hold.deleteFile());

    const auto target = secondDrive().getChildFile ("Talvo/Pellar library");
    ASSERT_TRUE (app.waitUntil ([&] { return ! app.find ("name", "Move Content"); }, 120000))
        << app.screenshot ("settings-failed").getFullPathName();
    EXPECT_EQ (target, libraryFolder (app, "Pellar"));
    EXPECT_EQ (contents.joinIntoString ("\n"), filesBelow (target).joinIntoString ("\n"));
    EXPECT_FALSE (source.exists()) << "the old library folder stayed";
    EXPECT_TRUE (app.waitUntil ([&] { return familyPath (app, "Pellar") == target.getFullPathName() + "/"; }));
    EXPECT_TRUE (app.waitUntil ([&] { return countShown (app, "GUI_Drive") == 2; })) << "no line for the second drive";
    EXPECT_EQ (0, countShown (app, "GUI_ProductCard")) << "a click went through the dialog";
    EXPECT_EQ (0, service.requestLog ("/products/urls/*")["requests"].size()) << "a download started";
    settledShot (app, "settings-4-moved");

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (SettingsOnTheProgram, ATargetTheUserMayNotWriteTakesTheLibraryOnlyWhenTheElevationGainsRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and the program as nobody through setpriv";

    const auto library = secondDrive().getChildFile ("Talvo/Pellar library");
    ASSERT_NO_FATAL_FAILURE (prepareAnUnwritableDefault());
    const auto contents = filesBelow (library);

    // The stand-in for pkexec needs a file system that honours the set-user-id bit; the other cases run anyway.
    const bool canElevate = allowsSetUserId (root);
    const auto standIn = canElevate ? installElevateStandIn() : juce::File();
    ASSERT_TRUE (! canElevate || standIn.existsAsFile()) << "could not install the stand-in for pkexec";

    struct Case
    {
        juce::String name, elevator;
        bool moves;
    };
    // Declined, failed to start, or run with the user's own rights: the default folder cannot be made, the family
    // keeps its library and everything in it, and the error says why. Through the stand-in for pkexec the folder is
    // made with root's rights and given to the user, and the library moves into it: last, as it moves the library.
    const Case cases[] = { { "decline", "decline", false },
                           { "fail", "fail", false },
                           { "run", "run", false },
                           { "elevated", standIn.getFullPathName(), true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        if (c.moves && ! canElevate)
            GTEST_SKIP()
                << "needs: a sandbox file system mounted without nosuid, where a stand-in for pkexec can gain rights";

        AppHarness app (root, server);
        app.runAs (nobody);
        ASSERT_TRUE (app.start ({}, environmentForNobody (c.elevator)));
        ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
        ASSERT_NO_FATAL_FAILURE (waitForCatalogue (app));
        ASSERT_NO_FATAL_FAILURE (openSettings (app));
        const auto defaultButton = familyButton (app, "Pellar", "Default");
        ASSERT_TRUE (defaultButton);
        ASSERT_TRUE (app.click (defaultButton->getCentre()));

        const auto target = defaultLibrary ("Pellar");
        if (c.moves)
        {
            ASSERT_TRUE (app.waitUntil (
                [&] { return libraryFolder (app, "Pellar") == target && ! app.find ("name", "Move Content"); }, 20000))
                << app.screenshot ("settings-failed").getFullPathName();
            EXPECT_FALSE (app.find ("name", "Error")) << app.screenshot ("settings-failed").getFullPathName();
            EXPECT_TRUE (logText (app).contains ("Run-time setting LUMORA_ELEVATOR: " + c.elevator));
        }
        else
        {
            ASSERT_TRUE (app.waitFor ("name", "Error")) << app.screenshot ("settings-failed").getFullPathName();
        }
        EXPECT_TRUE (logText (app).contains ("Requesting admin access to create: " + target.getFullPathName()));
        const auto expected = c.moves ? target : library;
        EXPECT_TRUE (app.waitUntil ([&] { return familyPath (app, "Pellar") == expected.getFullPathName() + "/"; }));
        settledShot (app, "settings-5-unwritable-" + c.name);
        if (! c.moves)
        {
            ASSERT_TRUE (answerDialog (app, "OK"));
        }

        EXPECT_EQ (c.moves, target.exists());
        EXPECT_EQ (expected, libraryFolder (app, "Pellar"));
        EXPECT_EQ (contents.joinIntoString ("\n"), filesBelow (expected).joinIntoString ("\n"));
        EXPECT_EQ (! c.moves, library.exists()) << "the old library folder";
        if (c.moves)
        {
            // Made with root's rights, for the user: root's folder above it stays root's.
            EXPECT_EQ (nobody, ownerOf (target));
            EXPECT_EQ (0, ownerOf (target.getParentDirectory()));
        }

        app.sendSignal (SIGTERM);
        EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    }
}

// The program ends, as when its window is closed, while the prompt that a catalogue load opened for a library
// folder is still open: the prompt, and everything it started, go with the program within a second.
TEST_F (SettingsOnTheProgram, APromptStillOpenEndsWithTheProgram)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and the program as nobody through setpriv";
    ASSERT_NO_FATAL_FAILURE (prepareAnUnwritableDefault());

    const auto library = pellarLibraryNobodyMayMake();
    ASSERT_FALSE (HasFailure());
    const auto promptFolder = root.getChildFile ("prompt");
    const auto prompt = TestSupport::makeUnansweredPrompt (promptFolder);
    ASSERT_EQ (0, ::chown (promptFolder.getFullPathName().toRawUTF8(), nobody, nobody));

    AppHarness app (root, server);
    app.runAs (nobody);
    ASSERT_TRUE (app.start ({}, environmentForNobody (prompt.getFullPathName())));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitUntil ([&] { return promptFolder.getChildFile ("pids").existsAsFile(); }, 30000))
        << app.output();
    const auto processes = TestSupport::unansweredPromptProcesses (promptFolder);
    ASSERT_EQ (processes.size(), 2u);

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_TRUE (TestSupport::waitUntil (
        [&processes] { return std::none_of (processes.begin(), processes.end(), TestSupport::isProcessAlive); }, 1000))
        << "the prompt outlived the program";
    EXPECT_FALSE (library.exists());
}

TEST_F (SettingsOnTheProgram, AFamilyWhoseDriveIsGoneIsResetToItsDefaultFolder)
{
    // The Pellar library lies on the second drive, whose root is not there.
    const auto drives = root.getChildFile ("drives.json");
    ASSERT_TRUE (
        writeDrives (drives, { { driveC(), "System", 100000000000 }, { secondDrive(), "Second", 300000000000 } }));
    const auto gone = secondDrive().getChildFile ("Talvo/Pellar library");
    ASSERT_NO_FATAL_FAILURE (prepareProfile ({ { "Pellar", gone } }));
    ASSERT_FALSE (secondDrive().exists());

    AppHarness app (root, server);
    ASSERT_TRUE (app.start ({}, environment (drives)));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("name", "Setup", {}, 60000)) << app.screenshot ("settings-failed").getFullPathName();
    ASSERT_TRUE (waitForShown (app, "DialogButton", "Reset"));
    settledShot (app, "settings-6-drive-gone");
    ASSERT_TRUE (answerDialog (app, "Reset"));

    ASSERT_TRUE (app.waitUntil ([&] { return libraryFolder (app, "Pellar") == defaultLibrary ("Pellar"); }, 20000))
        << app.screenshot ("settings-failed").getFullPathName();
    EXPECT_TRUE (defaultLibrary ("Pellar").isDirectory());
    EXPECT_FALSE (secondDrive().exists()) << "the missing drive was made";
    ASSERT_NO_FATAL_FAILURE (openSettings (app));
    EXPECT_TRUE (app.waitUntil (
        [&] { return familyPath (app, "Pellar") == defaultLibrary ("Pellar").getFullPathName() + "/"; }));
    settledShot (app, "settings-7-reset");

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}
