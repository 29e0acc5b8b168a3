// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ApplicationServices.h"
#include "products/catalogue/FileListsInFlight.h"
#include "products/download/DownloadQueue.h"
#include "products/download/FirstRunJobs.h"
#include "products/folders/FolderChecks.h"
#include "products/folders/FolderMover.h"
#include "products/folders/PathPlaceholders.h"
#include "products/install/PluginRunningCheck.h"
#include "products/install/Removals.h"
#include "products/ProductInstance.h"
#include "products/verification/RunningVerifications.h"

#include "Core/GlobalNotifications.h"
#include "Core/JsonFile.h"
#include "Core/WorkerPool.h"
#include "Network/DownloadManager.h"
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Talvo
{
class ServerLogin;
} // namespace Talvo

/** A long task whose progress listeners follow. */
enum class Task : int
{
    moveContentFolder = 0,   // the move of a family's library folder
    createLibraryFolders = 1 // library folders made with administrator rights: the system's prompt is awaited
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
class ProductManager : public juce::ActionBroadcaster, private juce::AsyncUpdater, private FolderMover::Owner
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
        int status = product::Status::unknown;
        double completion = 0;
        juce::String presetFolder;
        juce::String sampleFolder;
    };

    /** One entry of the download queue. It names the product by id: a catalogue reset replaces the records. */
    using QueueEntry = DownloadQueue::Entry;

    /** Moves the user files of older versions into the families' user folders, sets the fixed placeholders and
        reads the states the previous run saved. The catalogue is requested below the service root (the
        application's own unless another is given). Message thread. */
    ProductManager (Talvo::ServerLogin& serverLogin, Talvo::JsonFile& settings,
                    const juce::String& serviceRootToUse = serviceRoot());

    /** Saves the products' states for the next run (only when it holds a whole catalogue, so that a run without
        one keeps the previous states), takes away the toasts still shown and stops all work. Message thread. */
    ~ProductManager() override;

    //==============================================================================
    // Work under way, listeners and their notifications (ProductManager.cpp)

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
    // The catalogue (CatalogueLoad.cpp) and the product table (ProductManager.cpp)

    /** Requests the catalogue from the account service; its reply goes to loadCatalogue. A request still in
        flight is abandoned by stop(). Message thread. */
    void refreshProducts();

    /** Fills the product manager from a catalogue reply: sends "data_loaded", sets up the families, adds the
        products and tells the listeners with productsChanged once the list is complete; an entry that cannot be
        read is skipped (logged). A reply that is not ok adds nothing; a document whose structure cannot be read
        ends the load where the fault lies (logged). Either failure sends "catalogue:failed" after "data_loaded".
        Message thread, normally on an emptied product manager (after reset). */
    void loadCatalogue (Talvo::DownloadManager::DownloadResult reply);

    /** Adds a product record: its id joins the id list (again, when it is there already), it takes its first
        status and completion from the previous run's state, and it replaces a record of the same id. Message
        thread. */
    void addProduct (product::Instance&& product);

    /** The product's record. An id outside the table is logged and answered with one shared empty record. */
    product::Instance& getProduct (int productId);

    bool hasProduct (int productId) const { return products.count (productId) > 0; }

    /** The product ids in catalogue order (an id listed twice in the catalogue appears twice). */
    const std::vector<int>& getProductIds() const { return productIds; }

    /** Sets every product's visible flag: its display name (no-break spaces read as spaces) must match
        "*" + searchText + "*" ignoring case ("?" and "*" in the text are wildcards too), and it must pass the
        mode (a product::FilterMode); any other mode shows nothing. Nobody is notified.
        Message thread. */
    void filterProducts (const juce::String& searchText, int mode);

    /** True when the loaded catalogue holds no family; false before a load and after a reset. */
    bool noProducts = false;

    //==============================================================================
    // Families, their folders and placeholders, and the reset before a catalogue load (ProductFamilies.cpp)

    /** The full path a path from the service names on this machine, or "" when it has no place here
        (PathPlaceholders::resolve). Any thread. */
    juce::String expandPlaceholders (const juce::String& path) const { return placeholders.resolve (path); }

    /** The family names, sorted ignoring case. */
    const std::vector<juce::String>& getFamilies() const { return families; }

    /** The families set up on this machine, catalogue or not: those whose settings file lies in the shared
        documents' "Talvo" folder, by name in lower case. Any thread. */
    static std::set<juce::String> familiesWithSettings();

    /** The family's library folder in effect (its placeholder's folder), or "" when it has none. Any thread. */
    juce::String getFamilyFolder (const juce::String& family) const;

    /** The family's settings file, which the family's plug-ins read too: "Talvo/<family in lower case>/
        settings.json" in the shared documents folder. */
    static juce::File getFamilySettingsFile (const juce::String& family);

    /** The family's user-content folder as its settings file names it (as last set in this run, its save still on
        the way); an empty File when it names none. Any thread. */
    static juce::File getUserFolder (const juce::String& family);

    /** The family's library folder as its settings file names it (as last set in this run, its save still on the
        way); an empty File when it names none. Any thread. */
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
        Called on a job thread; it locks the message thread, and does nothing when its job (or, outside a pool,
        its thread) is asked to stop before it gets the lock. */
    void setDeepVerified (const juce::String& family);

    /** The bytes present of every product of the family (each product's share whole bytes). Message thread. */
    juce::int64 getInstalledSize (const juce::String& family) const;

    /** Empties the product manager before a catalogue load: stops the automatic downloads and every job, and
        forgets the families, placeholders (but the fixed ones) and products; then calls productsChanged. The
        queue, the deep-verified flags and the states of the previous run are kept. Message thread. */
    void reset();

    //==============================================================================
    // Content migrations (ContentMigrations.cpp): older layouts and names of library and user content brought up to
    // date. The four that take a product id decide from that product's family and version whether they apply, so
    // any id may be passed. Each decides on the message thread and queues its walk through the folders on the
    // general pool, behind whatever is queued there (runFolderJobAsync), where a stop ends it between files; called
    // from another thread (the installer job), the call is posted to the message thread first, since the product
    // records and the application settings belong to it. A done-flag is set, and the application settings saved
    // in the background, once its walk has run whole: a walk stopped or removed unrun runs again at the next
    // catalogue load.

    /** Moves the user files of older Pellar versions from the family's old shared content folder into the
        user-content root's "pellar" folder, for a Pellar product of version 4.5.0 or later. Runs every time:
        once the files have moved, nothing is left to do. */
    void moveLegacyUserContent (int productId);

    /** Merges the 32-character sub-folders of the family's old shared content folder and of its user folder into
        them, for a Pellar product of 4.5.5 or later or a Corvane product of 2.0.5 or later; once per family
        ("/merge/" + family key in lower case in the application settings). */
    void mergeUserContentFolders (int productId);

    /** Converts the legacy FX presets of the library's "FX Presets" and the user folder's "User presets" into
        per-effect folders of ".plrfxp" files, for a Pellar product of 5.3.0 or later; once ("/rename/pellar"). */
    void renameFxPresets (int productId);

    /** Converts the legacy trance-gate presets the same way, for a Pellar product of 5.3.7 or later; once
        ("/rename_tg/pellar"). */
    void renameTranceGatePresets (int productId);

    /** runFolderJobAsync for a migration's walk: the walk begins once it has its turn on the folders, so that it
        never works beside a user-content move (the move waits for it as well); stopped while it waits, it does
        nothing and whenDone learns it was stopped. Message thread. */
    void runMigrationAsync (std::function<void (const std::function<bool()>&)> walk,
                            std::function<void (bool completed)> whenDone);

    /** Moves content the maker renamed, a folder when the old path ends in "/" and one file otherwise, and the
        family's preset lists follow the presets that moved, on the general pool as the four above. Both are service
        paths: unless both pass the checked resolver (expandPlaceholders), nothing moves. Message thread. */
    void migrateRenamedProducts (const juce::String& oldPath, const juce::String& newPath);

    //==============================================================================
    // Job pools and the download queue (DownloadQueue.cpp, Jobs.h)

    /** What a product job does; cancel requests look jobs up by it and by the product id. */
    enum class JobKind
    {
        download,
        verify,
        other
    };

    /** The base of every job that works on one product (Jobs.h). */
    class ProductJob;

    /** A product job of the type as it is made and run: in the job registry only while it is whole (Jobs.h). */
    template <typename JobType>
    class Registered;

    /** Queues the product's download when its status is notInstalled or updateNeeded, it has no queue entry and
        checkFreeSpace passes. A download queued while the download pool is idle begins a new batch:
        a new session start time, a fresh batch transfer object and the self-update check ahead of it. Then, with
        allExpansions, every missing expansion of the product's family that is not in development; without, the
        product's requirements. A product is always queued before the products it pulls in. Message thread. */
    void queueDownload (int productId, bool allExpansions);

    /** True when the volume of the product's library folder has room for what the product misses plus what every
        queued or downloading product still misses (on whatever drive). Otherwise sends the error that says why
        ("Library folder can not be found." or the free and required sizes) and returns false. Message thread. */
    [[nodiscard]] bool checkFreeSpace (int productId);

    /** Cancels the product's download job and its verify job. The job deletes the product afterwards only when
        deleteAfter is set and the product was being downloaded for the first time (notInstalled, downloading):
        a cancelled update keeps the installed files. A job that has not started goes at once; a running one is
        asked to stop and waited for up to 5000 ms. The download's queue entry stays until its completion runs.
        Message thread, or the download pool's thread. */
    void cancelDownload (int productId, bool deleteAfter);

    /** Empties the queue (telling the listeners the size 0 first) and cancels every former entry, the last
        first. Message thread, or the download pool's thread. */
    void cancelAllDownloads (bool deleteAfter);

    /** Queues, behind whatever the general pool holds, a job that asks the application to quit again
        (systemRequestedQuit on the message thread, 50 ms after it ran). From then on no download is queued: an
        automatic update arriving between the user's Exit and the quit would hold the quit up. Until the quit is
        called off: when the application asks the user again instead of quitting, or the job is removed unrun.
        Message thread. */
    void queueQuit();

    /** Queue queries; each holds the queue lock for its run. Any thread. */
    int getQueueSize() const;
    /** The index of the product's entry, -1 when it has none. */
    int getQueueIndex (int productId) const;
    /** True when the product's entry is a deep verification. */
    bool isVerifying (int productId) const;
    bool hasQueuedDownloads() const;

    /** True when a queued download's file list holds an installer (".exe", any case). Message thread, where file
        lists change. */
    bool isInstallerQueued() const;

    /** Totals of the current download session: the files of every product (queued or not) that carry the
        session number. Under the queue lock. Message thread. */
    juce::int64 getSessionTotalBytes() const;
    juce::int64 getSessionDownloadedBytes() const;
    int getSessionFileCount() const;
    int getSessionFilesDone() const;

    /** The download session the files of the running batch are marked with; it grows when the queue has emptied
        after at least one product finished. Any thread. */
    int getSessionNumber() const { return downloadQueue.getSessionNumber(); }

    /** The expansions queueDownload with allExpansions would add for the product. */
    struct MissingExpansions
    {
        int count = 0;
        juce::int64 totalBytes = 0;
    };
    MissingExpansions getMissingExpansions (int productId) const;

    /** Bytes per second of the running transfers. Any thread. */
    double getDownloadSpeed() const { return downloadSpeed; }

    /** How long a download's file-list request may take in all, reply included; past it the download fails. Set
        before downloads are queued. */
    int fileListTimeoutMs = 30000;

    /** Appends a queue entry of the kind (a product::QueueEntryKind) for the product, marks it queued and tells the
        listeners the new queue size. Any thread. */
    void enterQueue (int productId, int kind);

    /** Marks the product idle, removes its first queue entry of the kind (when there is one) and tells the listeners
        the new queue size. Any thread. */
    void leaveQueue (int productId, int kind);

    /** Counts one task that holds back the automatic updates. Any thread. */
    void addPendingTask();

    /** Takes a pending task back (never below none). The last one done is where the automatic updates are
        scheduled. Any thread. */
    void pendingTaskDone();

    bool hasPendingTasks() const { return downloadQueue.getPendingTasks() > 0; }

    /** The pending tasks not yet taken back. Any thread. */
    int getPendingTasks() const { return downloadQueue.getPendingTasks(); }

    /** When the current batch of downloads began. */
    juce::Time sessionStartTime;

    //==============================================================================
    // The download of one product, its progress and its completion (DownloadJob.h/.cpp, DownloadCompletion.cpp)

    class DownloadJob;

    /** Ends a product's download: its queue entry goes and it is idle again. A cancelled one (also one that a stop
        ended) sends "flash:cancel:" and, with deleteAfter, queues its removal; a failed one has said
        "flash:failed:" already and adds nothing; only a finished one sends "flash:finished:", has its name wait
        for the closing toast and lets its family's plug-ins hear of the new content. Posted by the download job
        when it goes. Message thread. */
    void downloadFinished (int productId, bool cancelled, bool deleteAfter, bool failed = false);

    /** Recomputes the product's file and byte fractions during its download and, when the throttle lets it
        (isProgressDue, Jobs.h), stores them and posts progressUpdated. The download pool's thread. */
    void updateDownloadProgress (product::Instance& product);

    //==============================================================================
    // Product file lists (FileList.cpp; the lists in flight and the cached copies: FileListsInFlight.h)

    /** Who asked for a file list to be applied. */
    enum class FileListSource
    {
        cachedCopy, // applied only while the product is idle
        productJob  // asked for by the product's own running job: applied whatever its queue state
    };

    /** Reads a file list (a reply of the service or a cached copy) on the caller's thread and posts its
        application to the message thread, where it replaces the product's files, addresses and (when given) total
        length as a whole and fileListUpdated follows; the product's updatingFileList flag is set until then. False,
        changing nothing, for text that is not a JSON object and for a document with an element of the wrong type
        (logged). The product is named by id: a list posted before a catalogue reset is never applied. Message
        thread, or a job thread while the catalogue is in place. */
    [[nodiscard]] bool updateFileList (int productId, const juce::String& text, FileListSource source);

    /** Waits until no file list of the product is waiting to be applied. On a pool thread it gives up, returning
        false, once the job running there is asked to stop. Job threads, never the message thread. */
    [[nodiscard]] bool waitForFileList (int productId);

    /** Queues the application of the product's cached file list on the general pool, when there is one.
        Message thread, or with it locked (the metadata fetcher's thread). */
    void loadCachedFileList (int productId);

    /** The cached copy of the product's file list: "cache/products/<id>.json" in the data folder. */
    static juce::File getCachedFileListFile (int productId);

    /** Keeps a service reply as the product's cached file list, without its "urls" (addresses are asked for
        afresh with every download): compact JSON, replaced as a whole. A reply that is no JSON is skipped
        silently; a failed write is logged. Any thread. */
    void writeCachedFileList (int productId, const juce::String& reply);

    //==============================================================================
    // Plug-in presence (PluginPresence.cpp): is a plug-in of a content family running in another program? Files
    // must not be replaced or moved under it. (Where plug-ins are installed: PluginLocations.h.)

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
    // Automatic downloads (AutoDownloads.cpp): single files the catalogue names ("auto-downloads"), fetched and put
    // into place outside the download queue, again whenever a library folder changes.

    /** Remembers the pair until the next reset and fetches the file (runAutoDownload). Message thread. */
    void addAutoDownload (const juce::String& name, const juce::String& url);

    /** Fetches the file with the product manager's own download manager (a GET without the account's cookie) and,
        once its whole body has arrived, puts it where the name resolves to then (expandPlaceholders), replacing
        the file in one step. A failed transfer is left to the download manager's log; a name that resolves to
        nothing, or a folder that is missing or cannot be written, is logged and nothing is written (the folder is
        never created). Message thread, or with it locked. */
    void runAutoDownload (juce::String name, juce::String url);

    //==============================================================================
    // Product verification: whether what lies on disk matches a product's file list (Verification.cpp; the job
    // that turns the result into the product's state: Verification.h, VerifyJob.cpp).

    /** What one verification found. A missing file counts in neither number of files. */
    struct VerifyResult
    {
        juce::int64 bytesOk = 0; // the listed sizes of the files found ok
        int filesOk = 0;
        int filesBroken = 0; // present but wrong
    };

    /** Answers true once a verification should end; asked before every file and between the chunks of a file's
        content. */
    using StopTest = Talvo::StopTest;

    /** Checks the product's files against its file list, in list order, and leaves each file's ok flag and size
        on disk in its record; first removes the files its preset folder holds that the list does not name (see
        Verification.cpp for when). A quick check looks at presence, size and modification time; a deep one reads
        every file in chunks and compares its CRC-32C, and puts a wrong modification time right. An installer
        (".exe") is judged by the plug-in files it installs. Unless quiet, it posts the product's task progress and
        paces a deep run to take about a second; wakeUp, when given, must be signalled once the stop test turns
        true, so that such a pause ends at once. Files after a stop keep their old flags. Blocks the calling
        thread: job threads only.

        What a check reads of a file's content stays in its record and beside the cached file list: a quick check
        finds wrong a file found wrong before, or one listed with another CRC-32C than its content was fetched or
        read with; with readUnknownContent it also reads, once, every file whose content was never read. */
    VerifyResult verifyFiles (product::Instance& product, bool deep, bool quiet, const StopTest& shouldStop = {},
                              juce::WaitableEvent* wakeUp = nullptr, bool readUnknownContent = false);

    /** Queues a verification of an idle product on the general pool, deep (holding a queue entry meanwhile) or
        quick, and with updateAfterVerify the downloads of what it finds outdated when automatic updates are on.
        A product whose family has no library folder on disk is marked not installed instead; a product that is
        not idle is left alone. Message thread, or a job thread. */
    void verifyProduct (int productId, bool deep, bool updateAfterVerify);

    class VerifyJob;

    //==============================================================================
    // Installers and removals (InstallerJob.cpp, Removal.cpp)

    /** Queues the run of a downloaded installer on the installer pool: installers run one at a time, in the
        order they arrive. Any thread (the download job hands them over from its own). */
    void startInstaller (const juce::File& installer, int productId);

    /** True from the moment a removal of the product is queued until it has ended: the product cannot be queued
        for download, verification or another removal meanwhile. Any thread. */
    bool isBeingRemoved (int productId) const;

    /** Queues the removal of an installed product: false (and nothing queued) for a status below notInstalled, a
        product that is not idle or one whose removal is under way (isBeingRemoved). Message thread. */
    [[nodiscard]] bool deleteProduct (int productId);

    /** Queues the deletion of the catalogue's delete list (paths beginning with a placeholder). Message thread. */
    void queueDeleteFiles (juce::StringArray paths);

    /** True for an installed product (installed or updateNeeded) none of whose known parents is installed. Message
        thread. */
    bool isRemovable (int productId) const;

    /** The short progress animation a removal begins with: the product shows the queue state for durationMs
        while its task progress runs from 0 to 1 in 20 steps; then its queue state is restored. Job threads. */
    void animateTaskProgress (product::Instance& product, int durationMs, int queueState);

    class StartInstallerJob;
    class DeleteProductJob;
    class DeleteFilesJob;

    //==============================================================================
    // First-run verification and automatic updates (FirstRun.cpp)

    /** Queues a first-run job for every family whose first run was never completed and that has no first-run job
        queued or running (each counted as a pending task). When none was needed, automatic updates are on and no
        pending task is left, queues the trigger of the automatic updates. Message thread. */
    void scheduleAutoUpdates();

    /** Queues the download of every product with an update available that is not in development, in natural
        order of their display names (ignoring case), each under queueDownload's own rules. Message thread. */
    void runAutoUpdates();

    /** Whether outdated products are updated without being asked. Message thread. */
    void setAutoUpdate (bool enabled) { autoUpdateEnabled = enabled; }
    bool isAutoUpdateEnabled() const { return autoUpdateEnabled; }

    class FirstRunJob;
    class TriggerAutoUpdatesJob;

    //==============================================================================
    // Folder changes and checks and option flags (FolderChanges.cpp), and the content-folder
    // jobs (ContentFolderMove.cpp). Administrator rights are asked for through one Talvo::ElevatedFileOperations
    // batch per operation; the operations look at the folders afterwards rather than at the batch's result.

    /** Runs the work on the general pool, behind whatever is queued there, with a stop test that turns true when the
        pool is drained (stop, reset). Then whenDone runs on the message thread, once the job has gone: with true
        when the work ran to its end without being asked to stop, with false when it was stopped or removed before it
        ran; never once the product manager is gone, nor once the application has begun to quit. The job holds
        neither whenDone nor anything of it: whenDone stays with the product manager on the message thread until it
        runs, and a report that can no longer run (the quit) is dropped there too, so whatever it holds (a busy
        cover on the page) always goes on the message thread. The work may block (a disk walk, a copy, an elevation
        prompt) but must not touch views or listeners, nor hold them. Message thread. */
    void runFolderJobAsync (std::function<void (const StopTest&)> work, std::function<void (bool completed)> whenDone);

    /** Makes the folder the VST2 plug-in folder. With move, the VST2 plug-in file (capitaliseFamilyName + ".dll")
        of every family, the catalogue's and those set up here before (their settings file is there, so a move made
        before a catalogue is loaded finds them), in the old folder moves to the new one, unless the new one has such
        a file already: on a job that stop() and reset() leave alone, with administrator rights where needed. Only
        once every such file has moved does the folder change: the application setting "/vst2path" and the "/vst2path"
        of each family whose plug-in file the new folder holds name it. A declined elevation or a failed move puts
        back what had moved (with administrator rights where the user's own do not suffice), changes nothing and
        sends an error that names the files left in the old folder; the job stopped (the product manager goes) puts
        back what it moved and changes nothing. Calls foldersChanged (twice when the folder changed, once when it did
        not), then whenDone: before this returns without move, on the message thread once the job has ended with it.
        Message thread. */
    void setVst2Folder (const juce::String& folder, bool move, std::function<void()> whenDone = {});

    /** Makes the folder the user-content root, every family's user folder (its settings file's "/user_folder")
        its child named by the family in lower case. Without move, at once (the start-up). With move, the files of
        each family's old user folder follow on a job that stop() and reset() leave alone: the catalogue's families,
        those a catalogue load sets up meanwhile, and those set up here before whose settings file names a user
        folder that is there (so a move made before a catalogue is loaded carries their files too). A file already
        there with the same bytes is simply dropped from the old place, one with other bytes is never overwritten
        (the moved file takes a free name such as "A(2).plr"). Only a move that brought every file over changes the
        root, the families' user folders and the application setting "/userpath"; then the family folders the move
        emptied, and the old root when nothing is left in it, are removed. A file that can be neither moved nor
        copied, or a stop (the product manager goes), puts back what had moved and changes nothing; the first is
        reported with an error. whenDone runs before this returns without move, on the message thread once the job
        has ended with it. Message thread. */
    void setUserFolder (const juce::String& root, bool move, std::function<void()> whenDone = {});

    /** Moves the family's library folder to the target folder, on the general pool, after stopping all other work
        (isMovePending() meanwhile). Refused with an error before anything starts when the target is the library
        folder itself, lies inside it, contains it, or either is a drive root. A target the user cannot write is
        created with administrator rights first, on a job (see createLibraryFolders; the move is pending meanwhile);
        when it is still missing or locked, or the catalogue was reset meanwhile, the error says so. Progress
        arrives as taskStateChanged (Task::moveContentFolder): started, rising progress values, finished. Items
        already in the target are never overwritten: one with the same bytes counts as moved, any other makes
        that item fail. Only a move that completed makes the target the library folder (setLibraryFolder) and
        removes the old one; otherwise the error "Failed to move content folder" follows and the family keeps
        its folder, whose content a move across file systems leaves whole. Message thread. */
    void moveContentFolder (const juce::String& family, const juce::File& target);

    /** True from a library-folder move's request until its job has ended: downloads wait until then. Any
        thread. */
    bool isMovePending() const { return folderMover.isMovePending(); }

    /** Empty in the program. The test build sets it so that a test can hold a library or user-content move while
        it looks at the window: the move calls it at every step (wherever it asks whether to stop: between items, and
        between the chunks of a file), on the move's thread, and goes on once it returns; it must return soon once the
       stop test is true. */
    std::function<void (const std::function<bool()>& shouldStop)> holdMove;

    /** Creates every family's library folder that is missing or that the user cannot write, on drives that are
        present. True when every one is usable now. What the user's own rights cannot do is left to one elevated
        batch on a job, so that the window keeps painting while the system's prompt is open; this then returns
        false at once, and taskStateChanged (Task::createLibraryFolders) tells started now and finished once the
        job has gone. Once the prompt is answered foldersChanged is called, the error is sent for the first folder
        asked for that is still missing or locked, and afterElevation, when given, learns whether all are usable.
        A folder that a prompt open now makes already (an earlier request's or a content-folder check's) is not
        asked for again: the request waits for that prompt too, and leaves telling of the folder to its owner.
        The prompts have a pool of their own, so that none waits behind a move. A catalogue reset leaves the job
        alone; the product manager's end stops it, and nothing follows. Message thread, or with the message thread
        locked. */
    bool createLibraryFolders (std::function<void (bool usable)> afterElevation = {});

    /** Checks every content folder (the fixed placeholders' and the families' on present drives): creates what is
        missing and, for what is still missing or not writable, queues one elevated creation on the general pool,
        which ends with the action string "verifycontent:ok" or "verifycontent:fail: " + the first folder still
        failing ("verifycontent:stopped" when it was removed before it ran). A folder that a prompt open now is
        making (the library folders a catalogue load asks for) is left to that prompt, whose request tells how it
        ended: the check neither asks for it again nor reports it. True when nothing else was missing. Message
        thread. */
    bool createContentFolders();

    /** True while a check that createContentFolders queued has not sent its end. Any thread. */
    bool isCheckingContentFolders() const { return contentFolderChecks > 0; }

    /** True when the family's library folder is set, exists and can be written (canWriteToLibraryFolder).
        Message thread. */
    bool isFamilyFolderUsable (const juce::String& family) const;

    /** Content relocated by the system: none on this platform, so always ok. */
    FolderCheckResult checkRelocatedContent() const { return {}; }

    /** The families whose stored library folder is missing or not on a drive that is present (isOnAvailableDrive),
        in the families' order. Message thread. */
    FolderCheckResult checkContentDrives() const;

    /** Option flags the settings pages set from the application settings; the product manager does not save
        them. Message thread. */
    void setNotifications (bool enabled) { notificationsEnabled = enabled; }

    /** A confirmation to stop downloads is on screen from begin to end; the speed display rests meanwhile.
        Message thread. */
    void beginStopPrompt() { stopPromptOpen = true; }
    void endStopPrompt() { stopPromptOpen = false; }
    bool isStopPromptOpen() const { return stopPromptOpen; }

    /** The user-content root; a family's user folder is its child named by the family in lower case.
        Set by the application before the first catalogue load. */
    juce::String userFolder;

    /** The VST2 plug-in folder. The message thread reads it as it is and changes it through setVst2Folder; jobs read
        it through getVst2Folder. */
    juce::String vst2Folder;

    /** A copy of the VST2 plug-in folder, for any thread. */
    juce::String getVst2Folder() const;

protected:
    //==============================================================================
    // Where the jobs that the queue and the removal requests start are made, each beside its job
    // (UpdateLumoraJob.cpp, DownloadJob.cpp, Removal.cpp). Each gives nothing until its job exists, and the request
    // that asked for it then queues nothing.

    /** The self-update check that runs ahead of each batch of downloads (on the download pool). */
    virtual std::unique_ptr<juce::ThreadPoolJob> createSelfUpdateJob();
    /** The product's download (on the download pool); a ProductJob of kind download. */
    virtual std::unique_ptr<ProductJob> createDownloadJob (int productId);
    /** The removal of an installed product (on the general pool). */
    virtual std::unique_ptr<juce::ThreadPoolJob> createDeleteProductJob (int productId);
    /** The deletion of the catalogue's delete list (on the general pool). */
    virtual std::unique_ptr<juce::ThreadPoolJob> createDeleteFilesJob (juce::StringArray paths);

    // One thread each at low priority, jobs in the order added, each deleted when finished. Derived managers (the
    // tests) may add their own jobs. The destructor drains them (stop) before any member goes, so no job outlives
    // what it uses; declared after the public members and before the private ones, they go between the two.
    Talvo::WorkerPool generalPool { 1, 0, juce::Thread::Priority::low };
    Talvo::WorkerPool downloadPool { 1, 0, juce::Thread::Priority::low };
    Talvo::WorkerPool installerPool { 1, 0, juce::Thread::Priority::low };
    // The moves of folders, with their pools and prompts: they outlast stop() and reset() and end with the manager.
    FolderMover folderMover { *this, *this };

private:
    mutable std::mutex vst2FolderLock; // vst2Folder, between its writer and the jobs
    //==============================================================================
    // Work under way, listeners and the state kept between runs (ProductManager.cpp)

    void handleAsyncUpdate() override;

    /** Calls the callback on every listener now, or posts it to the message thread guarded by the weak
        reference. */
    void notifyListeners (std::function<void (Listener&)> callback);

    /** Removes every job of the three pools, in the order general, download, installer, interrupting the running
        ones, and returns once every job is gone, deleted too: what the caller frees next is no job's any more. A
        job that takes longer than 5000 ms to stop is logged and still waited for. Message thread. */
    void removeAllJobs();
    void moveOlderUserFiles();
    void setFixedPlaceholders();
    void readKnownStates();
    void writeKnownStates();

    //==============================================================================
    // The catalogue (CatalogueLoad.cpp)

    /** Reads the catalogue document and acts on it; false when it cannot be read, at the point of the fault. */
    [[nodiscard]] bool readCatalogue (const juce::MemoryBlock& body);

    //==============================================================================
    // Job pools and the download queue (DownloadQueue.cpp, Jobs.cpp, DownloadCompletion.cpp)

    class QuitJob;

    /** The product jobs alive now. A job enters in its constructor and leaves in its destructor, so a job found
        here under the lock is alive while the lock is held. Lock order: a pool's lock, then this one (a pool asks
        its job selector under its own lock); nothing done under this lock takes a pool's lock. */
    class JobRegistry
    {
    public:
        void add (ProductJob* job);
        void remove (ProductJob* job);

        /** Calls the function on every live job of the kind for the product, while none of them can go. */
        int forEach (JobKind kind, int productId, const std::function<void (ProductJob&)>& function) const;

        /** True when the job is a live one of the kind for the product. */
        bool contains (const juce::ThreadPoolJob* job, JobKind kind, int productId) const;

    private:
        mutable std::mutex lock;
        std::vector<ProductJob*> jobs;
    };

    /** Removes the pool's jobs of the kind for the product (a running one is asked to stop and waited for up to
        5000 ms); the number of such jobs found. */
    int removeJobs (juce::ThreadPool& pool, JobKind kind, int productId);

    /** Adds the queue entry of a new download and marks the files it must fetch with the session number. */
    void enterDownloadQueue (int productId);

    /** Adds or removes a queue entry with the queue lock held (enterQueue, leaveQueue), setting the product's
        queue state; the queue size afterwards. The caller tells the listeners once the lock is released. */
    int addQueueEntry (DownloadQueue::Access& queue, int productId, int kind);
    int removeQueueEntry (DownloadQueue::Access& queue, int productId, int kind);

    /** What the product still misses on disk: its total length less the sizes verification found. */
    static juce::int64 missingBytes (const product::Instance& product);

    /** The sum over the files of every product that carry the current session number. */
    juce::int64 sumSessionFiles (const std::function<juce::int64 (const product::Filesystem::File&)>& value) const;

    /** Once the queue is empty: the toast that names the products finished since the last one (when
        notifications are on), and a new download session. Message thread. */
    void showDownloadNotification();

    //==============================================================================
    // Product file lists (FileList.cpp)

    class UpdateFileListJob;
    struct FileList;

    /** Reads a file list document (an object); nothing, with the reason, when a member or element has a type the
        format does not allow. A missing "files" or "urls" reads as none. */
    static std::optional<FileList> readFileList (const nlohmann::json& document, juce::String& fault);

    /** Replaces the product's list with one read earlier, when it is still meant for it; the message thread. */
    void applyFileList (int generation, int productId, FileListSource source, FileList& list);

    /** Forgets the lists still on their way to the message thread: a reset replaces the records they were for. */
    void forgetFileListsInFlight();

    //==============================================================================
    // Product verification (Verification.cpp)

    struct VerifyStats;

    /** Deletes the files in the product's preset folder that its file list does not name, where that is safe. */
    void removeStrayPresets (const product::Instance& product) const;

    //==============================================================================
    // Content migrations (ContentMigrations.cpp)

    class CleanupPellarContentJob;

    /** Queues the clean-up of the Pellar library's legacy content on the general pool. Message thread. */
    void queueLegacyPellarCleanup();

    //==============================================================================
    // Automatic downloads (AutoDownloads.cpp) and the self-update check (UpdateLumoraJob.cpp)

    class UpdateLumoraJob;

    /** Puts an automatic download's body where its name resolves to now; the message thread. */
    void writeAutoDownload (const juce::String& name, const juce::MemoryBlock& data);

    //==============================================================================
    // The content-folder jobs (ContentFolderMove.cpp)

    class VerifyContentFolderJob;

    // The folder changes' work off the message thread (FolderChanges.cpp)
    class FolderJob;

    /** Runs the report of the folder job with the number, once, when it is still waiting; the message thread. */
    void reportFolderJob (int report, bool completed);

    /** runFolderJobAsync on the pool. */
    void runFolderJob (juce::ThreadPool& pool, std::function<void (const StopTest&)> work,
                       std::function<void (bool completed)> whenDone) override;

    /** Creates the folders with administrator rights on a job (see createLibraryFolders), then whenAnswered runs
        on the message thread, unless the job was stopped. With the message thread locked. */
    void createFoldersWithRights (const juce::Array<juce::File>& folders, std::function<void()> whenAnswered) override;

    /** How often the catalogue was reset: work that waited for the user tells whether the catalogue changed. */
    int catalogueResets = 0;

    /** Makes the root the user-content root and each family's folder its user folder (created), in the settings
        files too, which are saved to the disk before the application's settings: false, the settings as they were,
        when those could not be saved. With the message thread locked. */
    bool adoptUserRoot (const juce::String& root,
                        const std::vector<std::pair<juce::String, juce::File>>& familyFolders) override;

    /** Makes the folder the VST2 plug-in folder, in the settings file of each of the families (in lower case) whose
        plug-in file it holds and then in the application settings, saved to the disk: false, the settings as they
        were, when those could not be saved. With the message thread locked. */
    bool adoptVst2Folder (const juce::String& folder, const std::set<juce::String>& familyKeys) override;

    // The rest of what the folder mover asks of us.
    juce::ThreadPool& libraryMovePool() override { return generalPool; }
    int catalogueResetCount() const override { return catalogueResets; }
    void tellFoldersChanged() override
    {
        listeners.call ([] (Listener& l) { l.foldersChanged(); });
    }

    // What folder jobs report when they have gone, by number: the message thread's alone, so that nothing a report
    // holds is ever destroyed on a job's thread.
    std::map<int, std::function<void (bool)>> folderReports;
    int lastFolderReport = 0;

    /** The folders of the fixed placeholders, then those of the families that have one on a present drive. */
    juce::StringArray getContentFolders() const;

    //==============================================================================
    // First-run verification (FirstRun.cpp)

    /** Counts a pending task and queues a first-run job for the family on the general pool. */
    void queueFirstRun (const juce::String& family);

    /** Forgets one first-run job of the family. Any thread. */
    void leaveFirstRun (const juce::String& family);

    /** Takes a pending task back on the message thread, behind everything posted there before. Any thread. */
    static void pendingTaskDoneAsync (juce::WeakReference<ProductManager> manager);

    //==============================================================================
    // The products, their families and placeholders, and what the previous run left of them: the message
    // thread's (placeholders: any thread).
    juce::ListenerList<Listener> listeners;
    std::vector<int> productIds;
    std::unordered_map<int, product::Instance> products;
    std::vector<juce::String> families;
    PathPlaceholders placeholders;
    std::map<juce::String, bool> deepVerified;
    struct FamilySettingsDeleter
    {
        void operator() (Talvo::JsonFile*) const; // once its saves are on disk
    };
    /** One document per family's settings file (by the family's name in lower case), loaded once and each saved in
        the background by its own ordered writer: a save asked later is never overwritten by an earlier one. Message
        thread, or with it held. */
    std::map<juce::String, std::unique_ptr<Talvo::JsonFile, FamilySettingsDeleter>> familySettings;
    Talvo::JsonFile& familySettingsOf (const juce::String& family) override;
    /** Stores the value in memory and saves the file in the background. */
    void setFamilySetting (const juce::String& family, const juce::String& key, const juce::String& value);
    std::map<int, KnownState> knownStates;
    /** The table holds a whole catalogue: only then are the states written for the next run, so that a run
        that never loaded one (or whose last load broke off) keeps the previous run's states. */
    bool catalogueComplete = false;

    // The account service, the application settings and the product manager's own transfers
    Talvo::ServerLogin& serverLogin;
    Talvo::JsonFile& settings;
    const juce::String root; // of the account service
    Talvo::DownloadManager downloadManager { 30000, 30000 };
    std::vector<std::pair<juce::String, juce::String>> autoDownloads; // (name, address)

    // The jobs and the work they share
    JobRegistry jobRegistry;
    DownloadQueue downloadQueue;
    std::atomic<double> downloadSpeed { 0.0 };
    int connections = 8;
    bool silentInstall = true;
    FileListsInFlight fileLists;
    RunningVerifications runningVerifications;
    Removals removals;
    FirstRunJobs firstRunJobs;
    std::atomic<bool> autoUpdateEnabled { true }; // read by verification jobs
    std::atomic<int> contentFolderChecks { 0 };   // queued and not yet ended

    // What the views and the batch's end show: the message thread's
    juce::StringArray finishedNames;
    bool downloadsEnded = false; // a download of the current session ended without a cancel
    bool notificationsEnabled = true;
    bool stopPromptOpen = false;
    bool quitQueued = false; // from the user's Exit until the quit is called off: downloads are not queued

    // Reports the progress of the running first run while it lives. Made, started, stopped and destroyed on the
    // message thread only, from the calls the first run posts at its start and its end.
    std::unique_ptr<juce::Timer> firstRunProgress;

    // Plug-ins in other programs
    Talvo::GlobalNotifications globalNotifications;
    PluginRunningCheck runningCheck { globalNotifications }; // its threads end before the notifications go

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductManager)
};
