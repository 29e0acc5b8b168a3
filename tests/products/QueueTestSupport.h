// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-in jobs for the queue suites: they hold at a gate until it opens or they are asked to stop, and record
// when they run and how they end; a product manager that makes them wherever it would make the real jobs.
#pragma once

#include "products/ProductTestSupport.h"

#include "products/Jobs.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace ProductTests
{
/** What the stand-in jobs did and what the queue told, in one order, from any thread. */
class EventLog : public ProductManager::Listener
{
public:
    void add (const juce::String& event)
    {
        const std::lock_guard<std::mutex> guard (lock);
        events.add (event);
    }

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return events;
    }

    bool contains (const juce::String& event) const { return get().contains (event); }

    void clear()
    {
        const std::lock_guard<std::mutex> guard (lock);
        events.clear();
    }

    void queueSizeChanged (int size) override { add ("queue:" + juce::String (size)); }

private:
    mutable std::mutex lock;
    juce::StringArray events;
};

/** Holds jobs back until it is opened; a job asked to stop leaves it at once. */
class Gate
{
public:
    void open()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            isOpen = true;
        }
        changed.notify_all();
    }

    /** Waits until the gate opens or the job is asked to stop; true when it opened. */
    bool pass (juce::ThreadPoolJob& job)
    {
        struct Wake : juce::Thread::Listener
        {
            explicit Wake (Gate& g) : gate (g) {}
            void exitSignalSent() override
            {
                {
                    const std::lock_guard<std::mutex> guard (gate.lock);
                }
                gate.changed.notify_all();
            }
            Gate& gate;
        } wake (*this);

        job.addListener (&wake);
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&] { return isOpen || job.shouldExit(); });
        const auto opened = isOpen;
        guard.unlock();
        job.removeListener (&wake);
        return opened;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool isOpen = false;
};

/** A stand-in product job: logs "run:<name>:<id>", passes its gate, and logs on its way out
    "gone:<name>:<id>:<cancelled>:<deleteAfter>" (flags as 0 or 1). A download job marks its product
    downloading when it starts, as the real one does when it asks for the file list. */
class StandInJob : public ProductManager::ProductJob
{
public:
    StandInJob (const juce::String& name, ProductManager& owner, ProductManager::JobKind jobKind, int product,
                Gate& jobGate, EventLog& eventLog)
        : ProductJob (name, owner, jobKind, product), gate (jobGate), log (eventLog)
    {
    }

    ~StandInJob() override
    {
        log.add ("gone:" + getJobName() + ":" + juce::String (productId) + ":" + juce::String ((int) cancelled.load())
                 + ":" + juce::String ((int) deleteAfter.load()));
    }

    JobStatus runJob() override
    {
        if (kind == ProductManager::JobKind::download)
            manager->getProduct (productId).queueState = product::QueueState::downloading;
        log.add ("run:" + getJobName() + ":" + juce::String (productId));
        (void) gate.pass (*this);
        return jobHasFinished;
    }

private:
    Gate& gate;
    EventLog& log;
};

/** A job of no product that passes a gate: the self-update check's stand-in. */
class GateJob : public juce::ThreadPoolJob
{
public:
    GateJob (const juce::String& name, Gate& jobGate, EventLog& eventLog)
        : juce::ThreadPoolJob (name), gate (jobGate), log (eventLog)
    {
    }

    ~GateJob() override { log.add ("gone:" + getJobName()); }

    JobStatus runJob() override
    {
        log.add ("run:" + getJobName());
        (void) gate.pass (*this);
        return jobHasFinished;
    }

private:
    Gate& gate;
    EventLog& log;
};

/** A product manager that makes stand-in jobs where it makes its real ones: the self-update check holds at
    selfUpdateGate, every other job at jobGate. The delete-files job logs its paths. */
class StandInManager : public ProductManager
{
public:
    StandInManager (Talvo::ServerLogin& login, Talvo::JsonFile& settingsFile, const juce::String& root, EventLog& l)
        : ProductManager (login, settingsFile, root), log (l)
    {
    }

    ~StandInManager() override
    {
        // Every gate open, so that no stand-in holds the pools while they drain.
        selfUpdateGate.open();
        jobGate.open();
        stop();
    }

    /** Adds a stand-in job of the kind for the product to the general pool. */
    void addGeneralJob (const juce::String& name, JobKind jobKind, int productId)
    {
        generalPool.addJob (new Registered<StandInJob> (name, *this, jobKind, productId, jobGate, log), true);
    }

    void addGeneralJob (juce::ThreadPoolJob* job) { generalPool.addJob (job, true); }

    /** The self-update check's real job, made and never run: the stand-in goes by its name. */
    std::unique_ptr<juce::ThreadPoolJob> realSelfUpdateJob() { return ProductManager::createSelfUpdateJob(); }

    juce::StringArray downloadPoolJobs() const { return downloadPool.getNamesOfAllJobs (false); }
    int generalPoolJobs() const { return generalPool.getNumJobs(); }
    juce::StringArray generalPoolRunning() const { return generalPool.getNamesOfAllJobs (true); }
    int downloadPoolSize() const { return downloadPool.getNumJobs(); }

    Gate selfUpdateGate, jobGate;
    bool realDownloads = false; // the queue starts the real download job, not a stand-in

protected:
    std::unique_ptr<juce::ThreadPoolJob> createSelfUpdateJob() override
    {
        return std::make_unique<GateJob> ("UpdateLumoraJob", selfUpdateGate, log);
    }

    std::unique_ptr<ProductJob> createDownloadJob (int productId) override
    {
        if (realDownloads)
            return ProductManager::createDownloadJob (productId);
        return std::make_unique<Registered<StandInJob>> ("DownloadJob", *this, JobKind::download, productId, jobGate,
                                                         log);
    }

    std::unique_ptr<juce::ThreadPoolJob> createDeleteProductJob (int productId) override
    {
        return std::make_unique<Registered<StandInJob>> ("DeleteProductJob", *this, JobKind::other, productId, jobGate,
                                                         log);
    }

    std::unique_ptr<juce::ThreadPoolJob> createDeleteFilesJob (juce::StringArray paths) override
    {
        log.add ("deleteFiles:" + paths.joinIntoString ("|"));
        return std::make_unique<GateJob> ("DeleteFilesJob", jobGate, log);
    }

private:
    EventLog& log;
};

/** A fixture with a StandInManager in a fresh sandbox, its event log registered as a listener. */
class StandInTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        startStandIn();
    }

    void TearDown() override
    {
        standIn = nullptr;
        ManagerTest::TearDown();
    }

    void startStandIn()
    {
        manager.reset();
        if (login == nullptr)
            login = std::make_unique<Talvo::ServerLogin> (Talvo::applicationDataFolder(), "lumora", root());
        auto made = std::make_unique<StandInManager> (*login, settings, root(), log);
        standIn = made.get();
        manager = std::move (made);
        manager->userFolder = userRoot().getFullPathName();
        manager->addListener (&recorder);
        manager->addListener (&log);
        manager->addActionListener (&recorder);
    }

    /** Adds a product of the family with the status; other fields as the case needs. */
    product::Instance& addProduct (int id, int status, const std::string& family = "PELLAR",
                                   const std::string& category = "exp")
    {
        product::Instance p;
        p.id = id;
        p.family = family;
        p.category = category;
        p.displayName = "Product " + juce::String (id);
        manager->addProduct (std::move (p));
        auto& added = manager->getProduct (id);
        added.status = status;
        return added;
    }

    /** The product ids of the queue entries, in queue order. */
    std::vector<int> queuedIds() const
    {
        std::vector<std::pair<int, int>> found; // (index, id)
        for (const auto id : manager->getProductIds())
            if (const auto index = manager->getQueueIndex (id); index >= 0)
                found.emplace_back (index, id);
        std::sort (found.begin(), found.end());

        std::vector<int> ids;
        for (const auto& entry : found)
            ids.push_back (entry.second);
        return ids;
    }

    EventLog log; // outlives the manager, whose jobs still log while it stops
    StandInManager* standIn = nullptr;
};
} // namespace ProductTests
