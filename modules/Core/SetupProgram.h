// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  The two system steps of a self-update: putting the downloaded setup program on disk and starting it. */
namespace Talvo::SetupProgram
{
/** Writes the bytes as a new program file that only the user may read, write and run. A regular file of the
    user's own left under the name by an earlier attempt is removed first; anything else standing there (a link,
    a folder, another user's file) makes the write fail untouched. The file is made new and never reached through
    a link, so nothing planted under the name is ever written to or run. On failure nothing of ours remains under
    the name. Any thread. */
[[nodiscard]] bool writeNewProgram (const juce::File& file, const juce::MemoryBlock& bytes);

/** Starts the program with the arguments, each handed over as it stands (no command line to be split), in a
    session of its own and with none of our open files; it is not waited for. False when it could not be
    started. Any thread. */
[[nodiscard]] bool startDetached (const juce::File& program, const juce::StringArray& arguments);
} // namespace Talvo::SetupProgram
