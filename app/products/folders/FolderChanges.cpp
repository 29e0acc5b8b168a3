// SPDX-License-Identifier: GPL-3.0-or-later
// Folder changes the user asks for on the settings pages, and the folder checks.
#include "products/folders/ContentFiles.h"
#include "products/folders/PluginLocations.h"
#include "products/ProductManager.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <vector>

namespace
{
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

/** Moves the file to the free name; across file systems a copy (with its time) and the deletion of the
    source. What can be neither moved nor copied stays. */
void moveUserFile (const juce::File& file, const juce::File& target)
{
    if (! Talvo::createFolder (target.getParentDirectory()))
        return;
    if (std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return;
    if (! copyFileKeepingTime (file, target) || ! file.deleteFile())
        Talvo::Logging::log ("Could not move " + file.getFullPathName() + " to " + target.getFullPathName(), 3);
}

/** Moves every file below the old user folder to the same place below the new one, never over a file the new
    folder has (an identical one makes the old copy redundant; another takes a free bracketed name), and carries
    the folders over, empty ones too. Then removes the old folder's folders that are left empty, inner ones
    first, and the old folder itself when it is empty. Asked to stop, it leaves the files it has not reached, and
    their folders, where they are. */
void moveUserFolder (const juce::File& oldFolder, const juce::File& newFolder,
                     const ProductManager::StopTest& shouldStop)
{
    for (const auto& file : oldFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        if (shouldStop())
        {
            Talvo::Logging::log ("Stopped moving the user folder: what is left stays in " + oldFolder.getFullPathName(),
                                 3);
            return;
        }

        // A new folder inside the old one already holds what it should.
        if (file.isAChildOf (newFolder))
            continue;

        auto target = childOf (newFolder, file.getRelativePathFrom (oldFolder));
        if (target.exists())
        {
            // hasIdenticalContentTo compares the sizes first and then streams both.
            if (target.existsAsFile() && file.hasIdenticalContentTo (target))
            {
                (void) file.deleteFile();
                continue;
            }
            target = target.getNonexistentSibling (true);
        }
        moveUserFile (file, target);
    }

    auto folders = oldFolder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no);
    for (int i = folders.size(); --i >= 0;)
    {
        const auto& folder = folders.getReference (i);
        // The new folder inside the old one, and its parents there, stay.
        if (newFolder == folder || newFolder.isAChildOf (folder) || folder.isAChildOf (newFolder))
            continue;
        (void) Talvo::createFolder (childOf (newFolder, folder.getRelativePathFrom (oldFolder)));
        removeIfEmpty (folder);
    }
    if (! newFolder.isAChildOf (oldFolder))
        removeIfEmpty (oldFolder);
}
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
    JUCE_ASSERT_MESSAGE_THREAD
    const auto report = ++lastFolderReport;
    if (whenDone)
        folderReports.emplace (report, std::move (whenDone));
    generalPool.addJob (new FolderJob (*this, std::move (work), report), true);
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

    const auto changeFolder = [this, folder, whenDone]
    {
        {
            const std::lock_guard<std::mutex> guard (vst2FolderLock);
            vst2Folder = folder;
        }
        Talvo::Logging::log ("VST2 path: " + folder, 2);
        listeners.call ([] (Listener& l) { l.foldersChanged(); });
        if (whenDone)
            whenDone();
    };

    if (! move)
    {
        changeFolder();
        return;
    }

    // Only absolute folders name a place: anything else would be read relative to the working folder.
    std::set<juce::String> names; // a family listed twice has one plug-in file
    if (juce::File::isAbsolutePath (vst2Folder) && juce::File::isAbsolutePath (folder))
        for (const auto& family : families)
            names.insert (capitaliseFamilyName (family) + ".dll");

    Talvo::Logging::log ("Requesting admin access to move vst2 plugin", 3);

    // The prompt stays open for as long as the user leaves it: the job waits for it, never the message thread.
    runFolderJobAsync (
        [names, from = juce::File (vst2Folder), to = juce::File (folder)] (const StopTest& shouldStop)
        {
            Talvo::ElevatedFileOperations batch;
            for (const auto& name : names)
            {
                const auto source = from.getChildFile (name);
                const auto target = to.getChildFile (name);
                if (source.existsAsFile() && ! target.exists())
                    batch.moveFile (source, target);
            }
            (void) batch.execute (true, shouldStop);
        },
        [this, changeFolder] (bool)
        {
            listeners.call ([] (Listener& l) { l.foldersChanged(); });
            changeFolder();
        });
}

void ProductManager::setUserFolder (const juce::String& root, bool move, std::function<void()> whenDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    Talvo::Logging::log ("User folder: " + root, 2);
    userFolder = root;

    struct Change
    {
        juce::File oldFolder; // none: nothing to move
        juce::File newFolder;
    };
    std::vector<Change> changes;

    // Without a root there is no user folder to derive, nor a drive to create one on.
    if (juce::File::isAbsolutePath (root))
    {
        std::set<juce::String> done; // a family listed twice is moved once
        for (const auto& family : families)
        {
            if (! done.insert (family).second)
                continue;

            const auto oldFolder = getUserFolder (family);
            const auto newFolder = juce::File (root).getChildFile (family.toLowerCase());
            if (oldFolder == newFolder)
                continue;

            changes.push_back ({ move ? oldFolder : juce::File(), newFolder });

            // Recorded now, with the root: a family set up again while the files move (addFamily) finds its user
            // folder where the root says and does not point it there a second time, without its files.
            Talvo::JsonFile familySettings (getFamilySettingsFile (family));
            familySettings.set ("/user_folder", newFolder.getFullPathName());
            if (! familySettings.save())
                Talvo::Logging::log ("Failed to save: " + familySettings.getFile().getFullPathName(), 3);
        }
    }

    // The families' user folders exist afterwards wherever their files are, also after a stop.
    const auto createNewFolders = [changes]
    {
        for (const auto& change : changes)
            if (! Talvo::createFolder (change.newFolder))
                Talvo::Logging::log ("Could not create the user folder " + change.newFolder.getFullPathName(), 3);
    };

    if (! move)
    {
        createNewFolders();
        if (whenDone)
            whenDone();
        return;
    }

    // A copy to another drive takes as long as the user's files are large: it runs as a job, and so does what
    // follows it on that disk, which may be busy writing the copies out for a while yet.
    runFolderJobAsync (
        [changes, createNewFolders] (const StopTest& shouldStop)
        {
            for (const auto& [oldFolder, newFolder] : changes)
            {
                if (oldFolder == juce::File() || shouldStop())
                    continue;

                const auto oldRoot = oldFolder.getParentDirectory();
                moveUserFolder (oldFolder, newFolder, shouldStop);
                if (! newFolder.isAChildOf (oldRoot))
                    removeIfEmpty (oldRoot);
            }
            createNewFolders();
        },
        [createNewFolders, whenDone] (bool completed)
        {
            if (! completed)
                createNewFolders(); // the job may have been removed before it ran
            if (whenDone)
                whenDone();
        });
}

//==============================================================================
bool ProductManager::createLibraryFolders()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    Talvo::ElevatedFileOperations batch;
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
        {
            Talvo::Logging::log ("Requesting admin access to create " + folder.getFullPathName(), 3);
            batch.createFolder (folder);
            requested.add (folder);
        }
    }

    if (requested.isEmpty())
        return true;

    (void) batch.execute (true);
    listeners.call ([] (Listener& l) { l.foldersChanged(); });

    // Only the folders asked for: the temporary and application folders are createContentFolders' to make.
    for (const auto& folder : requested)
    {
        if (! folder.isDirectory())
        {
            sendError ("Library folder not found: \n" + folder.getFullPathName());
            return false;
        }
        if (! canWriteToLibraryFolder (folder))
        {
            sendError ("No write access to library folder: \n" + folder.getFullPathName());
            return false;
        }
    }
    return true;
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
