// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/FolderWalk.h"

#include <cstdint>
#include <optional>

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

/** Which file stands at a path and which version of it: a file rewritten in place keeps its device and inode but
    not its size or time, and one replaced by another keeps neither. */
struct FileStamp
{
    std::uint64_t device = 0, inode = 0;
    juce::int64 size = 0;
    juce::int64 modifiedNs = 0; // nanoseconds since 1970

    bool operator== (const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
    bool operator!= (const FileStamp& other) const { return ! operator== (other); }
};

/** The stamp of what stands at the path, links not followed; none when nothing does. Any thread. */
std::optional<FileStamp> stampOf (const Path& path);

/** Whether the file system holding the path keeps modification times coarser than the kernel's: FAT, exFAT and
    NTFS drives, any file system in user space, and network shares. There a file rewritten in place with as many bytes
    within one tick of its clock keeps its whole stamp, and only its bytes tell the versions apart. True when the file
    system cannot be asked. Any thread. */
bool keepsCoarseTimes (const Path& path);

/** The longest name, in bytes, that the file system holding the folder takes for an entry; 255 when it cannot be
    asked. Any thread. */
size_t nameLimitOf (const Path& folder);

/** Whether the two paths name one folder, links followed: the same device and inode, or, where a file system gives
    one folder several inode numbers (a case-insensitive drive through FUSE gives each spelling its own), a name made
    in one is found in the other. A link, a case-insensitive drive and a bind mount give a folder several spellings.
    False when either is no folder. Any thread. */
bool isSameFolder (const Path& a, const Path& b);

/** Whether the two paths name one entry, links not followed: the same device and inode, or names that differ only in
    case in one folder of a file system that ignores case. Any thread. */
bool isSameItem (const Path& a, const Path& b);

/** Whether the folder lies inside the other (at any depth), by identity rather than by spelling. Any thread. */
bool isInsideFolder (const Path& folder, const Path& container);
} // namespace Talvo
