// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes with real programs: arguments arrive as given, output through the pipe, exit codes and signals,
// time-outs and kill, programs that cannot start, what the child inherits, children let go (left running, then
// reaped) and starts while other threads allocate.
#include "Core/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Talvo::ChildProcess;
using Output = ChildProcess::Output;

namespace
{
/** sh running the script, with the arguments as its positional parameters. */
juce::StringArray shell (const juce::String& script, const juce::StringArray& arguments = {})
{
    juce::StringArray line { "sh", "-c", script, "sh" };
    line.addArray (arguments);
    return line;
}
} // namespace

TEST (ChildProcess, ArgumentsArriveAsGiven)
{
    // Each would be split, dropped, expanded or run by a command line.
    const juce::StringArray arguments { "two words",
                                        "",
                                        "  blanks around  ",
                                        "/DIR=\"C:\\Program Files\\VST\"",
                                        "it's",
                                        "$HOME and $(id) and `id`",
                                        "*",
                                        "a; echo injected",
                                        "line\nbreak",
                                        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f\x65") };
    ChildProcess process;
    ASSERT_TRUE (
        process.start (shell ("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", arguments), Output::captured));

    juce::String expected;
    for (const auto& a : arguments)
        expected << "[" << a << "]\n";
    EXPECT_EQ (expected, process.readAllOutput (TestSupport::hangBoundMs));
    ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
    EXPECT_EQ (0, process.getExitCode());
}

TEST (ChildProcess, OutputGoesWhereAsked)
{
    const struct
    {
        Output output;
        const char* expected; // nullptr: nothing to read
    } cases[] = {
        { Output::discarded, nullptr },
        { Output::captured, "out 1\nout 2\n" },
        { Output::capturedWithErrors, "out 1\nerror\nout 2\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.output);
        ChildProcess process;
        ASSERT_TRUE (process.start (shell ("echo 'out 1'; echo error >&2; echo 'out 2'"), c.output));
        ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
        if (c.expected == nullptr)
        {
            char byte = 0;
            EXPECT_EQ (-1, process.readOutput (&byte, 1, 0));
        }
        else
        {
            EXPECT_EQ (juce::String (c.expected), process.readAllOutput (TestSupport::hangBoundMs));
        }
    }
}

TEST (ChildProcess, OutputLargerThanThePipeIsReadWhole)
{
    // A child that fills the pipe waits for the reader: reading first, then waiting, never deadlocks.
    ChildProcess process;
    ASSERT_TRUE (process.start (shell ("yes 123456789 | head -n 100000"), Output::captured));
    const auto text = process.readAllOutput (TestSupport::hangBoundMs);
    ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
    EXPECT_EQ (0, process.getExitCode());
    EXPECT_EQ (1000000, text.length());
    EXPECT_TRUE (text.endsWith ("123456789\n"));
}

TEST (ChildProcess, ExitCodesAndSignalsAreReportedAsAShellDoes)
{
    const struct
    {
        const char* script;
        int code;
    } cases[] = {
        { "exit 0", 0 },
        { "exit 3", 3 },
        { "exit 255", 255 },
        { "kill -TERM $$", 128 + 15 },
        { "kill -KILL $$", 128 + 9 }, // an end without a code is never a success
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        ChildProcess process;
        ASSERT_TRUE (process.start (shell (c.script)));
        ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
        EXPECT_FALSE (process.isRunning());
        EXPECT_EQ (c.code, process.getExitCode());
        EXPECT_EQ (c.code, process.getExitCode()) << "asked again, after the child was collected";
    }
}

TEST (ChildProcess, AWaitEndsAtItsTimeOutAndAKillEndsTheChild)
{
    ChildProcess process;
    ASSERT_TRUE (process.start ({ "sleep", "60" }, Output::captured));

    EXPECT_FALSE (process.waitForExit (50));
    EXPECT_TRUE (process.isRunning());
    EXPECT_EQ (-1, process.getExitCode()) << "no code while it runs";
    char byte = 0;
    EXPECT_EQ (-1, process.readOutput (&byte, 1, 50)) << "a read ends at its time-out too";
    EXPECT_EQ (juce::String(), process.readAllOutput (50));

    EXPECT_TRUE (process.kill());
    ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
    EXPECT_EQ (128 + 9, process.getExitCode());
    EXPECT_EQ (0, process.readOutput (&byte, 1, 10000)) << "the output ends with the child";
    EXPECT_TRUE (process.kill()) << "an ended child is no error, and its id is not signalled again";
}

TEST (ChildProcess, AProgramThatCannotStartFailsCleanly)
{
    TestSupport::Sandbox sandbox;
    const auto notRunnable = sandbox.root().getChildFile ("not runnable");
    ASSERT_TRUE (notRunnable.replaceWithText ("#!/bin/sh\nexit 0\n"));
    ASSERT_EQ (0, ::chmod (notRunnable.getFullPathName().toRawUTF8(), 0644)); // not even root runs it

    const juce::StringArray cases[] = {
        { sandbox.root().getChildFile ("missing").getFullPathName() },
        { "lumora-no-such-program-on-the-path" },
        { sandbox.root().getFullPathName() }, // a folder
        { notRunnable.getFullPathName() },
        {},
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments[0]);
        const auto logged = TestSupport::logLinesWith ("Cannot start");
        ChildProcess process;
        EXPECT_FALSE (process.start (arguments, Output::capturedWithErrors));
        EXPECT_EQ (logged + 1, TestSupport::logLinesWith ("Cannot start"));
        EXPECT_FALSE (process.isRunning());
        EXPECT_TRUE (process.waitForExit (0));
        EXPECT_EQ (-1, process.getExitCode());
        char byte = 0;
        EXPECT_EQ (-1, process.readOutput (&byte, 1, 0));

        // The same object starts the next program as if new.
        ASSERT_TRUE (process.start (shell ("exit 4")));
        ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
        EXPECT_EQ (4, process.getExitCode());
    }
}

TEST (ChildProcess, TheChildInheritsNothingOfOursPastStandardError)
{
    TestSupport::Sandbox sandbox;
    // Open without close-on-exec, as the framework's own files and sockets are.
    const auto marker = sandbox.root().getChildFile ("held by the parent");
    const int file = ::open (marker.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
    int pipeEnds[2] = { -1, -1 };
    ASSERT_GE (file, 0);
    ASSERT_EQ (0, ::pipe (pipeEnds));

    ChildProcess process;
    ASSERT_TRUE (process.start ({ "ls", "-l", "/proc/self/fd/" }, Output::captured));
    const auto listing = process.readAllOutput (TestSupport::hangBoundMs);
    ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
    ::close (file);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    ASSERT_EQ (0, process.getExitCode()) << listing;

    // Lines end in "<fd> -> <target>"; past standard error only ls's own reading of the folder may be open.
    juce::StringArray lines;
    lines.addLines (listing.trim());
    juce::StringArray descriptors;
    for (const auto& line : lines)
    {
        if (! line.contains (" -> "))
            continue;
        const auto fd = line.upToFirstOccurrenceOf (" -> ", false, false).fromLastOccurrenceOf (" ", false, false);
        const auto target = line.fromFirstOccurrenceOf (" -> ", false, false);
        descriptors.add (fd);
        if (fd.getIntValue() > 2)
        {
            EXPECT_TRUE (target.startsWith ("/proc/")) << "inherited: " << line;
        }
        if (fd == "2")
        {
            EXPECT_EQ (juce::String ("/dev/null"), target) << "errors not captured go nowhere";
        }
    }
    EXPECT_TRUE (descriptors.contains ("0") && descriptors.contains ("1") && descriptors.contains ("2")) << listing;
}

TEST (ChildProcess, AChildStillRunningIsLeftAloneWhenLetGoAndReapedWhenItEnds)
{
    // Each way a running child is let go: it runs on to its end, and then no zombie of it is left behind.
    const std::pair<const char*, std::function<void (std::unique_ptr<ChildProcess>&)>> ways[] = {
        { "the object goes", [] (std::unique_ptr<ChildProcess>& p) { p.reset(); } },
        { "released", [] (std::unique_ptr<ChildProcess>& p) { (void) p->release(); } },
        { "another start", [] (std::unique_ptr<ChildProcess>& p) { ASSERT_TRUE (p->start ({ "true" })); } },
    };
    for (const auto& [name, letGo] : ways)
    {
        SCOPED_TRACE (name);
        TestSupport::Sandbox sandbox;
        const auto release = sandbox.root().getChildFile ("release");
        const auto idFile = sandbox.root().getChildFile ("id");
        auto process = std::make_unique<ChildProcess>();
        ASSERT_TRUE (process->start (
            shell ("echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.02; done",
                   { idFile.getFullPathName(), release.getFullPathName() })));
        ASSERT_TRUE (TestSupport::waitWithoutMessageLoop ([&] { return idFile.exists(); }, 20000));
        const auto proc = juce::File ("/proc/" + idFile.loadFileAsString().trim());
        ASSERT_TRUE (proc.isDirectory());

        letGo (process);
        EXPECT_TRUE (proc.isDirectory()) << "it runs on";
        ASSERT_TRUE (release.create());
        EXPECT_TRUE (TestSupport::waitWithoutMessageLoop ([&] { return ! proc.exists(); }, 20000))
            << "ended, but never reaped: " << proc.getChildFile ("stat").loadFileAsString();
        process.reset(); // the other start's own child
    }
}

TEST (ChildProcess, AReleasedChildIsWatchedUntilItEnds)
{
    TestSupport::Sandbox sandbox;
    const auto release = sandbox.root().getChildFile ("release");
    ChildProcess process;
    ASSERT_TRUE (process.start (shell ("while [ ! -e \"$1\" ]; do sleep 0.02; done", { release.getFullPathName() })));
    const auto released = process.release();
    const auto copy = released;
    EXPECT_TRUE (released.isRunning());
    EXPECT_FALSE (copy.waitForExit (0));
    EXPECT_FALSE (process.isRunning()) << "the object is free for another child";

    ASSERT_TRUE (release.create());
    EXPECT_TRUE (copy.waitForExit (TestSupport::hangBoundMs));
    EXPECT_FALSE (released.isRunning());

    // A child that had ended, and none at all.
    ASSERT_TRUE (process.start ({ "true" }));
    ASSERT_TRUE (process.waitForExit (TestSupport::hangBoundMs));
    EXPECT_FALSE (process.release().isRunning());
    EXPECT_FALSE (ChildProcess::Released().isRunning());
    EXPECT_TRUE (ChildProcess::Released().waitForExit (0));
}

TEST (ChildProcess, StartsWhileOtherThreadsAllocate)
{
    // Between fork and exec the child is a copy with one thread, with every lock as the parent's threads held it at
    // that moment: an allocation there may wait forever for a holder that was not copied. (AddressSanitizer's
    // allocator has no fork handling at all: such a child spins in it.) Other threads allocate blocks of the size
    // an argument array would take, all the time, and each child starts from a new thread whose allocator cache is
    // still empty, so that an allocation in the child would need the allocator's shared lock.
    struct Allocators
    {
        Allocators()
        {
            for (unsigned t = 0; t < 4; ++t)
                threads.emplace_back (
                    [this, t]
                    {
                        std::vector<void*> held (4096, nullptr);
                        for (unsigned n = t; ! stop.load (std::memory_order_relaxed); ++n)
                        {
                            auto& slot = held[(n * 2654435761u) % held.size()];
                            std::free (slot);
                            slot = std::malloc (64);
                        }
                        for (auto* p : held)
                            std::free (p);
                    });
        }

        ~Allocators()
        {
            stop = true;
            for (auto& t : threads)
                t.join();
        }

        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
    } allocators;

    const juce::StringArray arguments { "true" };
    constexpr int rounds = 150;
    int ran = 0;
    for (int round = 0; round < rounds; ++round)
    {
        bool started = false, ended = false;
        int exitCode = -1;
        std::thread (
            [&]
            {
                ChildProcess process;
                started = process.start (arguments);
                ended = started && process.waitForExit (TestSupport::hangBoundMs);
                exitCode = process.getExitCode();
                if (started && ! ended)
                    process.kill();
            })
            .join();
        ASSERT_TRUE (started);
        if (! ended)
            break;
        EXPECT_EQ (0, exitCode);
        ++ran;
    }
    EXPECT_EQ (rounds, ran) << "a child never reached its program";
}
