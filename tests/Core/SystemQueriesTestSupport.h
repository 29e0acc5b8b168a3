// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace SystemQueriesTest
{
/** Runs the helper program built beside the tests; its stdout lines land in `lines`. Returns its exit code. */
inline int runHelper (const juce::String& command, const juce::StringArray& arguments, juce::StringArray* lines = nullptr,
                      bool asNobody = false)
{
    juce::StringArray line;
    if (asNobody) // root passes every permission check: the cases that need a denial run as an ordinary user
        line.addArray ({ "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" });
    line.add (TestSupport::binaryFolder().getChildFile ("sysqueries_helper").getFullPathName());
    line.add (command);
    line.addArray (arguments);

    juce::String output;
    const int exitCode = TestSupport::runProcess (line, &output);
    if (lines != nullptr)
        *lines = juce::StringArray::fromLines (output.trimEnd());
    return exitCode;
}

/** Writes the bytes as a new file, making its folder first. A plain write: no flushing to the disk (truncating
    a file in place makes some file systems flush it on close), and no draw from the framework's shared random
    generator (whose next numbers a test may be counting on). */
inline juce::File writeFile (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    return file;
}

inline juce::File writeFile (const juce::File& file, const juce::String& text)
{
    return writeFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
/** Sets (or, with nothing, removes) an environment variable for one scope, then puts the old value back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variable, std::optional<juce::String> value) : name (variable)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        set (value);
    }
    ~ScopedEnvironment() { set (previous); }

private:
    void set (const std::optional<juce::String>& value)
    {
        if (value)
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<juce::String> previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};
} // namespace SystemQueriesTest
