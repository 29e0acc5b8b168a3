// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry. The elevated copy started through pkexec has no display: its switch is handled before JUCE
// starts, so that mode never opens a display connection, takes a lock or writes a log line.
#include "shell/LumoraApplication.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/SessionBus.h"

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new LumoraApplication();
}
} // namespace

int main (int argc, char* argv[])
{
    // Before JUCE starts: it asks gsettings for the desktop's scale and theme, and outside a desktop session that
    // would launch a bus which outlives us.
    Talvo::SessionBus::forbidAutolaunch();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (int exitCode = 0; Talvo::ElevatedFileOperations::handleCommandLine (arguments, exitCode))
        return exitCode;

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
