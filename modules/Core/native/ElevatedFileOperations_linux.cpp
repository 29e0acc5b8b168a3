// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/native/ElevatedFileOperationsNative.h"
#include "Core/native/PosixIo.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FileCopy.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Talvo::ElevatedNative
{
namespace
{
    std::string pathOf (const juce::File& file)
    {
        return file.getFullPathName().toStdString();
    }

    bool lstatPath (const std::string& path, struct stat& info)
    {
        return ::lstat (path.c_str(), &info) == 0;
    }

    /** Whether the effective user may list, add and remove entries of the folder, as the kernel decides it. */
    bool mayChangeFolder (const std::string& folder, int mode)
    {
        return ::faccessat (AT_FDCWD, folder.c_str(), mode, AT_EACCESS) == 0;
    }

    /** The folder's entry names, read completely before anything changes the folder. */
    bool listFolder (const std::string& folder, std::vector<std::string>& names)
    {
        DIR* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            return false;

        errno = 0;
        while (const auto* entry = ::readdir (dir))
        {
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
            errno = 0;
        }
        const bool complete = errno == 0;
        ::closedir (dir);
        return complete;
    }

    bool removeTree (const std::string& path)
    {
        struct stat info = {};
        if (! lstatPath (path, info))
            return errno == ENOENT;

        if (! S_ISDIR (info.st_mode))
            return ::unlink (path.c_str()) == 0 || errno == ENOENT;

        // Goes on past a failure, so that as little as possible is left for an elevated run.
        std::vector<std::string> names;
        (void) listFolder (path, names);
        for (const auto& name : names)
            (void) removeTree (path + "/" + name);

        return ::rmdir (path.c_str()) == 0 || errno == ENOENT;
    }

    /** Copies a file, link or folder tree to a new path. Refuses a folder whose entries we could not remove
        afterwards, and anything but files, links and folders: those moves are left to the elevated run. Gives up
        before a file, or within one, once the stop test is true. */
    bool copyItem (const std::string& from, const std::string& to, const struct stat& info, const StopTest& shouldStop)
    {
        const struct timespec times[2] = { info.st_atim, info.st_mtim };

        // Whole or not at all, with the stop asked within the file too; a link is copied as a link.
        if (S_ISREG (info.st_mode) || S_ISLNK (info.st_mode))
            return copyFile (Path (from), Path (to), ExistingTarget::keep, shouldStop) == CopyResult::copied;

        if (! S_ISDIR (info.st_mode) || ! mayChangeFolder (from, R_OK | W_OK | X_OK))
            return false;

        std::vector<std::string> names;
        if (::mkdir (to.c_str(), S_IRWXU) != 0 || ! listFolder (from, names))
            return false;

        for (const auto& name : names)
        {
            struct stat child = {};
            if (! lstatPath (from + "/" + name, child)
                || ! copyItem (from + "/" + name, to + "/" + name, child, shouldStop))
                return false;
        }
        // Last, since adding the entries changed the folder's times.
        return ::chmod (to.c_str(), info.st_mode & 07777) == 0 && ::utimensat (AT_FDCWD, to.c_str(), times, 0) == 0;
    }

    bool syncFileSystemOf (const std::string& folder)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::syncfs (fd) == 0;
        ::close (fd);
        return synced;
    }

    /** Another file system: copy into a private folder beside the destination, put the complete copy into
        place with one rename, and remove the source only once the copy is on the disk. */
    MoveOutcome moveAcrossFileSystems (const juce::File& source, const juce::File& destination, const struct stat& info,
                                       const StopTest& shouldStop)
    {
        if (destination.isAChildOf (source) || ! mayChangeFolder (pathOf (source.getParentDirectory()), W_OK | X_OK))
            return MoveOutcome::failed;

        const auto destinationFolder = pathOf (destination.getParentDirectory());
        auto staging = destinationFolder + "/.moving-XXXXXX";
        if (::mkdtemp (staging.data()) == nullptr)
            return MoveOutcome::failed;

        const auto staged = staging + "/" + destination.getFileName().toStdString();
        const bool placed = copyItem (pathOf (source), staged, info, shouldStop) && syncFileSystemOf (staging)
                            && ::rename (staged.c_str(), pathOf (destination).c_str()) == 0;
        removeTree (staging);
        if (! placed)
            return MoveOutcome::failed;

        // The source goes only while it is still what was copied: one written meanwhile stays beside its copy.
        (void) syncFileSystemOf (destinationFolder);
        struct stat now = {};
        const bool unchanged = lstatPath (pathOf (source), now) && now.st_dev == info.st_dev
                               && now.st_ino == info.st_ino && now.st_size == info.st_size
                               && now.st_mtim.tv_sec == info.st_mtim.tv_sec
                               && now.st_mtim.tv_nsec == info.st_mtim.tv_nsec;
        if (! unchanged)
            return MoveOutcome::sourceChanged;
        return removeTree (pathOf (source)) ? MoveOutcome::moved : MoveOutcome::sourceLeftBehind;
    }
} // namespace

bool itemExists (const juce::File& item)
{
    struct stat info = {};
    return lstatPath (pathOf (item), info);
}

bool isRealFolder (const juce::File& item)
{
    struct stat info = {};
    return lstatPath (pathOf (item), info) && S_ISDIR (info.st_mode);
}

bool readScriptOnce (const juce::File& script, size_t maximumBytes, std::string& text)
{
    text.clear();
    // Without blocking: a pipe put at the path must not hold the elevated side until someone writes to it.
    const int fd = ::open (pathOf (script).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info = {};
    bool complete = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= maximumBytes;
    // Read to the end, whatever the size said: the file may still grow, and then it is not what was checked.
    char buffer[65536];
    while (complete)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            complete = got == 0;
            break;
        }
        if (text.size() + (size_t) got > maximumBytes)
            complete = false;
        else
            text.append (buffer, (size_t) got);
    }
    ::close (fd);
    if (! complete)
        text.clear();
    return complete;
}

int runShellFromMemory (const std::string& text, const juce::String& name)
{
    const int memory = ::memfd_create ("elevated-script", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0)
        return -1;
    const juce::ScopeGuard closeMemory { [memory] { ::close (memory); } };
    constexpr int seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (! Posix::writeAll (memory, text.data(), text.size()) || ::fcntl (memory, F_ADD_SEALS, seals) != 0
        || ::lseek (memory, 0, SEEK_SET) != 0)
        return -1;

    // "." reads the script as a file of commands, while -c keeps the name as $0 for the script (which gives the
    // folders it makes to the file's owner).
    std::string shellPath = pathOf (shell()), option = "-c", command = ". /dev/stdin", nameText = name.toStdString();
    char* arguments[] = { shellPath.data(), option.data(), command.data(), nameText.data(), nullptr };

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, memory, STDIN_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int error = ::posix_spawn (&pid, shellPath.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy (&actions);
    if (error != 0)
        return -1;

    int status = 0;
    int waited = 0;
    while ((waited = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    if (waited < 0)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

bool deleteItem (const juce::File& item)
{
    return removeTree (pathOf (item));
}

MoveOutcome moveItem (const juce::File& source, const juce::File& destination, const std::function<bool()>& shouldStop)
{
    struct stat info = {};
    if (! lstatPath (pathOf (source), info))
        return MoveOutcome::failed;

    if (::rename (pathOf (source).c_str(), pathOf (destination).c_str()) == 0)
        return MoveOutcome::moved;

    return errno == EXDEV ? moveAcrossFileSystems (source, destination, info, shouldStop) : MoveOutcome::failed;
}

juce::File writePrivateScript (const juce::String& text)
{
    auto folder = pathOf (KnownFolders::temporary().getChildFile ("elevated-XXXXXX"));
    if (::mkdtemp (folder.data()) == nullptr) // mode 0700
        return {};

    const auto path = folder + "/copy.sh";
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const char* utf8 = text.toRawUTF8();
    bool written = fd >= 0 && Posix::writeAll (fd, utf8, std::strlen (utf8));
    if (fd >= 0)
        written = ::close (fd) == 0 && written;

    if (! written)
    {
        ::unlink (path.c_str());
        ::rmdir (folder.c_str());
        return {};
    }
    return juce::File (juce::String::fromUTF8 (path.c_str()));
}

void removePrivateScript (const juce::File& script)
{
    ::unlink (pathOf (script).c_str());
    ::rmdir (pathOf (script.getParentDirectory()).c_str());
}

namespace
{
    /** The groups whose programs run now, for endAll. */
    struct RunningGroups
    {
        std::mutex lock;
        std::vector<ProcessGroup*> groups;
    };

    RunningGroups& runningGroups()
    {
        // Never destroyed: a run that a stopped batch left behind ends on its own thread, which may be after exit.
        static auto* const running = new RunningGroups();
        return *running;
    }

    void killGroup (int leader)
    {
        // The prompt is still the user's own, so it can be signalled; a program that already runs with other rights
        // cannot, and ends by itself.
        if (::kill (-leader, SIGKILL) != 0 && errno != ESRCH && errno != EPERM)
            Logging::log ("Could not end the elevated program " + juce::String (leader) + ": "
                              + juce::String::fromUTF8 (std::strerror (errno)),
                          3);
    }
} // namespace

void ProcessGroup::end()
{
    const std::lock_guard<std::mutex> guard (lock);
    ended = true;
    if (leader > 0)
        killGroup (leader);
}

void ProcessGroup::endAll()
{
    auto& running = runningGroups();
    const std::lock_guard<std::mutex> guard (running.lock);
    for (auto* group : running.groups)
        group->end();
}

void ProcessGroup::started (int processId)
{
    {
        auto& running = runningGroups();
        const std::lock_guard<std::mutex> guard (running.lock);
        running.groups.push_back (this);
    }
    const std::lock_guard<std::mutex> guard (lock);
    leader = processId;
    if (ended) // ended while it was being started
        killGroup (leader);
}

void ProcessGroup::waitedFor()
{
    {
        // Before its id is free again: nobody signals whoever gets it next.
        const std::lock_guard<std::mutex> guard (lock);
        leader = 0;
    }
    auto& running = runningGroups();
    const std::lock_guard<std::mutex> guard (running.lock);
    running.groups.erase (std::remove (running.groups.begin(), running.groups.end(), this), running.groups.end());
}

int runProgram (const juce::File& program, const juce::StringArray& arguments, ProcessGroup* group)
{
    std::vector<std::string> strings { pathOf (program) };
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    // A program that may run as root inherits none of our files.
    pid_t pid = 0;
    if (Posix::spawn (strings, false, pid, {}, group != nullptr) != 0)
        return -1;
    if (group != nullptr)
        group->started ((int) pid);

    int status = 0;
    int waited = 0;
    while ((waited = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    // Still a zombie until waited for, so its id (and the group's) cannot have been given to another process before.
    if (group != nullptr)
        group->waitedFor();
    if (waited < 0)
        return -1;

    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

int runElevated (const juce::File& program, const juce::StringArray& arguments, const juce::File& elevationProgram,
                 bool directlyAsAdministrator, ProcessGroup* group)
{
    using Elevator = ElevatedFileOperations::Elevator;

    if (directlyAsAdministrator && ::geteuid() == 0)
    {
        const int code = runProgram (program, arguments, group);
        return code < 0 ? Elevator::notStarted : code;
    }

    // pkexec asks for the administrator's password and then runs the program as root.
    juce::StringArray withProgram { program.getFullPathName() };
    withProgram.addArray (arguments);
    const int code = runProgram (elevationProgram, withProgram, group);

    constexpr int pkexecDismissed = 126, pkexecNotAuthorised = 127;
    if (code == pkexecDismissed)
        return Elevator::declinedByUser;
    if (code < 0 || code == pkexecNotAuthorised)
        return Elevator::notStarted;
    return code;
}

juce::File systemElevationProgram()
{
    return juce::File ("/usr/bin/pkexec");
}

juce::File currentExecutable()
{
    char buffer[PATH_MAX];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer));
    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return juce::File (juce::String::fromUTF8 (buffer, (int) length));
}

juce::File shell()
{
    return juce::File ("/bin/sh");
}
} // namespace Talvo::ElevatedNative
