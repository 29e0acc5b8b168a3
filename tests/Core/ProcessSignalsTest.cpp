// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ProcessSignals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace TestSupport;

// Real signals go to the test's own process, and counters raised by the callbacks show what
// arrived: SIGTERM and SIGINT both end in the first callback, SIGUSR1 in the second. Each signal
// waits until the one before was counted.
TEST (ProcessSignals, TerminationAndDumpRequestsArriveOnTheWatcherThread)
{
    std::atomic<int> quits { 0 }, dumps { 0 };
    std::atomic<bool> onMainThread { false };
    const auto mainThread = std::this_thread::get_id();
    {
        Talvo::ProcessSignals signals (
            [&]
            {
                // Keeps a true value once set, so a later callback on another thread cannot hide
                // an earlier one on the main thread.
                onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
                ++quits;
            },
            [&] { ++dumps; });
        ::kill (::getpid(), SIGTERM);
        EXPECT_TRUE (waitUntil ([&] { return quits == 1; }));
        ::kill (::getpid(), SIGINT);
        EXPECT_TRUE (waitUntil ([&] { return quits == 2; }));
        ::kill (::getpid(), SIGUSR1);
        EXPECT_TRUE (waitUntil ([&] { return dumps == 1; }));
    }
    EXPECT_FALSE (onMainThread);

    // Afterwards the previous handlers are back: an ignored SIGTERM stays ignored.
    struct sigaction previous = {};
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGTERM, &ignore, &previous);
    {
        // No signal comes while this object lives, so the check rests on its destructor. Were the
        // default action left behind, the SIGTERM below would end the test process.
        Talvo::ProcessSignals signals ([&] { ++quits; }, {});
    }
    ::kill (::getpid(), SIGTERM);
    struct sigaction now = {};
    ::sigaction (SIGTERM, &previous, &now);
    EXPECT_EQ (SIG_IGN, now.sa_handler);
    EXPECT_EQ (2, quits.load());
}
