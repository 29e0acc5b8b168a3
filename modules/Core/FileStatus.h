// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** What one look at a path tells about the file there, links followed. Verification asks this of every file of a
    product: one system call, where asking juce::File for existence, size and time costs four. */
struct FileStatus
{
    bool isFile = false; // a regular file: not a folder, nor anything (a pipe, a device) whose reading could block
    juce::int64 size = 0;
    juce::Time modified; // to the millisecond
};

/** The status of the file at the path; isFile is false when there is none. Any thread. */
FileStatus getFileStatus (const juce::File& file);
} // namespace Talvo
