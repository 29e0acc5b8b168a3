// SPDX-License-Identifier: GPL-3.0-or-later
// Whole content folders: the check that creates missing ones with administrator rights, and the move of a
// family's library folder.
#include "products/folders/ContentFiles.h"
#include "products/ProductActions.h"
#include "products/ProductManager.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "Core/ThreadStop.h"

#include <cstdio>
#include <functional>

namespace
{
using ShouldStop = std::function<bool()>;

/** Why the library folder cannot move to the target, or "" when it can: a move onto itself, into itself or into
    a folder that holds it would delete what it has just moved, and a drive root is never filled with a library's
    children nor removed. A family without a library folder has nothing to move and only changes its folder. */
juce::String moveRefusal (const juce::File& source, const juce::File& target)
{
    if (! juce::File::isAbsolutePath (target.getFullPathName()))
        return "Library folder not found: \n" + target.getFullPathName();

    const auto to = Talvo::realFolder (target);
    if (isDriveRoot (target) || isDriveRoot (to))
        return "A library folder can not be moved to a drive root: \n" + target.getFullPathName();

    if (source == juce::File())
        return {};

    const auto from = Talvo::realFolder (source);
    if (isDriveRoot (source) || isDriveRoot (from))
        return "A drive root can not be moved as a library folder: \n" + source.getFullPathName();
    if (from == to)
        return "The library folder is already there: \n" + target.getFullPathName();
    if (to.isAChildOf (from))
        return "A library folder can not be moved into itself: \n" + target.getFullPathName();
    if (from.isAChildOf (to))
        return "A library folder can not be moved into a folder that holds it: \n" + target.getFullPathName();
    return {};
}

juce::Array<juce::File> childrenOf (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
}

/** Removes what an earlier move across file systems left inside the library when its process ended mid-copy: the
    private staging folders it makes beside a destination (".moving-" and six characters, mode 0700) and the hidden
    temporaries of a file copy (Talvo::isCopyLeftover). They hold half-made copies of content that is still in
    place, so they are ours to remove, never content to carry along. Links are not followed. */
void removeStagingLeftovers (const juce::File& folder)
{
    for (const auto& child : childrenOf (folder))
    {
        if (Talvo::isCopyLeftover (child))
        {
            if (child.deleteFile())
                Talvo::Logging::log ("Removed the remains of an interrupted copy: " + child.getFullPathName(), 3);
            continue;
        }
        if (entryType (child) != EntryType::folder)
            continue;
        const auto name = child.getFileName();
        if (name.length() == 14 && name.startsWith (".moving-"))
        {
            if (child.deleteRecursively (false))
                Talvo::Logging::log ("Removed the remains of an interrupted move: " + child.getFullPathName(), 3);
            else
                Talvo::Logging::log ("Could not remove the remains of an interrupted move: " + child.getFullPathName(),
                                     3);
            continue;
        }
        removeStagingLeftovers (child);
    }
}

/** Brings the item to the target without ever replacing what is there: a rename when the target is free and on
    the same file system, else a copy that leaves the source for the end of the whole move. A folder that exists
    in both is merged item by item; a file that exists in both with the same bytes counts as moved (its source
    goes with the old folder), and so does a link to the same place, so a move retried after a partial failure
    completes. Anything else at the target fails the item. */
bool moveItem (const juce::File& source, const juce::File& target, const ShouldStop& shouldStop)
{
    const auto sourceType = entryType (source);
    const auto targetType = entryType (target);

    if (targetType == EntryType::none)
    {
        if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
        return copyItemWhole (source, target, shouldStop);
    }

    if (sourceType == EntryType::folder && targetType == EntryType::folder)
    {
        bool moved = true;
        for (const auto& child : childrenOf (source))
        {
            if (shouldStop())
                return false;
            moved = moveItem (child, childOf (target, child.getFileName()), shouldStop) && moved;
        }
        return moved;
    }

    if (sourceType == EntryType::file && targetType == EntryType::file && source.hasIdenticalContentTo (target))
        return true;
    if (sourceType == EntryType::link && targetType == EntryType::link
        && source.getNativeLinkedTarget() == target.getNativeLinkedTarget())
        return true;

    Talvo::Logging::log ("Not moved, " + target.getFullPathName() + " already exists: " + source.getFullPathName(), 4);
    return false;
}
} // namespace

//==============================================================================
/** Runs the elevated creation of the content folders that the user's rights could not make, then reports
    whether every content folder it checks can now be written. Every check tells its end exactly once, also when it
    is removed before it ran: a dialog without buttons waits for it. */
class ProductManager::VerifyContentFolderJob : public juce::ThreadPoolJob
{
public:
    VerifyContentFolderJob (ProductManager& owner, std::unique_ptr<Talvo::ElevatedFileOperations> batchToRun,
                            juce::StringArray foldersToCheck, int promptNumber)
        : juce::ThreadPoolJob ("VerifyContentFolderJob"), manager (&owner), weakManager (&owner),
          batch (std::move (batchToRun)), folders (std::move (foldersToCheck)), prompt (promptNumber)
    {
        ++manager->contentFolderChecks;
    }

    ~VerifyContentFolderJob() override
    {
        if (! hasReported)
            report (ProductAction::verifyContentStopped);
    }

    JobStatus runJob() override
    {
        Talvo::Logging::log ("Requesting admin access to create content folders", 3);
        (void) batch->execute (true, [this] { return shouldExit(); });

        // Also after a stop: a dialog waits for the answer, and the folders tell what the batch achieved.
        for (const auto& path : folders)
        {
            const juce::File folder (path);
            if (! folder.isDirectory() || ! canWriteToLibraryFolder (folder))
            {
                report (ProductAction::verifyContentFail + folder.getFullPathName());
                return jobHasFinished;
            }
        }
        report (ProductAction::verifyContentOk);
        return jobHasFinished;
    }

private:
    void report (const juce::String& message)
    {
        hasReported = true;
        // First, so that a check that follows the report asks again for what is still missing, and a request that
        // waited for this prompt learns its answer.
        (void) juce::MessageManager::callAsync (
            [weak = weakManager, number = prompt]
            {
                if (auto* m = weak.get())
                    m->answerElevatedCreation (number);
            });
        --manager->contentFolderChecks; // first: whoever receives the message sees this check ended
        manager->sendActionMessage (message);
    }

    ProductManager* const manager;                         // outlives us: the manager drains its pools before it goes
    const juce::WeakReference<ProductManager> weakManager; // taken on the message thread, for what is posted there
    const std::unique_ptr<Talvo::ElevatedFileOperations> batch;
    // Taken on the message thread when the job was made: the families may change meanwhile.
    const juce::StringArray folders;
    const int prompt; // its number among the open prompts
    bool hasReported = false;
};

juce::StringArray ProductManager::getContentFolders() const
{
    juce::StringArray folders { placeholders.get ("$tmp$"), placeholders.get ("$app$") };

    // A family without a folder ("") has no place on this machine yet, and one whose drive is unplugged must not
    // be made on whatever disk holds the drive's mount point: checkContentDrives names both.
    for (const auto& family : families)
        if (const auto folder = getFamilyFolder (family);
            juce::File::isAbsolutePath (folder) && isOnAvailableDrive (juce::File (folder)))
            folders.addIfNotAlreadyThere (folder);
    return folders;
}

bool ProductManager::createContentFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto batch = std::make_unique<Talvo::ElevatedFileOperations>();
    juce::Array<juce::File> missing;
    juce::StringArray checked;

    for (const auto& path : getContentFolders())
    {
        const juce::File folder (path);
        (void) Talvo::createFolder (folder);
        if (folder.isDirectory() && Talvo::canWriteToFolder (folder))
        {
            checked.add (path);
            continue;
        }

        // A prompt open now makes it already (a catalogue load asks for the library folders): its request tells
        // how that ends, and a second prompt for the same folder would only ask the user twice.
        if (findElevatedCreation (folder) != 0)
        {
            Talvo::Logging::log ("Content folder " + folder.getFullPathName() + " is being created", 3);
            continue;
        }

        batch->createFolder (folder);
        missing.add (folder);
        checked.add (path);
        Talvo::Logging::log ("Content folder " + folder.getFullPathName() + " missing", 4);
    }

    if (missing.isEmpty())
        return true;

    generalPool.addJob (
        new VerifyContentFolderJob (*this, std::move (batch), checked, openElevatedCreation (missing, true)), true);
    return false;
}

//==============================================================================
/** Moves a family's library folder, child by child, to its new place while the progress thread counts what has
    arrived; only a complete move makes the new place the library folder and removes the old one. */
class ProductManager::MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    MoveContentFolderJob (ProductManager& owner, const juce::String& familyToMove, const juce::File& targetFolder)
        : juce::ThreadPoolJob ("MoveContentFolderJob"), manager (&owner), family (familyToMove), target (targetFolder)
    {
    }

    // Also when the job is removed before it ran or refused to move. A job that told its end has cleared it
    // already, and a move requested since then is another job's.
    ~MoveContentFolderJob() override
    {
        if (! hasToldEnd)
            manager->movePending = false;
    }

    JobStatus runJob() override;

private:
    class ProgressThread;

    /** Moves every child of the source; false when one failed or the job was asked to stop. */
    bool moveChildren (const juce::File& source);

    /** Under the message-thread lock, which a stop request gives up waiting for: makes the target the family's
        library folder. False when the lock was not gained. */
    bool adoptTarget();

    /** Without the message-thread lock: makes the target the family's library folder in its settings file (and
        the registry, for the Pellar family), for the next start. */
    void recordTarget();

    ProductManager* const manager; // outlives us: the manager drains its pools before it goes
    const juce::String family;
    const juce::File target;
    std::atomic<juce::int64> totalFiles { 0 }; // in the source when the move began
    bool hasToldEnd = false;
};

/** Reports how much of the source has arrived in the target, counting the target's files every 100 ms: rising
    values only, in steps of more than half a percent, and 1.0 only once the target holds as many files as the
    source had. */
class ProductManager::MoveContentFolderJob::ProgressThread : public juce::Thread
{
public:
    explicit ProgressThread (MoveContentFolderJob& jobToWatch) : juce::Thread ("ProgressThread"), job (jobToWatch) {}

    void run() override
    {
        double last = 0;
        while (! threadShouldExit())
        {
            const auto count = countFiles (job.target);
            const auto total = job.totalFiles.load();
            const auto fraction = count == total ? 1.0
                                  : total == 0   ? 0.99
                                                 : juce::jlimit (0.0, 0.99, (double) count / (double) total);

            if (fraction > last + 0.005)
            {
                job.manager->sendTaskState (Task::moveContentFolder, State::progress, (float) fraction);
                last = fraction;
            }
            wait (100); // stopThread wakes it
        }
    }

private:
    MoveContentFolderJob& job;
};

bool ProductManager::MoveContentFolderJob::moveChildren (const juce::File& source)
{
    if (! Talvo::createFolder (target))
    {
        Talvo::Logging::log ("Could not create " + target.getFullPathName(), 4);
        return false;
    }

    // Every step asks whether to stop; there a test build may hold the move too.
    const ShouldStop shouldStop = [this]
    {
        if (manager->holdMove)
            manager->holdMove ([this] { return shouldExit(); });
        return shouldExit();
    };
    bool moved = true;
    for (const auto& child : childrenOf (source))
    {
        if (shouldStop())
            return false;
        const auto destination = childOf (target, child.getFileName());
        if (! moveItem (child, destination, shouldStop))
        {
            Talvo::Logging::log ("Failed to copy " + child.getFullPathName() + " to " + destination.getFullPathName(),
                                 4);
            moved = false;
        }
        if (shouldExit())
            return false;
    }
    return moved;
}

void ProductManager::MoveContentFolderJob::recordTarget()
{
    const auto path = target.getFullPathName();
    // Through the manager's own document when the message thread can be held, so that none of its saves still
    // waiting lands over this one. A stop under way refuses the hold: the file is written here for the next start,
    // and the manager's document follows on the message thread should the manager outlive the stop.
    if (const juce::MessageManagerLock messageThread (this); messageThread.lockWasGained())
    {
        manager->setFamilySetting (family, "/library_folder", path);
    }
    else
    {
        Talvo::JsonFile familySettings (getFamilySettingsFile (family));
        familySettings.set ("/library_folder", path);
        if (! familySettings.save())
            Talvo::Logging::log ("Failed to save: " + familySettings.getFile().getFullPathName(), 3);

        (void) juce::MessageManager::callAsync (
            [self = juce::WeakReference<ProductManager> (manager), family = family, path]
            {
                if (auto* m = self.get())
                    m->setFamilySetting (family, "/library_folder", path);
            });
    }

    // The family's plug-ins read the Pellar library from the registry.
    if (family.equalsIgnoreCase ("Pellar")
        && ! Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", path.toStdString()))
        Talvo::Logging::log ("Could not write the Pellar content path to the registry", 3);

    Talvo::Logging::log ("Library folder moved to " + path + "; it takes effect at the next start", 3);
}

bool ProductManager::MoveContentFolderJob::adoptTarget()
{
    const juce::MessageManagerLock messageThread (this);
    if (! messageThread.lockWasGained())
        return false;

    manager->setLibraryFolder (family, target, true);
    return true;
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    const auto source = getLibraryFolder (family);

    // The library folder may have changed since the request was checked.
    if (const auto refusal = moveRefusal (source, target); refusal.isNotEmpty())
    {
        Talvo::Logging::log ("Library folder move refused: " + refusal, 3);
        manager->sendError (refusal);
        return jobHasFinished;
    }

    removeStagingLeftovers (source);
    totalFiles = countFiles (source);
    manager->sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    bool moved = false;
    {
        ProgressThread progress (*this);
        progress.startThread (juce::Thread::Priority::low);
        moved = moveChildren (source);
        if (! Talvo::stopThreadWithoutKilling (progress, 10000))
            Talvo::Logging::log ("The move's progress thread was slow to stop", 4);
    }

    // Asked to stop, the lock is not gained: the family keeps its folder, and a later move completes this one.
    if (moved && adoptTarget())
    {
        // Whatever is left in the old folder has a copy in the new one: copies across file systems and files
        // that were there already.
        if (source.exists() && ! source.deleteRecursively (false))
            Talvo::Logging::log ("Could not remove the old library folder " + source.getFullPathName(), 3);
    }
    else if (moved)
    {
        // Stopped at the very end: the target holds everything, and on one file system the old folder is empty
        // by now. The next start must find the library where it is; the old folder keeps what was copied.
        recordTarget();
    }
    else
    {
        manager->sendError ("Failed to move content folder");
    }

    // Before the end is told, so that whoever hears it finds the move over and may look into the folders again.
    hasToldEnd = true;
    manager->movePending = false;
    manager->sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
    return jobHasFinished;
}

void ProductManager::moveContentFolder (const juce::String& family, const juce::File& target)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto refusal = movePending ? juce::String ("A library folder is being moved already.")
                                     : moveRefusal (getLibraryFolder (family), target);
    if (refusal.isNotEmpty())
    {
        Talvo::Logging::log ("Library folder move refused: " + refusal, 3);
        sendError (refusal);
        return;
    }

    if (canWriteToLibraryFolder (target))
    {
        startContentMove (family, target);
        return;
    }

    // The move is pending from here: downloads wait, and a second move is refused while the prompt is open.
    Talvo::Logging::log ("Requesting admin access to move content", 3);
    movePending = true;
    createFoldersWithRights ({ target },
                             [this, family, target, resets = catalogueResets]
                             {
                                 if (! target.isDirectory() || ! canWriteToLibraryFolder (target))
                                 {
                                     movePending = false;
                                     sendError ((target.isDirectory() ? "No write access to library folder: \n"
                                                                      : "Library folder not found: \n")
                                                + target.getFullPathName());
                                     return;
                                 }
                                 // A catalogue load began meanwhile: a move now would stop it half-way.
                                 if (resets != catalogueResets)
                                 {
                                     movePending = false;
                                     Talvo::Logging::log ("Library folder move dropped: the catalogue was reset", 3);
                                     sendError ("Failed to move content folder");
                                     return;
                                 }
                                 startContentMove (family, target);
                             });
}

void ProductManager::startContentMove (const juce::String& family, const juce::File& target)
{
    stop(); // nothing else may touch the library while it moves
    movePending = true;
    generalPool.addJob (new MoveContentFolderJob (*this, family, target), true);
}
