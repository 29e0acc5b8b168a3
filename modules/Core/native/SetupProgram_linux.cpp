// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/SetupProgram.h"
#include "Core/Logging.h"
#include "Core/native/PosixIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
juce::String errorText()
{
    return juce::String::fromUTF8 (std::strerror (errno));
}

/** Removes a regular file of ours under the path; whatever else stands there stays for the exclusive create to
    refuse. */
void removeStaleFile (const std::string& path)
{
    struct stat info;
    if (::lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
        ::unlink (path.c_str());
}
} // namespace

namespace Talvo::SetupProgram
{
bool writeNewProgram (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto path = file.getFullPathName().toStdString();
    removeStaleFile (path);

    // A new file or nothing: never an existing one, never the far end of a link.
    const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
    {
        Logging::log ("Cannot create " + file.getFullPathName() + ": " + errorText(), 4);
        return false;
    }

    // The mode asked for at creation is cut by the umask; the program must be runnable by us alone.
    auto ok = ::fchmod (fd, 0700) == 0 && Posix::writeAll (fd, bytes.getData(), bytes.getSize());
    if (! ok)
        Logging::log ("Cannot write " + file.getFullPathName() + ": " + errorText(), 4);

    // Closed before it runs: a program still open for writing cannot be started.
    if (::close (fd) != 0 && ok)
    {
        Logging::log ("Cannot write " + file.getFullPathName() + ": " + errorText(), 4);
        ok = false;
    }

    if (! ok)
        ::unlink (path.c_str());
    return ok;
}

bool startDetached (const juce::File& program, const juce::StringArray& arguments)
{
    std::vector<std::string> strings { program.getFullPathName().toStdString() };
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    // A session of its own: the setup program outlives us.
    pid_t pid = 0;
    const auto error = Posix::spawn (strings, true, pid);
    if (error != 0)
    {
        Logging::log (
            "Cannot start " + program.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (error)), 4);
        return false;
    }
    return true;
}
} // namespace Talvo::SetupProgram
