// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/folders/ItemMove.h"
#include "products/folders/MoveRecord.h"

/** The move of whole folders' content (the user's content, a library), in the one shape every folder move takes:
    plan, bring, adopt, finish, and put back on any failure or stop.
    - Plan: findObstacle, before anything moves.
    - Bring: everything below each old folder goes into the move's staging folder, on the new folders' file system:
      renamed where it can be (which can be renamed back), else copied whole (the copy is all there is to undo).
    - Adopt: the caller makes the new folders the settings' own and saves the settings to the disk.
    - Finish: what was brought takes its place in the new folders, they are synced, and only then do the copied sources
      go that are still what was copied.
    - Late arrivals: what a plug-in saved into an old folder after its listing is brought by the same rule once the
      settings name the new folders, or named.
    Until the adoption the old folders hold, or get back, everything; from it on, the new ones do. The record, written
    before the first item moves, lets the next start finish or undo a move that was cut short (recover). A move runs on
    a job's thread; the recovery on the message thread, at the start. */
class StagedMove
{
public:
    StagedMove (MoveRecord& recordToKeep, Collision collisionInPlace, Talvo::StopTest stopTest);

    /** Why the folder cannot move into the target, or an empty path: the first item below `from` whose place below
        `to` holds something it cannot be merged with (a folder where a file stands, or the reverse; with
        Collision::keepItem also a file or link that holds something else). */
    Talvo::Path findObstacle (const Talvo::Path& from, const Talvo::Path& to) const;

    /** Makes the staging folder in the folder, which lies on the new folders' file system, and writes the record. */
    [[nodiscard]] bool begin (const Talvo::Path& stagingParent);

    /** Records the folders, then brings everything below the old one into the staging folder; nothing when the two
        are one folder, or the old one is none. A folder that holds the staging folder (a new root inside the old
        folder) is left where it is, and what it holds. False when the stop test answered true, or an item could be
        neither renamed nor copied whole, or a folder could not be read whole (report.failure). */
    [[nodiscard]] bool bring (const MoveRecord::Folders& folders);

    /** Not adopted: everything brought goes back to its place (a place taken meanwhile keeps its file, the brought
        one takes a free name beside it), then the staging folder and the record go. */
    void putBack();

    /** Adopted: see the class. Files and links that the new folder has with other content keep theirs; the brought
        one takes a free name. Sources that changed since they were copied, or cannot be deleted, stay
        (report.stayed); what arrived in an old folder meanwhile follows, or is named (report.notBrought). What
        could not take its place is report.failure, and waits in report.waitingIn with the record, for the next
        start. The stop test is asked between items, but its answer stops nothing any more. */
    void finish();

    /** A folder of the record's that cannot be reached now, or an empty path: the staging folder, a new folder, or
        an old one that may hold what the move left, when neither it nor the folder above it is there (a drive that
        is away). A recovery then waits: it would take what it cannot see as whole. */
    static Talvo::Path unreachableFolder (const MoveRecord& record, bool adopted);

    /** Finishes (adopted) or undoes a move of this kind that the record shows was cut short, and removes its staging
        folder and the record when nothing of the move is left in it. The copied sources that go are those the new
        folder holds a copy of, with their size and bytes. True when it ended whole; else report.waitingIn names the
        staging folder that keeps what is left, and the record stays for the next start. Nothing is done while a
        folder is unreachable (unreachableFolder): false. */
    static bool recover (MoveRecord& record, bool adopted, ItemReport& report);

    const Talvo::Path& getStagingFolder() const { return staging; }

    ItemReport report;

private:
    struct Step
    {
        Talvo::Path source, staged, target;
        bool renamed;
    };

    bool bringChildren (const Talvo::Path& folder, const Talvo::Path& stagedFolder, const Talvo::Path& targetFolder,
                        const std::vector<Talvo::Path>& chain);
    bool bringItem (const Talvo::Path& item, const Talvo::Path& staged, const Talvo::Path& target);
    void bringLateArrivals();
    std::vector<Talvo::Path> chainTo (const Talvo::Path& from) const;
    void removeStaging();

    MoveRecord& record;
    const Collision collision;
    const Talvo::StopTest shouldStop;
    Talvo::Path staging;
    std::vector<Step> steps;
    std::vector<CopiedSource> copied;
    bool isWhole = true; // every put-back or placement so far succeeded: the staging folder holds nothing of the user's
};
