// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/FolderMover.h"

#include "products/folders/FolderChecks.h"
#include "products/folders/PluginLocations.h"
#include "products/folders/StagedMove.h"
#include "products/ProductManager.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"

#include <algorithm>

using Talvo::EntryType;
using Talvo::Path;
using Talvo::StopTest;

namespace
{
/** A file that the file browsers of other systems leave in the folders they show; it keeps no folder alive. */
bool isBrowserLitter (const Talvo::FolderEntry& entry)
{
    const auto name = Talvo::textOf (entry.path.filename());
    return entry.type == EntryType::file && name
           && (name->equalsIgnoreCase (".DS_Store") || name->equalsIgnoreCase ("thumbs.db"));
}

/** Deletes the folder when nothing but browser litter is left in it. Never a drive root, never through a link. */
void removeIfEmpty (const juce::File& folder)
{
    const auto path = Talvo::pathOf (folder);
    if (folder == juce::File() || Talvo::entryType (path) != EntryType::folder || isDriveRoot (folder))
        return;

    const auto children = Talvo::listFolder (path);
    if (! std::all_of (children.begin(), children.end(), isBrowserLitter))
        return;
    for (const auto& litter : children)
        (void) Talvo::removeItem (litter.path);
    (void) Talvo::removeEmptyFolder (path);
}

/** Once the user content has moved: the old family folders and the old root go when nothing but litter is left in
    them, unless they are the new ones under another name. */
void sweepOldFolders (const std::vector<std::pair<juce::String, juce::File>>& was,
                      const std::vector<std::pair<juce::String, juce::File>>& now, const juce::String& oldRoot,
                      const juce::String& newRoot)
{
    for (size_t i = 0; i < was.size() && i < now.size(); ++i)
        if (! Talvo::isSameFolder (Talvo::pathOf (was[i].second), Talvo::pathOf (now[i].second)))
            removeIfEmpty (was[i].second);
    if (juce::File::isAbsolutePath (oldRoot) && juce::File::isAbsolutePath (newRoot)
        && ! Talvo::isSameFolder (Talvo::pathOf (juce::File (oldRoot)), Talvo::pathOf (juce::File (newRoot))))
        removeIfEmpty (juce::File (oldRoot));
}

/** The paths as the user reads them, joined. */
juce::String listOf (const std::vector<Path>& paths)
{
    juce::StringArray shown;
    for (const auto& path : paths)
        shown.add (Talvo::displayPath (path));
    return shown.joinIntoString (", ");
}

/** What the user hears about the files a move that ended whole left behind: the empty text when there are none. */
juce::String leftBehind (const ItemReport& report)
{
    juce::StringArray sentences;
    if (! report.notMovable.empty())
        sentences.add ("Not a file or folder, left in place: " + listOf (report.notMovable));
    if (! report.stayed.empty())
        sentences.add ("Changed while they were moved, or not removable, so they are in both places: "
                       + listOf (report.stayed));
    if (! report.kept.empty())
        sentences.add ("Kept where they were beside other files of their names: " + listOf (report.kept));
    if (! report.notBrought.empty())
        sentences.add ("Saved into the old folder during the move, and could not follow it: "
                       + listOf (report.notBrought));
    if (! report.waitingIn.empty())
        sentences.add ("Could not take its place, so it waits in " + Talvo::displayPath (report.waitingIn)
                       + " for the next start: "
                       + Talvo::displayPath (report.failure.empty() ? report.waitingIn : report.failure));
    return sentences.isEmpty() ? juce::String() : " " + sentences.joinIntoString (". ");
}

juce::String pluginFileOf (const juce::String& family)
{
    return capitaliseFamilyName (family) + ".dll";
}

/** Sets the key in the family's settings file to the value unless it holds it, saving it at once. */
void writeFamilySetting (const juce::String& family, const char* key, const juce::String& value)
{
    Talvo::JsonFile settings (ProductManager::getFamilySettingsFile (family));
    if (settings.get (key, juce::String()) == value)
        return;
    settings.set (key, value);
    if (! settings.save())
        Talvo::Logging::log ("Failed to save: " + settings.getFile().getFullPathName(), 3);
}

//==============================================================================
// The moves a start finds cut short, by kind.

/** What the user is told of a move cut short that the start ended, whole or not (see leftBehind). */
juce::String toldOfCutShortMove (const juce::String& what, const juce::String& to, bool finished, bool whole,
                                 const juce::String& staying, const juce::String& from)
{
    const auto cutShort = "The move of " + what + " to " + to + " was cut short";
    if (! whole)
        return cutShort + ", and could not be " + (finished ? "finished" : "undone")
               + " whole; the next start tries again.";
    return cutShort + "; "
           + (finished ? juce::String ("it is finished now.")
                       : "it is undone now, and " + staying + " in " + from + ".");
}

/** What the user is told of a move cut short that waits for a folder to be there again. */
juce::String toldOfWaitingMove (const juce::String& what, const juce::String& to, const Path& away)
{
    return "The move of " + what + " to " + to + " was cut short, and " + Talvo::displayPath (away)
           + " cannot be reached: the move ends at a start that finds its drive there. Until then, some files may be "
             "missing from both folders.";
}

juce::String recoverUserContent (MoveRecord& record, Talvo::JsonFile& settings, ItemReport& report)
{
    const auto adopted = settings.get ("/userpath", juce::String()) == record.to;
    if (const auto away = StagedMove::unreachableFolder (record, adopted); ! away.empty())
        return toldOfWaitingMove ("the user content", record.to, away);
    const auto whole = StagedMove::recover (record, adopted, report);

    // The families' settings name the folders of whichever side the move ended on.
    for (const auto& folders : record.folders)
        writeFamilySetting (folders.family, "/user_folder", adopted ? folders.to : folders.from);
    if (adopted)
    {
        std::vector<std::pair<juce::String, juce::File>> was, now;
        for (const auto& folders : record.folders)
        {
            was.push_back ({ folders.family, juce::File (folders.from) });
            now.push_back ({ folders.family, juce::File (folders.to) });
        }
        sweepOldFolders (was, now, record.from, record.to);
    }
    return toldOfCutShortMove ("the user content", record.to, adopted, whole, "the user content stays", record.from);
}

juce::String recoverLibrary (MoveRecord& record, ItemReport& report)
{
    if (record.folders.empty())
    {
        // Cut short before it named its folder: nothing was brought, and only its staging folder is left.
        if (StagedMove::unreachableFolder (record, false).empty())
            (void) StagedMove::recover (record, false, report);
        return {};
    }
    const auto& folders = record.folders.front();
    const auto adopted =
        Talvo::JsonFile (ProductManager::getFamilySettingsFile (folders.family)).get ("/library_folder", juce::String())
        == folders.to;
    const auto what = "the " + folders.family + " library folder";
    if (const auto away = StagedMove::unreachableFolder (record, adopted); ! away.empty())
        return toldOfWaitingMove (what, folders.to, away);
    const auto whole = StagedMove::recover (record, adopted, report);

    if (adopted && folders.family.equalsIgnoreCase ("Pellar")
        && ! Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", folders.to.toStdString()))
        Talvo::Logging::log ("Could not write the Pellar content path to the registry", 3);
    return toldOfCutShortMove (what, folders.to, adopted, whole, "the library stays", folders.from);
}

juce::String recoverVst2 (MoveRecord& record, Talvo::JsonFile& settings, ItemReport& report)
{
    const auto adopted = settings.get ("/vst2path", juce::String()) == record.to;
    if (const auto away = StagedMove::unreachableFolder (record, true); ! away.empty())
        return toldOfWaitingMove ("the VST2 plug-ins", record.to, away);
    bool whole = true;
    for (const auto& name : record.names)
    {
        const auto from = Talvo::pathOf (juce::File (record.from).getChildFile (name)),
                   to = Talvo::pathOf (juce::File (record.to).getChildFile (name));
        // The side the settings name gets the file, and once adopted its family names that side whatever its file
        // held when the move was cut short; a copy the other side holds of it goes.
        const auto& target = adopted ? to : from;
        const auto& other = adopted ? from : to;
        if (Talvo::entryType (other) != EntryType::none
            && moveItem (other, target, Collision::keepItem, report) == ItemOutcome::failed)
            whole = false;
        const auto family = name.upToLastOccurrenceOf (".", false, false).toLowerCase();
        if (adopted && Talvo::entryType (to) == EntryType::file)
            writeFamilySetting (family, "/vst2path", record.to);
        // The families' settings are saved before the application's: undone, a family may name the new folder.
        if (! adopted
            && Talvo::JsonFile (ProductManager::getFamilySettingsFile (family)).get ("/vst2path", juce::String())
                   == record.to)
            writeFamilySetting (family, "/vst2path", record.from);
    }
    if (whole)
        record.remove();
    return toldOfCutShortMove ("the VST2 plug-ins", record.to, adopted, whole, "they stay", record.from);
}
} // namespace

//==============================================================================
void FolderMover::stopAll()
{
    movePool.stopAllJobs();   // a move under way puts back what it moved
    promptPool.stopAllJobs(); // a prompt still open ends with us
}

StopTest FolderMover::heldStopTest (const StopTest& shouldStop)
{
    // Every step asks whether to stop; there a test build may hold the move too.
    return [this, &shouldStop]
    {
        if (manager.holdMove)
            manager.holdMove (shouldStop);
        return shouldStop();
    };
}

std::unique_ptr<FolderMover::Turn> FolderMover::takeTurn (FolderTurns::Work work, const StopTest& shouldStop)
{
    if (! folderTurns.take (work, shouldStop))
        return nullptr;
    return std::make_unique<Turn> (folderTurns, work);
}

//==============================================================================
void FolderMover::moveUserContentAsync (const juce::String& root, std::function<void()> whenDone)
{
    // A copy to another drive takes as long as the user's files are large: it runs as a job, on a pool of its own
    // that a catalogue reset leaves alone, and the folders change only once it has ended whole.
    owner.runFolderJob (
        movePool,
        [this, root] (const StopTest& shouldStop)
        {
            // Never beside a content migration: it would write into the folders the move empties.
            if (const auto turn = takeTurn (FolderTurns::Work::userContentMove, shouldStop))
                moveUserContent (root, shouldStop);
        },
        [whenDone] (bool)
        {
            if (whenDone)
                whenDone();
        });
}

void FolderMover::moveUserContent (const juce::String& root, const StopTest& jobShouldStop)
{
    const auto shouldStop = heldStopTest (jobShouldStop);
    auto* const job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    const auto hasRoot = juce::File::isAbsolutePath (root);

    MoveRecord record (MoveRecord::Kind::userContent);
    record.to = root;
    StagedMove move (record, Collision::freeName, shouldStop);
    bool begun = false;
    std::set<juce::String> covered;                                // in lower case: a family listed twice moves once
    std::vector<std::pair<juce::String, juce::File>> adopted, was; // family and its folder, new and old
    bool isAdopted = false;

    // Beside the catalogue's families, those set up here before whose user folder is there: without a catalogue the
    // move would find no family, and the next catalogue would point every family at an empty folder below the new
    // root while its files stayed in the old one. (One whose folder is gone has nothing to carry: the catalogue
    // gives it a new one.)
    std::vector<juce::String> setUpBefore;
    if (hasRoot)
        for (const auto& family : ProductManager::familiesWithSettings())
            if (ProductManager::getUserFolder (family).isDirectory())
                setUpBefore.push_back (family);

    // The families are the message thread's, and a catalogue reset may set them up again while the files move:
    // those the move has not covered yet are taken each time it looks, until, with the message thread held, none
    // is left and the move is adopted at once.
    for (;;)
    {
        juce::StringArray toMove;
        {
            const juce::MessageManagerLock messageThread (job);
            if (! messageThread.lockWasGained())
                break;

            record.from = manager.userFolder;
            if (hasRoot)
            {
                for (const auto& family : manager.getFamilies())
                    if (covered.insert (family.toLowerCase()).second)
                        toMove.add (family);
                for (const auto& family : setUpBefore)
                    if (covered.insert (family).second)
                        toMove.add (family);
            }

            if (toMove.isEmpty())
            {
                isAdopted = owner.adoptUserRoot (root, adopted);
                if (! isAdopted)
                    (void) owner.adoptUserRoot (record.from, was); // the settings as they were, as far as they go
                break;
            }
        }

        bool brought = true;
        for (const auto& family : toMove)
        {
            const auto oldFolder = ProductManager::getUserFolder (family);
            const auto newFolder = juce::File (root).getChildFile (family.toLowerCase());
            adopted.push_back ({ family, newFolder });
            was.push_back ({ family, oldFolder });
            if (oldFolder == juce::File())
                continue;

            // Nothing moves before the record is on the disk, nor when a file stands where a folder must go.
            if (! begun && ! (begun = move.begin (Talvo::pathOf (juce::File (root)))))
                move.report.failure = Talvo::pathOf (oldFolder);
            else if (const auto obstacle = move.findObstacle (Talvo::pathOf (oldFolder), Talvo::pathOf (newFolder));
                     ! obstacle.empty())
                move.report.failure =
                    Talvo::pathOf (oldFolder) / Talvo::relativePathBelow (obstacle, Talvo::pathOf (newFolder));
            else
                brought = move.bring (
                    { family.toLowerCase(), family, oldFolder.getFullPathName(), newFolder.getFullPathName() });
            if (! move.report.failure.empty())
                brought = false;
            if (! brought)
                break;
        }
        if (! brought)
            break;
    }

    if (! isAdopted)
    {
        move.putBack();
        if (! move.report.failure.empty())
        {
            const auto failure = Talvo::displayPath (move.report.failure);
            Talvo::Logging::log ("Could not move " + failure + " to " + root, 4);
            manager.sendError ("Could not move " + failure + " to " + root + ". The user content stays where it was.");
        }
        else
        {
            Talvo::Logging::log ("The move of the user content to " + root + " was stopped: it stays where it was", 3);
        }
        return;
    }

    // From here on the move ends whole, asked to stop or not.
    move.finish();
    sweepOldFolders (was, adopted, record.from, root);

    if (const auto notes = leftBehind (move.report); notes.isNotEmpty())
        manager.sendError ("The user content moved to " + root + "." + notes);
}

//==============================================================================
void FolderMover::moveVst2PluginsAsync (const juce::String& folder, std::function<void()> whenDone)
{
    // Only absolute folders name a place: anything else would be read relative to the working folder.
    const auto from = manager.vst2Folder;
    const auto canMove = juce::File::isAbsolutePath (from) && juce::File::isAbsolutePath (folder);
    std::set<juce::String> catalogueFamilies; // in lower case: a family listed twice has one plug-in file
    for (const auto& family : manager.getFamilies())
        catalogueFamilies.insert (family.toLowerCase());

    Talvo::Logging::log ("Requesting admin access to move vst2 plugin", 3);

    // The prompt stays open for as long as the user leaves it: the job waits for it, never the message thread. It
    // runs on the pool a catalogue reset leaves alone, and the folder changes only once every plug-in file has
    // moved: stopped (the quit), declined or failed, whatever it moved goes back and the folder stays.
    owner.runFolderJob (
        movePool,
        [this, canMove, familyKeys = std::move (catalogueFamilies), folder, from] (const StopTest& shouldStop) mutable
        { moveVst2Plugins (folder, from, std::move (familyKeys), canMove, shouldStop); },
        [this, folder, whenDone] (bool)
        {
            owner.tellFoldersChanged();
            if (manager.vst2Folder == folder)
            {
                Talvo::Logging::log ("VST2 path: " + folder, 2);
                owner.tellFoldersChanged();
            }
            if (whenDone)
                whenDone();
        });
}

void FolderMover::moveVst2Plugins (const juce::String& folder, const juce::String& fromFolder,
                                   std::set<juce::String> familyKeys, bool canMove, const StopTest& shouldStop)
{
    const juce::File from (fromFolder), to (folder);
    const auto adopt = [&]
    {
        const juce::MessageManagerLock messageThread (juce::ThreadPoolJob::getCurrentThreadPoolJob());
        return messageThread.lockWasGained() && owner.adoptVst2Folder (folder, familyKeys);
    };

    // The families set up here before count too: without a catalogue (offline, or while one loads) their plug-ins
    // would otherwise stay in a folder no setting names any more.
    if (canMove)
        familyKeys.merge (ProductManager::familiesWithSettings());
    else
        familyKeys.clear();

    // One folder under another name: nothing moves, and the new name is the folder's.
    if (canMove && Talvo::isSameFolder (Talvo::pathOf (from), Talvo::pathOf (to)))
    {
        (void) adopt();
        return;
    }

    // Plan: the plug-ins the old folder has and the new one does not; recorded before the first moves.
    MoveRecord record (MoveRecord::Kind::vst2);
    record.from = from.getFullPathName();
    record.to = to.getFullPathName();
    std::vector<std::pair<juce::File, juce::File>> requested;
    for (const auto& family : familyKeys)
    {
        const auto source = from.getChildFile (pluginFileOf (family)), target = to.getChildFile (pluginFileOf (family));
        if (source.existsAsFile() && Talvo::entryType (Talvo::pathOf (target)) == EntryType::none)
        {
            requested.push_back ({ source, target });
            record.names.add (source.getFileName());
        }
    }

    // Bring: each plug-in by the one rule for an item, which never replaces what stands at the target (one that
    // arrived there since the plan keeps its place, and the move is put back); with administrator rights, in one batch
    // whose moves never replace either, only those that the user's own rights could not move. The files say what
    // moved.
    int result = Talvo::ElevatedFileOperations::couldNotStart;
    if (requested.empty() || record.write())
    {
        Talvo::ElevatedFileOperations batch;
        ItemReport brought;
        bool needsRights = false;
        for (const auto& [source, target] : requested)
            if (! shouldStop()
                && moveItem (Talvo::pathOf (source), Talvo::pathOf (target), Collision::keepItem, brought, shouldStop)
                       == ItemOutcome::failed)
            {
                batch.moveFile (source, target);
                needsRights = true;
            }
        result = needsRights ? batch.execute (true, shouldStop) : Talvo::ElevatedFileOperations::done;
    }
    const auto allMoved =
        std::all_of (requested.begin(), requested.end(),
                     [] (const auto& move) { return ! move.first.exists() && move.second.existsAsFile(); });
    if (result == Talvo::ElevatedFileOperations::done && allMoved && ! shouldStop() && adopt())
    {
        record.remove();
        return;
    }

    // Put back: each file that moved, never over one that took its place, with administrator rights where they are
    // needed again.
    ItemReport report;
    Talvo::ElevatedFileOperations putBack;
    bool needsRights = false;
    for (const auto& [source, target] : requested)
    {
        if (source.exists() || ! target.existsAsFile())
            continue;
        if (moveItem (Talvo::pathOf (target), Talvo::pathOf (source), Collision::keepItem, report)
            == ItemOutcome::failed)
        {
            putBack.moveFile (target, source);
            needsRights = true;
        }
    }
    if (shouldStop())
    {
        Talvo::Logging::log (
            "The move of the VST2 plug-ins to " + folder + " was stopped: they stay in " + from.getFullPathName(), 3);
    }
    else if (needsRights)
    {
        (void) putBack.execute (true, shouldStop);
    }

    juce::StringArray stayed, strayed;
    for (const auto& [source, target] : requested)
        (source.existsAsFile() ? stayed : strayed).add (source.getFileName());
    if (strayed.isEmpty())
        record.remove(); // else the next start tries again

    if (shouldStop())
        return;
    auto message =
        "Could not move the VST2 plug-ins to " + to.getFullPathName()
        + (result == Talvo::ElevatedFileOperations::declined ? ": administrator rights were declined. " : ". ")
        + "The VST2 folder stays " + from.getFullPathName();
    if (! stayed.isEmpty())
        message << ", which still holds " << stayed.joinIntoString (", ");
    message << ".";
    if (! strayed.isEmpty())
        message << " " << strayed.joinIntoString (", ") << " could not be put back from " << to.getFullPathName()
                << ".";
    Talvo::Logging::log (message, 4);
    manager.sendError (message);
}

//==============================================================================
juce::String FolderMover::libraryMoveRefusal (const juce::File& source, const juce::File& target)
{
    if (! juce::File::isAbsolutePath (target.getFullPathName()))
        return "Library folder not found: \n" + target.getFullPathName();

    if (isDriveRoot (target) || isDriveRoot (Talvo::realFolder (target)))
        return "A library folder can not be moved to a drive root: \n" + target.getFullPathName();

    if (source == juce::File())
        return {};
    if (isDriveRoot (source) || isDriveRoot (Talvo::realFolder (source)))
        return "A drive root can not be moved as a library folder: \n" + source.getFullPathName();
    if (source == target)
        return "The library folder is already there: \n" + target.getFullPathName();

    // By identity: the target, or the nearest folder above it that there is, inside or holding the library.
    const auto from = Talvo::pathOf (source);
    auto existing = target;
    while (! existing.isDirectory() && existing != existing.getParentDirectory())
        existing = existing.getParentDirectory();
    const auto there = Talvo::pathOf (existing);
    if (existing != target && (Talvo::isSameFolder (there, from) || Talvo::isInsideFolder (there, from)))
        return "A library folder can not be moved into itself: \n" + target.getFullPathName();
    if (existing == target && ! Talvo::isSameFolder (there, from))
    {
        if (Talvo::isInsideFolder (there, from))
            return "A library folder can not be moved into itself: \n" + target.getFullPathName();
        if (Talvo::isInsideFolder (from, there))
            return "A library folder can not be moved into a folder that holds it: \n" + target.getFullPathName();
    }
    return {};
}

bool FolderMover::isSameLibraryFolder (const juce::File& source, const juce::File& target)
{
    return source != juce::File() && source != target
           && Talvo::isSameFolder (Talvo::pathOf (source), Talvo::pathOf (target));
}

//==============================================================================
int FolderMover::findElevatedCreation (const juce::File& folder) const
{
    for (const auto& [number, creation] : elevatedCreations)
        if (creation->folders.contains (folder))
            return number;
    return 0;
}

int FolderMover::openElevatedCreation (const juce::Array<juce::File>& folders, bool isContentCheck)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    auto creation = std::make_shared<ElevatedCreation>();
    creation->folders = folders;
    creation->isContentCheck = isContentCheck;
    elevatedCreations.emplace (++lastElevatedCreation, creation);
    return lastElevatedCreation;
}

void FolderMover::awaitElevatedCreation (int number, std::function<void()> whenAnswered)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    elevatedCreations.at (number)->waiting.push_back (std::move (whenAnswered));
}

void FolderMover::answerElevatedCreation (int number)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = elevatedCreations.find (number);
    if (found == elevatedCreations.end()) // answered already (a stop swept the checks)
        return;

    const auto creation = found->second;
    elevatedCreations.erase (found);
    for (const auto& waiting : creation->waiting)
        waiting();
}

void FolderMover::answerContentChecks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<int> checks;
    for (const auto& [number, creation] : elevatedCreations)
        if (creation->isContentCheck)
            checks.push_back (number);
    for (const auto number : checks)
        answerElevatedCreation (number);
}

//==============================================================================
juce::String FolderMover::finishInterruptedMoves (Talvo::JsonFile& settings)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::StringArray told;
    for (auto& record : MoveRecord::readAll())
    {
        ItemReport report;
        juce::String text;
        juce::String swept = "Swept the staging folder of a library move cut short before its first file";
        switch (record.kind)
        {
            case MoveRecord::Kind::userContent: text = recoverUserContent (record, settings, report); break;
            case MoveRecord::Kind::library: text = recoverLibrary (record, report); break;
            case MoveRecord::Kind::vst2: text = recoverVst2 (record, settings, report); break;
            case MoveRecord::Kind::migration:
                // A migration's steps each end whole: only its temporaries are left, and the migration runs again.
                for (const auto& staging : record.staging)
                    (void) Talvo::removeItem (Path (staging.toStdString()));
                record.remove();
                swept = "Swept the staging folder of an interrupted migration";
                break;
        }
        Talvo::Logging::log (text.isEmpty() ? swept : text, 3);
        if (text.isNotEmpty())
            told.add (text + leftBehind (report));
    }
    return told.joinIntoString ("\n");
}
