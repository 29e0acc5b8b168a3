// SPDX-License-Identifier: GPL-3.0-or-later
// The session bus's address, and a process started outside a desktop session: what it starts must not launch a bus
// of its own. Runs under its own Xvfb, since only a display lets the D-Bus libraries launch one.
#include "Core/SessionBus.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using TestSupport::SavedBusEnvironment;
using TestSupport::ScopedEnvironment;

namespace
{
/** A listening socket at the path, as a session's bus leaves in its runtime folder. */
class SocketFile
{
public:
    explicit SocketFile (const juce::File& file)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = file.getFullPathName().toStdString();
        if (path.size() >= sizeof (address.sun_path))
            return;
        path.copy (address.sun_path, path.size());
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    ~SocketFile()
    {
        if (fd >= 0)
            ::close (fd);
    }
    bool isOpen() const { return fd >= 0; }

private:
    int fd = -1;
    JUCE_DECLARE_NON_COPYABLE (SocketFile)
};
} // namespace

TEST (SessionBus, OutsideASessionNothingStartedLaunchesABus)
{
    TestSupport::Sandbox sandbox;
    SavedBusEnvironment environment;
    const auto runtime = sandbox.root().getChildFile ("run");
    ASSERT_TRUE (runtime.createDirectory());
    SocketFile runtimeBus (runtime.getChildFile ("bus"));
    ASSERT_TRUE (runtimeBus.isOpen());
    const auto runtimeAddress = "unix:path=" + runtime.getChildFile ("bus").getFullPathName();

    // GLib launches a missing bus through the dbus-launch it finds in PATH: this one only says it was asked.
    const auto programs = sandbox.root().getChildFile ("programs");
    const auto asked = sandbox.root().getChildFile ("dbus-launch asked");
    ASSERT_TRUE (programs.createDirectory());
    const auto fakeLaunch = programs.getChildFile ("dbus-launch");
    ASSERT_TRUE (fakeLaunch.replaceWithText ("#!/bin/sh\necho \"$@\" >> '" + asked.getFullPathName() + "'\nexit 1\n"));
    ASSERT_TRUE (fakeLaunch.setExecutePermission (true));
    ScopedEnvironment path ("PATH", programs.getFullPathName() + ":" + juce::String (std::getenv ("PATH")));

    struct Case
    {
        const char* name;
        std::optional<juce::String> named; // DBUS_SESSION_BUS_ADDRESS; none: unset
        bool runtimeFolder;                // XDG_RUNTIME_DIR names the folder with the bus socket
        juce::String address;              // what address() gives, before and after forbidAutolaunch
        bool busForChildren;               // children find a bus of the session's
    };
    const Case cases[] = {
        { "unset", std::nullopt, false, {}, false },
        { "empty", juce::String(), false, {}, false },
        { "named", juce::String ("unix:path=/nonexistent/bus"), false, "unix:path=/nonexistent/bus", true },
        { "in the runtime folder", std::nullopt, true, runtimeAddress, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEnvironment named ("DBUS_SESSION_BUS_ADDRESS", c.named);
        ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR",
                                         c.runtimeFolder ? std::optional<juce::String> (runtime.getFullPathName())
                                                         : std::nullopt);
        EXPECT_EQ (c.address, Talvo::SessionBus::address());
        Talvo::SessionBus::forbidAutolaunch();
        EXPECT_EQ (c.address, Talvo::SessionBus::address()) << "no bus is still no bus";
        if (c.busForChildren)
        {
            const char* given = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
            EXPECT_EQ (c.named, given != nullptr ? std::optional<juce::String> (given) : std::nullopt)
                << "a session's own address, or none for the libraries to find in the runtime folder, is left as it is";
            continue;
        }

        // A child that asks for the session bus at once, as gsettings does in the background.
        juce::String output;
        EXPECT_NE (0, TestSupport::runProcess ({ "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                                 "--object-path", "/org/freedesktop/DBus", "--method",
                                                 "org.freedesktop.DBus.GetId" },
                                               &output));
        EXPECT_FALSE (asked.exists()) << "a bus was launched: " << asked.loadFileAsString() << output;
        asked.deleteFile();
    }
    if (std::getenv ("DISPLAY") == nullptr)
        std::printf ("No X display: an automatic launch would not have been tried anyway.\n");
}
