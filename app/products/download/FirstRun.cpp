// SPDX-License-Identifier: GPL-3.0-or-later
// First-run verification of a family's content and the automatic updates that wait for it.
#include "products/ProductActions.h"
#include "products/verification/Verification.h"

#include "Core/Logging.h"

#include <algorithm>

namespace
{
/** Sends the mean task progress of the first run's products every 250 ms. Its map is complete before it starts. */
class FirstRunProgress : public juce::Timer
{
public:
    FirstRunProgress (ProductManager& owner, const std::vector<int>& productIds) : manager (owner)
    {
        for (const auto id : productIds)
            verifyProgress[id] = 0.0;
    }

private:
    void timerCallback() override
    {
        // The verification writes these values on its thread while we read them (each one atomic).
        double sum = 0.0;
        for (auto& [id, progress] : verifyProgress)
        {
            if (manager.hasProduct (id)) // a reset may have emptied the table before the job's end arrives
                progress = manager.getProduct (id).taskProgress;
            sum += progress;
        }
        const auto mean = sum / (double) juce::jmax<size_t> (1, verifyProgress.size());
        manager.sendActionMessage (ProductAction::firstRunStatus + juce::String (mean));
    }

    ProductManager& manager; // owns us
    std::unordered_map<int, double> verifyProgress;
};
} // namespace

//==============================================================================
/** Verifies the family's outdated-looking products deeply, one after another on the general pool's thread, so that
    content already on the machine is recognised, and then marks the family's first run done. Counted as one
    pending task from its construction; the count is given back on the message thread once the job has ended, or
    through its destructor when it never ran to its end (removed from the pool before it started). */
class ProductManager::FirstRunJob : public juce::ThreadPoolJob
{
public:
    FirstRunJob (ProductManager& owner, const juce::String& familyName)
        : juce::ThreadPoolJob ("FirstRunJob"), manager (owner), self (&owner), family (familyName)
    {
        manager.firstRunJobs.enter (family);
    }

    ~FirstRunJob() override
    {
        // The pool deletes a finished job after it has left the pool's list, so the product manager may be gone
        // by now: from here it is reached only through the weak reference.
        if (! hasFinished)
            (void) juce::MessageManager::callAsync (
                [weak = self, name = family]
                {
                    if (auto* owner = weak.get())
                    {
                        owner->leaveFirstRun (name);
                        owner->pendingTaskDone();
                    }
                });
    }

    JobStatus runJob() override
    {
        std::vector<int> picked;
        {
            // The product table belongs to the message thread, which may still be adding products. Asked to stop
            // while waiting for it: the pool is being drained there, and the destructor gives the count back.
            const juce::MessageManagerLock messageThread (this);
            if (! messageThread.lockWasGained())
                return jobHasFinished;

            // A product that downloads is verified by its download (and once more below, should one begin).
            for (const auto id : manager.getProductIds())
            {
                const auto& product = manager.getProduct (id);
                if (product.status == product::Status::updateNeeded && product.belongsTo (family)
                    && manager.getQueueIndex (id) < 0 && std::find (picked.begin(), picked.end(), id) == picked.end())
                    picked.push_back (id);
            }

            // The progress and its dialog belong to the message thread: made there, ended there by the call that
            // finish() posts. Both leave this one thread of the general pool, so a run's start reaches the message
            // thread after the previous run's end.
            if (! picked.empty())
                (void) juce::MessageManager::callAsync (
                    [weak = self, picked]
                    {
                        if (auto* owner = weak.get())
                        {
                            owner->firstRunProgress = std::make_unique<FirstRunProgress> (*owner, picked);
                            owner->firstRunProgress->startTimer (250);
                            owner->sendActionMessage (ProductAction::firstRunStart);
                        }
                    });
        }

        for (const auto id : picked)
        {
            if (shouldExit())
                break;
            Talvo::Logging::log ("First run verify of: " + manager.getProduct (id).displayName, 2);
            Registered<VerifyJob> verification (&manager, id, true, false); // stops when we are asked to
            verification.runJob();
        }

        // Marked before "firstrun:end" goes out, so that whoever schedules again on it sees the family done.
        // A stopped run leaves the family unmarked: the next scheduling queues its first run again.
        if (! shouldExit())
            manager.setDeepVerified (family);

        finish (! picked.empty());
        return jobHasFinished;
    }

private:
    /** Ends the progress reports, sends "firstrun:end" when the run began with "firstrun:start", and only then
        gives the pending task back: the application schedules again when it receives "firstrun:end", and must
        find this task still counted, or the automatic updates would be triggered twice. */
    void finish (bool started)
    {
        hasFinished = true;
        manager.leaveFirstRun (family);
        (void) juce::MessageManager::callAsync (
            [weak = self, started]
            {
                auto* owner = weak.get();
                if (owner == nullptr)
                    return;
                owner->firstRunProgress = nullptr; // no status after the end
                if (started)
                    owner->sendActionMessage (ProductAction::firstRunEnd);
                pendingTaskDoneAsync (weak);
            });
    }

    ProductManager& manager;                        // alive while we run: it drains its pools before it goes
    const juce::WeakReference<ProductManager> self; // made on the message thread, for what we post there
    const juce::String family;
    bool hasFinished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstRunJob)
};

//==============================================================================
/** Starts the automatic updates on the message thread from behind the general pool's queued work. */
class ProductManager::TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& owner)
        : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"), manager (&owner)
    {
    }

    JobStatus runJob() override
    {
        (void) juce::MessageManager::callAsync (
            [weak = manager]
            {
                if (auto* owner = weak.get())
                    owner->runAutoUpdates();
            });
        return jobHasFinished;
    }

private:
    const juce::WeakReference<ProductManager> manager; // made on the message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerAutoUpdatesJob)
};

//==============================================================================
void ProductManager::queueFirstRun (const juce::String& family)
{
    addPendingTask();
    generalPool.addJob (new FirstRunJob (*this, family), true);
}

void ProductManager::leaveFirstRun (const juce::String& family)
{
    firstRunJobs.leave (family);
}

void ProductManager::pendingTaskDoneAsync (juce::WeakReference<ProductManager> manager)
{
    (void) juce::MessageManager::callAsync (
        [manager]
        {
            if (auto* owner = manager.get())
                owner->pendingTaskDone();
        });
}

void ProductManager::scheduleAutoUpdates()
{
    JUCE_ASSERT_MESSAGE_THREAD

    bool queued = false;
    for (const auto& family : families)
    {
        if (isDeepVerified (family))
            continue;

        // A first run queued or running for the family will do: the catalogue load follows the library folders
        // set while the families were added, and the application schedules again on every "firstrun:end".
        if (firstRunJobs.hasAny (family))
            continue;
        queueFirstRun (family);
        queued = true;
    }

    if (queued || ! autoUpdateEnabled || hasPendingTasks())
        return;

    generalPool.addJob (new TriggerAutoUpdatesJob (*this), true);
}

void ProductManager::runAutoUpdates()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A library folder on the move: the folder check below writes probes into it, which the move would miss or
    // carry along, and every download would be refused. A completed move runs the family's first run, whose end
    // schedules the updates again.
    if (isMovePending())
    {
        Talvo::Logging::log ("Automatic updates skipped while a library folder moves", 3);
        return;
    }

    // Library folders on drives that are missing, or that cannot be created, hold the updates back (the folder
    // creation has already told the user why). Those that need the user's consent first are made on a job; the
    // updates follow once the folders are there.
    if (! checkContentDrives().ok)
        return;
    if (! createLibraryFolders (
            [self = juce::WeakReference<ProductManager> (this)] (bool usable)
            {
                if (usable && self != nullptr)
                    self->runAutoUpdates();
            }))
        return;

    std::vector<int> picked;
    for (const auto id : productIds)
    {
        const auto& product = products.at (id);
        if (product.inDevelopment || product.status != product::Status::updateNeeded
            || std::find (picked.begin(), picked.end(), id) != picked.end())
            continue;
        Talvo::Logging::log ("Auto updating: " + product.displayName, 3);
        picked.push_back (id);
    }

    const auto sortName = [this] (int id) { return products.at (id).displayName.replaceCharacter (0xa0, ' '); };
    std::stable_sort (picked.begin(), picked.end(),
                      [&sortName] (int a, int b) { return sortName (a).compareNatural (sortName (b), false) < 0; });

    for (const auto id : picked)
        queueDownload (id, false);
}
