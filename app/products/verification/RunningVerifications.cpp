// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/verification/RunningVerifications.h"

// Keeps one multiset entry per running verification under a mutex, so two overlapping walks of a
// product need two leaves before its waiters go on.
void RunningVerifications::enter (int productId)
{
    const std::lock_guard<std::mutex> guard (lock);
    running.insert (productId);
}

void RunningVerifications::leave (int productId)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Erasing by iterator removes one entry; erasing by value would end every overlapping walk
        // of the product.
        if (const auto found = running.find (productId); found != running.end())
            running.erase (found);
    }
    changed.notify_all();
}

bool RunningVerifications::isRunning (int productId) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return running.count (productId) > 0;
}

void RunningVerifications::waitUntilEnded (int productId, const std::function<bool()>& shouldStop)
{
    std::unique_lock<std::mutex> guard (lock);
    // The stop test runs with the mutex held, so calling back into this object from it would
    // deadlock.
    changed.wait (guard, [&] { return shouldStop() || running.count (productId) == 0; });
}

void RunningVerifications::wakeWaiters()
{
    {
        const std::lock_guard<std::mutex> guard (lock); // no wake-up lost between a waiter's test and its wait
    }
    changed.notify_all();
}
