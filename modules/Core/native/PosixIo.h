// SPDX-License-Identifier: GPL-3.0-or-later
// For the native sources only: small POSIX helpers they share.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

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
} // namespace Talvo::Posix
