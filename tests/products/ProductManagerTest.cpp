// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/ProductTestSupport.h"

#include "Core/SystemQueries.h"
#include "products/Jobs.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace ProductTests;

namespace
{
// Sets just the id and the family and leaves the other fields at their defaults. A case that needs
// a name or a status sets it on the copy it gets, before moving it into a manager.
product::Instance makeProduct (int id, const std::string& family = "PELLAR")
{
    product::Instance p;
    p.id = id;
    p.family = family;
    return p;
}

/** Runs the function on a thread of its own, as a job would, and waits for it without running the message loop:
    what the function posts is still queued afterwards. */
template <typename Function>
void onOtherThread (Function&& function)
{
    // The join blocks the calling thread, so a function that waits for the message thread would
    // hang here when called from that thread; such functions go through onOtherThreadPumping. What
    // the function captures by reference stays valid, since the join comes before the return.
    std::thread thread (std::forward<Function> (function));
    thread.join();
}

/** The same, with the message loop running meanwhile (the function may need the message thread). */
template <typename Function>
void onOtherThreadPumping (Function&& function)
{
    // Atomic because the worker writes it while the waiting thread polls it. It is set after the
    // function has returned, so the join below has next to nothing left to wait for.
    std::atomic<bool> done { false };
    std::thread thread (
        [&]
        {
            function();
            done = true;
        });
    // EXPECT rather than ASSERT: an early return would destroy a thread that can still be joined,
    // and that ends the whole test program through std::terminate.
    EXPECT_TRUE (TestSupport::waitUntil ([&done] { return done.load(); }, 10000));
    thread.join();
}
} // namespace

//==============================================================================
class Notifications : public ManagerTest
{
protected:
    // The base class is set up first, then start() makes the manager and registers the recorder
    // with it. The cases compare whole event lists, so they rely on start() leaving that recorder
    // empty.
    void SetUp() override
    {
        ManagerTest::SetUp();
        start();
    }
};

TEST_F (Notifications, OnTheMessageThreadTheyArriveBeforeTheCallReturns)
{
    manager->sendStateUpdate (5);
    manager->sendProgressUpdate (6);
    manager->sendFileListUpdated (7);
    manager->sendQueueSizeChange (3);
    manager->sendError ("Disk full");
    manager->sendTaskState (Task::moveContentFolder, State::progress, 0.5f);

    // Compared without running the message loop in between, so a notification that was posted
    // instead of called directly would be absent. The last entry is the task, its state and its
    // progress, 0.5 written with two decimals.
    EXPECT_EQ (recorder.events, juce::StringArray ({ "state:5", "progress:6", "fileList:7", "queue:3",
                                                     "error:Disk full", "task:0:1:0.50" }));
}

// The 50 states and the error come from one thread, one after another, so their order is defined:
// states 1 to 50 land at indexes 0 to 49 and the error at index 50, which makes 51 events.
TEST_F (Notifications, FromOtherThreadsTheyArriveLaterInOrder)
{
    onOtherThread (
        [this]
        {
            for (int id = 1; id <= 50; ++id)
                manager->sendStateUpdate (id);
            manager->sendError ("copied text");
        });
    // onOtherThread has joined the sender without running the message loop, so the posts are still
    // queued. An event recorded by now could only have come from a direct call on the sending
    // thread.
    EXPECT_TRUE (recorder.events.isEmpty()) << "a listener was called off the message thread";

    ASSERT_TRUE (TestSupport::waitUntil ([this] { return recorder.events.size() == 51; }));
    for (int id = 1; id <= 50; ++id)
        EXPECT_EQ (recorder.events[id - 1], "state:" + juce::String (id));
    EXPECT_EQ (recorder.events[50], "error:copied text");
}

TEST_F (Notifications, PostedNotificationsDieWithTheManager)
{
    // The post is queued but not delivered when this returns, which is the state the case needs:
    // the manager must go between the two.
    onOtherThread ([this] { manager->sendStateUpdate (5); });
    manager.reset(); // before the message loop delivers the post

    // Drops whatever the manager's own destruction reported, so that the count below concerns the
    // queued post alone.
    recorder.events.clear();
    bool drained = false;
    // A marker queued behind the manager's post. Once it has run, the loop has passed that post
    // too, so its absence from the recorder is final and not a matter of waiting longer.
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&drained] { return drained; }));
    EXPECT_EQ (recorder.count ("state:5"), 0);
}

// A second registration of the same listener must not double its events, hence a count of exactly
// 1, and a null listener is ignored: the send that follows would otherwise have to call it.
TEST_F (Notifications, ListenersRegisterOnceAndStopHearingWhenRemoved)
{
    manager->addListener (&recorder); // already registered by start()
    manager->addListener (nullptr);
    manager->sendStateUpdate (1);
    EXPECT_EQ (recorder.count ("state:1"), 1);

    manager->removeListener (&recorder);
    manager->sendStateUpdate (2);
    EXPECT_EQ (recorder.count ("state:2"), 0);
}

// The manager has had no work, and stopping it still reports the size 0, as its one event.
TEST_F (Notifications, StopReportsAnEmptyQueue)
{
    manager->stop();
    EXPECT_EQ (recorder.events, juce::StringArray ({ "queue:0" }));
}

//==============================================================================
namespace
{
/** A product manager a test hands jobs to directly; its destruction is the product manager's own. */
struct PooledManager : ProductManager
{
    using ProductManager::ProductManager;
    // The true hands the job to the pool, which deletes it once it has finished. The caller must
    // not keep or delete the pointer.
    void addGeneralJob (juce::ThreadPoolJob* job) { generalPool.addJob (job, true); }
};

// What the job saw, kept outside the job because the pool deletes that when it ends. The members
// are atomic since the job writes them on a pool thread while the test reads them on its own.
struct StragglerReport
{
    std::atomic<bool> running { false }, ended { false }, managerWhole { false }, productThere { false };
};

/** A job slow to notice that it must stop: it goes on until the manager has logged that it did not stop in time,
    then uses the manager and its product, as such a job would. */
class StragglerJob : public ProductManager::ProductJob
{
public:
    StragglerJob (ProductManager& owner, int product, StragglerReport& r)
        : ProductJob ("StragglerJob", owner, ProductManager::JobKind::other, product), self (&owner), report (r)
    {
    }

    // Sets running first, so that the test starts the teardown with the job under way, and ended
    // last, so that a test which sees ended set also sees the two findings written before it. In
    // between it ignores requests to stop until the log line appears.
    JobStatus runJob() override
    {
        report.running = true;
        // Nothing signals this event, so each wait on it is a plain pause of 10 ms between two
        // looks at the log.
        juce::WaitableEvent never;
        while (logLinesWith ("A job did not stop in time") == 0) // the one sign of it there is
            (void) never.wait (10);

        // The weak reference is asked before the manager is used: if the manager were gone,
        // managerWhole would be false and the && below would stop before calling into freed
        // memory.
        report.managerWhole = self.get() != nullptr;
        report.productThere = report.managerWhole && manager->hasProduct (productId)
                              && manager->getProduct (productId).displayName == "Straggler's product";
        report.ended = true;
        return jobHasFinished;
    }

private:
    // Turns null when the manager is destroyed, which lets the job find out whether it is still
    // there without touching it.
    const juce::WeakReference<ProductManager> self; // made on the message thread
    StragglerReport& report;
};
} // namespace

// The parameter names the way the manager is taken down while the job runs: "reset" empties it and
// keeps it, "destruction" deletes it. It doubles as the case's name in the test output.
class Stragglers : public ManagerTest, public ::testing::WithParamInterface<const char*>
{
};

// A job that outlives the wait for it keeps everything it uses: the catalogue reset and the product manager's
// destruction wait for it to end before they free anything.
TEST_P (Stragglers, FindNothingFreed)
{
    const juce::String how (GetParam());
    // The login and the manager are built by hand, not by start(), because the case needs a
    // PooledManager to hand its job to. The login is passed by reference and so has to outlive the
    // manager.
    login = std::make_unique<Talvo::ServerLogin> (Talvo::applicationDataFolder(), "lumora", root());
    auto pooled = std::make_unique<PooledManager> (*login, settings, root());
    auto product = makeProduct (7);
    // The job compares this name later, so it notices a record that was emptied or replaced as
    // well as one that is gone.
    product.displayName = "Straggler's product";
    pooled->addProduct (std::move (product));

    StragglerReport report;
    pooled->addGeneralJob (new ProductManager::Registered<StragglerJob> (*pooled, 7, report));
    // The teardown must meet a running job. One still waiting in the queue would not put the wait
    // for stragglers to the test.
    ASSERT_TRUE (TestSupport::waitUntil ([&report] { return report.running.load(); }));

    // The two calls differ by one sign: the arrow calls the manager's own reset() and leaves the
    // object alive, the dot resets the unique_ptr and so destroys the manager.
    if (how == "reset")
        pooled->reset();
    else
        pooled.reset();

    // Read at once, with no wait: the flag can be true here only if the call above held on until
    // the job had ended.
    EXPECT_TRUE (report.ended) << "returned while the job still ran";
    EXPECT_TRUE (report.managerWhole) << "the manager went while the job still ran";
    EXPECT_TRUE (report.productThere) << "the record was freed under the job";
    // The job itself waits for this line, so it must appear, and the count of 1 also shows that
    // the manager does not repeat it while it goes on waiting.
    EXPECT_EQ (logLinesWith ("A job did not stop in time"), 1);
    // After "destruction" the pointer is null and there is no manager to ask. After "reset" the
    // product must be gone, which shows that the late job delayed the reset but did not cut it
    // short.
    if (pooled != nullptr)
    {
        EXPECT_FALSE (pooled->hasProduct (7)) << "the reset went on afterwards";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, Stragglers, ::testing::Values ("reset", "destruction"),
                          [] (const auto& info) { return std::string (info.param); });

//==============================================================================
class ProductTable : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        start();
    }
};

// The id list and the records are separate: the list gains an entry with each add, in the order of
// the adds, while the record under an id is replaced. So 230447 appears twice, and both entries
// lead to the record named "second".
TEST_F (ProductTable, SameIdTwiceKeepsTheLaterRecordAndListsTheIdTwice)
{
    auto first = makeProduct (230447);
    first.displayName = "first";
    auto second = makeProduct (230447);
    second.displayName = "second";
    manager->addProduct (std::move (first));
    manager->addProduct (makeProduct (300101));
    manager->addProduct (std::move (second));

    EXPECT_EQ (manager->getProductIds(), (std::vector<int> { 230447, 300101, 230447 }));
    EXPECT_EQ (manager->getProduct (230447).displayName, "second");
    EXPECT_TRUE (manager->hasProduct (300101));
    EXPECT_FALSE (manager->hasProduct (1));
}

TEST_F (ProductTable, UnknownIdsAreLoggedAndShareOneEmptyRecord)
{
    // Bound by reference on purpose: the comparison is of addresses, and two copies would differ
    // even if the manager returned one shared record. An id of 0 tells a caller that the record
    // stands for no product.
    auto& a = manager->getProduct (42);
    auto& b = manager->getProduct (43);
    EXPECT_EQ (&a, &b);
    EXPECT_EQ (a.id, 0);
    EXPECT_EQ (a.status, product::Status::unknown);
    EXPECT_TRUE (a.files.empty());
    EXPECT_EQ (logLinesWith ("Unknown product id: 42"), 1);
    EXPECT_EQ (logLinesWith ("Unknown product id: 43"), 1);
}

// No state was saved for id 7, so addProduct replaces the status it was handed: installed goes in
// and unknown comes out.
TEST_F (ProductTable, ProductsWithoutSavedStateStartUnknown)
{
    auto p = makeProduct (7);
    p.status = product::Status::installed; // whatever the loader left there
    manager->addProduct (std::move (p));
    EXPECT_EQ (manager->getProduct (7).status, product::Status::unknown);
    EXPECT_EQ (manager->getProduct (7).completion, 0.0);
}

//==============================================================================
class Families : public ManagerTest
{
protected:
    // Points LUMORA_DRIVES at a file in the sandbox, so the drives seen are those of useDrives and
    // not the machine's. start() is left to the cases, since many must first write drives,
    // settings or registry values for the manager to find.
    void SetUp() override
    {
        ManagerTest::SetUp();
        drivesFile = sandbox.root().getChildFile ("drives.json");
        drives = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());
        useDrives ({ { "C", 100, "fixed" } });
    }

    // The variable is let go after the base class has finished, so the made-up drive list holds
    // for the whole of its teardown.
    void TearDown() override
    {
        ManagerTest::TearDown();
        drives.reset();
    }

    // One entry of the made-up drive list. A gigabyte is 1000000000 bytes here, and a drive counts
    // as present unless the case says otherwise.
    struct Drive
    {
        const char* name;
        int freeGigabytes;
        const char* kind;
        bool present = true; // the root folder exists
    };

    // A drive is played by an ordinary folder in the sandbox: "D" becomes drives/D below the
    // sandbox root.
    juce::File driveRoot (const char* name) const { return sandbox.root().getChildFile ("drives").getChildFile (name); }

    /** The drive list the system reports from now on. */
    void useDrives (const std::vector<Drive>& list)
    {
        juce::Array<juce::var> entries;
        for (const auto& d : list)
        {
            // An absent drive is still listed, but its folder is not made. Nothing is removed
            // either, so a folder made by an earlier call in the same case stays.
            if (d.present)
                (void) driveRoot (d.name).createDirectory();
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("root", driveRoot (d.name).getFullPathName());
            // The cast comes before the product: 300 times 1000000000 does not fit a 32-bit int.
            entry->setProperty ("free", (juce::int64) d.freeGigabytes * 1000000000);
            entry->setProperty ("size", (juce::int64) 1000 * 1000000000);
            entry->setProperty ("kind", d.kind);
            // The var takes over the new object by reference count, so there is no delete for it
            // here.
            entries.add (juce::var (entry));
        }
        ASSERT_TRUE (drivesFile.replaceWithText (juce::JSON::toString (entries)));
    }

    // Writes the setting as an earlier run would have left it. Call it before addFamily, which
    // reads it. It returns nothing because ASSERT_TRUE needs a void function, and a failure there
    // leaves this helper, not the case that called it.
    static void setLibraryFolderSetting (const juce::String& family, const juce::File& folder)
    {
        auto s = familySettings (family);
        s.set ("/library_folder", folder.getFullPathName());
        ASSERT_TRUE (s.save());
    }

    juce::File drivesFile;
    std::unique_ptr<ScopedEnvironment> drives;
};

TEST_F (Families, LibraryRootsArePresentLocalDisksWithTheMostSpaceFirst)
{
    useDrives ({ { "C", 100, "fixed" },
                 { "D", 300, "fixed" },
                 { "E", 900, "removable" },
                 { "F", 900, "network" },
                 { "G", 900, "optical" },
                 { "H", 900, "ram" },
                 { "I", 200, "unknown" },
                 { "J", 999, "fixed", false } });

    const auto candidates = getLibraryRootCandidates();
    ASSERT_EQ (candidates.size(), 3u);
    EXPECT_EQ (candidates[0].path, driveRoot ("D").getChildFile ("Talvo").getFullPathName());
    EXPECT_EQ (candidates[0].freeBytes, (juce::int64) 300000000000);
    EXPECT_EQ (candidates[1].path, driveRoot ("I").getChildFile ("Talvo").getFullPathName());
    EXPECT_EQ (candidates[2].path, driveRoot ("C").getChildFile ("Talvo").getFullPathName());
}

TEST_F (Families, DefaultLibraryFolderTable)
{
    // One row: the drives, whether Corvane's folder exists, whether a place beside other families
    // is asked for, and the answer. The place beside Corvane needs both flags; otherwise the
    // roomiest usable drive is taken, so with C at 100 and D at 300 it is D.
    struct Case
    {
        const char* name;
        std::vector<Drive> drives;
        bool corvaneFolderExists;
        bool besideOthers;
        const char* expectedDrive; // "" for no folder, "beside" for next to Corvane's
    };
    const Case cases[] = {
        { "beside_another_family", { { "C", 100, "fixed" }, { "D", 300, "fixed" } }, true, true, "beside" },
        { "other_family_folder_missing", { { "C", 100, "fixed" }, { "D", 300, "fixed" } }, false, true, "D" },
        { "not_beside_when_not_asked", { { "C", 100, "fixed" }, { "D", 300, "fixed" } }, true, false, "D" },
        { "removable_and_network_never",
          { { "C", 100, "fixed" }, { "E", 900, "removable" }, { "F", 900, "network" } },
          false,
          true,
          "C" },
        { "no_drive_qualifies", { { "E", 900, "removable" } }, false, true, "" },
    };

    // Lies under none of the drive roots, so a folder chosen beside it cannot be mistaken for the
    // default on a drive.
    const auto corvaneLibrary = sandbox.root().getChildFile ("elsewhere/Talvo/Corvane library");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        useDrives (c.drives);
        // The rounds share one sandbox, so the folder has to be removed as well as made: the first
        // row leaves it behind, and the second needs it gone.
        if (c.corvaneFolderExists)
            ASSERT_TRUE (corvaneLibrary.createDirectory());
        else
            ASSERT_TRUE (corvaneLibrary.deleteRecursively());

        // A fresh manager for each row, so that the families added in earlier rounds are not among
        // those it looks beside.
        start();
        setLibraryFolderSetting ("Corvane", corvaneLibrary);
        manager->addFamily ("Corvane");

        const auto folder = manager->getDefaultLibraryFolder ("Pellar", c.besideOthers);
        const juce::String expected = c.expectedDrive;
        if (expected == "beside")
            EXPECT_EQ (folder, corvaneLibrary.getSiblingFile ("Pellar library"));
        else if (expected.isEmpty())
            EXPECT_EQ (folder, juce::File());
        else
            EXPECT_EQ (folder, driveRoot (c.expectedDrive).getChildFile ("Talvo/Pellar library"));
    }
}

TEST_F (Families, NewFamilyGetsUserFolderAndDefaultLibraryFolder)
{
    useDrives ({ { "C", 100, "fixed" }, { "D", 300, "fixed" } });
    start();
    manager->addFamily ("Pellar");

    // D is expected because it has 300 free against 100 on C.
    const auto library = driveRoot ("D").getChildFile ("Talvo/Pellar library");
    // Saved in the background: the file holds both folders once it holds the last change.
    ASSERT_TRUE (TestSupport::waitUntil (
        [&]
        { return familySettings ("Pellar").get ("/library_folder", juce::String()) == library.getFullPathName(); }));
    auto s = familySettings ("Pellar");
    EXPECT_EQ (s.get ("/library_folder", juce::String()), library.getFullPathName());
    EXPECT_EQ (s.get ("/user_folder", juce::String()), userRoot().getChildFile ("pellar").getFullPathName());
    EXPECT_TRUE (userRoot().getChildFile ("pellar").isDirectory());
    EXPECT_EQ (Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", "none"),
               library.getFullPathName().toStdString());

    EXPECT_EQ (manager->getFamilyFolder ("Pellar"), library.getFullPathName());
    // The placeholder is the family's name in lower case, and its case counts. A name that is not
    // known empties the whole result rather than leaving "/x", which would point below the file
    // system's root.
    EXPECT_EQ (manager->expandPlaceholders ("$pellar$/Presets/x"), library.getFullPathName() + "/Presets/x");
    EXPECT_EQ (manager->expandPlaceholders ("$PELLAR$/x"), "");
    EXPECT_EQ (manager->expandPlaceholders ("$corvane$/x"), "");

    // The folder came from the default, so the family's own line shows no folder yet.
    EXPECT_EQ (logLinesWith ("Family: Pellar @ \"\" : no access at all"), 1);
    // The order matters: the default folder is set, and reported, before the family is announced,
    // so a listener told of the family can already ask for its folder.
    EXPECT_EQ (recorder.events, juce::StringArray ({ "foldersChanged", "familyAdded:Pellar" }));
}

TEST_F (Families, PellarFallsBackToTheRegistryValue)
{
    // The folder is really made, so the family's log line ends in "normal" here, unlike the cases
    // whose library folder does not exist.
    const auto content = sandbox.root().getChildFile ("E/Content");
    ASSERT_TRUE (content.createDirectory());
    ASSERT_TRUE (
        Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", content.getFullPathName().toStdString()));

    start();
    manager->addFamily ("Pellar");

    EXPECT_TRUE (TestSupport::waitUntil (
        [&]
        { return familySettings ("Pellar").get ("/library_folder", juce::String()) == content.getFullPathName(); }));
    EXPECT_EQ (manager->getFamilyFolder ("Pellar"), content.getFullPathName());
    EXPECT_EQ (logLinesWith ("Family: Pellar @ " + content.getFullPathName().quoted() + " : normal"), 1);
    EXPECT_EQ (recorder.events, juce::StringArray ({ "familyAdded:Pellar" })) << "no new folder was set";
}

TEST_F (Families, StoredLibraryFolderIsKeptAndOnlyAbsolutePathsCount)
{
    // Deliberately not created: a stored absolute path is kept even when nothing is there, and the
    // log line reports the lack of access. Kelvor's relative path is passed over instead, which
    // leads to the default on C, the one drive SetUp lists.
    const auto library = sandbox.root().getChildFile ("Corvane here");
    setLibraryFolderSetting ("Corvane", library);
    auto kelvor = familySettings ("Kelvor");
    kelvor.set ("/library_folder", "relative/folder");
    ASSERT_TRUE (kelvor.save());

    start();
    manager->addFamily ("Corvane");
    manager->addFamily ("Kelvor");

    EXPECT_EQ (manager->getFamilyFolder ("Corvane"), library.getFullPathName());
    EXPECT_EQ (ProductManager::getLibraryFolder ("Kelvor"), driveRoot ("C").getChildFile ("Talvo/Kelvor library"))
        << "a relative path names no folder";
    EXPECT_EQ (logLinesWith ("Family: Corvane @ " + library.getFullPathName().quoted() + " : no access at all"), 1);
}

TEST_F (Families, NoUsableDriveLeavesTheFamilyWithoutAPlace)
{
    useDrives ({ { "E", 900, "removable" } });
    start();
    manager->addFamily ("Pellar");

    EXPECT_EQ (manager->getFamilyFolder ("Pellar"), "");
    // The fallback "unset" tells a stored empty value from one not yet saved: until the background
    // save has written the key, get() returns "unset", which is not empty, and the wait goes on.
    EXPECT_TRUE (TestSupport::waitUntil (
        [] { return familySettings ("Pellar").get ("/library_folder", juce::String ("unset")).isEmpty(); }));
    EXPECT_EQ (manager->expandPlaceholders ("$pellar$/Presets/x"), "") << "not a path below the drive root";
}

TEST_F (Families, ListIsSortedIgnoringCaseAndKeepsDuplicates)
{
    start();
    for (const auto* name : { "pellar", "Corvane", "Kelvor", "Corvane" })
        manager->addFamily (name);
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Corvane", "Corvane", "Kelvor", "pellar" }));
}

TEST_F (Families, ResetKeepsOnlyTheFixedPlaceholders)
{
    start();
    manager->addFamily ("Pellar");
    manager->addProduct (makeProduct (1));
    // Forgets the events of adding the family and the product, so that the list compared at the
    // end holds those of the reset alone.
    recorder.events.clear();

    manager->reset();

    EXPECT_TRUE (manager->getFamilies().empty());
    EXPECT_TRUE (manager->getProductIds().empty());
    EXPECT_FALSE (manager->hasProduct (1));
    EXPECT_EQ (manager->getFamilyFolder ("Pellar"), "");
    EXPECT_EQ (manager->expandPlaceholders ("$app$/x"),
               Talvo::KnownFolders::commonApplicationData().getChildFile ("Talvo/x").getFullPathName());
    EXPECT_EQ (manager->expandPlaceholders ("$tmp$/Talvo/a.exe"),
               Talvo::KnownFolders::temporary().getChildFile ("Talvo/a.exe").getFullPathName());
    EXPECT_EQ (recorder.events, juce::StringArray ({ "productsChanged" }));
}

TEST_F (Families, SetLibraryFolderStoresItEverywhere)
{
    start();
    manager->addFamily ("Pellar");
    recorder.events.clear();

    const auto moved = sandbox.root().getChildFile ("Moved/Pellar library");
    // The new folder has to reach three places that are read separately: the family's settings,
    // the registry value ContentPath and the placeholder used to expand paths. The checks below
    // take them in that order.
    manager->setLibraryFolder ("Pellar", moved, false);

    EXPECT_EQ (ProductManager::getLibraryFolder ("Pellar"), moved);
    EXPECT_EQ (Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", ""), moved.getFullPathName().toStdString());
    EXPECT_EQ (manager->expandPlaceholders ("$pellar$/a"), moved.getChildFile ("a").getFullPathName());
    EXPECT_EQ (recorder.events, juce::StringArray ({ "foldersChanged" }));
}

//==============================================================================
TEST_F (Families, DeepVerifiedSurvivesAFailedSaveForThisRunOnly)
{
    start();
    EXPECT_FALSE (manager->isDeepVerified ("Corvane"));

    // A folder where the settings file should be: no save can succeed, whoever runs the test.
    ASSERT_TRUE (ProductManager::getFamilySettingsFile ("Corvane").createDirectory());
    // Called off the message thread, with the loop running meanwhile in case the call needs it;
    // the plain helper could block for good.
    onOtherThreadPumping ([this] { manager->setDeepVerified ("Corvane"); });

    // No save can have worked, so this answer comes from the manager's memory. The failure is
    // awaited through the log because the save may be tried after the call has returned.
    EXPECT_TRUE (manager->isDeepVerified ("Corvane"));
    const auto settingsPath = ProductManager::getFamilySettingsFile ("Corvane").getFullPathName();
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return logLinesWith ("Could not save " + settingsPath) == 1; }));

    // Another start() plays the next run: the new manager has nothing in memory and must go by the
    // settings file, where the mark never arrived.
    start();
    EXPECT_FALSE (manager->isDeepVerified ("Corvane")) << "the next run asks the settings file again";

    // With the blocking folder gone the save can work. There is no wait between setting the mark
    // and the next start(), so it must be on record by the time the new manager asks for it.
    ASSERT_TRUE (ProductManager::getFamilySettingsFile ("Corvane").deleteRecursively());
    manager->setDeepVerified ("Corvane");
    start();
    EXPECT_TRUE (manager->isDeepVerified ("Corvane"));
}

//==============================================================================
TEST_F (Families, OlderUserFilesMoveIntoTheUserFolderOnce)
{
    const auto old = Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo/pellar");
    ASSERT_TRUE (old.getChildFile ("User presets").createDirectory());
    // What moves is picked by name: this file and the folder "User presets" with its contents go,
    // while unrelated.txt beside them stays.
    ASSERT_TRUE (old.getChildFile ("LIKES.csv").replaceWithText ("likes"));
    ASSERT_TRUE (old.getChildFile ("User presets/Mine.fxp").replaceWithText ("preset"));
    ASSERT_TRUE (old.getChildFile ("unrelated.txt").replaceWithText ("stays"));

    const auto target = userRoot().getChildFile ("pellar");
    auto s = familySettings ("PELLAR");
    s.set ("/user_folder", target.getFullPathName());
    ASSERT_TRUE (s.save());
    // Makes the root but not the "pellar" folder in it: that folder's absence is what marks the
    // move as still to be done.
    ASSERT_TRUE (userRoot().createDirectory());

    // The move is part of start() itself; no family is added in this case.
    start();

    EXPECT_EQ (target.getChildFile ("LIKES.csv").loadFileAsString(), "likes");
    EXPECT_EQ (target.getChildFile ("User presets/Mine.fxp").loadFileAsString(), "preset");
    EXPECT_FALSE (old.getChildFile ("LIKES.csv").exists());
    EXPECT_TRUE (old.getChildFile ("unrelated.txt").exists());
    EXPECT_FALSE (target.getChildFile ("unrelated.txt").exists());

    // The user folder exists now: a later start leaves new files where they are.
    ASSERT_TRUE (old.getChildFile ("bookmarks.csv").replaceWithText ("later"));
    start();
    EXPECT_TRUE (old.getChildFile ("bookmarks.csv").exists());
    EXPECT_FALSE (target.getChildFile ("bookmarks.csv").exists());
}

TEST_F (Families, OlderUserFilesStayWhileTheUserFolderIsOnADriveThatIsNotMounted)
{
    // The user-content root lies on a drive whose empty mount point is all that is left, on a file system that
    // holds none of the drives.
    const UnmountedDriveFolder unmounted (sandbox.root());
    // An empty folder means that no second file system was found. Without one the mount point
    // would lie on the same file system as the drives, and the case could not be set up.
    if (unmounted.folder == juce::File())
        GTEST_SKIP() << "needs: a second file system at /dev/shm";
    const auto mountPoint = unmounted.folder;

    const auto old = Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo/pellar");
    ASSERT_TRUE (old.createDirectory());
    ASSERT_TRUE (old.getChildFile ("likes.csv").replaceWithText ("likes"));
    const auto target = mountPoint.getChildFile ("pellar");
    auto s = familySettings ("PELLAR");
    s.set ("/user_folder", target.getFullPathName());
    ASSERT_TRUE (s.save());

    start();

    // Files written here would land in the mount point's own folder and be hidden as soon as the
    // drive was mounted over it, so neither the folder nor the move may happen now.
    EXPECT_FALSE (target.exists()) << "made on the file system beneath the drive";
    EXPECT_TRUE (old.getChildFile ("likes.csv").existsAsFile());
}

TEST (FolderSize, CountsEveryFileBelowTheFolderButNoLinkedOnes)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("Library");
    const auto outside = sandbox.root().getChildFile ("Outside");
    ASSERT_TRUE (folder.getChildFile ("Samples/Deep").createDirectory());
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("a.plr").replaceWithText (juce::String::repeatedString ("a", 1000)));
    ASSERT_TRUE (folder.getChildFile ("Samples/Deep/b.wav").replaceWithText (juce::String::repeatedString ("b", 234)));
    ASSERT_TRUE (outside.getChildFile ("big.bin").replaceWithText (juce::String::repeatedString ("c", 5000)));
    // Called on the folder the link leads to; the argument is where the link is made.
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("Samples/Linked"), true));

    // 1000 bytes at the top and 234 two folders down make 1234. Following the link would add the
    // 5000 of big.bin and give 6234. A folder that does not exist has the size 0.
    EXPECT_EQ (getFolderSize (folder), 1234);
    EXPECT_EQ (getFolderSize (sandbox.root().getChildFile ("Missing")), 0);
}
