// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/native/RendererProcess.h"

#include "Core/Logging.h"
#include "Gui/PictureProtocol.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Talvo
{
namespace
{
    /** How long a transfer waits before it asks its stop test and looks at the child's memory again. */
    constexpr int sliceMs = 10;

} // namespace

std::unique_ptr<RendererProcess> RendererProcess::start (const juce::File& program)
{
    // A renderer runs as the same user: where the kernel cannot bound the files it opens, a renderer that a picture
    // took over could read this process's memory (and the session in it) or its environment through /proc. A process
    // that is not dumpable keeps those to itself and to root; it writes no core file either, which the crash reporter's
    // own dump does not need.
    if (::prctl (PR_GET_DUMPABLE) != 0 && ::prctl (PR_SET_DUMPABLE, 0) != 0)
    {
        Logging::log ("The picture renderer was not started: this process could not keep its memory from it ("
                          + juce::String (errno) + ")",
                      3);
        return {};
    }

    // One socket serves as the child's standard input and output: a write to a child that has gone then fails with
    // an error (MSG_NOSIGNAL) rather than raising SIGPIPE in the window's process.
    int ends[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        Logging::log ("The picture renderer could not be started: no socket (" + juce::String (errno) + ")", 3);
        return {};
    }

    std::vector<std::string> strings { program.getFullPathName().toStdString(), "--parent",
                                       std::to_string (::getpid()) };
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    auto environment = PictureProtocol::rendererEnvironment();
    std::vector<char*> envp;
    for (auto& s : environment)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, ends[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // Signals as a fresh program has them, whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &all);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto error = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (ends[1]);
    if (error != 0)
    {
        ::close (ends[0]);
        Logging::log ("The picture renderer " + program.getFullPathName() + " could not be started ("
                          + juce::String (error) + ")",
                      3);
        return {};
    }
    ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    // Room for an icon's whole reply: the child writes it at once and this side wakes once for it.
    const int bufferBytes = 1024 * 1024;
    ::setsockopt (ends[0], SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof (bufferBytes));
    ::setsockopt (ends[0], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof (bufferBytes));
    return std::unique_ptr<RendererProcess> (new RendererProcess (pid, ends[0], ends[0]));
}

RendererProcess::~RendererProcess()
{
    ::close (input);
    if (! hasEnded)
    {
        ::kill (pid, SIGKILL);
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
}

bool RendererProcess::isRunning()
{
    if (! hasEnded && ::waitpid (pid, nullptr, WNOHANG) == pid)
        hasEnded = true;
    return ! hasEnded;
}

juce::int64 RendererProcess::getResidentBytes() const
{
    const auto statm = juce::File ("/proc/" + juce::String (pid) + "/statm").loadFileAsString();
    juce::StringArray fields;
    fields.addTokens (statm, " ", {});
    if (fields.size() < 2)
        return -1;
    return fields[1].getLargeIntValue() * (juce::int64)::sysconf (_SC_PAGESIZE);
}

//==============================================================================
namespace
{
    /** The time the thread whose scheduler statistics the file holds has spent waiting for a processor, in
        nanoseconds (its second field); 0 where the kernel keeps none. */
    juce::int64 runQueueWaitNs (const std::string& statistics)
    {
        const auto text = juce::File (statistics).loadFileAsString();
        juce::StringArray fields;
        fields.addTokens (text, " ", {});
        return fields.size() >= 2 ? fields[1].getLargeIntValue() : 0;
    }
} // namespace

RendererProcess::Deadline::Deadline (const RendererProcess& renderer, double limit)
    : Deadline (renderer, limit, limit * PictureProtocol::deadlineBackstop)
{
}

RendererProcess::Deadline::Deadline (const RendererProcess& renderer, double limit, double backstop)
    : process (renderer), startMs (juce::Time::getMillisecondCounterHiRes()), limitMs (limit), backstopMs (backstop),
      waitedAtStartNs (limit < backstop ? waitedNs() : 0)
{
}

RendererProcess::Deadline RendererProcess::Deadline::plain (const RendererProcess& renderer, double limit)
{
    return Deadline (renderer, limit, limit);
}

juce::int64 RendererProcess::Deadline::waitedNs() const
{
    // The child draws on its main thread; the caller is this thread.
    return runQueueWaitNs ("/proc/" + std::to_string (process.pid) + "/schedstat")
           + runQueueWaitNs ("/proc/thread-self/schedstat");
}

bool RendererProcess::Deadline::hasPassed() const
{
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs;
    if (elapsed < limitMs)
        return false;
    if (elapsed >= backstopMs)
        return true;
    return elapsed - (double) (waitedNs() - waitedAtStartNs) / 1.0e6 >= limitMs;
}

int RendererProcess::Deadline::remainingMs() const
{
    return juce::jmax (0, (int) std::ceil (limitMs - (juce::Time::getMillisecondCounterHiRes() - startMs)));
}

RendererProcess::Transfer RendererProcess::write (const void* data, size_t size, const Deadline& deadline,
                                                  const std::function<bool()>& shouldStop, juce::int64 maxResidentBytes)
{
    return transfer (true, static_cast<char*> (const_cast<void*> (data)), size, deadline, shouldStop, maxResidentBytes);
}

RendererProcess::Transfer RendererProcess::read (void* data, size_t size, const Deadline& deadline,
                                                 const std::function<bool()>& shouldStop, juce::int64 maxResidentBytes)
{
    return transfer (false, static_cast<char*> (data), size, deadline, shouldStop, maxResidentBytes);
}

RendererProcess::Transfer RendererProcess::transfer (bool writing, char* data, size_t size, const Deadline& deadline,
                                                     const std::function<bool()>& shouldStop,
                                                     juce::int64 maxResidentBytes)
{
    const auto fd = writing ? input : output;
    auto lastLook = juce::Time::getMillisecondCounterHiRes(); // a picture's first slice needs no look
    while (size > 0)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (deadline.hasPassed())
            return Transfer::timedOut;
        if (shouldStop && shouldStop())
            return Transfer::stopped;
        if (maxResidentBytes > 0 && now - lastLook >= sliceMs)
        {
            lastLook = now;
            if (getResidentBytes() > maxResidentBytes)
                return Transfer::tooLarge;
        }

        pollfd entry { fd, (short) (writing ? POLLOUT : POLLIN), 0 };
        // Past the plain time, while the machine's load still owes the picture time, it is asked every slice.
        const auto remaining = deadline.remainingMs();
        const auto ready = ::poll (&entry, 1, remaining > 0 ? juce::jmin (sliceMs, remaining) : sliceMs);
        if (ready < 0 && errno != EINTR)
            return Transfer::broken;
        if (ready <= 0)
            continue;

        const auto done =
            writing ? ::send (fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::recv (fd, data, size, MSG_DONTWAIT);
        if (done == 0 && ! writing)
            return Transfer::broken;
        if (done < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return Transfer::broken;
        }
        data += done;
        size -= (size_t) done;
    }
    return Transfer::done;
}
} // namespace Talvo
