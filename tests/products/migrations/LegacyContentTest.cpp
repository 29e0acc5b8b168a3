// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/MigrationTestSupport.h"

#include "products/migrations/LegacyContent.h"

#include <algorithm>

using namespace MigrationTests;

namespace
{
// Strips the trailing star, which marks a starred entry but is no part of its file name:
// "Leads/Name*" gives "Leads/Name", the path below the presets folder to which callers add ".fxp".
juce::String withoutStar (const juce::String& entry)
{
    return entry.trimCharactersAtEnd ("*");
}

/** Where the clean-up puts a legacy factory preset: its name, " SL" for a starred one, in its current form. */
juce::String factoryPresetName (const juce::String& entry)
{
    // The category before the first slash is dropped; an entry without a slash would give an empty
    // name.
    const auto name = withoutStar (entry).fromFirstOccurrenceOf ("/", false, false);
    // " SL" is added before the name is brought up to date, so a "Leads/KB Tine*" would pass
    // through "KB Tine SL.fxp" and end as "SY Tine SL.fxp".
    return currentPresetFileName (name + (entry.endsWithChar ('*') ? " SL" : "") + ".fxp");
}

// Collects the folder names before the slash, each once and in the order of the table, so that a
// test can treat the first one differently from the rest.
juce::StringArray categoriesOf (const juce::StringArray& entries)
{
    juce::StringArray categories;
    for (const auto& entry : entries)
        categories.addIfNotAlreadyThere (entry.upToFirstOccurrenceOf ("/", false, false));
    return categories;
}
} // namespace

// Fixture for running the clean-up directly on a Pellar library in the test's own folder. The path
// helpers only build paths; a test creates what it needs with makeFile and then compares the tree.
class LegacyCleanup : public FolderTest
{
protected:
    juce::File library() const { return folder ("Pellar library"); }
    juce::File presets() const { return library().getChildFile ("Presets"); }
    juce::File factory() const { return presets().getChildFile ("Factory Presets"); }

    // The clean-up takes the presets folder as text with a slash at its end. No stop callback is
    // passed, so the run goes through to its end.
    void cleanup() const { cleanupLegacyPellarContent (presets().getFullPathName() + "/"); }

    /** Every legacy factory preset in its category folder, holding its own entry as text. */
    void makeLegacyFactoryPresets() const
    {
        // With the entry as its content, a file can still be traced to its source after it has
        // been moved and renamed. The star never reaches the disk: a starred preset starts under
        // its plain name.
        for (const auto& entry : legacyFactoryPresetPaths())
            makeFile (presets().getChildFile (withoutStar (entry) + ".fxp"), entry);
    }
};

TEST_F (LegacyCleanup, FactoryPresetsLeaveTheirCategoryFolders)
{
    const auto& entries = legacyFactoryPresetPaths();
    const auto categories = categoriesOf (entries);
    // The first category keeps a user's file and stays; a second one is needed to see an emptied
    // folder go.
    ASSERT_GE (categories.size(), 2) << "the table names at least two categories";
    // Without a starred entry the " SL" naming would go untested.
    ASSERT_TRUE (std::any_of (entries.begin(), entries.end(), [] (const auto& e) { return e.endsWithChar ('*'); }));

    makeLegacyFactoryPresets();
    makeFile (presets().getChildFile (categories[0] + "/My own notes.txt"), "mine");

    cleanup();

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (entry);
        // A missing file reads as empty text, so this comparison also proves that the preset has
        // arrived.
        EXPECT_EQ (factory().getChildFile (factoryPresetName (entry)).loadFileAsString(), entry);
        EXPECT_FALSE (presets().getChildFile (withoutStar (entry) + ".fxp").exists());
    }

    EXPECT_EQ (presets().getChildFile (categories[0] + "/My own notes.txt").loadFileAsString(), "mine")
        << "a category folder holding the user's files stays";
    // Starts at 1 because category 0 still holds the user's notes.
    for (int i = 1; i < categories.size(); ++i)
        EXPECT_FALSE (presets().getChildFile (categories[i]).exists()) << categories[i];

    // Names and contents are both compared, so a second renaming or another " SL" would show up
    // here.
    const auto cleaned = snapshot (library());
    cleanup();
    EXPECT_EQ (snapshot (library()), cleaned) << "a second run changes nothing";
}

TEST_F (LegacyCleanup, LibraryWithoutLegacyContentOnlyGainsTheFactoryFolder)
{
    cleanup(); // the presets folder does not exist yet either
    // In a snapshot, folders are keys ending in a slash with an empty value, and files map to
    // their text. The two entries are therefore the whole library.
    EXPECT_EQ (snapshot (library()),
               (std::map<juce::String, juce::String> { { "Presets/", "" }, { "Presets/Factory Presets/", "" } }));
}

TEST_F (LegacyCleanup, AStopRequestLeavesTheRestForTheNextRun)
{
    makeLegacyFactoryPresets();
    const auto before = snapshot (presets());

    // The callback asks for a stop from its first call, so no preset may be moved.
    cleanupLegacyPellarContent (presets().getFullPathName() + "/", [] { return true; });

    auto after = snapshot (presets());
    // The factory folder may be created before the stop is noticed. Erasing a key that is absent
    // does nothing, so the comparison holds either way.
    after.erase ("Factory Presets/");
    EXPECT_EQ (after, before);
}

TEST_F (LegacyCleanup, RelativeOrEmptyFolderTouchesNothing)
{
    // The working folder belongs to the whole process, so it is remembered here and put back
    // before the final check. Inside the empty "work" folder, anything made from a relative path
    // would be seen.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder ("work").createDirectory());
    ASSERT_TRUE (folder ("work").setAsCurrentWorkingDirectory());

    cleanupLegacyPellarContent ("Presets/");
    cleanupLegacyPellarContent ("");

    EXPECT_TRUE (workingFolder.setAsCurrentWorkingDirectory());
    EXPECT_TRUE (snapshot (folder ("work")).empty());
}

TEST_F (LegacyCleanup, VolumeSuffixesLeaveOnlyTheFolderName)
{
    struct Case
    {
        const char* folder;
        const char* expected;
    };
    // " Vol.1" vanishes entirely, while a higher volume keeps its number: "PACK VOL.2" becomes
    // "PACK 2". Upper and lower case are treated alike. The expected names must differ from each
    // other, or one folder would block the other's renaming.
    const Case cases[] = {
        { "Pack Vol.1", "Pack" },     { "PACK VOL.2", "PACK 2" }, { "Pack Vol.3", "Pack 3" },
        { "Trance vol.1", "Trance" }, { " Vol.1", " Vol.1" }, // no name would be left
        { "Plain", "Plain" },
    };

    // The library's own path has a volume text in it: only the sub-folders' own names change.
    const auto presetsFolder = folder ("Library Vol.2/Presets");
    // "AR" is already a current code, so the preset keeps its name and only the folder changes.
    // The content records the folder it started in.
    for (const auto& c : cases)
        makeFile (presetsFolder.getChildFile (juce::String (c.folder) + "/AR Inside.fxp"), c.folder);

    cleanupLegacyPellarContent (presetsFolder.getFullPathName() + "/");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        EXPECT_EQ (presetsFolder.getChildFile (juce::String (c.expected) + "/AR Inside.fxp").loadFileAsString(),
                   c.folder);
    }
    EXPECT_TRUE (folder ("Library Vol.2/Presets/Factory Presets").isDirectory());
}

TEST_F (LegacyCleanup, AVolumeFolderNeverReplacesAnExistingOne)
{
    // Three targets that already exist: "Trance" is a folder with content, "Lead 2" is a file and
    // "Bass 3" is an empty folder. Only the last may give way.
    makeFile (presets().getChildFile ("Trance Vol.1/AR One.fxp"), "legacy");
    makeFile (presets().getChildFile ("Trance/AR One.fxp"), "mine");
    makeFile (presets().getChildFile ("Lead Vol.2/AR Two.fxp"), "legacy");
    makeFile (presets().getChildFile ("Lead 2"), "a file, not a folder");
    makeFile (presets().getChildFile ("Bass Vol.3/AR Three.fxp"), "legacy");
    ASSERT_TRUE (presets().getChildFile ("Bass 3").createDirectory()); // empty: taken over

    cleanup();

    EXPECT_EQ (presets().getChildFile ("Trance/AR One.fxp").loadFileAsString(), "mine");
    EXPECT_EQ (presets().getChildFile ("Trance Vol.1/AR One.fxp").loadFileAsString(), "legacy");
    EXPECT_EQ (presets().getChildFile ("Lead 2").loadFileAsString(), "a file, not a folder");
    EXPECT_EQ (presets().getChildFile ("Lead Vol.2/AR Two.fxp").loadFileAsString(), "legacy");
    EXPECT_EQ (presets().getChildFile ("Bass 3/AR Three.fxp").loadFileAsString(), "legacy");
    EXPECT_FALSE (presets().getChildFile ("Bass Vol.3").exists());
    // One line each for "Trance Vol.1" and "Lead Vol.2"; taking over the empty "Bass 3" is no
    // refusal.
    EXPECT_EQ (ProductTests::logLinesWith ("Not renamed"), 2);
}

TEST (CurrentPresetFileName, Table)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    // Two rules work together. "xp Pack01 ba Lead" moves the code to the front and puts the pack
    // in brackets, giving "BA [Pack01] Lead"; old codes are then replaced, such as KB by SY or WB
    // by BA. Brackets go only around a BPM figure, so "(fast)" keeps its own.
    const Case cases[] = {
        { "xp Pack01 ba Lead.fxp", "BA [Pack01] Lead.fxp" },
        { "XP Pack kb Soft Keys.fxp", "SY [Pack] Soft Keys.fxp" }, // the moved code is renamed too
        { "SYN Lead.fxp", "SY Lead.fxp" },
        { "syn Lead.fxp", "SY Lead.fxp" },
        { "drm Kick.fxp", "DR Kick.fxp" },
        { "KB Tine.fxp", "SY Tine.fxp" },
        { "fl Air.fxp", "WW Air.fxp" },
        { "ar Pulse (128 BPM).fxp", "AR Pulse 128 BPM.fxp" },
        { "wb Low (90 BPM) Mix.fxp", "BA Low 90 BPM Mix.fxp" },
        { "AR Pulse.fxp", "AR Pulse.fxp" },
        { "AR Pulse (fast).fxp", "AR Pulse (fast).fxp" },
        { "BA [Pack01] Lead.fxp", "BA [Pack01] Lead.fxp" },
        // Too short for the expansion rule: the name keeps its form.
        { "XP Pack01.fxp", "XP Pack01.fxp" },
        { "XP Pack01 ba.fxp", "XP Pack01 ba.fxp" },
        { "XP  ba Lead.fxp", "XP  ba Lead.fxp" },
        { "a", "a" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (currentPresetFileName (c.name), c.expected);
        // Every result must map to itself, otherwise each further clean-up would rename the same
        // file again.
        EXPECT_EQ (currentPresetFileName (c.expected), c.expected) << "a current name is final";
    }
}

TEST_F (LegacyCleanup, PresetFilesTakeTheirCurrentNames)
{
    // Each file holds its old name, so the expected map below reads as new name to old name. The
    // text file and the name starting with a dot show which files are left alone although they
    // carry an old code.
    const auto leads = presets().getChildFile ("Leads");
    for (const auto* name : { "xp Pack01 ba Lead.fxp", "SYN Lead.fxp", "KB Tine.fxp", "ar Pulse (128 BPM).fxp",
                              "AR Pulse.fxp", "KB Notes.txt", ".KB Hidden.fxp", "xp Pack ~a Pad.fxp" })
        makeFile (leads.getChildFile (name), name);
    makeFile (presets().getChildFile ("KB Loose.fxp"), "directly in the presets folder");

    cleanup();

    std::map<juce::String, juce::String> expected {
        { "BA [Pack01] Lead.fxp", "xp Pack01 ba Lead.fxp" },
        { "SY Lead.fxp", "SYN Lead.fxp" },
        { "SY Tine.fxp", "KB Tine.fxp" },
        { "AR Pulse 128 BPM.fxp", "ar Pulse (128 BPM).fxp" },
        { "AR Pulse.fxp", "AR Pulse.fxp" },
        { "KB Notes.txt", "KB Notes.txt" },
        { ".KB Hidden.fxp", ".KB Hidden.fxp" },
        { "~A [Pack] Pad.fxp", "xp Pack ~a Pad.fxp" }, // a name, never a home folder
    };
    EXPECT_EQ (snapshot (leads), expected);
    // Presets are renamed inside the sub-folders only; one lying directly in the presets folder
    // keeps its old code.
    EXPECT_TRUE (presets().getChildFile ("KB Loose.fxp").existsAsFile());
}

TEST_F (LegacyCleanup, RenamesNeverOverwriteTheUsersFiles)
{
    const auto& entries = legacyFactoryPresetPaths();
    const auto entry = entries[0];
    const auto category = entry.upToFirstOccurrenceOf ("/", false, false);
    const auto legacyName = withoutStar (entry).fromFirstOccurrenceOf ("/", false, false) + ".fxp";
    makeFile (presets().getChildFile (withoutStar (entry) + ".fxp"), "legacy");
    // The user's file occupies the legacy preset's target under the name before its update, with "
    // SL" for a starred entry. Dropping four characters removes ".fxp" so that the suffix goes
    // before it.
    makeFile (
        factory().getChildFile (legacyName.dropLastCharacters (4) + (entry.endsWithChar ('*') ? " SL" : "") + ".fxp"),
        "the user's own");

    // Both KB files want an SY name that is taken: the bells differ in content, the organs are
    // identical.
    const auto keys = presets().getChildFile ("Keys");
    makeFile (keys.getChildFile ("KB Bell.fxp"), "legacy bell");
    makeFile (keys.getChildFile ("SY Bell.fxp"), "the user's bell");
    makeFile (keys.getChildFile ("KB Organ.fxp"), "same organ");
    makeFile (keys.getChildFile ("SY Organ.fxp"), "same organ");

    cleanup();

    // The legacy preset stays in its category folder, which therefore stays; both take their current names.
    EXPECT_EQ (presets().getChildFile (category).getChildFile (currentPresetFileName (legacyName)).loadFileAsString(),
               "legacy");
    // The user's file has itself been given the current name, with its content untouched.
    EXPECT_EQ (factory().getChildFile (factoryPresetName (entry)).loadFileAsString(), "the user's own");

    EXPECT_EQ (snapshot (keys), (std::map<juce::String, juce::String> { { "KB Bell.fxp", "legacy bell" },
                                                                        { "SY Bell.fxp", "the user's bell" },
                                                                        { "SY Organ.fxp", "same organ" } }))
        << "a byte-identical source is a redundant copy and goes";
    // The factory preset and "KB Bell" are the two refusals; the identical organ is removed
    // without such a line.
    EXPECT_EQ (ProductTests::logLinesWith ("Not renamed"), 2);
}

TEST_F (LegacyCleanup, LegacySkinArchivesAreDeleted)
{
    const auto skins = library().getChildFile ("Skins");
    for (const auto& name : legacySkinNames())
        makeFile (skins.getChildFile (name + ".zip"));
    // Near misses that must stay: an archive with an unlisted name, and a listed name with another
    // extension.
    makeFile (skins.getChildFile ("My Skin [real].zip"));
    makeFile (skins.getChildFile (legacySkinNames()[0] + ".png"));

    cleanup();

    // The archives above are made from the same list, so a lost or added name would go unnoticed
    // without this fixed count.
    EXPECT_EQ (legacySkinNames().size(), 7);
    EXPECT_EQ (snapshot (skins),
               (std::map<juce::String, juce::String> { { "My Skin [real].zip", "content" },
                                                       { legacySkinNames()[0] + ".png", "content" } }));
}

//==============================================================================
class LegacyCleanupJob : public ProductTests::ManagerTest
{
};

// Runs the clean-up as the manager starts it when a family is added, rather than by a direct call.
TEST_F (LegacyCleanupJob, SettingUpThePellarFamilyCleansItsLibrary)
{
    const auto library = sandbox.root().getChildFile ("Pellar library");
    // The library folders are saved before start(), so that the settings are in place when the
    // families are added.
    auto s = familySettings ("Pellar");
    s.set ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (s.save());

    const auto entry = legacyFactoryPresetPaths()[0];
    makeFile (library.getChildFile ("Presets/" + withoutStar (entry) + ".fxp"), entry);
    const auto corvane = sandbox.root().getChildFile ("Corvane library");
    auto c = familySettings ("Corvane");
    c.set ("/library_folder", corvane.getFullPathName());
    ASSERT_TRUE (c.save());
    // The same legacy preset in the same layout, so only the family can make the difference.
    makeFile (corvane.getChildFile ("Presets/" + withoutStar (entry) + ".fxp"), entry);

    start();
    manager->addFamily ("Corvane");
    manager->addFamily ("Pellar");

    const auto moved = library.getChildFile ("Presets/Factory Presets/" + factoryPresetName (entry));
    // The move happens in the background, so it has to be waited for.
    EXPECT_TRUE (TestSupport::waitUntil ([&moved] { return moved.existsAsFile(); }));
    // The reset must come before the last check: while a job could still be waiting, a missing
    // Corvane folder would prove nothing.
    manager.reset(); // drains the pools: whatever was queued has run
    EXPECT_FALSE (corvane.getChildFile ("Presets/Factory Presets").exists()) << "only the Pellar family is cleaned";
}
