// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ApplicationServices.h"
#include "PathPlaceholders.h"
#include "PluginRunningCheck.h"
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
    // Plug-in presence: is a plug-in of a content family running in another program? Files must not be replaced
    // or moved under it. (Where plug-ins are installed: PluginLocations.h.)

    /** Asks the family's plug-ins and waits up to 150 ms for an answer: true when one came. False without an
        answer, and when stop() ends the wait. Never on the message thread, where the answer is delivered: job
        threads. */
    [[nodiscard]] bool isPluginRunning (const juce::String& family);

    /** The same without blocking: asks on a thread of its own and calls the callback (which must be set) with the
        answer on the message thread; it is never called once the product manager is gone, nor when stop() ends
        the query first. Any thread. */
    void isPluginRunning (const juce::String& family, std::function<void (bool running)> callback);

    /** Asks the families one after the other, in their order, on a thread of its own, each for up to 150 ms; the
        callback (which must be set) runs once on the message thread, with the first family that answered and
        true, or with "" and false. It is never called once the product manager is gone, nor when stop() ends
        the queries first. Message thread. */
    void isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> callback);

    //==============================================================================
    // Product verification: whether what lies on disk matches a product's file list (Verification.cpp; the job
    // that turns the result into the product's state: Verification.h, VerifyJob.cpp).

    /** What one verification found. A missing file counts in neither number of files. */
    struct VerifyResult
    {
        juce::int64 bytesOk = 0; // the listed sizes of the files found ok
        int filesOk = 0;
        int filesBroken = 0;     // present but wrong
    };

    /** Answers true once a verification should end; asked before every file and between the chunks of a file's
        content. */
    using StopTest = std::function<bool()>;

    /** Checks the product's files against its file list, in list order, and leaves each file's ok flag and size
        on disk in its record; first removes the files its preset folder holds that the list does not name (see
        Verification.cpp for when). A quick check looks at presence, size and modification time; a deep one reads
        every file in chunks and compares its CRC-32C, and puts a wrong modification time right. An installer
        (".exe") is judged by the plug-in files it installs. Unless quiet, it posts the product's task progress and
        paces a deep run to take about a second; wakeUp, when given, must be signalled once the stop test turns
        true, so that such a pause ends at once. Files after a stop keep their old flags. Blocks the calling
        thread: job threads only. */
    VerifyResult verifyFiles (product::Instance& product, bool deep, bool quiet, const StopTest& shouldStop = {},
                              juce::WaitableEvent* wakeUp = nullptr);

    /** Queues a verification of an idle product on the general pool, deep (holding a queue entry meanwhile) or
        quick, and with updateAfterVerify the downloads of what it finds outdated when automatic updates are on.
        A product whose family has no library folder on disk is marked not installed instead; a product that is
        not idle is left alone. Message thread, or a job thread. */
    void verifyProduct (int productId, bool deep, bool updateAfterVerify);

    class VerifyJob;

private:
    struct VerifyStats;

    /** Deletes the files in the product's preset folder that its file list does not name, where that is safe. */
    void removeStrayPresets (const product::Instance& product) const;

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
    int pendingTasks = 0;
    int sessionNumber = 1;
    juce::StringArray finishedNames;
    std::map<int, KnownState> knownStates;
    /** The table holds a whole catalogue: only then are the states written for the next run, so that a run
        that never loaded one (or whose last load broke off) keeps the previous run's states. */
    bool catalogueComplete = false;
    Talvo::GlobalNotifications globalNotifications;
    PluginRunningCheck runningCheck { globalNotifications }; // its threads end before the notifications go
    std::unique_ptr<Talvo::MultiplexedCurl> batchTransfers;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductManager)
};
