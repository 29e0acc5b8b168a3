// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/FolderTestSupport.h"

#include "Core/SystemQueries.h"
#include "products/ProductActions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FolderTests;
using ProductTests::logLinesWith;
using TestSupport::waitUntil;

//==============================================================================
/** Waits for the answer of a folder change that moves files on a job: it must come once, on the message thread. */
class Answer
{
public:
    std::function<void()> callback()
    {
        return [this]
        {
            EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
            ++count;
        };
    }

    [[nodiscard]] bool arrives()
    {
        const bool came = waitUntil ([this] { return count > 0; });
        drainMessageLoop();
        return came && count == 1;
    }

    int count = 0;

private:
    static void drainMessageLoop()
    {
        bool drained = false;
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        EXPECT_TRUE (waitUntil ([&drained] { return drained; }));
    }
};

//==============================================================================
class Vst2Folder : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        start();
        for (const auto* family : { "Pellar", "Corvane", "Kelvor" })
            manager->addFamily (family);
        manager->setVst2Folder (oldFolder().getFullPathName(), false);
        recorder.events.clear();
    }

    juce::File oldFolder() const { return at ("Old VST"); }
};

TEST_F (Vst2Folder, EachFamilysPluginMovesUnlessTheNewFolderHasOne)
{
    makeFile (oldFolder().getChildFile ("Pellar.dll"), "old pellar");
    makeFile (oldFolder().getChildFile ("Corvane.dll"), "old corvane");
    const auto newFolder = at ("New VST");
    makeFile (newFolder.getChildFile ("Corvane.dll"), "new corvane");

    Answer answer;
    manager->setVst2Folder (newFolder.getFullPathName(), true, answer.callback());
    EXPECT_EQ (manager->vst2Folder, oldFolder().getFullPathName()) << "changed before the plug-ins moved";
    ASSERT_TRUE (answer.arrives());

    EXPECT_EQ (snapshot (newFolder), (std::map<juce::String, juce::String> { { "Corvane.dll", "new corvane" },
                                                                             { "Pellar.dll", "old pellar" } }));
    EXPECT_EQ (snapshot (oldFolder()), (std::map<juce::String, juce::String> { { "Corvane.dll", "old corvane" } }));
    EXPECT_EQ (manager->vst2Folder, newFolder.getFullPathName());
    EXPECT_EQ (elevator.calls, 0) << "the user's own rights sufficed";
    EXPECT_EQ (logLinesWith ("Requesting admin access to move vst2 plugin"), 1);
    EXPECT_EQ (logLinesWith ("VST2 path: " + newFolder.getFullPathName()), 1);
    EXPECT_EQ (recorder.events, juce::StringArray ({ "foldersChanged", "foldersChanged" }));
}

TEST_F (Vst2Folder, NothingToMoveStillAsksNobodyAndNotifiesTwice)
{
    const auto newFolder = at ("New VST");
    Answer answer;
    manager->setVst2Folder (newFolder.getFullPathName(), true, answer.callback());
    ASSERT_TRUE (answer.arrives());

    EXPECT_EQ (elevator.calls, 0);
    EXPECT_EQ (logLinesWith ("Requesting admin access to move vst2 plugin"), 1);
    EXPECT_EQ (manager->vst2Folder, newFolder.getFullPathName());
    EXPECT_EQ (recorder.events, juce::StringArray ({ "foldersChanged", "foldersChanged" }));
}

TEST_F (Vst2Folder, ADeclinedOrFailedMoveChangesNothingAndNamesTheFilesLeftBehind)
{
    // The new folder lies below a file: only the prompt's rights, which take the file away, can make it. Declined,
    // nothing of the script runs; failed, the script moves Corvane.dll and then finds a folder where Pellar.dll
    // should go. Either way every plug-in stays where the settings name the folder, and the user hears which.
    struct Case
    {
        const char* name;
        bool accept;
        const char* reason;
    };
    for (const auto& c :
         { Case { "declined", false, ": administrator rights were declined. " }, Case { "failed", true, ". " } })
    {
        SCOPED_TRACE (c.name);
        const auto blocker = at (juce::String ("Protected ") + c.name);
        const auto newFolder = blockWithFile (blocker).getChildFile ("VST");
        elevator.grant = [blocker, newFolder]
        {
            (void) blocker.deleteFile();
            makeFile (newFolder.getChildFile ("Pellar.dll/in the way"), "a folder");
        };
        elevator.accept = c.accept;
        elevator.calls = 0;
        makeFile (oldFolder().getChildFile ("Pellar.dll"), "old pellar");
        makeFile (oldFolder().getChildFile ("Corvane.dll"), "old corvane");
        const auto before = snapshot (oldFolder());
        const auto storedFolder = settings.get ("/vst2path", juce::String ("<none>"));
        recorder.events.clear();

        Answer answer;
        manager->setVst2Folder (newFolder.getFullPathName(), true, answer.callback());
        ASSERT_TRUE (answer.arrives());

        EXPECT_EQ (elevator.calls, 1);
        EXPECT_EQ (snapshot (oldFolder()), before);
        EXPECT_FALSE (newFolder.getChildFile ("Corvane.dll").exists()) << "left in the new folder";
        EXPECT_EQ (manager->vst2Folder, oldFolder().getFullPathName());
        EXPECT_EQ (settings.get ("/vst2path", juce::String ("<none>")), storedFolder);
        for (const auto* family : { "Pellar", "Corvane" })
            EXPECT_EQ (familySettings (family).get ("/vst2path", juce::String ("<none>")), "<none>") << family;
        EXPECT_EQ (logLinesWith ("VST2 path: " + newFolder.getFullPathName()), 0);
        const juce::String error = "error:Could not move the VST2 plug-ins to " + newFolder.getFullPathName() + c.reason
                                   + "The VST2 folder stays " + oldFolder().getFullPathName()
                                   + ", which still holds Corvane.dll, Pellar.dll.";
        EXPECT_EQ (recorder.events, juce::StringArray (error, "foldersChanged"));
    }
}

TEST_F (Vst2Folder, APluginThatArrivedAtTheTargetIsNeverReplacedEvenWithRights)
{
    // The new folder can be made only with the prompt's rights, and by the time the elevated step runs another
    // Pellar.dll stands there (another installer's). Nothing replaces it: the move is put back whole and the user
    // hears so.
    const auto blocker = at ("Protected");
    const auto newFolder = blockWithFile (blocker).getChildFile ("VST");
    elevator.grant = [blocker, newFolder]
    {
        (void) blocker.deleteFile();
        makeFile (newFolder.getChildFile ("Pellar.dll"), "another pellar");
    };
    makeFile (oldFolder().getChildFile ("Pellar.dll"), "old pellar");
    makeFile (oldFolder().getChildFile ("Corvane.dll"), "old corvane");
    const auto before = snapshot (oldFolder());

    Answer answer;
    manager->setVst2Folder (newFolder.getFullPathName(), true, answer.callback());
    ASSERT_TRUE (answer.arrives());

    EXPECT_EQ (elevator.calls, 1);
    EXPECT_EQ (snapshot (newFolder), (std::map<juce::String, juce::String> { { "Pellar.dll", "another pellar" } }));
    EXPECT_EQ (snapshot (oldFolder()), before);
    EXPECT_EQ (manager->vst2Folder, oldFolder().getFullPathName());
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:Could not move the VST2 plug-ins to " + newFolder.getFullPathName()
                                      + ". The VST2 folder stays " + oldFolder().getFullPathName()
                                      + ", which still holds Corvane.dll, Pellar.dll.",
                                  "foldersChanged"));
}

TEST_F (Vst2Folder, AMoveWithoutACatalogueCarriesThePluginsOfTheFamiliesSetUpHere)
{
    // Before any catalogue of this run has arrived (offline), or in the moment a new one loads after a reset, the
    // catalogue names no family: the families' settings files say which plug-ins there are. Once the catalogue
    // arrives, every family's plug-in lies where the folder settings name.
    const auto newFolder = at ("New VST");
    ASSERT_TRUE (waitUntil (
        []
        {
            for (const auto* family : { "Pellar", "Corvane", "Kelvor" })
                if (! ProductManager::getFamilySettingsFile (family).existsAsFile())
                    return false;
            return true;
        }));
    for (const bool newRun : { false, true })
    {
        SCOPED_TRACE (newRun ? "a run without a catalogue" : "a catalogue reset");
        if (newRun)
        {
            start();
            manager->setVst2Folder (newFolder.getFullPathName(), false);
        }
        else
        {
            manager->reset();
        }
        const auto from = juce::File (manager->vst2Folder), to = newRun ? at ("Newer VST") : newFolder;
        makeFile (from.getChildFile ("Pellar.dll"), "pellar");
        makeFile (from.getChildFile ("Kelvor.dll"), "kelvor");
        ASSERT_TRUE (manager->getFamilies().empty());

        Answer answer;
        manager->setVst2Folder (to.getFullPathName(), true, answer.callback());
        ASSERT_TRUE (answer.arrives());
        for (const auto* family : { "Pellar", "Corvane", "Kelvor" })
            manager->addFamily (family);

        EXPECT_EQ (snapshot (to),
                   (std::map<juce::String, juce::String> { { "Kelvor.dll", "kelvor" }, { "Pellar.dll", "pellar" } }));
        EXPECT_TRUE (snapshot (from).empty());
        EXPECT_EQ (manager->vst2Folder, to.getFullPathName());
        EXPECT_EQ (settings.get ("/vst2path", juce::String()), to.getFullPathName());
        for (const auto* family : { "Pellar", "Kelvor" })
            EXPECT_TRUE (waitUntil (
                [&] { return familySettings (family).get ("/vst2path", juce::String()) == to.getFullPathName(); }))
                << family;
    }
}

TEST_F (Vst2Folder, ThePromptIsAwaitedOnAJobThatAResetLeavesAloneWhileTheQuitPutsEverythingBack)
{
    // The new folder lies below a file: only the prompt's rights, which take the file away, can make it.
    juce::File blocker;
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    elevator.grant = [&]
    {
        promptOpen = true;
        userAnswers.wait (TestSupport::hangBoundMs);
        (void) blocker.deleteFile();
    };

    for (const bool quit : { false, true })
    {
        SCOPED_TRACE (quit ? "quit" : "reset");
        promptOpen = false;
        elevator.calls = 0;
        elevator.answers = 0;
        recorder.events.clear();
        blocker = makeFile (at (quit ? "Protected again" : "Protected"), "in the way");
        const auto from = juce::File (manager->vst2Folder), to = blocker.getChildFile ("VST");
        makeFile (from.getChildFile ("Pellar.dll"), "old pellar");

        // The message loop runs while the prompt is open, and nothing has changed yet.
        Answer answer;
        manager->setVst2Folder (to.getFullPathName(), true, answer.callback());
        ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));
        EXPECT_EQ (answer.count, 0);
        EXPECT_EQ (manager->vst2Folder, from.getFullPathName());
        EXPECT_TRUE (recorder.events.isEmpty());

        if (quit)
        {
            const auto storedFolder = settings.get ("/vst2path", juce::String());
            manager.reset(); // the program's end, while the prompt is still open
            userAnswers.signal();
            ASSERT_TRUE (waitUntil ([this] { return elevator.answers == 1; }));
            userAnswers.reset();

            EXPECT_EQ (answer.count, 0);
            EXPECT_EQ (snapshot (from), (std::map<juce::String, juce::String> { { "Pellar.dll", "old pellar" } }));
            EXPECT_FALSE (to.exists()) << "moved after the quit";
            EXPECT_EQ (settings.get ("/vst2path", juce::String()), storedFolder);
            EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
            continue;
        }

        manager->reset(); // a catalogue load: the move goes on
        for (const auto* family : { "Pellar", "Corvane", "Kelvor" })
            manager->addFamily (family);
        userAnswers.signal();
        ASSERT_TRUE (answer.arrives());
        ASSERT_TRUE (waitUntil ([this] { return elevator.answers == 1; }));
        userAnswers.reset();

        EXPECT_EQ (snapshot (to), (std::map<juce::String, juce::String> { { "Pellar.dll", "old pellar" } }));
        EXPECT_EQ (manager->vst2Folder, to.getFullPathName());
        EXPECT_EQ (settings.get ("/vst2path", juce::String()), to.getFullPathName());
        EXPECT_EQ (recorder.count ("foldersChanged"), 2) << recorder.events.joinIntoString (", ");
    }
}

//==============================================================================
/** Says, as it goes, whether it went on the message thread: it stands for what a folder job's report holds (the
    page's busy cover), which must never be destroyed on a job's thread. */
struct ReportWitness
{
    ~ReportWitness()
    {
        std::fprintf (stderr, "%s; ",
                      juce::MessageManager::existsAndIsCurrentThread() ? "went on the message thread"
                                                                       : "went on a job's thread");
    }
};

/** The program's quit while a folder job runs, in a process of its own (the quit ends the message loop for good):
    the quit begins, the window's component stops the product manager, and the product manager goes. */
[[noreturn]] void quitWhileAFolderJobRuns (std::unique_ptr<ProductManager>& manager)
{
    std::atomic<bool> running { false };
    bool reported = false;
    auto witness = std::make_shared<ReportWitness>();
    manager->runFolderJobAsync (
        [&running] (const ProductManager::StopTest& shouldStop)
        {
            running = true;
            juce::WaitableEvent never;
            while (! shouldStop())
                (void) never.wait (5);
        },
        [&reported, witness] (bool) { reported = true; });
    witness.reset();
    if (! waitUntil ([&running] { return running.load(); }))
        std::_Exit (1);

    juce::MessageManager::getInstance()->stopDispatchLoop();
    manager->stop();
    manager.reset();
    std::fprintf (stderr, "%s.\n", reported ? "reported" : "not reported");
    std::fflush (stderr);
    std::_Exit (0);
}

TEST_F (FolderTest, AQuitWhileAFolderJobRunsDropsItsReportOnTheMessageThread)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe"); // a fresh process: JUCE's threads run in this one
    start();
    EXPECT_EXIT (quitWhileAFolderJobRuns (manager), ::testing::ExitedWithCode (0),
                 "went on the message thread; not reported\\.");
}

//==============================================================================
/** Takes a turn of the kind on a pool's thread, with the job's own stop test, as the folder jobs do. */
class TurnTaker final : public juce::ThreadPoolJob
{
public:
    TurnTaker (FolderTurns& turnsToTake, FolderTurns::Work kind)
        : juce::ThreadPoolJob ("TurnTaker"), turns (turnsToTake), work (kind)
    {
    }

    JobStatus runJob() override
    {
        taken = turns.take (work, [this] { return shouldExit(); });
        ended = true;
        return jobHasFinished;
    }

    std::atomic<bool> taken { false }, ended { false };

private:
    FolderTurns& turns;
    const FolderTurns::Work work;
};

// The user-content move waits while migrations hold turns, and a migration while the move holds one; work of one kind
// shares; a wait ends as soon as its job is asked to stop, taking nothing.
TEST_F (FolderTest, MigrationsAndTheUserContentMoveTakeTurns)
{
    using Work = FolderTurns::Work;
    const auto never = [] { return false; };
    FolderTurns turns;
    ASSERT_TRUE (turns.take (Work::migration, never));
    ASSERT_TRUE (turns.take (Work::migration, never)) << "migrations share the folders";

    TurnTaker move (turns, Work::userContentMove), stopped (turns, Work::userContentMove),
        migration (turns, Work::migration);
    juce::ThreadPool pool (2); // goes first: its jobs end before they go
    pool.addJob (&move, false);
    pool.addJob (&stopped, false);
    ASSERT_TRUE (
        waitUntil ([] { return logLinesWith ("The user-content move waits for the content migrations") == 2; }));

    stopped.signalJobShouldExit();
    ASSERT_TRUE (waitUntil ([&stopped] { return stopped.ended.load(); })) << "the stop did not end the wait";
    EXPECT_FALSE (stopped.taken);

    turns.giveBack (Work::migration);
    EXPECT_FALSE (move.ended) << "a migration still holds a turn";
    turns.giveBack (Work::migration);
    ASSERT_TRUE (waitUntil ([&move] { return move.ended.load(); }));
    EXPECT_TRUE (move.taken);

    pool.addJob (&migration, false);
    ASSERT_TRUE (waitUntil ([] { return logLinesWith ("A content migration waits for the user-content move") == 1; }));
    EXPECT_FALSE (migration.ended);
    turns.giveBack (Work::userContentMove);
    ASSERT_TRUE (waitUntil ([&migration] { return migration.ended.load(); }));
    EXPECT_TRUE (migration.taken);
    turns.giveBack (Work::migration);
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));
}

//==============================================================================
class UserFolder : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        start();
        manager->setUserFolder (oldRoot().getFullPathName(), false);
        manager->addFamily ("Pellar");
        manager->addFamily ("Corvane");
    }

    juce::File oldRoot() const { return at ("U"); }
    juce::File newRoot() const { return at ("V"); }
};

TEST_F (UserFolder, FilesFollowWithoutOverwritingAndTheEmptiedOldRootGoes)
{
    using Tree = std::map<juce::String, juce::String>;
    makeFile (oldRoot().getChildFile ("pellar/A.plr"), "same");
    makeFile (newRoot().getChildFile ("pellar/A.plr"), "same");
    makeFile (oldRoot().getChildFile ("pellar/B.plr"), "mine");
    makeFile (newRoot().getChildFile ("pellar/B.plr"), "theirs");
    makeFile (oldRoot().getChildFile ("pellar/Sub/C.plr"), "c");
    makeFile (oldRoot().getChildFile ("pellar/Sub/thumbs.db"), "litter");
    ASSERT_TRUE (oldRoot().getChildFile ("pellar/Empty").createDirectory());
    makeFile (oldRoot().getChildFile ("corvane/X.cvp"), "x");
    makeFile (oldRoot().getChildFile (".DS_Store"), "litter");

    Answer answer;
    manager->setUserFolder (newRoot().getFullPathName(), true, answer.callback());
    ASSERT_TRUE (answer.arrives());

    EXPECT_FALSE (oldRoot().exists()) << "emptied, with nothing but litter left";
    EXPECT_EQ (snapshot (newRoot()), (Tree { { "corvane/", {} },
                                             { "corvane/X.cvp", "x" },
                                             { "pellar/", {} },
                                             { "pellar/A.plr", "same" },
                                             { "pellar/B.plr", "theirs" },
                                             { "pellar/B(2).plr", "mine" },
                                             { "pellar/Empty/", {} },
                                             { "pellar/Sub/", {} },
                                             { "pellar/Sub/C.plr", "c" },
                                             { "pellar/Sub/thumbs.db", "litter" } }));
    for (const auto* family : { "Pellar", "Corvane" })
        EXPECT_EQ (ProductManager::getUserFolder (family).getFullPathName(),
                   newRoot().getChildFile (juce::String (family).toLowerCase()).getFullPathName());
    EXPECT_EQ (manager->userFolder, newRoot().getFullPathName());

    // The same root again changes nothing.
    const auto before = snapshot (newRoot());
    Answer again;
    manager->setUserFolder (newRoot().getFullPathName(), true, again.callback());
    ASSERT_TRUE (again.arrives());
    EXPECT_EQ (snapshot (newRoot()), before);
    EXPECT_FALSE (oldRoot().exists());
}

TEST_F (UserFolder, TheSweepLeavesWhatIsNotAFamilysFolder)
{
    makeFile (oldRoot().getChildFile ("pellar/A.plr"), "a");
    makeFile (oldRoot().getChildFile ("Other/keep.txt"), "keep");
    ASSERT_TRUE (oldRoot().getChildFile ("Unrelated empty").createDirectory());
    makeFile (oldRoot().getChildFile ("Thumbs.db"), "the user's");

    Answer answer;
    manager->setUserFolder (newRoot().getFullPathName(), true, answer.callback());
    ASSERT_TRUE (answer.arrives());

    EXPECT_EQ (snapshot (oldRoot()), (std::map<juce::String, juce::String> { { "Other/", {} },
                                                                             { "Other/keep.txt", "keep" },
                                                                             { "Thumbs.db", "the user's" },
                                                                             { "Unrelated empty/", {} } }));
    EXPECT_EQ (newRoot().getChildFile ("pellar/A.plr").loadFileAsString(), "a");
}

TEST_F (UserFolder, WithoutMoveOnlyThePlaceChanges)
{
    makeFile (oldRoot().getChildFile ("pellar/A.plr"), "a");

    Answer answer;
    manager->setUserFolder (newRoot().getFullPathName(), false, answer.callback());
    EXPECT_EQ (answer.count, 1) << "without files to move, the change is complete at once";

    EXPECT_TRUE (oldRoot().getChildFile ("pellar/A.plr").existsAsFile());
    EXPECT_TRUE (newRoot().getChildFile ("pellar").isDirectory());
    EXPECT_TRUE (newRoot().getChildFile ("corvane").isDirectory());
    EXPECT_EQ (ProductManager::getUserFolder ("Pellar"), newRoot().getChildFile ("pellar"));
    EXPECT_EQ (logLinesWith ("User folder: " + newRoot().getFullPathName()), 1);
}

TEST_F (UserFolder, AMoveHeldHalfWayOutlastsAResetAndAQuitPutsItBack)
{
    // The move is held half-way while a catalogue reset sets the families up again (one more among them), or while
    // the program ends. Either way every file is afterwards where its family's settings say, once, with its bytes:
    // all in the new folders after the reset, all in the old ones after the quit, which changes no setting.
    for (const bool quit : { false, true })
    {
        SCOPED_TRACE (quit ? "quit" : "reset");
        const auto from = juce::File (manager->userFolder), to = quit ? at ("W") : newRoot();
        const auto storedRoot = settings.get ("/userpath", juce::String());
        std::map<juce::String, juce::String> files; // by path below the root
        for (int i = 0; i < 240; ++i)
        {
            const auto path = juce::StringArray ({ "pellar/", "corvane/", "kelvor/" })[i % 3] + juce::String (i / 30)
                              + "/" + juce::String (i) + ".preset";
            files[path] = "preset " + juce::String (i);
            makeFile (from.getChildFile (path), files[path]);
        }

        std::atomic<int> steps { 0 };
        std::atomic<bool> held { false };
        juce::WaitableEvent release { true }; // stays signalled: the later steps go on too
        manager->holdMove = [&] (const std::function<bool()>& shouldStop)
        {
            if (++steps < 12) // each step brings a folder of files
                return;
            held = true;
            while (! shouldStop() && ! release.wait (5))
            {
            }
        };

        Answer answer;
        manager->setUserFolder (to.getFullPathName(), true, answer.callback());
        ASSERT_TRUE (waitUntil ([&] { return held.load(); }));

        if (quit)
        {
            manager.reset();
        }
        else
        {
            manager->reset();
            for (const auto* family : { "Pellar", "Corvane", "Kelvor" })
                manager->addFamily (family);
            release.signal();
            ASSERT_TRUE (answer.arrives());
        }

        const auto root = quit ? from : to;
        for (const auto& [path, content] : files)
        {
            const auto family = path.upToFirstOccurrenceOf ("/", false, false);
            const auto folder = ProductManager::getUserFolder (family);
            EXPECT_EQ (folder, root.getChildFile (family)) << path;
            EXPECT_EQ (folder.getChildFile (path.fromFirstOccurrenceOf ("/", false, false)).loadFileAsString(), content)
                << path;
            EXPECT_FALSE ((quit ? to : from).getChildFile (path).exists()) << path;
        }
        EXPECT_EQ (settings.get ("/userpath", juce::String()), quit ? storedRoot : to.getFullPathName());
        if (quit)
        {
            EXPECT_TRUE (to.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
                << "the new folder keeps what the move made";
        }
        else
        {
            EXPECT_EQ (manager->userFolder, to.getFullPathName());
            EXPECT_FALSE (from.exists()) << "emptied";
        }
        EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
    }
}

TEST_F (UserFolder, AFileThatCannotMoveLeavesEverythingWhereItWasAndSaysSo)
{
    using Tree = std::map<juce::String, juce::String>;
    makeFile (oldRoot().getChildFile ("pellar/A.plr"), "a");
    makeFile (oldRoot().getChildFile ("pellar/Sub/C.plr"), "c");
    makeFile (oldRoot().getChildFile ("corvane/X.cvp"), "x");
    makeFile (newRoot().getChildFile ("pellar/Sub"), "in the way"); // no folder can be made there, by anybody
    const auto before = snapshot (oldRoot());
    recorder.events.clear();

    Answer answer;
    manager->setUserFolder (newRoot().getFullPathName(), true, answer.callback());
    ASSERT_TRUE (answer.arrives());

    EXPECT_EQ (snapshot (oldRoot()), before);
    EXPECT_EQ (snapshot (newRoot()), (Tree { { "pellar/", {} }, { "pellar/Sub", "in the way" } }));
    for (const auto* family : { "Pellar", "Corvane" })
        EXPECT_EQ (ProductManager::getUserFolder (family),
                   oldRoot().getChildFile (juce::String (family).toLowerCase()));
    EXPECT_EQ (manager->userFolder, oldRoot().getFullPathName());
    EXPECT_EQ (settings.get ("/userpath", juce::String()), "");
    EXPECT_EQ (recorder.events,
               juce::StringArray ("error:Could not move " + oldRoot().getChildFile ("pellar/Sub").getFullPathName()
                                  + " to " + newRoot().getFullPathName() + ". The user content stays where it was."));
}

TEST_F (UserFolder, AMoveWithoutACatalogueCarriesTheFilesOfTheFamiliesSetUpHere)
{
    // The catalogue names no family: in a run that has loaded none (offline), in the moment a new one loads after a
    // reset, or until it arrives during the move. The families' settings files say whose files there are; once the
    // catalogue is there, every family's files lie where its settings name its folder, a family new to this machine
    // included.
    enum class Catalogue
    {
        afterAReset,
        inANewRun,
        duringTheMove
    };
    const auto catalogue = { "Pellar", "Corvane", "Kelvor" };
    ASSERT_TRUE (waitUntil (
        []
        {
            for (const auto* family : { "Pellar", "Corvane" })
                if (ProductTests::ManagerTest::familySettings (family).get ("/user_folder", juce::String()).isEmpty())
                    return false;
            return true;
        }));

    juce::WaitableEvent release { true };
    std::atomic<bool> held { false };
    const juce::ScopeGuard endTheRun { [this] { manager.reset(); } }; // no move a failure left holds on to these

    for (const auto when : { Catalogue::afterAReset, Catalogue::inANewRun, Catalogue::duringTheMove })
    {
        SCOPED_TRACE ((int) when);
        if (when == Catalogue::inANewRun)
        {
            const auto root = manager->userFolder;
            start();
            manager->setUserFolder (root, false);
        }
        else
        {
            manager->reset();
        }
        ASSERT_TRUE (manager->getFamilies().empty());

        const auto from = juce::File (manager->userFolder), to = at ("V" + juce::String ((int) when));
        std::map<juce::String, juce::String> files; // by path below the root
        for (const auto* path : { "pellar/A.plr", "pellar/Sub/B.plr", "corvane/X.cvp" })
        {
            files[path] = path;
            makeFile (from.getChildFile (path), path);
        }

        manager->holdMove = [&, when] (const std::function<bool()>& shouldStop)
        {
            if (when != Catalogue::duringTheMove || held.exchange (true))
                return;
            while (! shouldStop() && ! release.wait (5))
            {
            }
        };

        Answer answer;
        manager->setUserFolder (to.getFullPathName(), true, answer.callback());
        if (when == Catalogue::duringTheMove)
        {
            ASSERT_TRUE (waitUntil ([&] { return held.load(); }));
            for (const auto* family : catalogue)
                manager->addFamily (family);
            files["kelvor/K.plr"] = "k";
            makeFile (from.getChildFile ("kelvor/K.plr"), "k");
            release.signal();
        }
        ASSERT_TRUE (answer.arrives());
        if (when != Catalogue::duringTheMove)
            for (const auto* family : catalogue)
                manager->addFamily (family);

        for (const auto& [path, content] : files)
        {
            const auto family = path.upToFirstOccurrenceOf ("/", false, false);
            const auto folder = ProductManager::getUserFolder (family);
            EXPECT_EQ (folder, to.getChildFile (family)) << path;
            EXPECT_EQ (folder.getChildFile (path.fromFirstOccurrenceOf ("/", false, false)).loadFileAsString(), content)
                << path;
        }
        EXPECT_EQ (ProductManager::getUserFolder ("Kelvor"), to.getChildFile ("kelvor"));
        EXPECT_FALSE (from.exists()) << "emptied";
        EXPECT_EQ (manager->userFolder, to.getFullPathName());
        EXPECT_EQ (settings.get ("/userpath", juce::String()), to.getFullPathName());
    }
}

//==============================================================================
class LibraryFolders : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        start();
    }
};

TEST_F (LibraryFolders, SettingOneStoresItAndCreatesIt)
{
    manager->addFamily ("Pellar");
    recorder.events.clear();

    const auto folder = at ("Elsewhere/Pellar library");
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    manager->setLibraryFolder ("Pellar", folder, true);

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), folder);
    EXPECT_EQ (Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", ""),
               folder.getFullPathName().toStdString());
    EXPECT_EQ (manager->getFamilyFolder ("Pellar"), folder.getFullPathName());
    EXPECT_EQ (recorder.events, juce::StringArray ({ "foldersChanged" }));
    EXPECT_EQ (elevator.calls, 0);
}

// Once the family is added, the window neither reads nor writes its settings file: the manager holds it and saves
// it on a thread of the file's own, and two quick changes end with the later one. A pipe in the file's place shows
// any read: the reader waits in it until a helper opens the other end, which the helper counts.
TEST_F (LibraryFolders, ChangesAreHeldInMemoryAndSavedInOrderInTheBackground)
{
    // What the family's first addition fills in is saved on the file's own thread: a manager that has gone has
    // written it, and the next one finds nothing left to fill in, so nothing writes the file behind the pipe.
    manager->addFamily ("Pellar");
    start();
    manager->addFamily ("Pellar");
    const auto file = ProductManager::getFamilySettingsFile ("Pellar");
    ASSERT_TRUE (file.deleteFile());
    ASSERT_EQ (0, ::mkfifo (file.getFullPathName().toRawUTF8(), 0644));

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    std::thread helper (
        [&]
        {
            while (! done)
            {
                if (const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                {
                    struct stat opened = {};
                    if (::fstat (fd, &opened) == 0 && S_ISFIFO (opened.st_mode))
                        ++reads;  // not the file saved in the pipe's place
                    ::close (fd); // the reader finds the end of an empty file
                }
                std::this_thread::yield();
            }
        });
    const juce::ScopeGuard stopHelper { [&]
                                        {
                                            done = true;
                                            helper.join();
                                        } };

    const auto first = at ("First/Pellar library"), last = at ("Last/Pellar library");
    manager->setLibraryFolder ("Pellar", first, false);
    manager->setLibraryFolder ("Pellar", last, false);
    EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), last);
    EXPECT_FALSE (manager->isDeepVerified ("Pellar"));

    const auto saved = [&file] { return Talvo::JsonFile (file).get ("/library_folder", juce::String()); };
    const auto path = file.getFullPathName().toStdString();
    ASSERT_TRUE (waitUntil ([&path] { return std::filesystem::is_regular_file (path); })) << "the pipe was replaced";
    done = true;
    EXPECT_EQ (reads, 0) << "the settings file was read after the family was added";

    manager.reset(); // its saves end before it goes
    EXPECT_EQ (saved(), last.getFullPathName());
}

TEST_F (LibraryFolders, WritableFoldersNeedNoRightsAndNoNotification)
{
    manager->addFamily ("Pellar");
    manager->addFamily ("Corvane");
    recorder.events.clear();

    EXPECT_TRUE (manager->createLibraryFolders());

    for (const auto* family : { "Pellar", "Corvane" })
    {
        const juce::File folder (manager->getFamilyFolder (family));
        EXPECT_TRUE (folder.isDirectory()) << family;
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "probes were left";
    }
    EXPECT_EQ (elevator.calls, 0);
    EXPECT_EQ (logLinesWith ("Requesting admin access to create"), 0);
    EXPECT_TRUE (recorder.events.isEmpty());
}

TEST_F (LibraryFolders, AFolderTheUserCannotMakeIsMadeWithRights)
{
    for (const bool accept : { true, false })
    {
        SCOPED_TRACE (accept ? "accepted" : "declined");
        start();
        const auto folder = blockWithFile (at ("Pellar library")); // a file where the folder must go
        storeLibraryFolder ("Pellar", folder);
        manager->addFamily ("Pellar");
        recorder.events.clear();
        elevator.accept = accept;
        elevator.calls = 0;

        std::optional<bool> usable;
        EXPECT_FALSE (manager->createLibraryFolders ([&usable] (bool u) { usable = u; })) << "not usable yet";
        ASSERT_TRUE (waitUntil ([&usable] { return usable.has_value(); }));

        EXPECT_EQ (*usable, accept);
        EXPECT_EQ (elevator.calls, 1);
        EXPECT_EQ (folder.isDirectory(), accept);
        EXPECT_EQ (logLinesWith ("Requesting admin access to create " + folder.getFullPathName()), 1);
        juce::StringArray expected { "task:1:0:0.00", "task:1:2:0.00", "foldersChanged" };
        if (! accept)
            expected.add ("error:Library folder not found: \n" + folder.getFullPathName());
        EXPECT_EQ (recorder.events, expected);
        (void) folder.deleteRecursively();
        Talvo::Logging::deleteInstance();
    }
}

TEST_F (LibraryFolders, ThePromptIsAwaitedOnAJobThatAResetLeavesAloneAndTheQuitStops)
{
    // A file lies where the Pellar library must go: only the prompt's rights, which take the file away, can make
    // it. The prompt stays open until the test answers it.
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    juce::File folder;
    const auto grantOnAnswer = [&]
    {
        promptOpen = true;
        userAnswers.wait (TestSupport::hangBoundMs);
        (void) folder.deleteFile();
    };
    const juce::ScopeGuard answerLeftovers { [&]
                                             {
                                                 userAnswers.signal();
                                                 EXPECT_TRUE (
                                                     waitUntil ([&] { return elevator.answers == elevator.calls; }));
                                             } };

    for (const bool quit : { false, true })
    {
        SCOPED_TRACE (quit ? "quit" : "reset");
        start();
        promptOpen = false;
        userAnswers.reset();
        elevator.calls = 0;
        elevator.answers = 0;
        folder = blockWithFile (at (quit ? "Later/Pellar library" : "First/Pellar library"));
        elevator.grant = grantOnAnswer;
        storeLibraryFolder ("Pellar", folder);
        manager->addFamily ("Pellar");
        recorder.events.clear();

        // The call returns at once, and the message loop runs on while the prompt is open.
        std::optional<bool> usable;
        EXPECT_FALSE (manager->createLibraryFolders ([&usable] (bool u) { usable = u; }));
        EXPECT_EQ (elevator.answers, 0) << "the prompt was awaited on the message thread";
        ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));
        EXPECT_EQ (recorder.events, juce::StringArray ("task:1:0:0.00")) << "the window is told that it waits";

        if (quit)
        {
            manager.reset(); // the program's end stops the wait; nobody is told afterwards
            userAnswers.signal();
            ASSERT_TRUE (waitUntil ([this] { return elevator.answers == 1; }));
            EXPECT_FALSE (usable.has_value());
            EXPECT_FALSE (folder.isDirectory()) << "made after the quit";
            continue;
        }

        manager->reset(); // a catalogue load: the prompt stays and its answer is taken
        userAnswers.signal();
        ASSERT_TRUE (waitUntil ([&usable] { return usable.has_value(); }));
        EXPECT_TRUE (*usable);
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_EQ (elevator.calls, 1);
        EXPECT_EQ (recorder.events,
                   juce::StringArray ({ "task:1:0:0.00", "productsChanged", "task:1:2:0.00", "foldersChanged" }));
    }
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
}

// At a catalogue load the library folders are asked for first, and the window's check of every content folder
// follows while that prompt is open: the check leaves the folder to the prompt that makes it, and the user sees one
// prompt and one answer (the library folder's error when declined, and no jump to the settings page besides).
TEST_F (LibraryFolders, ACatalogueLoadsTwoChecksOpenOnePromptAndTellItsEndOnce)
{
    for (const bool accept : { true, false })
    {
        SCOPED_TRACE (accept ? "accepted" : "declined");
        start();
        const auto folder = blockWithFile (at (accept ? "First/Pellar library" : "Second/Pellar library"));
        storeLibraryFolder ("Pellar", folder);
        manager->addFamily ("Pellar");
        recorder.events.clear();
        recorder.actions.clear();
        elevator.accept = accept;
        elevator.calls = 0;

        std::optional<bool> usable;
        EXPECT_FALSE (manager->createLibraryFolders ([&usable] (bool u) { usable = u; }));
        EXPECT_TRUE (manager->createContentFolders()) << "the check waits for a prompt of its own";
        ASSERT_TRUE (waitUntil ([&usable] { return usable.has_value(); }));
        ASSERT_TRUE (ProductTests::settleGeneralPool (*manager)); // where a check's own prompt would run

        EXPECT_EQ (*usable, accept);
        EXPECT_EQ (elevator.calls, 1) << "prompts for one folder";
        EXPECT_EQ (folder.isDirectory(), accept);
        EXPECT_TRUE (recorder.actions.isEmpty()) << recorder.actions.joinIntoString (", ");
        juce::StringArray expected { "task:1:0:0.00", "task:1:2:0.00", "foldersChanged" };
        if (! accept)
            expected.add ("error:Library folder not found: \n" + folder.getFullPathName());
        EXPECT_EQ (recorder.events, expected);
        (void) folder.deleteRecursively();
    }
}

// The prompt for a library folder opens while a user-content move, which may copy for minutes, is under way.
TEST_F (LibraryFolders, ThePromptOpensWhileALongMoveRuns)
{
    manager->setUserFolder (at ("U").getFullPathName(), false);
    const auto folder = blockWithFile (at ("Pellar library"));
    storeLibraryFolder ("Pellar", folder);
    manager->addFamily ("Pellar");
    makeFile (at ("U/pellar/A.plr"), "a");

    std::atomic<bool> held { false };
    juce::WaitableEvent release { true };
    const juce::ScopeGuard released { [&release] { release.signal(); } };
    manager->holdMove = [&] (const std::function<bool()>& shouldStop)
    {
        held = true;
        while (! shouldStop() && ! release.wait (5))
        {
        }
    };
    Answer moved;
    manager->setUserFolder (at ("V").getFullPathName(), true, moved.callback());
    ASSERT_TRUE (waitUntil ([&held] { return held.load(); }));

    std::optional<bool> usable;
    EXPECT_FALSE (manager->createLibraryFolders ([&usable] (bool u) { usable = u; }));
    EXPECT_TRUE (waitUntil ([&usable] { return usable.has_value(); })) << "the prompt waited behind the move";
    EXPECT_EQ (elevator.calls, 1);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (moved.count, 0) << "the move was still held";

    release.signal();
    ASSERT_TRUE (moved.arrives());
    EXPECT_EQ (at ("V/pellar/A.plr").loadFileAsString(), "a");
}

// A prompt of the system's kind (a program in pkexec's place) that nobody answers goes with the product manager,
// with everything it started, within a second.
TEST_F (LibraryFolders, APromptStillOpenEndsWithTheManager)
{
    const auto promptFolder = at ("prompt");
    const auto prompt =
        Talvo::ElevatedFileOperations::makeElevatorThrough (TestSupport::makeUnansweredPrompt (promptFolder));
    Talvo::ElevatedFileOperations::setElevator (prompt.get());
    const juce::ScopeGuard restore { [this] { Talvo::ElevatedFileOperations::setElevator (&elevator); } };
    const auto folder = blockWithFile (at ("Pellar library"));
    storeLibraryFolder ("Pellar", folder);
    manager->addFamily ("Pellar");

    EXPECT_FALSE (manager->createLibraryFolders());
    const auto processes = TestSupport::unansweredPromptProcesses (promptFolder);
    ASSERT_EQ (processes.size(), 2u) << "the prompt did not start";

    manager.reset(); // the program's end, the window closed while the prompt is open
    EXPECT_TRUE (waitUntil (
        [&processes] { return std::none_of (processes.begin(), processes.end(), TestSupport::isProcessAlive); }, 1000))
        << "the prompt outlived the program";
    EXPECT_FALSE (folder.isDirectory());
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
}

TEST_F (LibraryFolders, ChecksOfFamiliesAndDrives)
{
    // Pellar on drive C:, Corvane on a drive that has been unplugged, Kelvor without any folder.
    const auto pellar = driveRoot().getChildFile ("Talvo/Pellar library");
    const auto corvane = at ("usb stick/Talvo/Corvane library");
    storeLibraryFolder ("Pellar", pellar);
    storeLibraryFolder ("Corvane", corvane);
    for (const auto* family : { "Pellar", "Corvane", "Kelvor" })
        manager->addFamily (family);
    manager->setLibraryFolder ("Kelvor", juce::File(), false); // the manager holds the file once the family is added

    EXPECT_TRUE (manager->createLibraryFolders());
    EXPECT_TRUE (manager->createContentFolders());
    EXPECT_TRUE (pellar.isDirectory());
    EXPECT_FALSE (at ("usb stick").exists()) << "nothing is made where the drive was";

    const auto drives = manager->checkContentDrives();
    EXPECT_FALSE (drives.ok);
    EXPECT_EQ (drives.families, juce::StringArray ({ "Corvane", "Kelvor" }));
    EXPECT_TRUE (manager->checkRelocatedContent().ok);

    EXPECT_TRUE (manager->isFamilyFolderUsable ("Pellar"));
    EXPECT_FALSE (manager->isFamilyFolderUsable ("Corvane"));
    EXPECT_FALSE (manager->isFamilyFolderUsable ("Nobody"));
    makeFile (pellar.getChildFile ("Samples"), "a file where a plug-in writes a folder");
    EXPECT_FALSE (manager->isFamilyFolderUsable ("Pellar"));

    ASSERT_TRUE (corvane.createDirectory()); // plugged in again
    manager->setLibraryFolder ("Kelvor", pellar.getSiblingFile ("Kelvor library"), false);
    EXPECT_TRUE (manager->checkContentDrives().ok);
    EXPECT_TRUE (manager->checkContentDrives().families.isEmpty());
}

TEST_F (LibraryFolders, NothingIsMadeBelowTheMountPointOfADriveThatIsNotMounted)
{
    // The mount point stays as an empty folder on the file system beneath, which holds none of the drives.
    const ProductTests::UnmountedDriveFolder unmounted (sandbox.root());
    if (unmounted.folder == juce::File())
        GTEST_SKIP() << "needs: a second file system at /dev/shm";
    const auto beneath = unmounted.folder;
    const auto mountPoint = beneath.getChildFile ("usb");
    ASSERT_TRUE (mountPoint.createDirectory());

    const auto library = mountPoint.getChildFile ("Corvane library");
    storeLibraryFolder ("Corvane", library);
    manager->addFamily ("Corvane");
    recorder.events.clear();

    EXPECT_TRUE (manager->createLibraryFolders());
    EXPECT_TRUE (manager->createContentFolders());
    EXPECT_EQ (elevator.calls, 0);
    EXPECT_FALSE (library.exists()) << "made on the file system beneath the drive";
    EXPECT_EQ (manager->checkContentDrives().families, juce::StringArray ("Corvane"));

    ASSERT_TRUE (library.createDirectory()); // mounted again, with its library
    EXPECT_TRUE (manager->checkContentDrives().ok);
}

TEST (LibraryFolderWriteTest, EverySubFolderAPluginWritesMustBeWritable)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("Library");

    EXPECT_FALSE (canWriteToLibraryFolder (folder)) << "missing";

    ASSERT_TRUE (folder.getChildFile ("Presets").createDirectory());
    makeFile (folder.getChildFile ("Presets/mine.plr"), "kept");
    EXPECT_TRUE (canWriteToLibraryFolder (folder));
    EXPECT_EQ (snapshot (folder),
               (std::map<juce::String, juce::String> { { "Presets/", {} }, { "Presets/mine.plr", "kept" } }))
        << "the folders made for the test are gone, the user's stay";

    makeFile (folder.getChildFile ("Samples"), "a file in the way");
    EXPECT_FALSE (canWriteToLibraryFolder (folder));
}

//==============================================================================
class ContentFolders : public FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        start();
        manager->addFamily ("Pellar");
    }

    juce::File appFolder() const { return Talvo::KnownFolders::commonApplicationData().getChildFile ("Talvo"); }
};

TEST_F (ContentFolders, AllThereAndWritableAsksNothing)
{
    EXPECT_TRUE (manager->createContentFolders());
    EXPECT_TRUE (appFolder().isDirectory());
    EXPECT_TRUE (juce::File (manager->getFamilyFolder ("Pellar")).isDirectory());
    EXPECT_EQ (logLinesWith ("Content folder "), 0);
    EXPECT_EQ (logLinesWith ("Requesting admin access"), 0);
    EXPECT_EQ (elevator.calls, 0);
}

TEST_F (ContentFolders, MissingFoldersAreMadeWithOnePrompt)
{
    for (const bool accept : { true, false })
    {
        SCOPED_TRACE (accept ? "accepted" : "declined");
        blockWithFile (appFolder());
        elevator.accept = accept;
        elevator.calls = 0;
        recorder.actions.clear();

        EXPECT_FALSE (manager->createContentFolders());
        EXPECT_EQ (logLinesWith ("Content folder " + appFolder().getFullPathName() + " missing"), 1);

        ASSERT_TRUE (waitUntil ([this] { return recorder.actions.size() == 1; }));
        EXPECT_EQ (recorder.actions[0], accept ? juce::String (ProductAction::verifyContentOk)
                                               : ProductAction::verifyContentFail + appFolder().getFullPathName());
        EXPECT_EQ (elevator.calls, 1);
        EXPECT_EQ (logLinesWith ("Requesting admin access to create content folders"), 1);

        (void) appFolder().deleteRecursively();
        Talvo::Logging::deleteInstance();
    }
}

TEST_F (ContentFolders, ACheckStoppedWhileThePromptIsOpenStillAnswers)
{
    makeFile (appFolder(), "in the way"); // only administrator rights could put the folder there
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    elevator.grant = [&]
    {
        promptOpen = true;
        userAnswers.wait();
        (void) appFolder().deleteFile(); // what the script would do, were it still there
    };

    EXPECT_FALSE (manager->createContentFolders());
    ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));
    manager->stop(); // as when the application quits

    // The dialog that waits for the answer gets one, and the private script is gone.
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
    ASSERT_TRUE (waitUntil ([this] { return recorder.actions.size() == 1; }));
    EXPECT_EQ (recorder.actions[0], ProductAction::verifyContentFail + appFolder().getFullPathName());
    EXPECT_TRUE (
        Talvo::KnownFolders::temporary().findChildFiles (juce::File::findDirectories, false, "elevated-*").isEmpty());

    // The user answers at last: the elevated run finds no script to run.
    userAnswers.signal();
    ASSERT_TRUE (waitUntil ([this] { return elevator.answers == 1; }));
    EXPECT_FALSE (appFolder().isDirectory()) << "the script ran after the stop";
}

//==============================================================================
namespace
{
juce::String daysAgo (int days)
{
    return (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d");
}
} // namespace

TEST_F (LibraryFolders, ProductFilter)
{
    struct Product
    {
        int id;
        const char* name; // "_" stands for a no-break space, as in the catalogue
        int status, queueState;
        bool free;
        juce::String purchaseDate;
    };
    namespace Status = product::Status;
    namespace QueueState = product::QueueState;
    const Product products[] = {
        { 1, "Dream_Pads", Status::installed, QueueState::idle, false, "" },
        { 2, "PAD Lab", Status::updateNeeded, QueueState::idle, true, "" },
        { 3, "Bass", Status::notInstalled, QueueState::queued, false, "" },
        { 4, "Pad", Status::notAvailable, QueueState::downloading, false, daysAgo (30) },
        { 5, "Keys", Status::unknown, QueueState::verifying, false, daysAgo (31) },
        { 6, "Lead", Status::needsNewerWindows, QueueState::removing, false, "0000-00-00" },
    };
    for (const auto& p : products)
    {
        product::Instance record;
        record.id = p.id;
        record.displayName = juce::String (p.name).replaceCharacter ('_', 0xa0);
        record.free = p.free;
        record.purchaseDate = p.purchaseDate.toStdString();
        record.queueState = p.queueState;
        manager->addProduct (std::move (record));
        manager->getProduct (p.id).status = p.status; // no saved state to start from
    }

    struct Case
    {
        const char* text;
        int mode;
        std::vector<int> visible;
    };
    namespace Mode = product::FilterMode;
    const Case cases[] = {
        { "pad", Mode::all, { 1, 2, 4 } },
        { "p?d", Mode::all, { 1, 2, 4 } },
        { "Dream Pads", Mode::all, { 1 } },
        { "d*s", Mode::all, { 1 } },
        { "", Mode::all, { 1, 2, 3, 4, 5, 6 } },
        { "", Mode::installed, { 1, 2 } },
        { "", Mode::notInstalled, { 3, 4, 5, 6 } },
        { "", Mode::updateAvailable, { 2 } },
        { "", Mode::inProgress, { 3, 4, 5 } },
        { "", Mode::freeProducts, { 2 } },
        { "", Mode::recentlyPurchased, { 4 } },
        { "pad", Mode::installed, { 1, 2 } },
        { "", Mode::recentlyPurchased + 1, {} }, // past the last mode
        { "", -1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text) + " in mode " + juce::String (c.mode));
        manager->filterProducts (c.text, c.mode);
        std::vector<int> visible;
        for (const auto& p : products)
            if (manager->getProduct (p.id).visible)
                visible.push_back (p.id);
        EXPECT_EQ (visible, c.visible);
    }
}
