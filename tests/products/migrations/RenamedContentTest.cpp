// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/MigrationTestSupport.h"

#include "products/migrations/RenamedContent.h"

using namespace MigrationTests;

// Moves renamed preset folders and single presets on disk and checks that the user's preset lists
// are rewritten to match. The direct tests lay out presets and CSV lists below the sandbox, call
// migrateRenamedContent with the old place, the new place, a flag that is true for a folder, and
// the user folder, then compare file contents and list bytes. File contents differ where two files
// could be mixed up, so a lost, overwritten or wrongly kept copy shows. RenameList, at the end,
// reaches the same migration through catalogue lines, whose placeholder paths are resolved first
// and can be refused.
class RenamedContent : public FolderTest
{
protected:
    juce::File presets() const { return folder ("Pellar library/Presets"); }
    juce::File user() const { return folder ("User Content/pellar"); }
    juce::File list (const char* name) const { return user().getChildFile (name); }

    /** The list's bytes, line ends included. */
    juce::String bytesOf (const char* name) const { return list (name).loadFileAsString(); }
};

TEST_F (RenamedContent, FolderMovesFileByFileAndTheListsFollow)
{
    // List entries name a preset by its path below the presets folder without ".fxp", so this file
    // is the entry "Old/a".
    makeFile (presets().getChildFile ("Old/a.fxp"), "a");
    makeFile (presets().getChildFile ("Old/Sub/b.fxp"), "b");
    makeFile (presets().getChildFile ("Old/.hidden.fxp"), "hidden");
    // One line for each way an entry can appear: followed by a further column, twice on a line
    // with a semicolon between, and as an absolute Windows path with backslashes. "MyOld/a"
    // contains "Old/a" but does not start there, so a plain text replacement would wrongly turn it
    // into "MyNew/a". The line ends are mixed on purpose: CRLF, a lone CR and LF.
    makeFile (list ("likes.csv"), "\"Old/a\",5\r\n"
                                  "\"Old/a\";\"Old/a\"\r\n"
                                  "\"MyOld/a\"\r\n"
                                  "\"Old/Sub/b\"\r"
                                  "\"C:\\Talvo\\Pellar library\\Presets\\Old\\a\"\n");
    // The CRLF is what makes an unwanted write visible: a rewritten list comes out with LF line
    // ends, so even a write that changed no entry would alter these bytes.
    makeFile (list ("history.csv"), "\"Other\"\r\n");

    migrateRenamedContent (presets().getChildFile ("Old"), presets().getChildFile ("New"), true, user());

    // Folders appear in a snapshot with a closing slash and an empty value. The hidden file has to
    // be listed too, as it moves like the others.
    EXPECT_EQ (snapshot (presets().getChildFile ("New")),
               (std::map<juce::String, juce::String> {
                   { "a.fxp", "a" }, { "Sub/", "" }, { "Sub/b.fxp", "b" }, { ".hidden.fxp", "hidden" } }));
    EXPECT_EQ (snapshot (presets().getChildFile ("Old")), (std::map<juce::String, juce::String> { { "Sub/", "" } }))
        << "the emptied sub-folder keeps the old folder";

    // A rewritten list gets LF throughout, so the lone CR after "Old/Sub/b" becomes a line feed as
    // well. The rest of each line, such as the ",5" and the semicolon, is kept.
    EXPECT_EQ (bytesOf ("likes.csv"), "\"New/a\",5\n"
                                      "\"New/a\";\"New/a\"\n"
                                      "\"MyOld/a\"\n"
                                      "\"New/Sub/b\"\n"
                                      "\"C:\\Talvo\\Pellar library\\Presets\\New\\a\"\n");
    EXPECT_EQ (bytesOf ("history.csv"), "\"Other\"\r\n") << "a list without the presets is not written";
    // A list the user never had must not be created by the migration.
    EXPECT_FALSE (list ("bookmarks.csv").exists());
}

TEST_F (RenamedContent, AnEmptiedFolderGoesWithTheSystemsLitter)
{
    // A flat folder, unlike the one with "Sub" in the test above: once its single file has moved
    // nothing is left below it, so the folder itself is removed.
    makeFile (presets().getChildFile ("Solo/a.fxp"), "a");

    migrateRenamedContent (presets().getChildFile ("Solo"), presets().getChildFile ("Duo"), true, user());

    EXPECT_FALSE (presets().getChildFile ("Solo").exists());
    EXPECT_EQ (presets().getChildFile ("Duo/a.fxp").loadFileAsString(), "a");
}

TEST_F (RenamedContent, CasesWhereTheListsStayAsTheyAre)
{
    struct Case
    {
        const char* name;
        const char* sourceFile; // below the presets folder; nullptr: none
        const char* targetFile; // made beforehand; nullptr: none
        // Serves twice: it is written to targetFile beforehand and expected there afterwards. With
        // "old" the target therefore equals the source, which is written as "old" too, and with
        // "new" it differs.
        const char* expectedAtTarget;
        bool sourceRemains;
    };
    const Case cases[] = {
        // The new place holds the same bytes already: the old copy goes. With other bytes (the user's edits of the
        // old one, say) both stay where they are.
        { "present_at_both_places", "Old/a.fxp", "New/a.fxp", "old", false },
        { "present_at_both_places_with_other_bytes", "Old/a.fxp", "New/a.fxp", "new", true },
        { "already_migrated", nullptr, nullptr, nullptr, false },
        { "not_a_preset", "Old/a.fxp.bak", nullptr, "old", false },
        // "New" is a file, so nothing can be moved below it: the entries keep pointing at the old place.
        { "move_failed", "Old/a.fxp", "New", "new", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case needs an empty presets folder. "move_failed" puts a file at "New", which could
        // not be made where an earlier case had left a folder of that name.
        presets().deleteRecursively();
        // The same entry serves every case, even where no preset "Old/a" exists. Its CRLF would
        // turn into LF if the list were written at all.
        const auto listText = "\"Old/a\"\r\n";
        makeFile (list ("likes.csv"), listText);
        if (c.sourceFile != nullptr)
            makeFile (presets().getChildFile (c.sourceFile), "old");
        if (c.targetFile != nullptr)
            makeFile (presets().getChildFile (c.targetFile), c.expectedAtTarget);

        migrateRenamedContent (presets().getChildFile ("Old"), presets().getChildFile ("New"), true, user());

        EXPECT_EQ (bytesOf ("likes.csv"), listText);
        if (c.sourceFile != nullptr)
        {
            EXPECT_EQ (presets().getChildFile (c.sourceFile).existsAsFile(), c.sourceRemains);
            // Without a targetFile the expected place is worked out from the source:
            // "Old/a.fxp.bak" loses everything up to its first slash and becomes "New/a.fxp.bak".
            // That file does move, but it is no preset, so the list stays.
            const auto target = c.targetFile != nullptr
                                    ? juce::String (c.targetFile)
                                    : "New/" + juce::String (c.sourceFile).fromFirstOccurrenceOf ("/", false, false);
            EXPECT_EQ (presets().getChildFile (target).loadFileAsString(), c.expectedAtTarget);
        }
    }
}

TEST_F (RenamedContent, SingleFileMovesWithItsListEntries)
{
    makeFile (presets().getChildFile ("Pads/PD Glass.fxp"), "glass");
    // The second entry begins with the whole name of the moved preset but goes on, so it must not
    // match. The last line has no line end, and the rewrite must not add one.
    makeFile (list ("bookmarks.csv"), "\"Pads/PD Glass\"\n\"Pads/PD Glass Choir\"");

    // "Pads/Renamed" does not exist yet, so the move has to create the target's parent folder.
    migrateRenamedContent (presets().getChildFile ("Pads/PD Glass.fxp"),
                           presets().getChildFile ("Pads/Renamed/PD Crystal.fxp"), false, user());

    EXPECT_FALSE (presets().getChildFile ("Pads/PD Glass.fxp").exists());
    EXPECT_EQ (presets().getChildFile ("Pads/Renamed/PD Crystal.fxp").loadFileAsString(), "glass");
    EXPECT_EQ (bytesOf ("bookmarks.csv"), "\"Pads/Renamed/PD Crystal\"\n\"Pads/PD Glass Choir\"");
}

TEST_F (RenamedContent, OnePlaceUnderTwoNamesLosesNothing)
{
    makeFile (presets().getChildFile ("Old/a.fxp"), "a");
    makeFile (presets().getChildFile ("single.fxp"), "s");

    // Both names lead to the same place. Since an old copy is removed when the new place already
    // holds the same bytes, comparing a file with itself would otherwise delete the only copy.
    migrateRenamedContent (presets().getChildFile ("Old"), presets().getChildFile ("Old/"), true, user());
    migrateRenamedContent (presets().getChildFile ("single.fxp"), presets().getChildFile ("./single.fxp"), false,
                           user());

    EXPECT_EQ (presets().getChildFile ("Old/a.fxp").loadFileAsString(), "a");
    EXPECT_EQ (presets().getChildFile ("single.fxp").loadFileAsString(), "s");
}

// A stop ends the move between files: the lists still follow the preset that moved, since it is found at its old
// place no more, and the next run moves the rest.
TEST_F (RenamedContent, AStopLeavesTheRestAndTheListsFollowWhatMoved)
{
    makeFile (presets().getChildFile ("Old/a.fxp"), "a");
    makeFile (presets().getChildFile ("Old/b.fxp"), "b");
    makeFile (user().getChildFile ("likes.csv"), "\"Old/a\"\n\"Old/b\"\n");

    int asked = 0;
    // The callback is asked before going on. The first call gives 1 > 1, false, and one file
    // moves; the second gives 2 > 1, true, and the run ends with one file left.
    migrateRenamedContent (presets().getChildFile ("Old"), presets().getChildFile ("New"), true, user(),
                           [&asked] { return ++asked > 1; });

    // The order in which a folder is read is not fixed, so either file may have moved first. The
    // test finds out which and expects the other to have stayed.
    const auto moved = presets().getChildFile ("New/a.fxp").existsAsFile() ? "a" : "b";
    const auto stayed = juce::String (moved) == "a" ? "b" : "a";
    EXPECT_TRUE (presets().getChildFile ("New").getChildFile (moved + juce::String (".fxp")).existsAsFile());
    EXPECT_TRUE (presets().getChildFile ("Old").getChildFile (stayed + juce::String (".fxp")).existsAsFile());
    const auto likes = user().getChildFile ("likes.csv").loadFileAsString();
    EXPECT_TRUE (likes.contains ("\"New/" + juce::String (moved) + "\"")) << likes;
    EXPECT_TRUE (likes.contains ("\"Old/" + juce::String (stayed) + "\"")) << likes;

    // No stop this time. The run has to cope with a target folder that already exists and a list
    // that is half rewritten, and it removes "Old" once that is empty.
    migrateRenamedContent (presets().getChildFile ("Old"), presets().getChildFile ("New"), true, user());
    EXPECT_EQ (snapshot (presets()),
               (std::map<juce::String, juce::String> { { "New/", "" }, { "New/a.fxp", "a" }, { "New/b.fxp", "b" } }));
    EXPECT_EQ (user().getChildFile ("likes.csv").loadFileAsString(), "\"New/a\"\n\"New/b\"\n");
}

//==============================================================================
class RenameList : public CatalogueTest
{
};

TEST_F (RenameList, EntriesFromTheCatalogueGoThroughTheCheckedResolver)
{
    const auto presets = library ("Pellar").getChildFile ("Presets");
    makeFile (presets.getChildFile ("Old/a.fxp"), "a");
    const auto outside = makeFile (sandbox.root().getChildFile ("outside.fxp"), "outside");
    makeFile (presets.getChildFile ("keep.fxp"), "keep");
    makeFile (presets.getChildFile ("x.fxp"), "x");
    makeFile (userFolder ("Pellar").getChildFile ("likes.csv"), "\"Old/a\"\n\"keep\"\n");

    // Each line is an old and a new place around " > ", and a closing slash marks a folder. The
    // bad lines stand between two good ones, so the last assertions also show that a refused line
    // does not end the run.
    load ({}, { "$pellar$/Presets/Old/ > $pellar$/Presets/New/",
                "$pellar$/Presets/keep.fxp",                                    // no separator: skipped
                "$pellar$/Presets/../../outside.fxp > $pellar$/Presets/in.fxp", // leaves the library: refused
                "$pellar$/Presets/keep.fxp > $kelvor$/keep.fxp",                // no such family: nowhere to go
                "$pellar$/Presets/keep.fxp > /tmp/keep.fxp",                    // no placeholder: refused
                "$pellar$/Presets/x.fxp > $pellar$/Presets/y.fxp > z" });       // split at the first separator

    EXPECT_EQ (presets.getChildFile ("New/a.fxp").loadFileAsString(), "a");
    EXPECT_EQ (userFolder ("Pellar").getChildFile ("likes.csv").loadFileAsString(), "\"New/a\"\n\"keep\"\n");

    EXPECT_EQ (outside.loadFileAsString(), "outside");
    EXPECT_FALSE (presets.getChildFile ("in.fxp").exists());
    EXPECT_EQ (presets.getChildFile ("keep.fxp").loadFileAsString(), "keep") << "never deleted for a bad target";
    // Only the first separator counts: the source is "x.fxp" and all that follows is the target,
    // so the file ends up with " > z" in its name.
    EXPECT_EQ (presets.getChildFile ("y.fxp > z").loadFileAsString(), "x");
    // Two lines count here, the one that climbs out with ".." and the one without a placeholder.
    // The lower bound leaves room for further refusals.
    EXPECT_GE (ProductTests::logLinesWith ("Path from the service refused"), 2);
}
