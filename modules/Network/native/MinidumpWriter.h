// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo::MinidumpWriter
{
/** A module's file version as a version resource holds it: four 16-bit numbers. */
struct FileVersion
{
    juce::uint16 major = 0, minor = 0, build = 0, revision = 0;
};

/** Makes the process write a minidump to the file when it dies of a fatal signal (a bad memory access, an illegal
    or faulting instruction, a bad system call or an abort), then die of that signal as it would have without us.

    The dump holds a header, a stream directory, the system information, the module list (the running executable
    first, with the given file version, then every shared object loaded now), the crashing thread with its
    registers and its stack up to the stack's end (nothing above it: neither the arguments, environment and
    auxiliary vector above the main thread's stack nor the thread-local storage above another thread's), and the
    exception record (the signal number as exception code, the signal's code as flags). Everything but the crash itself
   is laid out here, so the handler only fills in the crash and writes: no allocation, no locks, no text formatting. The
   file is made with mode 0600, and only as a new file: when something already lies at the target's name (another
   instance's dump), a numbered sibling free at preparation
    ("name(2).dmp", ...) takes the dump instead.

    A later call replaces the target and the prepared dump. The calling thread gets an alternate signal stack, so
    a stack overflow on it still leaves a dump; other threads' crashes are handled on their own stacks.
    Returns false when the path is empty or too long for the system, or the handler could not be installed.
    Any thread. */
[[nodiscard]] bool install (const juce::File& dumpFile, FileVersion executableVersion);
} // namespace Talvo::MinidumpWriter
