// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

/** The products that a pooled or inline verification is walking now. A verification enters before it looks for a
    download of its product, and a download looks here (and waits) before it asks for the new file list that would
    replace the files under the walk: whichever comes second sees the other. Any thread. */
class RunningVerifications
{
public:
    void enter (int productId);

    /** Ends one verification of the product and wakes the downloads waiting for it. */
    void leave (int productId);

    bool isRunning (int productId) const;

    /** Blocks until no verification of the product runs or the stop test turns true. Whoever makes the stop test
        true calls wakeWaiters afterwards. */
    void waitUntilEnded (int productId, const std::function<bool()>& shouldStop);

    /** Wakes every wait, so that each asks its stop test again. */
    void wakeWaiters();

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    std::multiset<int> running;
};
