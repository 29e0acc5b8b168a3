// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Core/Logging.h"
#include "Core/native/PosixIo.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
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
ChildProcess::~ChildProcess()
{
    letGo();
}

void ChildProcess::letGo()
{
    if (pid > 0 && ! hasEnded)
        (void) collect(); // an ended child is reaped now; a running one keeps running, ours no more
    closeIfOpen (outputPipe);
    closeIfOpen (exitWatch);
    pid = 0;
    hasEnded = false;
    exitCode = -1;
}

bool ChildProcess::start (const juce::StringArray& arguments, Output output)
{
    letGo();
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
