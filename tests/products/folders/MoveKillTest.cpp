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
    const auto oldRoot = at ("U"), newRoot = (c.acrossDrives ? drive->folder : sandbox.root()).getChildFile ("V");

    // Forty presets of one family, brought one by one, and one of another; the settings name the old folders.
    Tree files;
    for (int i = 0; i < 40; ++i)
        files["pellar/p" + juce::String (i).paddedLeft ('0', 2) + ".plr"] = "preset " + juce::String (i);
    files["corvane/X.cvp"] = "x";
    for (const auto& [path, content] : files)
        makeFile (oldRoot.getChildFile (path), content);
    settings.set ("/userpath", oldRoot.getFullPathName());
    ASSERT_TRUE (settings.save());
    for (const auto* family : { "Pellar", "Corvane" })
    {
        auto familyFile = familySettings (family);
        familyFile.set ("/user_folder", oldRoot.getChildFile (juce::String (family).toLowerCase()).getFullPathName());
        ASSERT_TRUE (familyFile.save());
    }

    Talvo::ChildProcess mover;
    ASSERT_TRUE (mover.start ({ TestSupport::binaryFolder().getChildFile ("folder_move_helper").getFullPathName(),
                                newRoot.getFullPathName(), c.phase, juce::String (c.step) },
                              Talvo::ChildProcess::Output::captured));
    ASSERT_EQ (TestSupport::readLine (mover), "held");
    ASSERT_TRUE (mover.kill());
    ASSERT_TRUE (mover.waitForExit (10000));
    ASSERT_EQ (MoveRecord::readAll().size(), 1u) << "the move was recorded before its first file";

    // Where it was cut short: nothing brought yet, some brought, adopted, some sources deleted.
    const auto brought = filesBelow (newRoot).size(), left = filesBelow (oldRoot).size();
    if (juce::String (c.phase) == "bringing")
    {
        EXPECT_EQ (Talvo::JsonFile (settings.getFile()).get ("/userpath", juce::String()), oldRoot.getFullPathName());
        if (c.step == 1)
            EXPECT_EQ (brought, 0u);
        else
            EXPECT_TRUE (brought > 0 && brought < files.size()) << brought;
    }
    else
    {
        EXPECT_EQ (Talvo::JsonFile (settings.getFile()).get ("/userpath", juce::String()), newRoot.getFullPathName());
        if (c.acrossDrives && c.step > 1)
            EXPECT_TRUE (left > 0 && left < files.size()) << left;
    }

    // The next start.
    settings.load();
    start();
    ASSERT_TRUE (waitUntil ([this] { return recorder.events.size() > 0; }));

    const auto root = c.finished ? newRoot : oldRoot, other = c.finished ? oldRoot : newRoot;
    EXPECT_EQ (settings.get ("/userpath", juce::String()), root.getFullPathName());
    for (const auto& [path, content] : files)
    {
        const auto family = path.upToFirstOccurrenceOf ("/", false, false);
        EXPECT_EQ (ProductManager::getUserFolder (family), root.getChildFile (family)) << path;
    }
    EXPECT_EQ (filesBelow (root), files) << "every file whole where the settings name its folder";
    EXPECT_EQ (filesBelow (other), Tree()) << "and nowhere else";
    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
    EXPECT_EQ (recorder.events, juce::StringArray ("error:The move of the user content to " + newRoot.getFullPathName()
                                                   + " was cut short; "
                                                   + (c.finished ? juce::String ("it is finished now.")
                                                                 : "it is undone now, and the user content stays in "
                                                                       + oldRoot.getFullPathName() + ".")));
}

const KillCase killCases[] = {
    { "one_drive_before_the_first_file", false, "bringing", 1, false },
    { "one_drive_halfway", false, "bringing", 21, false },
    { "one_drive_right_after_the_adoption", false, "adopted", 1, true },
    { "one_drive_halfway_through_placing", false, "adopted", 21, true },
    { "across_drives_before_the_first_file", true, "bringing", 1, false },
    { "across_drives_halfway", true, "bringing", 61, false },
    { "across_drives_right_after_the_adoption", true, "adopted", 1, true },
    { "across_drives_halfway_through_deleting_the_sources", true, "adopted", 63, true },
};

INSTANTIATE_TEST_SUITE_P (Table, MoveKilled, ::testing::ValuesIn (killCases),
                          [] (const auto& info) { return std::string (info.param.name); });
