// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/native/RendererProcess.h"
#include "Gui/RendererSide.h"

#include "Core/Logging.h"
#include "Core/native/PosixIo.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVO_SANITIZED_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALVO_SANITIZED_ADDRESS_SPACE 1
#endif
#endif

namespace Talvo
{
namespace
{
    /** How long a transfer waits before it asks its stop test and looks at the child's memory again. */
    constexpr int sliceMs = 10;

    /** The descriptors the renderer may have open: its three standard ones, the message loop's own pair, and a font
        file or two while text is laid out. */
    constexpr rlim_t maxRendererFiles = 32;

    bool setLimit (int resource, rlim_t value)
    {
        const rlimit limit { value, value };
        return ::setrlimit (resource, &limit) == 0;
    }
} // namespace

std::unique_ptr<RendererProcess> RendererProcess::start (const juce::File& program)
{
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

    // An environment of its own: no display, no session bus, nothing of ours to read.
    std::vector<std::string> environment { "LANG=C.UTF-8" };
#if TALVO_SANITIZED_ADDRESS_SPACE
    environment.emplace_back ("ASAN_OPTIONS=detect_leaks=0"); // a renderer killed mid-picture leaks by design
#endif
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

RendererProcess::Transfer RendererProcess::write (const void* data, size_t size, double deadlineMs,
                                                  const std::function<bool()>& shouldStop, juce::int64 maxResidentBytes)
{
    return transfer (true, static_cast<char*> (const_cast<void*> (data)), size, deadlineMs, shouldStop,
                     maxResidentBytes);
}

RendererProcess::Transfer RendererProcess::read (void* data, size_t size, double deadlineMs,
                                                 const std::function<bool()>& shouldStop, juce::int64 maxResidentBytes)
{
    return transfer (false, static_cast<char*> (data), size, deadlineMs, shouldStop, maxResidentBytes);
}

RendererProcess::Transfer RendererProcess::transfer (bool writing, char* data, size_t size, double deadlineMs,
                                                     const std::function<bool()>& shouldStop,
                                                     juce::int64 maxResidentBytes)
{
    const auto fd = writing ? input : output;
    auto lastLook = juce::Time::getMillisecondCounterHiRes(); // a picture's first slice needs no look
    while (size > 0)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now >= deadlineMs)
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
        const auto ready = ::poll (&entry, 1, juce::jlimit (0, sliceMs, (int) std::ceil (deadlineMs - now)));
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

bool confineRenderer (int parentId, juce::int64 maxAddressBytes)
{
    // Ends with the thread that started it; a parent gone before this line leaves us to another.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parentId)
        return false;

    if (::close_range (STDERR_FILENO + 1, ~0U, 0) != 0)
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            ::close (fd);

    if (! setLimit (RLIMIT_CORE, 0) || ! setLimit (RLIMIT_FSIZE, 0) || ! setLimit (RLIMIT_NOFILE, maxRendererFiles))
        return false;
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
#if TALVO_SANITIZED_ADDRESS_SPACE
    juce::ignoreUnused (maxAddressBytes); // the parent watches the resident memory instead
#else
    if (! setLimit (RLIMIT_AS, (rlim_t) maxAddressBytes))
        return false;
#endif
    return true;
}

bool confineRendererCalls()
{
    // Fail-safe: what is not listed kills the whole process.
    const auto filter =
        std::unique_ptr<void, void (*) (scmp_filter_ctx)> (::seccomp_init (SCMP_ACT_KILL_PROCESS), &::seccomp_release);
    if (filter == nullptr)
        return false;

    const int allowed[] = {
        // the pipe, and the message loop's own pair
        SCMP_SYS (read),
        SCMP_SYS (write),
        SCMP_SYS (readv),
        SCMP_SYS (writev),
        SCMP_SYS (close),
        // memory
        SCMP_SYS (brk),
        SCMP_SYS (mmap),
        SCMP_SYS (munmap),
        SCMP_SYS (mremap),
        SCMP_SYS (mprotect),
        SCMP_SYS (madvise),
        // fonts and the files of the system, read only (openat is limited below)
        SCMP_SYS (fstat),
        SCMP_SYS (newfstatat),
        SCMP_SYS (statx),
        SCMP_SYS (lseek),
        SCMP_SYS (pread64),
        SCMP_SYS (getdents64),
        SCMP_SYS (access),
        SCMP_SYS (faccessat),
        SCMP_SYS (faccessat2),
        SCMP_SYS (readlink),
        SCMP_SYS (readlinkat),
        SCMP_SYS (getcwd),
        SCMP_SYS (fcntl),
        // threads' bookkeeping, time, randomness, limits
        SCMP_SYS (futex),
        SCMP_SYS (sched_yield),
        SCMP_SYS (clock_gettime),
        SCMP_SYS (clock_nanosleep),
        SCMP_SYS (nanosleep),
        SCMP_SYS (gettimeofday),
        SCMP_SYS (getrandom),
        SCMP_SYS (prlimit64),
        SCMP_SYS (getpid),
        SCMP_SYS (gettid),
        SCMP_SYS (getppid),
        SCMP_SYS (getuid),
        SCMP_SYS (geteuid),
        SCMP_SYS (uname),
        SCMP_SYS (sysinfo),
        SCMP_SYS (sched_getaffinity),
        // signals of its own, and its end (abort raises SIGABRT at itself)
        SCMP_SYS (rt_sigaction),
        SCMP_SYS (rt_sigprocmask),
        SCMP_SYS (rt_sigreturn),
        SCMP_SYS (sigaltstack),
        SCMP_SYS (exit),
        SCMP_SYS (exit_group),
    };
    for (const auto call : allowed)
        if (::seccomp_rule_add (filter.get(), SCMP_ACT_ALLOW, call, 0) != 0)
            return false;
#if TALVO_SANITIZED_ADDRESS_SPACE
    // The sanitizers' runtime checks whether memory can be read by writing it into a pipe of its own.
    for (const auto call : { SCMP_SYS (pipe), SCMP_SYS (pipe2) })
        if (::seccomp_rule_add (filter.get(), SCMP_ACT_ALLOW, call, 0) != 0)
            return false;
#endif

    // A file is opened for reading only: no writing, creating or truncating, whatever the mode says.
    constexpr auto writing = (scmp_datum_t) (O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | O_TMPFILE);
    if (::seccomp_rule_add (filter.get(), SCMP_ACT_ALLOW, SCMP_SYS (openat), 1,
                            SCMP_A2 (SCMP_CMP_MASKED_EQ, writing, (scmp_datum_t) O_RDONLY))
        != 0)
        return false;
    // Signals only to itself: abort and raise.
    const auto self = (scmp_datum_t)::getpid();
    if (::seccomp_rule_add (filter.get(), SCMP_ACT_ALLOW, SCMP_SYS (tgkill), 1, SCMP_A0 (SCMP_CMP_EQ, self)) != 0
        || ::seccomp_rule_add (filter.get(), SCMP_ACT_ALLOW, SCMP_SYS (kill), 1, SCMP_A0 (SCMP_CMP_EQ, self)) != 0)
        return false;

    return ::seccomp_load (filter.get()) == 0;
}
} // namespace Talvo

namespace Talvo::RendererPipe
{
bool readFromParent (void* data, size_t size)
{
    return Posix::readAll (STDIN_FILENO, data, size);
}

bool writeToParent (const void* data, size_t size)
{
    return Posix::writeAll (STDOUT_FILENO, data, size);
}
} // namespace Talvo::RendererPipe
