// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/FileCopy.h"
#include "Core/StopTest.h"

#include <vector>

/*  The one rule by which every folder move, put-back and content migration gives a file, link or folder a new place:
    never over what is there, never deleting the only copy. Two names of one entry (a link, a case-insensitive drive,
    a bind mount) are one entry, found by identity rather than by spelling; a target is "already there" only when it
    is another file with the same bytes (or another link to the same place). Paths are bytes. Any thread. */

/** What to do when the target holds something else. */
enum class Collision
{
    freeName, // the item takes a free name beside the target, as "A(2).plr" beside "A.plr"
    keepItem  // the item stays where it is
};

/** What moveItem did. */
enum class ItemOutcome
{
    moved,      // the item stands at the target, or at a free name beside it
    redundant,  // the target held the same already, so the item went
    sameEntry,  // the target is the item under another spelling: renamed in place, nothing deleted
    kept,       // something of it stays where it was (see ItemReport)
    notMovable, // a pipe, socket or device: never opened, left where it is
    stopped,
    failed
};

/** What a move left where it was, and why. */
struct ItemReport
{
    std::vector<Talvo::Path> notMovable; // pipes, sockets, devices
    std::vector<Talvo::Path> kept;       // the target held something else (Collision::keepItem)
    std::vector<Talvo::Path> stayed;     // copied, but changed since or not deletable: in both places
    std::vector<Talvo::Path> notBrought; // arrived in an old folder during the move, and could not follow it
    Talvo::Path failure;                 // the first item that could be neither moved nor copied whole
    Talvo::Path waitingIn;               // the staging folder that still holds what could not take its place
};

/** Gives the item (a file, a link as the link, or a folder with everything in it) the target's place: a rename
    without replacing where both lie on one file system, else a whole copy (into the temporary folder first, when
    given) and the deletion of each source file only once its copy is on the disk and the source is found unchanged.
    A folder the target holds already takes the item's content item by item. The target's folder is made when
    missing. */
ItemOutcome moveItem (const Talvo::Path& item, const Talvo::Path& target, Collision collision, ItemReport& report,
                      const Talvo::StopTest& shouldStop = {}, const Talvo::Path& temporaryFolder = {});

/** A copied source file and what it was when it was read: it may go only while it is still that. */
struct CopiedSource
{
    Talvo::Path path;
    Talvo::FileStamp stamp;
    Talvo::Path copy;           // where its copy was made
    std::uint32_t checksum = 0; // of the bytes copied
};

/** Copies a file, a link (as a link) or a folder with everything in it to the target, which does not exist, each
    file whole or not at all; a pipe, socket or device is left out (report.notMovable). Each file copied is added to
    `copied`, when given. False when a copy failed (report.failure) or the stop test, asked before each item, answered
    true. */
bool copyItemWhole (const Talvo::Path& source, const Talvo::Path& target, ItemReport& report,
                    const Talvo::StopTest& shouldStop = {}, std::vector<CopiedSource>* copied = nullptr,
                    const Talvo::Path& temporaryFolder = {});

/** Deletes each copied source that is still what was copied (Talvo::isUnchangedSince), after the folders holding their
   copies are on the disk; the others go into report.stayed. Then the empty folders below `top` (when given) and `top`
   itself (removeEmptiedFolders). `pace`, when given, is called before each deletion; its answer does not stop them. */
void removeCopiedSources (const std::vector<CopiedSource>& copied, const Talvo::Path& top, ItemReport& report,
                          const Talvo::StopTest& pace = {});

/** Removes the empty folders below the folder, inner ones first, and then the folder itself when it is empty. */
void removeEmptiedFolders (const Talvo::Path& folder);

/** Whether the two regular files hold the same bytes. */
bool haveSameBytes (const Talvo::Path& a, const Talvo::Path& b);

/** A name beside the target that nothing has: "A(2).plr", "A(3).plr" ... for "A.plr". Within the drive's limit for
    a name: a long name's stem is shortened (never inside a character), its extension kept. */
Talvo::Path freeNameFor (const Talvo::Path& target);

/** Makes the folder with its missing parents. */
bool makeFolders (const Talvo::Path& folder);
