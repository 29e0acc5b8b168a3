// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the application's main, which hands its arguments to ElevatedFileOperations before anything else
// starts: started with "--elevatedfilecopy DIGEST SCRIPT" it runs the script when it has that digest, and exits
// with the script's code.
//
// Without the switch it runs one batch, so that a test can run a batch as another user:
//     elevated_copy --batch decline|claim-success SCRIPT-COPY {delete PATH | mkdir PATH | move SOURCE DESTINATION}...
// Its elevator copies the script to SCRIPT-COPY and then declines, or claims that the script succeeded without
// running it. The process exits with the batch's result.
#include "Core/ElevatedFileOperations.h"

#include <juce_events/juce_events.h>

namespace
{
class ScriptCopyingElevator final : public Talvo::ElevatedFileOperations::Elevator
{
public:
    ScriptCopyingElevator (const juce::File& copyTarget, bool claimsSuccess)
        : copy (copyTarget), claimSuccess (claimsSuccess)
    {
    }

    int runElevated (const juce::File&, const juce::StringArray& arguments) override
    {
        (void) juce::File (arguments.strings.getLast()).copyFileTo (copy); // the script is the last argument
        return claimSuccess ? 0 : declinedByUser;
    }

private:
    const juce::File copy;
    const bool claimSuccess;
};

int runBatch (const juce::StringArray& arguments)
{
    if (arguments.size() < 3 || arguments[0] != "--batch")
        return 64;

    Talvo::ElevatedFileOperations operations;
    for (int i = 3; i < arguments.size(); ++i)
    {
        if (arguments[i] == "delete" && i + 1 < arguments.size())
            operations.deleteItem (juce::File (arguments[++i]));
        else if (arguments[i] == "mkdir" && i + 1 < arguments.size())
            operations.createFolder (juce::File (arguments[++i]));
        else if (arguments[i] == "move" && i + 2 < arguments.size())
        {
            operations.moveFile (juce::File (arguments[i + 1]), juce::File (arguments[i + 2]));
            i += 2;
        }
        else
            return 64;
    }

    ScriptCopyingElevator elevator (juce::File (arguments[2]), arguments[1] == "claim-success");
    Talvo::ElevatedFileOperations::setElevator (&elevator);
    const int result = operations.execute (true);
    Talvo::ElevatedFileOperations::setElevator (nullptr);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    int exitCode = 0;
    if (Talvo::ElevatedFileOperations::handleCommandLine (arguments, exitCode))
        return exitCode;

    const int result = runBatch (arguments);
    juce::DeletedAtShutdown::deleteAll(); // the log a batch may have started
    return result;
}
