// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ApplicationServices.h"
#include "PathPlaceholders.h"
#include "ProductInstance.h"

#include <Core/GlobalNotifications.h>
#include <Core/JsonFile.h>
#include <Network/DownloadManager.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Talvo
{
class MultiplexedCurl;
class ServerLogin;
} // namespace Talvo

/** A long task whose progress listeners follow. */
enum class Task : int
{
    moveContentFolder = 0 // the move of a family's library folder
};

/** Where a long task is. */
enum class State : int
{
    started = 0,
    progress = 1, // the value carries the fraction done, 0..1
    finished = 2
};

/** A drive that may hold a default library folder: its root's child "Talvo" and the free bytes on it. */
struct LibraryRootCandidate
{
    juce::String path;
    juce::int64 freeBytes = 0;
};

/** The drives a default library folder may go to, the one with the most free space first: fixed drives (and
    drives whose kind the system cannot tell) that are present; removable, optical, network and RAM drives never. */
std::vector<LibraryRootCandidate> getLibraryRootCandidates();

/** The bytes of every file below the folder, recursively; symbolic links are not followed. */
juce::int64 getFolderSize (const juce::File& folder);

/** Owns all product state of the running application: the catalogue's products and families, the path
    placeholders, the download queue and the job pools, and the state kept between runs. Everything that happens
    to products reaches the rest of the program through its listeners and its action strings (ProductActions.h),
    both on the message thread.

    Made once by the application on the message thread, before any view registers; the account session and the
    application settings handed to it must outlive it. */
class ProductManager : public juce::ActionBroadcaster, private juce::AsyncUpdater
{
public:
    /** Everything has an empty default; every call arrives on the message thread (or with it locked). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A family of the catalogue has been set up: its placeholder and folders are known. */
        virtual void familyAdded (const juce::String& /*family*/) {}
        /** A library, user or VST2 folder changed, or missing folders were created. */
        virtual void foldersChanged() {}
        /** The product list was emptied, or a new product list is complete. */
        virtual void productsChanged() {}
        /** The product's status or queue state changed. */
        virtual void productStateChanged (int /*productId*/) {}
        /** The product's file list was replaced. */
        virtual void fileListUpdated (int /*productId*/) {}
        /** The product's progress values changed. */
        virtual void progressUpdated (int /*productId*/) {}
        /** The download queue changed; the number of its entries. */
        virtual void queueSizeChanged (int /*size*/) {}
        /** A failure the user must be told of, in final wording. */
        virtual void errorOccurred (const juce::String& /*message*/) {}
        /** Progress of a long task. */
        virtual void taskStateChanged (Task, State, float /*progress*/) {}
    };

    /** What the previous run left of a product: its status and completion, and the folders its presets and
        samples were found in (empty when none was recorded). */
    struct KnownState
    {
        int status = 0;
        double completion = 0;
        juce::String presetFolder;
        juce::String sampleFolder;
    };

    /** One entry of the download queue. It names the product by id: a catalogue reset replaces the records. */
    struct QueueEntry
    {
        int productId = 0;
        int kind = 0; // 0 download, 1 verify
    };

    /** Moves the user files of older versions into the families' user folders, sets the fixed placeholders and
        reads the states the previous run saved. The catalogue is requested below the service root (the
        application's own unless another is given). Message thread. */
    ProductManager (Talvo::ServerLogin& serverLogin, Talvo::JsonFile& settings,
                    const juce::String& serviceRootToUse = serviceRoot());

    /** Saves the products' states for the next run (only when it holds a whole catalogue, so that a run without
        one keeps the previous states), takes away the toasts still shown and stops all work. Message thread. */
    ~ProductManager() override;

    //==============================================================================
    /** Stops the work under way: the automatic downloads, the account requests (a catalogue request in flight
        among them) and every job of the three pools; empties the download queue and tells the listeners so.
        Product states stay as they are. Message thread. */
    void stop();

    /** Registers the listener once (null is ignored). Message thread. */
    void addListener (Listener* listener);

    /** Unregisters the listener; safe during a callback. A listener must remove itself before it goes. */
    void removeListener (Listener* listener);

    /** Each calls its listener callback: at once on the message thread; from any other thread posted to the
        message thread, where it is dropped when the product manager is gone by then. Callbacks posted from one
        thread arrive in the order posted. Any thread. */
    void sendProgressUpdate (int productId);
    void sendStateUpdate (int productId);
    void sendFileListUpdated (int productId);
    void sendQueueSizeChange (int queueSize);
    void sendError (const juce::String& message);
    void sendTaskState (Task task, State state, float progress);

    //==============================================================================
    /** Requests the catalogue from the account service; its reply goes to loadCatalogue. A request still in
        flight is abandoned by stop(). Message thread. */
    void refreshProducts();

    /** Fills the product manager from a catalogue reply: sends "data_loaded", sets up the families, adds the
        products and tells the listeners with productsChanged once the list is complete. A reply that is not ok
        adds nothing; a document that cannot be read ends the load where the fault lies (logged). Message thread,
        normally on an emptied product manager (after reset). */
    void loadCatalogue (Talvo::DownloadManager::DownloadResult reply);

    //==============================================================================
    /** Adds a product record: its id joins the id list (again, when it is there already), it takes its first
        status and completion from the previous run's state, and it replaces a record of the same id. Message
        thread. */
    void addProduct (product::Instance&& product);

    /** The product's record. An id outside the table is logged and answered with one shared empty record. */
    product::Instance& getProduct (int productId);

    bool hasProduct (int productId) const { return products.count (productId) > 0; }

    /** The product ids in catalogue order (an id listed twice in the catalogue appears twice). */
    const std::vector<int>& getProductIds() const { return productIds; }

    //==============================================================================
    /** The full path a path from the service names on this machine, or "" when it has no place here
        (PathPlaceholders::resolve). Any thread. */
    juce::String expandPlaceholders (const juce::String& path) const { return placeholders.resolve (path); }

    /** The family names, sorted ignoring case. */
    const std::vector<juce::String>& getFamilies() const { return families; }

    /** The family's library folder in effect (its placeholder's folder), or "" when it has none. Any thread. */
    juce::String getFamilyFolder (const juce::String& family) const;

    /** The family's settings file, which the family's plug-ins read too: "Talvo/<family in lower case>/
        settings.json" in the shared documents folder. */
    static juce::File getFamilySettingsFile (const juce::String& family);

    /** The family's user-content folder as its settings file names it; an empty File when it names none. */
    static juce::File getUserFolder (const juce::String& family);

    /** The family's library folder as its settings file names it; an empty File when it names none. */
    static juce::File getLibraryFolder (const juce::String& family);

    /** Where a family without a library folder gets one: beside another family's existing library folder when
        besideOthers is true and there is one, else on the drive with the most free space; the folder is named
        after the family followed by " library". An empty File when no drive qualifies. */
    juce::File getDefaultLibraryFolder (const juce::String& family, bool besideOthers) const;

    /** Sets up a family the catalogue names: its user folder, its library folder (from its settings file, the
        registry for the Pellar family, or the default) and its placeholder; then calls familyAdded. Message
        thread. */
    void addFamily (const juce::String& family);

    /** Makes the folder the family's library folder: in its settings file, in the registry for the Pellar family
        and in its placeholder; then tells the listeners with foldersChanged. Message thread, or with the message
        thread locked. */
    void setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders);

    /** True when the family's first-run verification was ever completed (its settings file says so) or was
        completed in this run. Message thread. */
    bool isDeepVerified (const juce::String& family);

    /** Records that the family's first-run verification was completed, in its settings file and for this run.
        Called on a job thread; it locks the message thread, and does nothing when its thread is asked to stop
        before it gets the lock. */
    void setDeepVerified (const juce::String& family);

    /** Empties the product manager before a catalogue load: stops the automatic downloads and every job, and
        forgets the families, placeholders (but the fixed ones) and products; then calls productsChanged. The
        queue, the deep-verified flags and the states of the previous run are kept. Message thread. */
    void reset();

    //==============================================================================
    /** True when the loaded catalogue holds no family; false before a load and after a reset. */
    bool noProducts = false;

    /** The user-content root; a family's user folder is its child named by the family in lower case.
        Set by the application before the first catalogue load. */
    juce::String userFolder;

    /** The VST2 plug-in folder. */
    juce::String vst2Folder;

    /** When the current batch of downloads began. */
    juce::Time sessionStartTime;

    //==============================================================================
    // What the metadata fetcher needs of the product manager: the pending-task count, the cached file list and
    // the quick verification. These versions run at once on the calling thread; the job pools, the file-list job
    // and the verification job replace them with their full forms (pending tasks that schedule the automatic
    // updates, the list parsed on the general pool, deep verification).

    /** Counts one task that must end before automatic updates may start. Message thread. */
    void addPendingTask();

    /** Takes one pending task back; once none is left the automatic updates may be scheduled. Message thread, or
        with it locked. */
    void pendingTaskDone();

    /** The pending tasks not yet taken back. Any thread. */
    int getPendingTasks() const { return pendingTasks.load(); }

    /** Makes the product's cached file list ("cache/products/" + id + ".json") its file list, when there is one,
        and tells the listeners with fileListUpdated. Message thread, or with it locked. */
    void loadCachedFileList (product::Instance& product);

    /** Sets an idle product's status and completion from its files on disk (presence, size and time); a product
        whose family has no folder is not installed. Ends with productStateChanged. Message thread, or with it
        locked. */
    void verifyProduct (int productId, bool deep, bool updateAfterVerify);

private:
    void handleAsyncUpdate() override;

    /** Calls the callback on every listener now, or posts it to the message thread guarded by the weak
        reference. */
    void notifyListeners (std::function<void (Listener&)> callback);

    /** Removes every job of the three pools, in the order general, download, installer. */
    void removeAllJobs();
    void moveOlderUserFiles();
    void setFixedPlaceholders();
    void readKnownStates();
    void writeKnownStates();
    /** Reads the catalogue document and acts on it; false when it cannot be read, at the point of the fault. */
    [[nodiscard]] bool readCatalogue (const juce::MemoryBlock& body);

    juce::ListenerList<Listener> listeners;
    std::vector<int> productIds;
    std::unordered_map<int, product::Instance> products;
    std::vector<juce::String> families;
    PathPlaceholders placeholders;
    std::map<juce::String, bool> deepVerified;
    std::atomic<double> downloadSpeed { 0.0 };
    std::vector<std::pair<juce::String, juce::String>> autoDownloads; // (name, address)
    Talvo::DownloadManager downloadManager { 30000, 30000 };
    Talvo::ServerLogin& serverLogin;
    Talvo::JsonFile& settings;
    const juce::String root; // of the account service
    juce::ThreadPool generalPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool downloadPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool installerPool { 1, 0, juce::Thread::Priority::low };
    juce::CriticalSection queueLock;
    juce::Array<QueueEntry> queue;
    bool silentInstall = true;
    bool autoUpdateEnabled = true;
    bool notificationsEnabled = true;
    bool stopPromptOpen = false;
    int connections = 8;
    int sessionNumber = 1;
    juce::StringArray finishedNames;
    std::map<int, KnownState> knownStates;
    /** The table holds a whole catalogue: only then are the states written for the next run, so that a run
        that never loaded one (or whose last load broke off) keeps the previous run's states. */
    bool catalogueComplete = false;
    Talvo::GlobalNotifications globalNotifications;
    std::unique_ptr<Talvo::MultiplexedCurl> batchTransfers;

    // Changed on the message thread and on job threads.
    std::atomic<int> pendingTasks { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductManager)
};
