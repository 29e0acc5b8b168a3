// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/NamedEvent.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Talvo
{
/*  The shared object is a small file, holding no lock at all: a futex word that changes on every event, and the
    end of the current set period. All-zero bytes are a valid reset event, so a freshly grown file needs no
    initialisation that another process could observe half done.

    Lifetime: every handle holds a shared flock on its descriptor. Closing takes the lock exclusively without
    blocking; only the last holder gets it, and removes the name while holding it. A handle opening the object
    in that moment gets its shared lock after the removal, sees the link count at zero and starts again; a
    crashed holder's lock goes with its process.

    Where it lies: in the user's runtime folder ($XDG_RUNTIME_DIR, a memory file system private to the user for
    the length of the session) when that is set and is ours, as it is in every desktop session; otherwise in the
    system's shared-memory file system, under the user's id. */
struct NamedEvent::Shared
{
    std::atomic<std::uint32_t> changes; // futex word: bumped on every set, reset and interruption
    std::uint32_t unused;
    std::atomic<std::int64_t> setUntilNs; // CLOCK_MONOTONIC time until which the event is set; 0 once reset
};

static_assert (std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
               "the shared state is used by several processes and must not hide a process-local lock");
static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t), "the futex word is 32 bits");

namespace
{
    std::int64_t monotonicNs()
    {
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        return (std::int64_t) now.tv_sec * 1000000000 + now.tv_nsec;
    }

    /** The user's runtime folder when it is usable: set, absolute, a folder of ours that nobody else can enter;
        else "" (the shared-memory file system is used). */
    std::string runtimeFolder()
    {
        const char* folder = std::getenv ("XDG_RUNTIME_DIR");
        struct stat info = {};
        if (folder == nullptr || folder[0] != '/' || ::stat (folder, &info) != 0 || ! S_ISDIR (info.st_mode)
            || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
            return {};
        return folder;
    }

    /** Names may hold any character, including "/": the object is named after the UTF-8 bytes in hex, and
        after the user, so that two users' programs never share (or block) each other's events. A full path in the
        runtime folder, or a shared-memory object name beginning with "/". */
    juce::String makeObjectName (const juce::String& name)
    {
        const auto utf8 = name.toUTF8();
        const auto objectName = "/talvo-event-" + juce::String ((juce::int64)::geteuid()) + "-"
                                + juce::String::toHexString (utf8.getAddress(), (int) utf8.sizeInBytes() - 1, 0);
        return juce::String (runtimeFolder()) + objectName;
    }

    bool isInRuntimeFolder (const juce::String& objectName)
    {
        return objectName.indexOfChar (1, '/') > 0;
    }

    int openObject (const juce::String& objectName, int flags, mode_t mode)
    {
        return isInRuntimeFolder (objectName) ? ::open (objectName.toRawUTF8(), flags | O_NOFOLLOW, mode)
                                              : ::shm_open (objectName.toRawUTF8(), flags, mode);
    }

    void removeObject (const juce::String& objectName)
    {
        if (isInRuntimeFolder (objectName))
            ::unlink (objectName.toRawUTF8());
        else
            ::shm_unlink (objectName.toRawUTF8());
    }

    /** Sleeps while the word still holds `seen`, at most timeoutNs (a negative time-out: no limit). */
    void futexWait (std::atomic<std::uint32_t>& word, std::uint32_t seen, std::int64_t timeoutNs)
    {
        timespec relative { (time_t) (timeoutNs / 1000000000), (long) (timeoutNs % 1000000000) };
        // Not FUTEX_PRIVATE_FLAG: the word lies in memory shared with other processes.
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT, seen,
                   timeoutNs < 0 ? nullptr : &relative, nullptr, 0);
    }

    void futexWakeAll (std::atomic<std::uint32_t>& word)
    {
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

    int lockRetryingOnSignals (int fd, int operation)
    {
        int result;
        do
            result = ::flock (fd, operation);
        while (result != 0 && errno == EINTR);
        return result;
    }

    /** Opens or makes the object and takes a shared lock on it; -1 when that fails. */
    int openLocked (const juce::String& objectName)
    {
        // A closer removes the name between our open and our lock only in a narrow window; a few tries are plenty.
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            const int fd = openObject (objectName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                return -1;

            struct stat info = {};
            if (lockRetryingOnSignals (fd, LOCK_SH) != 0 || ::fstat (fd, &info) != 0)
            {
                ::close (fd);
                return -1;
            }
            if (info.st_nlink == 0) // the last holder removed it before we held it
            {
                ::close (fd);
                continue;
            }
            // Someone else's object under our name is not ours to trust.
            if (! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
            {
                ::close (fd);
                return -1;
            }
            return fd;
        }
        return -1;
    }
} // namespace

NamedEvent::NamedEvent (const juce::String& name) : objectName (makeObjectName (name))
{
    fd = openLocked (objectName);
    if (fd < 0)
        return;

    struct stat info = {};
    // Growing the file zero-fills it; two processes growing it at once both leave the same reset state.
    if (::fstat (fd, &info) != 0 || (info.st_size < (off_t) sizeof (Shared) && ::ftruncate (fd, sizeof (Shared)) != 0))
        return;

    void* mapping = ::mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping != MAP_FAILED)
        shared = static_cast<Shared*> (mapping);
}

NamedEvent::~NamedEvent()
{
    if (shared != nullptr)
        ::munmap (shared, sizeof (Shared));

    if (fd >= 0)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            removeObject (objectName);
        ::close (fd);
    }
}

void NamedEvent::announceChange()
{
    shared->changes.fetch_add (1);
    futexWakeAll (shared->changes);
}

void NamedEvent::set (int holdMs)
{
    if (shared == nullptr)
        return;
    shared->setUntilNs.store (monotonicNs() + (std::int64_t) juce::jmax (0, holdMs) * 1000000);
    announceChange();
}

void NamedEvent::reset()
{
    if (shared == nullptr)
        return;
    shared->setUntilNs.store (0);
    announceChange();
}

bool NamedEvent::isSet() const
{
    return shared != nullptr && monotonicNs() < shared->setUntilNs.load();
}

NamedEvent::WaitResult NamedEvent::wait (int timeoutMs)
{
    return waitFor (true, timeoutMs);
}

NamedEvent::WaitResult NamedEvent::waitForReset (int timeoutMs)
{
    return waitFor (false, timeoutMs);
}

NamedEvent::WaitResult NamedEvent::waitFor (bool wantSet, int timeoutMs)
{
    if (shared == nullptr)
        return WaitResult::failed;

    const auto giveUpAt = timeoutMs < 0 ? INT64_MAX : monotonicNs() + (std::int64_t) timeoutMs * 1000000;

    for (;;)
    {
        // The word is read before the state: a change after this point makes the futex wait return at once.
        const auto seen = shared->changes.load();
        if (isInterrupted.load())
            return WaitResult::interrupted;

        const auto now = monotonicNs();
        const auto setUntil = shared->setUntilNs.load();
        if ((now < setUntil) == wantSet)
            return WaitResult::reached;
        if (now >= giveUpAt)
            return WaitResult::timedOut;

        // A hold time running out changes nothing in memory, so a wait for the reset wakes itself for it.
        const auto wakeAt = wantSet ? giveUpAt : juce::jmin (giveUpAt, setUntil);
        futexWait (shared->changes, seen, wakeAt == INT64_MAX ? -1 : juce::jmax ((std::int64_t) 0, wakeAt - now));
    }
}

void NamedEvent::interruptWaits()
{
    isInterrupted.store (true);
    if (shared != nullptr)
        announceChange();
}

bool NamedEvent::exists (const juce::String& name)
{
    const int fd = openObject (makeObjectName (name), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno != ENOENT;
    ::close (fd);
    return true;
}
} // namespace Talvo
