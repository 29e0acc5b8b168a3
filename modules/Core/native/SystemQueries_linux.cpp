// SPDX-License-Identifier: GPL-3.0-or-later
// Access checks and the write probe: the kernel's own checks against the effective user and groups.
#include "Core/SystemQueries.h"

#include "Core/DataUtilities.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo
{
namespace
{
    bool accessible (const char* path, int mode)
    {
        return ::faccessat (AT_FDCWD, path, mode, AT_EACCESS) == 0;
    }

    /** Probe names may already exist: a fresh number is drawn until the name is new, a few times at most. The
        names are made exclusively, so the numbers need not be unpredictable, only drawn on each thread from its
        own generator (probes run on several threads at once). */
    constexpr int probeAttempts = 8;

    juce::String probeNumber()
    {
        return juce::String (threadRandom().nextInt());
    }

    /** Creates a file of our own (never one that exists), writes to it and removes it again. */
    bool probeFile (const juce::File& folder)
    {
        for (int attempt = 0; attempt < probeAttempts; ++attempt)
        {
            const auto n = probeNumber();
            const auto path = folder.getChildFile ("fileTest" + n).getFullPathName();
            const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return false;
            }

            const auto text = "test" + n;
            const auto length = (ssize_t) text.getNumBytesAsUTF8();
            const bool written = ::write (fd, text.toRawUTF8(), (size_t) length) == length;
            const bool closed = ::close (fd) == 0;
            const bool removed = ::unlink (path.toRawUTF8()) == 0;
            return written && closed && removed;
        }
        return false;
    }

    /** Creates a folder of our own and removes it again; only the empty folder we made is ever removed. */
    bool probeFolder (const juce::File& folder)
    {
        for (int attempt = 0; attempt < probeAttempts; ++attempt)
        {
            const auto path = folder.getChildFile ("folderTest" + probeNumber()).getFullPathName();
            if (::mkdir (path.toRawUTF8(), 0700) != 0)
            {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            return ::rmdir (path.toRawUTF8()) == 0;
        }
        return false;
    }
} // namespace

int getAccessRights (const juce::File& path)
{
    const auto text = path.getFullPathName();
    if (text.isEmpty())
        return 0;

    const char* p = text.toRawUTF8();
    if (! accessible (p, F_OK))
        return 0;

    int rights = accessExists;
    if (accessible (p, R_OK))
        rights |= accessRead;
    if (accessible (p, W_OK)) // also false on a read-only file system, even for root
        rights |= accessWrite;
    if (accessible (p, X_OK))
        rights |= accessExecute;
    return rights;
}

bool canWriteToFolder (const juce::File& folder)
{
    if (! folder.isDirectory() || ! folder.hasWriteAccess() || getAccessRights (folder) != accessAll)
        return false;

    const bool fileOk = probeFile (folder);
    const bool folderOk = probeFolder (folder);
    return fileOk && folderOk;
}
} // namespace Talvo
