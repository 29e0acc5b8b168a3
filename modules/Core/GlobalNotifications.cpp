// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/GlobalNotifications.h"

#include "Core/NamedEvent.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <map>

namespace Talvo
{
namespace
{
    constexpr int pulseMs = 500;
    // Longer than a pulse, so that the pulse just delivered has ended when the listener looks again.
    constexpr int pauseAfterDeliveryMs = 1100;
    constexpr int pulseEndAllowanceMs = 600;
} // namespace

class GlobalNotifications::Impl
{
public:
    class Sender;
    class Recver;

    // Callers come from the message thread and from workers; the lock covers both maps but is never held
    // while a thread is stopped, so a slow stop does not hold up the other names.
    juce::CriticalSection lock;
    std::map<juce::String, std::unique_ptr<Recver>> listeners;
    std::map<juce::String, std::unique_ptr<Sender>> senders;
};

/** One per name, kept for the registry's life: each run is one pulse, and the next send may start it again. */
class GlobalNotifications::Impl::Sender final : public juce::Thread
{
public:
    explicit Sender (const juce::String& name) : juce::Thread ("GlobalNotifications::Impl::Sender"), event (name) {}

    ~Sender() override
    {
        // Receivers pausing after an earlier pulse may look again only near its end: let it run its course.
        waitForThreadToExit (pulseEndAllowanceMs);
        stopThread (-1); // its wait gives way to the stop, ending the pulse early
    }

    void run() override
    {
        if (! event.isValid())
            return;

        // The hold time ends the pulse by itself should this process die before the reset.
        event.set (pulseMs);
        const auto endsAt = juce::Time::getMillisecondCounterHiRes() + pulseMs;
        while (! threadShouldExit())
        {
            const auto remaining = endsAt - juce::Time::getMillisecondCounterHiRes();
            if (remaining <= 0)
                break;
            wait ((int) std::ceil (remaining));
        }
        event.reset();
    }

private:
    NamedEvent event;
};

/** One per listened name: waits for the event, posts the callback to the message thread, pauses, and again. */
class GlobalNotifications::Impl::Recver final : public juce::Thread
{
public:
    Recver (const juce::String& name, std::function<void()> callbackToUse)
        : juce::Thread ("GlobalNotifications::Impl::Recver"), event (name), callback (std::move (callbackToUse))
    {
        if (event.isValid())
            startThread (juce::Thread::Priority::low);
    }

    ~Recver() override
    {
        // Both waits of run() give way at once (the event wait here, the pause to stopThread's notify), so
        // the stop is prompt; a bounded stop could end the thread by force on a busy machine.
        event.interruptWaits();
        stopThread (-1);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (event.wait (-1) != NamedEvent::WaitResult::reached)
                return;

            juce::MessageManager::callAsync (callback);
            wait (pauseAfterDeliveryMs);
        }
    }

private:
    NamedEvent event;
    const std::function<void()> callback;
};

GlobalNotifications::GlobalNotifications() : impl (std::make_unique<Impl>()) {}

GlobalNotifications::~GlobalNotifications()
{
    std::map<juce::String, std::unique_ptr<Impl::Sender>> senders;
    std::map<juce::String, std::unique_ptr<Impl::Recver>> listeners;
    {
        const juce::ScopedLock sl (impl->lock);
        senders.swap (impl->senders);
        listeners.swap (impl->listeners);
    }

    // Senders first, so that this process's own last pulses still reach its listeners; names in ascending order.
    while (! senders.empty())
        senders.erase (senders.begin());
    while (! listeners.empty())
        listeners.erase (listeners.begin());
}

void GlobalNotifications::sendNotification (const juce::String& name)
{
    const juce::ScopedLock sl (impl->lock);
    auto& sender = impl->senders[name];
    if (sender == nullptr)
        sender = std::make_unique<Impl::Sender> (name);

    // Refused while the thread still runs: the send is absorbed into the pulse under way.
    sender->startThread (juce::Thread::Priority::low);
}

void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback)
{
    auto listener = std::make_unique<Impl::Recver> (name, std::move (callback));
    {
        const juce::ScopedLock sl (impl->lock);
        std::swap (impl->listeners[name], listener);
    }
    // `listener` now holds the one replaced, if any; it stops here, outside the lock.
}

void GlobalNotifications::removeListener (const juce::String& name)
{
    std::unique_ptr<Impl::Recver> removed;
    {
        const juce::ScopedLock sl (impl->lock);
        const auto found = impl->listeners.find (name);
        if (found == impl->listeners.end())
            return;
        removed = std::move (found->second);
        impl->listeners.erase (found);
    }
}
} // namespace Talvo
