// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for pkexec that asks nobody, for tests that show an elevation really gaining rights. A test installs a
// copy owned by root with the set-user-id bit, and names it in LUMORA_ELEVATOR:
//     elevate_stand_in PROGRAM [ARGUMENT]...
// runs the program (an absolute path) as root, with its arguments, in an environment of pkexec's kind: a fixed
// PATH and PKEXEC_UID, the user who asked; nothing else of the caller's environment reaches a program with root's
// rights. Exit codes as pkexec's: the program's own, or 127 when the rights could not be gained or the program not
// started. It never shows a prompt, so it never gives 126, pkexec's answer for a dismissed one.
#include <grp.h>
#include <string>
#include <unistd.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    constexpr int notAuthorised = 127;
    if (argc < 2 || argv[1][0] != '/')
    {
        std::fprintf (stderr, "elevate_stand_in: PROGRAM must be an absolute path\n");
        return notAuthorised;
    }

    const auto caller = std::to_string (::getuid());
    if (::setgid (0) != 0 || ::setgroups (0, nullptr) != 0 || ::setuid (0) != 0)
    {
        std::perror ("elevate_stand_in: not installed set-user-id root");
        return notAuthorised;
    }

    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", pkexecUid = "PKEXEC_UID=" + caller;
    char* environment[] = { path.data(), pkexecUid.data(), nullptr };
    ::execve (argv[1], argv + 1, environment);
    std::perror ("elevate_stand_in: could not start the program");
    return notAuthorised;
}
