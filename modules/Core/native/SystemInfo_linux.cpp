// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/SystemInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::SystemInfo
{
// Answers two questions with system calls: whether the effective user is root, and when a file was
// made.
bool isAdministrator()
{
    return ::geteuid() == 0;
}

juce::int64 getCreationTimeNs (const juce::File& file)
{
    struct statx info = {};
    if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return 0;

    // Some file systems report no birth time; the modification time then stands in.
    const auto& stamp = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return (juce::int64) stamp.tv_sec * 1000000000 + stamp.tv_nsec;
}
} // namespace Talvo::SystemInfo
