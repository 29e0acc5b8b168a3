// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*  File steps the content migrations share. Any thread. */

/** The file at the relative path below the folder. Joined as text: juce::File::getChildFile would read a path
    that begins with "~" (a user's own folder or file may be named so) as one below a home folder. */
juce::File childOf (const juce::File& folder, const juce::String& relativePath);

/** What stands at a path, links not followed. */
enum class EntryType
{
    none,
    file,
    folder,
    link,
    other // a device, pipe or socket: nothing content holds, and nothing that copies (its reading could wait for good)
};

/** What stands at the path of the item, the link itself where it is one. */
EntryType entryType (const juce::File& item);

/** What moveWithoutOverwriting did. */
enum class MoveResult
{
    moved,            // the source now has the target's name
    duplicateRemoved, // the target already held the same bytes: the source, a redundant copy, was deleted
    keptBoth,         // the target holds something else: both stay, the collision is logged
    failed            // the move or the deletion failed (logged); the source stays
};

/** Gives the file a new name without ever replacing what the user already has there: the target's folder is
    created when missing, and an existing target is never overwritten (see MoveResult). Across drives the file is
    copied whole (Talvo::moveFile) before its source goes; a pipe, socket or device stays where it is. */
MoveResult moveWithoutOverwriting (const juce::File& source, const juce::File& target);

/** Copies a file, a link (as a link) or a folder with everything in it to the target, which does not exist, each
    file whole or not at all (Talvo::copyFile); a pipe, socket or device is left out. False when anything was left
    out (logged) or the stop test answered true, which it is asked before each item of a folder. */
bool copyItemWhole (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop = {});
