// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/native/Confinement.h"
#include "Renderer/RendererSide.h"

#include "Core/native/PosixIo.h"
#include "Gui/PictureProtocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <set>
#include <string>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Talvo::Confinement
{
namespace
{
    /** The descriptors the renderer may have open: its three standard ones, the message loop's own pair, and a font
        file or two while text is laid out. */
    constexpr rlim_t maxRendererFiles = 32;

    bool setLimit (int resource, rlim_t value)
    {
        const rlimit limit { value, value };
        return ::setrlimit (resource, &limit) == 0;
    }

    /** Drops every capability: the bounding set (while CAP_SETPCAP allows it), the ambient set, and the effective,
        permitted and inheritable ones. A process without CAP_SETPCAP has no capability to drop from the bounding set
        that it could ever gain: it runs with no new privileges. */
    bool dropCapabilities()
    {
        const auto held =
            std::unique_ptr<std::remove_pointer_t<cap_t>, int (*) (void*)> (::cap_get_proc(), &::cap_free);
        if (held == nullptr)
            return false;
        cap_flag_value_t canSetBounds = CAP_CLEAR;
        if (::cap_get_flag (held.get(), CAP_SETPCAP, CAP_EFFECTIVE, &canSetBounds) != 0)
            return false;
        if (canSetBounds == CAP_SET)
            for (cap_value_t capability = 0; CAP_IS_SUPPORTED (capability); ++capability)
                if (::cap_drop_bound (capability) != 0)
                    return false;
        if (::cap_reset_ambient() != 0 && errno != EINVAL) // EINVAL: a kernel without ambient capabilities
            return false;

        const auto none = std::unique_ptr<std::remove_pointer_t<cap_t>, int (*) (void*)> (::cap_init(), &::cap_free);
        return none != nullptr && ::cap_set_proc (none.get()) == 0;
    }

    /** The Landlock interface the kernel has (its ABI version), 0 when it has none. */
    int landlockVersion()
    {
        const auto version = ::syscall (SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        return version < 0 ? 0 : (int) version;
    }

    /** Every right on files the kernel's Landlock version knows: what is handled and not granted is refused. */
    juce::uint64 handledFileRights (int version)
    {
        auto rights = (1ULL << 13) - 1; // version 1: executing, writing, reading, listing, removing, making
        if (version >= 2)
            rights |= 1ULL << 13; // linking or renaming across folders
        if (version >= 3)
            rights |= 1ULL << 14; // truncating
        if (version >= 5)
            rights |= 1ULL << 15; // device control
        return rights;
    }
} // namespace

bool limitProcess (int parentId, juce::int64 maxAddressBytes)
{
    if (! dropCapabilities())
        return false;

    // Ends with the thread that started it; a parent gone before this line leaves us to another.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parentId)
        return false;

    if (::close_range (STDERR_FILENO + 1, ~0U, 0) != 0)
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            ::close (fd);

    // Nothing is named from the window's working folder (the user's home, usually), even by a relative path.
    if (::chdir ("/") != 0)
        return false;

    if (! setLimit (RLIMIT_CORE, 0) || ! setLimit (RLIMIT_FSIZE, 0) || ! setLimit (RLIMIT_NOFILE, maxRendererFiles))
        return false;
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (PictureProtocol::reservesAddressSpace)
        return true; // the parent watches the resident memory instead
    return setLimit (RLIMIT_AS, (rlim_t) maxAddressBytes);
}

bool hasFileRestrictions()
{
    return landlockVersion() >= 1;
}

bool limitFilesTo (const juce::Array<juce::File>& fontFiles)
{
    const auto version = landlockVersion();
    if (version < 1)
        return true; // the kernel has none: the drawing's own filter of references is the guard

    // The folders the font files really lie in, links followed, none inside another.
    std::set<std::string> folders;
    for (const auto& file : fontFiles)
    {
        char real[PATH_MAX];
        if (::realpath (file.getFullPathName().toRawUTF8(), real) != nullptr)
            folders.insert (juce::File (real).getParentDirectory().getFullPathName().toStdString());
    }
    for (auto it = folders.begin(); it != folders.end();)
    {
        const auto next = std::next (it);
        if (next != folders.end() && next->rfind (*it + "/", 0) == 0)
            folders.erase (next);
        else
            it = next;
    }

    const landlock_ruleset_attr attributes { handledFileRights (version) };
    const auto ruleset = (int) ::syscall (SYS_landlock_create_ruleset, &attributes, sizeof (attributes), 0);
    if (ruleset < 0)
        return false;
    auto isSet = true;
    for (const auto& folder : folders)
    {
        const auto fd = ::open (folder.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        const landlock_path_beneath_attr rule { LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR, fd };
        isSet = isSet && ::syscall (SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
        ::close (fd);
    }
    isSet = isSet && ::syscall (SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close (ruleset);
    return isSet;
}

bool limitCalls()
{
    // Fail-safe: what is not listed kills the whole process.
    const auto filter =
        std::unique_ptr<void, void (*) (scmp_filter_ctx)> (::seccomp_init (SCMP_ACT_KILL_PROCESS), &::seccomp_release);
    if (filter == nullptr)
        return false;
    const auto allow = [&filter] (int call, std::initializer_list<scmp_arg_cmp> arguments)
    {
        return ::seccomp_rule_add_array (filter.get(), SCMP_ACT_ALLOW, call, (unsigned int) arguments.size(),
                                         arguments.begin())
               == 0;
    };

    const int allowed[] = {
        // the pipe, and the message loop's own pair
        SCMP_SYS (read),
        SCMP_SYS (write),
        SCMP_SYS (readv),
        SCMP_SYS (writev),
        SCMP_SYS (close),
        // memory
        SCMP_SYS (brk),
        SCMP_SYS (mmap),
        SCMP_SYS (munmap),
        SCMP_SYS (mremap),
        SCMP_SYS (mprotect),
        SCMP_SYS (madvise),
        // font files, read only (openat and fcntl are limited below)
        SCMP_SYS (fstat),
        SCMP_SYS (newfstatat),
        SCMP_SYS (statx),
        SCMP_SYS (lseek),
        SCMP_SYS (pread64),
        SCMP_SYS (getdents64),
        SCMP_SYS (access),
        SCMP_SYS (faccessat),
        SCMP_SYS (faccessat2),
        SCMP_SYS (readlink),
        SCMP_SYS (readlinkat),
        SCMP_SYS (getcwd),
        // threads' bookkeeping, time, randomness
        SCMP_SYS (futex),
        SCMP_SYS (sched_yield),
        SCMP_SYS (clock_gettime),
        SCMP_SYS (clock_nanosleep),
        SCMP_SYS (nanosleep),
        SCMP_SYS (gettimeofday),
        SCMP_SYS (getrandom),
        SCMP_SYS (getpid),
        SCMP_SYS (gettid),
        SCMP_SYS (getppid),
        SCMP_SYS (getuid),
        SCMP_SYS (geteuid),
        SCMP_SYS (uname),
        SCMP_SYS (sysinfo),
        SCMP_SYS (sched_getaffinity),
        // signals of its own, and its end
        SCMP_SYS (rt_sigaction),
        SCMP_SYS (rt_sigprocmask),
        SCMP_SYS (rt_sigreturn),
        SCMP_SYS (sigaltstack),
        SCMP_SYS (exit),
        SCMP_SYS (exit_group),
    };
    for (const auto call : allowed)
        if (! allow (call, {}))
            return false;
    if (PictureProtocol::reservesAddressSpace)
        // The sanitizers' runtime checks whether memory can be read by writing it into a pipe of its own.
        for (const auto call : { SCMP_SYS (pipe), SCMP_SYS (pipe2) })
            if (! allow (call, {}))
                return false;

    // A file is opened for reading only: no writing, creating or truncating, whatever the mode says.
    constexpr auto writing = (scmp_datum_t) (O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | O_TMPFILE);
    if (! allow (SCMP_SYS (openat), { SCMP_A2 (SCMP_CMP_MASKED_EQ, writing, (scmp_datum_t) O_RDONLY) }))
        return false;

    // Descriptor flags read and set, descriptors copied: never an owner or a signal for a descriptor (the pipe is
    // the window's socket too), nor its asynchronous mode.
    for (const auto command : { F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC })
        if (! allow (SCMP_SYS (fcntl), { SCMP_A1 (SCMP_CMP_EQ, (scmp_datum_t) command) }))
            return false;
    if (! allow (SCMP_SYS (fcntl), { SCMP_A1 (SCMP_CMP_EQ, (scmp_datum_t) F_SETFL),
                                     SCMP_A2 (SCMP_CMP_MASKED_EQ, (scmp_datum_t) O_ASYNC, 0) }))
        return false;

    // Limits read, its own only (a process id of 0 is its own): never set, never another process's.
    const auto self = (scmp_datum_t)::getpid();
    for (const scmp_datum_t process : { (scmp_datum_t) 0, self })
        if (! allow (SCMP_SYS (prlimit64), { SCMP_A0 (SCMP_CMP_EQ, process), SCMP_A2 (SCMP_CMP_EQ, 0) }))
            return false;

    // Signals only to itself: abort and raise.
    if (! allow (SCMP_SYS (tgkill), { SCMP_A0 (SCMP_CMP_EQ, self) })
        || ! allow (SCMP_SYS (kill), { SCMP_A0 (SCMP_CMP_EQ, self) }))
        return false;

    return ::seccomp_load (filter.get()) == 0;
}
} // namespace Talvo::Confinement

namespace Talvo::RendererPipe
{
bool readFromParent (void* data, size_t size)
{
    return Posix::readAll (STDIN_FILENO, data, size);
}

bool writeToParent (const void* data, size_t size)
{
    return Posix::writeAll (STDOUT_FILENO, data, size);
}
} // namespace Talvo::RendererPipe
