// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/ElevatedFileOperations.h"

#include <functional>
#include <optional>

namespace Lumora
{
/** The settings that the environment may change at start-up, in every build, so that the demo and the GUI tests
    can aim the shipped program at a reference service on any port and fix the machine it sees. Each is inert
    unless set (an empty value counts as unset):

      LUMORA_SERVICE_ROOT     https root of the account service, instead of the build's
      LUMORA_HISTORY_ROOT     https root of the version-history host, instead of the build's
      LUMORA_CA_FILE          a PEM file trusted beside the system store (peer and host are always checked)
      LUMORA_ELEVATOR         who runs the elevated script: "run" (as the user, no rights granted), "decline"
                              and "fail" (answered as a declined prompt and as a script that could not start), or
                              the absolute path of a program used in pkexec's place (given the same arguments,
                              its exit codes read as pkexec's)
      LUMORA_DRIVES, LUMORA_WINDOWS_VERSION, LUMORA_REGISTRY_HKLM
                              read by the engine itself (see Core/SystemQueries.h); only logged here

    Every variable in use gives one warning-level log line; a malformed value is ignored and says so. */
struct RuntimeSettings
{
    juce::String serviceRoot; ///< in effect: the variable's or the build's, without a trailing "/"
    juce::String historyRoot;
    juce::File caFile;     ///< empty for none
    juce::String elevator; ///< "run", "decline", "fail", a program's path, or empty for the system's
    juce::StringArray logLines;

    /** A variable's value, or nothing when it is not set. */
    using Lookup = std::function<std::optional<juce::String> (const char* name)>;

    /** Reads the settings through the lookup; touches nothing else. Any thread. */
    static RuntimeSettings read (const Lookup& lookup);

    /** The process's environment. */
    static Lookup processEnvironment();

    /** Hands the settings to the engine (service root, extra CA file, elevator) and logs the lines at level 3.
        Message thread, at start-up before any request. */
    void apply() const;
};

/** The elevator that LUMORA_ELEVATOR names; null for any other name, or a path that names no file (the system's
    then stays). Lives as long as the program. Any thread. */
Talvo::ElevatedFileOperations::Elevator* elevatorNamed (const juce::String& name);

/** The version-history root in effect (the build's until the settings were applied). */
const juce::String& historyRoot();
} // namespace Lumora
