// SPDX-License-Identifier: GPL-3.0-or-later
// Whole content folders: the check that creates missing ones with administrator rights, and the move of a
// family's library folder.
#include "products/folders/FolderMover.h"
#include "products/folders/StagedMove.h"
#include "products/ProductActions.h"
#include "products/ProductManager.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "Core/ThreadStop.h"

#include <functional>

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
                    m->folderMover.answerElevatedCreation (number);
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
        if (folderMover.findElevatedCreation (folder) != 0)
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

    generalPool.addJob (new VerifyContentFolderJob (*this, std::move (batch), checked,
                                                    folderMover.openElevatedCreation (missing, true)),
                        true);
    return false;
}

//==============================================================================
/** Moves a family's library folder to its new place while the progress thread counts what has arrived: plan, bring,
    adopt and finish (StagedMove), so that the library is whole in one folder whatever happens. */
class FolderMover::MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    MoveContentFolderJob (ProductManager& owner, FolderMover& moverOfOwner, const juce::String& familyToMove,
                          const juce::File& targetFolder)
        : juce::ThreadPoolJob ("MoveContentFolderJob"), manager (&owner), mover (moverOfOwner), family (familyToMove),
          target (targetFolder)
    {
    }

    // Also when the job is removed before it ran or refused to move. A job that told its end has cleared it
    // already, and a move requested since then is another job's.
    ~MoveContentFolderJob() override
    {
        if (! hasToldEnd)
            mover.movePending = false;
    }

    JobStatus runJob() override;

private:
    class ProgressThread;

    /** Brings the library into the staging folder inside the target; false when an item could not come or the job
        was asked to stop. */
    bool bring (StagedMove& move, const juce::File& source);

    /** Under the message-thread lock, which a stop request gives up waiting for: makes the target the family's
        library folder, its settings saved to the disk. False when the lock was not gained or the settings could not
        be saved. */
    bool adoptTarget();

    /** Sends the end, the error first when there is one. */
    void tellEnd (const juce::String& error);

    ProductManager* const manager; // outlives us: the manager drains its pools before it goes
    FolderMover& mover;            // the manager's, which outlives us too
    const juce::String family;
    const juce::File target;
    std::atomic<juce::int64> totalFiles { 0 }; // in the source when the move began
    bool hasToldEnd = false;
};

/** Reports how much of the source has arrived in the target, counting the target's files every 100 ms: rising
    values only, in steps of more than half a percent, and 1.0 only once the target holds as many files as the
    source had. */
class FolderMover::MoveContentFolderJob::ProgressThread : public juce::Thread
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

bool FolderMover::MoveContentFolderJob::bring (StagedMove& move, const juce::File& source)
{
    if (! Talvo::createFolder (target) || ! move.begin (Talvo::pathOf (target)))
    {
        Talvo::Logging::log ("Could not create " + target.getFullPathName(), 4);
        return false;
    }

    ProgressThread progress (*this);
    progress.startThread (juce::Thread::Priority::low);
    const auto brought = move.bring ({ "library", family, source.getFullPathName(), target.getFullPathName() });
    if (! Talvo::stopThreadWithoutKilling (progress, 10000))
        Talvo::Logging::log ("The move's progress thread was slow to stop", 4);

    if (! brought && ! move.report.failure.empty())
        Talvo::Logging::log (
            "Failed to copy " + Talvo::displayPath (move.report.failure) + " to " + target.getFullPathName(), 4);
    return brought;
}

bool FolderMover::MoveContentFolderJob::adoptTarget()
{
    const juce::MessageManagerLock messageThread (this);
    if (! messageThread.lockWasGained())
        return false;

    manager->setLibraryFolder (family, target, true);
    if (mover.owner.familySettingsOf (family).save())
        return true;

    // The disk still names the old folder: so does the family, and the move is put back.
    Talvo::Logging::log ("Could not save the library folder of " + family, 4);
    manager->setLibraryFolder (family, ProductManager::getLibraryFolder (family), false);
    return false;
}

void FolderMover::MoveContentFolderJob::tellEnd (const juce::String& error)
{
    if (error.isNotEmpty())
        manager->sendError (error);

    // Before the end is told, so that whoever hears it finds the move over and may look into the folders again.
    hasToldEnd = true;
    mover.movePending = false;
    manager->sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
}

juce::ThreadPoolJob::JobStatus FolderMover::MoveContentFolderJob::runJob()
{
    const auto source = ProductManager::getLibraryFolder (family);

    // The library folder may have changed since the request was checked.
    if (const auto refusal = FolderMover::libraryMoveRefusal (source, target); refusal.isNotEmpty())
    {
        Talvo::Logging::log ("Library folder move refused: " + refusal, 3);
        manager->sendError (refusal);
        hasToldEnd = true;
        mover.movePending = false;
        return jobHasFinished;
    }

    const auto shouldStop = [this]
    {
        if (manager->holdMove)
            manager->holdMove ([this] { return shouldExit(); });
        return shouldExit();
    };
    MoveRecord record (MoveRecord::Kind::library);
    record.from = source.getFullPathName();
    record.to = target.getFullPathName();
    StagedMove move (record, Collision::keepItem, shouldStop);

    // Plan: a file the target has with other content stops the move before anything moves.
    const auto from = Talvo::pathOf (source);
    if (source != juce::File())
        if (const auto obstacle = move.findObstacle (from, Talvo::pathOf (target)); ! obstacle.empty())
        {
            Talvo::Logging::log ("Library folder move refused: " + Talvo::displayPath (obstacle) + " is in the way", 3);
            tellEnd ("Failed to move content folder: \n" + Talvo::displayPath (obstacle)
                     + " is there already, with other content.");
            return jobHasFinished;
        }

    totalFiles = source == juce::File() ? 0 : Talvo::countFiles (from);
    manager->sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    // Asked to stop, the lock is not gained: everything goes back and the family keeps its folder.
    if (bring (move, source) && adoptTarget())
    {
        move.finish();
        if (source != juce::File())
            removeEmptiedFolders (from); // what stayed keeps it
        juce::StringArray left;
        for (const auto& item : move.report.stayed)
            left.add (Talvo::displayPath (item));
        for (const auto& item : move.report.notMovable)
            left.add (Talvo::displayPath (item));
        for (const auto& item : move.report.notBrought)
            left.add (Talvo::displayPath (item));
        auto error = left.isEmpty() ? juce::String()
                                    : "The library folder moved to " + target.getFullPathName()
                                          + ". Left in the old folder, since they changed meanwhile, could not be "
                                            "removed or are no files: "
                                          + left.joinIntoString (", ");
        if (! move.report.waitingIn.empty())
            error << (error.isEmpty() ? "The library folder moved to " + target.getFullPathName() + "."
                                      : juce::String())
                  << " Could not take its place, so it waits in " << Talvo::displayPath (move.report.waitingIn)
                  << " for the next start: " << Talvo::displayPath (move.report.failure);
        tellEnd (error);
        return jobHasFinished;
    }

    move.putBack();
    tellEnd ("Failed to move content folder");
    return jobHasFinished;
}

void FolderMover::moveLibraryAsync (const juce::String& family, const juce::File& target)
{
    manager.stop(); // nothing else may touch the library while it moves
    movePending = true;
    owner.libraryMovePool().addJob (new MoveContentFolderJob (manager, *this, family, target), true);
}

void ProductManager::moveContentFolder (const juce::String& family, const juce::File& target)
{
    folderMover.moveLibrary (family, target);
}

void FolderMover::moveLibrary (const juce::String& family, const juce::File& target)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto source = ProductManager::getLibraryFolder (family);
    const auto refusal = isMovePending() ? juce::String ("A library folder is being moved already.")
                                         : libraryMoveRefusal (source, target);
    if (refusal.isNotEmpty())
    {
        Talvo::Logging::log ("Library folder move refused: " + refusal, 3);
        manager.sendError (refusal);
        return;
    }

    // The same folder under another name: nothing moves, and the new name is the family's.
    if (isSameLibraryFolder (source, target))
    {
        Talvo::Logging::log (
            "The library folder " + source.getFullPathName() + " is also named " + target.getFullPathName(), 3);
        manager.setLibraryFolder (family, target, true);
        return;
    }

    if (canWriteToLibraryFolder (target))
    {
        moveLibraryAsync (family, target);
        return;
    }

    // The move is pending from here: downloads wait, and a second move is refused while the prompt is open.
    Talvo::Logging::log ("Requesting admin access to move content", 3);
    movePending = true;
    owner.createFoldersWithRights (
        { target },
        [this, family, target, resets = owner.catalogueResetCount()]
        {
            if (! target.isDirectory() || ! canWriteToLibraryFolder (target))
            {
                movePending = false;
                manager.sendError (
                    (target.isDirectory() ? "No write access to library folder: \n" : "Library folder not found: \n")
                    + target.getFullPathName());
                return;
            }
            // A catalogue load began meanwhile: a move now would stop it half-way.
            if (resets != owner.catalogueResetCount())
            {
                movePending = false;
                Talvo::Logging::log ("Library folder move dropped: the catalogue was reset", 3);
                manager.sendError ("Failed to move content folder");
                return;
            }
            moveLibraryAsync (family, target);
        });
}
