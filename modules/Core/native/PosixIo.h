// SPDX-License-Identifier: GPL-3.0-or-later
// For the native sources only: small POSIX helpers they share.
#pragma once

#include <cerrno>
#include <cstddef>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Talvo::Posix
{
/** Writes every byte, going on after short writes and interrupted calls; false on a real error (errno tells). */
inline bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= (size_t) written;
    }
    return true;
}

/** Starts a program (the first argument is its path) with our environment. It inherits none of our files past
    standard error, and with `newSession` it gets a session of its own, so that whatever ends ours leaves it alone.
    0 with the child's id in `pid`, else posix_spawn's error number. */
inline int spawn (const std::vector<std::string>& arguments, bool newSession, pid_t& pid)
{
    if (arguments.empty())
        return EINVAL;

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init (&attributes);
    if (newSession)
        ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    const auto error = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    return error;
}
} // namespace Talvo::Posix
