// SPDX-License-Identifier: GPL-3.0-or-later
// What no folder move may do however the folders are named or used meanwhile: delete the only copy of a file. One
// folder under two names (a link, a case-insensitive drive, a bind mount), a source written after its copy, names
// that are not UTF-8, and a source folder the move may read but not change.
#include "products/folders/FolderTestSupport.h"
#include "products/folders/MoveRecord.h"
#include "products/migrations/RenamedContent.h"

#include "Core/FolderWalk.h"
#include "support/ScopedMount.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F (MoveSafety, ASameSizeSaveWithinTheSecondOnADriveWithCoarseTimesKeepsTheNewerVersion)
{
    // exFAT keeps times to the second or so: a plug-in that saves a preset again in place, with as many bytes, soon
    // after its copy, leaves device, inode, size and time as they were. Only the bytes tell the newer version.
    const auto drive = ScopedMount::exfat (at ("usb"));
    SKIP_UNLESS_MOUNTED (drive);
    const auto from = drive.folder.getChildFile ("U"), to = at ("V");
    manager->setUserFolder (from.getFullPathName(), false);
    const auto first = makeFile (from.getChildFile ("pellar/A.plr"), "older");
    makeFile (from.getChildFile ("pellar/B.plr"), "b");
    const auto path = Talvo::pathOf (first);
    struct stat before;
    ASSERT_EQ (::stat (path.c_str(), &before), 0);

    bool saved = false;
    manager->holdMove = [&] (const std::function<bool()>&)
    {
        if (saved || to.findChildFiles (juce::File::findFiles, true, "A.plr").size() != 1)
            return;
        {
            std::fstream in (path, std::ios::binary | std::ios::in | std::ios::out); // in place, as many bytes
            in << "newer";
        }
        const struct timespec times[2] = { before.st_atim, before.st_mtim }; // within the same second
        saved = ::utimensat (AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    ASSERT_TRUE (moveUserContentTo (to));

    ASSERT_TRUE (saved);
    EXPECT_EQ (first.loadFileAsString(), "newer");
    EXPECT_EQ (to.getChildFile ("pellar/A.plr").loadFileAsString(), "older");
    EXPECT_EQ (to.getChildFile ("pellar/B.plr").loadFileAsString(), "b");
    EXPECT_FALSE (from.getChildFile ("pellar/B.plr").exists());
    EXPECT_EQ (errors(), juce::StringArray ("error:The user content moved to " + to.getFullPathName()
                                            + ". Changed while they were moved, or not removable, so they are in "
                                              "both places: "
                                            + first.getFullPathName()));
}

TEST_F (MoveSafety, AFileWhoseFreeNameWouldBeTooLongTakesAShorterOneInTheNewFolder)
{
    // The new folder holds a file of the longest name a drive takes, with other content: the brought one takes a
    // free name that fits, its extension kept, and nothing waits in the staging folder.
    const auto from = at ("U"), to = at ("V");
    manager->setUserFolder (from.getFullPathName(), false);
    const auto name = juce::String::repeatedString ("n", 251) + ".plr";
    writeBytes (Talvo::pathOf (from.getChildFile ("pellar/" + name)), "mine"); // no room for a temporary's name
    writeBytes (Talvo::pathOf (to.getChildFile ("pellar/" + name)), "theirs");

    ASSERT_TRUE (moveUserContentTo (to));

    EXPECT_EQ (settings.get ("/userpath", juce::String()), to.getFullPathName());
    const auto inNewFolder = snapshot (to);
    EXPECT_EQ (inNewFolder.size(), 4u); // pellar/, corvane/ and the two files
    EXPECT_EQ (to.getChildFile ("pellar/" + name).loadFileAsString(), "theirs");
    const auto placed = std::find_if (inNewFolder.begin(), inNewFolder.end(),
                                      [] (const auto& entry) { return entry.second == "mine"; });
    ASSERT_NE (placed, inNewFolder.end());
    EXPECT_TRUE (placed->first.startsWith ("pellar/nnn") && placed->first.endsWith ("(2).plr")) << placed->first;
    EXPECT_LE (placed->first.fromFirstOccurrenceOf ("/", false, false).getNumBytesAsUTF8(), 255u);
    EXPECT_FALSE (from.getChildFile ("pellar").exists());
    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
}

//==============================================================================
// A plug-in saves into the folder the settings on the disk still name while the move runs, after that folder was
// listed: what it saved follows the move, or the user hears where it stayed.
struct ArrivalCase
{
    const char* name;
    Move move;
    bool acrossDrives;
};

class LateArrival : public MoveSafety, public ::testing::WithParamInterface<ArrivalCase>
{
};

TEST_P (LateArrival, IsCarriedIntoTheNewFolder)
{
    const auto& c = GetParam();
    std::unique_ptr<ScopedMount> drive;
    if (c.acrossDrives)
    {
        drive = std::make_unique<ScopedMount> (otherDrive());
        SKIP_UNLESS_MOUNTED (*drive);
    }
    const auto from = at ("U"), to = (c.acrossDrives ? drive->folder : sandbox.root()).getChildFile ("V");
    const auto content = c.move == Move::library ? from : from.getChildFile ("pellar"),
               arrived = c.move == Move::library ? to : to.getChildFile ("pellar");
    for (int i = 0; i < 5; ++i)
        makeFile (content.getChildFile ("p" + juce::String (i) + ".plr"), "preset " + juce::String (i));

    bool saved = false;
    manager->holdMove = [&] (const std::function<bool()>&)
    {
        // Once the first preset has been brought, the folder was listed.
        if (! saved && to.findChildFiles (juce::File::findFiles, true, "p*.plr").size() > 0)
            saved = content.getChildFile ("Saved meanwhile/late.plr").getParentDirectory().createDirectory()
                    && content.getChildFile ("Saved meanwhile/late.plr").replaceWithText ("late");
    };
    if (c.move == Move::library)
    {
        manager->setLibraryFolder ("Pellar", from, false);
        ASSERT_TRUE (moveLibraryTo (to));
    }
    else
    {
        manager->setUserFolder (from.getFullPathName(), false);
        ASSERT_TRUE (moveUserContentTo (to));
    }

    ASSERT_TRUE (saved);
    EXPECT_EQ (arrived.getChildFile ("Saved meanwhile/late.plr").loadFileAsString(), "late");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (arrived.getChildFile ("p" + juce::String (i) + ".plr").loadFileAsString(),
                   "preset " + juce::String (i));
    EXPECT_FALSE (content.exists());
    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
}

const ArrivalCase arrivalCases[] = {
    { "user_content_one_drive", Move::userContent, false },
    { "user_content_across_drives", Move::userContent, true },
    { "library_one_drive", Move::library, false },
    { "library_across_drives", Move::library, true },
};

INSTANTIATE_TEST_SUITE_P (Table, LateArrival, ::testing::ValuesIn (arrivalCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
/** Folders one below the other, each made by its name alone from the one above: the whole path may be longer than any
    path the system takes. */
class DeepFolders
{
public:
    DeepFolders (const std::filesystem::path& topToUse, std::vector<std::string> namesToUse,
                 const std::string& content = "deep")
        : top (topToUse), names (std::move (namesToUse))
    {
        std::filesystem::create_directories (top);
        int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const auto& name : names)
        {
            (void) ::mkdirat (fd, name.c_str(), 0755);
            const int next = ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close (fd);
            fd = next;
        }
        const int file = ::openat (fd, "deep.plr", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        made = file >= 0 && ::write (file, content.data(), content.size()) == (ssize_t) content.size();
        ::close (file);
        ::close (fd);
    }

    /** Whether the file in the deepest folder is there, below the top given. */
    bool holdsFile (const std::filesystem::path& at) const
    {
        int fd = ::open (at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const auto& name : names)
        {
            const int next = fd < 0 ? -1 : ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close (fd);
            fd = next;
        }
        struct stat info;
        const auto found = fd >= 0 && ::fstatat (fd, "deep.plr", &info, 0) == 0;
        ::close (fd);
        return found;
    }

    /** Removes the folders and their file below the top given, deepest first. */
    void removeBelow (const std::filesystem::path& at) const
    {
        std::vector<int> fds { ::open (at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        for (const auto& name : names)
            fds.push_back (fds.back() < 0 ? -1
                                          : ::openat (fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fds.back() >= 0)
            (void) ::unlinkat (fds.back(), "deep.plr", 0);
        for (size_t i = names.size(); i > 0; --i)
        {
            ::close (fds[i]);
            if (fds[i - 1] >= 0)
                (void) ::unlinkat (fds[i - 1], names[i - 1].c_str(), AT_REMOVEDIR);
        }
        ::close (fds[0]);
    }

    const std::filesystem::path top;
    const std::vector<std::string> names;
    bool made = false;
};
} // namespace

TEST_F (MoveSafety, AFolderThatCannotBeReadWholeAcrossDrivesPutsTheMoveBack)
{
    // The old root's name is long, the new one's short: the deepest old folder's path is past the longest path the
    // system reads, where its copy's path still fits. Its listing fails; the move must not take it for empty.
    const auto drive = ScopedMount::tmpfs (at ("o"), "64m");
    SKIP_UNLESS_MOUNTED (drive);
    const auto from = at (juce::String::repeatedString ("u", 200)), to = drive.folder.getChildFile ("V");
    makeFile (from.getChildFile ("pellar/A.plr"), "a");
    const auto top = Talvo::pathOf (from.getChildFile ("pellar"));
    std::vector<std::string> names;
    for (auto length = top.native().size(); length < 4096 + 40;)
    {
        const auto part = std::min<size_t> (200, 4096 + 40 - length);
        names.push_back (std::string (part, 'd'));
        length += part + 1;
    }
    const DeepFolders deep (top, names);
    ASSERT_TRUE (deep.made);
    const juce::ScopeGuard removed { [&] { deep.removeBelow (top); } };
    manager->setUserFolder (from.getFullPathName(), false);

    ASSERT_TRUE (moveUserContentTo (to));

    EXPECT_EQ (manager->userFolder, from.getFullPathName());
    EXPECT_NE (settings.get ("/userpath", juce::String()), to.getFullPathName());
    EXPECT_TRUE (deep.holdsFile (top));
    EXPECT_EQ (from.getChildFile ("pellar/A.plr").loadFileAsString(), "a");
    ASSERT_EQ (errors().size(), 1);
    EXPECT_TRUE (errors()[0].startsWith ("error:Could not move " + from.getFullPathName() + "/pellar/ddd"))
        << errors()[0];
    EXPECT_TRUE (errors()[0].endsWith (" to " + to.getFullPathName() + ". The user content stays where it was."))
        << errors()[0];
    EXPECT_EQ (MoveRecord::readAll().size(), 0u);
}

TEST_F (MoveSafety, WhatCannotTakeItsPlaceAfterTheAdoptionIsNamedWithTheFolderItWaitsIn)
{
    // The new root's name is long, the old one's short, and both hold the same deep folders: merged one by one after
    // the adoption, the deepest reach past the longest path the system reads. What could not be placed waits in the
    // staging folder, with the record, and the user hears where; never "moved" alone.
    const auto from = at ("U"), to = at (juce::String::repeatedString ("v", 200));
    const auto top = Talvo::pathOf (from.getChildFile ("pellar"));
    std::vector<std::string> names;
    for (auto length = top.native().size(); length < 4096 - 60;)
    {
        const auto part = std::min<size_t> (200, 4096 - 60 - length);
        names.push_back (std::string (part, 'd'));
        length += part + 1;
    }
    const DeepFolders mine (top, names), theirs (Talvo::pathOf (to.getChildFile ("pellar")), names, "theirs");
    ASSERT_TRUE (mine.made && theirs.made);
    manager->setUserFolder (from.getFullPathName(), false);
    Talvo::Path staging;
    const juce::ScopeGuard removed { [&]
                                     {
                                         for (const auto& place : { top, theirs.top, staging / "pellar" })
                                             mine.removeBelow (place);
                                     } };

    ASSERT_TRUE (moveUserContentTo (to));

    EXPECT_EQ (settings.get ("/userpath", juce::String()), to.getFullPathName());
    const auto records = MoveRecord::readAll();
    ASSERT_EQ (records.size(), 1u) << "kept for the next start";
    staging = Talvo::pathOf (juce::File (records[0].staging[0]));
    EXPECT_TRUE (mine.holdsFile (staging / "pellar"));
    ASSERT_EQ (errors().size(), 1);
    EXPECT_TRUE (errors()[0].startsWith ("error:The user content moved to " + to.getFullPathName()
                                         + ". Could not take its place, so it waits in " + records[0].staging[0]
                                         + " for the next start: " + records[0].staging[0] + "/pellar/ddd"))
        << errors()[0];
}
