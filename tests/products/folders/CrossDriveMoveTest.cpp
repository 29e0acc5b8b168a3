// SPDX-License-Identifier: GPL-3.0-or-later
// Moves of the user's files to another drive: one that fills up, user folders holding what is no plain file, and a
// quit in the middle of a large file.
#include "products/folders/FolderTestSupport.h"
#include "products/migrations/LegacyContent.h"

#include "Core/KnownFolders.h"
#include "support/ScopedMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FolderTests;
using ProductTests::logLinesWith;
using TestSupport::ScopedMount;
using TestSupport::waitUntil;

namespace
{
using Tree = std::map<juce::String, juce::String>;

/** Files, links and other entries below the root (no folders), a file told by its size and a digest of its bytes,
    a link by its target. */
Tree filesBelow (const juce::File& root)
{
    Tree files;
    for (const auto& [path, content] : snapshot (root))
        if (! path.endsWithChar ('/'))
            files[path] = path.endsWith (" ->") || path.endsWith (" (special)")
                              ? content
                              : juce::String (content.getNumBytesAsUTF8()) + " bytes, "
                                    + juce::String::toHexString ((juce::int64) content.hash());
    return files;
}

juce::String digestOf (const juce::String& content)
{
    return juce::String (content.getNumBytesAsUTF8()) + " bytes, "
           + juce::String::toHexString ((juce::int64) content.hash());
}

/** A process id no process has: ids stay below the system's limit. */
int pidOfNoProcess()
{
    return juce::File ("/proc/sys/kernel/pid_max").loadFileAsString().trim().getIntValue();
}
} // namespace

class UserContentAcrossDrives : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        start();
        manager->setUserFolder (oldRoot().getFullPathName(), false);
        manager->addFamily ("Pellar");
        manager->addFamily ("Corvane");
        recorder.events.clear();
    }

    juce::File oldRoot() const { return at ("U"); }

    /** Another drive with room enough, or none (GTEST_SKIP then). */
    juce::File otherDrive()
    {
        if (other == nullptr)
            other = std::make_unique<ScopedMount> (ScopedMount::tmpfs (at ("other drive"), "64m"));
        if (other->folder != juce::File())
            return other->folder;
        if (shm == nullptr)
            shm = std::make_unique<ProductTests::UnmountedDriveFolder> (sandbox.root());
        return shm->folder;
    }

    /** Asks for the move to the root and waits for its end. */
    [[nodiscard]] bool moveTo (const juce::File& root)
    {
        bool done = false;
        manager->setUserFolder (root.getFullPathName(), true, [&done] { done = true; });
        return waitUntil ([&done] { return done; }, 30000);
    }

    void expectUserFoldersBelow (const juce::File& root)
    {
        for (const auto* family : { "Pellar", "Corvane" })
            EXPECT_EQ (ProductManager::getUserFolder (family), root.getChildFile (juce::String (family).toLowerCase()));
        EXPECT_EQ (manager->userFolder, root.getFullPathName());
    }

    void expectPipeLeftAndLinksMoved (const juce::File& newRoot);

    std::unique_ptr<ScopedMount> other;
    std::unique_ptr<ProductTests::UnmountedDriveFolder> shm;
};

TEST_F (UserContentAcrossDrives, ADriveThatFillsUpKeepsEveryFileWholeInTheOldFolderAndSaysSo)
{
    const auto small = ScopedMount::tmpfs (at ("small drive"), "256k");
    if (small.folder == juce::File())
        GTEST_SKIP() << "mounting a small drive needs root";

    const auto sample = makeFile (oldRoot().getChildFile ("pellar/Samples/Loop.wav"),
                                  juce::String::repeatedString ("0123456789abcdef", 65536)); // 1 MiB
    makeFile (oldRoot().getChildFile ("pellar/A.plr"), "preset");
    makeFile (oldRoot().getChildFile ("corvane/X.cvp"), "x");
    const auto before = filesBelow (oldRoot());
    const auto newRoot = small.folder.getChildFile ("V");

    ASSERT_TRUE (moveTo (newRoot));

    EXPECT_EQ (filesBelow (oldRoot()), before) << "every file whole, where the settings name it";
    EXPECT_EQ (filesBelow (small.folder), Tree()) << "no copy, whole or part, left on the full drive";
    expectUserFoldersBelow (oldRoot());
    EXPECT_EQ (settings.get ("/userpath", juce::String()), "");
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:Could not move " + sample.getFullPathName() + " to "
                                  + newRoot.getFullPathName() + ". The user content stays where it was."));
}

/** A user folder with a pipe, links and a file named as the copy's temporaries are, moved to the new root on the
    drive: the pipe stays and is named to the user, the links move as links, and everything else moves, the file
    named like a temporary too (the program's own temporaries lie in its staging folders only). */
void UserContentAcrossDrives::expectPipeLeftAndLinksMoved (const juce::File& newRoot)
{
    const auto pellar = oldRoot().getChildFile ("pellar");
    makeFile (pellar.getChildFile ("A.plr"), "a");
    makeFile (pellar.getChildFile ("Sub/B.plr"), "b");
    ASSERT_TRUE (juce::File::createSymbolicLink (pellar.getChildFile ("latest"), "A.plr", false));
    ASSERT_TRUE (juce::File::createSymbolicLink (pellar.getChildFile ("Linked folder"), "Sub", false));
    ASSERT_TRUE (juce::File::createSymbolicLink (pellar.getChildFile ("gone"), "nowhere", false));
    const auto likeATemporary = ".A.plr." + juce::String (pidOfNoProcess()) + "-1.partial";
    makeFile (pellar.getChildFile (likeATemporary), "the user's");
    const auto pipe = pellar.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Were the pipe opened for reading, the move would wait for a writer for good, and the quit with it.
    const juce::ScopeGuard writerAtLast { [&pipe]
                                          {
                                              const int fd = ::open (pipe.getFullPathName().toRawUTF8(),
                                                                     O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                              if (fd >= 0)
                                                  ::close (fd);
                                          } };
    ASSERT_TRUE (moveTo (newRoot));

    EXPECT_EQ (filesBelow (newRoot), (Tree { { "pellar/A.plr", digestOf ("a") },
                                             { "pellar/Sub/B.plr", digestOf ("b") },
                                             { "pellar/" + likeATemporary, digestOf ("the user's") },
                                             { "pellar/latest ->", "A.plr" },
                                             { "pellar/Linked folder ->", "Sub" },
                                             { "pellar/gone ->", "nowhere" } }));
    EXPECT_EQ (snapshot (oldRoot()), (Tree { { "pellar/", {} }, { "pellar/pipe (special)", {} } }))
        << "the pipe stays, and so do the folders that hold it";
    expectUserFoldersBelow (newRoot);
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:The user content moved to " + newRoot.getFullPathName()
                                  + ". Not a file or folder, left in place: " + pipe.getFullPathName()));
}

TEST_F (UserContentAcrossDrives, APipeStaysWhereItIsAndIsNamedWhileLinksMoveAsLinks)
{
    const auto drive = otherDrive();
    if (drive == juce::File())
        GTEST_SKIP() << "no second file system";
    expectPipeLeftAndLinksMoved (drive.getChildFile ("V"));
}

TEST_F (UserContentAcrossDrives, OnOneDriveTooAPipeStaysWhereItIs)
{
    expectPipeLeftAndLinksMoved (at ("V"));
}

TEST_F (UserContentAcrossDrives, AQuitInsideALargeFilePutsEverythingBackAtOnce)
{
    const auto drive = otherDrive();
    if (drive == juce::File())
        GTEST_SKIP() << "no second file system";

    const auto large = oldRoot().getChildFile ("pellar/Large.wav");
    makeFile (large, {});
    ASSERT_EQ (::truncate (large.getFullPathName().toRawUTF8(), (off_t) 256 << 20), 0); // sparse
    makeFile (oldRoot().getChildFile ("pellar/A.plr"), "a");
    const auto newRoot = drive.getChildFile ("V");

    // Held at the move's third look at the stop: the first comes before the file, the others between its chunks.
    std::atomic<int> asked { 0 };
    std::atomic<bool> held { false };
    manager->holdMove = [&] (const std::function<bool()>& shouldStop)
    {
        if (++asked < 3 || held.exchange (true))
            return;
        while (! shouldStop())
            juce::Thread::sleep (2);
    };
    bool done = false;
    manager->setUserFolder (newRoot.getFullPathName(), true, [&done] { done = true; });
    ASSERT_TRUE (waitUntil ([&] { return held.load(); })) << "the stop is asked within the file";

    const TestSupport::WorkingTime quit;
    manager.reset();
    const auto quitMs = quit.elapsedMs();
    RecordProperty ("quitMs", (int) quitMs);
    EXPECT_LT (quitMs, 1000.0);

    EXPECT_EQ (large.getSize(), (juce::int64) 256 << 20);
    EXPECT_EQ (oldRoot().getChildFile ("pellar/A.plr").loadFileAsString(), "a");
    EXPECT_EQ (filesBelow (newRoot), Tree()) << "no copy, whole or part, left behind";
    EXPECT_EQ (ProductManager::getUserFolder ("Pellar"), oldRoot().getChildFile ("pellar"));
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
}

TEST_F (UserContentAcrossDrives, AMigrationToAFullDriveKeepsTheSource)
{
    const auto small = ScopedMount::tmpfs (at ("small drive"), "256k");
    if (small.folder == juce::File())
        GTEST_SKIP() << "mounting a small drive needs root";

    const auto source = at ("Shared/pellar");
    makeFile (source.getChildFile ("User samples/Loop.wav"), juce::String::repeatedString ("0123456789abcdef", 65536));
    makeFile (source.getChildFile ("bookmarks.csv"), "a,b");
    const auto sample = filesBelow (source).at ("User samples/Loop.wav");
    const auto target = small.folder.getChildFile ("pellar");

    moveLegacyUserFiles (source, target);

    EXPECT_EQ (filesBelow (source), (Tree { { "User samples/Loop.wav", sample } })) << "kept whole";
    EXPECT_EQ (filesBelow (target), (Tree { { "bookmarks.csv", digestOf ("a,b") } }));
    EXPECT_FALSE (source.getChildFile ("bookmarks.csv").exists());
    EXPECT_EQ (logLinesWith ("Could not move file: " + source.getChildFile ("User samples/Loop.wav").getFullPathName()),
               1);
}

/** The manager starts in the case, after its settings are written. */
class OlderUserFilesAcrossDrives : public FolderTest
{
};

TEST_F (OlderUserFilesAcrossDrives, OnAFullDriveTheyLeaveNoTornCopy)
{
    const auto small = ScopedMount::tmpfs (at ("small drive"), "256k");
    if (small.folder == juce::File())
        GTEST_SKIP() << "mounting a small drive needs root";
    const auto list = sandbox.root().getChildFile ("drives with the small one.json");
    ASSERT_TRUE (list.replaceWithText ("[{\"root\": " + juce::JSON::toString (small.folder.getFullPathName())
                                       + ", \"kind\": \"fixed\", \"free\": 262144}]"));
    drives.reset(); // first: it puts back what it replaced
    drives = std::make_unique<ProductTests::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());

    const auto old = Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo/pellar");
    makeFile (old.getChildFile ("User samples/Loop.wav"), juce::String::repeatedString ("0123456789abcdef", 65536));
    makeFile (old.getChildFile ("User samples/Short.wav"), "short");
    makeFile (old.getChildFile ("likes.csv"), "likes");
    const auto sample = filesBelow (old).at ("User samples/Loop.wav");
    const auto target = small.folder.getChildFile ("pellar");
    auto s = familySettings ("PELLAR");
    s.set ("/user_folder", target.getFullPathName());
    ASSERT_TRUE (s.save());

    start(); // the older files move as the manager starts

    EXPECT_EQ (filesBelow (target),
               (Tree { { "User samples/Short.wav", digestOf ("short") }, { "likes.csv", digestOf ("likes") } }))
        << "only whole copies";
    auto left = filesBelow (old);
    left.erase ("settings.json"); // the family's own
    EXPECT_EQ (left, (Tree { { "User samples/Loop.wav", sample }, { "User samples/Short.wav", digestOf ("short") } }))
        << "a copied folder stays, a moved file goes";
}
