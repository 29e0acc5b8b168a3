// SPDX-License-Identifier: GPL-3.0-or-later
// A program confined exactly as the picture renderer confines itself, which then makes one call that a renderer a
// picture took over might make, named on its command line: `confined_call --parent <id> <call> [arguments]`. The
// confinement suite starts it and reads how it ended: 0 when the call succeeded, 1 when it failed, and killed by
// SIGSYS when the system-call filter forbids it.
#include "Renderer/RendererSide.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    if (argc < 4 || juce::String (argv[1]) != "--parent")
        return 2;
    const auto parent = juce::String (argv[2]).getIntValue();
    const Talvo::ConfinedRenderer confined (parent);
    if (confined.getFailure() != 0)
        return confined.getFailure();
    const juce::String call (argv[3]);
    const juce::String argument (argc > 4 ? argv[4] : "");

    rlimit limit {};
    const auto succeeded = [] (bool ok) { return ok ? 0 : 1; };
    if (call == "read-own-limit")
        return succeeded (::getrlimit (RLIMIT_NOFILE, &limit) == 0);
    if (call == "set-own-limit")
        return succeeded (::setrlimit (RLIMIT_CORE, &limit) == 0);
    if (call == "read-parent-limit")
        return succeeded (::prlimit (parent, RLIMIT_NOFILE, nullptr, &limit) == 0);
    if (call == "set-parent-file-limit") // to the soft and hard limits given
    {
        limit = { (rlim_t) argument.getLargeIntValue(),
                  (rlim_t) juce::String (argc > 5 ? argv[5] : "").getLargeIntValue() };
        return succeeded (::prlimit (parent, RLIMIT_NOFILE, &limit, nullptr) == 0);
    }
    if (call == "set-socket-owner")
        return succeeded (::fcntl (STDIN_FILENO, F_SETOWN, parent) == 0);
    if (call == "set-socket-signal")
        return succeeded (::fcntl (STDIN_FILENO, F_SETSIG, SIGUSR1) == 0);
    if (call == "set-socket-async")
        return succeeded (::fcntl (STDIN_FILENO, F_SETFL, ::fcntl (STDIN_FILENO, F_GETFL) | O_ASYNC) == 0);
    if (call == "set-socket-nonblocking")
        return succeeded (::fcntl (STDIN_FILENO, F_SETFL, ::fcntl (STDIN_FILENO, F_GETFL) | O_NONBLOCK) == 0);
    // Signal 0 only asks whether the process is there: nothing is sent even where the call is let through.
    if (call == "signal-parent")
        return succeeded (::kill (parent, 0) == 0);
    if (call == "signal-parent-thread")
        return succeeded (::syscall (SYS_tgkill, parent, parent, 0) == 0);
    if (call == "signal-group")
        return succeeded (::kill (0, 0) == 0);
    if (call == "signal-itself")
        return succeeded (::kill (::getpid(), 0) == 0);
    if (call == "open")
    {
        const auto fd = ::open (argument.toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close (fd);
        return succeeded (fd >= 0);
    }
    return 2;
}
