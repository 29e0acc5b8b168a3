// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/FileSink.h"
#include "Core/FileUtilities.h"
#include "Core/FolderWalk.h"
#include "Core/native/PosixIo.h"
#include "Core/DataUtilities.h"
#include "Core/Logging.h"

#include <cerrno>
#include <map>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo
{
namespace
{
    // Network pieces are frame-sized (16 KiB); collected, a file costs a quarter of the system calls. Not more:
    // larger writes make the kernel look for large runs of free memory for its page cache, and on a busy machine
    // that search costs more than the calls saved (measured with bench/batch_download.sh).
    constexpr size_t bufferSize = 64 * 1024;

    juce::String errorText()
    {
        return juce::String::fromUTF8 (std::strerror (errno));
    }

    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr int suffixLength = 6;

    /** "<name>.partial-": long names are cut so that a temporary name fits a file name. */
    juce::String temporaryPrefix (const juce::String& name)
    {
        auto stem = name;
        while (stem.getNumBytesAsUTF8() > 200)
            stem = stem.dropLastCharacters (1);
        return stem + ".partial-";
    }

    bool hasTemporarySuffix (const juce::String& name)
    {
        return name.length() > suffixLength && name.getLastCharacters (suffixLength).containsOnly (letters);
    }

    /** The prefix and six random letters or digits. */
    juce::String temporaryName (const juce::String& name, juce::Random& random)
    {
        auto result = temporaryPrefix (name);
        for (int i = 0; i < suffixLength; ++i)
            result << letters[random.nextInt ((int) sizeof (letters) - 1)];
        return result;
    }
} // namespace

FileSink::FileSink (const juce::File& t) : target (t) {}

FileSink::~FileSink()
{
    discard();
}

bool FileSink::open()
{
    const auto folder = target.getParentDirectory();
    if (! Talvo::createFolder (folder))
    {
        Logging::log ("Write failed: cannot create " + folder.getFullPathName(), 4);
        return false;
    }

    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getChildFile (temporaryName (target.getFileName(), random));
        // O_EXCL makes a new file or nothing: never an existing one, never the far end of a link.
        const auto fd = ::open (candidate.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            descriptor = fd;
            temporary = candidate;
            buffer.resize (bufferSize);
            return true;
        }
        if (errno != EEXIST)
        {
            Logging::log ("Write failed: " + candidate.getFullPathName() + ": " + errorText(), 4);
            return false;
        }
    }
    Logging::log ("Write failed: no free temporary name beside " + target.getFullPathName(), 4);
    return false;
}

void FileSink::fail()
{
    if (! failed)
        Logging::log ("Write failed: " + temporary.getFullPathName() + ": " + errorText(), 4);
    failed = true;
}

bool FileSink::flushBuffer()
{
    if (buffered == 0)
        return true;
    if (! Posix::writeAll (descriptor, buffer.data(), buffered))
    {
        fail();
        return false;
    }
    buffered = 0;
    return true;
}

bool FileSink::write (const void* data, size_t size)
{
    if (failed)
        return false;
    if (descriptor < 0 && ! open())
    {
        failed = true;
        return false;
    }

    crc = calculateCrc32c (crc, data, (juce::uint64) size);
    bytesWritten += (juce::int64) size;

    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        if (buffered == 0 && size >= buffer.size())
        {
            // A piece at least as large as the buffer goes straight out.
            if (! Posix::writeAll (descriptor, bytes, size))
            {
                fail();
                return false;
            }
            return true;
        }

        const auto n = std::min (size, buffer.size() - buffered);
        std::memcpy (buffer.data() + buffered, bytes, n);
        buffered += n;
        bytes += n;
        size -= n;
        if (buffered == buffer.size() && ! flushBuffer())
            return false;
    }
    return true;
}

bool FileSink::restart()
{
    buffered = 0;
    bytesWritten = 0;
    crc = 0;
    failed = false;
    if (descriptor < 0)
        return true;

    if (::ftruncate (descriptor, 0) != 0 || ::lseek (descriptor, 0, SEEK_SET) != 0)
    {
        fail();
        return false;
    }
    return true;
}

bool FileSink::commit (juce::Time modificationTime)
{
    if (failed || (descriptor < 0 && ! open()))
    {
        discard();
        return false;
    }

    bool ok = flushBuffer();
    if (ok && modificationTime != juce::Time())
    {
        const auto ms = modificationTime.toMilliseconds();
        const auto seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
        const auto nanoseconds = (ms - seconds * 1000) * 1000000;
        const timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) seconds, (long) nanoseconds } };
        // The bytes are right; a file without its time only looks changed to a later quick check.
        if (::futimens (descriptor, times) != 0)
            Logging::log ("Set date failed: " + target.getFullPathName() + ": " + errorText(), 4);
    }

    // No wait for the disk: a flush here would stall every other stream of the batch. A program that dies leaves
    // the old file or the new one, never a torn one; a file whose bytes a power cut loses shows up too short (file
    // systems grow a file's size on the disk only as its data lands there), which the next verification finds.
    if (::close (descriptor) != 0 && ok)
    {
        fail();
        ok = false;
    }
    descriptor = -1;

    if (ok && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        Logging::log ("Write failed: " + target.getFullPathName() + ": " + errorText(), 4);
        failed = true;
        ok = false;
    }

    if (ok)
        temporary = juce::File();
    discard();
    return ok;
}

int FileSink::removeLeftovers (const std::vector<juce::File>& targets)
{
    std::map<juce::File, std::set<juce::String>> prefixesByFolder;
    for (const auto& t : targets)
        prefixesByFolder[t.getParentDirectory()].insert (temporaryPrefix (t.getFileName()));

    int removed = 0;
    for (const auto& [folder, prefixes] : prefixesByFolder)
    {
        for (const auto& entry : listFolder (pathOf (folder)))
        {
            const auto name = textOf (entry.path.filename());
            const auto isFileOrLink = entry.type == EntryType::file || entry.type == EntryType::link;
            if (! isFileOrLink || ! name || ! hasTemporarySuffix (*name)
                || prefixes.count (name->dropLastCharacters (suffixLength)) == 0)
                continue;

            // unlink removes a link itself, never what it points at.
            if (::unlink (entry.path.c_str()) == 0)
                ++removed;
            else
                Logging::log ("Delete failed: " + displayPath (entry.path) + ": " + errorText(), 3);
        }
    }
    return removed;
}

bool FileSink::isTemporaryName (const juce::String& name, const juce::String& targetName)
{
    return hasTemporarySuffix (name) && name.dropLastCharacters (suffixLength) == temporaryPrefix (targetName);
}

void FileSink::discard()
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
    if (temporary != juce::File())
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        temporary = juce::File();
    }
    buffer.clear();
    buffer.shrink_to_fit();
    buffered = 0;
}
} // namespace Talvo
