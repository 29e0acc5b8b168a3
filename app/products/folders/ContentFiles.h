// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  File steps the content migrations share. Any thread. */

/** The file at the relative path below the folder. Joined as text: juce::File::getChildFile would read a path
    that begins with "~" (a user's own folder or file may be named so) as one below a home folder. */
juce::File childOf (const juce::File& folder, const juce::String& relativePath);

/** Copies the file over the target and gives the copy the source's modification time, as a copy on Windows does:
    the merges compare times so that the newer file wins, and a fresh time would make any first copy the newest.
    False when the copy failed; a time that cannot be set is logged. */
[[nodiscard]] bool copyFileKeepingTime (const juce::File& source, const juce::File& target);

/** What moveWithoutOverwriting did. */
enum class MoveResult
{
    moved,            // the source now has the target's name
    duplicateRemoved, // the target already held the same bytes: the source, a redundant copy, was deleted
    keptBoth,         // the target holds something else: both stay, the collision is logged
    failed            // the move or the deletion failed (logged); the source stays
};

/** Gives the file a new name without ever replacing what the user already has there: the target's folder is
    created when missing, and an existing target is never overwritten (see MoveResult). */
MoveResult moveWithoutOverwriting (const juce::File& source, const juce::File& target);
