// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"

#include "shell/RuntimeSettings.h"

#include "Core/Logging.h"
#include "Network/CurlManager.h"
#include "products/ApplicationServices.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace TestSupport;

namespace
{
using Variables = std::map<std::string, juce::String>;

// Stands in for the process environment, so a case sets variables without touching the real one.
// An absent name gives nullopt, while a name set to "" gives an engaged optional holding an empty
// string; that difference lets the table check that read() treats empty values as unset.
Lumora::RuntimeSettings::Lookup lookupIn (const Variables& variables)
{
    // The map is captured by copy because callers pass temporaries, as in lookupIn ({}), and a
    // reference would dangle once the returned lookup outlives that expression.
    return [variables] (const char* name) -> std::optional<juce::String>
    {
        const auto found = variables.find (name);
        // The explicit optional gives both branches a common type; nullopt and a plain
        // juce::String have none.
        return found == variables.end() ? std::nullopt : std::optional<juce::String> (found->second);
    };
}

// One row of the table: the variables set, then what the engine must end up with. Rows are filled
// by position, so a new field or a changed order means editing every row.
struct SettingsCase
{
    const char* name;
    Variables variables;
    juce::String serviceRoot, historyRoot, caFile, elevator;
    // Expected log lines in order. The order is that of read(), not of the map: the engine seams
    // row expects LUMORA_WINDOWS_VERSION before LUMORA_REGISTRY_HKLM, though the map sorts them
    // the other way round.
    juce::StringArray lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuntimeSettingsTable : public ::testing::TestWithParam<SettingsCase>
{
protected:
    // apply() changes state that outlives the fixture, so each case ends by applying an empty
    // environment. Being in the destructor, this also happens when an ASSERT leaves the test body
    // early.
    ~RuntimeSettingsTable() override
    {
        // The engine's process-wide seams back to the build's.
        Lumora::RuntimeSettings::read (lookupIn ({})).apply();
    }
    Sandbox sandbox;
};

// Defined above the table because settingsCases copies both strings during static initialisation,
// which runs in order of definition within a source file.
const juce::String buildRoot (LUMORA_SERVICE_ROOT);
// The ca_file row expects this path to be accepted and a missing file is refused, so the file has
// to exist on the machine running the tests.
const juce::String caPath ("/etc/ssl/certs/ca-certificates.crt");
} // namespace

// Checks each row in two stages: the values read() returns, then what the engine itself reports
// after apply().
TEST_P (RuntimeSettingsTable, GivesTheEngineWhatTheEnvironmentSays)
{
    const auto& c = GetParam();
    const auto settings = Lumora::RuntimeSettings::read (lookupIn (c.variables));
    EXPECT_EQ (c.serviceRoot, settings.serviceRoot);
    EXPECT_EQ (c.historyRoot, settings.historyRoot);
    EXPECT_EQ (c.caFile, settings.caFile.getFullPathName());
    EXPECT_EQ (c.elevator, settings.elevator);
    EXPECT_EQ (c.lines, settings.logLines);

    // Counted after read() and before apply(), so the comparison below covers just the entries
    // that apply() adds and ignores those of earlier tests.
    const int before = Talvo::Logging::getInstance()->getEntries().size();
    settings.apply();
    EXPECT_EQ (c.serviceRoot, serviceRoot());
    EXPECT_EQ (c.historyRoot, Lumora::historyRoot());
    EXPECT_EQ (c.caFile, Talvo::CurlManager::getExtraCaFile().getFullPathName());

    const auto entries = Talvo::Logging::getInstance()->getEntries();
    juce::StringArray logged;
    for (int i = before; i < entries.size(); ++i)
    {
        // Accepted and refused settings are expected at the same level.
        EXPECT_EQ (3, entries[i].level);
        logged.add (entries[i].text);
    }
    EXPECT_EQ (c.lines, logged);

    // The elevator in place: a batch whose folder cannot be made directly goes to it.
    const auto blocker = sandbox.root().getChildFile ("file");
    // A regular file where a parent folder is needed makes creating "file/below" fail even for
    // root, so the outcome does not depend on who runs the tests.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    Talvo::ElevatedFileOperations operations;
    operations.createFolder (blocker.getChildFile ("below"));
    // Maps the chosen elevator to the batch result that proves it was installed. With no elevator,
    // or with a program path such as /usr/bin/env, the value is -1 and the batch is never
    // executed.
    const auto expected = c.elevator == "decline" ? Talvo::ElevatedFileOperations::declined
                          : c.elevator == "fail"  ? Talvo::ElevatedFileOperations::couldNotStart
                          : c.elevator == "run" ? Talvo::ElevatedFileOperations::scriptFailed // mkdir fails as the user
                                                : -1;
    if (expected >= 0)
    {
        EXPECT_EQ (expected, operations.execute (false));
    }
}

const SettingsCase settingsCases[] = {
    { "none_set", {}, buildRoot, LUMORA_HISTORY_ROOT, LUMORA_CA_FILE, "", {} },
    { "empty_values_are_unset",
      { { "LUMORA_SERVICE_ROOT", "" }, { "LUMORA_ELEVATOR", "" }, { "LUMORA_CA_FILE", "" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      {} },
    { "service_root",
      { { "LUMORA_SERVICE_ROOT", "https://127.0.0.1:40123/" } },
      "https://127.0.0.1:40123",
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_SERVICE_ROOT: https://127.0.0.1:40123/" } },
    { "history_root",
      { { "LUMORA_HISTORY_ROOT", "https://history.example:8443" } },
      buildRoot,
      "https://history.example:8443",
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_HISTORY_ROOT: https://history.example:8443" } },
    { "plain_http_root_is_refused",
      { { "LUMORA_SERVICE_ROOT", "http://127.0.0.1:8080" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_SERVICE_ROOT ignored (not an https address): http://127.0.0.1:8080" } },
    { "root_without_a_host_is_refused",
      { { "LUMORA_HISTORY_ROOT", "https:///path" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_HISTORY_ROOT ignored (not an https address): https:///path" } },
    { "ca_file",
      { { "LUMORA_CA_FILE", caPath } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      caPath,
      "",
      { "Run-time setting LUMORA_CA_FILE: " + caPath } },
    { "missing_ca_file_is_refused",
      { { "LUMORA_CA_FILE", "/nowhere/ca.pem" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_CA_FILE ignored (no such file): /nowhere/ca.pem" } },
    { "relative_ca_file_is_refused",
      { { "LUMORA_CA_FILE", "ca.pem" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_CA_FILE ignored (no such file): ca.pem" } },
    { "elevator_run",
      { { "LUMORA_ELEVATOR", "run" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "run",
      { "Run-time setting LUMORA_ELEVATOR: run" } },
    { "elevator_decline",
      { { "LUMORA_ELEVATOR", "decline" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "decline",
      { "Run-time setting LUMORA_ELEVATOR: decline" } },
    { "elevator_fail",
      { { "LUMORA_ELEVATOR", "fail" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "fail",
      { "Run-time setting LUMORA_ELEVATOR: fail" } },
    { "elevator_grant_is_no_choice",
      { { "LUMORA_ELEVATOR", "grant" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_ELEVATOR ignored (not run, decline or fail): grant" } },
    { "elevator_program_in_pkexecs_place",
      { { "LUMORA_ELEVATOR", "/usr/bin/env" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "/usr/bin/env",
      { "Run-time setting LUMORA_ELEVATOR: /usr/bin/env" } },
    { "elevator_program_that_is_not_there",
      { { "LUMORA_ELEVATOR", "/nowhere/pkexec" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_ELEVATOR ignored (no such program): /nowhere/pkexec" } },
    { "engine_seams_are_logged",
      { { "LUMORA_DRIVES", "/tmp/drives.json" },
        { "LUMORA_WINDOWS_VERSION", "10.0.22631" },
        { "LUMORA_REGISTRY_HKLM", "/tmp/hklm.json" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      { "Run-time setting LUMORA_DRIVES: /tmp/drives.json", "Run-time setting LUMORA_WINDOWS_VERSION: 10.0.22631",
        "Run-time setting LUMORA_REGISTRY_HKLM: /tmp/hklm.json" } },
    { "unrelated_variables_do_nothing",
      { { "LUMORA_SERVICE", "https://x" }, { "LUMORA_ELEVATE", "run" } },
      buildRoot,
      LUMORA_HISTORY_ROOT,
      LUMORA_CA_FILE,
      "",
      {} },
};

// The row's name becomes the last part of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Table, RuntimeSettingsTable, ::testing::ValuesIn (settingsCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (RuntimeElevators, RunAsTheUserAndFixedAnswers)
{
    Sandbox sandbox;
    const auto script = sandbox.root().getChildFile ("s.sh");
    // The line ending is given because JUCE writes CRLF by default, and the shell would then read
    // "5\r" as the exit status. The script needs no execute permission, since it is passed to
    // /bin/sh as an argument.
    ASSERT_TRUE (script.replaceWithText ("exit 5\n", false, false, "\n"));
    const juce::File shell ("/bin/sh");

    // The uncommon status 5 shows that the script really ran and that its exit code comes back
    // unchanged.
    EXPECT_EQ (5, Lumora::elevatorNamed ("run")->runElevated (shell, { script.getFullPathName() }));
    EXPECT_EQ (Talvo::ElevatedFileOperations::Elevator::notStarted,
               Lumora::elevatorNamed ("run")->runElevated (juce::File ("/no/such/program"), {}));
    // The same script would give 5 if it ran, so this answer and the one for "fail" show that
    // neither elevator starts it.
    EXPECT_EQ (Talvo::ElevatedFileOperations::Elevator::declinedByUser,
               Lumora::elevatorNamed ("decline")->runElevated (shell, { script.getFullPathName() }));
    EXPECT_EQ (Talvo::ElevatedFileOperations::Elevator::notStarted,
               Lumora::elevatorNamed ("fail")->runElevated (shell, { script.getFullPathName() }));
    // Names are matched exactly, including case, and an unknown one gives a null pointer that
    // callers must check.
    for (auto* other : { "", "Run", "grant", "system" })
        EXPECT_EQ (nullptr, Lumora::elevatorNamed (other)) << other;
}

TEST (RuntimeElevators, AProgramInPkexecsPlace)
{
    Sandbox sandbox;
    const auto script = sandbox.root().getChildFile ("s.sh");
    ASSERT_TRUE (script.replaceWithText ("exit 5\n", false, false, "\n"));
    // Answers as pkexec does: 126 for a dismissed prompt and 127 for a refusal, chosen by the script's name.
    const auto standIn = sandbox.root().getChildFile ("pkexec");
    ASSERT_TRUE (standIn.replaceWithText (
        "#!/bin/sh\ncase \"$2\" in *126*) exit 126;; *127*) exit 127;; esac\nexec \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (standIn.setExecutePermission (true));
    const juce::File shell ("/bin/sh");

    auto* elevator = Lumora::elevatorNamed (standIn.getFullPathName());
    ASSERT_NE (nullptr, elevator);
    EXPECT_EQ (elevator, Lumora::elevatorNamed (standIn.getFullPathName())) << "one elevator per program";
    // A path counts only when it is absolute and the program exists; "bin/sh" fails the first
    // condition.
    for (auto* other : { "/no/such/program", "bin/sh" })
        EXPECT_EQ (nullptr, Lumora::elevatorNamed (other)) << other;

    EXPECT_EQ (5, elevator->runElevated (shell, { script.getFullPathName() }));
    if (::geteuid() == 0)
        return; // root runs the program itself, as with pkexec, and never asks the program in its place

    for (const auto& [name, expected] :
         { std::pair { "126.sh", Talvo::ElevatedFileOperations::Elevator::declinedByUser },
           std::pair { "127.sh", Talvo::ElevatedFileOperations::Elevator::notStarted } })
    {
        const auto answer = sandbox.root().getChildFile (name);
        ASSERT_TRUE (answer.replaceWithText ("exit 0\n", false, false, "\n"));
        EXPECT_EQ (expected, elevator->runElevated (shell, { answer.getFullPathName() })) << name;
    }
}
