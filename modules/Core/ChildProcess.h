// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Talvo
{
/** A program run as a child process: started with its arguments as separate strings (never a command line to be
    split), its output optionally read through a pipe, waited for with a time-out, and killed when asked.

    Nothing but the C library's own async-signal-safe steps runs in the child before the program does: a process
    whose other threads hold a lock of the allocator at that moment still starts its child. The child gets our
    environment and standard input and none of our other files; what of its output we do not read goes nowhere.

    One thread uses an object at a time; objects on different threads are independent. */
class ChildProcess
{
public:
    /** What the child's standard output and error are, when not discarded: the pipe that readOutput() reads. */
    enum class Output
    {
        discarded,
        captured,          // standard output; errors are discarded
        capturedWithErrors // standard output and error, interleaved as written
    };

    /** A child that was let go while it ran: it runs on by itself, and a thread of the process's own reaps it when
        it ends, so that it never lingers as a zombie. Copies watch the same child; a default one watches none. Any
        thread. */
    class Released
    {
    public:
        Released() = default;

        /** True until the child has ended and been reaped. */
        bool isRunning() const;

        /** Waits until the child has ended or the time-out (-1 for none) has passed; true once it has ended (and when
            there is no child). */
        bool waitForExit (int timeoutMs = -1) const;

        struct State; // whether the child has ended, shared with the reaper

    private:
        friend class ChildProcess;
        explicit Released (std::shared_ptr<State> s) : state (std::move (s)) {}
        std::shared_ptr<State> state;
    };

    ChildProcess() = default;

    /** Leaves a child that is still running alone (an installer that we stop waiting for runs on), to be reaped once
        it ends as release() does; one that has ended is reaped now. */
    ~ChildProcess();

    /** Lets go of the child: one that still runs goes on by itself and is reaped when it ends, one that has ended is
        reaped now. The object is then free for another start. */
    Released release();

    /** Starts the program named by the first argument (a path, or a name without a slash looked up in PATH) with
        the others as its arguments, each exactly as given. False, with the reason logged, when it could not be
        started: a missing program, one that may not be run, or no argument at all. An earlier child of this
        object is let go first, as release() does. */
    [[nodiscard]] bool start (const juce::StringArray& arguments, Output output = Output::discarded);

    /** Reads what the child wrote into the pipe, waiting until something arrives, the pipe's last writer (the child
        and whatever it started) has gone, or the time-out (-1 for none) has passed. The number of bytes read; 0 at
        the end of the output; -1 when the time-out passed first or nothing is captured. */
    int readOutput (void* buffer, int maxBytes, int timeoutMs = -1);

    /** Everything written into the pipe until its end or the time-out (-1 for none), as UTF-8 text. */
    juce::String readAllOutput (int timeoutMs = -1);

    /** Waits until the child has ended or the time-out (-1 for none) has passed; true once it has ended (and when
        nothing was started). */
    bool waitForExit (int timeoutMs = -1);

    /** True while the child has been started and has not ended. */
    bool isRunning();

    /** Once the child has ended: its exit code, or 128 + the number of the signal that ended it, as a shell
        reports it. -1 before then, and when nothing was started. */
    int getExitCode() const { return exitCode; }

    /** Ends the child at once (SIGKILL); waitForExit() then collects it. True when the signal was sent or the child
        had already ended. */
    bool kill();

private:
    bool collect();

    int pid = 0;           // 0: nothing started
    int outputPipe = -1;   // our end, when captured
    int exitWatch = -1;    // readable once the child has ended; -1 where the system has none
    bool hasEnded = false; // collected: `pid` may belong to another process now
    int exitCode = -1;

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};
} // namespace Talvo
