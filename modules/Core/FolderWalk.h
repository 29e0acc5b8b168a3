// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

/*  Walks of the folders that the user, a plug-in or a product writes into. A name there is whatever bytes its writer
    chose: a plug-in run through Wine, a file browser or an archive may leave one that is not UTF-8 (Latin-1, an
    overlong sequence, a lone continuation byte), which a juce::String cannot hold and JUCE's own directory iterators
    mishandle. So these walks take and give paths as the file system spells them, bytes in a std::filesystem::path,
    and never follow a symbolic link. Any thread. */
namespace Talvo
{
/** A path as the file system spells it. */
using Path = std::filesystem::path;

/** What stands at a path, links not followed. */
enum class EntryType
{
    none,
    file,
    folder,
    link,
    other // a device, pipe or socket: nothing content holds, and nothing that copies (its reading could wait for good)
};

/** What stands at the path, the link itself where it is one. */
EntryType entryType (const Path& item);

/** One entry of a folder. */
struct FolderEntry
{
    Path path; // the folder's path joined with the entry's name
    EntryType type;
};

/** The folder's entries (not "." and ".."), each named as stored, in the order the file system gives them. Empty
    when the folder cannot be read; `complete`, when given, tells whether it was read to its end. */
std::vector<FolderEntry> listFolder (const Path& folder, bool* complete = nullptr);

/** What a walk does after visiting an entry. */
enum class WalkStep
{
    carryOn,      // into the entry, when it is a folder, then on
    skipChildren, // on, without looking into the entry
    stop          // nothing more
};

/** Visits every entry below the folder, a folder before what it holds, a link as the link. Returns false when a
    visit asked to stop. A folder that cannot be read is visited and passed over. */
bool walkFolder (const Path& folder, const std::function<WalkStep (const FolderEntry&)>& visit);

/** The regular files below the folder, links not followed. */
juce::int64 countFiles (const Path& folder);

/** The bytes of the regular files below the folder, links not followed. */
juce::int64 sizeOfFiles (const Path& folder);

/** Deletes the item: a file, a link (never what it points to) or a folder with everything in it. True when nothing is
    left at the path. */
bool removeItem (const Path& item);

/** Deletes the folder if it holds nothing; never follows a link. True when it went. */
bool removeEmptyFolder (const Path& folder);

/** The path of the file; an empty file gives an empty path. */
Path pathOf (const juce::File& file);

/** The path's bytes as text when they are UTF-8; none when they are not (a juce::String cannot hold them). */
std::optional<juce::String> textOf (const Path& path);

/** The file at the absolute path when its bytes are UTF-8; none when they are not (a juce::File cannot name it). */
std::optional<juce::File> fileAt (const Path& path);

/** The path as text for a log line or a message: UTF-8 as it stands, every byte that is not part of a well-formed
    UTF-8 sequence as U+FFFD. */
juce::String displayPath (const Path& path);

/** The path below the folder that leads to the item, as bytes; empty when the item does not lie below it (by
    spelling). */
Path relativePathBelow (const Path& item, const Path& folder);
} // namespace Talvo
