// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Core/Logging.h"
#include "Core/native/PosixIo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
/** Counts a time-out down across repeated waits: the milliseconds left for the next one, -1 for no limit. */
class Deadline
{
public:
    explicit Deadline (int timeoutMs)
        : end (timeoutMs < 0 ? -1.0 : juce::Time::getMillisecondCounterHiRes() + timeoutMs)
    {
    }

    int remainingMs() const
    {
        if (end < 0)
            return -1;
        return (int) std::ceil (std::max (0.0, end - juce::Time::getMillisecondCounterHiRes()));
    }

private:
    const double end;
};

/** Waits until the descriptor is readable or the time allowed has passed; false on the time-out. */
bool waitUntilReadable (int fd, const Deadline& deadline)
{
    for (;;)
    {
        pollfd watched { fd, POLLIN, 0 };
        const auto ready = ::poll (&watched, 1, deadline.remainingMs());
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

namespace Talvo
{
struct ChildProcess::Released::State
{
    void markEnded()
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            ended = true;
        }
        endedChanged.notify_all();
    }

    std::mutex lock;
    std::condition_variable endedChanged;
    bool ended = false;
};

bool ChildProcess::Released::isRunning() const
{
    if (state == nullptr)
        return false;
    const std::lock_guard<std::mutex> held (state->lock);
    return ! state->ended;
}

bool ChildProcess::Released::waitForExit (int timeoutMs) const
{
    if (state == nullptr)
        return true;
    std::unique_lock<std::mutex> held (state->lock);
    const auto hasEnded = [this] { return state->ended; };
    if (timeoutMs < 0)
    {
        state->endedChanged.wait (held, hasEnded);
        return true;
    }
    return state->endedChanged.wait_for (held, std::chrono::milliseconds (timeoutMs), hasEnded);
}

namespace
{
    /** Reaps the children let go while they ran, each once it ends, on a thread that runs while there are any. Only
        their own ids are waited for: the statuses of every other child (JUCE's, a library's, one still owned by a
        ChildProcess) stay with whoever started it. */
    class Reaper
    {
    public:
        using State = ChildProcess::Released::State;

        /** Never destroyed: its thread may still wait while the process's static objects go. */
        static Reaper& instance()
        {
            static auto* reaper = new Reaper();
            return *reaper;
        }

        /** Takes the child and its exit descriptor (-1 when there is none). */
        void adopt (pid_t pid, int exitWatch, std::shared_ptr<State> state)
        {
            const std::lock_guard<std::mutex> held (lock);
            children.push_back ({ pid, exitWatch, std::move (state) });
            if (! threadRunning)
            {
                threadRunning = true;
                std::thread ([this] { run(); }).detach();
            }
            else if (wakePipe[1] >= 0)
            {
                const char byte = 0;
                (void) ::write (wakePipe[1], &byte, 1); // full: a wake-up is pending anyway
            }
        }

    private:
        struct Child
        {
            pid_t pid;
            int exitWatch;
            std::shared_ptr<State> state;
        };

        Reaper()
        {
            if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
                wakePipe[0] = wakePipe[1] = -1;
        }

        void run()
        {
            for (;;)
            {
                std::vector<pollfd> watched;
                auto askAgainMs = -1; // without an exit descriptor or a wake-up, the children are asked at intervals
                {
                    const std::lock_guard<std::mutex> held (lock);
                    reapEnded();
                    if (children.empty())
                    {
                        threadRunning = false;
                        return;
                    }
                    if (wakePipe[0] >= 0)
                        watched.push_back ({ wakePipe[0], POLLIN, 0 });
                    else
                        askAgainMs = 100;
                    for (const auto& child : children)
                    {
                        if (child.exitWatch >= 0)
                            watched.push_back ({ child.exitWatch, POLLIN, 0 });
                        else
                            askAgainMs = 100;
                    }
                }

                (void) ::poll (watched.data(), (nfds_t) watched.size(), askAgainMs);

                char drained[64];
                if (wakePipe[0] >= 0)
                    while (::read (wakePipe[0], drained, sizeof (drained)) > 0)
                    {
                    }
            }
        }

        void reapEnded()
        {
            for (auto child = children.begin(); child != children.end();)
            {
                int status = 0;
                pid_t result;
                do
                    result = ::waitpid (child->pid, &status, WNOHANG);
                while (result < 0 && errno == EINTR);

                if (result == 0)
                {
                    ++child;
                    continue;
                }
                // Ended, or (an error) no longer a child of ours to wait for: either way nothing is left to reap.
                closeIfOpen (child->exitWatch);
                child->state->markEnded();
                child = children.erase (child);
            }
        }

        std::mutex lock;
        std::vector<Child> children;
        bool threadRunning = false;
        int wakePipe[2] = { -1, -1 };
    };
} // namespace

ChildProcess::~ChildProcess()
{
    (void) release();
}

ChildProcess::Released ChildProcess::release()
{
    auto state = std::make_shared<Released::State>();
    if (pid > 0 && ! hasEnded && ! collect())
        Reaper::instance().adopt (pid, std::exchange (exitWatch, -1), state); // runs on, ours no more
    else
        state->ended = true; // an ended child was reaped by collect()
    closeIfOpen (outputPipe);
    closeIfOpen (exitWatch);
    pid = 0;
    hasEnded = false;
    exitCode = -1;
    return Released (std::move (state));
}

bool ChildProcess::start (const juce::StringArray& arguments, Output output)
{
    (void) release();
    if (arguments.isEmpty())
    {
        Logging::log ("Cannot start a child process without a program", 3);
        return false;
    }

    std::vector<std::string> strings;
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    // Every descriptor made here closes on exec: the child gets its copies through dup2 alone, so neither it nor
    // another child started meanwhile holds our pipe open behind our back.
    int pipeEnds[2] = { -1, -1 };
    int nowhere = -1; // /dev/null, for what is not captured
    pid_t child = 0;
    int error = 0;
    if (output != Output::capturedWithErrors && (nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC)) < 0)
        error = errno;
    else if (output != Output::discarded && ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        error = errno;
    else
        error = Posix::spawn (strings, false, child,
                              { output == Output::discarded ? nowhere : pipeEnds[1],
                                output == Output::capturedWithErrors ? pipeEnds[1] : nowhere });
    closeIfOpen (nowhere);
    closeIfOpen (pipeEnds[1]);
    outputPipe = pipeEnds[0];

    if (error != 0)
    {
        closeIfOpen (outputPipe);
        Logging::log ("Cannot start " + arguments[0] + ": " + juce::String::fromUTF8 (std::strerror (error)), 3);
        return false;
    }

    pid = child;
    // Where the system has no such descriptor, waitForExit asks at short intervals instead. (Called directly: this
    // C library's header for it lacks C linkage.)
    exitWatch = (int) ::syscall (SYS_pidfd_open, child, 0);
    return true;
}

int ChildProcess::readOutput (void* buffer, int maxBytes, int timeoutMs)
{
    if (outputPipe < 0 || maxBytes <= 0)
        return -1;

    const Deadline deadline (timeoutMs);
    for (;;)
    {
        if (! waitUntilReadable (outputPipe, deadline))
            return -1;
        const auto got = ::read (outputPipe, buffer, (size_t) maxBytes);
        if (got >= 0)
            return (int) got;
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

juce::String ChildProcess::readAllOutput (int timeoutMs)
{
    juce::MemoryOutputStream text;
    const Deadline deadline (timeoutMs);
    char buffer[4096];
    for (;;)
    {
        const auto got = readOutput (buffer, (int) sizeof (buffer), deadline.remainingMs());
        if (got <= 0)
            break;
        text.write (buffer, (size_t) got);
    }
    return text.toString();
}

bool ChildProcess::collect()
{
    int status = 0;
    pid_t result;
    do
        result = ::waitpid (pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);

    if (result == 0)
        return false;

    // Anything but our child's status (it was collected elsewhere) leaves the code unknown: never a success.
    if (result == pid)
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    hasEnded = true;
    closeIfOpen (exitWatch);
    return true;
}

bool ChildProcess::waitForExit (int timeoutMs)
{
    if (pid <= 0 || hasEnded || collect())
        return true;

    const Deadline deadline (timeoutMs);
    for (;;)
    {
        const auto remaining = deadline.remainingMs();
        if (remaining == 0)
            return false;

        if (exitWatch >= 0)
            (void) waitUntilReadable (exitWatch, deadline);
        else
            ::usleep ((useconds_t) (remaining < 0 ? 5 : std::min (remaining, 5)) * 1000);

        if (collect())
            return true;
    }
}

bool ChildProcess::isRunning()
{
    return pid > 0 && ! hasEnded && ! collect();
}

bool ChildProcess::kill()
{
    // Only a child not yet collected: after that its id may name another process.
    return pid <= 0 || hasEnded || ::kill (pid, SIGKILL) == 0;
}
} // namespace Talvo
