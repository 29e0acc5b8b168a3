// SPDX-License-Identifier: GPL-3.0-or-later
// Folder changes the user asks for on the settings pages, and the folder checks.
#include "products/folders/ContentFiles.h"
#include "products/folders/PluginLocations.h"
#include "products/ProductManager.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace
{
/** The families set up on this machine, catalogue or not: those whose settings file lies in the shared documents'
    "Talvo" folder, by name in lower case. Their plug-ins read these files whether a catalogue is loaded or not, so a
    folder move made without one (offline, or while a new one loads) must carry their files all the same. */
std::set<juce::String> familiesWithSettings()
{
    std::set<juce::String> found;
    for (const auto& entry :
         juce::RangedDirectoryIterator (Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo"), false, "*",
                                        juce::File::findDirectories, juce::File::FollowSymlinks::no))
    {
        const auto name = entry.getFile().getFileName();
        if (name == name.toLowerCase() && ProductManager::getFamilySettingsFile (name).existsAsFile())
            found.insert (name);
    }
    return found;
}

/** A file that the file browsers of other systems leave in the folders they show; it keeps no folder alive. */
bool isBrowserLitter (const juce::File& file)
{
    const auto name = file.getFileName();
    return (name.equalsIgnoreCase (".DS_Store") || name.equalsIgnoreCase ("thumbs.db")) && file.existsAsFile();
}

/** Deletes the folder when nothing but browser litter is left in it. Never a drive root. */
void removeIfEmpty (const juce::File& folder)
{
    if (! folder.isDirectory() || folder.isSymbolicLink() || isDriveRoot (folder))
        return;

    const auto children =
        folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    if (! std::all_of (children.begin(), children.end(), isBrowserLitter))
        return;

    for (const auto& litter : children)
        (void) litter.deleteFile();
    (void) folder.deleteFile();
}

/** The move of user content from old folders to new ones, done so that it can be finished whole or put back
    whole: until the settings name the new folders, a source is only renamed (which can be renamed back) or copied
    (the copy is all there is to undo); copies' sources, and sources the new folder holds already, are deleted only
    once the move is adopted. So a move that is stopped leaves every file where the settings still say it is, at
    once, however much it had copied. The stop test is the job's, asked before each file. */
class UserContentMove
{
public:
    explicit UserContentMove (ProductManager::StopTest stopTest) : shouldStop (std::move (stopTest)) {}

    /** Brings every file and link below the old folder to the same place below the new one, never over a file the
        new folder has (an identical one makes the old copy redundant; another takes a free bracketed name), and
        carries the folders over, empty ones too. A link moves as a link; a pipe, socket or device stays where it is
        (leftInPlace names it). False when it was asked to stop or a file could be neither moved nor copied whole
        (failure then names it). */
    bool bring (const juce::File& oldFolder, const juce::File& newFolder)
    {
        // Links to folders are listed with the folders, and carried as links.
        auto items = oldFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        for (const auto& folder :
             oldFolder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no))
            if (folder.isSymbolicLink())
                items.add (folder);

        for (const auto& item : items)
        {
            if (shouldStop())
                return false;

            // A new folder inside the old one already holds what it should.
            if (item.isAChildOf (newFolder))
                continue;
            if (! bringItem (item, childOf (newFolder, item.getRelativePathFrom (oldFolder))))
                return false;
        }

        for (const auto& folder :
             oldFolder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no))
        {
            // The new folder inside the old one, and its parents there, stay.
            if (folder.isSymbolicLink() || newFolder == folder || newFolder.isAChildOf (folder)
                || folder.isAChildOf (newFolder))
                continue;
            if (! makeFolder (childOf (newFolder, folder.getRelativePathFrom (oldFolder))))
                return fail (folder);
        }
        if (! makeFolder (newFolder))
            return fail (newFolder);

        sweeps.push_back ({ oldFolder, newFolder });
        return true;
    }

    /** Undoes what bring did, last first: renamed files go back, copies go, and the folders made for the move go
        when they are empty. */
    void putBack()
    {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        {
            if (step->target == juce::File())
                continue;
            const auto undone = step->renamed ? std::rename (step->target.getFullPathName().toRawUTF8(),
                                                             step->source.getFullPathName().toRawUTF8())
                                                    == 0
                                              : removeItem (step->target);
            if (! undone)
                Talvo::Logging::log ("Could not put back " + step->source.getFullPathName() + " from "
                                         + step->target.getFullPathName(),
                                     4);
        }
        for (int i = madeFolders.size(); --i >= 0;)
            if (const auto& folder = madeFolders.getReference (i);
                folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                (void) folder.deleteFile();
    }

    /** Once the new folders are adopted: the sources that were copied or were redundant go, then the old folders'
        folders that are left empty, inner ones first, and each old folder and its root when nothing is left. */
    void finish()
    {
        for (const auto& step : steps)
            if (! step.renamed && ! removeItem (step.source))
                Talvo::Logging::log ("Could not remove " + step.source.getFullPathName() + " from the old user folder",
                                     3);

        for (const auto& [oldFolder, newFolder] : sweeps)
        {
            auto folders =
                oldFolder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no);
            for (int i = folders.size(); --i >= 0;)
            {
                const auto& folder = folders.getReference (i);
                if (newFolder == folder || newFolder.isAChildOf (folder) || folder.isAChildOf (newFolder))
                    continue;
                removeIfEmpty (folder);
            }
            if (! newFolder.isAChildOf (oldFolder))
                removeIfEmpty (oldFolder);
            if (const auto oldRoot = oldFolder.getParentDirectory(); ! newFolder.isAChildOf (oldRoot))
                removeIfEmpty (oldRoot);
        }
    }

    juce::File failure;                  // what could not be brought over
    juce::Array<juce::File> leftInPlace; // pipes, sockets and devices: not moved, and named to the user

private:
    struct Step
    {
        juce::File source;
        juce::File target; // none: the new folder has the same file already
        bool renamed;
    };

    bool fail (const juce::File& item)
    {
        failure = item;
        return false;
    }

    /** One file or link: renamed on one drive, else copied whole, its source left for finish(). */
    bool bringItem (const juce::File& item, juce::File target)
    {
        // What a copy killed mid-file left is nobody's content.
        if (Talvo::isCopyLeftover (item))
        {
            if (! item.deleteFile())
                Talvo::Logging::log ("Could not remove the remains of an interrupted copy: " + item.getFullPathName(),
                                     3);
            return true;
        }
        if (! isFileOrLink (item))
        {
            // Never opened: a pipe would hold the move until a writer came.
            Talvo::Logging::log ("Not a file or folder, left in place: " + item.getFullPathName(), 3);
            leftInPlace.add (item);
            return true;
        }

        if (target.exists() || target.isSymbolicLink())
        {
            // hasIdenticalContentTo compares the sizes first and then streams both.
            if (entryType (item) == EntryType::file && entryType (target) == EntryType::file
                && item.hasIdenticalContentTo (target))
            {
                steps.push_back ({ item, {}, false });
                return true;
            }
            target = target.getNonexistentSibling (true);
        }

        if (! makeFolder (target.getParentDirectory()))
            return fail (item);
        if (std::rename (item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        {
            steps.push_back ({ item, target, true });
            return true;
        }

        switch (Talvo::copyFile (item, target, Talvo::ExistingTarget::keep, shouldStop))
        {
            case Talvo::CopyResult::copied: steps.push_back ({ item, target, false }); return true;
            case Talvo::CopyResult::stopped: return false;
            case Talvo::CopyResult::notRegularFile: leftInPlace.add (item); return true; // swapped meanwhile
            case Talvo::CopyResult::failed: break;
        }
        return fail (item);
    }

    /** A regular file or a symbolic link (to anything), never what a link points to. */
    static bool isFileOrLink (const juce::File& item)
    {
        const auto type = entryType (item);
        return type == EntryType::file || type == EntryType::link;
    }

    /** Deletes the file, or the link itself, never what it points to. */
    static bool removeItem (const juce::File& item)
    {
        std::error_code error;
        return std::filesystem::remove (item.getFullPathName().toStdString(), error);
    }

    /** Makes the folder with its parents, remembering those that were not there. */
    bool makeFolder (const juce::File& folder)
    {
        juce::Array<juce::File> missing;
        for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            missing.insert (0, f);
        if (! Talvo::createFolder (folder))
            return false;
        madeFolders.addArray (missing);
        return true;
    }

    const ProductManager::StopTest shouldStop;
    std::vector<Step> steps;
    juce::Array<juce::File> madeFolders; // parents before children
    std::vector<std::pair<juce::File, juce::File>> sweeps;
};
} // namespace

//==============================================================================
/** Runs one piece of folder work off the message thread and reports its end there. The report is posted when the
    job goes, so that a job removed before it ran reports too: whoever waits for it (a busy cover) never waits in
    vain. What is posted is only the report's number: the report itself stays with the product manager, so a post
    refused once the application quits (which deletes what it carries on the posting thread) takes nothing of the
    window with it. */
class ProductManager::FolderJob : public juce::ThreadPoolJob
{
public:
    FolderJob (ProductManager& owner, std::function<void (const StopTest&)> workToDo, int reportNumber)
        : juce::ThreadPoolJob ("FolderJob"), manager (&owner), work (std::move (workToDo)), report (reportNumber)
    {
    }

    ~FolderJob() override
    {
        (void) juce::MessageManager::callAsync (
            [manager = manager, report = report, completed = completed.load()]
            {
                if (auto* m = manager.get())
                    m->reportFolderJob (report, completed);
            });
    }

    JobStatus runJob() override
    {
        work ([this] { return shouldExit(); });
        completed = ! shouldExit();
        return jobHasFinished;
    }

private:
    const juce::WeakReference<ProductManager> manager; // taken on the message thread, read there
    const std::function<void (const StopTest&)> work;
    const int report;
    std::atomic<bool> completed { false };
};

void ProductManager::runFolderJobAsync (std::function<void (const StopTest&)> work,
                                        std::function<void (bool completed)> whenDone)
{
    runFolderJob (generalPool, std::move (work), std::move (whenDone));
}

void ProductManager::runFolderJob (juce::ThreadPool& pool, std::function<void (const StopTest&)> work,
                                   std::function<void (bool completed)> whenDone)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    const auto report = ++lastFolderReport;
    if (whenDone)
        folderReports.emplace (report, std::move (whenDone));
    pool.addJob (new FolderJob (*this, std::move (work), report), true);
}

void ProductManager::reportFolderJob (int report, bool completed)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = folderReports.find (report);
    if (found == folderReports.end()) // dropped at the quit
        return;

    const auto whenDone = std::move (found->second);
    folderReports.erase (found);
    whenDone (completed);
}

//==============================================================================
juce::String ProductManager::getVst2Folder() const
{
    const std::lock_guard<std::mutex> guard (vst2FolderLock);
    return vst2Folder;
}

void ProductManager::setVst2Folder (const juce::String& folder, bool move, std::function<void()> whenDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto toldChange = [this, folder]
    {
        Talvo::Logging::log ("VST2 path: " + folder, 2);
        listeners.call ([] (Listener& l) { l.foldersChanged(); });
    };

    if (! move)
    {
        {
            const std::lock_guard<std::mutex> guard (vst2FolderLock);
            vst2Folder = folder;
        }
        toldChange();
        if (whenDone)
            whenDone();
        return;
    }

    // Only absolute folders name a place: anything else would be read relative to the working folder.
    const auto canMove = juce::File::isAbsolutePath (vst2Folder) && juce::File::isAbsolutePath (folder);
    std::set<juce::String> catalogueFamilies; // in lower case: a family listed twice has one plug-in file
    for (const auto& family : families)
        catalogueFamilies.insert (family.toLowerCase());

    Talvo::Logging::log ("Requesting admin access to move vst2 plugin", 3);

    // The prompt stays open for as long as the user leaves it: the job waits for it, never the message thread. It
    // runs on the pool a catalogue reset leaves alone, and the folder changes only once every plug-in file has
    // moved: stopped (the quit), declined or failed, whatever it moved goes back and the folder stays.
    runFolderJob (
        folderMovePool,
        [this, canMove, familyKeys = std::move (catalogueFamilies), folder, from = juce::File (vst2Folder),
         to = juce::File (folder)] (const StopTest& shouldStop) mutable
        {
            // The families set up here before count too: without a catalogue (offline, or while one loads) their
            // plug-ins would otherwise stay in a folder no setting names any more.
            if (canMove)
                familyKeys.merge (familiesWithSettings());
            else
                familyKeys.clear();

            Talvo::ElevatedFileOperations batch;
            std::vector<std::pair<juce::File, juce::File>> requested;
            for (const auto& family : familyKeys)
            {
                const auto name = capitaliseFamilyName (family) + ".dll";
                const auto source = from.getChildFile (name);
                const auto target = to.getChildFile (name);
                if (source.existsAsFile() && ! target.exists())
                {
                    batch.moveFile (source, target);
                    requested.push_back ({ source, target });
                }
            }
            const auto result = batch.execute (true, shouldStop);

            // The files say what moved, whatever the batch answered.
            const auto allMoved =
                std::all_of (requested.begin(), requested.end(),
                             [] (const auto& move) { return ! move.first.exists() && move.second.existsAsFile(); });
            if (result == Talvo::ElevatedFileOperations::done && allMoved && ! shouldStop())
            {
                const juce::MessageManagerLock messageThread (juce::ThreadPoolJob::getCurrentThreadPoolJob());
                if (messageThread.lockWasGained())
                {
                    adoptVst2Folder (folder, familyKeys);
                    return;
                }
            }

            for (const auto& [source, target] : requested)
                if (! source.exists() && target.existsAsFile()
                    && Talvo::moveFile (target, source, Talvo::ExistingTarget::keep) != Talvo::CopyResult::copied)
                    Talvo::Logging::log (
                        "Could not put back " + source.getFullPathName() + " from " + target.getFullPathName(), 4);

            if (shouldStop())
            {
                Talvo::Logging::log ("The move of the VST2 plug-ins to " + folder + " was stopped: they stay in "
                                         + from.getFullPathName(),
                                     3);
                return;
            }

            // Files the script moved lie where only administrator rights can take them away again.
            Talvo::ElevatedFileOperations putBack;
            bool needsRights = false;
            for (const auto& [source, target] : requested)
            {
                if (! source.exists() && target.existsAsFile())
                {
                    putBack.moveFile (target, source);
                    needsRights = true;
                }
            }
            if (needsRights)
                (void) putBack.execute (true, shouldStop);

            juce::StringArray stayed, strayed;
            for (const auto& [source, target] : requested)
                (source.existsAsFile() ? stayed : strayed).add (source.getFileName());

            auto message =
                "Could not move the VST2 plug-ins to " + to.getFullPathName()
                + (result == Talvo::ElevatedFileOperations::declined ? ": administrator rights were declined. " : ". ")
                + "The VST2 folder stays " + from.getFullPathName();
            if (! stayed.isEmpty())
                message << ", which still holds " << stayed.joinIntoString (", ");
            message << ".";
            if (! strayed.isEmpty())
                message << " " << strayed.joinIntoString (", ") << " could not be put back from "
                        << to.getFullPathName() << ".";
            Talvo::Logging::log (message, 4);
            sendError (message);
        },
        [this, folder, toldChange, whenDone] (bool)
        {
            listeners.call ([] (Listener& l) { l.foldersChanged(); });
            if (vst2Folder == folder)
                toldChange();
            if (whenDone)
                whenDone();
        });
}

void ProductManager::adoptVst2Folder (const juce::String& folder, const std::set<juce::String>& familyKeys)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    {
        const std::lock_guard<std::mutex> guard (vst2FolderLock);
        vst2Folder = folder;
    }
    settings.set ("/vst2path", folder);
    settings.saveInBackground();

    // The families' plug-ins and their next installations read the folder from the family settings: each family
    // whose plug-in file the new folder holds names it there.
    for (const auto& family : familyKeys)
        if (juce::File (folder).getChildFile (capitaliseFamilyName (family) + ".dll").existsAsFile()
            && familySettingsOf (family).get ("/vst2path", juce::String()) != folder)
            setFamilySetting (family, "/vst2path", folder);
}

void ProductManager::setUserFolder (const juce::String& root, bool move, std::function<void()> whenDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    Talvo::Logging::log ("User folder: " + root, 2);

    if (move)
    {
        // A copy to another drive takes as long as the user's files are large: it runs as a job, on a pool of its
        // own that a catalogue reset leaves alone, and the folders change only once it has ended whole.
        runFolderJob (
            folderMovePool,
            [this, root] (const StopTest& shouldStop)
            {
                // Never beside a content migration: it would write into the folders the move empties.
                if (! folderTurns.take (FolderTurns::Work::userContentMove, shouldStop))
                    return;
                const juce::ScopeGuard givenBack { [this]
                                                   { folderTurns.giveBack (FolderTurns::Work::userContentMove); } };
                moveUserContent (root, shouldStop);
            },
            [whenDone] (bool)
            {
                if (whenDone)
                    whenDone();
            });
        return;
    }

    userFolder = root;

    // Without a root there is no user folder to derive, nor a drive to create one on.
    if (juce::File::isAbsolutePath (root))
    {
        std::set<juce::String> done; // a family listed twice is set once
        for (const auto& family : families)
        {
            if (! done.insert (family).second)
                continue;

            const auto newFolder = juce::File (root).getChildFile (family.toLowerCase());
            if (! Talvo::createFolder (newFolder))
                Talvo::Logging::log ("Could not create the user folder " + newFolder.getFullPathName(), 3);
            if (getUserFolder (family) == newFolder)
                continue;

            setFamilySetting (family, "/user_folder", newFolder.getFullPathName());
        }
    }

    if (whenDone)
        whenDone();
}

void ProductManager::adoptUserRoot (const juce::String& root,
                                    const std::vector<std::pair<juce::String, juce::File>>& familyFolders)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    userFolder = root;
    settings.set ("/userpath", root);
    settings.saveInBackground();

    // The plug-ins read their user folder from the family settings, which other work rewrites with the message
    // thread held (a first run's flag): written here, under the same hold, nothing writes an older copy over them.
    for (const auto& [family, newFolder] : familyFolders)
    {
        if (! Talvo::createFolder (newFolder))
            Talvo::Logging::log ("Could not create the user folder " + newFolder.getFullPathName(), 3);

        if (familySettingsOf (family).get ("/user_folder", juce::String()) != newFolder.getFullPathName())
            setFamilySetting (family, "/user_folder", newFolder.getFullPathName());
    }
}

void ProductManager::moveUserContent (const juce::String& root, const StopTest& jobShouldStop)
{
    // Every step asks whether to stop; there a test build may hold the move too.
    UserContentMove move (
        [this, &jobShouldStop]
        {
            if (holdMove)
                holdMove (jobShouldStop);
            return jobShouldStop();
        });

    auto* const job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    const auto hasRoot = juce::File::isAbsolutePath (root);
    std::set<juce::String> covered;                           // in lower case: a family listed twice is moved once
    std::vector<std::pair<juce::String, juce::File>> adopted; // family, its folder below the root
    bool isAdopted = false;

    // Beside the catalogue's families, those set up here before whose user folder is there: without a catalogue the
    // move would find no family, and the next catalogue would point every family at an empty folder below the new
    // root while its files stayed in the old one. (One whose folder is gone has nothing to carry: the catalogue
    // gives it a new one.)
    std::vector<juce::String> setUpBefore;
    if (hasRoot)
        for (const auto& family : familiesWithSettings())
            if (getUserFolder (family).isDirectory())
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

            if (hasRoot)
            {
                for (const auto& family : families)
                    if (covered.insert (family.toLowerCase()).second)
                        toMove.add (family);
                for (const auto& family : setUpBefore)
                    if (covered.insert (family).second)
                        toMove.add (family);
            }

            if (toMove.isEmpty())
            {
                adoptUserRoot (root, adopted);
                isAdopted = true;
                break;
            }
        }

        bool brought = true;
        for (const auto& family : toMove)
        {
            const auto oldFolder = getUserFolder (family);
            const auto newFolder = juce::File (root).getChildFile (family.toLowerCase());
            adopted.push_back ({ family, newFolder });
            if (oldFolder != juce::File() && oldFolder != newFolder && ! (brought = move.bring (oldFolder, newFolder)))
                break;
        }
        if (! brought)
            break;
    }

    if (! isAdopted)
    {
        move.putBack();
        if (move.failure != juce::File())
        {
            Talvo::Logging::log ("Could not move " + move.failure.getFullPathName() + " to " + root, 4);
            sendError ("Could not move " + move.failure.getFullPathName() + " to " + root
                       + ". The user content stays where it was.");
        }
        else
        {
            Talvo::Logging::log ("The move of the user content to " + root + " was stopped: it stays where it was", 3);
        }
        return;
    }

    // From here on the move ends whole, asked to stop or not.
    move.finish();

    if (! move.leftInPlace.isEmpty())
    {
        juce::StringArray paths;
        for (const auto& item : move.leftInPlace)
            paths.add (item.getFullPathName());
        sendError ("The user content moved to " + root
                   + ". Not a file or folder, left in place: " + paths.joinIntoString (", "));
    }
}

//==============================================================================
int ProductManager::findElevatedCreation (const juce::File& folder) const
{
    for (const auto& [number, creation] : elevatedCreations)
        if (creation->folders.contains (folder))
            return number;
    return 0;
}

int ProductManager::openElevatedCreation (const juce::Array<juce::File>& folders, bool isContentCheck)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    auto creation = std::make_shared<ElevatedCreation>();
    creation->folders = folders;
    creation->isContentCheck = isContentCheck;
    elevatedCreations.emplace (++lastElevatedCreation, creation);
    return lastElevatedCreation;
}

void ProductManager::answerElevatedCreation (int number)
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

void ProductManager::answerContentChecks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<int> checks;
    for (const auto& [number, creation] : elevatedCreations)
        if (creation->isContentCheck)
            checks.push_back (number);
    for (const auto number : checks)
        answerElevatedCreation (number);
}

bool ProductManager::createLibraryFolders (std::function<void (bool usable)> afterElevation)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    juce::Array<juce::File> requested;

    for (const auto& family : families)
    {
        const auto path = getFamilyFolder (family);
        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File folder (path);
        if (! isOnAvailableDrive (folder) || requested.contains (folder)) // unplugged: checkContentDrives tells
            continue;

        (void) Talvo::createFolder (folder);
        if (! folder.isDirectory() || ! canWriteToLibraryFolder (folder))
            requested.add (folder);
    }

    if (requested.isEmpty())
        return true;

    // A folder that an open prompt is making already (an earlier request's, or a content-folder check's) waits for
    // that prompt instead of opening another, and its failure is told by whoever opened it: one prompt, and one
    // answer, per folder.
    juce::Array<juce::File> toAsk;
    std::vector<int> awaited;
    for (const auto& folder : requested)
    {
        if (const auto open = findElevatedCreation (folder); open != 0)
        {
            if (std::find (awaited.begin(), awaited.end(), open) == awaited.end())
                awaited.push_back (open);
            continue;
        }
        Talvo::Logging::log ("Requesting admin access to create " + folder.getFullPathName(), 3);
        toAsk.add (folder);
    }

    if (! toAsk.isEmpty())
    {
        const auto number = openElevatedCreation (toAsk, false);
        awaited.push_back (number);
        createFoldersWithRights (toAsk, [this, number] { answerElevatedCreation (number); });
    }

    // Only the folders asked for: the temporary and application folders are createContentFolders' to make.
    auto remaining = std::make_shared<size_t> (awaited.size());
    const auto whenAllAnswered = [this, remaining, requested, toAsk, afterElevation = std::move (afterElevation)]
    {
        if (--*remaining > 0)
            return;

        bool usable = true;
        bool told = false;
        for (const auto& folder : requested)
        {
            if (folder.isDirectory() && canWriteToLibraryFolder (folder))
                continue;
            usable = false;
            if (! told && toAsk.contains (folder))
            {
                sendError (
                    (folder.isDirectory() ? "No write access to library folder: \n" : "Library folder not found: \n")
                    + folder.getFullPathName());
                told = true;
            }
        }
        if (afterElevation)
            afterElevation (usable);
    };
    for (const auto number : awaited)
        elevatedCreations.at (number)->waiting.push_back (whenAllAnswered);
    return false;
}

void ProductManager::createFoldersWithRights (const juce::Array<juce::File>& folders,
                                              std::function<void()> whenAnswered)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The system's prompt stays open for as long as the user leaves it: the job waits for it, never the message
    // thread, and the window says meanwhile what it waits for. It has a pool of its own, so that it never waits
    // behind a long move, and that a catalogue reset leaves alone (a second prompt would open beside the first); the
    // product manager's end stops it.
    sendTaskState (Task::createLibraryFolders, State::started, 0.0f);
    runFolderJob (
        promptPool,
        [folders] (const StopTest& shouldStop)
        {
            // Asked again when it runs: an earlier request, or the user, may have made them meanwhile.
            Talvo::ElevatedFileOperations batch;
            bool isNeeded = false;
            for (const auto& folder : folders)
            {
                (void) Talvo::createFolder (folder);
                if (! folder.isDirectory() || ! canWriteToLibraryFolder (folder))
                {
                    batch.createFolder (folder);
                    isNeeded = true;
                }
            }
            if (isNeeded)
                (void) batch.execute (true, shouldStop);
        },
        [this, whenAnswered] (bool completed)
        {
            sendTaskState (Task::createLibraryFolders, State::finished, 0.0f);
            if (! completed)
                return;
            listeners.call ([] (Listener& l) { l.foldersChanged(); });
            if (whenAnswered)
                whenAnswered();
        });
}

bool ProductManager::isFamilyFolderUsable (const juce::String& family) const
{
    const auto path = getFamilyFolder (family);
    return juce::File::isAbsolutePath (path) && juce::File (path).isDirectory()
           && canWriteToLibraryFolder (juce::File (path));
}

FolderCheckResult ProductManager::checkContentDrives() const
{
    FolderCheckResult result;
    for (const auto& family : families)
        if (! isOnAvailableDrive (getLibraryFolder (family)))
            result.families.add (family);

    result.ok = result.families.isEmpty();
    return result;
}
