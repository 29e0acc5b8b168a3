// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/FolderTurns.h"

#include "Core/Logging.h"

#include <juce_core/juce_core.h>

bool FolderTurns::take (Work work, const std::function<bool()>& shouldStop)
{
    // A stop of the job that waits here is told through its listeners: the wait ends then, not at a poll.
    struct StopListener final : juce::Thread::Listener
    {
        explicit StopListener (FolderTurns& t) : turns (t) {}
        void exitSignalSent() override { turns.wakeAll(); }
        FolderTurns& turns;
    } stopListener { *this };

    auto* const job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    if (job != nullptr)
        job->addListener (&stopListener);
    const juce::ScopeGuard removeListener { [job, &stopListener]
                                            {
                                                if (job != nullptr)
                                                    job->removeListener (&stopListener);
                                            } };

    const auto mine = (size_t) work, other = 1 - mine;
    bool waited = false;
    std::unique_lock<std::mutex> held (lock); // released before the listener goes, which may be waking us
    for (;;)
    {
        if (shouldStop())
            return false;
        if (holders[other] == 0)
        {
            ++holders[mine];
            return true;
        }
        if (! waited)
        {
            waited = true;
            Talvo::Logging::log (work == Work::migration ? "A content migration waits for the user-content move"
                                                         : "The user-content move waits for the content migrations",
                                 3);
        }
        changed.wait (held);
    }
}

void FolderTurns::giveBack (Work work)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        --holders[(size_t) work];
    }
    changed.notify_all();
}

void FolderTurns::wakeAll()
{
    // Under the lock: a wait between its look at the stop test and its sleep cannot miss this.
    const std::lock_guard<std::mutex> guard (lock);
    changed.notify_all();
}
