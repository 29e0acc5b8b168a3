// SPDX-License-Identifier: GPL-3.0-or-later
// A move cut short by a kill (a crash, a power cut) at several points, then a new start: every file once, in the folder
// the settings name, and the user told. The move runs in a second process (folder_move_helper), killed with SIGKILL.
#include "products/folders/FolderTestSupport.h"
#include "products/folders/MoveRecord.h"

#include "Core/ChildProcess.h"
#include "support/ScopedMount.h"

#include <csignal>

using namespace FolderTests;
using TestSupport::ScopedMount;
using TestSupport::waitUntil;

namespace
{
using Tree = std::map<juce::String, juce::String>;

/** Where the new place lies. */
enum class Drive
{
    same,     // beside the old place
    other,    // on another drive (a tmpfs)
    exfat,    // on another drive that keeps times to the second (exFAT through FUSE)
    removable // beside the old place, both on a drive (a bind mount) that is away at the next start and back at the one
              // after
};

struct KillCase
{
    const char* name;
    bool isLibrary; // the Pellar library's move, else the user content's
    Drive drive;
    const char* phase; // "bringing": before the move is adopted; "adopted": once the settings name the new root
    int step;          // the step of the phase at which the move is killed
    bool finished;     // what the next start makes of it: finished, or undone
};

/** The files below the root by path, with their bytes; folders are left out. */
Tree filesBelow (const juce::File& root)
{
    Tree files;
    for (const auto& [path, content] : snapshot (root))
        if (! path.endsWithChar ('/'))
            files[path] = content;
    return files;
}
} // namespace

class MoveKilled : public FolderTest, public ::testing::WithParamInterface<KillCase>
{
};

TEST_P (MoveKilled, TheNextStartFindsEveryFileOnceWhereTheSettingsSay)
{
    const auto& c = GetParam();
    const auto acrossDrives = c.drive == Drive::other || c.drive == Drive::exfat;
    const auto usbData = at ("usb data"), usb = at ("usb");
    std::unique_ptr<ScopedMount> drive;
    if (c.drive == Drive::other)
        drive = std::make_unique<ScopedMount> (ScopedMount::tmpfs (at ("other drive"), "64m"));
    else if (c.drive == Drive::exfat)
        drive = std::make_unique<ScopedMount> (ScopedMount::exfat (at ("other drive")));
    else if (c.drive == Drive::removable)
    {
        ASSERT_TRUE (usbData.createDirectory());
        drive = std::make_unique<ScopedMount> (ScopedMount::bind (usbData, usb));
    }
    if (drive != nullptr)
    {
        SKIP_UNLESS_MOUNTED (*drive);
    }
    const auto base = acrossDrives ? drive->folder : sandbox.root();
    const auto oldBase = c.drive == Drive::removable ? usb : sandbox.root();
    const auto oldPlace = c.isLibrary ? oldBase.getChildFile ("U/Pellar library") : oldBase.getChildFile ("U"),
               newPlace = c.drive == Drive::removable ? usb.getChildFile (c.isLibrary ? "V/Pellar library" : "V")
                          : c.isLibrary               ? base.getChildFile ("V/Pellar library")
                                                      : base.getChildFile ("V");

    // Forty presets, brought one by one, and a file of another folder; the settings name the old folders.
    Tree files;
    const juce::String presets = c.isLibrary ? "" : "pellar/";
    for (int i = 0; i < 40; ++i)
        files[presets + "p" + juce::String (i).paddedLeft ('0', 2) + ".plr"] = "preset " + juce::String (i);
    files[c.isLibrary ? "Samples/kick.wav" : "corvane/X.cvp"] = "x";
    for (const auto& [path, content] : files)
        makeFile (oldPlace.getChildFile (path), content);
    if (c.isLibrary)
    {
        storeLibraryFolder ("Pellar", oldPlace);
    }
    else
    {
        settings.set ("/userpath", oldPlace.getFullPathName());
        ASSERT_TRUE (settings.save());
        for (const auto* family : { "Pellar", "Corvane" })
        {
            auto familyFile = familySettings (family);
            familyFile.set ("/user_folder",
                            oldPlace.getChildFile (juce::String (family).toLowerCase()).getFullPathName());
            ASSERT_TRUE (familyFile.save());
        }
    }
    // What the settings on the disk name: the move is adopted once it is the new place.
    const auto named = [&]
    {
        return c.isLibrary ? familySettings ("Pellar").get ("/library_folder", juce::String())
                           : Talvo::JsonFile (settings.getFile()).get ("/userpath", juce::String());
    };

    Talvo::ChildProcess mover;
    ASSERT_TRUE (
        mover.start ({ TestSupport::binaryFolder().getChildFile ("folder_move_helper").getFullPathName(),
                       c.isLibrary ? "library" : "user", newPlace.getFullPathName(), c.phase, juce::String (c.step) },
                     Talvo::ChildProcess::Output::captured));
    ASSERT_EQ (TestSupport::readLine (mover), "held");
    ASSERT_TRUE (mover.kill());
    ASSERT_TRUE (mover.waitForExit (TestSupport::hangBoundMs));
    ASSERT_EQ (MoveRecord::readAll().size(), 1u) << "the move was recorded before its first file";

    // Where it was cut short: nothing brought yet, some brought, adopted, some sources deleted.
    const auto brought = filesBelow (newPlace).size(), left = filesBelow (oldPlace).size();
    if (juce::String (c.phase) == "bringing")
    {
        EXPECT_EQ (named(), oldPlace.getFullPathName());
        if (c.step == 1)
            EXPECT_EQ (brought, 0u);
        else
            EXPECT_TRUE (brought > 0 && brought < files.size()) << brought;
    }
    else
    {
        EXPECT_EQ (named(), newPlace.getFullPathName());
        if (acrossDrives && c.step > 1)
        {
            EXPECT_TRUE (left > 0 && left < files.size()) << left;
        }
    }

    const juce::String what = c.isLibrary ? "the Pellar library folder" : "the user content";
    if (c.drive == Drive::removable)
    {
        // A start with the drive away: the move waits, nothing changes, and the user hears what for.
        const auto staging = MoveRecord::readAll().at (0).staging[0];
        const auto onTheDrive = snapshot (usbData);
        const auto namedBefore = named();
        drive.reset();
        settings.load();
        start();
        ASSERT_TRUE (waitUntil ([this] { return recorder.events.size() > 0; }));
        EXPECT_EQ (recorder.events,
                   juce::StringArray ("error:The move of " + what + " to " + newPlace.getFullPathName()
                                      + " was cut short, and " + staging
                                      + " cannot be reached: the move ends at a start that finds its drive there. "
                                        "Until then, some files may be missing from both folders."));
        EXPECT_EQ (MoveRecord::readAll().size(), 1u);
        EXPECT_EQ (named(), namedBefore);
        EXPECT_EQ (snapshot (usbData), onTheDrive);

        // Back again.
        manager.reset();
        recorder.events.clear();
        drive = std::make_unique<ScopedMount> (ScopedMount::bind (usbData, usb));
        ASSERT_TRUE (drive->reason.isEmpty()) << drive->reason;
    }

    // The next start.
    settings.load();
    start();
    ASSERT_TRUE (waitUntil ([this] { return recorder.events.size() > 0; }));

    const auto place = c.finished ? newPlace : oldPlace, other = c.finished ? oldPlace : newPlace;
    EXPECT_EQ (named(), place.getFullPathName());
    if (c.isLibrary)
        EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), place);
    else
        for (const auto* family : { "pellar", "corvane" })
            EXPECT_EQ (ProductManager::getUserFolder (family), place.getChildFile (family));
    EXPECT_EQ (filesBelow (place), files) << "every file whole where the settings name its folder";
    EXPECT_EQ (filesBelow (other), Tree()) << "and nowhere else";
    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:The move of " + what + " to " + newPlace.getFullPathName() + " was cut short; "
                                  + (c.finished ? juce::String ("it is finished now.")
                                                : "it is undone now, and "
                                                      + juce::String (c.isLibrary ? "the library" : "the user content")
                                                      + " stays in " + oldPlace.getFullPathName() + ".")));
}

const KillCase killCases[] = {
    { "one_drive_before_the_first_file", false, Drive::same, "bringing", 1, false },
    { "one_drive_halfway", false, Drive::same, "bringing", 21, false },
    { "one_drive_right_after_the_adoption", false, Drive::same, "adopted", 1, true },
    { "one_drive_halfway_through_placing", false, Drive::same, "adopted", 21, true },
    { "across_drives_before_the_first_file", false, Drive::other, "bringing", 1, false },
    { "across_drives_halfway", false, Drive::other, "bringing", 61, false },
    { "across_drives_right_after_the_adoption", false, Drive::other, "adopted", 1, true },
    { "across_drives_halfway_through_deleting_the_sources", false, Drive::other, "adopted", 63, true },
    { "to_exfat_halfway_through_deleting_the_sources", false, Drive::exfat, "adopted", 63, true },
    { "removable_drive_halfway_while_bringing", false, Drive::removable, "bringing", 21, false },
    { "removable_drive_halfway_through_placing", false, Drive::removable, "adopted", 21, true },
    { "library_one_drive_halfway", true, Drive::same, "bringing", 21, false },
    { "library_one_drive_halfway_through_placing", true, Drive::same, "adopted", 21, true },
    { "library_across_drives_halfway", true, Drive::other, "bringing", 61, false },
    { "library_across_drives_halfway_through_deleting_the_sources", true, Drive::other, "adopted", 63, true },
    { "library_on_a_removable_drive_halfway_through_placing", true, Drive::removable, "adopted", 21, true },
};

INSTANTIATE_TEST_SUITE_P (Table, MoveKilled, ::testing::ValuesIn (killCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The VST2 plug-ins move as one batch, with administrator rights where needed, in a process the test cannot hold at
// a step: a move of theirs cut short is laid out as a kill leaves it, one plug-in moved and one not, the record
// written, and the settings naming the old folder or, once adopted, the new one.
namespace
{
struct Vst2Case
{
    const char* name;
    bool adopted; // the settings name the new folder
};
} // namespace

class Vst2MoveKilled : public FolderTest, public ::testing::WithParamInterface<Vst2Case>
{
};

TEST_P (Vst2MoveKilled, TheNextStartFindsEveryPluginOnceWhereTheSettingsSay)
{
    const auto adopted = GetParam().adopted;
    const auto from = at ("VST2"), to = at ("New VST2");
    makeFile (to.getChildFile ("Pellar.dll"), "pellar");
    makeFile (from.getChildFile ("Corvane.dll"), "corvane");
    MoveRecord record (MoveRecord::Kind::vst2);
    record.from = from.getFullPathName();
    record.to = to.getFullPathName();
    record.names = { "Pellar.dll", "Corvane.dll" };
    ASSERT_TRUE (record.write());
    // The families' settings are saved before the application's: they name the new folder either way.
    for (const auto* family : { "pellar", "corvane" })
    {
        auto familyFile = familySettings (family);
        familyFile.set ("/vst2path", to.getFullPathName());
        ASSERT_TRUE (familyFile.save());
    }
    settings.set ("/vst2path", (adopted ? to : from).getFullPathName());
    ASSERT_TRUE (settings.save());

    start();
    ASSERT_TRUE (waitUntil ([this] { return recorder.events.size() > 0; }));

    const auto place = adopted ? to : from, other = adopted ? from : to;
    EXPECT_EQ (filesBelow (place), (Tree { { "Corvane.dll", "corvane" }, { "Pellar.dll", "pellar" } }));
    EXPECT_EQ (filesBelow (other), Tree());
    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
    EXPECT_EQ (settings.get ("/vst2path", juce::String()), place.getFullPathName());
    for (const auto* family : { "pellar", "corvane" })
        EXPECT_EQ (familySettings (family).get ("/vst2path", juce::String()), place.getFullPathName()) << family;
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:The move of the VST2 plug-ins to " + to.getFullPathName() + " was cut short; "
                                  + (adopted ? juce::String ("it is finished now.")
                                             : "it is undone now, and they stay in " + from.getFullPathName() + ".")));
}

const Vst2Case vst2Cases[] = {
    { "before_the_adoption", false },
    { "after_the_adoption", true },
};

INSTANTIATE_TEST_SUITE_P (Table, Vst2MoveKilled, ::testing::ValuesIn (vst2Cases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A library move killed between its first two record writes: the record names its staging folder and no folder yet.
TEST_F (FolderTest, ALibraryMoveKilledBeforeItNamedItsFolderIsSweptAtTheNextStart)
{
    const auto from = at ("Pellar library"), to = at ("New library");
    makeFile (from.getChildFile ("Samples/kick.wav"), "kick");
    storeLibraryFolder ("Pellar", from);
    const auto staging = to.getChildFile (".lumora-move-abc123");
    makeFile (staging.getChildFile (".kick.wav.1-1.partial"), "ki");
    MoveRecord record (MoveRecord::Kind::library);
    record.from = from.getFullPathName();
    record.to = to.getFullPathName();
    record.staging.add (staging.getFullPathName());
    ASSERT_TRUE (record.write());

    start();

    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
    EXPECT_FALSE (staging.exists());
    EXPECT_EQ (snapshot (from), (Tree { { "Samples/", "" }, { "Samples/kick.wav", "kick" } }));
    EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), from);
}
