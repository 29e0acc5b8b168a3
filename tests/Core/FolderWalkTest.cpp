// SPDX-License-Identifier: GPL-3.0-or-later
// Walks on bytes, and what makes two spellings one folder or file.
#include "Core/FileStatus.h"
#include "Core/FolderWalk.h"
#include "support/ScopedMount.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <fstream>
#include <set>

using Talvo::EntryType;
using Talvo::Path;
using TestSupport::namesThatAreNotUtf8;

namespace
{

// The temporary stream closes at the end of the statement, so the bytes can be read by the next
// one. An existing file is replaced.
void writeFile (const Path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as empty, so a comparison with expected text also proves that
// the file is there.
std::string readFile (const Path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

class FolderWalk : public ::testing::Test
{
protected:
    Path root() const { return Talvo::pathOf (sandbox.root()); }

    TestSupport::Sandbox sandbox;
};
} // namespace

TEST_F (FolderWalk, NamesThatAreNotUtf8AreListedWalkedAndRemovedByteForByte)
{
    const auto folder = root() / "presets";
    std::filesystem::create_directories (folder / namesThatAreNotUtf8[1]);
    // The second name is already a folder, so opening it for writing fails without a word and it
    // stays a folder. Two files and one folder result.
    for (const auto& name : namesThatAreNotUtf8)
        writeFile (folder / name, "preset " + name);
    writeFile (folder / namesThatAreNotUtf8[1] / namesThatAreNotUtf8[2], "deeper");

    std::set<std::string> listed;
    // The raw bytes go into the set, with a slash for folders, so one comparison checks both name
    // and type.
    for (const auto& entry : Talvo::listFolder (folder))
        listed.insert (entry.path.filename().native() + (entry.type == EntryType::folder ? "/" : ""));
    EXPECT_EQ (listed, (std::set<std::string> { namesThatAreNotUtf8[0], namesThatAreNotUtf8[1] + "/",
                                                namesThatAreNotUtf8[2] }));

    std::set<std::string> walked;
    EXPECT_TRUE (Talvo::walkFolder (folder,
                                    [&] (const Talvo::FolderEntry& entry)
                                    {
                                        walked.insert (Talvo::relativePathBelow (entry.path, folder).native());
                                        return Talvo::WalkStep::carryOn;
                                    }));
    // Three entries directly in the folder and one inside the second name.
    EXPECT_EQ (walked.size(), 4u);
    EXPECT_EQ (walked.count (namesThatAreNotUtf8[1] + "/" + namesThatAreNotUtf8[2]), 1u);
    EXPECT_EQ (readFile (folder / namesThatAreNotUtf8[1] / namesThatAreNotUtf8[2]), "deeper");
    // Folders do not count: two files at the top and the deeper one.
    EXPECT_EQ (Talvo::countFiles (folder), 3);

    // Text for a message, never the bytes themselves; a juce::String or juce::File only for UTF-8.
    EXPECT_EQ (Talvo::displayPath (namesThatAreNotUtf8[0]), juce::String::fromUTF8 ("caf\xef\xbf\xbd.fxp"));
    EXPECT_EQ (Talvo::displayPath (namesThatAreNotUtf8[1]),
               juce::String::fromUTF8 ("Warm Pad \xef\xbf\xbd\xef\xbf\xbd with the long name presets are given.fxp"));
    for (const auto& name : namesThatAreNotUtf8)
        EXPECT_FALSE (Talvo::textOf (name).has_value()) << Talvo::displayPath (name);
    EXPECT_EQ (Talvo::textOf (std::string ("caf\xc3\xa9")), juce::String::fromUTF8 ("caf\xc3\xa9"));
    EXPECT_FALSE (Talvo::fileAt ("relative").has_value()) << "a juce::File needs an absolute path";

    // Removal has to reach the deeper file by its bytes as well, or the folder would not be empty
    // and would stay.
    EXPECT_TRUE (Talvo::removeItem (folder));
    EXPECT_EQ (Talvo::entryType (folder), EntryType::none);
}

TEST_F (FolderWalk, LinksAreNeverFollowedNorRemovedThrough)
{
    const auto kept = root() / "kept";
    std::filesystem::create_directories (kept);
    writeFile (kept / "precious", "mine");
    const auto folder = root() / "walked";
    std::filesystem::create_directories (folder);
    // The link leads out of the walked folder, so anything that follows it would reach the file in
    // the other one.
    std::filesystem::create_directory_symlink (kept, folder / "link");

    int entries = 0;
    (void) Talvo::walkFolder (folder,
                              [&entries] (const Talvo::FolderEntry& entry)
                              {
                                  ++entries;
                                  EXPECT_EQ (entry.type, EntryType::link);
                                  return Talvo::WalkStep::carryOn;
                              });
    // The link itself is the one entry; following it would add "precious" and make two.
    EXPECT_EQ (entries, 1);
    EXPECT_EQ (Talvo::countFiles (folder), 0);
    EXPECT_TRUE (Talvo::removeItem (folder));
    EXPECT_EQ (readFile (kept / "precious"), "mine");
}

//==============================================================================
TEST_F (FolderWalk, OneFolderUnderEveryOtherSpellingIsOneFolder)
{
    const auto real = root() / "Real folder";
    std::filesystem::create_directories (real / "inner");
    std::filesystem::create_directory_symlink (real, root() / "link");
    const auto bound = TestSupport::ScopedMount::bind (sandbox.root().getChildFile ("Real folder"),
                                                       sandbox.root().getChildFile ("bound"));
    SKIP_UNLESS_MOUNTED (bound);
    const auto exfat = TestSupport::ScopedMount::exfat (sandbox.root().getChildFile ("drive"));
    SKIP_UNLESS_MOUNTED (exfat);
    const auto drive = Talvo::pathOf (exfat.folder);
    // Made under this one spelling; the cases below ask for TALVO and tALVO without creating them.
    std::filesystem::create_directories (drive / "Talvo" / "Presets");

    struct Case
    {
        const char* name;
        Path a, b;
        // The second answer is whether a lies below b, not the reverse: the last row has a as the
        // parent, so both answers are false. A folder is not inside itself either.
        bool sameFolder, inside;
    };
    const Case cases[] = {
        { "a link", real, root() / "link", true, false },
        { "a bind mount", real, Talvo::pathOf (bound.folder), true, false },
        { "a case-only spelling on a case-insensitive drive", drive / "Talvo", drive / "TALVO", true, false },
        { "its parent", real / "inner", real, false, true },
        { "its parent through a bind mount", real / "inner", Talvo::pathOf (bound.folder), false, true },
        { "its parent in another case", drive / "Talvo" / "Presets", drive / "tALVO", false, true },
        { "a folder beside it", real, root() / "kept", false, false },
        { "two folders on the drive", drive / "Talvo", drive / "Talvo" / "Presets", false, false },
    };
    // The table holds only paths, so it may name this folder before it exists. It has to be there
    // before the loop, so that the case compares two real folders.
    std::filesystem::create_directories (root() / "kept");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (Talvo::isSameFolder (c.a, c.b), c.sameFolder);
        EXPECT_EQ (Talvo::isInsideFolder (c.a, c.b), c.inside);
    }
    // The drive numbers each spelling apart, which is why the inode alone cannot tell.
    EXPECT_NE (Talvo::stampOf (drive / "Talvo")->inode, Talvo::stampOf (drive / "TALVO")->inode);
    // Presets is the only entry; a file made there to compare spellings and not removed would
    // raise the count.
    EXPECT_TRUE (Talvo::listFolder (drive / "Talvo").size() == 1) << "no probe is left behind";
}

TEST_F (FolderWalk, NamesThatDifferInCaseAreOneFileOnlyWhereTheDriveIgnoresCase)
{
    const auto exfat = TestSupport::ScopedMount::exfat (sandbox.root().getChildFile ("drive"));
    SKIP_UNLESS_MOUNTED (exfat);

    for (const auto& folder : { root(), Talvo::pathOf (exfat.folder) })
    {
        // The sandbox root comes first and counts as the case-sensitive side; the other folder is
        // the exFAT drive.
        const auto ignoresCase = folder != root();
        SCOPED_TRACE (ignoresCase ? "exFAT" : "the sandbox's drive");
        writeFile (folder / "Preset.fxp", "one");
        // Where case counts, both spellings must exist as files of their own. On exFAT a second
        // write would only replace the content of the first file.
        if (! ignoresCase)
            writeFile (folder / "PRESET.fxp", "another");

        EXPECT_EQ (Talvo::isSameItem (folder / "Preset.fxp", folder / "PRESET.fxp"), ignoresCase);
        EXPECT_TRUE (Talvo::isSameItem (folder / "Preset.fxp", folder / "Preset.fxp"));
        // Other.fxp is not created: a path with nothing there matches no existing file.
        EXPECT_FALSE (Talvo::isSameItem (folder / "Preset.fxp", folder / "Other.fxp"));
    }
}
