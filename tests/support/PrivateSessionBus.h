// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport
{
/** A dbus-daemon of our own, listening in a private folder; nothing on it can be activated. */
class PrivateBus
{
public:
    [[nodiscard]] bool start();
    void stop();

    juce::File folder;    // holds the bus's socket; removed by stop
    juce::String address; // as DBUS_SESSION_BUS_ADDRESS takes it

private:
    std::unique_ptr<Talvo::ChildProcess> daemon; // null once stopped: a second stop signals nobody
};

/** The tests' notification service (fake_notification_server.py) on the bus named by DBUS_SESSION_BUS_ADDRESS:
    it records every call it gets as a JSON line in its log, and the tests drive it through its control methods. */
class NotificationServer
{
public:
    /** Starts the service and waits until it owns its name. The capabilities are a comma-separated list, such as
        "body,body-markup,actions". */
    [[nodiscard]] bool start (const juce::File& logFile, const juce::String& capabilities);
    void stop();

    /** The recorded calls of one method (every call when empty), in order. */
    juce::Array<juce::var> calls (const juce::String& method = {}) const;

    /** The ids given to CloseNotification, in order. */
    std::vector<int> closedIds() const;

    /** Forgets the calls recorded so far. */
    void clearCalls() { log.replaceWithText ({}); }

    /** Calls one of the control methods (Dismiss, Invoke, SetMode) and waits until the service ran it. */
    [[nodiscard]] static bool control (const juce::String& method, const juce::StringArray& arguments);

    /** Closes a notification as the desktop would, with the freedesktop reason code. */
    [[nodiscard]] static bool dismiss (int notificationId, int reason);

    juce::File log;

private:
    std::unique_ptr<Talvo::ChildProcess> process; // null once stopped
};

/** Remembers DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR (where a bus is looked for when the address is unset)
    and puts them back when it goes. */
class SavedBusEnvironment
{
public:
    SavedBusEnvironment();
    ~SavedBusEnvironment();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    JUCE_DECLARE_NON_COPYABLE (SavedBusEnvironment)
};

/** A private session bus with the recording notification service on it. While it runs, DBUS_SESSION_BUS_ADDRESS
    names it and XDG_RUNTIME_DIR is unset, so that nothing of the process reaches the user's own bus; stop puts both
    variables back. Start it once per suite, or per test: every instance has a folder and a bus of its own, so test
    processes running side by side never meet. */
class PrivateSessionBus
{
public:
    ~PrivateSessionBus() { stop(); }

    [[nodiscard]] bool start (const juce::String& capabilities = "body,body-markup,actions");
    void stop();

    PrivateBus bus;
    NotificationServer server; // its log lies in the bus's folder

private:
    std::optional<SavedBusEnvironment> environment;
};
} // namespace TestSupport
