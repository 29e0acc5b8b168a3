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
/** Saves an application setting that says which folder a move ended in; the setting keeps its old value if the
    file could not be written. */
bool saveFolderSetting (Talvo::JsonFile& settings, const char* key, const juce::String& folder,
                        const juce::String& what)
{
    const auto before = settings.get (key, juce::String());
    settings.set (key, folder);
    if (settings.save())
        return true;
    Talvo::Logging::log ("Could not save the " + what + " " + folder, 4);
    settings.set (key, before);
    return false;
}
} // namespace

std::set<juce::String> ProductManager::familiesWithSettings()
{
    // Their plug-ins read these files whether a catalogue is loaded or not, so a folder move made without one
    // (offline, or while a new one loads) must carry their files all the same.
    std::set<juce::String> found;
    for (const auto& entry :
         Talvo::listFolder (Talvo::pathOf (Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo"))))
    {
        const auto name = Talvo::textOf (entry.path.filename());
        if (entry.type == Talvo::EntryType::folder && name)
            if (const auto family = *name;
                family == family.toLowerCase() && getFamilySettingsFile (family).existsAsFile())
                found.insert (family);
    }
    return found;
}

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

    folderMover.moveVst2PluginsAsync (folder, std::move (whenDone));
}

bool ProductManager::adoptVst2Folder (const juce::String& folder, const std::set<juce::String>& familyKeys)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The families' plug-ins and their next installations read the folder from the family settings: each family
    // whose plug-in file the new folder holds names it there. They go to the disk first; the application's setting,
    // which says which folder the move ended in should it be cut short, last.
    for (const auto& family : familyKeys)
        if (juce::File (folder).getChildFile (capitaliseFamilyName (family) + ".dll").existsAsFile()
            && familySettingsOf (family).get ("/vst2path", juce::String()) != folder)
        {
            familySettingsOf (family).set ("/vst2path", folder);
            if (! familySettingsOf (family).save())
                Talvo::Logging::log ("Failed to save: " + familySettingsOf (family).getFile().getFullPathName(), 3);
        }

    if (! saveFolderSetting (settings, "/vst2path", folder, "VST2 folder"))
        return false;

    const std::lock_guard<std::mutex> guard (vst2FolderLock);
    vst2Folder = folder;
    return true;
}

void ProductManager::setUserFolder (const juce::String& root, bool move, std::function<void()> whenDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    Talvo::Logging::log ("User folder: " + root, 2);

    if (move)
    {
        folderMover.moveUserContentAsync (root, std::move (whenDone));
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

bool ProductManager::adoptUserRoot (const juce::String& root,
                                    const std::vector<std::pair<juce::String, juce::File>>& familyFolders)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The plug-ins read their user folder from the family settings, which other work rewrites with the message
    // thread held (a first run's flag): written here, under the same hold, nothing writes an older copy over them.
    // They go to the disk first; the application's setting, which says which folders the move ended in should it be
    // cut short, last.
    for (const auto& [family, newFolder] : familyFolders)
    {
        if (newFolder == juce::File())
            continue;
        if (! Talvo::createFolder (newFolder))
            Talvo::Logging::log ("Could not create the user folder " + newFolder.getFullPathName(), 3);

        if (auto& familySettings = familySettingsOf (family);
            familySettings.get ("/user_folder", juce::String()) != newFolder.getFullPathName())
        {
            setFamilySetting (family, "/user_folder", newFolder.getFullPathName());
            if (! familySettings.save())
                Talvo::Logging::log ("Failed to save: " + familySettings.getFile().getFullPathName(), 3);
        }
    }

    if (! saveFolderSetting (settings, "/userpath", root, "user folder"))
        return false;
    userFolder = root;
    return true;
}

//==============================================================================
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
        if (const auto open = folderMover.findElevatedCreation (folder); open != 0)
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
        const auto number = folderMover.openElevatedCreation (toAsk, false);
        awaited.push_back (number);
        createFoldersWithRights (toAsk, [this, number] { folderMover.answerElevatedCreation (number); });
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
        folderMover.awaitElevatedCreation (number, whenAllAnswered);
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
        folderMover.promptPool,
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
