// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*  The copy every file move that may cross drives goes through. The toolkit's own copy ignores a write that
    stores fewer bytes than asked and the closing flush, so a full drive "copies" a file short, and it opens
    whatever is there for reading, so a named pipe holds it for as long as no writer comes. Any thread. */
namespace Talvo
{
/** How one copy or move ended. Every outcome but `copied` leaves nothing under the target's name that was not there
    before, and the source as it was. */
enum class CopyResult
{
    copied,        // the target holds the source whole: its bytes, its modification time (a move: the source is gone)
    stopped,       // the stop test asked for it
    failed,        // a read, write, flush or rename failed, or the source changed size meanwhile (the reason is logged)
    notRegularFile // a pipe, socket or device, or nothing at all: never opened, left where it is (logged)
};

/** Whether a target that exists already may be replaced. */
enum class ExistingTarget
{
    keep,   // an existing target fails the copy and stays as it is
    replace // the finished copy takes the target's name, as a rename would
};

/** Copies a regular file whole or not at all into the target, whose folder exists: into a hidden temporary name in
    the target's folder first (see isCopyLeftover), in chunks with every write checked, flushed to the disk and
    compared in size with the source, then renamed into place with the source's modification time and permissions.
    The stop test is asked before every chunk, so that a stop returns soon even within a large file. A symbolic link
    is copied as a link, never followed. */
[[nodiscard]] CopyResult copyFile (const juce::File& source, const juce::File& target, ExistingTarget existing,
                                   const std::function<bool()>& shouldStop = {});

/** Gives a regular file or a symbolic link the target's name: a rename on one file system, else copyFile and then
    the deletion of the source, only once the copy is whole (a source that cannot be deleted takes its copy back
    away, and the move fails). */
[[nodiscard]] CopyResult moveFile (const juce::File& source, const juce::File& target, ExistingTarget existing,
                                   const std::function<bool()>& shouldStop = {});

/** True for what a copy left behind when its process ended mid-copy: a hidden temporary copyFile makes, whose
    process is gone. It holds part of a file whose source is still in place, so it is litter for the moves to
    remove, never content to carry along. */
bool isCopyLeftover (const juce::File& file);
} // namespace Talvo
