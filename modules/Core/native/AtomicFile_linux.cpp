// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/AtomicFile.h"
#include "Core/FileCopy.h"
#include "Core/native/PosixIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo
{
// Writes the data to a temporary sibling, flushes it and renames it over the target, so a reader
// opening the target finds the old content or the new, not a mixture. The text overload passes its
// UTF-8 bytes here, without the terminating zero.
bool replaceFileAtomically (const juce::File& target, const void* data, size_t size, int newFileMode)
{
    const auto path = target.getFullPathName();
    if (path.isEmpty() || target.isDirectory())
        return false;

    struct stat existing = {};
    const bool hadFile = ::stat (path.toRawUTF8(), &existing) == 0;
    // A replaced file keeps its permission bits; newFileMode counts only when stat finds nothing.
    // They are set by fchmod because mkstemp creates files as 0600.
    const mode_t mode = hadFile ? (existing.st_mode & 07777) : (mode_t) newFileMode;

    // A unique sibling on the same file system, so the rename cannot cross devices.
    auto pattern = (path + ".tmp-XXXXXX").toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;

    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    const bool ok = ::fchmod (fd, mode) == 0 && Posix::writeAll (fd, data, size) && ::fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;

    if (! ok || ! closed || ::rename (pattern.c_str(), path.toRawUTF8()) != 0)
    {
        ::unlink (pattern.c_str());
        return false;
    }
    (void) syncFolder (Path (pattern).parent_path()); // the new name on the disk too
    return true;
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text, int newFileMode)
{
    const char* utf8 = text.toRawUTF8();
    return replaceFileAtomically (target, utf8, std::strlen (utf8), newFileMode);
}
} // namespace Talvo
