// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileCopy.h"
#include "Core/native/PosixIo.h"

#include "Core/DataUtilities.h"
#include "Core/Logging.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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
    // A source changed while it was copied is copied again this often before the move leaves it where it is.
    constexpr int copiesOfAChangingSource = 3;

    juce::String shown (const Path& path)
    {
        return displayPath (path);
    }

    CopyResult failWith (const juce::String& what, int error)
    {
        Logging::log (what + ": " + juce::String (std::strerror (error)), 3);
        return CopyResult::failed;
    }

    CopyResult leftInPlace (const Path& source)
    {
        Logging::log ("Not a regular file, left in place: " + shown (source), 3);
        return CopyResult::notRegularFile;
    }

    FileStamp stampFrom (const struct stat& info)
    {
        return { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino, (juce::int64) info.st_size,
                 (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    }

    /** A hidden name in the folder that no other copy, in this process or another, uses at the same time:
        ".<name>.<process>-<number>.partial". The name is shortened so that the whole stays within a name's limit. */
    Path temporaryPathFor (const Path& target, const Path& folder)
    {
        static std::atomic<unsigned> lastNumber { 0 };
        auto name = target.filename().native().substr (0, 200); // a name may have 255 bytes
        name = "." + name + "." + std::to_string (::getpid()) + "-" + std::to_string (++lastNumber) + ".partial";
        return (folder.empty() ? target.parent_path() : folder) / name;
    }

    int renameInto (const Path& from, const Path& to, ExistingTarget existing)
    {
        if (existing == ExistingTarget::keep)
            return renameWithoutReplacing (from, to) ? 0 : -1;
        return ::rename (from.c_str(), to.c_str());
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

    CopyResult copyLink (const Path& source, const Path& target, ExistingTarget existing, const Path& temporaryFolder,
                         const struct stat& info)
    {
        std::vector<char> text (PATH_MAX + 1);
        const auto length = ::readlink (source.c_str(), text.data(), text.size());
        if (length < 0 || (size_t) length >= text.size())
            return failWith ("Could not read the link " + shown (source), length < 0 ? errno : ENAMETOOLONG);
        text[(size_t) length] = 0;

        const auto temporary = temporaryPathFor (target, temporaryFolder);
        if (::symlink (text.data(), temporary.c_str()) != 0)
            return failWith ("Could not make a link beside " + shown (target), errno);

        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        (void) ::utimensat (AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW); // some systems keep none
        if (renameInto (temporary, target, existing) != 0)
        {
            const auto error = errno;
            ::unlink (temporary.c_str());
            return failWith ("Could not copy the link " + shown (source) + " to " + shown (target), error);
        }
        return CopyResult::copied;
    }

    /** Copies the open source into the open temporary; the reason is logged when it fails. */
    CopyResult copyContent (int in, int out, const struct stat& info, const Path& source,
                            const std::function<bool()>& shouldStop, std::uint32_t& checksum)
    {
        checksum = 0;
        std::vector<char> buffer (chunkSize);
        juce::int64 total = 0;
        for (;;)
        {
            if (shouldStop && shouldStop())
                return CopyResult::stopped;

            const auto count = readSome (in, buffer.data(), buffer.size());
            if (count < 0)
                return failWith ("Could not read " + shown (source), errno);
            if (count == 0)
                break;
            if (! Posix::writeAll (out, buffer.data(), (size_t) count))
                return failWith ("Could not write the copy of " + shown (source), errno);
            checksum = calculateCrc32c (checksum, buffer.data(), (juce::uint64) count);
            total += count;
        }

        // A source that shrank or grew meanwhile was copied as no single version of it.
        struct stat written;
        if (total != (juce::int64) info.st_size || ::fstat (out, &written) != 0 || written.st_size != info.st_size)
        {
            Logging::log ("The copy of " + shown (source) + " has " + juce::String (total) + " of "
                              + juce::String ((juce::int64) info.st_size) + " bytes",
                          3);
            return CopyResult::failed;
        }

        if (::fsync (out) != 0)
            return failWith ("Could not write the copy of " + shown (source) + " to the disk", errno);

        // Before the rename: the file never stands under its name without its time.
        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        if (::futimens (out, times) != 0)
            Logging::log ("Could not set the modification time of the copy of " + shown (source), 3);
        (void) ::fchmod (out, info.st_mode & 0777); // a file system without permissions keeps its own
        return CopyResult::copied;
    }

    CopyResult copyRegularFile (const Path& source, const Path& target, ExistingTarget existing,
                                const Path& temporaryFolder, const struct stat& listed,
                                const std::function<bool()>& shouldStop, FileStamp* copiedFrom, std::uint32_t* checksum)
    {
        // Not blocking, and checked again once open: a file swapped for a pipe since the look cannot hold the copy.
        const int in = ::open (source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return errno == ELOOP ? leftInPlace (source) : failWith ("Could not open " + shown (source), errno);

        struct stat info;
        if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_ino != listed.st_ino
            || info.st_dev != listed.st_dev)
        {
            ::close (in);
            return leftInPlace (source);
        }

        struct stat there;
        if (existing == ExistingTarget::keep && ::lstat (target.c_str(), &there) == 0)
        {
            ::close (in);
            return failWith ("Not copied over " + shown (target), EEXIST);
        }

        const auto temporary = temporaryPathFor (target, temporaryFolder);
        const int out =
            ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (out < 0)
        {
            const auto error = errno;
            ::close (in);
            return failWith ("Could not make a copy beside " + shown (target), error);
        }

        std::uint32_t copiedChecksum = 0;
        auto result = copyContent (in, out, info, source, shouldStop, copiedChecksum);
        ::close (in);
        if (::close (out) != 0 && result == CopyResult::copied)
            result = failWith ("Could not close the copy of " + shown (source), errno);
        if (result == CopyResult::copied && renameInto (temporary, target, existing) != 0)
            result = failWith ("Could not name the copy " + shown (target), errno);

        if (result != CopyResult::copied)
        {
            ::unlink (temporary.c_str());
            return result;
        }
        if (copiedFrom != nullptr)
            *copiedFrom = stampFrom (info);
        if (checksum != nullptr)
            *checksum = copiedChecksum;
        return result;
    }
} // namespace

CopyResult copyFile (const Path& source, const Path& target, ExistingTarget existing,
                     const std::function<bool()>& shouldStop, const Path& temporaryFolder, FileStamp* copiedFrom,
                     std::uint32_t* checksum)
{
    struct stat info;
    if (::lstat (source.c_str(), &info) != 0)
        return failWith ("Could not copy " + shown (source), errno);
    if (S_ISLNK (info.st_mode))
    {
        const auto result = copyLink (source, target, existing, temporaryFolder, info);
        if (result == CopyResult::copied && copiedFrom != nullptr)
            *copiedFrom = stampFrom (info);
        if (result == CopyResult::copied && checksum != nullptr)
            *checksum = 0;
        return result;
    }
    if (! S_ISREG (info.st_mode))
        return leftInPlace (source);
    return copyRegularFile (source, target, existing, temporaryFolder, info, shouldStop, copiedFrom, checksum);
}

std::optional<std::uint32_t> checksumOfFile (const Path& file)
{
    const int fd = ::open (file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    std::optional<std::uint32_t> checksum;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        std::vector<char> buffer (chunkSize);
        std::uint32_t crc = 0;
        for (;;)
        {
            const auto count = readSome (fd, buffer.data(), buffer.size());
            if (count <= 0)
            {
                if (count == 0)
                    checksum = crc;
                break;
            }
            crc = calculateCrc32c (crc, buffer.data(), (juce::uint64) count);
        }
    }
    ::close (fd);
    return checksum;
}

bool isUnchangedSince (const Path& source, const FileStamp& copiedFrom, std::uint32_t checksum)
{
    if (stampOf (source) != copiedFrom)
        return false;
    // A link rewritten is a new link; a file rewritten in place within one tick of a coarse clock is told by its bytes.
    struct stat info;
    return ::lstat (source.c_str(), &info) == 0
           && (! S_ISREG (info.st_mode) || ! keepsCoarseTimes (source) || checksumOfFile (source) == checksum);
}

CopyResult moveFile (const Path& source, const Path& target, ExistingTarget existing,
                     const std::function<bool()>& shouldStop, const Path& temporaryFolder)
{
    struct stat info;
    if (::lstat (source.c_str(), &info) != 0)
        return failWith ("Could not move " + shown (source), errno);
    if (! S_ISREG (info.st_mode) && ! S_ISLNK (info.st_mode))
        return leftInPlace (source);

    if (renameInto (source, target, existing) == 0)
        return CopyResult::copied;
    if (errno != EXDEV)
        return failWith ("Could not move " + shown (source) + " to " + shown (target), errno);

    for (int copy = 0; copy < copiesOfAChangingSource; ++copy)
    {
        // A second copy replaces only the first, as long as nobody changed it meanwhile.
        FileStamp copiedFrom;
        std::uint32_t checksum = 0;
        const auto copied = copyFile (source, target, copy == 0 ? existing : ExistingTarget::replace, shouldStop,
                                      temporaryFolder, &copiedFrom, &checksum);
        if (copied != CopyResult::copied)
            return copied;

        // The copy's name on the disk before the only other copy goes.
        const auto placed = stampOf (target);
        (void) syncFolder (target.parent_path());
        if (! isUnchangedSince (source, copiedFrom, checksum))
        {
            if (stampOf (target) != placed)
                break;
            continue;
        }

        if (::unlink (source.c_str()) != 0)
        {
            const auto error = errno;
            ::unlink (target.c_str()); // the copy just made: one place for the file, the source's
            return failWith ("Could not remove " + shown (source) + " after copying it", error);
        }
        return CopyResult::copied;
    }

    Logging::log ("Changed while it was moved, so kept where it was beside its copy: " + shown (source), 3);
    return CopyResult::sourceChanged;
}

bool renameWithoutReplacing (const Path& from, const Path& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;

    // A file system without the kernel's own test: a look first.
    struct stat info;
    if (::lstat (to.c_str(), &info) == 0)
    {
        errno = EEXIST;
        return false;
    }
    return ::rename (from.c_str(), to.c_str()) == 0;
}

Path makeUniqueFolder (const Path& parent, const std::string& prefix)
{
    auto pattern = (parent / (prefix + "XXXXXX")).native();
    return ::mkdtemp (pattern.data()) != nullptr ? Path (pattern) : Path();
}

bool syncFolder (const Path& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}
} // namespace Talvo
