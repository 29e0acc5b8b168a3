// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Talvo
{
/** The picture renderer's process as its parent sees it: a child program started with one socket as its standard
    input and output, a clean environment and nothing else of ours, ended (SIGKILL) and reaped when the object goes.
    Before its first child, the parent makes itself not dumpable: no renderer can read its memory or environment
    through /proc, whether or not the kernel bounds the files a renderer opens.

    Every transfer has a deadline and a stop test and watches the child's resident memory: whatever the child does,
    the caller gets its answer by the deadline. One thread uses an object at a time. */
class RendererProcess
{
public:
    /** How a transfer ended. */
    enum class Transfer
    {
        done,     ///< every byte went through
        timedOut, ///< the deadline passed first
        stopped,  ///< the stop test said so
        tooLarge, ///< the child's resident memory passed the bound
        broken    ///< the child closed its end or ended
    };

    /** A picture's time limit, counted in the time that passed less what the child and the caller spent waiting for a
        processor that other work held: a busy machine slows a picture down without making it fail, while one that
        draws, or waits for anything else, too long fails as on an idle machine. However busy the machine, a picture
        fails once PictureProtocol::deadlineBackstop times the limit has passed. Made and asked on the thread that
        waits for the picture. */
    class Deadline
    {
    public:
        Deadline (const RendererProcess& process, double limitMs);

        /** A limit counted in plain time, whatever the machine's load. */
        static Deadline plain (const RendererProcess& process, double limitMs);

        /** True once the picture has had its time. The processors' queues are looked at only once the plain time
            has passed. */
        bool hasPassed() const;

        /** How long the caller may sleep before it asks again. */
        int remainingMs() const;

    private:
        juce::int64 waitedNs() const;

        Deadline (const RendererProcess& process, double limitMs, double backstopMs);

        const RendererProcess& process;
        const double startMs, limitMs, backstopMs;
        const juce::int64 waitedAtStartNs;
    };

    /** Starts the program as `program --parent <our process id>`. It must be called on a thread that lives as long as
       the process is meant to: the child's parent-death signal follows the thread that started it. Null, with the
       reason logged, when the program could not be started. */
    static std::unique_ptr<RendererProcess> start (const juce::File& program);

    /** Kills the child (SIGKILL) and reaps it. */
    ~RendererProcess();

    /** Writes every byte, or reads exactly `size` bytes, before the deadline, asking `shouldStop` every few
        milliseconds while it waits and checking the child's resident memory against `maxResidentBytes`. */
    Transfer write (const void* data, size_t size, const Deadline& deadline, const std::function<bool()>& shouldStop,
                    juce::int64 maxResidentBytes);
    Transfer read (void* data, size_t size, const Deadline& deadline, const std::function<bool()>& shouldStop,
                   juce::int64 maxResidentBytes);

    /** The child's process id. */
    int getProcessId() const { return pid; }

    /** True while the child has not ended. */
    bool isRunning();

    /** The child's resident memory in bytes, from /proc; -1 when it cannot be read (the child has ended). */
    juce::int64 getResidentBytes() const;

private:
    RendererProcess (int childPid, int toChild, int fromChild) : pid (childPid), input (toChild), output (fromChild) {}
    Transfer transfer (bool writing, char* data, size_t size, const Deadline& deadline,
                       const std::function<bool()>& shouldStop, juce::int64 maxResidentBytes);

    const int pid;
    int input;  // our end of the child's standard input
    int output; // our end of the child's standard output
    bool hasEnded = false;

    JUCE_DECLARE_NON_COPYABLE (RendererProcess)
};
} // namespace Talvo
