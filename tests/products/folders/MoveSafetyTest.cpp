// SPDX-License-Identifier: GPL-3.0-or-later
// What no folder move may do however the folders are named or used meanwhile: delete the only copy of a file. One
// folder under two names (a link, a case-insensitive drive, a bind mount), a source written after its copy, names
// that are not UTF-8, and a source folder the move may read but not change.
#include "products/folders/FolderTestSupport.h"
#include "products/folders/MoveRecord.h"
#include "products/migrations/RenamedContent.h"

#include "Core/FolderWalk.h"
#include "support/ScopedMount.h"

#include <fstream>

using namespace FolderTests;
using TestSupport::namesThatAreNotUtf8;
using TestSupport::ScopedMount;
using TestSupport::waitUntil;

namespace
{
using Tree = std::map<juce::String, juce::String>;
using Bytes = std::map<std::string, std::string>;

/** Every file below the root by its path as bytes, with its bytes; a folder ends in "/". Read with the standard
    library's own walk, apart from the code under test. */
Bytes bytesBelow (const juce::File& root)
{
    Bytes tree;
    const std::filesystem::path top (root.getFullPathName().toStdString());
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it (top, error), end; ! error && it != end; it.increment (error))
    {
        const auto relative = std::filesystem::relative (it->path(), top).native();
        if (it->is_directory())
            tree[relative + "/"] = {};
        else
        {
            std::ifstream in (it->path(), std::ios::binary);
            tree[relative] = std::string (std::istreambuf_iterator<char> (in), {});
        }
    }
    return tree;
}

void writeBytes (const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream (file, std::ios::binary) << bytes;
}
} // namespace

class MoveSafety : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        start();
        manager->addFamily ("Pellar");
        manager->addFamily ("Corvane");
        recorder.events.clear();
    }

    [[nodiscard]] bool moveUserContentTo (const juce::File& root)
    {
        bool done = false;
        manager->setUserFolder (root.getFullPathName(), true, [&done] { done = true; });
        return waitUntil ([&done] { return done; }, 30000);
    }

    [[nodiscard]] bool moveVst2To (const juce::File& folder)
    {
        bool done = false;
        manager->setVst2Folder (folder.getFullPathName(), true, [&done] { done = true; });
        return waitUntil ([&done] { return done; }, 30000);
    }

    [[nodiscard]] bool moveLibraryTo (const juce::File& folder)
    {
        manager->moveContentFolder ("Pellar", folder);
        return waitUntil ([this] { return ! manager->isMovePending(); }, 30000);
    }

    juce::StringArray errors() const
    {
        juce::StringArray found;
        for (const auto& e : recorder.events)
            if (e.startsWith ("error:"))
                found.add (e);
        return found;
    }

    /** The second drive a case moves to: a tmpfs of its own, or none (the case then skips). */
    ScopedMount otherDrive() { return ScopedMount::tmpfs (at ("other drive"), "64m"); }
};

//==============================================================================
// One folder under a second name: the "new" folder holds every file already, as the same files. Nothing moves and
// nothing is deleted; the new name becomes the folder's.
enum class Alias
{
    link,
    caseOnExfat,
    bindMount
};

enum class Move
{
    userContent,
    vst2,
    library
};

struct AliasCase
{
    const char* name;
    Alias alias;
    Move move;
};

class SameFolderUnderAnotherName : public MoveSafety, public ::testing::WithParamInterface<AliasCase>
{
};

TEST_P (SameFolderUnderAnotherName, KeepsEveryFileAndTakesTheNewName)
{
    const auto& c = GetParam();
    std::unique_ptr<ScopedMount> mount;
    juce::File place, alias;
    switch (c.alias)
    {
        case Alias::link:
            place = at ("Real place");
            alias = at ("Link to it");
            ASSERT_TRUE (place.createDirectory());
            ASSERT_TRUE (juce::File::createSymbolicLink (alias, place.getFullPathName(), false));
            break;
        case Alias::caseOnExfat:
            mount = std::make_unique<ScopedMount> (ScopedMount::exfat (at ("usb")));
            SKIP_UNLESS_MOUNTED (*mount);
            place = mount->folder.getChildFile ("Talvo Place");
            alias = mount->folder.getChildFile ("TALVO PLACE");
            ASSERT_TRUE (place.createDirectory());
            break;
        case Alias::bindMount:
            place = at ("Real place");
            ASSERT_TRUE (place.createDirectory());
            mount = std::make_unique<ScopedMount> (ScopedMount::bind (place, at ("Bound")));
            SKIP_UNLESS_MOUNTED (*mount);
            alias = mount->folder;
            break;
    }

    switch (c.move)
    {
        case Move::userContent:
            manager->setUserFolder (place.getFullPathName(), false);
            makeFile (place.getChildFile ("pellar/A.plr"), "a");
            makeFile (place.getChildFile ("pellar/Sub/B.plr"), "b");
            makeFile (place.getChildFile ("corvane/X.cvp"), "x");
            break;
        case Move::vst2:
            manager->setVst2Folder (place.getFullPathName(), false);
            makeFile (place.getChildFile ("Pellar.dll"), "pellar");
            makeFile (place.getChildFile ("Corvane.dll"), "corvane");
            break;
        case Move::library:
            manager->setLibraryFolder ("Pellar", place, false);
            makeFile (place.getChildFile ("Presets/A.plr"), "a");
            makeFile (place.getChildFile ("Samples/kick.wav"), "kick");
            break;
    }
    const auto before = snapshot (place);
    recorder.events.clear();

    switch (c.move)
    {
        case Move::userContent: ASSERT_TRUE (moveUserContentTo (alias)); break;
        case Move::vst2: ASSERT_TRUE (moveVst2To (alias)); break;
        case Move::library: ASSERT_TRUE (moveLibraryTo (alias)); break;
    }

    EXPECT_EQ (snapshot (place), before) << "every file kept, once";
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
    switch (c.move)
    {
        case Move::userContent:
            EXPECT_EQ (settings.get ("/userpath", juce::String()), alias.getFullPathName());
            EXPECT_EQ (ProductManager::getUserFolder ("Pellar"), alias.getChildFile ("pellar"));
            break;
        case Move::vst2: EXPECT_EQ (settings.get ("/vst2path", juce::String()), alias.getFullPathName()); break;
        case Move::library: EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), alias); break;
    }
    EXPECT_EQ (MoveRecord::readAll().size(), 0u) << "a record outlived the move";
}

const AliasCase aliasCases[] = {
    { "user_content_through_a_link", Alias::link, Move::userContent },
    { "user_content_on_exfat_in_another_case", Alias::caseOnExfat, Move::userContent },
    { "user_content_through_a_bind_mount", Alias::bindMount, Move::userContent },
    { "vst2_through_a_link", Alias::link, Move::vst2 },
    { "vst2_on_exfat_in_another_case", Alias::caseOnExfat, Move::vst2 },
    { "vst2_through_a_bind_mount", Alias::bindMount, Move::vst2 },
    { "library_through_a_link", Alias::link, Move::library },
    { "library_on_exfat_in_another_case", Alias::caseOnExfat, Move::library },
    { "library_through_a_bind_mount", Alias::bindMount, Move::library },
};

INSTANTIATE_TEST_SUITE_P (Table, SameFolderUnderAnotherName, ::testing::ValuesIn (aliasCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (MoveSafety, ACatalogueRenameThatOnlyChangesCaseRenamesInPlaceOnACaseInsensitiveDrive)
{
    const auto drive = ScopedMount::exfat (at ("usb"));
    SKIP_UNLESS_MOUNTED (drive);
    const auto presets = drive.folder.getChildFile ("Pellar library/Presets");
    makeFile (presets.getChildFile ("Foo/a.fxp"), "the user's edit");
    makeFile (presets.getChildFile ("Bar.fxp"), "bar");

    migrateRenamedContent (presets.getChildFile ("Foo"), presets.getChildFile ("FOO"), true, {});
    migrateRenamedContent (presets.getChildFile ("Bar.fxp"), presets.getChildFile ("BAR.fxp"), false, {});

    EXPECT_EQ (snapshot (presets), (Tree { { "BAR.fxp", "bar" }, { "FOO/", {} }, { "FOO/a.fxp", "the user's edit" } }))
        << "renamed in place, nothing deleted";
}

TEST_F (MoveSafety, ASourceWrittenAfterItsCopyStaysWithItsNewerVersionAndIsNamed)
{
    // A plug-in saves a preset while the move to another drive runs: the copy has the older version, so the source,
    // the only copy of the newer one, stays where it was and the user hears which.
    const auto drive = otherDrive();
    SKIP_UNLESS_MOUNTED (drive);
    const auto from = at ("U"), to = drive.folder.getChildFile ("V");
    manager->setUserFolder (from.getFullPathName(), false);
    const auto first = makeFile (from.getChildFile ("pellar/A.plr"), "older");
    makeFile (from.getChildFile ("pellar/B.plr"), "b");
    makeFile (from.getChildFile ("corvane/X.cvp"), "x");

    bool saved = false;
    manager->holdMove = [&] (const std::function<bool()>&)
    {
        // Once its copy is whole in the new drive's staging folder, the plug-in saves the preset again.
        if (! saved && to.findChildFiles (juce::File::findFiles, true, "A.plr").size() == 1)
            saved = first.replaceWithText ("newer, saved during the move");
    };
    ASSERT_TRUE (moveUserContentTo (to));

    ASSERT_TRUE (saved);
    EXPECT_EQ (first.loadFileAsString(), "newer, saved during the move");
    EXPECT_EQ (to.getChildFile ("pellar/A.plr").loadFileAsString(), "older");
    EXPECT_EQ (to.getChildFile ("pellar/B.plr").loadFileAsString(), "b");
    EXPECT_FALSE (from.getChildFile ("pellar/B.plr").exists());
    EXPECT_EQ (settings.get ("/userpath", juce::String()), to.getFullPathName());
    EXPECT_EQ (errors(), juce::StringArray ("error:The user content moved to " + to.getFullPathName()
                                            + ". Changed while they were moved, or not removable, so they are in "
                                              "both places: "
                                            + first.getFullPathName()));
}

TEST_F (MoveSafety, NamesThatAreNotUtf8MoveByteForByte)
{
    // On one drive and to another, for the user's content and a library: the names and the bytes arrive as they were.
    const auto drive = otherDrive();
    SKIP_UNLESS_MOUNTED (drive);
    int index = 0;
    for (const auto acrossDrives : { false, true })
        for (const auto move : { Move::userContent, Move::library })
        {
            SCOPED_TRACE (juce::String (move == Move::library ? "library" : "user content")
                          + (acrossDrives ? ", across drives" : ", one drive"));
            const auto base = acrossDrives ? drive.folder : sandbox.root();
            const auto from = at ("From " + juce::String (++index)),
                       to = base.getChildFile ("To " + juce::String (index));
            const auto content = move == Move::library ? from : from.getChildFile ("pellar");
            const auto top = Talvo::pathOf (content);
            for (const auto& name : namesThatAreNotUtf8)
            {
                writeBytes (top / name, "file " + name);
                writeBytes (top / namesThatAreNotUtf8[1] / name, "deeper " + name);
            }
            const auto before = bytesBelow (content);

            if (move == Move::library)
            {
                manager->setLibraryFolder ("Pellar", from, false);
                ASSERT_TRUE (moveLibraryTo (to));
                EXPECT_EQ (bytesBelow (to), before);
            }
            else
            {
                manager->setUserFolder (from.getFullPathName(), false);
                ASSERT_TRUE (moveUserContentTo (to));
                EXPECT_EQ (bytesBelow (to.getChildFile ("pellar")), before);
            }
            EXPECT_FALSE (content.exists());
            EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
            recorder.events.clear();
        }
}

TEST_F (MoveSafety, ASourceThatCannotBeDeletedAfterItsCopyIsNamedAsInBothPlaces)
{
    // The old user folder may be read but not changed (here: a read-only mount, which binds root too): its files are
    // copied, stay, and the user hears that they are in both places.
    const auto data = at ("Pellar data");
    makeFile (data.getChildFile ("A.plr"), "a");
    const auto from = at ("U");
    const auto readOnly = ScopedMount::bind (data, from.getChildFile ("pellar"), true);
    SKIP_UNLESS_MOUNTED (readOnly);
    ASSERT_TRUE (readOnly.reason.isEmpty()) << readOnly.reason;
    manager->setUserFolder (from.getFullPathName(), false);
    const auto to = at ("V");

    ASSERT_TRUE (moveUserContentTo (to));

    EXPECT_EQ (to.getChildFile ("pellar/A.plr").loadFileAsString(), "a");
    EXPECT_EQ (data.getChildFile ("A.plr").loadFileAsString(), "a");
    EXPECT_EQ (settings.get ("/userpath", juce::String()), to.getFullPathName());
    EXPECT_EQ (errors(), juce::StringArray ("error:The user content moved to " + to.getFullPathName()
                                            + ". Changed while they were moved, or not removable, so they are in "
                                              "both places: "
                                            + from.getChildFile ("pellar/A.plr").getFullPathName()));
}
