// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/WorkerPool.h"

#include <atomic>
#include <memory>

namespace Talvo
{
namespace
{
    /** Ends once every thread of the pool runs one of its kind: so each thread has taken one, and has finished
        (deletions included) whatever it ran before. */
    class Barrier : public juce::ThreadPoolJob
    {
    public:
        Barrier (std::shared_ptr<std::atomic<int>> startedCount, int threadCount)
            : juce::ThreadPoolJob ("barrier"), started (std::move (startedCount)), total (threadCount)
        {
        }

        JobStatus runJob() override
        {
            ++*started;
            while (started->load() < total)
                juce::Thread::sleep (1);
            return jobHasFinished;
        }

    private:
        const std::shared_ptr<std::atomic<int>> started;
        const int total;
    };
} // namespace

WorkerPool::~WorkerPool()
{
    stopAllJobs();
}

void WorkerPool::stopAllJobs()
{
    do
    {
        (void) removeAllJobs (true, -1);
        waitUntilIdle();
    } while (getNumJobs() > 0); // a job's destructor queued another
}

void WorkerPool::waitUntilIdle()
{
    const auto threads = getNumThreads();
    const auto started = std::make_shared<std::atomic<int>> (0);
    juce::OwnedArray<Barrier> barriers;
    for (int i = 0; i < threads; ++i)
        addJob (barriers.add (new Barrier (started, threads)), false);
    for (auto* barrier : barriers)
        (void) waitForJobToFinish (barrier, -1);
}
} // namespace Talvo
