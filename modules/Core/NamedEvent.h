// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace Talvo
{
/** An event shared by every process of the user under one name, level-triggered like a manual-reset event:
    it stays set until someone resets it, and every waiter sees it while it is set.

    Unlike a kernel event it can outlive a crashed setter, so every set carries a hold time: once that has
    passed the event counts as reset, and a sender that dies in the middle of a pulse cannot leave it set.

    The first handle of a name makes the shared object, later ones (in this or another process) open it, and
    the last one to close removes it. Objects are private to the user (mode 0600, the user's id in the object's
    name), and an object under that name owned by anyone else is refused: the event is then not made.
    Any thread may use a handle; waits on one handle from several threads are allowed. */
class NamedEvent
{
public:
    enum class WaitResult
    {
        reached,     // the event is in the state waited for
        timedOut,    // the time-out passed first
        interrupted, // interruptWaits() was called on this handle
        failed       // the event was not made (isValid() is false)
    };

    /** Opens the event of the name, making it (reset) when no process holds it. */
    explicit NamedEvent (const juce::String& name);

    /** Closes the handle; the shared object goes with the last handle of any process. */
    ~NamedEvent();

    /** False when the shared object could not be made or opened; every other call then does nothing. */
    bool isValid() const noexcept { return shared != nullptr; }

    /** Sets the event until reset() or until holdMs have passed, whichever comes first. */
    void set (int holdMs);

    void reset();

    bool isSet() const;

    /** Waits until the event is set; a negative time-out waits without limit. */
    [[nodiscard]] WaitResult wait (int timeoutMs);

    /** Waits until the event is reset, or its hold time runs out; a negative time-out waits without limit. */
    [[nodiscard]] WaitResult waitForReset (int timeoutMs);

    /** Ends every wait on this handle, now and later, with WaitResult::interrupted; waits on other handles
        of the name only wake up to look again. Any thread. */
    void interruptWaits();

    /** Whether the shared object of the name exists now: some handle holds it, or its last holders all died
        (it then goes with the next last close). */
    static bool exists (const juce::String& name);

private:
    struct Shared;

    [[nodiscard]] WaitResult waitFor (bool wantSet, int timeoutMs);
    void announceChange();

    const juce::String objectName;
    int fd = -1;
    Shared* shared = nullptr;
    std::atomic<bool> isInterrupted { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NamedEvent)
};
} // namespace Talvo
