// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/ProductManager.h"
#include "products/folders/ItemMove.h"
#include "products/folders/MoveRecord.h"

#include "Core/AtomicFile.h"
#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "Core/ToastHandler.h"
#include "Network/MultiplexedCurl.h"
#include "Network/ServerLogin.h"

#include <cstdio>
#include <utility>

namespace
{
juce::File knownStateFile()
{
    return Talvo::applicationDataFolder().getChildFile ("lastKnownState.json");
}

/** The local midnight of the date's calendar day; year, month and day are read as their leading digits
    (none reads as 0). */
juce::Time purchaseMoment (const std::string& date)
{
    const auto text = juce::String::fromUTF8 (date.c_str());
    const auto number = [&text] (int start, int length)
    { return text.substring (start, start + length).initialSectionContainingOnly ("0123456789").getIntValue(); };

    return juce::Time (number (0, 4), number (5, 2) - 1, number (8, 2), 0, 0, 0, 0, true);
}

bool passesFilterMode (const product::Instance& product, int mode, juce::Time now)
{
    switch (mode)
    {
        case product::FilterMode::all: return true;
        case product::FilterMode::installed: return product.isInstalled();
        case product::FilterMode::notInstalled: return ! product.isInstalled();
        case product::FilterMode::updateAvailable: return product.status == product::Status::updateNeeded;
        case product::FilterMode::inProgress:
            return product.queueState >= product::QueueState::queued
                   && product.queueState <= product::QueueState::verifying;
        case product::FilterMode::freeProducts: return product.free;
        case product::FilterMode::recentlyPurchased:
            return (now - purchaseMoment (product.purchaseDate)).inDays() < 31.0;
        default: return false;
    }
}
} // namespace

ProductManager::ProductManager (Talvo::ServerLogin& login, Talvo::JsonFile& settingsFile,
                                const juce::String& serviceRootToUse)
    : serverLogin (login), settings (settingsFile), root (serviceRootToUse)
{
    // Made now, on the message thread: the first weak reference would otherwise be made by whichever thread
    // posts the first notification, racing with the others.
    (void) juce::WeakReference<ProductManager> (this);

    // Before anything reads the folders: a move cut short is finished or undone, and the user told once the window
    // listens.
    if (const auto told = FolderMover::finishInterruptedMoves (settings); told.isNotEmpty())
        (void) juce::MessageManager::callAsync (
            [self = juce::WeakReference<ProductManager> (this), told]
            {
                if (auto* m = self.get())
                    m->sendError (told);
            });

    moveOlderUserFiles();
    setFixedPlaceholders();
    readKnownStates();
}

ProductManager::~ProductManager()
{
    writeKnownStates();
    Talvo::ToastHandler::hideAllToasts();
    stop();
    folderMover.stopAll();                    // a move under way puts back what it moved, a prompt still open ends
    (void) std::exchange (folderReports, {}); // on the message thread, whatever they hold
    cancelPendingUpdate();
    masterReference.clear(); // notifications still queued for the message thread now find nobody
}

//==============================================================================
void ProductManager::moveOlderUserFiles()
{
    // Older versions kept the user's own files beside the family settings; they belong in the user folder.
    static const char* const userFiles[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json",
                                             "user_tags.csv" };
    static const char* const userFolders[] = { "User presets", "User samples" };

    for (const juce::String family : { "PELLAR", "CORVANE" })
    {
        const auto oldFolder = Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo/" + family.toLowerCase());
        const auto target = getUserFolder (family);

        if (target == juce::File() || ! oldFolder.isDirectory() || target.isDirectory())
            continue;

        // A user folder outside the drives counts as present when the file system that would hold it is a drive's:
        // below the mount point of a drive that is not mounted, it would land on the file system beneath.
        if (! Talvo::isOnPresentDrive (target) || ! Talvo::createFolder (target))
            continue;

        MigrationStaging staging;
        for (const auto& child : Talvo::listFolder (Talvo::pathOf (oldFolder)))
        {
            const auto name = Talvo::textOf (child.path.filename());
            const auto isOneOf = [&name] (const auto& names)
            {
                return name
                       && std::any_of (std::begin (names), std::end (names),
                                       [&name] (const char* n) { return name->equalsIgnoreCase (n); });
            };

            const auto destination = Talvo::pathOf (target) / child.path.filename();
            // A file moves (to another drive: copied whole, then the source goes); a folder that cannot be renamed
            // (another drive) is copied, each file whole, and stays.
            if (child.type == Talvo::EntryType::folder && isOneOf (userFolders))
            {
                if (ItemReport report; ! Talvo::renameWithoutReplacing (child.path, destination)
                                       && Talvo::entryType (destination) == Talvo::EntryType::none)
                    (void) copyItemWhole (child.path, destination, report, {}, nullptr,
                                          staging.folderFor (destination));
            }
            else if (child.type != Talvo::EntryType::folder && isOneOf (userFiles))
            {
                (void) Talvo::moveFile (child.path, destination, Talvo::ExistingTarget::keep, {},
                                        staging.folderFor (destination));
            }
        }
    }
}

void ProductManager::setFixedPlaceholders()
{
    placeholders.set ("$tmp$", Talvo::KnownFolders::temporary().getFullPathName());
    placeholders.set ("$app$", Talvo::KnownFolders::commonApplicationData().getChildFile ("Talvo").getFullPathName());
}

void ProductManager::readKnownStates()
{
    const auto file = knownStateFile();
    if (! file.existsAsFile())
        return;

    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    if (const auto* elements = parsed.getArray())
    {
        for (const auto& element : *elements)
            knownStates[(int) element["id"]] = { (int) element["status"], (double) element["completion"],
                                                 element["presetFolder"].toString(),
                                                 element["sampleFolder"].toString() };
    }
}

void ProductManager::writeKnownStates()
{
    if (! catalogueComplete)
        return;

    // The folder of the first file with the extension, when that file is on disk.
    const auto folderOfFirst = [this] (const product::Instance& product, const char* extension)
    {
        for (const auto& f : product.files)
        {
            const auto path = expandPlaceholders (juce::String::fromUTF8 (f.name.c_str()));
            if (path.isEmpty() || ! juce::File (path).hasFileExtension (extension))
                continue;
            const juce::File file (path);
            return file.existsAsFile() ? file.getParentDirectory().getFullPathName() : juce::String();
        }
        return juce::String();
    };

    juce::Array<juce::var> states;
    for (const auto& [id, product] : products)
    {
        auto* state = new juce::DynamicObject();
        state->setProperty ("id", id);
        state->setProperty ("status", product.status.load());
        state->setProperty ("completion", product.completion.load());

        if (const auto folder = folderOfFirst (product, ".fxp"); folder.isNotEmpty())
            state->setProperty ("presetFolder", folder);
        if (const auto folder = folderOfFirst (product, ".plr"); folder.isNotEmpty())
            state->setProperty ("sampleFolder", folder);

        states.add (juce::var (state));
    }

    if (! Talvo::replaceFileAtomically (knownStateFile(), juce::JSON::toString (states, false, 15)))
        Talvo::Logging::log ("Write failed: " + knownStateFile().getFullPathName(), 3);
}

//==============================================================================
void ProductManager::removeAllJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Every wait of a job can be ended, so one that does not stop in time is a bug; yet what the callers free next
    // (the products, the queue, the batch transfers) is in that job's hands, so it is waited for to its end.
    const auto pools = { &generalPool, &downloadPool, &installerPool };
    const auto anyJobs = [&pools]
    { return std::any_of (pools.begin(), pools.end(), [] (auto* pool) { return pool->getNumJobs() > 0; }); };

    for (;;)
    {
        for (auto* pool : pools)
        {
            if (pool->removeAllJobs (true, 5000))
                continue;
            Talvo::Logging::log ("A job did not stop in time: " + pool->getNamesOfAllJobs (true).joinIntoString (", "),
                                 4);
            (void) pool->removeAllJobs (true, -1);
        }

        // A job may have queued another on a pool drained before its own (an installer its verification).
        if (anyJobs())
            continue;

        // A pool deletes a finished job after it has left the pool's list, and that deletion may queue another.
        for (auto* pool : pools)
            pool->waitUntilIdle();
        if (! anyJobs())
            break;
    }

    // The content-folder checks went with the general pool: a request that waits for one of their prompts is told.
    folderMover.answerContentChecks();
}

void ProductManager::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    runningCheck.stop(); // before the jobs: a job's own query ends at once too
    downloadManager.cancelAllDownloads();
    serverLogin.cancelAllRequests(); // a catalogue request in flight among them
    removeAllJobs();
    finishedNames.clear();

    (void) downloadQueue.lock().takeAll();
    sendQueueSizeChange (0);

    // Once the quit has begun no job's report reaches the message thread: those still waiting go now, here, while
    // what they hold (a busy cover) still lies on a live page.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        (void) std::exchange (folderReports, {}); // taken out first: what goes with them may start another
}

void ProductManager::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (listener != nullptr)
        listeners.add (listener); // a listener already there is not added twice
}

void ProductManager::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove (listener);
}

void ProductManager::notifyListeners (std::function<void (Listener&)> callback)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        listeners.call (callback);
        return;
    }

    // Dropped silently when the message loop has gone: nobody is left to tell.
    (void) juce::MessageManager::callAsync (
        [self = juce::WeakReference<ProductManager> (this), callback = std::move (callback)]
        {
            if (auto* manager = self.get())
                manager->listeners.call (callback);
        });
}

void ProductManager::sendProgressUpdate (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.progressUpdated (productId); });
}

void ProductManager::sendStateUpdate (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.productStateChanged (productId); });
}

void ProductManager::sendFileListUpdated (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.fileListUpdated (productId); });
}

void ProductManager::sendQueueSizeChange (int queueSize)
{
    notifyListeners ([queueSize] (Listener& l) { l.queueSizeChanged (queueSize); });
}

void ProductManager::sendError (const juce::String& message)
{
    notifyListeners ([message] (Listener& l) { l.errorOccurred (message); });
}

void ProductManager::sendTaskState (Task task, State state, float progress)
{
    notifyListeners ([task, state, progress] (Listener& l) { l.taskStateChanged (task, state, progress); });
}

void ProductManager::handleAsyncUpdate()
{
    showDownloadNotification();
}

//==============================================================================
void ProductManager::addProduct (product::Instance&& product)
{
    productIds.push_back (product.id);

    product.status = product::Status::unknown;
    product.completion = 0;
    if (const auto known = knownStates.find (product.id); known != knownStates.end())
    {
        const auto& state = known->second;
        // A saved folder that has gone means the content was removed behind our back.
        const auto stillThere = [] (const juce::String& folder)
        { return folder.isEmpty() || (juce::File::isAbsolutePath (folder) && juce::File (folder).isDirectory()); };

        if (stillThere (state.presetFolder) && stillThere (state.sampleFolder))
        {
            product.status = state.status;
            product.completion = state.completion;
        }
        else
        {
            product.status = product::Status::notInstalled;
        }
    }

    const auto id = product.id;
    products.insert_or_assign (id, std::move (product));
}

product::Instance& ProductManager::getProduct (int productId)
{
    if (const auto found = products.find (productId); found != products.end())
        return found->second;

    Talvo::Logging::log ("Unknown product id: " + juce::String (productId), 4);
    static product::Instance none;
    return none;
}

void ProductManager::filterProducts (const juce::String& searchText, int mode)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto pattern = "*" + searchText + "*";
    const auto now = juce::Time::getCurrentTime();

    for (auto& [id, product] : products)
    {
        const auto name = product.displayName.replaceCharacter (0xa0, ' ');
        product.visible = name.matchesWildcard (pattern, true) && passesFilterMode (product, mode, now);
    }
}
