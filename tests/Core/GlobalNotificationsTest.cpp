// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Core/GlobalNotifications.h"
#include "Core/NamedEvent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::waitUntil;

namespace
{
/** Counts the deliveries of a callback, and whether each came on the message thread. */
struct Deliveries
{
    std::function<void()> callback()
    {
        return [count = count, offThread = offThread]
        {
            ++*count;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++*offThread;
        };
    }

    int operator()() const { return count->load(); }

    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>> (0);
    std::shared_ptr<std::atomic<int>> offThread = std::make_shared<std::atomic<int>> (0);
};

/** Counts the pulses of a name as any process sends them: each time the event goes from reset to set. */
class PulseCounter : private juce::Thread
{
public:
    explicit PulseCounter (const juce::String& name) : juce::Thread ("PulseCounter"), event (name) { startThread(); }

    ~PulseCounter() override
    {
        event.interruptWaits();
        stopThread (-1);
    }

    int operator()() const { return pulses.load(); }

private:
    void run() override
    {
        using Result = Talvo::NamedEvent::WaitResult;
        while (event.wait (-1) == Result::reached)
        {
            ++pulses;
            if (event.waitForReset (-1) != Result::reached)
                return;
        }
    }

    Talvo::NamedEvent event;
    std::atomic<int> pulses { 0 };
};

/** The peer program in a process of its own; see NotificationPeer.cpp for what it does. */
class Peer
{
public:
    explicit Peer (juce::StringArray arguments)
    {
        arguments.insert (0, TestSupport::binaryFolder().getChildFile ("NotificationPeer").getFullPathName());
        isStarted = process.start (arguments, Talvo::ChildProcess::Output::capturedWithErrors);
    }

    ~Peer()
    {
        process.kill();
        process.waitForExit (5000);
    }

    /** Pumps the message loop until the peer has ended; its exit code, or -1 when it did not end in time. */
    int finish (int timeoutMs = 10000)
    {
        if (! isStarted || ! waitUntil ([this] { return ! process.isRunning(); }, timeoutMs))
            return -1;
        output = process.readAllOutput (timeoutMs);
        return process.getExitCode();
    }

    juce::String output;

private:
    Talvo::ChildProcess process;
    bool isStarted = false;
};

/** Keeps what the framework logs, where a thread ended by force would show. */
class LogCapture : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    juce::String text() const
    {
        const juce::ScopedLock sl (lock);
        return lines.joinIntoString ("\n");
    }

private:
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

class GlobalNotificationsTest : public ::testing::Test
{
protected:
    /** A name no other test run uses; its shared object must be gone when the test ends. */
    juce::String uniqueName (const juce::String& label)
    {
        const auto name = "com.talvo.test" + juce::String (::getpid()) + "." + label;
        names.add (name);
        return name;
    }

    void TearDown() override
    {
        notifications.reset();
        for (const auto& name : names)
            EXPECT_FALSE (Talvo::NamedEvent::exists (name)) << "shared object left behind: " << name;
        EXPECT_FALSE (log.text().contains ("killing thread")) << log.text();
    }

    LogCapture log;
    std::unique_ptr<Talvo::GlobalNotifications> notifications = std::make_unique<Talvo::GlobalNotifications>();
    juce::StringArray names;
};

/** Waits out a stretch of the scenario, of working time, while the message loop runs; the result of a wait is never
    assumed. */
bool nothingHappensFor (int ms, const std::function<bool()>& happened)
{
    return TestSupport::staysFalseFor (happened, ms);
}
} // namespace

TEST_F (GlobalNotificationsTest, PulseFromAnotherProcessIsDeliveredOnceOnTheMessageThread)
{
    const auto name = uniqueName ("pulse");
    Deliveries delivered;
    notifications->addListener (name, delivered.callback());

    Peer peer ({ "pulse", name });
    EXPECT_TRUE (waitUntil ([&] { return delivered() == 1; }));
    EXPECT_EQ (0, peer.finish()) << peer.output;

    // The pulse has ended; the listener's pause has passed by the end of this stretch.
    EXPECT_TRUE (nothingHappensFor (1500, [&] { return delivered() > 1; })) << delivered() << " deliveries";
    EXPECT_EQ (0, *delivered.offThread);
}

// Each session's events lie in its runtime folder: a program of another session (another folder, as another run of
// the suites on the same machine has) pulses the same name unheard, one of the same session is heard, and a folder
// that others could enter is not used.
TEST_F (GlobalNotificationsTest, EventsStayInTheRuntimeFolderOfTheirSession)
{
    const TestSupport::Sandbox sandbox; // sets a private runtime folder
    const juce::File runtime (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}));
    const auto name = uniqueName ("session");
    notifications = std::make_unique<Talvo::GlobalNotifications>();
    Deliveries delivered;
    notifications->addListener (name, delivered.callback());
    EXPECT_EQ (1, runtime.getNumberOfChildFiles (juce::File::findFiles)) << "the listener's event lies in the folder";

    const auto otherSession = sandbox.root().getChildFile ("other-run");
    ASSERT_TRUE (otherSession.createDirectory());
    ASSERT_EQ (0, ::chmod (otherSession.getFullPathName().toRawUTF8(), 0700));
    {
        const TestSupport::ScopedEnvironment elsewhere ("XDG_RUNTIME_DIR", otherSession.getFullPathName());
        Peer peer ({ "pulse", name });
        EXPECT_EQ (0, peer.finish()) << peer.output;
    }
    EXPECT_TRUE (nothingHappensFor (700, [&] { return delivered() > 0; })) << "heard another session's pulse";

    Peer sameSession ({ "pulse", name });
    EXPECT_TRUE (waitUntil ([&] { return delivered() == 1; }));
    EXPECT_EQ (0, sameSession.finish()) << sameSession.output;

    // A folder others may enter is no private place: the events go to the shared-memory file system instead.
    ASSERT_EQ (0, ::chmod (runtime.getFullPathName().toRawUTF8(), 0755));
    {
        const Talvo::NamedEvent event (uniqueName ("open-folder"));
        EXPECT_TRUE (event.isValid());
        EXPECT_EQ (1, runtime.getNumberOfChildFiles (juce::File::findFiles)) << "an event was made in an open folder";
    }
    ASSERT_EQ (0, ::chmod (runtime.getFullPathName().toRawUTF8(), 0700));
    notifications.reset(); // before the sandbox goes, with the folder its events lie in
}

struct SendGap
{
    const char* name;
    int secondSendAfterMs; // from the start of the first pulse, which lasts 500 ms
    const char* when;      // "during" or "after" the first pulse: the peer makes sure the send falls there
    int expectedPulses;
};

void PrintTo (const SendGap& gap, std::ostream* os)
{
    *os << gap.name;
}

class SendGaps : public GlobalNotificationsTest, public ::testing::WithParamInterface<SendGap>
{
};

TEST_P (SendGaps, SendsDuringAPulseAreAbsorbed)
{
    const auto& gap = GetParam();
    const auto name = uniqueName (gap.name);
    PulseCounter pulses (name);

    Peer peer ({ "pulse", name, juce::String (gap.secondSendAfterMs), gap.when });
    ASSERT_EQ (0, peer.finish()) << peer.output; // it ends only after its last pulse

    EXPECT_TRUE (waitUntil ([&] { return pulses() >= gap.expectedPulses; }, 2000));
    EXPECT_EQ (gap.expectedPulses, pulses());
}

const SendGap sendGaps[] = {
    { "within_the_pulse", 100, "during", 1 },
    { "after_the_pulse", 600, "after", 2 },
};

INSTANTIATE_TEST_SUITE_P (Table, SendGaps, ::testing::ValuesIn (sendGaps),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (GlobalNotificationsTest, AnsweredByAPluginInAnotherProcess)
{
    const auto family = "family" + juce::String (::getpid());
    const auto control = uniqueName ("control");
    const auto answer = uniqueName ("is_running_yes");
    names.addArray ({ control + ".ready", control + ".quit", "com.talvo." + family + ".ask_is_running" });

    Deliveries ready, answered;
    notifications->addListener (control + ".ready", ready.callback());
    notifications->addListener (answer, answered.callback());

    Peer plugin ({ "answer", family, control, juce::String (TestSupport::hangBoundMs), answer });
    ASSERT_TRUE (waitUntil ([&] { return ready() == 1; }));

    notifications->sendNotification ("com.talvo." + family + ".ask_is_running");
    EXPECT_TRUE (waitUntil ([&] { return answered() == 1; }));

    notifications->sendNotification (control + ".quit");
    EXPECT_EQ (0, plugin.finish());
    EXPECT_EQ (juce::String ("asked 1"), plugin.output.trim());
}

TEST_F (GlobalNotificationsTest, CrashedSenderCannotLeaveTheEventSet)
{
    const auto name = uniqueName ("crash");
    Talvo::NamedEvent event (name);

    Peer peer ({ "crash", name });
    EXPECT_EQ (3, peer.finish()) << peer.output; // died in the middle of its pulse

    // Nobody is left to reset it: the hold time does.
    EXPECT_EQ (Talvo::NamedEvent::WaitResult::reached, event.waitForReset (TestSupport::hangBoundMs));
    Deliveries delivered;
    notifications->addListener (name, delivered.callback());
    EXPECT_TRUE (nothingHappensFor (700, [&] { return delivered() > 0; }));
}

TEST_F (GlobalNotificationsTest, OwnPulsesReachOwnListenersByExactName)
{
    const auto upper = uniqueName ("A");
    const auto lower = uniqueName ("a");
    Deliveries upperDelivered, lowerDelivered;
    notifications->addListener (upper, upperDelivered.callback());
    notifications->addListener (lower, lowerDelivered.callback());

    notifications->sendNotification (upper);
    EXPECT_TRUE (waitUntil ([&] { return upperDelivered() == 1; }));
    EXPECT_TRUE (nothingHappensFor (700, [&] { return lowerDelivered() > 0; }));
}

TEST_F (GlobalNotificationsTest, ListenerMadeDuringAPulseDeliversItAtOnce)
{
    const auto name = uniqueName ("late");
    Talvo::NamedEvent event (name);
    notifications->sendNotification (name);
    ASSERT_EQ (Talvo::NamedEvent::WaitResult::reached, event.wait (TestSupport::hangBoundMs));

    Deliveries delivered;
    notifications->addListener (name, delivered.callback());
    EXPECT_TRUE (waitUntil ([&] { return delivered() == 1; }));
}

TEST_F (GlobalNotificationsTest, NewestListenerReplacesTheOlder)
{
    const auto name = uniqueName ("replaced");
    Deliveries first, second;
    notifications->addListener (name, first.callback());
    notifications->addListener (name, second.callback());
    notifications->removeListener (uniqueName ("never_listened")); // nothing to do

    notifications->sendNotification (name);
    EXPECT_TRUE (waitUntil ([&] { return second() == 1; }));
    EXPECT_TRUE (nothingHappensFor (300, [&] { return first() > 0; }));
}

struct RemovalCase
{
    const char* name;
    bool afterADelivery; // the listener is then in its pause
};

void PrintTo (const RemovalCase& removal, std::ostream* os)
{
    *os << removal.name;
}

class Removal : public GlobalNotificationsTest, public ::testing::WithParamInterface<RemovalCase>
{
};

TEST_P (Removal, RemovingAListenerStopsItPromptly)
{
    const auto name = uniqueName (GetParam().name);
    Deliveries delivered;
    notifications->addListener (name, delivered.callback());
    if (GetParam().afterADelivery)
    {
        notifications->sendNotification (name);
        ASSERT_TRUE (waitUntil ([&] { return delivered() == 1; }));
    }

    const TestSupport::WorkingTime call;
    notifications->removeListener (name);
    // Waiting out the 1100 ms pause would take most of a second; giving way takes next to nothing.
    EXPECT_LT (call.elapsedMs(), 800.0);

    notifications->sendNotification (name);
    EXPECT_TRUE (nothingHappensFor (700, [&] { return delivered() > (GetParam().afterADelivery ? 1 : 0); }));
}

const RemovalCase removalCases[] = {
    { "while_waiting", false },
    { "while_pausing", true },
};

INSTANTIATE_TEST_SUITE_P (Table, Removal, ::testing::ValuesIn (removalCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (GlobalNotificationsTest, CallersOnManyThreadsAtOnce)
{
    const juce::String threadNames[] = { uniqueName ("x"), uniqueName ("y"), uniqueName ("z") };
    Deliveries delivered;

    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back (
            [&, t]
            {
                for (int i = t; i < t + 25; ++i)
                {
                    notifications->addListener (threadNames[i % 3], delivered.callback());
                    notifications->sendNotification (threadNames[(i + 1) % 3]);
                    notifications->removeListener (threadNames[(i + 2) % 3]);
                }
            });
    for (auto& caller : callers)
        caller.join();

    notifications.reset(); // every thread stops; the shared objects go (checked on tear-down)
}
