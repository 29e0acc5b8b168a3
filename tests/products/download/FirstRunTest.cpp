// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/QueueTestSupport.h"

#include "Core/DataUtilities.h"
#include "products/ProductActions.h"

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0xa0);

/** Does what the application does with the first-run strings: on "firstrun:end" it schedules again, as the
    dialog closes. Notes whether the family was marked by then. */
struct Shell : juce::ActionListener
{
    Shell (ProductManager& m, const juce::String& familyToWatch) : manager (m), family (familyToWatch) {}

    void actionListenerCallback (const juce::String& message) override
    {
        if (message != ProductAction::firstRunEnd)
            return;
        markedAtEnd.add (manager.isDeepVerified (family));
        manager.scheduleAutoUpdates();
    }

    ProductManager& manager;
    const juce::String family;
    juce::Array<bool> markedAtEnd;
};
} // namespace

class FirstRun : public StandInTest
{
protected:
    void SetUp() override
    {
        const auto drive = sandbox.root().getChildFile ("C");
        ASSERT_TRUE (drive.createDirectory());
        ASSERT_TRUE (drivesFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                                 + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        StandInTest::SetUp();
    }

    void TearDown() override
    {
        StandInTest::TearDown();
        drives.reset();
    }

    /** Adds a product of the family key with the display name and status. */
    product::Instance& add (int id, const juce::String& name, int status, const std::string& familyKey = "ALPHA")
    {
        auto& product = addProduct (id, status, familyKey);
        product.displayName = name;
        return product;
    }

    /** Waits until everything the general pool and the message thread have been given so far has run. */
    void settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            ASSERT_TRUE (waitUntil ([this] { return standIn->generalPoolJobs() == 0; }, 20000));
            bool drained = false;
            juce::MessageManager::callAsync ([&drained] { drained = true; });
            ASSERT_TRUE (waitUntil ([&drained] { return drained; }));
        }
    }

    juce::StringArray firstRunActions() const
    {
        juce::StringArray found;
        for (const auto& action : recorder.actions)
            if (action.startsWith ("firstrun:"))
                found.add (action);
        return found;
    }

    juce::File drivesFile = sandbox.root().getChildFile ("drives.json");
    std::unique_ptr<ScopedEnvironment> drives =
        std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());
};

//==============================================================================
TEST_F (FirstRun, EachNewFamilyIsVerifiedOnceAndThenTheUpdatesStartOnce)
{
    for (const auto autoUpdate : { true, false })
    {
        SCOPED_TRACE (autoUpdate ? "automatic updates on" : "automatic updates off");
        startStandIn();
        Shell shell (*manager, "Beta");
        manager->addActionListener (&shell);
        manager->setAutoUpdate (autoUpdate);
        recorder.actions.clear();
        Talvo::Logging::deleteInstance();

        // Held behind a job, so that we see what is queued. As in the catalogue load, the families are set up
        // before the products are added.
        standIn->addGeneralJob ("Hold", ProductManager::JobKind::other, 0);
        manager->addFamily ("Alpha"); // a fresh machine: each gets a library folder, and with it a first run
        manager->addFamily ("Beta");

        add (1, "Alpha 1", product::Status::installed);
        add (2, "Beta 1", product::Status::updateNeeded, "BETA"); // the last first run is the one with a dialog
        add (3, "Beta 2", product::Status::updateNeeded, "BETA");
        add (4, "Loner", product::Status::updateNeeded, "GAMMA"); // a family without a first run holds nothing back
        manager->scheduleAutoUpdates(); // as the catalogue load does: nothing more, the first runs are queued
        EXPECT_EQ (standIn->generalPoolJobs(), 3) << "one first run per family";
        EXPECT_TRUE (manager->hasPendingTasks());

        standIn->jobGate.open();
        ASSERT_TRUE (waitUntil ([this] { return ! manager->hasPendingTasks(); }, 20000));
        settle();

        // Saved by each file's own writer.
        EXPECT_TRUE (waitUntil ([] { return familySettings ("Alpha").get ("/deep_verified", false); }, 20000));
        EXPECT_TRUE (waitUntil ([] { return familySettings ("Beta").get ("/deep_verified", false); }, 20000));
        EXPECT_EQ (logLinesWith ("First run verify of: Beta 1"), 1);
        EXPECT_EQ (logLinesWith ("First run verify of: Beta 2"), 1);
        EXPECT_EQ (logLinesWith ("First run verify of: "), 2) << "only the outdated products of the families";
        EXPECT_EQ (logLinesWith ("Auto updating: Loner"), autoUpdate ? 1 : 0) << "triggered exactly once";

        // Only Beta had anything to verify: one dialog, its progress in between, closed after the mark.
        const auto actions = firstRunActions();
        ASSERT_GE (actions.size(), 2);
        EXPECT_EQ (actions[0], ProductAction::firstRunStart);
        EXPECT_EQ (actions[actions.size() - 1], ProductAction::firstRunEnd);
        for (int i = 1; i < actions.size() - 1; ++i)
            EXPECT_TRUE (actions[i].startsWith (ProductAction::firstRunStatus)) << actions[i];
        EXPECT_EQ (shell.markedAtEnd, juce::Array<bool> { true });

        manager->removeActionListener (&shell);
        manager.reset();
        ProductManager::getFamilySettingsFile ("Alpha").deleteFile();
        ProductManager::getFamilySettingsFile ("Beta").deleteFile();
    }
}

TEST_F (FirstRun, UpdatesInNaturalOrderWithoutProductsInDevelopmentOnceNothingIsPending)
{
    // The family's first run was done in an earlier run, and its library folder is set.
    const auto library = sandbox.root().getChildFile ("C/Alpha library");
    ASSERT_TRUE (library.createDirectory());
    auto settingsFile = familySettings ("Alpha");
    settingsFile.set ("/deep_verified", true);
    settingsFile.set ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (settingsFile.save());
    manager->addFamily ("Alpha");

    add (1, "Pack 10", product::Status::updateNeeded);
    add (2, "Pack" + nbsp + "2", product::Status::updateNeeded);
    add (3, "bass", product::Status::updateNeeded);
    add (4, "Drums", product::Status::updateNeeded).inDevelopment = true;
    add (5, "Keys", product::Status::installed);

    // A product-list request outstanding holds the updates back until it is done.
    manager->addPendingTask();
    manager->scheduleAutoUpdates();
    settle();
    EXPECT_TRUE (queuedIds().empty());
    EXPECT_EQ (logLinesWith ("Auto updating: "), 0);

    manager->pendingTaskDone();
    ASSERT_TRUE (waitUntil ([this] { return queuedIds().size() == 3; }));
    EXPECT_EQ (queuedIds(), (std::vector<int> { 3, 2, 1 })) << "natural order, ignoring case";
    EXPECT_EQ (logLinesWith ("Auto updating: Drums"), 0);
    EXPECT_EQ (logLinesWith ("Auto updating: Keys"), 0);
    EXPECT_EQ (firstRunActions().size(), 0);
}

TEST_F (FirstRun, AFirstRunRemovedBeforeItRanGivesItsPendingTaskBack)
{
    add (1, "Loner", product::Status::updateNeeded, "GAMMA");
    standIn->addGeneralJob ("Hold", ProductManager::JobKind::other, 0);
    manager->addFamily ("Alpha");
    ASSERT_TRUE (manager->hasPendingTasks());

    manager->stop(); // removes the waiting first run with the rest

    // The count comes back, the family (never marked) gets its first run again, and the updates follow.
    ASSERT_TRUE (waitUntil ([this] { return logLinesWith ("Auto updating: Loner") == 1; }, 20000));
    EXPECT_TRUE (manager->isDeepVerified ("Alpha"));
    EXPECT_FALSE (manager->hasPendingTasks());
}

TEST_F (FirstRun, TheCatalogueLoadSchedulesTheUpdatesWhenEveryFamilyHadItsFirstRun)
{
    const auto library = sandbox.root().getChildFile ("C/Alpha library");
    ASSERT_TRUE (library.createDirectory());
    auto settingsFile = familySettings ("Alpha");
    settingsFile.set ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (settingsFile.save());

    const auto load = [this]
    {
        const char* body = R"({"families": ["ALPHA"], "familyNames": {"ALPHA": "Alpha"},
            "categories": {"ALPHA": ["exp"]},
            "data": {"ALPHA": {"exp": [{"PRODUCT_ID": "1", "FAMILY": "ALPHA", "CATEGORY": "exp",
                "STATUS": "RELEASED", "DISPLAY_NAME": "Alpha 1", "LAST_MODIFICATION": "2024-03-01 12:00:00"}]}}})";
        manager->reset();
        standIn->addGeneralJob ("Hold", ProductManager::JobKind::other, 0);
        Talvo::DownloadManager::DownloadResult reply;
        reply.ok = true;
        reply.data.append (body, strlen (body));
        manager->loadCatalogue (std::move (reply));
    };

    // Never verified: the load queues the family's first run and nothing else.
    load();
    EXPECT_EQ (standIn->generalPoolJobs(), 2);
    EXPECT_TRUE (manager->hasPendingTasks());
    standIn->jobGate.open();
    ASSERT_TRUE (waitUntil ([this] { return manager->isDeepVerified ("Alpha") && ! manager->hasPendingTasks(); }));
    settle();

    // Verified: the load queues the trigger of the updates, unless they are off.
    for (const auto autoUpdate : { true, false })
    {
        SCOPED_TRACE (autoUpdate ? "automatic updates on" : "automatic updates off");
        startStandIn(); // a new run
        manager->setAutoUpdate (autoUpdate);
        load();
        EXPECT_EQ (standIn->generalPoolJobs(), autoUpdate ? 2 : 1);
    }
}

TEST_F (FirstRun, ItsProgressIsReportedAndAStoppedRunLeavesTheFamilyUnmarkedUntilItRunsAgain)
{
    Shell shell (*manager, "Alpha");
    manager->addActionListener (&shell);
    manager->setAutoUpdate (false);

    const auto library = sandbox.root().getChildFile ("C/Alpha library");
    ASSERT_TRUE (library.createDirectory());
    auto settingsFile = familySettings ("Alpha");
    settingsFile.set ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (settingsFile.save());
    manager->addFamily ("Alpha");

    // A deep verification of a file paces itself to about a second, which the progress reports show.
    juce::MemoryBlock content (1 << 20, true);
    ASSERT_TRUE (library.getChildFile ("a.wav").replaceWithData (content.getData(), content.getSize()));
    auto& product = add (1, "Alpha 1", product::Status::updateNeeded);
    product::Filesystem::File file;
    file.name = "$alpha$/a.wav";
    file.size = (juce::int64) content.getSize();
    file.crc32c = (int) Talvo::calculateCrc32c (content);
    product.files.push_back (file);
    product.totalLength = file.size;

    manager->scheduleAutoUpdates();
    ASSERT_TRUE (waitUntil ([this] { return firstRunActions().size() >= 2; }, 20000));
    manager->stop();

    // The dialog closes, the family stays unmarked, and its first run comes again once the count is back.
    ASSERT_TRUE (waitUntil ([&shell] { return shell.markedAtEnd.size() >= 1; }));
    EXPECT_FALSE (shell.markedAtEnd[0]);
    ASSERT_TRUE (
        waitUntil ([this] { return manager->isDeepVerified ("Alpha") && ! manager->hasPendingTasks(); }, 20000));
    settle();

    const auto actions = firstRunActions();
    EXPECT_EQ (actions[0], ProductAction::firstRunStart);
    EXPECT_EQ (actions[actions.size() - 1], ProductAction::firstRunEnd);
    for (const auto& action : actions)
    {
        if (! action.startsWith (ProductAction::firstRunStatus))
            continue;
        const auto mean = action.fromFirstOccurrenceOf (ProductAction::firstRunStatus, false, false).getDoubleValue();
        EXPECT_TRUE (mean >= 0.0 && mean <= 1.0) << action;
    }
    manager->removeActionListener (&shell);
}

TEST_F (FirstRun, TwoFamiliesBackToBackShowOneDialogEachFromStartToEnd)
{
    // Does with the strings what the application's dialog does, and notes what it would get wrong.
    struct Dialog : juce::ActionListener
    {
        explicit Dialog (ProductManager& m) : manager (m) {}

        void actionListenerCallback (const juce::String& message) override
        {
            if (message == ProductAction::firstRunStart)
            {
                faults += open ? "a start over a shown dialog; " : "";
                open = true;
                ++shown;
            }
            else if (message == ProductAction::firstRunEnd)
            {
                faults += open ? "" : "an end without its dialog; ";
                open = false;
                manager.scheduleAutoUpdates();
            }
            else if (message.startsWith (ProductAction::firstRunStatus))
            {
                faults += open ? "" : "progress without a dialog; ";
            }
        }

        ProductManager& manager;
        bool open = false;
        int shown = 0;
        juce::String faults;
    } dialog (*manager);
    manager->addActionListener (&dialog);
    manager->setAutoUpdate (false);

    // Both first runs queued together, as a fresh machine's catalogue load does; each family has a product whose
    // deep verification paces itself to about a second.
    const juce::StringArray families { "Alpha", "Beta" };
    standIn->addGeneralJob ("Hold", ProductManager::JobKind::other, 0);
    juce::MemoryBlock content (1 << 20, true);
    for (const auto& family : families)
    {
        const auto library = sandbox.root().getChildFile ("C/" + family + " library");
        ASSERT_TRUE (library.createDirectory());
        ASSERT_TRUE (library.getChildFile ("a.wav").replaceWithData (content.getData(), content.getSize()));
        auto settingsFile = familySettings (family);
        settingsFile.set ("/library_folder", library.getFullPathName());
        ASSERT_TRUE (settingsFile.save());
        manager->addFamily (family);
    }

    int id = 0;
    for (const auto& family : families)
    {
        auto& product = add (++id, family + " 1", product::Status::updateNeeded, family.toUpperCase().toStdString());
        product::Filesystem::File file;
        file.name = ("$" + family.toLowerCase() + "$/a.wav").toStdString();
        file.size = (juce::int64) content.getSize();
        file.crc32c = (int) Talvo::calculateCrc32c (content);
        product.files.push_back (file);
        product.totalLength = file.size;
    }

    manager->scheduleAutoUpdates(); // as the catalogue load does
    standIn->jobGate.open();
    ASSERT_TRUE (waitUntil (
        [this] {
            return manager->isDeepVerified ("Alpha") && manager->isDeepVerified ("Beta")
                   && ! manager->hasPendingTasks();
        },
        20000));
    settle();

    EXPECT_EQ (dialog.shown, 2) << "one dialog per run";
    EXPECT_FALSE (dialog.open) << "the last run's end took its dialog down";
    EXPECT_EQ (dialog.faults, juce::String());
    manager->removeActionListener (&dialog);
}

TEST_F (FirstRun, AProductThatDownloadsIsLeftToItsDownload)
{
    manager->setAutoUpdate (false);
    const auto library = sandbox.root().getChildFile ("C/Alpha library");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (library.getChildFile ("a.wav").replaceWithText ("sample"));
    auto settingsFile = familySettings ("Alpha");
    settingsFile.set ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (settingsFile.save());
    manager->addFamily ("Alpha");
    settle();

    // Whole on disk, so a verification would mark it installed.
    auto& product = add (1, "Alpha 1", product::Status::updateNeeded);
    product::Filesystem::File file;
    file.name = "$alpha$/a.wav";
    file.size = library.getChildFile ("a.wav").getSize();
    file.crc32c = (int) Talvo::calculateCrc32c (0, "sample", 6);
    product.files.push_back (file);
    product.totalLength = file.size;

    // The first run waits behind a held job; the product's download is queued meanwhile, and holds at the
    // self-update check that runs ahead of it.
    standIn->addGeneralJob ("Hold", ProductManager::JobKind::other, 0);
    manager->scheduleAutoUpdates();
    manager->queueDownload (1, false);
    ASSERT_EQ (0, manager->getQueueIndex (1));

    standIn->jobGate.open();
    ASSERT_TRUE (waitUntil ([this] { return ! manager->hasPendingTasks(); }, 20000));
    settle();

    EXPECT_EQ (product::Status::updateNeeded, manager->getProduct (1).status) << "verified beside its download";
    EXPECT_EQ (logLinesWith ("First run verify of: Alpha 1"), 0);
    EXPECT_TRUE (firstRunActions().isEmpty()) << "nothing to verify, no dialog";
    EXPECT_EQ (0, manager->getQueueIndex (1)) << "the download keeps its place";
}

TEST_F (FirstRun, AJobAskedToStopGivesUpMarkingTheFamily)
{
    // Marks the family once let through, as a first run does at its end.
    struct MarkingJob : juce::ThreadPoolJob
    {
        MarkingJob (ProductManager& m, Gate& g, std::atomic<bool>& s)
            : juce::ThreadPoolJob ("MarkingJob"), manager (m), gate (g), started (s)
        {
        }

        JobStatus runJob() override
        {
            started = true;
            (void) gate.pass (*this);
            manager.setDeepVerified ("Alpha");
            return jobHasFinished;
        }

        ProductManager& manager;
        Gate& gate;
        std::atomic<bool>& started;
    };

    Gate gate;
    std::atomic<bool> started { false };
    standIn->addGeneralJob (new MarkingJob (*manager, gate, started));
    ASSERT_TRUE (waitUntil ([&started] { return started.load(); }));

    // The message thread drains the pool without serving the job's wait for it: the job must give up at once.
    gate.open();
    manager->stop();
    settle();

    EXPECT_EQ (logLinesWith ("A job did not stop in time"), 0);
    EXPECT_FALSE (manager->isDeepVerified ("Alpha"));
}
