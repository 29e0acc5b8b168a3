// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileCopy.h"
#include "Core/native/PosixIo.h"

#include "Core/Logging.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Talvo
{
namespace
{
    // Small enough that the stop test comes several times a second even from a slow drive.
    constexpr size_t chunkSize = 256 * 1024;
    const char* const leftoverEnding = ".partial";

    std::string pathOf (const juce::File& file)
    {
        return file.getFullPathName().toStdString();
    }

    CopyResult failWith (const juce::String& what, int error)
    {
        Logging::log (what + ": " + juce::String (std::strerror (error)), 3);
        return CopyResult::failed;
    }

    CopyResult leftInPlace (const juce::File& source)
    {
        Logging::log ("Not a regular file, left in place: " + source.getFullPathName(), 3);
        return CopyResult::notRegularFile;
    }

    /** A hidden name beside the target that no other copy, in this process or another, uses at the same time:
        ".<name>.<process>-<number>.partial". The name is shortened so that the whole stays within a name's limit. */
    std::string temporaryPathFor (const juce::File& target)
    {
        static std::atomic<unsigned> lastNumber { 0 };
        auto name = target.getFileName();
        while (name.getNumBytesAsUTF8() > 200) // a name may have 255 bytes
            name = name.dropLastCharacters (1);
        const auto temporary =
            "." + name + "." + juce::String ((int) ::getpid()) + "-" + juce::String (++lastNumber) + leftoverEnding;
        return pathOf (target.getSiblingFile (temporary));
    }

    /** Renames without replacing: the kernel's own test where the file system has one, else a look first. */
    int renameKeeping (const std::string& from, const std::string& to)
    {
        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL)
            return -1;

        struct stat info;
        if (::lstat (to.c_str(), &info) == 0)
        {
            errno = EEXIST;
            return -1;
        }
        return ::rename (from.c_str(), to.c_str());
    }

    int renameInto (const std::string& from, const std::string& to, ExistingTarget existing)
    {
        return existing == ExistingTarget::keep ? renameKeeping (from, to) : ::rename (from.c_str(), to.c_str());
    }

    /** Reads what is there, going on after an interrupted call. */
    ssize_t readSome (int fd, char* buffer, size_t size)
    {
        for (;;)
        {
            const auto count = ::read (fd, buffer, size);
            if (count >= 0 || errno != EINTR)
                return count;
        }
    }

    CopyResult copyLink (const juce::File& source, const juce::File& target, ExistingTarget existing,
                         const struct stat& info)
    {
        std::vector<char> text (PATH_MAX + 1);
        const auto length = ::readlink (pathOf (source).c_str(), text.data(), text.size());
        if (length < 0 || (size_t) length >= text.size())
            return failWith ("Could not read the link " + source.getFullPathName(), length < 0 ? errno : ENAMETOOLONG);
        text[(size_t) length] = 0;

        const auto temporary = temporaryPathFor (target);
        if (::symlink (text.data(), temporary.c_str()) != 0)
            return failWith ("Could not make a link beside " + target.getFullPathName(), errno);

        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        (void) ::utimensat (AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW); // some systems keep none
        if (renameInto (temporary, pathOf (target), existing) != 0)
        {
            const auto error = errno;
            ::unlink (temporary.c_str());
            return failWith ("Could not copy the link " + source.getFullPathName() + " to " + target.getFullPathName(),
                             error);
        }
        return CopyResult::copied;
    }

    /** Copies the open source into the open temporary; the reason is logged when it fails. */
    CopyResult copyContent (int in, int out, const struct stat& info, const juce::File& source,
                            const std::function<bool()>& shouldStop)
    {
        std::vector<char> buffer (chunkSize);
        juce::int64 total = 0;
        for (;;)
        {
            if (shouldStop && shouldStop())
                return CopyResult::stopped;

            const auto count = readSome (in, buffer.data(), buffer.size());
            if (count < 0)
                return failWith ("Could not read " + source.getFullPathName(), errno);
            if (count == 0)
                break;
            if (! Posix::writeAll (out, buffer.data(), (size_t) count))
                return failWith ("Could not write the copy of " + source.getFullPathName(), errno);
            total += count;
        }

        // A source that shrank or grew meanwhile was copied as no single version of it.
        struct stat written;
        if (total != (juce::int64) info.st_size || ::fstat (out, &written) != 0 || written.st_size != info.st_size)
        {
            Logging::log ("The copy of " + source.getFullPathName() + " has " + juce::String (total) + " of "
                              + juce::String ((juce::int64) info.st_size) + " bytes",
                          3);
            return CopyResult::failed;
        }

        if (::fsync (out) != 0)
            return failWith ("Could not write the copy of " + source.getFullPathName() + " to the disk", errno);

        // Before the rename: the file never stands under its name without its time.
        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        if (::futimens (out, times) != 0)
            Logging::log ("Could not set the modification time of the copy of " + source.getFullPathName(), 3);
        (void) ::fchmod (out, info.st_mode & 0777); // a file system without permissions keeps its own
        return CopyResult::copied;
    }

    CopyResult copyRegularFile (const juce::File& source, const juce::File& target, ExistingTarget existing,
                                const struct stat& listed, const std::function<bool()>& shouldStop)
    {
        // Not blocking, and checked again once open: a file swapped for a pipe since the look cannot hold the copy.
        const int in = ::open (pathOf (source).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return errno == ELOOP ? leftInPlace (source)
                                  : failWith ("Could not open " + source.getFullPathName(), errno);

        struct stat info;
        if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_ino != listed.st_ino
            || info.st_dev != listed.st_dev)
        {
            ::close (in);
            return leftInPlace (source);
        }

        struct stat there;
        if (existing == ExistingTarget::keep && ::lstat (pathOf (target).c_str(), &there) == 0)
        {
            ::close (in);
            return failWith ("Not copied over " + target.getFullPathName(), EEXIST);
        }

        const auto temporary = temporaryPathFor (target);
        const int out =
            ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (out < 0)
        {
            const auto error = errno;
            ::close (in);
            return failWith ("Could not make a copy beside " + target.getFullPathName(), error);
        }

        auto result = copyContent (in, out, info, source, shouldStop);
        ::close (in);
        if (::close (out) != 0 && result == CopyResult::copied)
            result = failWith ("Could not close the copy of " + source.getFullPathName(), errno);
        if (result == CopyResult::copied && renameInto (temporary, pathOf (target), existing) != 0)
            result = failWith ("Could not name the copy " + target.getFullPathName(), errno);

        if (result != CopyResult::copied)
            ::unlink (temporary.c_str());
        return result;
    }
} // namespace

CopyResult copyFile (const juce::File& source, const juce::File& target, ExistingTarget existing,
                     const std::function<bool()>& shouldStop)
{
    struct stat info;
    if (::lstat (pathOf (source).c_str(), &info) != 0)
        return failWith ("Could not copy " + source.getFullPathName(), errno);
    if (S_ISLNK (info.st_mode))
        return copyLink (source, target, existing, info);
    if (! S_ISREG (info.st_mode))
        return leftInPlace (source);
    return copyRegularFile (source, target, existing, info, shouldStop);
}

CopyResult moveFile (const juce::File& source, const juce::File& target, ExistingTarget existing,
                     const std::function<bool()>& shouldStop)
{
    const auto from = pathOf (source), to = pathOf (target);
    struct stat info;
    if (::lstat (from.c_str(), &info) != 0)
        return failWith ("Could not move " + source.getFullPathName(), errno);
    if (! S_ISREG (info.st_mode) && ! S_ISLNK (info.st_mode))
        return leftInPlace (source);

    if (renameInto (from, to, existing) == 0)
        return CopyResult::copied;
    if (errno != EXDEV)
        return failWith ("Could not move " + source.getFullPathName() + " to " + target.getFullPathName(), errno);

    const auto copied = copyFile (source, target, existing, shouldStop);
    if (copied != CopyResult::copied)
        return copied;

    if (::unlink (from.c_str()) != 0)
    {
        const auto error = errno;
        ::unlink (to.c_str()); // the copy just made: one place for the file, the source's
        return failWith ("Could not remove " + source.getFullPathName() + " after copying it", error);
    }
    return CopyResult::copied;
}

bool isCopyLeftover (const juce::File& file)
{
    // ".<name>.<process>-<number>.partial"
    const auto name = file.getFileName();
    if (! name.startsWithChar ('.') || ! name.endsWith (leftoverEnding))
        return false;

    const auto stamp =
        name.dropLastCharacters ((int) std::strlen (leftoverEnding)).fromLastOccurrenceOf (".", false, false);
    const auto process = stamp.upToFirstOccurrenceOf ("-", false, false);
    const auto number = stamp.fromFirstOccurrenceOf ("-", false, false);
    if (process.isEmpty() || number.isEmpty() || ! process.containsOnly ("0123456789")
        || ! number.containsOnly ("0123456789")
        || name.length() <= stamp.length() + 2 + (int) std::strlen (leftoverEnding))
        return false;

    // A process that still runs may be copying into it.
    return ::kill ((pid_t) process.getIntValue(), 0) != 0 && errno == ESRCH;
}
} // namespace Talvo
