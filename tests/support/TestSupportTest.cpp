// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ScopedMount.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace
{
using TestSupport::ScopedEnvironment;

/** A user's usual PATH, which leads to none of the system's administration folders. */
const char* const usersPath = "/usr/local/bin:/usr/bin:/bin";

//==============================================================================
struct WaitCase
{
    const char* name;
    bool (*wait) (const std::function<bool()>&, int);
};

class WaitsForWhatComes : public ::testing::TestWithParam<WaitCase>
{
};

const WaitCase waitCases[] = {
    { "with_the_message_loop", [] (const std::function<bool()>& p, int ms) { return TestSupport::waitUntil (p, ms); } },
    { "without_the_message_loop",
      [] (const std::function<bool()>& p, int ms) { return TestSupport::waitWithoutMessageLoop (p, ms); } },
};
} // namespace

// What comes later than the time a case gave its wait still ends the wait as having come: on a busy machine that
// time passes before the event, and only a hang may fail the case.
TEST_P (WaitsForWhatComes, PastTheTimeTheCaseGave)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto comesLate = [started] { return juce::Time::getMillisecondCounterHiRes() - started > 400; };
    EXPECT_TRUE (GetParam().wait (comesLate, 50));
}

INSTANTIATE_TEST_SUITE_P (Table, WaitsForWhatComes, ::testing::ValuesIn (waitCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A watch for what must not happen lasts its time and ends as soon as it does happen.
TEST (WatchesForWhatMustNotHappen, LastTheirTimeAndEndWhenItHappens)
{
    for (const auto loop : { TestSupport::MessageLoop::runs, TestSupport::MessageLoop::waits })
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (TestSupport::staysFalseFor ([] { return false; }, 100, loop));
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 100.0);
        EXPECT_FALSE (TestSupport::happensWithin ([] { return false; }, 100, loop));

        EXPECT_FALSE (TestSupport::staysFalseFor ([] { return true; }, TestSupport::hangBoundMs, loop));
        EXPECT_TRUE (TestSupport::happensWithin ([] { return true; }, TestSupport::hangBoundMs, loop));
    }
}

// Working time leaves out what the thread waited for a processor: with a busy competitor on the same processor, a
// second of the wall clock is far less than a second of work. A sleep is the thread's own time and counts.
TEST (WorkingTime, LeavesOutTheWaitForAProcessorAndCountsASleep)
{
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (::sched_getcpu(), &one);
    cpu_set_t before;
    ASSERT_EQ (0, ::pthread_getaffinity_np (::pthread_self(), sizeof (before), &before));
    ASSERT_EQ (0, ::pthread_setaffinity_np (::pthread_self(), sizeof (one), &one));

    std::atomic<bool> stop { false };
    std::thread competitor (
        [&]
        {
            (void) ::pthread_setaffinity_np (::pthread_self(), sizeof (one), &one);
            while (! stop)
            {
            }
        });
    const TestSupport::WorkingTime spinning;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - started < 1000.0)
    {
    }
    const auto workingMs = spinning.elapsedMs();
    const auto wallMs = juce::Time::getMillisecondCounterHiRes() - started;
    stop = true;
    competitor.join();
    ASSERT_EQ (0, ::pthread_setaffinity_np (::pthread_self(), sizeof (before), &before));
    EXPECT_LT (workingMs, 0.8 * wallMs) << "the wait for the processor was counted";

    const TestSupport::WorkingTime sleeping;
    juce::Thread::sleep (100);
    EXPECT_GE (sleeping.elapsedMs(), 100.0);
}

//==============================================================================
namespace
{
class SystemPrograms : public ::testing::TestWithParam<const char*>
{
};

const char* const systemPrograms[] = { "mkfs.exfat", "losetup", "mount.exfat-fuse", "setpriv" };
} // namespace

// The tools that make and mount drives, or change the user, are found with a user's PATH too: most live in
// /usr/sbin or /sbin.
TEST_P (SystemPrograms, AreFoundWithAUsersPath)
{
    const ScopedEnvironment path ("PATH", juce::String (usersPath));
    const auto program = TestSupport::systemProgram (GetParam());
    EXPECT_TRUE (juce::File::isAbsolutePath (program)) << program;
    EXPECT_EQ (0, ::access (program.toRawUTF8(), X_OK)) << program;
}

INSTANTIATE_TEST_SUITE_P (Table, SystemPrograms, ::testing::ValuesIn (systemPrograms),
                          [] (const auto& info)
                          { return juce::String (info.param).replaceCharacters (".-", "__").toStdString(); });

// A case-insensitive drive is mounted with a user's PATH as with root's.
TEST (ScopedMountWithAUsersPath, MountsAnExfatDrive)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const TestSupport::Sandbox sandbox;
    const ScopedEnvironment path ("PATH", juce::String (usersPath));
    const auto drive = TestSupport::ScopedMount::exfat (sandbox.root().getChildFile ("drive"));
    SKIP_UNLESS_MOUNTED (drive);
    EXPECT_TRUE (drive.folder.getChildFile ("A").create());
    EXPECT_TRUE (drive.folder.getChildFile ("a").existsAsFile()) << "not the case-insensitive drive";
}
