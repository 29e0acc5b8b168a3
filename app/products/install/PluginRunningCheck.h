// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/GlobalNotifications.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/** Asks the maker's plug-ins, over the inter-process notifications, whether one of a content family is running
    in another program, and owns the short-lived threads that ask without blocking anyone.

    The question is questionName (family); a running plug-in answers with answerName, which names no family, so
    any answer during a query makes it true. Queries run one at a time: they share the answer's one listener,
    which concurrent queries would replace and remove under each other, each then missing the other's answer. */
class PluginRunningCheck
{
public:
    static constexpr const char* answerName = "com.talvo.lumora.is_running_yes";

    /** How long a query waits for an answer, in ms; a slower plug-in counts as not running. 150 ms: a question asked
        before every install and move must not hold them. A test whose plug-in stand-in must be heard even on a busy
        machine lengthens it while the stand-in runs. */
    static inline std::atomic<int> answerTimeoutMs { 150 };
    /** How long a question waits for an earlier answer's pulse (500 ms) to end. */
    static constexpr int stalePulseWaitMs = 600;

    /** "com.talvo." + the family key in lower case + ".ask_is_running". */
    static juce::String questionName (const juce::String& family);

    /** The notifications must outlive this object. */
    explicit PluginRunningCheck (Talvo::GlobalNotifications& notifications);

    /** Stops, as stop() does. */
    ~PluginRunningCheck();

    /** Asks the family's plug-ins and waits up to answerTimeoutMs (longer while another query runs first): true
        when an answer came, false when none did, nothing when stop() ended the wait. Never on the message thread,
        where the answer is delivered; any other thread. */
    std::optional<bool> ask (const juce::String& family);

    /** Runs the function on a new thread of its own, which stop() (or the destructor) joins. Any thread but the
        launched ones. */
    void launch (std::function<void()> function);

    /** Ends the waits of the queries under way, which then answer nothing, and joins every launched thread, so
        that none of them outlives the call. Later queries and launches work as before. Any thread but the
        launched ones. */
    void stop();

private:
    struct Answer;
    struct Launched
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> hasFinished;
    };

    Talvo::GlobalNotifications& notifications;
    std::mutex queryLock; // held for a whole query
    std::mutex stateLock; // guards the three below, briefly
    bool isStopping = false;
    std::shared_ptr<Answer> current; // of the query under way
    std::vector<Launched> threads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRunningCheck)
};
