// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/FolderTestSupport.h"

#include "Core/SystemQueries.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

using namespace FolderTests;
using ProductTests::logLinesWith;
using ProductTests::waitWithoutMessageLoop;
using TestSupport::waitUntil;

namespace
{
using Tree = std::map<juce::String, juce::String>;

/** A library as a plug-in leaves it: nested presets, samples, a link, empty folders and a few dozen files. */
Tree makeLibrary (const juce::File& library)
{
    // As the Pellar clean-up job leaves it.
    EXPECT_TRUE (library.getChildFile ("Presets/Factory Presets").createDirectory());
    makeFile (library.getChildFile ("Presets/Neon/A.plr"), "preset a");
    makeFile (library.getChildFile ("Presets/Neon/B.plr"), "preset b");
    // 50000 repeats of four letters make 200,000 bytes, so one file is far larger than the loops,
    // which hold a few bytes each.
    makeFile (library.getChildFile ("Samples/kick.wav"), juce::String::repeatedString ("kick", 50000));
    for (int i = 0; i < 40; ++i)
        makeFile (library.getChildFile ("Samples/Loops/loop" + juce::String (i) + ".wav"), "loop " + juce::String (i));
    makeFile (library.getChildFile ("top.txt"), "top");
    EXPECT_TRUE (library.getChildFile ("Skins").createDirectory());
    // The link's target is relative to Presets, so it still resolves once the whole tree lies
    // elsewhere. The snapshot keeps the raw target under the key "Presets/latest ->", so a link
    // that was replaced by a copy of A.plr, or rewritten to an absolute path, makes the comparison
    // fail.
    EXPECT_TRUE (juce::File::createSymbolicLink (library.getChildFile ("Presets/latest"), "Neon/A.plr", false));
    return snapshot (library);
}

/** The device a path's file system is on. */
dev_t deviceOf (const juce::File& path)
{
    struct stat info = {};
    // A path that cannot be queried gives 0, which a caller comparing two devices must take into
    // account: two failures would look like one file system.
    return ::stat (path.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_dev : 0;
}

} // namespace

// Starts each test with a manager that knows the family Pellar, whose library folder is named but
// not yet made: the tests fill it with makeLibrary. A test then requests a move, waits for the
// recorded events, and compares snapshots of both folders with what expectLibraryAt finds in the
// settings.
class LibraryMove : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        storeLibraryFolder ("Pellar", source());
        // The registry value starts out naming the old folder too, so expectLibraryAt can also be
        // used after a refused or undone move, where all the places must still agree on source().
        ASSERT_TRUE (
            Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", source().getFullPathName().toStdString()));
        start();
        manager->addFamily ("Pellar");
        manager->stop(); // the Pellar clean-up job it queued stays out of the way of the library made next
        // Tests compare whole event lists and count single events, so whatever adding the family
        // reported must not be among them.
        recorder.events.clear();
    }

    juce::File source() const { return at ("Old place/Pellar library"); }

    /** Requests the move and waits for its end (the job's finished state). */
    [[nodiscard]] bool move (const juce::File& target)
    {
        // The count is taken before the request, so that the end of an earlier move still in the
        // recorder is not mistaken for the end of this one.
        const auto finishedBefore = recorder.count (finished);
        manager->moveContentFolder ("Pellar", target);
        // True means only that the job ended, whether it moved the library, failed or was undone.
        // Callers have to check the errors and the folders themselves.
        return waitUntil ([&] { return recorder.count (finished) > finishedBefore && ! manager->isMovePending(); },
                          30000);
    }

    /** The task notifications: started first, finished last, and in between only rising progress values. */
    void expectTaskStatesInOrder() const
    {
        // Only the states of task 0 are looked at, so other events and the "task:1:" states of a
        // rights prompt may lie between them. The third field is 0 for started, 1 for progress and
        // 2 for finished.
        juce::StringArray states;
        for (const auto& e : recorder.events)
            if (e.startsWith ("task:0:"))
                states.add (e);

        // Guards the indexing below: with fewer than two states there is no separate first and
        // last one. A failure here leaves only this helper, and the calling test goes on.
        ASSERT_GE (states.size(), 2);
        EXPECT_EQ (states[0], "task:0:0:0.00");
        EXPECT_EQ (states[states.size() - 1], finished);
        float last = 0;
        for (int i = 1; i < states.size() - 1; ++i)
        {
            EXPECT_TRUE (states[i].startsWith ("task:0:1:")) << states[i];
            const auto value = states[i].fromLastOccurrenceOf (":", false, false).getFloatValue();
            // Strictly rising from 0: a first progress of 0.00 fails, and so does 0.50 reported
            // twice in a row.
            EXPECT_GT (value, last);
            EXPECT_LE (value, 1.0f);
            last = value;
        }
    }

    // The folder is named in several places that a move must change together: the family's stored
    // setting, the running manager's own view and the registry value. One that lags behind fails
    // here.
    void expectLibraryAt (const juce::File& folder)
    {
        EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), folder);
        EXPECT_EQ (manager->getFamilyFolder ("Pellar"), folder.getFullPathName());
        EXPECT_EQ (Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", ""),
                   folder.getFullPathName().toStdString());
    }

    int errors (const juce::String& message) const { return recorder.count ("error:" + message); }

    static constexpr const char* finished = "task:0:2:0.00";
};

TEST_F (LibraryMove, OnOneFileSystemEveryChildIsRenamed)
{
    const auto contents = makeLibrary (source());
    const auto target = at ("New place/Pellar library");
    ASSERT_TRUE (target.createDirectory());

    product::Instance product;
    product.id = 7;
    // The family is spelt in capitals here and "Pellar" where it was added, so the product's
    // family matches the moving one only if case is ignored.
    product.family = "PELLAR";
    manager->addProduct (std::move (product));
    manager->getProduct (7).status = product::Status::notInstalled; // not installed

    // From here to the waitUntil below nothing runs the message loop, so the move is certain to be
    // pending while the second move and the download are tried.
    manager->moveContentFolder ("Pellar", target);
    EXPECT_TRUE (manager->isMovePending()) << "the job cannot end before the message thread is free";
    manager->moveContentFolder ("Pellar", at ("Third place"));
    EXPECT_EQ (errors ("A library folder is being moved already."), 1);
    manager->queueDownload (7, false);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (logLinesWith ("Download refused while a library folder moves"), 1);
    // Exactly one finished state also shows that the refused second request started no job of its
    // own.
    ASSERT_TRUE (waitUntil ([this] { return recorder.count (finished) == 1 && ! manager->isMovePending(); }, 30000));

    EXPECT_EQ (snapshot (target), contents);
    EXPECT_FALSE (source().exists());
    expectLibraryAt (target);
    // The family's placeholder has to follow the move at once, in the same manager, without a new
    // start.
    EXPECT_EQ (manager->expandPlaceholders ("$pellar$/Presets/Neon/A.plr"),
               target.getChildFile ("Presets/Neon/A.plr").getFullPathName());
    expectTaskStatesInOrder();
    EXPECT_EQ (recorder.count ("foldersChanged"), 1);
    EXPECT_EQ (errors ("Failed to move content folder"), 0);
    EXPECT_EQ (logLinesWith ("Requesting admin access to move content"), 0) << "the target was writable";
    EXPECT_EQ (elevator.calls, 0);
}

TEST_F (LibraryMove, AFileTheTargetHoldsWithOtherBytesStopsTheMoveBeforeAnythingMoves)
{
    const auto contents = makeLibrary (source());
    const auto target = at ("New place/Pellar library");
    makeFile (target.getChildFile ("Presets/Neon/A.plr"), "preset a"); // the same bytes: no conflict
    makeFile (target.getChildFile ("Presets/Neon/B.plr"), "theirs");   // other bytes: in the way
    makeFile (target.getChildFile ("keep.txt"), "the user's");
    const auto targetBefore = snapshot (target);

    // The wait succeeds although the move is refused, since a failed job reports the finished
    // state as well. The error text and the two snapshots tell the outcome.
    ASSERT_TRUE (move (target));

    // All or nothing: the library stays whole where it was, and the user hears which file stood in the way.
    EXPECT_EQ (errors ("Failed to move content folder: \n"
                       + target.getChildFile ("Presets/Neon/B.plr").getFullPathName()
                       + " is there already, with other content."),
               1);
    EXPECT_EQ (snapshot (source()), contents);
    EXPECT_EQ (snapshot (target), targetBefore);
    expectLibraryAt (source());

    // Once the user has put the conflicting file away, the move brings everything, and the identical file the target
    // had counts as moved.
    ASSERT_TRUE (target.getChildFile ("Presets/Neon/B.plr").moveFileTo (at ("B put away.plr")));
    recorder.events.clear();
    ASSERT_TRUE (move (target));

    // The target ends as the union of both trees: everything from the library, with its own
    // "preset b" in B.plr, plus the one file that only the target had.
    auto expected = contents;
    expected["keep.txt"] = "the user's";
    EXPECT_EQ (snapshot (target), expected);
    EXPECT_FALSE (source().exists());
    expectLibraryAt (target);
    expectTaskStatesInOrder();
    EXPECT_EQ (recorder.events.joinIntoString (",").indexOf ("error:"), -1) << recorder.events.joinIntoString (",");
}

TEST_F (LibraryMove, AcrossFileSystemsEverySourceGoesOnlyOnceItsCopyIsWholeAndAPipeStays)
{
    const juce::File shm ("/dev/shm");
    // On one file system the children could simply be renamed, and the copying this test is about
    // would not take place.
    if (! shm.isDirectory() || deviceOf (shm) == deviceOf (sandbox.root()))
        GTEST_SKIP() << "needs: a second file system at /dev/shm";

    std::string pattern = "/dev/shm/lumora-move-XXXXXX";
    // mkdtemp writes the name it chose over the X's in place, so the pattern has to be a string
    // that can be changed, and it holds the real path afterwards.
    if (::mkdtemp (pattern.data()) == nullptr)
        GTEST_SKIP() << "needs: a /dev/shm that can be written";
    const juce::File elsewhere (pattern);
    // The folder lies outside the sandbox. A destructor removes it on every way out of the test,
    // also when an ASSERT returns early.
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { elsewhere };

    // Taken before the pipe is made, so these contents are exactly what the target should hold in
    // the end.
    const auto contents = makeLibrary (source());
    const auto kick = source().getChildFile ("Samples/kick.wav");
    // JUCE counts months from 0, so this is 4 April 2020. A time in the past cannot be confused
    // with the time of the copy, and it has whole seconds only.
    const auto time = juce::Time (2020, 3, 4, 5, 6, 7);
    ASSERT_TRUE (kick.setLastModificationTime (time));

    // A named pipe can be neither moved across file systems nor copied: it stays, and the user is told.
    const auto pipe = source().getChildFile ("Samples/pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto target = elsewhere.getChildFile ("Pellar library");

    ASSERT_TRUE (move (target));

    EXPECT_EQ (errors ("Failed to move content folder"), 0);
    EXPECT_EQ (
        errors ("The library folder moved to " + target.getFullPathName()
                + ". Left in the old folder, since they changed meanwhile, could not be removed or are no files: "
                + pipe.getFullPathName()),
        1);
    EXPECT_EQ (snapshot (target), contents);
    EXPECT_EQ (target.getChildFile ("Samples/kick.wav").getLastModificationTime(), time);
    // Samples survives only because the pipe is still in it. Presets, Skins and all regular files
    // are gone from the old folder.
    EXPECT_EQ (snapshot (source()), (Tree { { "Samples/", {} }, { "Samples/pipe (special)", {} } }));
    expectLibraryAt (target);
    expectTaskStatesInOrder();
    // The pattern finds names that begin with a dot, at any depth. The library has none, so a hit
    // can only come from the move itself.
    EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, true, ".*").size(), 0)
        << "staging folder or temporary copies left";
}

TEST_F (LibraryMove, NestedFoldersAndDriveRootsAreRefusedBeforeAnyJob)
{
    const auto contents = makeLibrary (source());
    const auto intoItself = source().getChildFile ("Sub");
    // By its text the path through this link lies outside the library, but it leads into it. The
    // check has to resolve links to notice, while the message still names the path as it was
    // requested.
    const auto link = at ("link into the library");
    ASSERT_TRUE (juce::File::createSymbolicLink (link, source().getFullPathName(), false));

    struct Case
    {
        const char* name;
        juce::File target;
        juce::String error;
    };
    const Case cases[] = {
        { "itself", source(), "The library folder is already there: \n" + source().getFullPathName() },
        { "inside_itself", intoItself,
          "A library folder can not be moved into itself: \n" + intoItself.getFullPathName() },
        { "inside_through_a_link", link.getChildFile ("x"),
          "A library folder can not be moved into itself: \n" + link.getChildFile ("x").getFullPathName() },
        { "into_its_parent", source().getParentDirectory(),
          "A library folder can not be moved into a folder that holds it: \n"
              + source().getParentDirectory().getFullPathName() },
        { "file_system_root", juce::File ("/"), "A library folder can not be moved to a drive root: \n/" },
        { "drive_root", driveRoot(),
          "A library folder can not be moved to a drive root: \n" + driveRoot().getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        recorder.events.clear();
        manager->moveContentFolder ("Pellar", c.target);

        EXPECT_FALSE (manager->isMovePending());
        // The refusal comes before the call returns, so nothing is waited for. The error being the
        // only event shows that no task was started either.
        EXPECT_EQ (recorder.events, juce::StringArray ({ "error:" + c.error }));
        EXPECT_EQ (snapshot (source()), contents);
        expectLibraryAt (source());
    }
    EXPECT_FALSE (intoItself.exists());
    EXPECT_FALSE (driveRoot().getChildFile ("NKS").exists()) << "the root was not even probed";
}

TEST_F (LibraryMove, AMoveStoppedBeforeItIsAdoptedIsPutBackWhole)
{
    const auto contents = makeLibrary (source());
    const auto target = at ("New place/Pellar library");
    ASSERT_TRUE (target.createDirectory());

    manager->moveContentFolder ("Pellar", target);

    // Every child has been brought; the job now waits for the message thread to adopt the new folder.
    ASSERT_TRUE (waitWithoutMessageLoop (
        [this] { return source().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0; }));
    // This has to come before the waitUntil below: that one runs the message loop, and the message
    // thread could then adopt the new folder and the move would succeed.
    manager->stop(); // as when the application quits: the job gives up waiting
    ASSERT_TRUE (waitUntil ([this] { return recorder.count (finished) == 1 && ! manager->isMovePending(); }));

    // Not adopted, so put back: the library is whole where its settings say, and the target holds nothing of it.
    EXPECT_EQ (errors ("Failed to move content folder"), 1);
    EXPECT_EQ (snapshot (source()), contents);
    // The target folder itself was there before the move and stays. An empty tree means that no
    // staging folder is left in it either.
    EXPECT_EQ (snapshot (target), Tree());
    expectLibraryAt (source());
    expectTaskStatesInOrder();

    // A second manager reads the same settings from the disk, which shows that the undone move
    // left nothing behind that would change the folder at the next start.
    manager.reset();
    start();
    manager->addFamily ("Pellar");
    manager->stop();
    expectLibraryAt (source());
    EXPECT_EQ (snapshot (source()), contents);
}

TEST_F (LibraryMove, ATargetTheUserCannotMakeIsMadeWithRights)
{
    const auto contents = makeLibrary (source());
    // Declining comes first, as it leaves the library in its old place for the accepted round to
    // move. The blocking file also survives it, because the elevator returns before it calls
    // grant.
    for (const bool accept : { false, true })
    {
        SCOPED_TRACE (accept ? "accepted" : "declined");
        const auto target = blockWithFile (at ("Protected")).getChildFile ("Pellar library");
        elevator.accept = accept;
        recorder.events.clear();

        // The prompt is awaited on a job, the move pending meanwhile.
        manager->moveContentFolder ("Pellar", target);
        EXPECT_TRUE (manager->isMovePending());
        // The recorder is cleared for each round but the log and the elevator's call count are
        // not, so both add up: 1 after the declined round, 2 after the accepted one.
        EXPECT_EQ (logLinesWith ("Requesting admin access to move content"), accept ? 2 : 1);
        if (! accept)
        {
            ASSERT_TRUE (waitUntil ([this] { return recorder.events.size() == 4; }));
            EXPECT_FALSE (manager->isMovePending());
            EXPECT_EQ (elevator.calls, 1);
            // The prompt runs as a task of its own, numbered 1. No state of task 0 is in the list,
            // so the move job never started.
            EXPECT_EQ (recorder.events,
                       juce::StringArray ("task:1:0:0.00", "task:1:2:0.00", "foldersChanged",
                                          "error:Library folder not found: \n" + target.getFullPathName()));
            expectLibraryAt (source());
            continue;
        }

        ASSERT_TRUE (
            waitUntil ([this] { return recorder.count (finished) == 1 && ! manager->isMovePending(); }, 30000));
        EXPECT_EQ (elevator.calls, 2);
        EXPECT_EQ (snapshot (target), contents);
        expectLibraryAt (target);
        expectTaskStatesInOrder();
    }
}

TEST_F (LibraryMove, APromptAnsweredAfterACatalogueResetMovesNothing)
{
    // The prompt for the target stays open while "Check for updates" resets the catalogue and loads it again: a move
    // begun then would stop that load half-way. The library stays, and the user hears why.
    const auto contents = makeLibrary (source());
    const auto target = blockWithFile (at ("Protected")).getChildFile ("Pellar library");
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    // Replaces the grant that blockWithFile has just set, so it must come after that call, and it
    // has to remove the blocking file itself. It may run on a job thread, hence the atomic flag
    // and the event.
    elevator.grant = [&]
    {
        promptOpen = true;
        userAnswers.wait (TestSupport::hangBoundMs);
        (void) at ("Protected").deleteFile();
    };

    manager->moveContentFolder ("Pellar", target);
    ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));
    // The reset and the new load both happen while grant is still waiting, so the answer reaches a
    // manager whose catalogue is no longer the one the move was requested for.
    manager->reset();
    manager->addFamily ("Pellar");
    userAnswers.signal();

    ASSERT_TRUE (waitUntil ([this] { return ! manager->isMovePending(); }));
    EXPECT_EQ (errors ("Failed to move content folder"), 1);
    EXPECT_EQ (recorder.count (finished), 0) << "the move began";
    EXPECT_EQ (snapshot (source()), contents);
    expectLibraryAt (source());
    // The grant uses promptOpen and userAnswers by reference, so the elevated call must have
    // returned before the test ends and they are destroyed.
    ASSERT_TRUE (waitUntil ([this] { return elevator.answers == 1; }));
}

TEST_F (LibraryMove, NamesLikeTheProgramsTemporariesAreTheUsersContent)
{
    // The program keeps its temporaries in the staging folders its records name, and sweeps nothing else: folders and
    // files that only look like them are moved as the user's.
    makeLibrary (source());
    for (const auto* folder : { ".moving-Ab12Cd", "Samples/.moving-Zz9_yY", ".lumora-move-a1B2c3" })
        makeFile (source().getChildFile (folder).getChildFile ("Pellar library/half.plr"), "the user's");
    // Linux gives out process ids below this value, so the name carries an id that no running
    // process has: a limit of 32768 gives ".kick.wav.32768-3.partial". A sweep that went by the
    // name and looked for a dead owner would delete the file.
    const auto pidMax = juce::File ("/proc/sys/kernel/pid_max").loadFileAsString().trim();
    makeFile (source().getChildFile ("Samples/.kick.wav." + pidMax + "-3.partial"), "the user's");
    // Taken again after the lookalikes were added. The snapshot makeLibrary returned lacks them,
    // and comparing with that one would miss their loss.
    const auto contents = snapshot (source());

    const auto target = at ("New place/Pellar library");
    ASSERT_TRUE (move (target));

    EXPECT_EQ (errors ("Failed to move content folder"), 0);
    expectLibraryAt (target);
    EXPECT_EQ (snapshot (target), contents);
    EXPECT_FALSE (source().exists());
}
