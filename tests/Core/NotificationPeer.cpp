// SPDX-License-Identifier: GPL-3.0-or-later
// Plays one of the maker's plug-ins in a process of its own, for the inter-process notification tests:
//
//   NotificationPeer pulse <name> [<secondAfterMs> during|after]
//       Sends the name, and once more <secondAfterMs> after its pulse began: "during" the first pulse (exit code 4
//       when that has already ended, as on a machine that stalled), or "after" it (waiting for its end should
//       it run late). Exits 0 when its pulses have ended.
//   NotificationPeer crash <name>
//       Sends the name and dies in the middle of the pulse, before anything is reset or closed (exit code 3).
//   NotificationPeer answer <family> <controlPrefix> <timeoutMs> [<answerName>]
//       Answers "com.talvo." + family + ".ask_is_running" with the answer name ("com.talvo.lumora.is_running_yes"
//       by default). Pulses <controlPrefix>.ready once it listens; on <controlPrefix>.quit it prints
//       "asked <count>" and exits 0; after the time-out it exits 2.
#include "Core/GlobalNotifications.h"
#include "Core/NamedEvent.h"
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
int pulse (const juce::String& name, int secondAfterMs, bool duringTheFirst)
{
    using Result = Talvo::NamedEvent::WaitResult;
    Talvo::NamedEvent probe (name);
    Talvo::GlobalNotifications notifications;
    notifications.sendNotification (name);

    if (secondAfterMs >= 0)
    {
        // Timed from the pulse as other processes see it: its thread may start late on a busy machine.
        if (probe.wait (TestSupport::hangBoundMs) != Result::reached)
            return 1;
        const auto firstAt = juce::Time::getMillisecondCounterHiRes();
        for (double left; (left = firstAt + secondAfterMs - juce::Time::getMillisecondCounterHiRes()) > 0;)
            juce::Thread::sleep (juce::jmax (1, (int) left));

        if (duringTheFirst && ! probe.isSet())
            return 4; // the case could not be played: the first pulse is over
        if (! duringTheFirst && probe.waitForReset (TestSupport::hangBoundMs) != Result::reached)
            return 1;
        notifications.sendNotification (name);
    }
    return 0; // the registry lets its last pulse run to the end
}

int crash (const juce::String& name)
{
    Talvo::NamedEvent probe (name);
    Talvo::GlobalNotifications notifications;
    notifications.sendNotification (name);
    if (probe.wait (TestSupport::hangBoundMs) != Talvo::NamedEvent::WaitResult::reached)
        return 1;
    std::_Exit (3); // no destructor runs: the pulse is never reset
}

int answer (const juce::String& family, const juce::String& controlPrefix, int timeoutMs,
            const juce::String& answerName)
{
    auto asked = std::make_shared<int> (0);
    auto quit = std::make_shared<bool> (false);
    Talvo::GlobalNotifications notifications;

    notifications.addListener ("com.talvo." + family + ".ask_is_running",
                               [&notifications, asked, answerName]
                               {
                                   ++*asked;
                                   notifications.sendNotification (answerName);
                               });
    notifications.addListener (controlPrefix + ".quit", [quit] { *quit = true; });
    notifications.sendNotification (controlPrefix + ".ready");

    auto* messages = juce::MessageManager::getInstance();
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! *quit && juce::Time::getMillisecondCounterHiRes() < giveUpAt)
        messages->runDispatchLoopUntil (10);

    // No callback may run once `notifications` is gone.
    notifications.removeListener ("com.talvo." + family + ".ask_is_running");
    if (! *quit)
        return 2;
    std::printf ("asked %d\n", *asked);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the message loop the callbacks run on
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto mode = args[0];
    if (mode == "pulse" && args.size() == 2)
        return pulse (args[1], -1, false);
    if (mode == "pulse" && args.size() == 4 && (args[3] == "during" || args[3] == "after"))
        return pulse (args[1], args[2].getIntValue(), args[3] == "during");
    if (mode == "crash" && args.size() == 2)
        return crash (args[1]);
    if (mode == "answer" && (args.size() == 4 || args.size() == 5))
        return answer (args[1], args[2], args[3].getIntValue(),
                       args.size() == 5 ? args[4] : juce::String ("com.talvo.lumora.is_running_yes"));

    std::fprintf (stderr, "usage: NotificationPeer pulse|crash|answer ...\n");
    return 64;
}
