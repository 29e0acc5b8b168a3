// SPDX-License-Identifier: GPL-3.0-or-later
// The real program ended by a termination signal while an update downloads. Built in every configuration (it needs
// none of the test build's hooks), so that the sanitizer build runs it too: there a leak or a memory error on the way
// out ends the program with an error code, which the test checks.
#include "shell/ProfileSupport.h"
#include "support/AppHarness.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace TestSupport;

namespace
{
class AppShutdown : public WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (service.resetControl());
    }

    /** The log files' lines, oldest first. */
    juce::StringArray logLines() const
    {
        auto files = app.dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt");
        files.sort();
        juce::StringArray lines;
        for (const auto& file : files)
            lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    Sandbox sandbox;
    XServer server;
    AppHarness app { sandbox.root(), server };
};

/** "<name>:<pid>" of every process whose environment holds the entry, this one left out. */
juce::StringArray processesWithEntry (const std::string& entry)
{
    juce::StringArray found;
    for (const auto& folder : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = folder.getFileName();
        if (! pid.containsOnly ("0123456789") || pid.getIntValue() == (int) ::getpid())
            continue;
        juce::MemoryBlock environment;
        if (! folder.getChildFile ("environ").loadFileAsData (environment))
            continue;
        const std::string text (static_cast<const char*> (environment.getData()), environment.getSize());
        for (size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find ('\0', start), text.size());
            if (text.compare (start, end - start, entry) == 0)
            {
                found.add (folder.getChildFile ("comm").loadFileAsString().trim() + ":" + pid);
                break;
            }
            start = end + 1;
        }
    }
    return found;
}
} // namespace

TEST_F (AppShutdown, ATerminationSignalWithAnUpdateDownloadingEndsCleanly)
{
    ASSERT_NO_FATAL_FAILURE (ProfileSupport::prepareSignedInProfile (app.dataFolder(), service));
    ASSERT_NO_FATAL_FAILURE (ProfileSupport::prepareAnOutdatedProduct (app.dataFolder(), sandbox.root()));
    const auto stateFile = app.dataFolder().getChildFile ("lastKnownState.json");
    ASSERT_TRUE (stateFile.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0)));
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=50")); // the update stays in the queue

    ASSERT_TRUE (app.start ({}, { { "LUMORA_SERVICE_ROOT", service.rootAddress() },
                                  { "LUMORA_HISTORY_ROOT", service.rootAddress() },
                                  { "LUMORA_CA_FILE", service.caFile().getFullPathName() } }));
    ASSERT_TRUE (waitUntil ([] { return service.requestLog ("/files/*")["requests"].size() > 0; }, 60000))
        << logLines().joinIntoString ("\n") << app.output();
    ASSERT_TRUE (waitUntil ([this] { return logLines().joinIntoString ("\n").contains (": Download Attempt 1"); }));

    app.sendSignal (SIGTERM);
    const auto exitCode = app.waitForExit (120000); // slow under the sanitizers
    ASSERT_TRUE (exitCode) << "the program did not end";
    EXPECT_EQ (0, *exitCode) << app.output(); // a leak report ends it with another code
    EXPECT_FALSE (app.output().contains ("ERROR: AddressSanitizer")) << app.output();
    EXPECT_FALSE (app.output().contains ("ERROR: LeakSanitizer")) << app.output();
    EXPECT_FALSE (app.output().contains ("runtime error:")) << app.output();

    // The states were written on the way out, the outdated product's among them.
    EXPECT_GT (stateFile.getLastModificationTime(), juce::Time (2021, 0, 1, 0, 0)) << "not written again";
    const auto states = ProfileSupport::knownStates (app.dataFolder());
    EXPECT_GT (states.size(), 10u);
    EXPECT_EQ (4, states.count (ProfileSupport::tapeMemories) ? states.at (ProfileSupport::tapeMemories) : 0);

    // The product manager's lines reach the log file up to its end: the log outlives the main component.
    const auto lines = logLines();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_TRUE (lines.joinIntoString ("\n").contains (": Download Attempt 1"));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("did not stop in time")) << lines.joinIntoString ("\n");
    EXPECT_FALSE (lines.joinIntoString ("\n").contains (": Download completed successfully"));
    EXPECT_TRUE (sandbox.find ("*.partial-*").isEmpty()) << "a temporary file outlived the stopped download";
}

TEST_F (AppShutdown, OutsideADesktopSessionNothingLaunchesABusOrOutlivesTheProgram)
{
    // No bus address and a runtime folder without a bus (as the harness starts it): what the program starts as it
    // comes up (JUCE's gsettings queries) would have a bus launched, which then outlives the program. A dbus-launch
    // first in PATH, where GLib looks for it, says whether it was asked; whatever the program starts carries a mark in
    // its environment and shows in the process table if it outlives the program.
    ASSERT_NO_FATAL_FAILURE (ProfileSupport::prepareSignedInProfile (app.dataFolder(), service));
    const auto programs = sandbox.root().getChildFile ("programs");
    const auto asked = sandbox.root().getChildFile ("dbus-launch asked");
    ASSERT_TRUE (programs.createDirectory());
    const auto fakeLaunch = programs.getChildFile ("dbus-launch");
    ASSERT_TRUE (fakeLaunch.replaceWithText ("#!/bin/sh\necho \"$@\" >> '" + asked.getFullPathName() + "'\nexit 1\n"));
    ASSERT_TRUE (fakeLaunch.setExecutePermission (true));
    const auto mark = "LUMORA_BUS_PROBE=" + juce::Uuid().toString();

    ASSERT_TRUE (app.start ({}, { { "LUMORA_SERVICE_ROOT", service.rootAddress() },
                                  { "LUMORA_HISTORY_ROOT", service.rootAddress() },
                                  { "LUMORA_CA_FILE", service.caFile().getFullPathName() },
                                  { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
                                  { "PATH", programs.getFullPathName() + ":" + juce::String (std::getenv ("PATH")) },
                                  { "LUMORA_BUS_PROBE", mark.fromFirstOccurrenceOf ("=", false, false) } }));
    ASSERT_TRUE (waitUntil ([this] { return logLines().joinIntoString ("\n").contains ("Start up time: "); }, 60000))
        << logLines().joinIntoString ("\n") << app.output();

    app.sendSignal (SIGTERM);
    const auto exitCode = app.waitForExit (120000);
    ASSERT_TRUE (exitCode) << "the program did not end";
    EXPECT_EQ (0, *exitCode) << app.output();

    EXPECT_FALSE (asked.exists()) << "a bus was launched: " << asked.loadFileAsString();
    const auto left = processesWithEntry (mark.toStdString());
    EXPECT_TRUE (left.isEmpty()) << "outlived the program: " << left.joinIntoString (", ");
}
