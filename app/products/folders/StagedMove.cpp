// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/StagedMove.h"

#include "Core/Logging.h"

#include <algorithm>
#include <cerrno>
#include <set>

using Talvo::EntryType;
using Talvo::Path;
using Talvo::StopTest;

namespace
{
Path pathOfText (const juce::String& path)
{
    return Path (path.toStdString());
}

/** At a start after a crash, what the move read is not known any more: a copy is told from the user's own file by
    its size and bytes. Times cannot tell, since a drive may keep them to the second. */
bool looksLikeCopyOf (const Path& copy, const Path& source)
{
    const auto a = Talvo::stampOf (copy), b = Talvo::stampOf (source);
    return a && b && Talvo::entryType (copy) == EntryType::file && Talvo::entryType (source) == EntryType::file
           && a->size == b->size && ! Talvo::isSameItem (copy, source) && haveSameBytes (copy, source);
}

/** Neither the folder nor the one above it is there: a drive that is away, rather than a folder the move emptied. */
bool isUnreachable (const Path& folder)
{
    return ! folder.empty() && Talvo::entryType (folder) != EntryType::folder
           && Talvo::entryType (folder.parent_path()) != EntryType::folder;
}

/** Removes the files below `folder` that `other` holds a copy of at the same place. */
void removeFilesCopiedTo (const Path& folder, const Path& other, ItemReport& report)
{
    std::vector<Path> copies;
    (void) Talvo::walkFolder (
        folder,
        [&] (const Talvo::FolderEntry& entry)
        {
            if (entry.type == EntryType::file
                && looksLikeCopyOf (other / Talvo::relativePathBelow (entry.path, folder), entry.path))
                copies.push_back (entry.path);
            return Talvo::WalkStep::carryOn;
        });
    for (const auto& file : copies)
        if (std::error_code error; ! std::filesystem::remove (file, error))
            report.stayed.push_back (file);
}
} // namespace

StagedMove::StagedMove (MoveRecord& recordToKeep, Collision collisionInPlace, StopTest stopTest)
    : record (recordToKeep), collision (collisionInPlace), shouldStop (std::move (stopTest))
{
}

Path StagedMove::findObstacle (const Path& from, const Path& to) const
{
    Path obstacle;
    (void) Talvo::walkFolder (
        from,
        [&] (const Talvo::FolderEntry& entry)
        {
            const auto target = to / Talvo::relativePathBelow (entry.path, from);
            const auto targetType = Talvo::entryType (target);
            if (targetType == EntryType::none || entry.type == EntryType::other)
                return Talvo::WalkStep::skipChildren; // moves whole, or stays where it is
            if (entry.type == EntryType::folder && targetType == EntryType::folder)
                return Talvo::WalkStep::carryOn;

            const auto clash =
                (entry.type == EntryType::folder) != (targetType == EntryType::folder)
                || (collision == Collision::keepItem && ! Talvo::isSameItem (entry.path, target)
                    && ! (entry.type == targetType && entry.type == EntryType::file
                          && haveSameBytes (entry.path, target))
                    && ! (entry.type == targetType && entry.type == EntryType::link
                          && std::filesystem::read_symlink (entry.path) == std::filesystem::read_symlink (target)));
            if (! clash)
                return Talvo::WalkStep::skipChildren;
            obstacle = target;
            return Talvo::WalkStep::stop;
        });
    return obstacle;
}

bool StagedMove::begin (const Path& stagingParent)
{
    if (! makeFolders (stagingParent))
        return false;

    // Private to the user, and named so that nothing else has it.
    staging = Talvo::makeUniqueFolder (stagingParent, ".lumora-move-");
    if (staging.empty())
    {
        Talvo::Logging::log ("Could not make a staging folder in " + Talvo::displayPath (stagingParent), 4);
        return false;
    }
    record.staging.add (juce::String (staging.native()));
    if (record.write())
        return true;
    removeStaging();
    return false;
}

std::vector<Path> StagedMove::chainTo (const Path& from) const
{
    // The folders from the old folder down to the staging folder, when a new root lies inside the old folder.
    std::error_code error;
    const auto real = std::filesystem::canonical (staging, error);
    if (error || ! Talvo::isInsideFolder (staging, from))
        return {};

    std::vector<Path> chain;
    for (auto folder = real; folder != folder.parent_path(); folder = folder.parent_path())
    {
        chain.insert (chain.begin(), folder.filename());
        if (Talvo::isSameFolder (folder.parent_path(), from))
            return chain;
    }
    return {};
}

bool StagedMove::bring (const MoveRecord::Folders& folders)
{
    record.folders.push_back (folders);
    if (! record.write())
        return false;

    const auto from = pathOfText (folders.from), to = pathOfText (folders.to);
    if (Talvo::entryType (from) != EntryType::folder || Talvo::isSameFolder (from, to))
        return true;
    return bringChildren (from, staging / folders.key.toStdString(), to, chainTo (from));
}

bool StagedMove::bringChildren (const Path& folder, const Path& stagedFolder, const Path& targetFolder,
                                const std::vector<Path>& chain)
{
    bool complete = false;
    const auto children = Talvo::listFolder (folder, &complete);
    if (! complete)
    {
        // What the listing could not show would stay where no setting names it.
        Talvo::Logging::log ("Could not read the whole folder " + Talvo::displayPath (folder), 4);
        report.failure = folder;
        return false;
    }
    for (const auto& child : children)
    {
        if (shouldStop && shouldStop())
            return false;

        const auto name = child.path.filename();
        if (! chain.empty())
        {
            if (chain.size() == 1 && name == chain.front())
                continue; // the staging folder itself

            // On the way down to the staging folder: looked up by the file system, which knows its own spellings.
            auto rest = Path();
            for (auto part = chain.begin() + 1; part != chain.end(); ++part)
                rest /= *part;
            if (chain.size() > 1 && child.type == EntryType::folder
                && Talvo::entryType (child.path / rest) == EntryType::folder)
            {
                if (chain.size() == 2)
                    continue; // the new root: what it holds is no old content
                if (! bringChildren (child.path, stagedFolder / name, targetFolder / name,
                                     std::vector<Path> (chain.begin() + 1, chain.end())))
                    return false;
                continue;
            }
        }

        if (! bringItem (child.path, stagedFolder / name, targetFolder / name))
            return false;
    }
    return true;
}

bool StagedMove::bringItem (const Path& item, const Path& staged, const Path& target)
{
    if (Talvo::entryType (item) == EntryType::other)
    {
        // Never opened: a pipe would hold the move until a writer came.
        Talvo::Logging::log ("Not a file or folder, left in place: " + Talvo::displayPath (item), 3);
        report.notMovable.push_back (item);
        return true;
    }

    if (! makeFolders (staged.parent_path()))
    {
        report.failure = item;
        return false;
    }
    if (Talvo::renameWithoutReplacing (item, staged))
    {
        steps.push_back ({ item, staged, target, true });
        return true;
    }

    // Another drive, or a source folder the user may read but not change: a whole copy, its temporaries in the staging
    // folder, and the source stays until the end.
    if (copyItemWhole (item, staged, report, shouldStop, &copied, staging))
    {
        steps.push_back ({ item, staged, target, false });
        return true;
    }
    (void) Talvo::removeItem (staged);
    return false;
}

void StagedMove::putBack()
{
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    {
        // A copy is all there is to undo; a renamed item goes back, beside whatever took its place meanwhile.
        const auto undone =
            step->renamed ? moveItem (step->staged, step->source, Collision::freeName, report) != ItemOutcome::failed
                          : Talvo::removeItem (step->staged);
        if (! undone)
        {
            isWhole = false;
            Talvo::Logging::log ("Could not put back " + Talvo::displayPath (step->source) + " from "
                                     + Talvo::displayPath (step->staged),
                                 4);
        }
    }
    steps.clear();
    removeStaging();
}

void StagedMove::finish()
{
    // The stop test is still asked between items, where a test build may hold the move, but from the adoption on the
    // move ends whole: its answer stops nothing.
    std::set<Path> placedIn;
    for (const auto& step : steps)
    {
        if (shouldStop)
            (void) shouldStop();
        if (moveItem (step.staged, step.target, collision == Collision::keepItem ? Collision::freeName : collision,
                      report)
            == ItemOutcome::failed)
            isWhole = false;
        placedIn.insert (step.target.parent_path());
    }
    // Every name on the disk before the only other copies go.
    for (const auto& folder : placedIn)
        (void) Talvo::syncFolder (folder);

    removeCopiedSources (copied, {}, report, shouldStop);
    for (const auto& step : steps)
        if (! step.renamed)
            removeEmptiedFolders (step.source);
    steps.clear();
    copied.clear();
    bringLateArrivals();
    if (! isWhole)
        report.waitingIn = staging;
    removeStaging();
}

void StagedMove::bringLateArrivals()
{
    // Until the adoption the settings on the disk named the old folders, and a plug-in saves where they say: what it
    // saved after a folder was listed is there now, beside what stayed on purpose.
    std::set<Path> leftOnPurpose (report.stayed.begin(), report.stayed.end());
    leftOnPurpose.insert (report.notMovable.begin(), report.notMovable.end());
    leftOnPurpose.insert (report.kept.begin(), report.kept.end());

    std::vector<Path> movesInto { staging };
    for (const auto& folders : record.folders)
        movesInto.push_back (pathOfText (folders.to));

    for (const auto& folders : record.folders)
    {
        const auto from = pathOfText (folders.from), to = pathOfText (folders.to);
        if (Talvo::entryType (from) != EntryType::folder || Talvo::isSameFolder (from, to))
            continue;

        std::vector<Path> arrivals;
        (void) Talvo::walkFolder (from,
                                  [&] (const Talvo::FolderEntry& entry)
                                  {
                                      if (entry.type != EntryType::folder)
                                      {
                                          if (leftOnPurpose.count (entry.path) == 0)
                                              arrivals.push_back (entry.path);
                                          return Talvo::WalkStep::carryOn;
                                      }
                                      // A new folder, or the staging folder, inside an old one holds nothing old.
                                      const auto holdsNewFolder =
                                          std::any_of (movesInto.begin(), movesInto.end(),
                                                       [&] (const Path& folder) {
                                                           return Talvo::isSameFolder (entry.path, folder)
                                                                  || Talvo::isInsideFolder (folder, entry.path);
                                                       });
                                      return holdsNewFolder ? Talvo::WalkStep::skipChildren : Talvo::WalkStep::carryOn;
                                  });

        for (const auto& item : arrivals)
        {
            const auto failureBefore = report.failure;
            if (moveItem (item, to / Talvo::relativePathBelow (item, from),
                          collision == Collision::keepItem ? Collision::keepItem : Collision::freeName, report, {},
                          staging)
                == ItemOutcome::failed)
            {
                report.failure = failureBefore; // it stays where it was, and is named
                report.notBrought.push_back (item);
            }
        }
        removeEmptiedFolders (from);
    }
}

void StagedMove::removeStaging()
{
    if (! isWhole)
    {
        Talvo::Logging::log ("Kept the staging folder " + Talvo::displayPath (staging)
                                 + " and the move's record: the next start ends the move",
                             4);
        return;
    }
    if (! staging.empty() && ! Talvo::removeItem (staging))
        Talvo::Logging::log ("Could not remove the staging folder " + Talvo::displayPath (staging), 3);
    record.remove();
}

Path StagedMove::unreachableFolder (const MoveRecord& record, bool adopted)
{
    const auto staging = record.staging.isEmpty() ? Path() : pathOfText (record.staging[0]);
    if (isUnreachable (staging))
        return staging;
    for (const auto& folder : { record.to, adopted || record.folders.empty() ? record.from : juce::String() })
        if (isUnreachable (pathOfText (folder)))
            return pathOfText (folder);
    for (const auto& folders : record.folders)
    {
        const auto from = pathOfText (folders.from), to = pathOfText (folders.to);
        // An old folder matters when something of it was brought, or, once adopted, copied sources may stand in it.
        const auto broughtFrom =
            ! staging.empty() && Talvo::entryType (staging / folders.key.toStdString()) == EntryType::folder;
        if (isUnreachable (to))
            return to;
        if ((adopted || broughtFrom) && isUnreachable (from))
            return from;
    }
    return {};
}

bool StagedMove::recover (MoveRecord& record, bool adopted, ItemReport& report)
{
    if (const auto away = unreachableFolder (record, adopted); ! away.empty())
    {
        Talvo::Logging::log ("The interrupted move waits for " + Talvo::displayPath (away), 3);
        return false;
    }

    bool whole = true;
    const auto staging = record.staging.isEmpty() ? Path() : pathOfText (record.staging[0]);
    for (const auto& folders : record.folders)
    {
        const auto from = pathOfText (folders.from), to = pathOfText (folders.to);
        const auto staged = staging / folders.key.toStdString();
        const auto hasStaged = ! staging.empty() && Talvo::entryType (staged) == EntryType::folder;

        if (adopted)
        {
            if (hasStaged && moveItem (staged, to, Collision::freeName, report) == ItemOutcome::failed)
                whole = false;
            (void) Talvo::syncFolder (to);
            if (Talvo::entryType (from) == EntryType::folder && ! Talvo::isSameFolder (from, to))
            {
                removeFilesCopiedTo (from, to, report);
                removeEmptiedFolders (from);
            }
        }
        else if (hasStaged)
        {
            // Copies go where their sources still stand; what was renamed goes back.
            removeFilesCopiedTo (staged, from, report);
            if (moveItem (staged, from, Collision::freeName, report) == ItemOutcome::failed)
                whole = false;
        }
    }

    if (! whole)
    {
        Talvo::Logging::log ("Could not end the interrupted move in " + Talvo::displayPath (staging)
                                 + ": it is tried again at the next start",
                             4);
        report.waitingIn = staging;
        return false;
    }
    if (! staging.empty())
        (void) Talvo::removeItem (staging);
    record.remove();
    return true;
}
