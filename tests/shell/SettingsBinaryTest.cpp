// SPDX-License-Identifier: GPL-3.0-or-later
// The settings page in the real program, with two drives from a fixed list and the elevation answered by the
// run-time seam: a library moved to the second drive behind the progress dialog, a target the user may not write
// (made only by an elevation that gains root's rights through a stand-in for pkexec), and a family whose drive is
// gone reset to its default folder. Each test has a signed-in profile in a sandbox outside the shared temporary
// folder (no place for a library) and an X server of its own.
#include "shell/ProfileSupport.h"
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <Network/CurlManager.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>

using namespace TestSupport;
using namespace RoadSupport;

namespace
{
constexpr int nobody = 65534;

/** Whether the file system holding the folder honours the set-user-id bit: the last mount of the longest mount
    point above it in the mount table lacks "nosuid". */
int ownerOf (const juce::File& item)
{
    struct stat info = {};
    return ::lstat (item.getFullPathName().toRawUTF8(), &info) == 0 ? (int) info.st_uid : -1;
}

bool allowsSetUserId (const juce::File& folder)
{
    std::error_code error;
    const auto real = juce::File (std::filesystem::canonical (folder.getFullPathName().toStdString(), error).c_str());
    std::ifstream table ("/proc/mounts"); // its size reads as 0, so read it as a stream
    juce::String bestPoint;
    bool allows = false;
    for (std::string line; std::getline (table, line);)
    {
        std::istringstream fields (line);
        std::string device, point, type, options;
        if (! (fields >> device >> point >> type >> options))
            continue;
        const auto mountPoint = juce::String (point).replace ("\\040", " ");
        if ((real == juce::File (mountPoint) || real.isAChildOf (juce::File (mountPoint)))
            && mountPoint.length() >= bestPoint.length())
        {
            bestPoint = mountPoint;
            allows = ! juce::StringArray::fromTokens (juce::String (options), ",", "").contains ("nosuid");
        }
    }
    return ! error && allows;
}

class SettingsOnTheProgram : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (root.isDirectory());
        ASSERT_TRUE (driveC().createDirectory());
    }

    void TearDown() override
    {
        if (isMounted)
            ::umount2 (secondDrive().getFullPathName().toRawUTF8(), MNT_DETACH);
        removeUnlessKept (root);
    }

    juce::File driveC() const { return root.getChildFile ("home/.wine/drive_c"); }
    juce::File secondDrive() const { return root.getChildFile ("second-drive"); }
    juce::File dataFolder() const { return root.getChildFile ("home/.config/Talvo/lumora"); }
    juce::File defaultLibrary (const juce::String& family) const
    {
        return driveC().getChildFile ("Talvo/" + family + " library");
    }

    /** The second drive as a file system of its own (a memory one), so that a move to it copies every file: as to a
        real second disk, which the progress dialog is for. Root only. */
    bool mountSecondDrive()
    {
        isMounted = secondDrive().createDirectory()
                    && ::mount ("lumora-second-drive", secondDrive().getFullPathName().toRawUTF8(), "tmpfs", 0,
                                "size=4g,mode=0755")
                           == 0;
        return isMounted;
    }

    /** A profile signed in earlier whose families had their first run, each with its library folder (the default
        one unless given) and that folder's settings. */
    void prepareProfile (const std::map<juce::String, juce::File>& libraries = {})
    {
        ASSERT_NO_FATAL_FAILURE (ProfileSupport::prepareSignedInProfile (dataFolder(), service));
        for (const juce::String family : { "Corvane", "Kelvor", "Pellar" })
        {
            const auto found = libraries.find (family);
            const auto library = found != libraries.end() ? found->second : defaultLibrary (family);
            if (! library.isAChildOf (secondDrive()) || secondDrive().isDirectory()) // a drive that is gone stays so
            {
                ASSERT_TRUE (library.createDirectory());
            }
            const auto file =
                ProfileSupport::sharedFolder (root).getChildFile ("Talvo/" + family.toLowerCase() + "/settings.json");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText ("{\"deep_verified\": true, \"library_folder\": "
                                               + juce::JSON::toString (library.getFullPathName()) + "}"));
        }
    }

    /** Files of the user's own in a library, count times size bytes: content the program knows nothing of. */
    static void fillLibrary (const juce::File& library, int count, int size)
    {
        juce::MemoryBlock block ((size_t) size);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) (i * 7);
        for (int i = 0; i < count; ++i)
        {
            const auto file =
                library.getChildFile ("Samples/Own/" + juce::String (i / 100) + "/sample " + juce::String (i) + ".wav");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
        }
    }

    std::map<juce::String, std::optional<juce::String>> environment (const juce::File& drives,
                                                                     const juce::String& elevator = "decline") const
    {
        return { { "LUMORA_SERVICE_ROOT", service.rootAddress() },
                 { "LUMORA_HISTORY_ROOT", service.rootAddress() },
                 { "LUMORA_CA_FILE", service.caFile().getFullPathName() },
                 { "LUMORA_DRIVES", drives.getFullPathName() },
                 { "LUMORA_ELEVATOR", elevator } };
    }

    static void openSettings (AppHarness& app)
    {
        const auto entry = app.waitFor ("class", "GUI_SettingsButton");
        ASSERT_TRUE (entry);
        ASSERT_TRUE (app.click (entry->getCentre()));
        ASSERT_TRUE (waitForShown (app, "Label", "Pellar Content Folder"));
    }

    /** The button with the caption on the family's line of the content locations. */
    static std::optional<juce::Rectangle<int>> familyButton (AppHarness& app, const juce::String& family,
                                                             const juce::String& caption)
    {
        const auto line = waitForShown (app, "Label", family + " Content Folder");
        if (! line)
            return std::nullopt;
        for (const auto& s : shown (app))
            if (s.className.contains ("Button") && s.text == caption && s.bounds.getY() >= line->getY()
                && s.bounds.getY() < line->getY() + 35)
                return s.bounds;
        return std::nullopt;
    }

    /** The path line below the family's name on the content locations. */
    static juce::String familyPath (AppHarness& app, const juce::String& family)
    {
        const auto all = shown (app);
        for (int i = 0; i + 1 < all.size(); ++i)
            if (all[i].text == family + " Content Folder")
                return all[i + 1].text;
        return {};
    }

    /** Move on the family's line, the second drive chosen in the drive dialog, and "Move". */
    static void moveToTheSecondDrive (AppHarness& app, const juce::String& shotName)
    {
        const auto move = familyButton (app, "Pellar", "Move");
        ASSERT_TRUE (move);
        ASSERT_TRUE (app.click (move->getCentre()));
        ASSERT_TRUE (app.waitFor ("name", "Move Content")) << app.screenshot ("settings-failed").getFullPathName();
        const auto drives = app.waitFor ("name", "drives");
        ASSERT_TRUE (drives);
        ASSERT_TRUE (app.click (drives->getCentre()));
        const auto items = waitForMenuItems (app);
        ASSERT_EQ (2, items.size()) << app.screenshot ("settings-failed").getFullPathName();
        ASSERT_TRUE (app.click (items[1].getCentre()));
        ASSERT_TRUE (app.waitUntil (
            [&]
            {
                for (const auto& s : shown (app))
                    if (s.text.startsWith ("Second ("))
                        return true;
                return false;
            }))
            << app.screenshot ("settings-failed").getFullPathName();
        settledShot (app, shotName);
        ASSERT_TRUE (answerDialog (app, "Move"));
    }

    /** The stand-in for pkexec, copied into the sandbox as root's with the set-user-id bit; only root and nobody's
        group may run it, so that it hands root's rights to no one else meanwhile. */
    juce::File installElevateStandIn() const
    {
        const auto standIn = root.getChildFile ("elevate_stand_in");
        const auto path = standIn.getFullPathName();
        // chown first: it clears the set-user-id bit.
        if (! binaryFolder().getChildFile ("elevate_stand_in").copyFileTo (standIn)
            || ::chown (path.toRawUTF8(), 0, nobody) != 0 || ::chmod (path.toRawUTF8(), 04750) != 0)
            return {};
        return standIn;
    }

    Sandbox sandbox;
    XServer server;
    const juce::File root = sandboxOutsideTemporary();
    bool isMounted = false;
};
} // namespace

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

    ASSERT_NO_FATAL_FAILURE (moveToTheSecondDrive (app, "settings-2-drive-dialog"));
    const auto bar = waitForShown (app, "ProgressBar", "", 20000);
    ASSERT_TRUE (bar) << app.screenshot ("settings-failed").getFullPathName();
    // The bar climbs as the files arrive.
    const auto barAtStart = juce::ImageFileFormat::loadFrom (app.screenshot ("settings-3-progress-probe", bar));
    EXPECT_TRUE (app.waitUntil (
        [&]
        {
            const auto now = juce::ImageFileFormat::loadFrom (app.screenshot ("settings-3-progress-probe", bar));
            return ! sameImage (barAtStart, now);
        },
        20000))
        << "the progress bar did not move";
    app.screenshot ("settings-3-progress-dialog");

    // Meanwhile nothing reaches a product: the dialog holds the window, so a click on the sidebar's family entry
    // opens no page, and no download starts.
    const auto pellar = app.find ("text", "Pellar");
    ASSERT_TRUE (pellar);
    ASSERT_TRUE (app.click (pellar->getCentre()));
    EXPECT_TRUE (app.find ("name", "Move Content")) << "the move ended before the click: too little to move";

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

    // The default library goes to the drive with the most room: C. The program runs as nobody: the home is nobody's,
    // and so are the libraries on the second drive; drive C's Talvo folder, where the default library would go, is
    // root's and open to read only.
    const auto drives = root.getChildFile ("drives.json");
    ASSERT_TRUE (
        writeDrives (drives, { { driveC(), "System", 300000000000 }, { secondDrive(), "Second", 100000000000 } }));
    const auto library = secondDrive().getChildFile ("Talvo/Pellar library");
    ASSERT_NO_FATAL_FAILURE (prepareProfile ({ { "Pellar", library },
                                               { "Corvane", secondDrive().getChildFile ("Talvo/Corvane library") },
                                               { "Kelvor", secondDrive().getChildFile ("Talvo/Kelvor library") } }));
    ASSERT_TRUE (driveC().getChildFile ("Talvo").createDirectory());
    ASSERT_NO_FATAL_FAILURE (fillLibrary (library, 20, 1000));
    const auto contents = filesBelow (library);
    const auto ca = root.getChildFile ("ca.pem"); // the service's own folder is open to root alone
    ASSERT_TRUE (service.caFile().copyFileTo (ca));
    ASSERT_EQ (0, runProcess ({ "chown", "-R", "65534:65534", root.getChildFile ("home").getFullPathName(),
                                secondDrive().getFullPathName() }));
    ASSERT_EQ (0, runProcess ({ "chown", "-R", "0:0", driveC().getChildFile ("Talvo").getFullPathName() }));
    ASSERT_EQ (0, runProcess ({ "chmod", "0555", driveC().getChildFile ("Talvo").getFullPathName() }));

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
            GTEST_SKIP() << "the sandbox's file system is mounted nosuid: no stand-in for pkexec can gain rights";

        auto settings = environment (drives, c.elevator);
        settings["LUMORA_CA_FILE"] = ca.getFullPathName();
        AppHarness app (root, server);
        app.runAs (nobody);
        ASSERT_TRUE (app.start ({}, settings));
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
