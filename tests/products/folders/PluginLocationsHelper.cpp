// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the plug-in removal tests, so that a removal can run as an unprivileged user:
//
//   plugin_locations_helper uninstall <family> <display name> <VST2 folder> <script copy> decline|claim-success
//       Runs uninstallPlugin. Its elevator copies the elevated script to <script copy>, prints the program it was
//       asked to run and each argument on lines of their own ("program <path>", "argument <text>"), and then
//       declines or claims that the script succeeded without running it. Exits 0.
//   plugin_locations_helper --elevatedfilecopy <digest> <script>
//       The elevated side, as the application's main has it: runs the script and exits with its code.
#include "Core/ElevatedFileOperations.h"
#include "products/folders/PluginLocations.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
class ScriptCopyingElevator final : public Talvo::ElevatedFileOperations::Elevator
{
public:
    ScriptCopyingElevator (const juce::File& copyTarget, bool claimsSuccess)
        : copy (copyTarget), claimSuccess (claimsSuccess)
    {
    }

    int runElevated (const juce::File& program, const juce::StringArray& arguments) override
    {
        std::printf ("program %s\n", program.getFullPathName().toRawUTF8());
        for (const auto& argument : arguments)
            std::printf ("argument %s\n", argument.toRawUTF8());
        (void) juce::File (arguments.strings.getLast()).copyFileTo (copy); // the script is the last argument
        return claimSuccess ? 0 : declinedByUser;
    }

private:
    const juce::File copy;
    const bool claimSuccess;
};
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    int exitCode = 0;
    if (Talvo::ElevatedFileOperations::handleCommandLine (arguments, exitCode))
        return exitCode;

    if (arguments.size() != 6 || arguments[0] != "uninstall")
    {
        std::fprintf (stderr, "usage: plugin_locations_helper uninstall|--elevatedfilecopy ...\n");
        return 64;
    }

    ScriptCopyingElevator elevator (juce::File (arguments[4]), arguments[5] == "claim-success");
    Talvo::ElevatedFileOperations::setElevator (&elevator);
    uninstallPlugin (PluginInstallInfo (arguments[1], arguments[2], arguments[3]));
    Talvo::ElevatedFileOperations::setElevator (nullptr);

    juce::DeletedAtShutdown::deleteAll(); // the log the removal started
    return 0;
}
