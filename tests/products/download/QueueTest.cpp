// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/QueueTestSupport.h"

#include "products/ProductActions.h"

#include "Core/Logging.h"

#include <thread>

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
constexpr juce::int64 gigabyte = 1000000000;

/** A test-made product: the catalogue fields the queue rules read. */
struct ProductSpec
{
    // The tables fill this struct by position, so the order of the fields matters: { 1, 2 } is
    // product 1 with status 2, and the remaining fields keep their defaults.
    int id;
    int status;
    const char* family = "PELLAR";
    const char* category = "exp";
    bool inDevelopment = false;
    std::vector<int> requirements = {};
};
} // namespace

/** A stand-in manager whose Pellar family has its library folder on a drive with the given free space. */
class Queue : public StandInTest
{
protected:
    // The drives file and its environment variable are in place before the base class sets up, so
    // whatever it starts already finds the fake drive. The recorder is cleared last, because
    // adding the family and settling the first runs may leave events that no test expects.
    void SetUp() override
    {
        drivesFile = sandbox.root().getChildFile ("drives.json");
        drives = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());
        setFreeSpace (100 * gigabyte);
        StandInTest::SetUp();
        manager->addFamily ("Pellar");
        settleFirstRuns();
        recorder.events.clear();
    }

    // Undoes SetUp in reverse: the base class shuts down while the environment variable still
    // points to the fake drives, and the variable goes afterwards.
    void TearDown() override
    {
        StandInTest::TearDown();
        drives.reset();
    }

    // Rewrites the drives file with a single fixed drive whose root is the folder C in the
    // sandbox. JSON::toString quotes and escapes the path, which matters for the backslashes of
    // Windows paths. For example, 4500000000 is written as the plain number after "free".
    void setFreeSpace (juce::int64 bytes)
    {
        const auto root = sandbox.root().getChildFile ("C");
        ASSERT_TRUE (root.createDirectory());
        ASSERT_TRUE (drivesFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (root.getFullPathName())
                                                 + ", \"kind\": \"fixed\", \"free\": " + juce::String (bytes) + "}]"));
    }

    /** A new manager (a new run) with its Pellar family set up again. */
    void restart()
    {
        // The clearing comes after the settling, so that neither record carries start-up events
        // into the next table case. A test that needs another amount of free space sets it before
        // calling this.
        startStandIn();
        manager->addFamily ("Pellar");
        settleFirstRuns();
        recorder.events.clear();
        log.clear();
    }

    /** What the stand-in jobs did, without the queue's reports. */
    juce::StringArray jobEvents() const
    {
        juce::StringArray events;
        for (const auto& e : log.get())
            if (! e.startsWith ("queue:"))
                events.add (e);
        return events;
    }

    // Products are added in the order of the list, so a table case also fixes the order in which
    // the manager gets to know them.
    void addProducts (const std::vector<ProductSpec>& shapes)
    {
        for (const auto& shape : shapes)
        {
            // The reference is to the manager's own record, so the fields set below reach the
            // manager. Tests such as ViewQueries keep these references while they add more
            // products, so adding one must not move the others.
            auto& p = addProduct (shape.id, shape.status, shape.family, shape.category);
            p.inDevelopment = shape.inDevelopment;
            p.requirements = shape.requirements;
        }
    }

    // A file counts as missing unless the test passes ok as true. Fields not set here, such as
    // downloaded and session, keep their defaults.
    static product::Filesystem::File file (const char* name, juce::int64 size, bool ok = false)
    {
        product::Filesystem::File f;
        f.name = name;
        f.size = size;
        f.ok = ok;
        return f;
    }

    juce::File drivesFile;
    // Held by pointer because the variable can be set only once the path of the drives file is
    // known, and has to end at a chosen moment in TearDown.
    std::unique_ptr<ScopedEnvironment> drives;
};

//==============================================================================
TEST_F (Queue, RulesTable)
{
    // One row is a whole scenario: the catalogue, the verifications already queued, the requests,
    // and the exact queue and pool that must result.
    struct Case
    {
        const char* name;
        std::vector<ProductSpec> products;
        std::vector<int> verifying;                 // deep verifications queued before the requests
        std::vector<std::pair<int, bool>> requests; // (id, allExpansions), in order
        std::vector<int> queued;                    // the queue afterwards, in order
        juce::StringArray downloadPool;             // its jobs afterwards, in order
    };

    // The pool after a single accepted request: the update check goes in ahead of the download.
    // Both are still listed when the test looks, since the gates stay closed.
    const juce::StringArray one { "UpdateLumoraJob", "DownloadJob" };
    const juce::StringArray none;
    using namespace product::Status; // the statuses of the table's products
    // The requirements case shows the walk: product 1 needs 2, 3 and 99, where 3 is installed and
    // 99 is not in the catalogue, so only 2 is taken. Product 2 in turn needs 5, which gives the
    // queue 1, 2, 5 and three download jobs behind one check.
    const Case cases[] = {
        { "not_installed_is_queued", { { 1, notInstalled } }, {}, { { 1, false } }, { 1 }, one },
        { "update_needed_is_queued", { { 1, updateNeeded } }, {}, { { 1, false } }, { 1 }, one },
        { "installed_is_refused_even_with_a_requirement_missing",
          { { 1, installed, "PELLAR", "exp", false, { 2 } }, { 2, notInstalled } },
          {},
          { { 1, false } },
          {},
          none },
        { "unknown_unavailable_and_newer_windows_are_refused",
          { { 1, unknown }, { 2, notAvailable }, { 3, needsNewerWindows } },
          {},
          { { 1, false }, { 2, false }, { 3, false } },
          {},
          none },
        { "a_product_not_in_the_catalogue", {}, {}, { { 7, false } }, {}, none },
        { "queued_twice_is_queued_once", { { 1, notInstalled } }, {}, { { 1, false }, { 1, false } }, { 1 }, one },
        { "a_verifying_product_is_refused", { { 1, updateNeeded } }, { 1 }, { { 1, false } }, { 1 }, none },
        { "one_check_per_batch",
          { { 1, notInstalled }, { 2, updateNeeded } },
          {},
          { { 1, false }, { 2, false } },
          { 1, 2 },
          { "UpdateLumoraJob", "DownloadJob", "DownloadJob" } },
        { "requirements_follow_their_product",
          { { 1, updateNeeded, "PELLAR", "main", false, { 2, 3, 99 } },
            { 2, notInstalled, "PELLAR", "exp", false, { 5 } },
            { 3, installed },
            { 5, notInstalled } },
          {},
          { { 1, false } },
          { 1, 2, 5 },
          { "UpdateLumoraJob", "DownloadJob", "DownloadJob", "DownloadJob" } },
        { "a_queued_requirement_is_not_queued_again",
          { { 1, notInstalled, "PELLAR", "exp", false, { 2 } }, { 2, notInstalled } },
          {},
          { { 2, false }, { 1, false } },
          { 2, 1 },
          { "UpdateLumoraJob", "DownloadJob", "DownloadJob" } },
        { "all_expansions_of_the_family_but_not_the_products_requirements",
          { { 1, updateNeeded, "PELLAR", "main", false, { 8 } },
            { 2, notInstalled, "PELLAR", "exp", false, { 6 } },
            { 3, notInstalled, "PELLAR", "exp", true }, // in development
            { 4, installed, "PELLAR", "exp" },
            { 5, notInstalled, "CORVANE", "exp" }, // another family
            { 9, notInstalled, "Pellar", "exp" },  // the family compared byte for byte
            { 6, notInstalled, "PELLAR", "main" },
            { 8, notInstalled, "PELLAR", "main" } },
          {},
          { { 1, true } },
          { 1, 2, 6 },
          { "UpdateLumoraJob", "DownloadJob", "DownloadJob", "DownloadJob" } },
        { "all_expansions_skips_those_queued",
          { { 1, updateNeeded, "PELLAR", "main" }, { 2, notInstalled }, { 7, notInstalled } },
          {},
          { { 7, false }, { 1, true } },
          { 7, 1, 2 },
          { "UpdateLumoraJob", "DownloadJob", "DownloadJob", "DownloadJob" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases reuse the same ids, so each one needs a manager with no products and an empty
        // queue.
        restart();
        addProducts (c.products);
        // Entering the queue directly adds an entry but starts no job, which is why the verifying
        // case expects product 1 in the queue and an empty download pool.
        for (const auto id : c.verifying)
            manager->enterQueue (id, product::QueueEntryKind::verify);

        // With allExpansions set, the example queues 1, then expansion 2, then 6 because 2
        // requires it. Products 3, 4, 5 and 9 each fail one condition, and 8 stays out because it
        // is required by product 1 itself and not by an expansion.
        for (const auto& [id, allExpansions] : c.requests)
            manager->queueDownload (id, allExpansions);

        // Both comparisons include the order, so a requirement placed ahead of its product would
        // fail here even if the right ids were queued. The ids include verifications as well as
        // downloads.
        EXPECT_EQ (queuedIds(), c.queued);
        EXPECT_EQ (standIn->downloadPoolJobs(), c.downloadPool);
        for (const auto id : c.queued)
            EXPECT_EQ (manager->getProduct (id).queueState, product::QueueState::queued) << id;
    }
}

TEST_F (Queue, AQueuedProductIsAnnouncedAndItsMissingFilesJoinTheSession)
{
    auto& p = addProduct (1, product::Status::updateNeeded);
    // The three files cover the three outcomes: content that is present, content that is missing,
    // and an installer that is fetched although it is marked ok. The installer's extension is in
    // capitals, and isInstallerQueued must still recognise it further down.
    p.files = { file ("$pellar$/a.plr", 100, true), file ("$pellar$/b.plr", 200), file ("$tmp$/Setup.EXE", 300, true) };
    // Gives the present file some downloaded bytes, so that the session's count of 0 bytes proves
    // that files outside the session are left out.
    p.files[0].downloaded = 100;
    p.urls = { { 1, "https://old/a" } };
    // Taken before the request, as a lower bound for the session's start time.
    const auto before = juce::Time::getCurrentTime();

    manager->queueDownload (1, false);

    EXPECT_EQ (p.queueState, product::QueueState::queued);
    EXPECT_TRUE (p.urls.empty()) << "the download asks for fresh addresses";
    const auto queued = ProductAction::flashQueued + juce::String (1);
    // The announcement may arrive later than the call returns, so it is awaited, unlike the queue
    // state checked above.
    EXPECT_TRUE (waitUntil ([this, &queued] { return recorder.actions.contains (queued); }));
    EXPECT_EQ (recorder.events, juce::StringArray ({ "queue:1", "state:1" }));
    EXPECT_GE (manager->sessionStartTime, before);

    // The present content file stays out of the session; the installer is always fetched.
    const auto session = manager->getSessionNumber();
    // Session 0 means that a file belongs to no session. The others carry the current number,
    // which makes the totals below 200 + 300 = 500 bytes in 2 files.
    EXPECT_EQ (p.files[0].session, 0);
    EXPECT_EQ (p.files[1].session, session);
    EXPECT_EQ (p.files[2].session, session);
    EXPECT_EQ (p.files[2].downloaded, 0);
    EXPECT_EQ (manager->getSessionTotalBytes(), 500);
    EXPECT_EQ (manager->getSessionFileCount(), 2);
    EXPECT_EQ (manager->getSessionDownloadedBytes(), 0);
    EXPECT_EQ (manager->getSessionFilesDone(), 0);

    // The session's figures are worked out from the files when asked: with 200 of 200 bytes the
    // second file counts as done, with no report to the manager in between.
    p.files[1].downloaded = 200;
    EXPECT_EQ (manager->getSessionDownloadedBytes(), 200);
    EXPECT_EQ (manager->getSessionFilesDone(), 1);

    EXPECT_EQ (manager->getQueueSize(), 1);
    // The index counts from 0, and -1 means that the product is not in the queue.
    EXPECT_EQ (manager->getQueueIndex (1), 0);
    EXPECT_EQ (manager->getQueueIndex (2), -1);
    EXPECT_FALSE (manager->isVerifying (1));
    EXPECT_TRUE (manager->hasQueuedDownloads());
    EXPECT_TRUE (manager->isInstallerQueued());
}

TEST_F (Queue, VerificationsAreNoDownloads)
{
    auto& p = addProduct (1, product::Status::installed);
    // The installer is missing, so it would count for the session and for isInstallerQueued if the
    // entry were a download. The kind of the entry is what makes the difference.
    p.files = { file ("$tmp$/Setup.exe", 300) };
    manager->enterQueue (1, product::QueueEntryKind::verify);

    EXPECT_TRUE (manager->isVerifying (1));
    EXPECT_FALSE (manager->hasQueuedDownloads());
    EXPECT_FALSE (manager->isInstallerQueued()) << "only a queued download installs";
    EXPECT_EQ (manager->getSessionFileCount(), 0);

    // The entry is taken out under the same kind it went in with, and the product returns to idle.
    manager->leaveQueue (1, product::QueueEntryKind::verify);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (p.queueState, product::QueueState::idle);
    // The number is the length of the queue after the change. Entering and leaving directly report
    // just that, whereas queueDownload also reports a state.
    EXPECT_EQ (recorder.events, juce::StringArray ({ "queue:1", "queue:0" }));
}

TEST_F (Queue, TheSelfUpdateCheckGoesByItsOwnNameInThePool)
{
    // The pool's list of names is what tells the batch's check from a library folder's move.
    EXPECT_EQ (standIn->realSelfUpdateJob()->getJobName(), "UpdateLumoraJob");
}

TEST_F (Queue, ABatchBeginsWhenTheDownloadPoolIsIdleAgain)
{
    addProducts ({ { 1, 2 }, { 2, 2 } });
    manager->queueDownload (1, false);
    const auto firstStart = manager->sessionStartTime;

    standIn->selfUpdateGate.open();
    standIn->jobGate.open();
    // The second request has to find the pool empty. If it came while a job was left, it would
    // join the running batch and there would be no second update check.
    ASSERT_TRUE (waitUntil ([this] { return standIn->downloadPoolSize() == 0; }));
    manager->queueDownload (2, false);
    ASSERT_TRUE (waitUntil ([this] { return standIn->downloadPoolSize() == 0; }));

    // A new batch checks for an update again.
    EXPECT_EQ (jobEvents(),
               juce::StringArray ({ "run:UpdateLumoraJob", "gone:UpdateLumoraJob", "run:DownloadJob:1",
                                    "gone:DownloadJob:1:0:0", "run:UpdateLumoraJob", "gone:UpdateLumoraJob",
                                    "run:DownloadJob:2", "gone:DownloadJob:2:0:0" }));
    // Not strictly greater, because both batches may start within the same tick of the clock.
    EXPECT_GE (manager->sessionStartTime, firstStart);
}

//==============================================================================
TEST_F (Queue, FreeSpaceTable)
{
    // The amounts are chosen so that the space needed is total minus present plus otherQueued,
    // which is then held against freeBytes.
    struct Case
    {
        const char* name;
        juce::int64 freeBytes;
        const char* family;
        juce::int64 total, present; // the product's total length and the bytes verification found
        juce::int64 otherQueued;    // what another queued product still misses
        const char* error;          // "" when the download may be queued
    };
    // In the first case 5 - 1 = 4 GB are missing and 4.5 GB are free. Another 2 GB from a queued
    // product raise the need to 6 GB, which no longer fits. Exactly enough is accepted, and so is
    // a need of 0 on a full drive. CORVANE fails in spite of 100 GB, since the fixture sets up a
    // folder for Pellar alone. Messages are compared letter by letter, with a GB of 1000000000
    // bytes.
    const Case cases[] = {
        { "fits", 4500000000, "PELLAR", 5 * gigabyte, 1 * gigabyte, 0, "" },
        { "fits_exactly", 4 * gigabyte, "PELLAR", 5 * gigabyte, 1 * gigabyte, 0, "" },
        { "queued_products_count_too", 4500000000, "PELLAR", 5 * gigabyte, 1 * gigabyte, 2 * gigabyte,
          "Insufficent free space on content drive. 4.5 GB avaliable. 6 GB required." },
        { "nothing_missing_needs_no_space", 0, "PELLAR", 5 * gigabyte, 5 * gigabyte, 0, "" },
        { "no_library_folder", 100 * gigabyte, "CORVANE", 1, 0, 0, "Library folder can not be found." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Comes before the restart so that the new manager starts with this amount.
        setFreeSpace (c.freeBytes);
        restart();
        recorder.events.clear();

        auto& p = addProduct (1, product::Status::notInstalled, c.family);
        p.totalLength = c.total;
        p.files = { file ("$pellar$/a.plr", c.total) };
        // The bytes already on disk come from actualSize, and not from downloaded, which stays
        // unset here.
        p.files[0].actualSize = c.present;
        auto& other = addProduct (2, product::Status::updateNeeded);
        other.totalLength = c.otherQueued;
        // The state is set on the record without a queue entry, so the space check has to go by
        // queueState. The product has no files, so its whole totalLength counts as missing.
        other.queueState = product::QueueState::queued;

        const juce::String error (c.error);
        EXPECT_EQ (manager->checkFreeSpace (1), error.isEmpty());
        // Compared before queueDownload is called, because that call checks the space again and
        // may report the same error a second time.
        EXPECT_EQ (recorder.events, error.isEmpty() ? juce::StringArray() : juce::StringArray ({ "error:" + error }));

        manager->queueDownload (1, false);
        EXPECT_EQ (manager->getQueueIndex (1) >= 0, error.isEmpty()) << "nothing is queued without room";
    }
}

//==============================================================================
TEST_F (Queue, CancelTable)
{
    struct Case
    {
        const char* name;
        int status;
        bool running; // the download job runs when the cancel comes
        bool deleteAfter;
        bool removed; // the job's completion removes the product
    };
    // Removal needs three things together: a first download, a job that is already running, and a
    // caller that asks for it. Each of the other cases lacks exactly one of them.
    const Case cases[] = {
        { "an_update_is_never_removed", product::Status::updateNeeded, true, true, false },
        { "a_first_download_is_removed", product::Status::notInstalled, true, true, true },
        { "a_waiting_first_download_is_not", product::Status::notInstalled, false, true, false },
        { "no_removal_unless_asked", product::Status::notInstalled, true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart();
        auto& p = addProduct (1, c.status);
        p.files = { file ("$pellar$/a.plr", 10), file ("$pellar$/b.plr", 20) };
        manager->queueDownload (1, false);
        // Makes sure that the file has joined the session; otherwise finding session 0 after the
        // cancel would prove nothing.
        ASSERT_EQ (p.files[0].session, manager->getSessionNumber());

        if (c.running)
        {
            // Lets the update check finish while the jobs' own gate stays closed, so the download
            // is caught in the middle of its run.
            standIn->selfUpdateGate.open();
            ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:DownloadJob:1"); }));
        }

        manager->cancelDownload (1, c.deleteAfter);

        // The first 1 is the product, the second says that the job was cancelled, and the last
        // figure is the removal the case expects.
        const auto gone = "gone:DownloadJob:1:1:" + juce::String ((int) c.removed);
        if (! c.running)
        {
            // No waiting is allowed here: a job that has not started has no thread to wind down,
            // so its completion line must be in the log when the cancel returns.
            EXPECT_TRUE (log.contains (gone)) << "a waiting job is taken out at once";
        }
        EXPECT_TRUE (waitUntil ([this, &gone] { return log.contains (gone); }));
        EXPECT_EQ (p.files[0].session, 0);
        EXPECT_EQ (p.files[1].session, 0);
        EXPECT_EQ (manager->getQueueIndex (1), 0) << "the entry stays until the completion runs";
        // A running job has to react to the cancel by itself, and this log line would show that
        // the manager gave up waiting for it.
        EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
    }
}

TEST_F (Queue, CancelAllReportsAnEmptyQueueThenCancelsTheLastFirst)
{
    addProducts ({ { 1, 2 }, { 2, 2 }, { 3, 4 } });
    for (const auto id : { 1, 2, 3 })
        manager->queueDownload (id, false);
    // The check must have started before the log is cleared, or its start line could turn up among
    // the cancel lines compared below.
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:UpdateLumoraJob"); }));
    log.clear();

    manager->cancelAllDownloads (true);

    // The queue is reported empty once, before the first job goes, and not once for each product.
    // The final 0 shows that nothing is removed although true was passed, since the downloads were
    // still waiting.
    EXPECT_EQ (log.get(), juce::StringArray ({ "queue:0", "gone:DownloadJob:3:1:0", "gone:DownloadJob:2:1:0",
                                               "gone:DownloadJob:1:1:0" }));
    EXPECT_EQ (manager->getQueueSize(), 0);
    // The update check belongs to no product and is left in the pool, still held by its gate.
    EXPECT_EQ (standIn->downloadPoolJobs(), juce::StringArray ({ "UpdateLumoraJob" }));
}

TEST_F (Queue, CancelStopsTheProductsVerificationOnly)
{
    addProduct (1, product::Status::installed);
    manager->enterQueue (1, product::QueueEntryKind::verify);
    // Both jobs belong to product 1 and differ in their kind, so a cancel that went by the product
    // alone would take the file list job too.
    standIn->addGeneralJob ("VerifyJob", ProductManager::JobKind::verify, 1);
    standIn->addGeneralJob ("UpdateFileListJob", ProductManager::JobKind::other, 1);
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:VerifyJob:1"); }));

    manager->cancelDownload (1, true);

    EXPECT_TRUE (waitUntil ([this] { return log.contains ("gone:VerifyJob:1:0:0"); }));
    EXPECT_EQ (manager->getProduct (1).queueState, product::QueueState::idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (recorder.count ("queue:0"), 1);
    EXPECT_EQ (standIn->generalPoolJobs(), 1) << "other work on the product goes on";
}

TEST_F (Queue, CancelOfAnUnknownProductIsLogged)
{
    manager->cancelDownload (99, true);
    EXPECT_EQ (logLinesWith ("Invalid product id: 99"), 1);
}

//==============================================================================
TEST_F (Queue, DeleteRequestsTable)
{
    struct Case
    {
        int status, queueState;
        bool accepted;
    };
    using namespace product::Status;
    namespace QueueState = product::QueueState;
    const Case cases[] = {
        { unknown, QueueState::idle, false },       { notAvailable, QueueState::idle, false },
        { notInstalled, QueueState::idle, true },   { installed, QueueState::idle, true },
        { updateNeeded, QueueState::idle, true },   { installed, QueueState::queued, false },
        { installed, QueueState::removing, false },
    };

    // The manager is not restarted between the rows. Each row gets a new id instead, so its log
    // line cannot be mistaken for that of an earlier row.
    int id = 0, accepted = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (++id);
        // The state is set directly, which lets the table reach removing without a deletion under
        // way.
        addProduct (id, c.status).queueState = c.queueState;
        EXPECT_EQ (manager->deleteProduct (id), c.accepted);
        // A refused request is logged as well, so the line appears once whatever the outcome.
        EXPECT_EQ (logLinesWith ("Deleting product: Product " + juce::String (id)), 1);
        accepted += c.accepted ? 1 : 0;
    }
    // Each accepted request leaves one job in the general pool, 3 in this table, and a refused one
    // leaves none.
    EXPECT_EQ (standIn->generalPoolJobs(), accepted);
}

TEST_F (Queue, TheCataloguesDeleteListIsQueuedWhenItHoldsPaths)
{
    // Hands the text to the manager as a successful reply. strlen leaves out the closing zero, so
    // the data is the JSON text alone.
    const auto load = [this] (const char* body)
    {
        Talvo::DownloadManager::DownloadResult reply;
        reply.ok = true;
        reply.data.append (body, strlen (body));
        manager->loadCatalogue (std::move (reply));
    };

    // An empty list must make no request at all, which the single line expected below proves.
    load (R"({"delete-list": []})");
    load (R"({"delete-list": ["$pellar$/Old/a.plr", "$tmp$/b.txt"]})");

    // Other log lines are dropped, so the comparison covers deletions alone. The paths arrive in
    // one request, joined by a bar, with their folder placeholders still unresolved.
    juce::StringArray requests;
    for (const auto& e : log.get())
        if (e.startsWith ("deleteFiles:"))
            requests.add (e);
    EXPECT_EQ (requests, juce::StringArray ({ "deleteFiles:$pellar$/Old/a.plr|$tmp$/b.txt" }));
}

TEST_F (Queue, QuitAsksAgainOnceTheJobsAheadHaveRun)
{
    // Constructing a JUCEApplicationBase makes it the current application, which is how the
    // manager's quit request reaches this object. It lives as long as the test and merely counts
    // the requests.
    struct Application : juce::JUCEApplicationBase
    {
        const juce::String getApplicationName() override { return "QuitTest"; }
        const juce::String getApplicationVersion() override { return "0"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void initialise (const juce::String&) override {}
        void shutdown() override {}
        void anotherInstanceStarted (const juce::String&) override {}
        void systemRequestedQuit() override
        {
            // Noted inside the callback, because the thread can only be told while the request is
            // being delivered.
            onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            ++requests;
        }
        void suspended() override {}
        void resumed() override {}
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        int requests = 0;
        bool onMessageThread = false;
    } application;

    // Occupies the general pool first; with its gate closed, the quit's job has to wait behind it.
    standIn->addGeneralJob ("CleanupPellarContentJob", ProductManager::JobKind::other, 0);
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:CleanupPellarContentJob:0"); }));
    manager->queueQuit();
    // The held job and the quit's own job make 2, and no request may have reached the application
    // yet.
    EXPECT_EQ (standIn->generalPoolJobs(), 2) << "behind what the pool holds";
    EXPECT_EQ (application.requests, 0);

    standIn->jobGate.open();
    EXPECT_TRUE (waitUntil ([&application] { return application.requests == 1; }));
    EXPECT_TRUE (application.onMessageThread);
}

TEST_F (Queue, NothingIsQueuedOnceTheUserChoseToQuit)
{
    // Exit cancels the downloads and asks to quit again behind the pool's work; an automatic update arriving
    // meanwhile must not fill the queue, or the quit finds downloads and asks once more instead of quitting.
    addProducts ({ { 1, 2 }, { 2, 2 } });
    manager->queueDownload (1, false);
    manager->cancelAllDownloads (false);
    // The order matters: the cancel empties the queue first, and from this call on new downloads
    // are refused, even though the quit itself has not come yet.
    manager->queueQuit();

    manager->queueDownload (2, false);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (manager->getQueueIndex (2), -1);
    int refusals = 0;
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        refusals += entry.text.contains ("Download refused while the program quits") ? 1 : 0;
    EXPECT_EQ (refusals, 1);

    // The quit request itself runs out (50 ms after its job), with no application here to receive it.
    ASSERT_TRUE (waitUntil ([this] { return standIn->generalPoolJobs() == 0; }));
    // 300 ms is well beyond the delay, so the request is spent within this test and cannot reach
    // the application object of a later one.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}

TEST_F (Queue, AQuitThatDoesNotHappenLeavesTheQueueTakingDownloads)
{
    // An application that asks the user again instead of quitting, as when a verification entered the queue after
    // the user's Exit and the user answers "Continue".
    struct Application : juce::JUCEApplicationBase
    {
        const juce::String getApplicationName() override { return "QuitTest"; }
        const juce::String getApplicationVersion() override { return "0"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void initialise (const juce::String&) override {}
        void shutdown() override {}
        void anotherInstanceStarted (const juce::String&) override {}
        void systemRequestedQuit() override { ++requests; }
        void suspended() override {}
        void resumed() override {}
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        int requests = 0;
    } application;

    // First with the pool held, so that the stop finds the quit's job unrun; then with the pool let go.
    struct Case
    {
        const char* name;
        bool removedUnrun; // a reset takes the quit's job before it ran; otherwise the user is asked again
    };
    int productId = 0;
    // The held case has to come first, because the second one opens the job gate and nothing here
    // closes it again.
    for (const auto& c : { Case { "removed_unrun", true }, Case { "asked_again", false } })
    {
        SCOPED_TRACE (c.name);
        // Each case queues a product of its own, so what happened to the earlier one has no
        // bearing on the result.
        addProducts ({ { ++productId, 2 } });
        const int requestsBefore = application.requests;

        if (c.removedUnrun)
            standIn->addGeneralJob ("Hold", ProductManager::JobKind::other, 0);
        manager->queueQuit();
        // The stop takes the quit's job out of the pool unrun. In the other case the open gate
        // lets the job run, and the application is asked.
        if (c.removedUnrun)
            manager->stop();
        else
            standIn->jobGate.open();
        ASSERT_TRUE (waitUntil ([this] { return standIn->generalPoolJobs() == 0; }));
        bool drained = false;
        // Messages are delivered in the order they were posted, so once this one has run, those
        // posted before it have run too. Without it, the case that expects no new request could
        // pass before anything was delivered.
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        ASSERT_TRUE (
            waitUntil ([&] { return drained && application.requests == requestsBefore + (c.removedUnrun ? 0 : 1); }));

        manager->queueDownload (productId, false);
        EXPECT_EQ (manager->getQueueIndex (productId), 0) << "the queue takes downloads again";
        // Empties the queue again, so that the next case can also expect its product at index 0.
        manager->stop();
    }
}

//==============================================================================
TEST (ProgressThrottle, Table)
{
    struct Case
    {
        const char* name;
        double fraction, lastPosted, secondsSince;
        bool due;
    };
    // A step of 0.0008 is too small even after an hour, while one of 0.002 is held back at 0.03 s
    // and posted at 0.06 s. Near the end neither rule applies: 0.999 is posted after a step of
    // 0.0005 with no time passed, and 1.0 even with no step. A fraction below the last one is not
    // posted, however long ago that was.
    const Case cases[] = {
        { "a_tiny_step_never", 0.5008, 0.5, 3600, false },
        { "a_step_too_soon", 0.502, 0.5, 0.03, false },
        { "a_step_in_time", 0.502, 0.5, 0.06, true },
        { "almost_done_always", 0.999, 0.9985, 0, true },
        { "done_always", 1.0, 1.0, 0, true },
        { "never_backwards", 0.3, 0.5, 3600, false },
    };

    // A fixed time keeps the table independent of the clock; the last post is placed the given
    // number of seconds before it.
    const juce::Time now (1700000000000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isProgressDue (c.fraction, c.lastPosted, now - juce::RelativeTime::seconds (c.secondsSince), now),
                   c.due);
    }
}

TEST_F (Queue, DownloadProgressCountsFilesAndBytes)
{
    // With no files there is nothing to divide by, so both shares have to be set to 1.0 and posted
    // like any finished download.
    auto& empty = addProduct (1, product::Status::notInstalled);
    manager->updateDownloadProgress (empty);
    EXPECT_EQ (empty.fileProgress, 1.0) << "nothing to fetch is complete";
    EXPECT_EQ (empty.completion, 1.0);
    EXPECT_EQ (recorder.count ("progress:1"), 1);

    auto& p = addProduct (2, product::Status::notInstalled);
    // One of two files is done, so fileProgress is 0.5, while 15000 of 20000 bytes make a
    // completion of 0.75.
    p.files = { file ("$pellar$/a", 10000), file ("$pellar$/b", 10000) };
    p.files[0].downloaded = 10000;
    p.files[1].downloaded = 5000;
    manager->updateDownloadProgress (p);
    EXPECT_EQ (p.fileProgress, 0.5);
    EXPECT_EQ (p.completion, 0.75);
    EXPECT_EQ (recorder.count ("progress:2"), 1);

    p.files[1].downloaded = 5008; // 0.0004 more: however long ago the last post was
    // A default Time lies at the epoch, so the time rule is met and the small step alone can hold
    // the post back. completion stays at 0.75 and does not move to 0.7504: a step that is not
    // posted is not stored either.
    p.lastProgressTime = juce::Time();
    manager->updateDownloadProgress (p);
    EXPECT_EQ (p.completion, 0.75);
    EXPECT_EQ (recorder.count ("progress:2"), 1);

    p.files[1].downloaded = 10000; // done: however soon after the last post
    manager->updateDownloadProgress (p);
    EXPECT_EQ (p.fileProgress, 1.0);
    EXPECT_EQ (p.completion, 1.0);
    EXPECT_EQ (recorder.count ("progress:2"), 2);
}

//==============================================================================
TEST_F (Queue, ViewQueries)
{
    // 1001 bytes at 0.5 make 500.5, cut to 500. Adding 10 from the product that needs an update
    // and 250 from the one with the other spelling gives the 760 bytes expected below.
    auto& a = addProduct (1, product::Status::installed);
    a.totalLength = 1001;
    a.completion = 0.5;
    auto& b = addProduct (2, product::Status::updateNeeded);
    b.totalLength = 10;
    b.completion = 1.0;
    // This parent is installed, which is what keeps product 2 from being removed. Product 1 itself
    // has no parents and may go.
    b.parents = { 1 };
    auto& c = addProduct (3, product::Status::installed, "Pellar"); // the record's key in another case: the same family
    c.totalLength = 1000;
    c.completion = 0.25;
    auto& d = addProduct (6, product::Status::installed, "CORVANE");
    d.totalLength = 4000;
    d.completion = 1.0;
    addProduct (4, product::Status::notInstalled).parents = {};
    // One parent is known but not installed and the other is not in the catalogue; neither may
    // block the removal.
    addProduct (5, product::Status::installed).parents = { 4, 99 };

    // Asked with the family's name, as the views hold it; the records carry the catalogue's key.
    EXPECT_EQ (manager->getInstalledSize ("Pellar"), 500 + 10 + 250) << "each share in whole bytes";
    EXPECT_EQ (manager->getInstalledSize ("PELLAR"), 500 + 10 + 250);
    EXPECT_EQ (manager->getInstalledSize ("Corvane"), 4000);
    EXPECT_EQ (manager->getInstalledSize ("Kelvor"), 0);

    EXPECT_FALSE (manager->isRemovable (99));
    EXPECT_TRUE (manager->isRemovable (1));
    EXPECT_FALSE (manager->isRemovable (2)) << "its parent is installed";
    EXPECT_FALSE (manager->isRemovable (4)) << "not installed";
    EXPECT_TRUE (manager->isRemovable (5)) << "its parents are not installed or unknown";

    auto& main = addProduct (10, product::Status::installed, "CORVANE", "main");
    // Each size is double the one before, so a wrong total tells which product slipped in: 500,
    // for instance, would be 100 plus the 400 of the one in development.
    addProduct (11, product::Status::notInstalled, "CORVANE").totalLength = 100;
    addProduct (12, product::Status::notInstalled, "CORVANE").totalLength = 200;
    auto& inDevelopment = addProduct (13, product::Status::notInstalled, "CORVANE");
    inDevelopment.inDevelopment = true;
    inDevelopment.totalLength = 400;
    addProduct (14, product::Status::notInstalled, "CORVANE", "main").totalLength = 800;
    main.totalLength = 1600;
    main.category = "exp"; // an expansion never counts itself
    // A queued expansion no longer counts as missing, which takes out the 200 bytes and leaves
    // product 11 alone.
    manager->enterQueue (12, product::QueueEntryKind::download);

    const auto missing = manager->getMissingExpansions (10);
    EXPECT_EQ (missing.count, 1);
    EXPECT_EQ (missing.totalBytes, 100);
}

TEST_F (Queue, PendingTasksAreCountedAcrossThreadsAndNeverBelowNone)
{
    // Nothing is pending yet. If the count went to -1 here, the next task would bring it back to 0
    // and the check after it would find none.
    manager->pendingTaskDone();
    EXPECT_FALSE (manager->hasPendingTasks());
    // This task stays open while the threads run. It keeps the count at 1 or more, so the floor at
    // none cannot hide an update lost between threads.
    manager->addPendingTask();
    EXPECT_TRUE (manager->hasPendingTasks());

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [this]
            {
                // Each pass adds one task and ends one, so 4 threads with 1000 passes each must
                // leave the count where it was, at the one task held above.
                for (int i = 0; i < 1000; ++i)
                {
                    manager->addPendingTask();
                    manager->pendingTaskDone();
                }
            });
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE (manager->hasPendingTasks());
    manager->pendingTaskDone();
    EXPECT_FALSE (manager->hasPendingTasks());
}

//==============================================================================
namespace
{
/** A download job that ends at once and, in its destructor, holds still until the test has sent a cancel for its
    product: a cancel that still reached it there would call it half destroyed. */
class DyingJob : public ProductManager::ProductJob
{
public:
    // Owned by the test and not by the job, because the results are read after the job is
    // destroyed. The two events hand over between the pool's thread and the test, and a signal
    // given before the other side waits is kept.
    struct Signals
    {
        juce::WaitableEvent dying, cancelSent;
        std::atomic<bool> reachedWhileDying { false }, gone { false };
    };

    // Registers as a download of the product, the kind of job that cancelDownload looks for,
    // although the test puts it on the general pool.
    DyingJob (ProductManager& owner, int product, Signals& s)
        : ProductJob ("DyingJob", owner, ProductManager::JobKind::download, product), signals (s)
    {
    }

    // The flag is set before the test is told, so a cancel that arrives from then on is noticed.
    // The wait has a bound, so a test that fails early does not hang the pool. Setting gone comes
    // last, since the test may leave and take the signals with it right after.
    ~DyingJob() override
    {
        isInDestructor = true;
        signals.dying.signal();
        (void) signals.cancelSent.wait (TestSupport::hangBoundMs);
        signals.gone = true;
    }

    JobStatus runJob() override { return jobHasFinished; }

    // While the destructor's body runs, a virtual call still ends up in this class and its members
    // are still alive, so a late cancel is recorded here without harm.
    void cancelRequested() override
    {
        if (isInDestructor)
            signals.reachedWhileDying = true;
    }

private:
    Signals& signals;
    // Atomic because the pool's thread writes it while a cancel on the test's thread may read it.
    std::atomic<bool> isInDestructor { false };
};
} // namespace

TEST_F (Queue, AJobBeingDestroyedIsNoLongerFoundByACancel)
{
    addProduct (1, product::Status::notInstalled);
    DyingJob::Signals signals;

    // The job finishes at once and the pool then destroys it, which brings it into its waiting
    // destructor with no gate involved.
    standIn->addGeneralJob (new ProductManager::Registered<DyingJob> (*manager, 1, signals));
    ASSERT_TRUE (signals.dying.wait (TestSupport::hangBoundMs));
    // Sent strictly between the two signals, when the destructor is known to be running and cannot
    // yet finish. The registration must have ended before that body began for the cancel to find
    // nothing.
    manager->cancelDownload (1, false);
    signals.cancelSent.signal();

    // Waiting for the end keeps the signals alive for as long as the job uses them and makes the
    // flag below final.
    ASSERT_TRUE (waitUntil ([&signals] { return signals.gone.load(); }));
    EXPECT_FALSE (signals.reachedWhileDying.load()) << "a cancel called a job whose destructor was running";
}

// Real download jobs fail one after the other on the download pool (nothing answers at the service root) while the
// message thread cancels them: each cancel either finds a whole job or none. Run under the thread sanitizer, a job
// still reachable while its destructor runs shows as a race on its virtual table or members.
TEST_F (Queue, DownloadsFailingWhileCancelledFromTheMessageThread)
{
    constexpr int products = 12, rounds = 250;
    for (int id = 1; id <= products; ++id)
        addProduct (id, product::Status::notInstalled).files = { file ("$pellar$/a.plr", 10) };
    // Set before the first request, so the downloads queued below are real jobs, and with the
    // update check's gate open they go on to run.
    standIn->realDownloads = true;
    standIn->selfUpdateGate.open();

    // A fixed seed repeats the same sequence of ids from run to run, though the moment at which
    // each cancel lands still depends on the threads.
    juce::Random random (42);
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        for (int id = 1; id <= products; ++id)
            manager->queueDownload (id, false);

        // Cancels land on jobs waiting, running, failing and ending, while their completions come back.
        const auto allIdle = [this]
        {
            for (int id = 1; id <= products; ++id)
                if (! manager->getProduct (id).isIdle() || manager->getQueueIndex (id) >= 0)
                    return false;
            return manager->getQueueSize() == 0;
        };
        // The cancels are sent from the waiting condition itself: each poll picks three ids from 1
        // to 12 and then looks whether the round is over, so they keep coming until the last
        // completion is in.
        ASSERT_TRUE (waitUntil (
            [&]
            {
                for (int i = 0; i < 3; ++i)
                    manager->cancelDownload (1 + random.nextInt (products), false);
                return allIdle();
            },
            60000));
    }
    // Checked once after the 250 rounds: not a single cancel may have run out of time waiting for
    // a job.
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);
}
