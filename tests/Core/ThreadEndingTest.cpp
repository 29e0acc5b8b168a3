// SPDX-License-Identifier: GPL-3.0-or-later
// How threads end: a worker pool's jobs end and are deleted on their own thread, however long that takes, and the
// pool waits for its threads to be idle before it goes; a stopped thread is waited for, never killed.
#include "Core/ThreadStop.h"
#include "Core/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
/** Runs until interrupted; its destructor takes a second, twice the time the toolkit's pool gives a thread to end. */
class SlowToDelete : public juce::ThreadPoolJob
{
public:
    SlowToDelete (std::atomic<bool>& started, std::atomic<bool>& deleted)
        : juce::ThreadPoolJob ("slow to delete"), runStarted (started), fullyDeleted (deleted)
    {
    }

    ~SlowToDelete() override
    {
        juce::Thread::sleep (1000);
        fullyDeleted = true;
    }

    JobStatus runJob() override
    {
        runStarted = true;
        while (! shouldExit())
            juce::Thread::sleep (1);
        return jobHasFinished;
    }

private:
    std::atomic<bool>& runStarted;
    std::atomic<bool>& fullyDeleted;
};

/** Adds another job to the pool from its destructor, once. */
class QueuesAnotherWhenDeleted : public juce::ThreadPoolJob
{
public:
    QueuesAnotherWhenDeleted (juce::ThreadPool& p, std::atomic<int>& n)
        : juce::ThreadPoolJob ("queues"), pool (p), ran (n)
    {
    }
    ~QueuesAnotherWhenDeleted() override
    {
        if (ran == 1)
            pool.addJob ([&counter = ran] { ++counter; }); // not this job: it is gone when that runs
    }
    JobStatus runJob() override
    {
        ++ran;
        return jobHasFinished;
    }

private:
    juce::ThreadPool& pool;
    std::atomic<int>& ran;
};
} // namespace

TEST (WorkerPool, AJobSlowToDeleteEndsOnItsThreadWhenThePoolGoes)
{
    for (const int threads : { 1, 3 })
    {
        SCOPED_TRACE (threads);
        std::atomic<bool> started[3] {}, deleted[3] {};
        {
            Talvo::WorkerPool pool (threads);
            for (int i = 0; i < threads; ++i)
                pool.addJob (new SlowToDelete (started[i], deleted[i]), true);
            for (int i = 0; i < threads; ++i)
                while (! started[i])
                    juce::Thread::sleep (1);
        }
        // The toolkit's own pool killed the thread half-way through the destructor.
        for (int i = 0; i < threads; ++i)
            EXPECT_TRUE (deleted[i]) << i;
    }
}

TEST (WorkerPool, StoppingAllJobsAlsoStopsThoseQueuedByAJobsDeletion)
{
    Talvo::WorkerPool pool (1);
    std::atomic<int> ran { 0 };
    pool.addJob (new QueuesAnotherWhenDeleted (pool, ran), true);
    while (ran == 0)
        juce::Thread::sleep (1);
    pool.stopAllJobs();
    EXPECT_EQ (0, pool.getNumJobs());
    EXPECT_LE (ran.load(), 2);

    // Idle afterwards, and still working.
    std::atomic<bool> done { false };
    pool.addJob ([&done] { done = true; });
    pool.waitUntilIdle();
    EXPECT_TRUE (done);
}

TEST (ThreadStop, AThreadSlowToStopIsWaitedForNotKilled)
{
    /** Notices the stop only after a second and a half of work it cannot break off. */
    struct Slow : juce::Thread
    {
        Slow() : juce::Thread ("slow") {}
        void run() override
        {
            started = true;
            juce::Thread::sleep (1500);
            finished = true;
        }
        std::atomic<bool> started { false }, finished { false };
    } thread;

    thread.startThread();
    while (! thread.started)
        juce::Thread::sleep (1);
    EXPECT_FALSE (Talvo::stopThreadWithoutKilling (thread, 100)) << "late, and said so";
    EXPECT_TRUE (thread.finished) << "the toolkit's stopThread killed it half-way";
    EXPECT_FALSE (thread.isThreadRunning());

    thread.startThread();
    EXPECT_TRUE (Talvo::stopThreadWithoutKilling (thread, 5000));
}
