// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Talvo
{
/** Signals by name between this program and the maker's plug-ins running in other processes. A notification
    carries no data: it is a pulse of the name's shared event, set for 500 ms and then reset.

    Pulses are neither counted nor queued. A send while the name's pulse is still under way is absorbed into
    it; a listener delivers a pulse once and then pauses for 1100 ms, so a pulse that begins and ends inside
    the pause is missed, and a listener made during a pulse delivers it at once.

    Every function may be called from any thread; the names are case-sensitive. Nothing is reported: a name
    whose event cannot be made pulses nothing and delivers nothing, which a caller waiting for an answer
    reads as no answer. */
class GlobalNotifications
{
public:
    /** Starts no thread and makes no event until a name is used. */
    GlobalNotifications();

    /** Stops every thread: a pulse under way runs to its end first, a listener stops at once. */
    ~GlobalNotifications();

    /** Pulses the named event once, on the name's own sender thread; returns at once. */
    void sendNotification (const juce::String& name);

    /** Calls the callback on the message thread for every pulse of the name that this listener sees. One
        listener per name: the new one replaces (and stops) the name's earlier listener. */
    void addListener (const juce::String& name, std::function<void()> callback);

    /** Stops and removes the name's listener, promptly even in its pause after a delivery; nothing happens for
        a name without one. A delivery already posted to the message thread still runs afterwards, so a
        callback must not refer to anything that may be gone by then. */
    void removeListener (const juce::String& name);

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalNotifications)
};
} // namespace Talvo
