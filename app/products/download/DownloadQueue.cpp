// SPDX-License-Identifier: GPL-3.0-or-later
// The download queue: its entries under their lock (DownloadQueue.h), and the product manager's side: queueing a
// download and what comes with it, the free-space rule, cancels, the quit job, and the queue and session queries.
#include "products/Jobs.h"
#include "products/ProductActions.h"

#include "Core/DataUtilities.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "Network/MultiplexedCurl.h"

namespace
{
using Entries = std::vector<DownloadQueue::Entry>;

int indexOfProduct (const Entries& entries, int productId)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].productId == productId)
            return (int) i;
    return -1;
}

bool holdsDownloadOf (const Entries& entries, int productId)
{
    return std::any_of (entries.begin(), entries.end(),
                        [productId] (const auto& entry)
                        { return entry.productId == productId && entry.kind == product::QueueEntryKind::download; });
}

bool isInstaller (const std::string& name)
{
    return juce::String::fromUTF8 (name.c_str()).endsWithIgnoreCase (".exe");
}

/** The free bytes of the volume that holds the folder: its drive's, or the volume's for a folder elsewhere. */
juce::int64 freeBytesFor (const juce::File& folder)
{
    if (const auto drive = Talvo::getDriveContaining (folder))
        return drive->freeBytes;
    return folder.getBytesFreeOnVolume();
}
} // namespace

//==============================================================================
DownloadQueue::DownloadQueue() = default;
DownloadQueue::~DownloadQueue() = default;

int DownloadQueue::Access::indexOf (int productId) const
{
    return indexOfProduct (entries, productId);
}

bool DownloadQueue::Access::holdsDownload (int productId) const
{
    return holdsDownloadOf (entries, productId);
}

void DownloadQueue::Access::remove (int productId, int kind)
{
    const auto found = std::find_if (entries.begin(), entries.end(),
                                     [productId, kind] (const auto& entry)
                                     { return entry.productId == productId && entry.kind == kind; });
    if (found != entries.end())
        entries.erase (found);
}

std::vector<DownloadQueue::Entry> DownloadQueue::Access::takeAll()
{
    std::vector<Entry> taken;
    taken.swap (entries); // the queue's storage goes with them
    return taken;
}

int DownloadQueue::size() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return (int) entries.size();
}

int DownloadQueue::indexOf (int productId) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return indexOfProduct (entries, productId);
}

bool DownloadQueue::isVerifying (int productId) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto index = indexOfProduct (entries, productId);
    return index >= 0 && entries[(size_t) index].kind == product::QueueEntryKind::verify;
}

bool DownloadQueue::holdsDownload (int productId) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return holdsDownloadOf (entries, productId);
}

bool DownloadQueue::anyEntry (const std::function<bool (const Entry&)>& predicate) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return std::any_of (entries.begin(), entries.end(), predicate);
}

std::vector<DownloadQueue::Entry> DownloadQueue::getEntries() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return entries;
}

juce::int64 DownloadQueue::sumSessionFiles (
    const std::unordered_map<int, product::Instance>& products,
    const std::function<juce::int64 (const product::Filesystem::File&)>& value) const
{
    // Every product, not only the queued ones: a file keeps its session after its product has left the queue.
    const std::lock_guard<std::mutex> guard (mutex);
    const auto session = sessionNumber.load();
    juce::int64 sum = 0;
    for (const auto& [id, product] : products)
        for (const auto& file : product.files)
            if (file.session == session)
                sum += value (file);
    return sum;
}

Talvo::MultiplexedCurl& DownloadQueue::getBatchTransfers (int connections)
{
    if (batchTransfers == nullptr)
    {
        batchTransfers = std::make_unique<Talvo::MultiplexedCurl> (connections);
        batchTransfers->userAgent = Talvo::lumoraUserAgent;
    }
    return *batchTransfers;
}

void DownloadQueue::endBatch()
{
    batchTransfers.reset();
}

bool DownloadQueue::pendingTaskDone()
{
    // Never below none: a stray call must not hold back the automatic updates for the rest of the run.
    auto before = pendingTasks.load();
    while (before > 0 && ! pendingTasks.compare_exchange_weak (before, before - 1))
    {
    }
    return before == 1;
}

//==============================================================================
/** Asks the application to quit again once the jobs ahead of it have run; it asks the user while the queue is
    not empty. A quit that does not follow (the user is asked again, or the job goes unrun with a reset) gives the
    queue back: nothing else would ever take downloads again. */
class ProductManager::QuitJob : public juce::ThreadPoolJob
{
public:
    explicit QuitJob (juce::WeakReference<ProductManager> owner) : juce::ThreadPoolJob ("QuitJob"), manager (owner) {}

    ~QuitJob() override
    {
        if (! hasRun)
            (void) juce::MessageManager::callAsync ([weak = manager] { callOffQuit (weak); });
    }

    JobStatus runJob() override
    {
        hasRun = true;
        juce::Timer::callAfterDelay (50,
                                     [weak = manager]
                                     {
                                         if (auto* application = juce::JUCEApplicationBase::getInstance())
                                             application->systemRequestedQuit();
                                         if (! juce::MessageManager::getInstance()->hasStopMessageBeenSent())
                                             callOffQuit (weak);
                                     });
        return jobHasFinished;
    }

private:
    static void callOffQuit (const juce::WeakReference<ProductManager>& weak)
    {
        if (auto* owner = weak.get())
            owner->quitQueued = false;
    }

    const juce::WeakReference<ProductManager> manager; // made on the message thread
    bool hasRun = false;
};

//==============================================================================
void ProductManager::queueDownload (int productId, bool allExpansions)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto& product = getProduct (productId);
    if (product.status != product::Status::notInstalled && product.status != product::Status::updateNeeded)
        return;

    // The library folders are on the move: a download would write into the folder being taken away.
    if (isMovePending())
    {
        Talvo::Logging::log ("Download refused while a library folder moves: " + product.displayName, 3);
        return;
    }

    if (getQueueIndex (productId) >= 0 || isBeingRemoved (productId))
        return;

    if (quitQueued)
    {
        Talvo::Logging::log ("Download refused while the program quits: " + product.displayName, 3);
        return;
    }

    if (! checkFreeSpace (productId))
        return; // it has told the user why

    auto download = createDownloadJob (productId);
    if (download == nullptr)
        return;

    // A new batch: the self-update check runs ahead of its first download, and its transfers start afresh.
    if (downloadPool.getNumJobs() == 0)
    {
        sessionStartTime = juce::Time::getCurrentTime();
        downloadQueue.endBatch();
        if (auto selfUpdate = createSelfUpdateJob())
            downloadPool.addJob (selfUpdate.release(), true);
    }

    enterDownloadQueue (productId);
    downloadPool.addJob (download.release(), true);

    if (allExpansions)
    {
        // The product's own requirements are left to it; each expansion follows its own.
        std::vector<int> expansions;
        for (const auto& [id, other] : products)
            if (other.category == "exp" && ! other.inDevelopment && id != productId
                && other.status == product::Status::notInstalled && other.family == product.family
                && getQueueIndex (id) < 0)
                expansions.push_back (id);

        for (const auto id : expansions)
            queueDownload (id, false);
        return;
    }

    for (const auto required : std::vector<int> (product.requirements))
        if (hasProduct (required) && getQueueIndex (required) < 0)
            queueDownload (required, false);
}

void ProductManager::enterDownloadQueue (int productId)
{
    auto& product = getProduct (productId);
    int queueSize = 0;
    {
        // The entry and the session marks change in one step: the session totals count what the product misses
        // from now on, before its fresh file list arrives.
        auto queue = downloadQueue.lock();
        product.urls.clear(); // the download asks for fresh addresses
        queueSize = addQueueEntry (queue, productId, product::QueueEntryKind::download);

        const auto session = downloadQueue.getSessionNumber();
        for (auto& file : product.files)
        {
            if (file.ok && ! isInstaller (file.name))
                continue;
            file.session = session;
            file.downloaded = 0;
        }
    }

    // Listeners are called without the lock: they read the queue again.
    sendQueueSizeChange (queueSize);
    sendActionMessage (ProductAction::flashQueued + juce::String (productId));
    sendStateUpdate (productId);
}

juce::int64 ProductManager::missingBytes (const product::Instance& product)
{
    auto missing = product.totalLength;
    for (const auto& file : product.files)
        missing -= file.actualSize;
    return missing;
}

bool ProductManager::checkFreeSpace (int productId)
{
    const auto& product = getProduct (productId);
    const auto folder = getFamilyFolder (juce::String::fromUTF8 (product.family.c_str()));
    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    // Queued products on other drives count as well: the check stays simple and errs on the safe side.
    auto required = missingBytes (product);
    for (const auto& [id, other] : products)
        if (other.queueState == product::QueueState::queued || other.queueState == product::QueueState::downloading)
            required += missingBytes (other);

    const auto available = freeBytesFor (juce::File (folder));
    if (required <= 0 || required <= available)
        return true;

    sendError ("Insufficent free space on content drive. " + Talvo::formatBytes (available, 1000, 1, true)
               + " avaliable. " + Talvo::formatBytes (required, 1000, 1, true) + " required.");
    return false;
}

//==============================================================================
int ProductManager::removeJobs (juce::ThreadPool& pool, JobKind kind, int productId)
{
    // The pool asks under its own lock, where every job it holds is alive; the registry confirms the kind and the
    // product under its lock.
    struct Selector : juce::ThreadPool::JobSelector
    {
        Selector (const JobRegistry& r, JobKind k, int id) : registry (r), kind (k), productId (id) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto suitable = registry.contains (job, kind, productId);
            found += suitable ? 1 : 0;
            return suitable;
        }

        const JobRegistry& registry;
        const JobKind kind;
        const int productId;
        int found = 0;
    };

    Selector selector (jobRegistry, kind, productId);
    if (! pool.removeAllJobs (true, 5000, &selector))
        Talvo::Logging::log ("A job did not stop in time", 4); // its flags stay set: it stops at its next check
    return selector.found;
}

void ProductManager::cancelDownload (int productId, bool deleteAfter)
{
    if (! hasProduct (productId))
    {
        Talvo::Logging::log ("Invalid product id: " + juce::String (productId), 4);
        return;
    }

    auto& product = getProduct (productId);

    // Only a product downloaded for the first time is removed after a cancel: a cancelled update keeps the
    // installed files.
    const auto removeAfter = deleteAfter && product.queueState == product::QueueState::downloading
                             && product.status == product::Status::notInstalled;

    const auto downloads = jobRegistry.forEach (
        JobKind::download, productId,
        [removeAfter] (ProductJob& job)
        {
            job.deleteAfter = removeAfter;
            job.cancelled = true;
            job.cancelRequested(); // its request ends now, whichever thread cancels and whatever waits below
        });
    if (downloads > 0)
        for (auto& file : product.files)
            file.session = 0;
    removeJobs (downloadPool, JobKind::download, productId);

    if (removeJobs (generalPool, JobKind::verify, productId) > 0)
        leaveQueue (productId, product::QueueEntryKind::verify);
}

void ProductManager::cancelAllDownloads (bool deleteAfter)
{
    const auto entries = downloadQueue.lock().takeAll();
    sendQueueSizeChange (0);

    // Without the lock: a cancel may wait for a running job, which may need the lock to finish.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        cancelDownload (entry->productId, deleteAfter);
}

void ProductManager::queueQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD

    quitQueued = true;
    generalPool.addJob (new QuitJob (this), true);
}

//==============================================================================
void ProductManager::enterQueue (int productId, int kind)
{
    int queueSize = 0;
    {
        auto queue = downloadQueue.lock();
        queueSize = addQueueEntry (queue, productId, kind);
    }
    sendQueueSizeChange (queueSize); // without the lock: listeners read the queue again
}

void ProductManager::leaveQueue (int productId, int kind)
{
    int queueSize = 0;
    {
        auto queue = downloadQueue.lock();
        queueSize = removeQueueEntry (queue, productId, kind);
    }
    sendQueueSizeChange (queueSize);
}

int ProductManager::addQueueEntry (DownloadQueue::Access& queue, int productId, int kind)
{
    getProduct (productId).queueState = product::QueueState::queued;
    queue.add ({ productId, kind });
    return queue.size();
}

int ProductManager::removeQueueEntry (DownloadQueue::Access& queue, int productId, int kind)
{
    if (hasProduct (productId))
        getProduct (productId).queueState = product::QueueState::idle;
    queue.remove (productId, kind);
    return queue.size();
}

int ProductManager::getQueueSize() const
{
    return downloadQueue.size();
}

int ProductManager::getQueueIndex (int productId) const
{
    return downloadQueue.indexOf (productId);
}

bool ProductManager::isVerifying (int productId) const
{
    return downloadQueue.isVerifying (productId);
}

bool ProductManager::hasQueuedDownloads() const
{
    return downloadQueue.anyEntry ([] (const QueueEntry& e) { return e.kind == product::QueueEntryKind::download; });
}

bool ProductManager::isInstallerQueued() const
{
    return downloadQueue.anyEntry (
        [this] (const QueueEntry& entry)
        {
            if (entry.kind != product::QueueEntryKind::download)
                return false;
            const auto found = products.find (entry.productId);
            return found != products.end()
                   && std::any_of (found->second.files.begin(), found->second.files.end(),
                                   [] (const auto& file) { return isInstaller (file.name); });
        });
}

//==============================================================================
juce::int64 ProductManager::sumSessionFiles (
    const std::function<juce::int64 (const product::Filesystem::File&)>& value) const
{
    return downloadQueue.sumSessionFiles (products, value);
}

juce::int64 ProductManager::getSessionTotalBytes() const
{
    return sumSessionFiles ([] (const auto& file) { return file.size; });
}

juce::int64 ProductManager::getSessionDownloadedBytes() const
{
    return sumSessionFiles ([] (const auto& file) { return file.downloaded; });
}

int ProductManager::getSessionFileCount() const
{
    return (int) sumSessionFiles ([] (const auto&) { return (juce::int64) 1; });
}

int ProductManager::getSessionFilesDone() const
{
    return (int) sumSessionFiles ([] (const auto& file) { return (juce::int64) (file.downloaded == file.size); });
}

//==============================================================================
ProductManager::MissingExpansions ProductManager::getMissingExpansions (int productId) const
{
    MissingExpansions missing;
    const auto found = products.find (productId);
    if (found == products.end())
        return missing;

    const auto& product = found->second;
    for (const auto& [id, other] : products)
    {
        if (other.family == product.family && other.category == "exp" && ! other.inDevelopment && id != productId
            && other.status == product::Status::notInstalled && getQueueIndex (id) < 0)
        {
            ++missing.count;
            missing.totalBytes += other.totalLength;
        }
    }
    return missing;
}

//==============================================================================
void ProductManager::addPendingTask()
{
    downloadQueue.addPendingTask();
}

void ProductManager::pendingTaskDone()
{
    // Taking the last one back: the automatic updates, held back until now, are scheduled (on the message thread).
    if (! downloadQueue.pendingTaskDone())
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
        scheduleAutoUpdates();
    else
        (void) juce::MessageManager::callAsync (
            [self = juce::WeakReference<ProductManager> (this)]
            {
                if (auto* owner = self.get())
                    owner->scheduleAutoUpdates();
            });
}
