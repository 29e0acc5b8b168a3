// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Core/KnownFolders.h"
#include "Core/SystemQueries.h"
#include "Core/SystemQueriesTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SystemQueriesTest;

namespace
{
// The path is worked out anew on each call and not kept, so each test gets the one that holds
// while it runs.
juce::File userStore()
{
    return Talvo::KnownFolders::userApplicationData().getChildFile ("Talvo/registry/HKEY_CURRENT_USER.json");
}
} // namespace

// One store is built up step by step, so the checks depend on the writes before them: Pellar's
// value is first the library path and then "/other", and Corvane's key stays absent until the long
// text is written.
TEST (Registry, ValuesRoundTrip)
{
    TestSupport::Sandbox sandbox;

    EXPECT_EQ ("fallback", Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", "fallback")) << "no store yet";

    const std::string path = "/home/user/.wine/drive_c/Talvo/Pellar library";
    ASSERT_TRUE (Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", path));
    EXPECT_EQ (path, Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", ""));

    // Key paths and value names ignore case, as the system's do; a write updates the value it finds.
    EXPECT_EQ (path, Talvo::readRegistryString ("TALVO", "pellar", "contentpath", ""));
    // All three names differ in case from the first write. Had this added a second entry beside
    // the first, the read below with the first spelling would still give the old path.
    ASSERT_TRUE (Talvo::writeRegistryString ("talvo", "PELLAR", "CONTENTPATH", "/other"));
    EXPECT_EQ ("/other", Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", ""));

    EXPECT_EQ ("d", Talvo::readRegistryString ("Talvo", "Pellar", "Missing", "d")) << "absent value";
    // Has to come before the write to Corvane below, which makes this key.
    EXPECT_EQ ("d", Talvo::readRegistryString ("Talvo", "Corvane", "ContentPath", "d")) << "absent key";

    // Texts of any length and script come back whole.
    const std::string long_ = "/" + std::string (1000, 'x') + "/Ünïcödé 音色/";
    // More than a thousand bytes with characters of several bytes each, so a fixed buffer or a
    // wrong text encoding on the way would show.
    ASSERT_TRUE (Talvo::writeRegistryString ("Talvo", "Corvane", "ContentPath", long_));
    EXPECT_EQ (long_, Talvo::readRegistryString ("Talvo", "Corvane", "ContentPath", ""));
    EXPECT_EQ ("/other", Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", "")) << "other keys kept";

    // The store is a plain JSON file that the plug-ins of the user read too.
    const auto document = nlohmann::json::parse (userStore().loadFileAsString().toStdString());
    // Key and value name keep the spelling of the first write, though the later one gave "talvo",
    // "PELLAR" and "CONTENTPATH".
    EXPECT_EQ ("/other", document["Software\\Talvo\\Pellar"]["ContentPath"]);
    struct stat info = {};
    ASSERT_EQ (0, ::stat (userStore().getFullPathName().toRawUTF8(), &info));
    // The mask drops the file type from st_mode and leaves the permission bits: the owner writes,
    // everyone may read.
    EXPECT_EQ (0644, info.st_mode & 0777);
}

TEST (Registry, OtherProcessesSeeTheValues)
{
    TestSupport::Sandbox sandbox;

    // A count of 3 makes the helper write Helper0, Helper1 and Helper2, so the value read next is
    // the last one written.
    ASSERT_EQ (0, runHelper ("regwrite", { "Pellar", "Helper", "3" }));
    EXPECT_EQ ("value2", Talvo::readRegistryString ("Talvo", "Pellar", "Helper2", ""));

    ASSERT_TRUE (Talvo::writeRegistryString ("Talvo", "Pellar", "FromTest", "seen"));
    juce::StringArray lines;
    ASSERT_EQ (0, runHelper ("regread", { "Pellar", "FromTest" }, &lines));
    EXPECT_EQ (juce::StringArray ("seen"), lines);
}

// Both helpers write under the same key but with prefixes of their own, so neither replaces a
// value of the other. A value missing at the end was lost because one process saved the store from
// a reading older than the other's write.
TEST (Registry, ConcurrentWritersInTwoProcessesBothSurvive)
{
    TestSupport::Sandbox sandbox;
    const auto helper = TestSupport::binaryFolder().getChildFile ("sysqueries_helper").getFullPathName();
    constexpr int count = 150;

    constexpr auto output = Talvo::ChildProcess::Output::capturedWithErrors;
    Talvo::ChildProcess first, second;
    ASSERT_TRUE (first.start ({ helper, "regwrite", "Pellar", "First", juce::String (count) }, output));
    ASSERT_TRUE (second.start ({ helper, "regwrite", "Pellar", "Second", juce::String (count) }, output));
    ASSERT_TRUE (first.waitForExit (TestSupport::hangBoundMs));
    ASSERT_TRUE (second.waitForExit (TestSupport::hangBoundMs));
    EXPECT_EQ (0, first.getExitCode()) << first.readAllOutput (5000);
    EXPECT_EQ (0, second.getExitCode()) << second.readAllOutput (5000);

    // Counted instead of expected one by one, so a failure gives one number and not up to 300
    // messages.
    int missing = 0;
    for (int i = 0; i < count; ++i)
        for (const auto* prefix : { "First", "Second" })
            if (Talvo::readRegistryString ("Talvo", "Pellar", prefix + std::to_string (i), "")
                != "value" + std::to_string (i))
                ++missing;
    EXPECT_EQ (0, missing) << "values lost between the two writers";
}

// A FIFO serves as the starting gate: each helper prints "ready" and then blocks in opening it for
// reading until the test opens it for writing. The race depends on timing, hence the fifty rounds,
// each from an empty start.
TEST (Registry, TwoProcessesMakingTheStoreAtOnceBothWrite)
{
    TestSupport::Sandbox sandbox;
    const auto helper = TestSupport::binaryFolder().getChildFile ("sysqueries_helper").getFullPathName();
    const auto start = sandbox.root().getChildFile ("start");
    ASSERT_EQ (0, ::mkfifo (start.getFullPathName().toRawUTF8(), 0600));

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        // Every folder of the store's path is made afresh, by both at once.
        ASSERT_TRUE (Talvo::KnownFolders::userApplicationData().deleteRecursively());

        constexpr auto output = Talvo::ChildProcess::Output::capturedWithErrors;
        Talvo::ChildProcess first, second;
        ASSERT_TRUE (first.start ({ helper, "regrace", start.getFullPathName(), "Pellar", "First" }, output));
        ASSERT_TRUE (second.start ({ helper, "regrace", start.getFullPathName(), "Pellar", "Second" }, output));
        // Both lines must be in before the gate opens, or a helper still starting up would come
        // too late to race the other.
        for (auto* child : { &first, &second })
            ASSERT_EQ (juce::String ("ready"), TestSupport::readLine (*child));

        // Opening for writing blocks in its turn until a reader is there. The descriptor must stay
        // open until both helpers have ended: one that reaches its open late still finds a writer,
        // where after an early close it would block.
        const int gate = ::open (start.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC); // both go
        ASSERT_GE (gate, 0);
        // The outcome is kept in a variable so that the gate is closed before a failed assertion
        // leaves the test.
        const bool ended =
            first.waitForExit (TestSupport::hangBoundMs) && second.waitForExit (TestSupport::hangBoundMs);
        ::close (gate);
        ASSERT_TRUE (ended);

        EXPECT_EQ (0, first.getExitCode());
        EXPECT_EQ (0, second.getExitCode());
        EXPECT_EQ ("value", Talvo::readRegistryString ("Talvo", "Pellar", "First", ""));
        EXPECT_EQ ("value", Talvo::readRegistryString ("Talvo", "Pellar", "Second", ""));
    }
}

// A store that cannot be parsed reads as one without values. The write that follows starts a new
// store and leaves the old text beside it under the name with ".damaged" added.
TEST (Registry, DamagedStoreIsKeptAsideAndReplaced)
{
    TestSupport::Sandbox sandbox;
    writeFile (userStore(), "{ not json");

    EXPECT_EQ ("d", Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", "d"));
    ASSERT_TRUE (Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", "/new"));
    EXPECT_EQ ("/new", Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", ""));
    EXPECT_EQ (juce::String ("{ not json"),
               userStore().getSiblingFile ("HKEY_CURRENT_USER.json.damaged").loadFileAsString());

    // A value of another type is not a string value.
    writeFile (userStore(), R"({ "Software\\Talvo\\Pellar": { "ContentPath": 5, "Fine": "yes" } })");
    // The number 5 gives the default and is not turned into text, while "Fine" in the same key is
    // still found: one odd value does not spoil its neighbours.
    EXPECT_EQ ("d", Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", "d"));
    EXPECT_EQ ("yes", Talvo::readRegistryString ("Talvo", "Pellar", "Fine", "d"));
}

// The text before the first backslash picks the store, the text after the last one is the value's
// name, and what lies between is the key.
TEST (Registry, ValuesByFullPath)
{
    TestSupport::Sandbox sandbox;
    const auto machine = writeFile (sandbox.root().getChildFile ("machine.json"),
                                    R"({ "Software\\VST": { "VSTPluginsPath": "/opt/vst" } })");
    // Puts a file of the test's own behind HKEY_LOCAL_MACHINE. The user's store is not affected,
    // so the two roots can hold different values at the same time.
    ScopedEnvironment machineStore ("LUMORA_REGISTRY_HKLM", machine.getFullPathName());
    ASSERT_TRUE (Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", "/user"));

    // The first two rows find the same value by the long and the short root name, in different
    // case. The user root does not fall back on the machine's value, and a root without a store,
    // or a name without any root, gives the default.
    const std::pair<const char*, const char*> cases[] = {
        { "HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath", "/opt/vst" },
        { "HKLM\\SOFTWARE\\vst\\vstpluginspath", "/opt/vst" },
        { "HKEY_LOCAL_MACHINE\\Software\\VST\\Other", "default" },
        { "HKEY_CURRENT_USER\\Software\\Talvo\\Pellar\\ContentPath", "/user" },
        { "HKEY_CURRENT_USER\\Software\\VST\\VSTPluginsPath", "default" },
        { "HKEY_CLASSES_ROOT\\Software\\VST\\VSTPluginsPath", "default" },
        { "VSTPluginsPath", "default" },
    };
    for (const auto& [path, expected] : cases)
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (juce::String (expected), Talvo::readRegistryValue (path, "default"));
    }

    // Takes the place of the earlier setting until the test ends. The file named here is never
    // made: a missing store reads like one without the value, and with no default passed the
    // answer is an empty string.
    ScopedEnvironment noMachineStore ("LUMORA_REGISTRY_HKLM",
                                      sandbox.root().getChildFile ("none.json").getFullPathName());
    EXPECT_EQ (juce::String(), Talvo::readRegistryValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath"));
}
