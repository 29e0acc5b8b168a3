// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

/** Keeps the content migrations and the user-content move off the folders at the same time. Each takes a turn before
    it touches a folder and gives it back at its end; a turn waits while work of the other kind holds one, so that a
    migration never writes into a folder the move is emptying (or puts a file back over), and the move never carries
    a folder a migration is rewriting. Work of one kind may hold turns together. Any thread. */
class FolderTurns
{
public:
    enum class Work
    {
        migration,
        userContentMove
    };

    /** Waits until no work of the other kind holds a turn, then takes one; false, taking none, once the stop test
        answers true first. The wait ends at once when the pool job running on this thread is asked to stop. Job
        threads, never the message thread. */
    [[nodiscard]] bool take (Work work, const std::function<bool()>& shouldStop);

    /** Gives back a turn that take() gave. */
    void giveBack (Work work);

private:
    /** Wakes every wait, to look at the turns and its stop test again. */
    void wakeAll();

    std::mutex lock;
    std::condition_variable changed;
    int holders[2] = {}; // by Work
};
