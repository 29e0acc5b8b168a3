// SPDX-License-Identifier: GPL-3.0-or-later
// A program confined exactly as the picture renderer confines itself, which then makes one call that a renderer a
// picture took over might make, named on its command line: `confined_call --parent <id> <call> [arguments]`. The
// confinement suite starts it and reads how it ended: 0 when the call succeeded, 1 when it failed, and killed by
// SIGSYS when the system-call filter forbids it.
//
// Started as a renderer is, with `--parent <id>` alone (by RendererProcess, through tests/Gui/RendererReach.cpp), it
// plays a renderer on a kernel without Landlock: the Landlock calls fail as they do there (ENOSYS) before it confines
// itself. It then reads its call from standard input, one line "<call> <argument>", and answers one byte, '0' or '1'.
#include "Renderer/RendererSide.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** The call's status: 0 it succeeded, 1 it failed, 2 no such call. */
int makeCall (int parent, const juce::String& call, const juce::String& argument, const juce::String& more)
{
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
        limit = { (rlim_t) argument.getLargeIntValue(), (rlim_t) more.getLargeIntValue() };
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

/** Makes the Landlock calls fail from now on as on a kernel that has none. */
bool withoutLandlock()
{
    const auto filter =
        std::unique_ptr<void, void (*) (scmp_filter_ctx)> (::seccomp_init (SCMP_ACT_ALLOW), &::seccomp_release);
    if (filter == nullptr || ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    for (const auto call :
         { SCMP_SYS (landlock_create_ruleset), SCMP_SYS (landlock_add_rule), SCMP_SYS (landlock_restrict_self) })
        if (::seccomp_rule_add (filter.get(), SCMP_ACT_ERRNO (ENOSYS), call, 0) != 0)
            return false;
    return ::seccomp_load (filter.get()) == 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3 || juce::String (argv[1]) != "--parent")
        return 2;
    const auto parent = juce::String (argv[2]).getIntValue();
    const auto isRenderer = argc == 3;
    if (isRenderer && ! withoutLandlock())
        return 4;
    const Talvo::ConfinedRenderer confined (parent);
    if (confined.getFailure() != 0)
        return confined.getFailure();

    if (! isRenderer)
        return makeCall (parent, argv[3], argc > 4 ? argv[4] : "", argc > 5 ? argv[5] : "");

    std::string line;
    for (char c = 0; line.size() < 4096 && Talvo::RendererPipe::readFromParent (&c, 1) && c != '\n';)
        line += c;
    const auto call = juce::String (line).upToFirstOccurrenceOf (" ", false, false);
    const auto argument = juce::String (line).fromFirstOccurrenceOf (" ", false, false);
    const char answer = (char) ('0' + makeCall (parent, call, argument, {}));
    return Talvo::RendererPipe::writeToParent (&answer, 1) ? 0 : 1;
}
