// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/KnownFolders.h"
#include "Core/SystemQueries.h"
#include "Core/SystemQueriesTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SystemQueriesTest;

namespace
{
// Uses chmod because a mode given at creation would be cut down by the umask. A failed assertion
// leaves just this function: the failure is recorded, but the calling test goes on.
void setMode (const juce::File& f, int mode)
{
    ASSERT_EQ (0, ::chmod (f.getFullPathName().toRawUTF8(), (mode_t) mode));
}

// Gives one "relative path=content" text for each entry at any depth, with nothing after the sign
// for a folder. The names are sorted because the order of a folder's entries is not fixed, so two
// listings are equal when names and contents are.
juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder) + "=" + (f.isDirectory() ? "" : f.loadFileAsString()));
    names.sort (false);
    return names;
}
} // namespace

//==============================================================================
TEST (SystemQueries, APresentDriveIsAMountedDriveOfTheList)
{
    TestSupport::Sandbox sandbox;
    // Different device numbers prove that /dev/shm is a file system of its own. On a shared one,
    // the cases with an unmounted mount point could not be told from a new folder beside the
    // user's folders.
    struct stat sandboxInfo = {}, shmInfo = {};
    if (::stat ("/dev/shm", &shmInfo) != 0 || ::stat (sandbox.root().getFullPathName().toRawUTF8(), &sandboxInfo) != 0
        || shmInfo.st_dev == sandboxInfo.st_dev)
        GTEST_SKIP() << "needs: a second file system at /dev/shm";

    // The empty folder a drive that is not mounted leaves behind, on a file system that is no drive of the list.
    std::string pattern = "/dev/shm/lumora-drives-XXXXXX";
    // mkdtemp writes the final name over the six X characters, so it needs a buffer that can be
    // changed, and the text must be read after the call.
    ASSERT_NE (nullptr, ::mkdtemp (pattern.data()));
    const juce::File beneath (pattern);
    // Set up before the next assertion, so the folder goes even when the test stops early. It lies
    // in /dev/shm, outside the sandbox, and needs a cleanup of its own.
    const juce::ScopeGuard cleanup { [&] { beneath.deleteRecursively(); } };
    const auto mountPoint = beneath.getChildFile ("mnt/usb");
    ASSERT_TRUE (mountPoint.createDirectory());

    const auto listFile = sandbox.root().getChildFile ("drives.json");
    // The list names C and D, but D is never created and so plays the unplugged drive. Elsewhere
    // lies beside them, under no listed root.
    ScopedEnvironment drivesVariable ("LUMORA_DRIVES", listFile.getFullPathName());
    const auto driveC = sandbox.root().getChildFile ("C"), unplugged = sandbox.root().getChildFile ("D");
    ASSERT_TRUE (driveC.createDirectory());
    ASSERT_TRUE (sandbox.root().getChildFile ("Elsewhere").createDirectory());
    ASSERT_TRUE (listFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (driveC.getFullPathName())
                                           + "}, {\"root\": " + juce::JSON::toString (unplugged.getFullPathName())
                                           + "}]"));

    // Below a listed root that exists, any depth of missing folders is present. Elsewhere, a
    // missing path needs an existing parent on the file system of a listed drive:
    // "Elsewhere/Pellar library" has one, "a/b/c" has no parent, and the folder in mnt/usb has a
    // parent on the wrong file system. A folder that exists counts as present wherever it is.
    const struct
    {
        const char* name;
        juce::File path;
        bool present;
    } cases[] = {
        { "missing folder on a drive", driveC.getChildFile ("Talvo/Pellar library"), true },
        { "drive root", driveC, true },
        { "drive whose root is gone", unplugged.getChildFile ("Talvo/Pellar library"), false },
        { "new folder beside the user's folders", sandbox.root().getChildFile ("Elsewhere/Pellar library"), true },
        { "missing folder whose parent is missing too", sandbox.root().getChildFile ("a/b/c"), false },
        { "missing folder in an unmounted mount point", mountPoint.getChildFile ("Pellar library"), false },
        { "missing folders below an unmounted mount point", mountPoint.getChildFile ("Talvo/Pellar library"), false },
        { "existing folder on another file system", mountPoint, true },
        { "no path", juce::File(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.present, Talvo::isOnPresentDrive (c.path)) << c.path.getFullPathName();
    }
}

//==============================================================================
struct RightsCase
{
    const char* name;
    bool isFolder;
    int mode; // -1: the path does not exist
    // A sum, as the cases below bear out: 8 for a path that is there, 4 for reading, 2 for writing
    // and 1 for executing or entering. A folder of mode 0733 gives its other users 8 + 2 + 1 = 11.
    int rights;
    // What canWriteToFolder is to answer: false for a file whatever its mode, and true for a
    // folder that can be written and entered but not listed.
    bool canWrite;
};

// The test makes the files as root and lets the helper ask as another user, so the last digit of
// each mode decides. Root itself would pass nearly every permission check and could not show these
// differences.
TEST (SystemQueries, AccessRightsOfAnOrdinaryUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and as an ordinary user through setpriv";
    TestSupport::Sandbox sandbox;
    const auto base = sandbox.root().getChildFile ("rights");
    ASSERT_TRUE (base.createDirectory());

    const RightsCase cases[] = {
        { "missing", false, -1, 0, false },           { "folder_open", true, 0777, 15, true },
        { "folder_readonly", true, 0755, 13, false }, { "folder_write_no_list", true, 0733, 11, false },
        { "folder_private", true, 0700, 8, false },   { "file_readonly", false, 0444, 12, false },
        { "file_readwrite", false, 0666, 14, false }, { "file_executable", false, 0755, 13, false },
        { "file_all", false, 0777, 15, false },
    };

    juce::StringArray paths;
    for (const auto& c : cases)
    {
        const auto path = base.getChildFile (c.name);
        // A mode of -1 makes nothing here, which leaves the path missing.
        if (c.mode >= 0)
        {
            if (c.isFolder)
                ASSERT_TRUE (path.createDirectory());
            else
                writeFile (path, "content");
            setMode (path, c.mode);
        }
        // Added for the missing path too, so that paths[i] and line i of the helper's answers
        // belong to cases[i].
        paths.add (path.getFullPathName());
    }
    // Inside a folder the user may not enter, nothing can be seen.
    writeFile (base.getChildFile ("folder_private/inner"), "x");
    // Goes in after the paths of the table and has no row there, which is why its answer is read
    // from the last line further down.
    paths.add (base.getChildFile ("folder_private/inner").getFullPathName());

    juce::StringArray rights, writable;
    ASSERT_EQ (0, runHelper ("rights", paths, &rights, &sandbox));
    ASSERT_EQ (0, runHelper ("canwrite", paths, &writable, &sandbox));
    // Both counts must match before the answers are read by index, or a lost line would shift each
    // result to the wrong case.
    ASSERT_EQ (paths.size(), rights.size()) << rights.joinIntoString ("\n");
    ASSERT_EQ (paths.size(), writable.size());

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        EXPECT_EQ (cases[i].rights, rights[i].getIntValue());
        EXPECT_EQ (cases[i].canWrite, writable[i] == "1");
    }
    EXPECT_EQ (juce::String ("0"), rights[paths.size() - 1]) << "a file behind a closed folder";

    // The probes in the open folder left nothing behind.
    EXPECT_TRUE (
        base.getChildFile ("folder_open").findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

// The counterpart for the root user, asked in this process without the helper. Mode 0444 gives 8 +
// 4 + 2 = 14: writing is granted in spite of the mode, executing is not.
TEST (SystemQueries, RootRightsStillHonourTheFileSystem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and as an ordinary user through setpriv";
    TestSupport::Sandbox sandbox;
    const auto file = writeFile (sandbox.root().getChildFile ("a.txt"), "x");
    setMode (file, 0444);

    // Root may write any file, but nothing runs a file without an execute bit.
    EXPECT_EQ (14, Talvo::getAccessRights (file));
    EXPECT_EQ (15, Talvo::getAccessRights (sandbox.root()));
    // An empty File and a path that does not exist both give 0, without the 8 that marks something
    // present.
    EXPECT_EQ (0, Talvo::getAccessRights (juce::File()));
    EXPECT_EQ (0, Talvo::getAccessRights (sandbox.root().getChildFile ("none")));
}

TEST (SystemQueries, WriteProbeNeverTouchesWhatIsThere)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("library");

    // The probe draws its names from the framework's shared generator: a copy of it tells which names come next,
    // so the user's own file and folder can take them beforehand. Nothing may draw from it in between (the
    // files here are written without the framework's temporary files).
    auto predicted = juce::Random::getSystemRandom();
    // The order of these draws must follow the probe's own: a number for the file, a second
    // because the first name is taken, and then one for the folder. If the probe's order changes,
    // the names planted below no longer stand in its way.
    const auto firstFileNumber = juce::String (predicted.nextInt());
    const auto secondFileNumber = juce::String (predicted.nextInt());
    const auto firstFolderNumber = juce::String (predicted.nextInt());

    writeFile (folder.getChildFile ("fileTest" + firstFileNumber), "the user's own file");
    writeFile (folder.getChildFile ("folderTest" + firstFolderNumber + "/keep.txt"), "the user's own folder");
    writeFile (folder.getChildFile ("notes.txt"), "notes");
    // Taken after the names are planted. Contents are part of the listing, so a file that was
    // overwritten shows as well as one that was removed.
    const auto before = listing (folder);

    EXPECT_TRUE (Talvo::canWriteToFolder (folder));
    EXPECT_EQ (before, listing (folder));
    EXPECT_FALSE (folder.getChildFile ("fileTest" + secondFileNumber).exists()) << "the probe file was not removed";

    EXPECT_FALSE (Talvo::canWriteToFolder (folder.getChildFile ("notes.txt"))) << "a file is no folder";
    EXPECT_FALSE (Talvo::canWriteToFolder (folder.getChildFile ("missing")));
}

TEST (SystemQueries, WriteProbeFailsWhereItCannotCleanUp)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("appendonly");
    ASSERT_TRUE (folder.createDirectory());

    // Full rights on paper, but nothing made inside can be removed again.
    juce::String output;
    // With this attribute, entries can be added to the folder but not removed or renamed. Setting
    // it needs a privilege and a file system that knows it, so a failure here skips the test.
    if (TestSupport::runProcess ({ "chattr", "+a", folder.getFullPathName() }, &output) != 0)
        GTEST_SKIP() << "needs: a file system with append-only folders: " << output;

    // The attribute is not part of the permission bits, so the rights still add up to 15. It takes
    // the probe's attempt to find out.
    EXPECT_EQ (15, Talvo::getAccessRights (folder));
    // The answer is kept and checked after the attribute is taken off, since until then neither
    // the folder nor anything left in it can be deleted.
    const bool canWrite = Talvo::canWriteToFolder (folder);
    TestSupport::runProcess ({ "chattr", "-a", folder.getFullPathName() });
    EXPECT_FALSE (canWrite);
}

TEST (SystemQueries, SharedFolderIsCreatedAndProbed)
{
    TestSupport::Sandbox sandbox;
    const auto shared = Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo");
    // The folder has to be absent at first, or the test would not show that the call makes it.
    ASSERT_FALSE (shared.exists());

    EXPECT_TRUE (Talvo::canWriteToSharedFolder());
    EXPECT_TRUE (shared.isDirectory());
    // The folder itself stays, but what the probe made inside it is gone.
    EXPECT_TRUE (shared.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

TEST (SystemQueries, ResolvePathKeepsThePath)
{
    // The space and the text between dollar signs are there to show that nothing is quoted,
    // expanded or replaced.
    EXPECT_EQ (juce::String ("/a/b c/$x$"), Talvo::resolvePath ("/a/b c/$x$"));
}

//==============================================================================
TEST (SystemQueries, WindowsVersion)
{
    {
        // With nullopt the variable is removed, which differs from the empty text tried as the
        // last case below.
        ScopedEnvironment unset ("LUMORA_WINDOWS_VERSION", std::nullopt);
        EXPECT_EQ (juce::String ("10.0.19045"), Talvo::getOSVersion());
    }

    // A value counts when it has exactly three numbers parted by dots. Blanks around it and
    // leading zeros are dropped, so " 010.0.22000 " gives "10.0.22000", and zeros alone are
    // accepted. With two or four parts, a letter, a sign or an empty part, the whole value gives
    // way to the default: "10.0.x" does not keep its first two numbers.
    const std::pair<const char*, const char*> cases[] = {
        { "6.1.7601", "6.1.7601" }, { " 010.0.22000 ", "10.0.22000" }, { "0.0.0", "0.0.0" },
        { "10.0", "10.0.19045" },   { "10.0.x", "10.0.19045" },        { "10.0.1.2", "10.0.19045" },
        { "-1.0.0", "10.0.19045" }, { "1..2", "10.0.19045" },          { "", "10.0.19045" },
    };
    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value);
        ScopedEnvironment version ("LUMORA_WINDOWS_VERSION", juce::String (value));
        EXPECT_EQ (juce::String (expected), Talvo::getOSVersion());
    }
}

//==============================================================================
struct FakeDrive
{
    const char* root;
    // In bytes, and the figure that decides whether the drive is offered.
    juce::int64 size;
    // An empty label is written to the list as it is, and the drive is then offered as "Local
    // Disk".
    const char* label;
};

struct DriveCase
{
    const char* name;
    std::vector<FakeDrive> drives;
    std::vector<std::pair<const char*, const char*>> offered; // root, label
};

TEST (SystemQueries, DrivesOfferedForContent)
{
    // The first drive is offered whatever its size, even 0. A later one must be larger than
    // 3000000000 bytes: in "limit_is_exclusive" /d has exactly that and is left out, while /e has
    // one byte more and is offered. The free space is 1 in each entry, so it plays no part.
    const DriveCase cases[] = {
        { "small_drive_between",
          { { "/c", 200000000000, "System" }, { "/d", 2000000000, "Stick" }, { "/e", 500000000000, "Data" } },
          { { "/c", "System" }, { "/e", "Data" } } },
        { "small_first_drive_kept",
          { { "/a", 2000000000, "Tiny" }, { "/c", 200000000000, "" } },
          { { "/a", "Tiny" }, { "/c", "Local Disk" } } },
        { "limit_is_exclusive",
          { { "/c", 100, "" }, { "/d", 3000000000, "" }, { "/e", 3000000001, "" } },
          { { "/c", "Local Disk" }, { "/e", "Local Disk" } } },
        { "no_medium", { { "/c", 0, "" }, { "/d", 0, "Empty" } }, { { "/c", "Local Disk" } } },
        { "none", {}, {} },
    };

    TestSupport::Sandbox sandbox;
    const auto listFile = sandbox.root().getChildFile ("drives.json");
    ScopedEnvironment drivesVariable ("LUMORA_DRIVES", listFile.getFullPathName());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The text equals "[" just until the first drive is added, and this decides where a comma
        // goes. Without drives the result is "[]", a valid empty list.
        juce::String json = "[";
        for (const auto& d : c.drives)
            json << (json == "[" ? "" : ",") << "{\"root\":\"" << d.root << "\",\"size\":" << d.size << ",\"free\":1,"
                 << "\"label\":\"" << d.label << "\"}";
        // The file changes from case to case while the variable stays the same, so the drive list
        // must be read afresh and not kept from an earlier call.
        listFile.replaceWithText (json + "]");

        // Counts the drives that are not offered too: the first case has three, of which two are
        // offered.
        EXPECT_EQ ((int) c.drives.size(), Talvo::getNumDrives());
        const auto offered = Talvo::getDrives();
        // Must stop the case on a mismatch, because the loop below uses the length of one list to
        // index the other.
        ASSERT_EQ ((int) c.offered.size(), offered.size());
        for (int i = 0; i < offered.size(); ++i)
        {
            EXPECT_EQ (juce::File (c.offered[(size_t) i].first), offered[i].first);
            EXPECT_EQ (juce::String (c.offered[(size_t) i].second), offered[i].second);
        }
    }
}

TEST (SystemQueries, DriveListFromTheEnvironment)
{
    TestSupport::Sandbox sandbox;
    const auto listFile = sandbox.root().getChildFile ("drives.json");
    ScopedEnvironment drivesVariable ("LUMORA_DRIVES", listFile.getFullPathName());

    const auto existing = sandbox.root().getChildFile ("usb");
    ASSERT_TRUE (existing.createDirectory());
    // The raw text is interrupted to put in the path of a folder that exists. Its entry leaves out
    // size, free and id, so those have to be looked up, and the third entry has a relative root to
    // be dropped.
    listFile.replaceWithText (R"([
        { "root": "/fixed", "size": 5000000000, "free": 4000000000, "id": 7, "kind": "fixed", "label": "Main" },
        { "root": ")" + existing.getFullPathName()
                              + R"(", "kind": "removable" },
        { "root": "relative/path" },
        { "root": "/net", "kind": "network", "size": 1, "free": 1 }
    ])");

    const auto drives = Talvo::getDriveInfos();
    ASSERT_EQ (3, drives.size()) << "the entry with a relative root is left out";
    EXPECT_EQ (juce::File ("/fixed"), drives[0].root);
    EXPECT_EQ (5000000000, drives[0].totalBytes);
    EXPECT_EQ (4000000000, drives[0].freeBytes);
    EXPECT_EQ (7, drives[0].volumeId);
    EXPECT_EQ (Talvo::DriveKind::fixed, drives[0].kind);
    EXPECT_EQ (juce::String ("Main"), drives[0].label);

    // Figures left out come from the root's own volume.
    struct stat info = {};
    ASSERT_EQ (0, ::stat (existing.getFullPathName().toRawUTF8(), &info));
    EXPECT_EQ (Talvo::DriveKind::removable, drives[1].kind);
    EXPECT_GT (drives[1].totalBytes, 0);
    // An entry without an id takes the device number of its root, where the first drive keeps the
    // 7 it was given.
    EXPECT_EQ ((juce::int64) info.st_dev, drives[1].volumeId);
    EXPECT_EQ (Talvo::DriveKind::network, drives[2].kind);

    // Lookups by path: the deepest root wins; a drive whose root is not there is not present.
    EXPECT_EQ (existing, Talvo::getDriveContaining (existing.getChildFile ("Talvo/lib"))->root);
    // The list has no entry for "/", so a path can belong to no drive at all.
    EXPECT_FALSE (Talvo::getDriveContaining (juce::File ("/elsewhere")).has_value());
    // The list gives /fixed a size, but the entry alone does not make it present: its root has to
    // exist. The usb folder does, so a folder never made below it passes.
    EXPECT_FALSE (Talvo::isOnPresentDrive (juce::File ("/fixed/Talvo/never made")));
    EXPECT_TRUE (Talvo::isOnPresentDrive (existing.getChildFile ("Talvo/never made")));
    // Lies on no listed drive but exists, and that is enough.
    EXPECT_TRUE (Talvo::isOnPresentDrive (sandbox.root()));

    // Text that is no JSON, an object in place of the array, and a root or size of the wrong type
    // each give no drive. The count of 0 also shows that a bad list does not fall back on the
    // machine's real drives.
    for (const auto* broken :
         { "not json", "{\"root\": \"/x\"}", "[{\"root\": 5}]", "[{\"root\": \"/x\", \"size\": \"big\"}]" })
    {
        SCOPED_TRACE (broken);
        listFile.replaceWithText (broken);
        EXPECT_EQ (0, Talvo::getNumDrives());
    }
}

TEST (SystemQueries, DrivesOfTheWinePrefix)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and as an ordinary user through setpriv";
    TestSupport::Sandbox sandbox;
    // Without the variable the drives come from the links in the prefix's dosdevices folder, which
    // the test fills below.
    ScopedEnvironment realDrives ("LUMORA_DRIVES", std::nullopt);
    const auto prefix = Talvo::KnownFolders::winePrefix();
    const auto systemDrive = prefix.getChildFile ("drive_c");
    const auto dosdevices = prefix.getChildFile ("dosdevices");
    const auto data = sandbox.root().getChildFile ("data");
    ASSERT_TRUE (dosdevices.createDirectory());
    ASSERT_TRUE (data.createDirectory());
    // The line break at the end is not part of the label, which is expected as "Samples" further
    // down.
    writeFile (data.getChildFile (".windows-label"), "Samples\n");

    const auto link = [&] (const char* name, const juce::String& target)
    { ASSERT_EQ (0, ::symlink (target.toRawUTF8(), dosdevices.getChildFile (name).getFullPathName().toRawUTF8())); };
    // A relative target counts from the folder of the link, so this leads to the drive_c beside
    // dosdevices. That folder does not exist yet, and the link dangles at first.
    link ("c:", "../drive_c");
    link ("z:", "/");
    link ("d:", data.getFullPathName());
    link ("h:", "/dev/shm");
    // Dangles like "c:", but no folder is made for it: the drive is simply left out.
    link ("e:", sandbox.root().getChildFile ("unplugged").getFullPathName());
    link ("f:", data.getChildFile (".windows-label").getFullPathName()); // not a folder
    link ("d::", "/dev/null");                                           // a raw device, not a drive
    link ("com1", "/dev/ttyS0");

    // Must be checked before the drives are asked for, since that call creates the folder.
    ASSERT_FALSE (systemDrive.exists());
    const auto drives = Talvo::getDriveInfos();
    EXPECT_TRUE (systemDrive.isDirectory()) << "C: is made when missing";

    // Of the eight links c:, d:, h: and z: remain, in the order of their letters and not of their
    // making: z: was linked second and comes last.
    ASSERT_EQ (4, drives.size());
    EXPECT_EQ (systemDrive, drives[0].root);
    EXPECT_EQ (data, drives[1].root);
    EXPECT_EQ (juce::File ("/dev/shm"), drives[2].root);
    EXPECT_EQ (juce::File ("/"), drives[3].root);
    EXPECT_EQ (4, Talvo::getNumDrives());

    EXPECT_EQ (juce::String ("Samples"), drives[1].label);
    // /dev/shm is held in memory. What kind C: is depends on the machine running the test, so
    // there it just has to be known.
    EXPECT_EQ (Talvo::DriveKind::ram, drives[2].kind);
    EXPECT_NE (Talvo::DriveKind::unknown, drives[0].kind);

    struct stat info = {};
    ASSERT_EQ (0, ::stat (systemDrive.getFullPathName().toRawUTF8(), &info));
    EXPECT_EQ ((juce::int64) info.st_dev, drives[0].volumeId);
    EXPECT_GT (drives[0].totalBytes, 0);
    EXPECT_GT (drives[0].freeBytes, 0);
    EXPECT_LE (drives[0].freeBytes, drives[0].totalBytes);

    // C: holds the default library folders; the deepest root is the one a path belongs to.
    EXPECT_EQ (systemDrive, Talvo::getDriveContaining (systemDrive.getChildFile ("Talvo/Pellar library"))->root);
    // The root folder holds drive_c as well, yet the path above belongs to C:. This one lies below
    // no other root and falls to z:.
    EXPECT_EQ (juce::File ("/"), Talvo::getDriveContaining (juce::File ("/usr/lib"))->root);

    // An ordinary user is offered only drives whose root it may create folders in.
    juce::StringArray asNobody;
    // The helper asks as another user and loses two of the four drives: d:, whose folder the test
    // made as root, and z:, the root of the file system.
    ASSERT_EQ (0, runHelper ("drives", {}, &asNobody, &sandbox));
    EXPECT_EQ (juce::StringArray (systemDrive.getFullPathName(), "/dev/shm"), asNobody);
}
