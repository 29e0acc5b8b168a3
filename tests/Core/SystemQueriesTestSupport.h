// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace SystemQueriesTest
{
/** Runs the helper program built beside the tests; its stdout lines land in `lines`. Returns its exit code.
    With a sandbox it runs as nobody, from a copy in that sandbox. */
inline int runHelper (const juce::String& command, const juce::StringArray& arguments,
                      juce::StringArray* lines = nullptr, const TestSupport::Sandbox* asNobodyIn = nullptr)
{
    juce::StringArray line;
    if (asNobodyIn
        != nullptr) // root passes every permission check: the cases that need a denial run as an ordinary user
    {
        line.addArray ({ "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" });
        line.add (asNobodyIn->programForOtherUsers ("sysqueries_helper").getFullPathName());
    }
    else
    {
        line.add (TestSupport::binaryFolder().getChildFile ("sysqueries_helper").getFullPathName());
    }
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
using TestSupport::ScopedEnvironment;
} // namespace SystemQueriesTest
