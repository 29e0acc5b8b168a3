// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo
{
InstanceLock::~InstanceLock()
{
    ::close (descriptor); // closing drops the flock
}

std::unique_ptr<InstanceLock> InstanceLock::tryToAcquire (const juce::File& lockFile)
{
    // O_NOFOLLOW: a link planted at the name must not lead the lock (or its creation) elsewhere.
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;

    struct stat info = {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid()
        || ::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return nullptr;
    }

    if ((info.st_mode & 07777) != 0600)
        ::fchmod (fd, 0600); // a file left by an older run with looser bits; the lock works either way

    return std::unique_ptr<InstanceLock> (new InstanceLock (fd));
}
} // namespace Talvo
