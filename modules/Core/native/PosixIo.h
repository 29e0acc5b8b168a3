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

/** Reads exactly size bytes, going on after short reads and interrupted calls; false at the end of the input or on
    a real error (errno tells). */
inline bool readAll (int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        const auto got = ::read (fd, bytes, size);
        if (got == 0)
            return false;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        size -= (size_t) got;
    }
    return true;
}

/** Where a child's standard output and error go: a descriptor of ours to put in their place, or -1 to share ours. */
struct ChildStreams
{
    int output = -1;
    int error = -1;
};

/** Starts a program (the first argument: a path, or a name without a slash looked up in PATH) with our environment.
    It inherits none of our files past standard error, and with `newSession` it gets a session of its own, so that
    whatever ends ours leaves it alone; with `newProcessGroup` it leads a process group of its own in our session, so
    that it can be ended with everything it starts. Between fork and exec only the C library's async-signal-safe steps
   run, so another thread holding a lock (the allocator's) at that moment cannot hang the child. 0 with the child's id
   in `pid`, else posix_spawn's error number (a program that cannot be run included). */
inline int spawn (const std::vector<std::string>& arguments, bool newSession, pid_t& pid, ChildStreams streams = {},
                  bool newProcessGroup = false)
{
    if (arguments.empty())
        return EINVAL;

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    // A copy made with dup2 loses close-on-exec; the originals keep it and the closing below takes the rest.
    if (streams.output >= 0)
        ::posix_spawn_file_actions_adddup2 (&actions, streams.output, STDOUT_FILENO);
    if (streams.error >= 0)
        ::posix_spawn_file_actions_adddup2 (&actions, streams.error, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init (&attributes);
    if (newSession)
        ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    else if (newProcessGroup)
    {
        ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup (&attributes, 0); // its own id
    }

    const auto error = ::posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    return error;
}
} // namespace Talvo::Posix
