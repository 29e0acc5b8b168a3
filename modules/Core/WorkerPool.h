// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** A juce::ThreadPool whose destruction never kills a thread. The toolkit's pool gives its threads half a second to
    end once its list of jobs is empty; yet a finished job leaves that list before its thread deletes it, so a job
    whose destructor took longer (a loaded machine is enough) had its thread killed part-way, leaving freed memory
    and held locks behind. This pool first interrupts its jobs and waits until each has ended and been deleted. */
class WorkerPool : public juce::ThreadPool
{
public:
    using juce::ThreadPool::ThreadPool;
    ~WorkerPool();

    /** Interrupts every job and waits, without a time limit, until each has ended and the pool has deleted those it
        owns: afterwards every thread is idle. Jobs that jobs add meanwhile are interrupted too. Message thread or any
        thread but the pool's own. */
    void stopAllJobs();

    /** Waits until every thread has finished what it was doing, deletion of its last job included, by running a
        job on each that ends once all of them have started. The jobs queued before it run first. */
    void waitUntilIdle();
};
} // namespace Talvo
