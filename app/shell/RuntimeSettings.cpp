// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/RuntimeSettings.h"

#include "Core/Logging.h"
#include "Network/CurlManager.h"
#include "products/ApplicationServices.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace Lumora
{
namespace
{
    // Takes start-up overrides from named variables, checks them and puts the accepted ones into
    // effect. read() starts from the build's values, lets a variable replace its setting only when
    // it passes its check, and collects log lines instead of writing them; apply() then hands the
    // result to the engine and writes the lines. The history root lives in the static string here,
    // which holds the build's value until apply() assigns through the reference. elevatorNamed()
    // serves both steps: read() tests a name with it, apply() gets the object from it.
    juce::String& currentHistoryRoot()
    {
        static juce::String root = juce::String (LUMORA_HISTORY_ROOT).trimCharactersAtEnd ("/");
        return root;
    }

    juce::String lineFor (const char* name, const juce::String& value)
    {
        return juce::String ("Run-time setting ") + name + ": " + value;
    }

    juce::String ignoredLineFor (const char* name, const juce::String& reason, const juce::String& value)
    {
        return juce::String ("Run-time setting ") + name + " ignored (" + reason + "): " + value;
    }

    /** An https address with a host and nothing after the path: what the requests can append paths to. */
    bool isServiceRoot (const juce::String& text)
    {
        // A query or fragment would swallow a path appended later, so "?" and "#" are refused
        // along with blanks. The scheme may be in either case.
        if (! text.startsWithIgnoreCase ("https://") || text.containsAnyOf (" \t\r\n?#"))
            return false;
        const auto host = text.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);
        return host.isNotEmpty() && ! host.startsWith (":") && ! host.contains ("@");
    }

    class FixedAnswer final : public Talvo::ElevatedFileOperations::Elevator
    {
    public:
        explicit FixedAnswer (int answerToGive) : answer (answerToGive) {}
        // Starts nothing: the file and the arguments are ignored, and the caller gets the fixed
        // code as if a run had ended with it.
        int runElevated (const juce::File&, const juce::StringArray&) override { return answer; }

    private:
        const int answer;
    };
} // namespace

RuntimeSettings RuntimeSettings::read (const Lookup& lookup)
{
    RuntimeSettings settings;
    settings.serviceRoot = juce::String (LUMORA_SERVICE_ROOT).trimCharactersAtEnd ("/");
    settings.historyRoot = juce::String (LUMORA_HISTORY_ROOT).trimCharactersAtEnd ("/");
    if (juce::String (LUMORA_CA_FILE).isNotEmpty())
        settings.caFile = juce::File (LUMORA_CA_FILE);

    const auto valueOf = [&lookup] (const char* name) -> juce::String
    { return lookup (name).value_or (juce::String()); };

    for (auto* name : { "LUMORA_SERVICE_ROOT", "LUMORA_HISTORY_ROOT" })
    {
        const auto value = valueOf (name);
        if (value.isEmpty())
            continue;
        if (! isServiceRoot (value))
        {
            settings.logLines.add (ignoredLineFor (name, "not an https address", value));
            continue;
        }
        (juce::String (name) == "LUMORA_SERVICE_ROOT" ? settings.serviceRoot : settings.historyRoot) =
            value.trimCharactersAtEnd ("/");
        settings.logLines.add (lineFor (name, value));
    }

    if (const auto value = valueOf ("LUMORA_CA_FILE"); value.isNotEmpty())
    {
        // Relative paths would depend on where the program was started from.
        if (! juce::File::isAbsolutePath (value) || ! juce::File (value).existsAsFile())
        {
            settings.logLines.add (ignoredLineFor ("LUMORA_CA_FILE", "no such file", value));
        }
        else
        {
            settings.caFile = juce::File (value);
            settings.logLines.add (lineFor ("LUMORA_CA_FILE", value));
        }
    }

    if (const auto value = valueOf ("LUMORA_ELEVATOR"); value.isNotEmpty())
    {
        // Looking the name up is the check. For a program's path this already makes the elevator,
        // and apply() later gets the same one back.
        if (elevatorNamed (value) == nullptr)
        {
            // Names are compared exactly, so "Run" is refused as an unknown name, while an
            // absolute path gets the reason about the program.
            settings.logLines.add (ignoredLineFor (
                "LUMORA_ELEVATOR", juce::File::isAbsolutePath (value) ? "no such program" : "not run, decline or fail",
                value));
        }
        else
        {
            settings.elevator = value;
            settings.logLines.add (lineFor ("LUMORA_ELEVATOR", value));
        }
    }

    // The engine reads these itself, and reports a value it cannot use.
    for (auto* name : { "LUMORA_DRIVES", "LUMORA_WINDOWS_VERSION", "LUMORA_REGISTRY_HKLM" })
        if (const auto value = valueOf (name); value.isNotEmpty())
            settings.logLines.add (lineFor (name, value));

    return settings;
}

RuntimeSettings::Lookup RuntimeSettings::processEnvironment()
{
    return [] (const char* name) -> std::optional<juce::String>
    {
        if (const char* value = std::getenv (name))
            return juce::String::fromUTF8 (value);
        return std::nullopt;
    };
}

void RuntimeSettings::apply() const
{
    setServiceRoot (serviceRoot);
    currentHistoryRoot() = historyRoot;
    Talvo::CurlManager::setExtraCaFile (caFile);
    // Without an accepted LUMORA_ELEVATOR the name is empty, which matches nothing in the lookup
    // and passes null.
    Talvo::ElevatedFileOperations::setElevator (elevatorNamed (elevator));

    for (const auto& line : logLines)
        Talvo::Logging::log (line, 3);
}

Talvo::ElevatedFileOperations::Elevator* elevatorNamed (const juce::String& name)
{
    static FixedAnswer declines (Talvo::ElevatedFileOperations::Elevator::declinedByUser);
    static FixedAnswer cannotStart (Talvo::ElevatedFileOperations::Elevator::notStarted);

    if (name == "run")
        return &Talvo::ElevatedFileOperations::userElevator();
    if (name == "decline")
        return &declines;
    if (name == "fail")
        return &cannotStart;

    // Relative paths would depend on where the program was started from.
    if (! juce::File::isAbsolutePath (name) || ! juce::File (name).existsAsFile())
        return nullptr;

    // One per path, kept for good: a batch that was stopped may still be using its elevator.
    static std::mutex lock;
    static std::map<juce::String, std::unique_ptr<Talvo::ElevatedFileOperations::Elevator>> throughPrograms;
    const std::scoped_lock guard (lock);
    // The first request for a path inserts a null entry, filled just below; later ones return the
    // same pointer. The map owns the elevators through unique_ptr, so adding paths does not move
    // them.
    auto& elevator = throughPrograms[name];
    if (elevator == nullptr)
        elevator = Talvo::ElevatedFileOperations::makeElevatorThrough (juce::File (name));
    return elevator.get();
}

const juce::String& historyRoot()
{
    return currentHistoryRoot();
}
} // namespace Lumora
