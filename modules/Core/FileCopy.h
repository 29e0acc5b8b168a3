// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/FileStatus.h"
#include "Core/FolderWalk.h"

#include <cstdint>
#include <functional>
#include <optional>

/*  The copy and the renames every move of files goes through. The toolkit's own copy ignores a write that stores
    fewer bytes than asked and the closing flush, so a full drive "copies" a file short, and it opens whatever is
    there for reading, so a named pipe holds it for as long as no writer comes. Paths are bytes (Talvo::Path): a name
    need not be UTF-8. Any thread. */
namespace Talvo
{
/** How one copy or move ended. Every outcome but `copied` and `sourceChanged` leaves nothing under the target's name
    that was not there before, and the source as it was. */
enum class CopyResult
{
    copied,        // the target holds the source whole: its bytes, its modification time (a move: the source is gone)
    sourceChanged, // a move only: the copy is whole under the target's name, but the source was changed after it was
                   // read, again at every try, so it stays too (logged)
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

/** Copies a regular file whole or not at all into the target, whose folder exists: into a hidden temporary in the
    temporary folder (the target's own when none is given; it must lie on the target's file system), in chunks with
    every write checked, flushed to the disk and compared in size with the source, then renamed into place with the
    source's modification time and permissions. The stop test is asked before every chunk, so that a stop returns
    soon even within a large file. A symbolic link is copied as a link, never followed. When given, `copiedFrom`
    receives the source's stamp as it was read and `checksum` the CRC-32C of the bytes copied (0 for a link): a later
    look tells whether the source is still what was copied (isUnchangedSince). */
[[nodiscard]] CopyResult copyFile (const Path& source, const Path& target, ExistingTarget existing,
                                   const std::function<bool()>& shouldStop = {}, const Path& temporaryFolder = {},
                                   FileStamp* copiedFrom = nullptr, std::uint32_t* checksum = nullptr);

/** The CRC-32C of the regular file's bytes; none when it cannot be read whole (or is no regular file). */
std::optional<std::uint32_t> checksumOfFile (const Path& file);

/** Whether the source is still the version a copy was made of: the same stamp, and where its drive keeps coarse
    times (keepsCoarseTimes) the same bytes too, read again now. A source may be deleted after its copy only while
    this holds. */
bool isUnchangedSince (const Path& source, const FileStamp& copiedFrom, std::uint32_t checksum);

/** Gives a regular file or a symbolic link the target's name: a rename on one file system, else copyFile, a sync of
    the target's folder, and the deletion of the source only once it is found unchanged since it was read
    (isUnchangedSince) (a source
    changed meanwhile is copied again, a few times at most; see CopyResult::sourceChanged). A source that cannot be
    deleted takes its copy back away, and the move fails. */
[[nodiscard]] CopyResult moveFile (const Path& source, const Path& target, ExistingTarget existing,
                                   const std::function<bool()>& shouldStop = {}, const Path& temporaryFolder = {});

/** Renames without ever replacing what is at the target: the kernel's own test where the file system has one, else
    a look first. False with errno EEXIST when something is there, EXDEV across file systems. */
[[nodiscard]] bool renameWithoutReplacing (const Path& from, const Path& to);

/** Makes a new folder in the parent, private to the user, named by the prefix and six characters nobody else's
    folder there has; an empty path when it cannot. */
Path makeUniqueFolder (const Path& parent, const std::string& prefix);

/** Writes the folder's entries to the disk: after a rename into it, before the source of what was renamed or copied
    there goes. */
bool syncFolder (const Path& folder);
} // namespace Talvo
