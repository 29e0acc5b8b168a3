// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/install/PluginRunningCheck.h"

#include "Core/NamedEvent.h"

#include <juce_events/juce_events.h>

/** What a query learns. Shared with the listener's callback, which may still be queued on the message thread
    when the query (or this whole object) is gone. */
struct PluginRunningCheck::Answer
{
    std::atomic<bool> isYes { false };
    std::atomic<bool> wasStopped { false };
    juce::WaitableEvent arrived { true }; // manual reset: the answer, or the stop, ends every later wait too
};

juce::String PluginRunningCheck::questionName (const juce::String& family)
{
    return "com.talvo." + family.toLowerCase() + ".ask_is_running";
}

PluginRunningCheck::PluginRunningCheck (Talvo::GlobalNotifications& notificationsToUse)
    : notifications (notificationsToUse)
{
}

PluginRunningCheck::~PluginRunningCheck()
{
    stop();
}

std::optional<bool> PluginRunningCheck::ask (const juce::String& family)
{
    // The answer is delivered on the message thread: waiting for it there would only ever time out.
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    const std::lock_guard<std::mutex> oneAtATime (queryLock);

    const auto answer = std::make_shared<Answer>();
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        if (isStopping)
            return std::nullopt;
        current = answer;
    }

    // The answer name is shared by every plug-in and every question: an answer to an earlier question stays set for
    // the rest of its pulse, and a listener added now would take it for an answer to this one. Let it pass first.
    {
        Talvo::NamedEvent earlierAnswer (answerName);
        if (earlierAnswer.isValid() && earlierAnswer.isSet())
            (void) earlierAnswer.waitForReset (stalePulseWaitMs);
    }

    // Listening before asking: the listener's event exists once addListener returns, and it stays set for the
    // whole pulse, so even the fastest answer to this question is seen.
    notifications.addListener (answerName,
                               [answer]
                               {
                                   answer->isYes = true;
                                   answer->arrived.signal();
                               });
    notifications.sendNotification (questionName (family));

    (void) answer->arrived.wait (answerTimeoutMs);
    notifications.removeListener (answerName);

    {
        const std::lock_guard<std::mutex> guard (stateLock);
        current.reset();
    }
    if (answer->isYes)
        return true;
    return answer->wasStopped ? std::nullopt : std::optional<bool> (false);
}

void PluginRunningCheck::launch (std::function<void()> function)
{
    const std::lock_guard<std::mutex> guard (stateLock);

    // Threads that have ended are joined here, so that a long run does not collect them.
    for (auto it = threads.begin(); it != threads.end();)
    {
        if (! it->hasFinished->load())
        {
            ++it;
            continue;
        }
        it->thread.join(); // at once: its function has returned
        it = threads.erase (it);
    }

    auto hasFinished = std::make_shared<std::atomic<bool>> (false);
    threads.push_back ({ std::thread (
                             [function = std::move (function), hasFinished]
                             {
                                 function();
                                 *hasFinished = true;
                             }),
                         hasFinished });
}

void PluginRunningCheck::stop()
{
    std::vector<Launched> toJoin;
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        isStopping = true;
        if (current != nullptr)
        {
            current->wasStopped = true;
            current->arrived.signal();
        }
        toJoin.swap (threads);
    }

    // Each ends promptly: a query under way has been woken, and later ones see isStopping at once.
    for (auto& launched : toJoin)
        launched.thread.join();

    const std::lock_guard<std::mutex> guard (stateLock);
    isStopping = false;
}
