// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>

namespace TestSupport
{
namespace
{
    void end (std::unique_ptr<Talvo::ChildProcess>& process)
    {
        if (process == nullptr)
            return;
        process->kill();
        // Waits at most five seconds for the killed process; the object is released either way.
        process->waitForExit (5000);
        process.reset();
    }

    // Every variable that PrivateSessionBus::start() changes must be listed here, or it stays
    // changed after the test. The runtime folder matters because D-Bus clients also look for a bus
    // socket in it.
    const char* const busVariables[] = { "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" };

    /** The command run so that it ends with the test process, should that die (a crash, a sanitizer's abort, a
        time-out) before it stops its helpers. Started from the test's own thread, whose end the signal follows. */
    juce::StringArray endingWithTheTest (const juce::StringArray& command)
    {
        // The "--" ends setpriv's own options, so that those of the command reach the command.
        // setpriv then becomes the command, under the same process number, so killing the child
        // hits the command itself.
        juce::StringArray line { systemProgram ("setpriv"), "--pdeathsig", "TERM", "--" };
        line.addArray (command);
        return line;
    }
} // namespace

//======================================================================================================================
bool PrivateBus::start()
{
    // The name goes into the bus address as it is: no blanks or brackets.
    const auto name = "lumora-bus-" + juce::String::toHexString (juce::Random().nextInt());
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    if (! folder.createDirectory())
        return false;

    const auto config = folder.getChildFile ("bus.conf");
    // With unix:dir the daemon chooses the socket's name in the folder itself, so the address is
    // known only from what it prints.
    if (! config.replaceWithText ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:dir="
                                  + folder.getFullPathName()
                                  + "</listen>\n"
                                    "  <auth>EXTERNAL</auth>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n"))
        return false;

    // --nofork keeps the daemon our own child; one that went into the background could not be
    // stopped through this object.
    daemon = std::make_unique<Talvo::ChildProcess>();
    if (! daemon->start (endingWithTheTest ({ "dbus-daemon", "--config-file=" + config.getFullPathName(),
                                              "--print-address", "--nofork" }),
                         Talvo::ChildProcess::Output::captured))
        return false;
    // The daemon prints its address once it listens, so clients can connect from here on. After a
    // false, stop() clears away what was already made.
    address = readLine (*daemon);
    return address.startsWith ("unix:");
}

void PrivateBus::stop()
{
    // The daemon goes first, as its socket and configuration lie in the folder. The check below
    // keeps the removal from running on an empty path, as in a second stop().
    end (daemon);
    if (folder != juce::File())
    {
        std::error_code ignored; // the bus's socket is a file JUCE's own removal passes over
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
    }
    folder = juce::File();
    address = {};
}

//======================================================================================================================
bool NotificationServer::start (const juce::File& logFile, const juce::String& capabilities)
{
    log = logFile;
    process = std::make_unique<Talvo::ChildProcess>();
    // Waiting for the "ready" line keeps a test from calling the server before it has reported
    // itself up.
    return process->start (endingWithTheTest ({ "/usr/bin/python3", LUMORA_FAKE_NOTIFICATION_SERVER, "--log",
                                                log.getFullPathName(), "--capabilities", capabilities }),
                           Talvo::ChildProcess::Output::captured)
           && readLine (*process) == "ready";
}

void NotificationServer::stop()
{
    end (process);
}

juce::Array<juce::var> NotificationServer::calls (const juce::String& method) const
{
    juce::StringArray lines;
    // The log is read afresh at each call. A line that is not a complete JSON object, such as one
    // still being written, is skipped. An empty method name matches every call.
    lines.addLines (log.loadFileAsString());
    juce::Array<juce::var> found;
    for (auto& line : lines)
    {
        const auto call = juce::JSON::parse (line);
        if (call.isObject() && (method.isEmpty() || call["method"].toString() == method))
            found.add (call);
    }
    return found;
}

std::vector<int> NotificationServer::closedIds() const
{
    std::vector<int> ids;
    for (auto& call : calls ("CloseNotification"))
        ids.push_back ((int) call["id"]);
    return ids;
}

bool NotificationServer::control (const juce::String& method, const juce::StringArray& arguments)
{
    // dbus-send finds the bus through the environment, so this works only while the private bus's
    // address is set there. --print-reply makes it wait for the answer, so that an error reply
    // shows in the exit code.
    juce::StringArray command { "dbus-send",
                                "--session",
                                "--print-reply",
                                "--dest=org.freedesktop.Notifications",
                                "/org/freedesktop/Notifications",
                                "com.talvo.test.NotificationControl." + method };
    command.addArray (arguments);
    return runProcess (command) == 0;
}

bool NotificationServer::dismiss (int notificationId, int reason)
{
    // dbus-send wants the type before each value: dismiss (7, 2) sends "uint32:7" and "uint32:2".
    return control ("Dismiss", { "uint32:" + juce::String (notificationId), "uint32:" + juce::String (reason) });
}

//======================================================================================================================
SavedBusEnvironment::SavedBusEnvironment()
{
    for (auto* name : busVariables)
    {
        const char* value = std::getenv (name);
        // Copied, because later changes to the environment may invalidate getenv's pointer. An
        // unset variable is kept apart from an empty one, so that it is unset again at the end.
        saved.push_back ({ name, value != nullptr ? std::optional<std::string> (value) : std::nullopt });
    }
}

SavedBusEnvironment::~SavedBusEnvironment()
{
    for (auto& [name, value] : saved)
    {
        if (value)
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
}

//======================================================================================================================
bool PrivateSessionBus::start (const juce::String& capabilities)
{
    // Saved only once: a second start() without a stop() would otherwise save the private bus's
    // address as the original.
    if (! environment)
        environment.emplace();
    if (! bus.start())
        return false;
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", bus.address.toRawUTF8(), 1);
    ::unsetenv ("XDG_RUNTIME_DIR");
    return server.start (bus.folder.getChildFile ("calls.jsonl"), capabilities);
}

void PrivateSessionBus::stop()
{
    server.stop();
    bus.stop();
    // Destroying the saved environment is what restores the variables.
    environment.reset();
}
} // namespace TestSupport
