// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/MigrationTestSupport.h"

#include "products/migrations/LegacyContent.h"

#include <atomic>
#include <map>
#include <thread>

using namespace MigrationTests;

namespace
{
// The prefix goes in front of the effect folder's name and carries its own slash: with "" a preset
// lands in chorus/ directly below the folder, with "FX Presets/" it lands in FX Presets/chorus/.
void convertFx (const juce::File& folder, const juce::String& prefix)
{
    convertFxPresetsInFolder (fxPresetCodes, fxPresetSuffixes, folder, prefix);
}
} // namespace

//==============================================================================
using FxPresetConversion = FolderTest;

// Each legacy file holds the code or suffix that named it, so the content found after the
// conversion tells which table row put it there. Preset names are shared within a table, Lush for
// codes and Pad for suffixes. Two codes leading to one effect would therefore meet at the same
// Lush.plrfxp and fail the test, while a code and a suffix that both name chorus do not collide.
TEST_F (FxPresetConversion, EveryCodeAndEverySuffixNamesItsEffectFolder)
{
    // The tables' sizes, and rows that tell: the first and last of each, codes of three characters and with a digit,
    // and the effects whose older names differ between the code and the suffix table (analog phaser, ring modulator).
    EXPECT_EQ (fxPresetCodes.size(), 31u);
    EXPECT_EQ (fxPresetSuffixes.size(), 48u);
    // Expected folders are written out by hand here. The later loop over the whole table takes its
    // expectation from the table itself, so it cannot notice a wrong effect name; these rows can.
    const std::pair<const char*, const char*> codeRows[] = {
        { "CH ", "chorus" },         { "AP ", "analog_phaser_a" },    { "RM ", "ringmod" }, { "WW ", "wah_wah" },
        { "ACH ", "analog_chorus" }, { "AE1 ", "analog_ensemble_a" }, { "TOL ", "gain" },   { "ANA ", "analyzer" },
    };
    // A suffix names its folder literally, without the dot: ".analog_phaser a" gives
    // "analog_phaser a" with a space, while the code "AP " leads to "analog_phaser_a".
    const char* const suffixRows[] = { ".chorus", ".analog_phaser a", ".ring_mod", ".trancegate", ".shape" };

    const auto presets = folder ("FX Presets");
    // The codes end in a space that belongs to them, so "CH " and "Lush.plfx" join to "CH
    // Lush.plfx".
    for (const auto& row : fxPresetCodes)
        makeFile (presets.getChildFile (juce::String (row.code) + "Lush.plfx"), row.code);
    // Here the suffix is the whole file extension, dot included, as in "Pad.chorus".
    for (const auto* suffix : fxPresetSuffixes)
        makeFile (presets.getChildFile (juce::String ("Pad") + suffix), suffix);

    convertFx (presets, "");

    for (const auto& [code, effect] : codeRows)
    {
        SCOPED_TRACE (code);
        EXPECT_EQ (presets.getChildFile (juce::String (effect) + "/Lush.plrfxp").loadFileAsString(), code);
    }
    for (const auto* suffix : suffixRows)
    {
        SCOPED_TRACE (suffix);
        EXPECT_EQ (presets.getChildFile (juce::String (suffix).substring (1) + "/Pad.plrfxp").loadFileAsString(),
                   suffix);
    }

    // Every other row too: a code's preset goes to the folder of its effect, a suffix's to the folder it names.
    for (const auto& row : fxPresetCodes)
    {
        SCOPED_TRACE (row.code);
        EXPECT_EQ (presets.getChildFile (juce::String (row.effect) + "/Lush.plrfxp").loadFileAsString(), row.code);
    }
    for (const auto* suffix : fxPresetSuffixes)
    {
        SCOPED_TRACE (suffix);
        EXPECT_EQ (presets.getChildFile (juce::String (suffix).substring (1) + "/Pad.plrfxp").loadFileAsString(),
                   suffix);
    }
    // The search is not recursive: it sees just the top folder, where the legacy files were made,
    // and not the converted ones in their effect folders. A preset left behind by a name clash
    // would show up here.
    EXPECT_TRUE (presets.findChildFiles (juce::File::findFiles, false).isEmpty()) << "every legacy preset moved";
}

// Runs all the names through one conversion of one folder, each file holding its own original name
// so that a converted preset can be traced to its source. The expected names differ from each
// other even where case is ignored, so chorus and CHORUS being one folder on some file systems
// does no harm.
TEST_F (FxPresetConversion, NamesTable)
{
    struct Case
    {
        const char* file;
        const char* expected; // below the converted folder; nullptr: the file stays
    };
    // In "CH Lush 1.2.plfx" the code goes and so does everything from the first dot on, which
    // leaves "Lush 1"; "CH .hidden.plfx" would leave nothing and stays. "CH.plfx" lacks the space
    // that is part of the code. Default becomes 0Default when the effect comes from a suffix, but
    // keeps its name when it comes from a code. Suffixes match in any case, codes do not.
    const Case cases[] = {
        { "CH Lush 1.2.plfx", "FX Presets/chorus/Lush 1.plrfxp" },
        { "ACH Wide.insert", "FX Presets/analog_chorus/Wide.plrfxp" },
        { "Default.chorus", "FX Presets/chorus/0Default.plrfxp" },
        { "Pad.analog_phaser a", "FX Presets/analog_phaser a/Pad.plrfxp" },
        { "Bright.CHORUS", "FX Presets/CHORUS/Bright.plrfxp" }, // the folder as the file writes it
        { "CH Default.plfx", "FX Presets/chorus/Default.plrfxp" },
        { "XY Lush.plfx", nullptr },
        { "ch Lush.plfx", nullptr }, // codes compare exactly
        { "CH.plfx", nullptr },
        { "CH .plfx", nullptr }, // no name would be left
        { "CH .hidden.plfx", nullptr },
        { "Notes.txt", nullptr },
        { "Bass/CH Lush.plfx", nullptr }, // only the folder's own files
    };

    const auto userPresets = folder ("pellar/User presets");
    for (const auto& c : cases)
        makeFile (userPresets.getChildFile (c.file), c.file);

    // With this prefix the results go one level deeper than in the library's own folder, which is
    // why the expected paths begin with "FX Presets/".
    convertFx (userPresets, "FX Presets/");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // A file that must stay is checked by its content as well, so one replaced under the same
        // name would fail too.
        if (c.expected == nullptr)
        {
            EXPECT_EQ (userPresets.getChildFile (c.file).loadFileAsString(), c.file);
        }
        else
        {
            EXPECT_FALSE (userPresets.getChildFile (c.file).exists());
            EXPECT_EQ (userPresets.getChildFile (c.expected).loadFileAsString(), c.file);
        }
    }
}

// Covers the three ways a target can be taken: by a different preset, where both files stay; by an
// identical one, where the legacy file goes; and by another legacy preset converted in the same
// run.
TEST_F (FxPresetConversion, ExistingPresetsAreNeverOverwritten)
{
    const auto presets = folder ("FX Presets");
    makeFile (presets.getChildFile ("CH Lush.plfx"), "legacy");
    makeFile (presets.getChildFile ("chorus/Lush.plrfxp"), "the user's own");
    makeFile (presets.getChildFile ("FL Sweep.plfx"), "same");
    makeFile (presets.getChildFile ("flanger/Sweep.plrfxp"), "same");
    // Two legacy presets with one new name: the second finds the first there.
    makeFile (presets.getChildFile ("PH Swirl 1.1.plfx"), "first");
    // Both names are cut at the first dot after the code, so "Swirl 1.1" and "Swirl 1.2" both
    // become phaser/Swirl 1.plrfxp.
    makeFile (presets.getChildFile ("PH Swirl 1.2.plfx"), "second");

    convertFx (presets, "");

    EXPECT_EQ (presets.getChildFile ("CH Lush.plfx").loadFileAsString(), "legacy");
    EXPECT_EQ (presets.getChildFile ("chorus/Lush.plrfxp").loadFileAsString(), "the user's own");
    EXPECT_FALSE (presets.getChildFile ("FL Sweep.plfx").exists()) << "a byte-identical copy is redundant";
    EXPECT_EQ (presets.getChildFile ("flanger/Sweep.plrfxp").loadFileAsString(), "same");

    // Which of the two is converted first depends on the order in which the folder is listed. The
    // test therefore gathers the contents from all three possible places and sorts them, and asks
    // just that neither is lost.
    juce::StringArray swirls;
    for (const auto* name : { "PH Swirl 1.1.plfx", "PH Swirl 1.2.plfx", "phaser/Swirl 1.plrfxp" })
        if (const auto f = presets.getChildFile (name); f.existsAsFile())
            swirls.add (f.loadFileAsString());
    swirls.sort (false);
    EXPECT_EQ (swirls, juce::StringArray ({ "first", "second" })) << "both presets survive";
    // One line is for CH Lush and one for the Swirl that came second. The identical Sweep is
    // removed without such a line.
    EXPECT_EQ (ProductTests::logLinesWith ("Not renamed"), 2);
}

// Trance gate presets are told by the extension alone, in any case, and all go to one effect
// folder, so no table is passed. Default gets its leading 0 here as with the suffixes, files in
// subfolders are left alone, and an occupied name keeps both files.
TEST_F (FxPresetConversion, TranceGatePresets)
{
    const auto presets = folder ("pellar/User presets");
    for (const auto* name : { "Default.pltp", "Gate.PLTP", "Lush.plfx", "Sub/Deep.pltp" })
        makeFile (presets.getChildFile (name), name);
    makeFile (presets.getChildFile ("FX Presets/trancegate/Taken.plrfxp"), "the user's own");
    makeFile (presets.getChildFile ("Taken.pltp"), "legacy");

    convertTranceGatePresetsInFolder (presets, "FX Presets/");

    EXPECT_EQ (presets.getChildFile ("FX Presets/trancegate/0Default.plrfxp").loadFileAsString(), "Default.pltp");
    EXPECT_EQ (presets.getChildFile ("FX Presets/trancegate/Gate.plrfxp").loadFileAsString(), "Gate.PLTP");
    EXPECT_TRUE (presets.getChildFile ("Lush.plfx").existsAsFile());
    EXPECT_TRUE (presets.getChildFile ("Sub/Deep.pltp").existsAsFile());
    EXPECT_EQ (presets.getChildFile ("FX Presets/trancegate/Taken.plrfxp").loadFileAsString(), "the user's own");
    EXPECT_EQ (presets.getChildFile ("Taken.pltp").loadFileAsString(), "legacy");
}

//==============================================================================
using LegacyUserFiles = FolderTest;

// Which files move depends on their place or name: those directly in User presets or User samples,
// and lists such as LIKES.csv at any depth and in any case. Each source file holds its own
// relative path, so the target's contents show where every file came from.
TEST_F (LegacyUserFiles, UserFilesMoveAndOccupiedPlacesKeepTheirData)
{
    const auto source = folder ("Public/Documents/Talvo/pellar");
    const auto target = folder ("User Content/pellar");
    for (const auto* name : { "User presets/x.plr", "User presets/Bass/x.plr", "deep/er/LIKES.csv",
                              "User samples/s.wav", "settings.json", "bookmarks.csv", "favorites.csv" })
        makeFile (source.getChildFile (name), name);
    // These four bytes are the "size 4" in the log line expected below. A list with data is kept
    // and the legacy one stays in the source.
    makeFile (target.getChildFile ("bookmarks.csv"), "mine");
    // An empty file counts as a free place: it holds nothing to lose, so the legacy list replaces
    // it.
    makeFile (target.getChildFile ("favorites.csv"), "");

    moveLegacyUserFiles (source, target);

    // Comparing the whole tree also catches what should not be there, such as an empty "User
    // presets/Bass/" folder made for a file that did not move.
    EXPECT_EQ (snapshot (target), (std::map<juce::String, juce::String> {
                                      { "User presets/", "" },
                                      { "User presets/x.plr", "User presets/x.plr" },
                                      { "User samples/", "" },
                                      { "User samples/s.wav", "User samples/s.wav" },
                                      { "deep/", "" },
                                      { "deep/er/", "" },
                                      { "deep/er/LIKES.csv", "deep/er/LIKES.csv" },
                                      { "bookmarks.csv", "mine" },
                                      { "favorites.csv", "favorites.csv" },
                                  }));
    EXPECT_TRUE (source.getChildFile ("User presets/Bass/x.plr").existsAsFile()) << "its folder is Bass";
    EXPECT_TRUE (source.getChildFile ("settings.json").existsAsFile());
    EXPECT_EQ (source.getChildFile ("bookmarks.csv").loadFileAsString(), "bookmarks.csv");
    EXPECT_EQ (ProductTests::logLinesWith ("Destination already exists with size 4 and date "), 1);
    EXPECT_EQ (ProductTests::logLinesWith ("Destination already exists but is 0 bytes, replacing"), 1);
}

//==============================================================================
class PellarUserContent : public CatalogueTest
{
};

// One catalogue of a single product and whether the migration should run for it. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores.
struct VersionCase
{
    const char* name;
    CatalogueProduct product;
    bool applies;
};

// The base is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class MoveVersions : public CatalogueTest, public ::testing::WithParamInterface<VersionCase>
{
};

// The log is checked besides the file, so a case that does not apply must not even start the
// migration.
TEST_P (MoveVersions, OnlyPellarFromVersion450MovesTheUserContent)
{
    const auto& c = GetParam();
    makeFile (oldSharedFolder ("Pellar").getChildFile ("likes.csv"), "old likes");

    load ({ c.product });

    EXPECT_EQ (userFolder ("Pellar").getChildFile ("likes.csv").existsAsFile(), c.applies);
    EXPECT_EQ (ProductTests::logLinesWith ("Installing Pellar 4.5.0 or later, moving user content to new folder"),
               c.applies ? 1 : 0);
}

// The first two rows have a version that is high enough, so only the id or the family can hold the
// move back. 4.10.0 shows that versions compare number by number: as text it would sort before
// 4.5.0.
const VersionCase moveCases[] = {
    { "unknown_id", { 230448, "PELLAR", "9.0.0" }, false }, { "other_family", { 230447, "CORVANE", "9.0.0" }, false },
    { "v4_4_9", { 230447, "PELLAR", "4.4.9" }, false },     { "v4_5_0", { 230447, "PELLAR", "4.5.0" }, true },
    { "v4_10_0", { 230447, "PELLAR", "4.10.0" }, true },
};

INSTANTIATE_TEST_SUITE_P (Table, MoveVersions, ::testing::ValuesIn (moveCases),
                          [] (const auto& info) { return std::string (info.param.name); });

class MergeVersions : public CatalogueTest, public ::testing::WithParamInterface<VersionCase>
{
};

// The key folder is a folder with a 32-character name inside the family's folder. Merging copies
// its contents one level up, keeping subfolders: key/Sub/user.txt also appears as Sub/user.txt.
// This happens in both the old shared folder and the user folder, and the family's flag is saved
// afterwards.
TEST_P (MergeVersions, KeyFoldersMergeOncePerFamilyFromTheirVersion)
{
    const auto& c = GetParam();
    const juce::String family = juce::String (c.product.family).equalsIgnoreCase ("PELLAR") ? "Pellar" : "Corvane";
    const juce::String key (juce::String::repeatedString ("k", 32));
    makeFile (oldSharedFolder (family).getChildFile (key + "/shared.txt"), "shared");
    makeFile (userFolder (family).getChildFile (key + "/Sub/user.txt"), "user");

    load ({ c.product });

    EXPECT_EQ (oldSharedFolder (family).getChildFile ("shared.txt").existsAsFile(), c.applies);
    EXPECT_EQ (userFolder (family).getChildFile ("Sub/user.txt").existsAsFile(), c.applies);
    EXPECT_EQ (savedFlag ("/merge/" + family.toLowerCase()), c.applies);
    EXPECT_TRUE (userFolder (family).getChildFile (key + "/Sub/user.txt").existsAsFile()) << "nothing is deleted";

    if (! c.applies)
        return;

    // Merged once: a newer file in the key folder stays unmerged afterwards.
    makeFile (userFolder (family).getChildFile (key + "/Sub/user.txt"), "newer");
    // The time is set an hour ahead so that the key folder's file is clearly newer than the merged
    // copy. If the merge ran again and let newer files win, "newer" would replace "user" and the
    // test would notice.
    ASSERT_TRUE (userFolder (family)
                     .getChildFile (key + "/Sub/user.txt")
                     .setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    load ({ c.product });
    EXPECT_EQ (userFolder (family).getChildFile ("Sub/user.txt").loadFileAsString(), "user");
}

// Each family has a row just below its first merging version and one exactly on it: 4.5.5 for
// Pellar and 2.0.5 for Corvane.
const VersionCase mergeCases[] = {
    { "pellar_4_5_4", { 230447, "PELLAR", "4.5.4" }, false },
    { "pellar_4_5_5", { 230447, "PELLAR", "4.5.5" }, true },
    { "corvane_2_0_4", { 227757, "CORVANE", "2.0.4" }, false },
    { "corvane_2_0_5", { 227757, "CORVANE", "2.0.5" }, true },
};

INSTANTIATE_TEST_SUITE_P (Table, MergeVersions, ::testing::ValuesIn (mergeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The two conversions have separate flags because they start at different versions. An
// installation at 5.3.6 converts its effect presets and must still convert its trance gate presets
// once it reaches 5.3.7.
TEST_F (PellarUserContent, FxConversionFrom530AndTranceGateFrom537EachOnce)
{
    const auto libraryFx = library ("Pellar").getChildFile ("FX Presets");
    const auto userPresets = userFolder ("Pellar").getChildFile ("User presets");
    // A lambda because the same four files are needed twice: for the first conversions, and again
    // to show that later ones are left alone.
    const auto makeLegacy = [&]
    {
        makeFile (libraryFx.getChildFile ("CH Lush.plfx"), "fx");
        makeFile (libraryFx.getChildFile ("Gate.pltp"), "gate");
        makeFile (userPresets.getChildFile ("CH Lush.plfx"), "user fx");
        makeFile (userPresets.getChildFile ("Gate.pltp"), "user gate");
    };
    makeLegacy();

    load ({ { 251439, "PELLAR", "5.3.6" } });

    EXPECT_EQ (libraryFx.getChildFile ("chorus/Lush.plrfxp").loadFileAsString(), "fx");
    EXPECT_EQ (userPresets.getChildFile ("FX Presets/chorus/Lush.plrfxp").loadFileAsString(), "user fx");
    EXPECT_TRUE (libraryFx.getChildFile ("Gate.pltp").existsAsFile());
    EXPECT_TRUE (savedFlag ("/rename/pellar"));
    EXPECT_FALSE (savedFlag ("/rename_tg/pellar"));

    load ({ { 251439, "PELLAR", "5.3.7" } });

    EXPECT_EQ (libraryFx.getChildFile ("trancegate/Gate.plrfxp").loadFileAsString(), "gate");
    EXPECT_EQ (userPresets.getChildFile ("FX Presets/trancegate/Gate.plrfxp").loadFileAsString(), "user gate");
    EXPECT_TRUE (savedFlag ("/rename_tg/pellar"));

    // Converted once per installation: later legacy files stay as they are.
    ASSERT_TRUE (libraryFx.getChildFile ("chorus/Lush.plrfxp").deleteFile());
    // The converted library presets are removed so that their places are free. Otherwise the
    // occupied target, and not the saved flag, could decide what becomes of the new legacy files.
    ASSERT_TRUE (libraryFx.getChildFile ("trancegate/Gate.plrfxp").deleteFile());
    makeLegacy();
    load ({ { 251439, "PELLAR", "5.3.7" } });
    EXPECT_TRUE (libraryFx.getChildFile ("CH Lush.plfx").existsAsFile());
    EXPECT_TRUE (libraryFx.getChildFile ("Gate.pltp").existsAsFile());
}

TEST_F (PellarUserContent, CallsFromAJobThreadRunOnTheMessageThread)
{
    // The family and product are added directly and not through a catalogue, so no load has queued
    // these migrations and only the two calls below can start them.
    manager->addFamily ("Pellar");
    product::Instance pellar;
    pellar.id = 251439;
    pellar.family = "PELLAR";
    pellar.version = "5.3.7";
    manager->addProduct (std::move (pellar));
    const auto legacy = makeFile (library ("Pellar").getChildFile ("FX Presets/CH Lush.plfx"));

    std::thread installer (
        [this]
        {
            manager->renameFxPresets (251439);
            manager->renameTranceGatePresets (251439);
        });
    // Joining here blocks the message thread, so work handed over to it cannot have run yet. That
    // makes the two checks that follow independent of timing.
    installer.join();

    EXPECT_TRUE (legacy.existsAsFile()) << "nothing ran on the job's thread";
    EXPECT_FALSE (settings.get ("/rename/pellar", false));

    // Waits for the flag of the second call. The effect conversion was asked for first and is
    // expected to be finished by then, which the next checks rely on.
    EXPECT_TRUE (TestSupport::waitUntil ([this] { return settings.get ("/rename_tg/pellar", false); }));
    EXPECT_FALSE (legacy.existsAsFile());
    EXPECT_TRUE (savedFlag ("/rename/pellar"));
}

// A catalogue load only decides which migrations apply: their walks wait on the general pool while the window goes
// on. A reset removes them unrun and their flags stay unset, so the next load runs them whole.
TEST_F (PellarUserContent, TheWalksRunOnTheGeneralPoolAndAWalkNotRunRunsAgain)
{
    const juce::String key (juce::String::repeatedString ("k", 32));
    const auto libraryFx = library ("Pellar").getChildFile ("FX Presets");
    const auto presets = library ("Pellar").getChildFile ("Presets");
    // One pair of legacy file and new place for each migration: user-content move, key folder
    // merge, effect presets, trance gate presets and rename list. Every new place starts out
    // empty, so its existence proves that a walk ran.
    const std::pair<juce::File, juce::File> migrations[] = {
        { oldSharedFolder ("Pellar").getChildFile ("likes.csv"), userFolder ("Pellar").getChildFile ("likes.csv") },
        { oldSharedFolder ("Pellar").getChildFile (key + "/merged.txt"),
          oldSharedFolder ("Pellar").getChildFile ("merged.txt") },
        { libraryFx.getChildFile ("CH Lush.plfx"), libraryFx.getChildFile ("chorus/Lush.plrfxp") },
        { libraryFx.getChildFile ("Gate.pltp"), libraryFx.getChildFile ("trancegate/Gate.plrfxp") },
        { presets.getChildFile ("Old/a.fxp"), presets.getChildFile ("New/a.fxp") },
    };
    // The move and the rename list have no flag in this list; for them only the files tell whether
    // they ran.
    const char* flags[] = { "/merge/pellar", "/rename/pellar", "/rename_tg/pellar" };
    for (const auto& [legacy, current] : migrations)
        makeFile (legacy, legacy.getFileName());

    const auto expectUntouched = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        for (const auto& [legacy, current] : migrations)
        {
            EXPECT_TRUE (legacy.existsAsFile()) << legacy.getFullPathName();
            EXPECT_FALSE (current.exists()) << current.getFullPathName();
        }
        // Both the settings in memory and the file on disk are checked: a flag set too early in
        // either would make the next load skip a walk that never ran.
        for (const auto* flag : flags)
            EXPECT_FALSE (settings.get (flag, false) || savedFlag (flag)) << flag;
    };
    // Two products are needed because the migrations hang on different ids: in these tests 230447
    // brings the move and the merge, 251439 the two preset conversions.
    const auto products = { CatalogueProduct { 230447, "PELLAR", "5.3.7" },
                            CatalogueProduct { 251439, "PELLAR", "5.3.7" } };
    // Each entry reads "old > new", and $pellar$ stands for the family's library folder, so
    // Presets/Old/a.fxp is expected at Presets/New/a.fxp.
    const std::vector<std::string> renames = { "$pellar$/Presets/Old/ > $pellar$/Presets/New/" };

    // This gate is never signalled: the queued walks have to go away through the reset and not by
    // running.
    const auto held = loadBehindHeldPool (products, renames);
    expectUntouched ("queued behind the held pool");

    manager->reset();
    ASSERT_TRUE (ProductTests::settleGeneralPool (*manager));
    expectUntouched ("removed unrun");

    const auto gate = loadBehindHeldPool (products, renames);
    expectUntouched ("queued again");
    gate->signal();
    ASSERT_TRUE (ProductTests::settleGeneralPool (*manager));
    // The files were written with their legacy names as content, so the check holds for renamed
    // ones too: chorus/Lush.plrfxp must contain "CH Lush.plfx".
    for (const auto& [legacy, current] : migrations)
        EXPECT_EQ (current.loadFileAsString(), legacy.getFileName()) << current.getFullPathName();
    for (const auto* flag : flags)
        EXPECT_TRUE (savedFlag (flag)) << flag;
}

// A migration asked for while a user-content move is under way waits for the move to end and then works where the
// move put the family's folder: the legacy file lands beside the moved files, not in the old folder the move emptied.
TEST_F (PellarUserContent, AMigrationDuringAUserContentMoveWaitsAndFollowsIt)
{
    // The load comes before the legacy file exists, so its own migration finds nothing to move. It
    // leaves the product in the manager for the explicit call later on.
    load ({ { 230447, "PELLAR", "4.5.0" } });
    const auto legacy = makeFile (oldSharedFolder ("Pellar").getChildFile ("likes.csv"), "old likes");
    makeFile (userFolder ("Pellar").getChildFile ("A.plr"), "a");
    const auto newRoot = sandbox.root().getChildFile ("New Content");

    std::atomic<bool> held { false };
    juce::WaitableEvent release { true }; // stays signalled: the later steps go on too
    // Opens the hold on every way out, also when a failed ASSERT returns early; otherwise the move
    // would go on waiting. Declared after the event, it is destroyed first and so never signals a
    // dead one.
    const juce::ScopeGuard released { [&release] { release.signal(); } };
    // The hook keeps the move under way until the release, but wakes every 5 ms to ask shouldStop,
    // so a cancelled move can still end.
    manager->holdMove = [&] (const std::function<bool()>& shouldStop)
    {
        held = true;
        while (! shouldStop() && ! release.wait (5))
        {
        }
    };
    bool moved = false;
    manager->setUserFolder (newRoot.getFullPathName(), true, [&moved] { moved = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&held] { return held.load(); }));

    // As an installation asks for it: the walk either waits for its turn or, beside the move, has run.
    manager->moveLegacyUserContent (230447);
    // Accepts either outcome, so a migration that wrongly ran beside the move ends the wait at
    // once and fails at the checks of the folders below, which say more than a timeout.
    ASSERT_TRUE (TestSupport::waitUntil (
        [&legacy]
        {
            return ! legacy.exists()
                   || ProductTests::logLinesWith ("A content migration waits for the user-content move") == 1;
        }));
    release.signal();
    // The order matters: the migration can only go on after the move has ended, so the pool is
    // settled after the move's callback and not before.
    ASSERT_TRUE (TestSupport::waitUntil ([&moved] { return moved; }));
    ASSERT_TRUE (ProductTests::settleGeneralPool (*manager));

    EXPECT_EQ (ProductManager::getUserFolder ("Pellar"), newRoot.getChildFile ("pellar"));
    // A.plr was brought by the move and likes.csv by the migration. The exact comparison shows
    // that both reached the new root and nothing else did.
    EXPECT_EQ (snapshot (newRoot.getChildFile ("pellar")),
               (std::map<juce::String, juce::String> { { "A.plr", "a" }, { "likes.csv", "old likes" } }));
    EXPECT_FALSE (userFolder ("Pellar").exists()) << "the old folder kept what the migration put there";
    EXPECT_FALSE (legacy.exists());
}
