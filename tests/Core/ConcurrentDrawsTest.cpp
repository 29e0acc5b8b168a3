// SPDX-License-Identifier: GPL-3.0-or-later
// Work that draws random numbers on several threads at once: the folder write probe runs on the start-up, the
// folder checks and the moves at the same time, each thread drawing its probe names from a generator of its own.
#include "Core/DataUtilities.h"
#include "Core/SystemQueries.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST (ConcurrentDraws, WriteProbesOnManyThreadsAgreeAndLeaveNothing)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("probed");
    ASSERT_TRUE (folder.createDirectory());

    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [&]
            {
                for (int i = 0; i < 100; ++i)
                    if (! Talvo::canWriteToFolder (folder))
                        ++failures;
            });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (0, failures.load());
    EXPECT_EQ (0, folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories)) << "a probe outlived its check";
}

TEST (ConcurrentDraws, EachThreadDrawsItsOwnSequence)
{
    // Seeded from the system's entropy, two threads do not repeat each other's numbers.
    std::vector<juce::int64> first, second;
    std::thread a (
        [&]
        {
            for (int i = 0; i < 8; ++i)
                first.push_back (Talvo::threadRandom().nextInt64());
        });
    std::thread b (
        [&]
        {
            for (int i = 0; i < 8; ++i)
                second.push_back (Talvo::threadRandom().nextInt64());
        });
    a.join();
    b.join();
    EXPECT_NE (first, second);
}
