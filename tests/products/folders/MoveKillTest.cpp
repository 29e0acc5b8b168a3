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

struct KillCase
{
    const char* name;
    bool isLibrary; // the Pellar library's move, else the user content's
    bool acrossDrives;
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
    std::unique_ptr<ScopedMount> drive;
    if (c.acrossDrives)
    {
        drive = std::make_unique<ScopedMount> (ScopedMount::tmpfs (at ("other drive"), "64m"));
        SKIP_UNLESS_MOUNTED (*drive);
    }
    const auto base = c.acrossDrives ? drive->folder : sandbox.root();
    const auto oldPlace = c.isLibrary ? at ("U/Pellar library") : at ("U"),
               newPlace = c.isLibrary ? base.getChildFile ("V/Pellar library") : base.getChildFile ("V");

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
    ASSERT_TRUE (mover.waitForExit (10000));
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
        if (c.acrossDrives && c.step > 1)
        {
            EXPECT_TRUE (left > 0 && left < files.size()) << left;
        }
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
    const juce::String what = c.isLibrary ? "the Pellar library folder" : "the user content";
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:The move of " + what + " to " + newPlace.getFullPathName() + " was cut short; "
                                  + (c.finished ? juce::String ("it is finished now.")
                                                : "it is undone now, and "
                                                      + juce::String (c.isLibrary ? "the library" : "the user content")
                                                      + " stays in " + oldPlace.getFullPathName() + ".")));
}

const KillCase killCases[] = {
    { "one_drive_before_the_first_file", false, false, "bringing", 1, false },
    { "one_drive_halfway", false, false, "bringing", 21, false },
    { "one_drive_right_after_the_adoption", false, false, "adopted", 1, true },
    { "one_drive_halfway_through_placing", false, false, "adopted", 21, true },
    { "across_drives_before_the_first_file", false, true, "bringing", 1, false },
    { "across_drives_halfway", false, true, "bringing", 61, false },
    { "across_drives_right_after_the_adoption", false, true, "adopted", 1, true },
    { "across_drives_halfway_through_deleting_the_sources", false, true, "adopted", 63, true },
    { "library_one_drive_halfway", true, false, "bringing", 21, false },
    { "library_one_drive_halfway_through_placing", true, false, "adopted", 21, true },
    { "library_across_drives_halfway", true, true, "bringing", 61, false },
    { "library_across_drives_halfway_through_deleting_the_sources", true, true, "adopted", 63, true },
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
        if (adopted)
        {
            EXPECT_EQ (familySettings (family).get ("/vst2path", juce::String()), to.getFullPathName()) << family;
        }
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
