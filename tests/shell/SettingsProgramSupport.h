// SPDX-License-Identifier: GPL-3.0-or-later
// What the suites of the settings page on the real program share: a signed-in profile in a sandbox outside the shared
// temporary folder (no place for a library), two drives from a fixed list (the second a memory file system of its
// own when mounted), the elevation seam, and an X server for each test.
#pragma once

#include "shell/ProfileSupport.h"
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

namespace SettingsProgramSupport
{
using namespace TestSupport;
using namespace RoadSupport;

constexpr int nobody = 65534;

/** What the program has noted so far (the test build writes it with each component dump): when it painted its
    frames and when it took mouse presses. Empty when the program does not answer in time. */
struct FrameLog
{
    std::vector<juce::int64> frames, presses;
};

inline FrameLog frameLog (AppHarness& app, int timeoutMs = 10000)
{
    FrameLog log;
    if (app.dumpComponents (timeoutMs).isVoid())
        return log;
    for (const auto& line :
         juce::StringArray::fromLines (app.dataFolder().getChildFile ("test-hooks/frames.txt").loadFileAsString()))
    {
        const auto time = line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        if (line.startsWith ("frame "))
            log.frames.push_back (time);
        else if (line.startsWith ("press "))
            log.presses.push_back (time);
    }
    return log;
}

/** When the program took the first mouse press after the moment (a click the test sent then), or 0. Its events may
    wait a while in the X client library's queue, so the click counts from when the program handled it. */
inline juce::int64 pressAfter (juce::int64 moment, const FrameLog& log)
{
    for (const auto time : log.presses)
        if (time > moment)
            return time;
    return 0;
}

/** The user id that owns the item (a link itself, not its target), or -1. */
inline int ownerOf (const juce::File& item)
{
    struct stat info = {};
    return ::lstat (item.getFullPathName().toRawUTF8(), &info) == 0 ? (int) info.st_uid : -1;
}

/** Whether the file system holding the folder honours the set-user-id bit: the last mount of the longest mount
    point above it in the mount table lacks "nosuid". */
inline bool allowsSetUserId (const juce::File& folder)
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

/** Now on the monotonic clock, in nanoseconds: the clock of the frame times the test build writes. */
inline juce::int64 monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/** A test of the settings page on the real program. */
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
        return lineButton (app, family + " Content Folder", caption);
    }

    /** The button with the caption on the line whose name label has the text. */
    static std::optional<juce::Rectangle<int>> lineButton (AppHarness& app, const juce::String& name,
                                                           const juce::String& caption)
    {
        const auto line = waitForShown (app, "Label", name);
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

    /** Move on the family's line, the second drive chosen in the drive dialog, and "Move"; clickedAt, when given,
        gets the moment just before that last click. */
    static void moveToTheSecondDrive (AppHarness& app, const juce::String& shotName, juce::int64* clickedAt = nullptr)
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
        const auto button = waitForShown (app, "DialogButton", "Move");
        ASSERT_TRUE (button);
        if (clickedAt != nullptr)
            *clickedAt = monotonicNow();
        ASSERT_TRUE (app.click (button->getCentre()));
    }

    /** For a program run as nobody, which may not write where the Pellar family's default library would go: the
        default library goes to the drive with the most room, C, whose Talvo folder is root's and open to read
        only; the home is nobody's, and so are the libraries, on the second drive (Pellar's with 20 files of the
        user's own). Root only. */
    void prepareAnUnwritableDefault()
    {
        ASSERT_TRUE (writeDrives (root.getChildFile ("drives.json"),
                                  { { driveC(), "System", 300000000000 }, { secondDrive(), "Second", 100000000000 } }));
        const auto library = secondDrive().getChildFile ("Talvo/Pellar library");
        ASSERT_NO_FATAL_FAILURE (
            prepareProfile ({ { "Pellar", library },
                              { "Corvane", secondDrive().getChildFile ("Talvo/Corvane library") },
                              { "Kelvor", secondDrive().getChildFile ("Talvo/Kelvor library") } }));
        ASSERT_TRUE (driveC().getChildFile ("Talvo").createDirectory());
        ASSERT_NO_FATAL_FAILURE (fillLibrary (library, 20, 1000));
        ASSERT_TRUE (service.caFile().copyFileTo (caForNobody())); // the service's own folder is open to root alone
        ASSERT_EQ (0, runProcess ({ "chown", "-R", "65534:65534", root.getChildFile ("home").getFullPathName(),
                                    secondDrive().getFullPathName() }));
        ASSERT_EQ (0, runProcess ({ "chown", "-R", "0:0", driveC().getChildFile ("Talvo").getFullPathName() }));
        ASSERT_EQ (0, runProcess ({ "chmod", "0555", driveC().getChildFile ("Talvo").getFullPathName() }));
    }

    /** After prepareAnUnwritableDefault(): the Pellar family's settings name its library below C's Talvo folder,
        which nobody may write, so that each catalogue load asks for the rights to make it; that library. */
    juce::File pellarLibraryNobodyMayMake()
    {
        const auto library = driveC().getChildFile ("Talvo/Pellar library");
        const auto familySettings = ProfileSupport::sharedFolder (root).getChildFile ("Talvo/pellar/settings.json");
        EXPECT_TRUE (familySettings.replaceWithText (
            "{\"deep_verified\": true, \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + "}"));
        EXPECT_EQ (0, ::chown (familySettings.getFullPathName().toRawUTF8(), nobody, nobody));
        return library;
    }

    juce::File caForNobody() const { return root.getChildFile ("ca.pem"); }

    /** The environment for the program as nobody after prepareAnUnwritableDefault(), with the elevator. */
    std::map<juce::String, std::optional<juce::String>> environmentForNobody (const juce::String& elevator) const
    {
        auto settings = environment (root.getChildFile ("drives.json"), elevator);
        settings["LUMORA_CA_FILE"] = caForNobody().getFullPathName();
        return settings;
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
} // namespace SettingsProgramSupport
