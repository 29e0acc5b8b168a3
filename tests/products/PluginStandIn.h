// SPDX-License-Identifier: GPL-3.0-or-later
// A plug-in of a family in another process, as the running check meets it.
#pragma once

#include "Core/ChildProcess.h"
#include "Core/GlobalNotifications.h"
#include "products/install/PluginRunningCheck.h"
#include "support/TestSupport.h"

#include <atomic>
#include <memory>
#include <unistd.h>

namespace ProductTests
{
/** The plug-in stand-in (NotificationPeer) in a process of its own, answering its family's question. While it
    lives, a running check waits longer for an answer than the program's 150 ms: on a busy machine the stand-in may
    not be scheduled that soon, and a check that gave up would make the case fail by chance. */
class PluginStandIn
{
public:
    /** Listens for the stand-in's "ready" before starting it, so that it cannot be missed. */
    PluginStandIn (const juce::String& family, const juce::String& answerName = PluginRunningCheck::answerName)
        : control ("com.talvo.test" + juce::String (::getpid()) + "." + family + ".control")
    {
        notifications.addListener (control + ".ready", [ready = isReady] { *ready = true; });
        isStarted = process.start ({ TestSupport::binaryFolder().getChildFile ("NotificationPeer").getFullPathName(),
                                     "answer", family, control, juce::String (TestSupport::hangBoundMs), answerName },
                                   Talvo::ChildProcess::Output::captured);
    }

    ~PluginStandIn()
    {
        process.kill();
        process.waitForExit (TestSupport::hangBoundMs);
        PluginRunningCheck::answerTimeoutMs = answerTimeoutBefore;
    }

    bool waitUntilReady() const
    {
        return isStarted && TestSupport::waitUntil ([ready = isReady] { return ready->load(); });
    }

    /** Tells the stand-in to quit and waits until it has (its last answer over, too): how often it was asked,
        or -1 when it did not end properly. */
    int quit()
    {
        notifications.sendNotification (control + ".quit");
        if (! TestSupport::waitUntil ([this] { return ! process.isRunning(); }) || process.getExitCode() != 0)
            return -1;
        return process.readAllOutput (TestSupport::hangBoundMs)
            .fromFirstOccurrenceOf ("asked ", false, false)
            .getIntValue();
    }

private:
    const int answerTimeoutBefore = PluginRunningCheck::answerTimeoutMs.exchange (2000);
    const juce::String control;
    std::shared_ptr<std::atomic<bool>> isReady = std::make_shared<std::atomic<bool>> (false);
    Talvo::GlobalNotifications notifications;
    Talvo::ChildProcess process;
    bool isStarted = false;
};
} // namespace ProductTests
