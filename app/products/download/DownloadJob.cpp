// SPDX-License-Identifier: GPL-3.0-or-later
// The download of one product: its file list, the download rounds over the batch transfer object, the checks
// before a file is put in place, the installer hand-off, the failure reports and the product's progress.
#include "products/download/DownloadJob.h"

#include "products/ApplicationServices.h"
#include "products/folders/PluginLocations.h"
#include "products/ProductActions.h"
#include "products/verification/Verification.h"

#include "Core/DataUtilities.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"
#include "Core/Version.h"
#include "Network/CurlInputStream.h"
#include "Network/FileSink.h"
#include "Network/JsonReply.h"
#include "Network/ServerLogin.h"

namespace
{
bool isInstaller (const std::string& name)
{
    return juce::String::fromUTF8 (name.c_str()).endsWithIgnoreCase (".exe");
}

juce::String nameOf (const product::Filesystem::File& file)
{
    return juce::String::fromUTF8 (file.name.c_str());
}

/** True when a file other than an installer is still not ok. */
bool missesContent (const product::Instance& product)
{
    return std::any_of (product.files.begin(), product.files.end(),
                        [] (const auto& file) { return ! file.ok && ! isInstaller (file.name); });
}

/** True while the application has not begun to quit: completions are posted only then. */
bool isMessageLoopRunning()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && ! messageManager->hasStopMessageBeenSent();
}

juce::String hex (juce::uint32 value)
{
    return juce::String::toHexString ((juce::int64) value);
}

/** Calls a function once the time is up, on a thread of its own, unless it is destroyed first; the destructor
    returns once that thread has ended. */
class Deadline : private juce::Thread
{
public:
    Deadline (int milliseconds, std::function<void()> onExpiry)
        : juce::Thread ("Deadline"), timeoutMs (milliseconds), expire (std::move (onExpiry))
    {
        startThread (juce::Thread::Priority::low);
    }

    ~Deadline() override
    {
        cancelled.signal();
        (void) stopThread (-1); // ends at once: its only wait is the one signalled
    }

    bool hasExpired() const { return expired; }

private:
    void run() override
    {
        if (cancelled.wait (timeoutMs))
            return;
        expired = true;
        expire();
    }

    const int timeoutMs;
    const std::function<void()> expire;
    juce::WaitableEvent cancelled;
    std::atomic<bool> expired { false };
};
} // namespace

ProductManager::DownloadJob::DownloadJob (ProductManager* owner, int id)
    : ProductJob ("DownloadJob", *owner, JobKind::download, id), weakManager (owner)
{
    // The queue entry, the "flash:queued:" action and the session marks come with the queueing
    // (ProductManager::enterDownloadQueue), which runs right after the job exists.
    addListener (this);
}

ProductManager::DownloadJob::~DownloadJob()
{
    removeListener (this);
    if (! isMessageLoopRunning())
        return;

    // A job that never ran, or that its pool asked to stop, was ended from outside: a cancel. A failure of its own
    // stays a failure even when the cancel that follows it (failDownload) found the job still there.
    const auto isFailure = endedInFailure;
    const auto isCancel = ! isFailure && (cancelled.load() || ! ranToEnd);
    (void) juce::MessageManager::callAsync (
        [self = weakManager, id = productId, isCancel, remove = deleteAfter.load(), isFailure]
        {
            if (auto* m = self.get())
                m->downloadFinished (id, isCancel, remove, isFailure);
        });
}

juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    download();

    const auto stopped = shouldExit();
    if (! failed && ! cancelled && ! stopped)
        Talvo::Logging::log (displayName + ": Download completed successfully", 2);
    ranToEnd = ! stopped;
    return jobHasFinished;
}

void ProductManager::DownloadJob::cancelRequested()
{
    {
        const std::lock_guard<std::mutex> guard (requestLock);
        requestAborted = true;
        if (activeRequest != nullptr)
            activeRequest->abort();
    }

    manager->runningVerifications.wakeWaiters();
}

void ProductManager::DownloadJob::waitForVerifications()
{
    if (! manager->runningVerifications.isRunning (productId) || shouldStop())
        return;

    Talvo::Logging::log (displayName + ": Waiting for its verification to end", 2);
    manager->runningVerifications.waitUntilEnded (productId, [this] { return shouldStop(); });
}

void ProductManager::DownloadJob::download()
{
    if (! manager->hasProduct (productId))
        return;

    displayName = manager->getProduct (productId).displayName;

    const auto text = requestFileList();
    if (text.isEmpty() || ! processFileList (text))
        return;

    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        Talvo::Logging::log (displayName + juce::String::formatted (": Download Attempt %d", attempt), 2);
        if (! downloadFiles())
        {
            Talvo::Logging::log (displayName + ": Failed to download", 4);
            break;
        }

        auto& product = manager->getProduct (productId);
        (void) manager->verifyFiles (product, false, true);
        if ((! missesContent (product) && ! missesInstaller()) || shouldStop() || writeFailure)
            break;
    }

    // What was fetched is known content from now on, also for the checks of later runs.
    if (fetchedContent)
        FileListsInFlight::writeInstalled (productId, manager->getProduct (productId).files);

    if (! shouldExit() && ! writeFailure)
    {
        verifyContent();
        if (missesContent (manager->getProduct (productId)) || missesInstaller())
            failDownload (false, false);
    }
}

//==============================================================================
juce::String ProductManager::DownloadJob::requestFileList()
{
    manager->getProduct (productId).queueState = product::QueueState::downloading;
    manager->sendActionMessage (ProductAction::flashDownload + juce::String (productId));
    manager->sendStateUpdate (productId);

    waitForVerifications();
    const auto text = shouldStop() ? juce::String() : fetchFileList();

    // Ended from outside while the reply came: a cancel or a stop, not a failure, and nothing of the reply is used.
    // The catalogue may have been replaced meanwhile: the product is looked up again.
    if (shouldStop() || ! manager->hasProduct (productId))
        return {};

    if (text.isNotEmpty() && manager->updateFileList (productId, text, FileListSource::productJob))
        return text;

    failed = true;
    endedInFailure = true;
    manager->sendActionMessage (ProductAction::flashFailed + juce::String (productId));
    return {};
}

juce::String ProductManager::DownloadJob::fetchFileList()
{
    const juce::URL address (manager->root + "/products/urls/" + Talvo::applicationVersion + "/" + platformName() + "/"
                             + juce::String (productId) + "/");
    Talvo::CurlInputStream stream (address, false);
    stream.withExtraHeaders (manager->serverLogin.getCookieHeader()).withConnectionTimeout (5000);
    {
        // Registered before the flag is read: a cancel either came first and is seen here, or reaches the stream.
        const std::lock_guard<std::mutex> guard (requestLock);
        if (requestAborted)
            return {};
        activeRequest = &stream;
    }

    // A service that answers slowly must not hold the job, nor a cancel or a stop that waits for it.
    juce::String text;
    bool timedOut = false;
    {
        const Deadline deadline (manager->fileListTimeoutMs, [this] { cancelRequested(); });
        text = stream.readEntireStreamAsString();
        timedOut = deadline.hasExpired();
    }
    {
        const std::lock_guard<std::mutex> guard (requestLock);
        activeRequest = nullptr;
    }

    if (shouldStop())
        return {};

    // Only a whole list counts: an error page or a document without files must not replace the product's list (nor
    // its cached copy) and would make every file look unwanted.
    const auto status = stream.getStatusCode();
    if (timedOut)
    {
        Talvo::Logging::log (displayName + ": file list request timed out", 4);
        return {};
    }
    if (status != 200 || stream.hasFailed())
    {
        Talvo::Logging::log (
            displayName + ": file list request answered " + juce::String (status) + " " + stream.getErrorText(), 4);
        return {};
    }
    const auto document = Talvo::parseJsonReply (text, "the file list of " + displayName);
    if (! document.is_object() || ! document.contains ("files"))
    {
        Talvo::Logging::log (displayName + ": file list not readable", 4);
        return {};
    }
    return text;
}

bool ProductManager::DownloadJob::processFileList (const juce::String& text)
{
    manager->writeCachedFileList (productId, text);

    // The list is applied on the message thread; nothing below may read files or addresses before that.
    if (! manager->waitForFileList (productId))
        return false;

    // Size and time prove a file only where nothing says otherwise: a file found wrong before, one listed with
    // another checksum than its content was fetched or read with, and one whose content was never read are fetched
    // or read here.
    auto& product = manager->getProduct (productId);
    (void) manager->verifyFiles (
        product, false, true, [this] { return shouldExit(); }, nullptr, true);

    int queued = 0;
    std::vector<juce::File> targets;
    for (auto& file : product.files)
    {
        if (file.ok && ! isInstaller (file.name))
            file.downloaded = file.size;
        if (! file.ok)
        {
            file.session = manager->downloadQueue.getSessionNumber();
            ++queued;
            if (const auto path = manager->expandPlaceholders (nameOf (file)); path.isNotEmpty())
                targets.emplace_back (path);
        }
    }
    if (queued > 0)
        Talvo::Logging::log (juce::String (queued) + " files queued for download ", 2);

    // What a download that was cut off with its process left beside these files; none of their sinks is alive,
    // since downloads run one at a time.
    if (const auto removed = Talvo::FileSink::removeLeftovers (targets); removed > 0)
        Talvo::Logging::log (juce::String (removed) + " unfinished downloads removed", 2);
    return true;
}

//==============================================================================
bool ProductManager::DownloadJob::downloadFiles()
{
    auto& batch = manager->downloadQueue.getBatchTransfers (manager->connections);

    roundFailed = false;
    batch.speedCallback = [this] (double bytesPerSecond) { manager->downloadSpeed = bytesPerSecond; };
    batch.giveUpCallback = [this] (int status)
    {
        if (status == 404 || status >= 499)
            return false;
        roundFailed = true;
        return true;
    };
    batch.abortCallback = [this] { return shouldStop() || roundFailed || writeFailure; };
    batch.maxAttempts = 5;
    batch.setMaxConcurrentStreams (manager->connections);

    // A cancel from the message thread ends the batch's wait at once.
    struct WakeOnExit : juce::Thread::Listener
    {
        explicit WakeOnExit (Talvo::MultiplexedCurl& b) : batch (b) {}
        void exitSignalSent() override { batch.wakeUp(); }
        Talvo::MultiplexedCurl& batch;
    } wakeOnExit (batch);
    addListener (&wakeOnExit);

    auto& product = manager->getProduct (productId);
    std::vector<std::pair<product::Filesystem::File*, juce::String>> downloads;
    for (auto& file : product.files)
    {
        if (file.ok && ! isInstaller (file.name))
            continue;

        const auto url = product.urls.find (file.crc32c);
        if (url == product.urls.end())
        {
            // Missing like an installer that came wrong: further rounds, then the failure; never a success with
            // nothing installed.
            Talvo::Logging::log ("Download URL missing for: " + nameOf (file), 4);
            if (isInstaller (file.name))
                rejectedInstallers.insert (&file);
            continue;
        }
        downloads.emplace_back (&file, juce::String::fromUTF8 (url->second.c_str()));
    }

    juce::Random random;
    for (int i = (int) downloads.size(); --i > 0;)
        std::swap (downloads[(size_t) i], downloads[(size_t) random.nextInt (i + 1)]);

    for (auto& [file, url] : downloads)
        if (! writeFailure)
            addUrl (batch, *file, url);

    (void) batch.run();

    removeListener (&wakeOnExit);
    batch.speedCallback = nullptr;
    batch.giveUpCallback = nullptr;
    batch.abortCallback = nullptr;

    if (const auto error = batch.getLastError(); error.isNotEmpty())
        Talvo::Logging::log (error, 4);

    if (manager->downloadPool.getNumJobs() == 1)
        manager->downloadQueue.endBatch();

    return ! roundFailed;
}

void ProductManager::DownloadJob::addUrl (Talvo::MultiplexedCurl& batch, product::Filesystem::File& file,
                                          const juce::String& url)
{
    // The name goes through the checked resolver; a name it refuses, or a folder that cannot be made, is a write
    // failure before a byte is fetched.
    const auto path = manager->expandPlaceholders (nameOf (file));
    const juce::File target (path);
    if (path.isEmpty() || ! Talvo::createFolder (target.getParentDirectory()))
    {
        writeFailed (file, path.isEmpty() ? nameOf (file) : path);
        return;
    }

    batch.addUrl (url, std::make_unique<Talvo::FileSink> (target),
                  [this, &file] (Talvo::MultiplexedCurl::Transfer& transfer)
                  {
                      file.downloaded = transfer.bytesReceived;
                      if (transfer.finished)
                      {
                          if (transfer.errorText.isNotEmpty())
                              Talvo::Logging::log (transfer.errorText + ": " + nameOf (file), 4);
                          if (transfer.fileSink->hasFailed())
                              writeFailed (file, transfer.fileSink->getTarget().getFullPathName());
                          else if (transfer.ok)
                              fileDownloaded (file, { transfer.url, transfer.fileSink.get() });
                          else if (isInstaller (file.name))
                              rejectedInstallers.insert (&file);
                      }
                      manager->updateDownloadProgress (manager->getProduct (productId));
                  });
}

void ProductManager::DownloadJob::fileDownloaded (product::Filesystem::File& file, const TransferResult& result)
{
    auto& sink = *result.sink;
    const auto address = result.url.toString (false);

    if (isInstaller (file.name))
        rejectedInstallers.insert (&file); // until it has passed both checks

    if (sink.getBytesWritten() != file.size)
    {
        file.downloaded = 0;
        Talvo::Logging::log ("wrong size: " + address + " (expected: " + juce::String (file.size)
                                 + " / actual: " + juce::String (sink.getBytesWritten()) + ")",
                             4);
        return;
    }

    // Installers are checked as well before anything runs them.
    file.ok = false;
    if (sink.getCrc32c() != (juce::uint32) file.crc32c)
    {
        file.downloaded = 0;
        Talvo::Logging::log ("wrong crc: " + address + " (expected: " + hex ((juce::uint32) file.crc32c)
                                 + " / actual: " + hex (sink.getCrc32c()) + ")",
                             4);
        return;
    }

    if (isInstaller (file.name))
    {
        installerDownloaded (file, result);
        return;
    }

    // The modification time is set before the rename: the file never stands under its name without it.
    if (! sink.commit (file.modified))
    {
        writeFailed (file, sink.getTarget().getFullPathName());
        return;
    }
    file.downloaded = file.size; // ok is the next verification's to decide
    file.installedCrc32c = (juce::int64) sink.getCrc32c();
    file.foundWrong = false;
    fetchedContent = true;
}

void ProductManager::DownloadJob::installerDownloaded (product::Filesystem::File& file, const TransferResult& result)
{
    auto& product = manager->getProduct (productId);
    const PluginInstallInfo info (juce::String::fromUTF8 (product.family.c_str()), product.displayName,
                                  manager->getVst2Folder());

    rejectedInstallers.erase (&file);
    auto installed = isProductBinaryInstalled (productId, info);
    if (installed)
        for (const auto& plugin : getInstalledPluginFiles (info))
            installed = installed && plugin.exists
                        && Talvo::isInstalledVersionCurrent (plugin.version.toStdString(), product.version);

    file.downloaded = file.size;
    if (installed)
        return; // this version is in place already: the sink removes the download

    auto& sink = *result.sink;
    if (! sink.commit ({}))
    {
        writeFailed (file, sink.getTarget().getFullPathName());
        return;
    }
    file.ok = true;
    file.actualSize = file.size;
    manager->startInstaller (sink.getTarget(), productId);
}

void ProductManager::DownloadJob::writeFailed (const product::Filesystem::File& file, const juce::String& path)
{
    Talvo::Logging::log ("Write failed: " + path, 4);
    if (writeFailure)
        return; // reported already; every download is being cancelled
    writeFailure = true;

    // A drive without room for what was left to write (and the blocks a file system rounds it up to) is full,
    // whatever else the failure looks like.
    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
    {
        constexpr juce::int64 blockMargin = 64 * 1024;
        auto folder = juce::File (path).getParentDirectory();
        while (! folder.isDirectory() && folder != folder.getParentDirectory())
            folder = folder.getParentDirectory();
        driveFull =
            folder.getBytesFreeOnVolume() < juce::jmax ((juce::int64) 0, file.size - file.downloaded) + blockMargin;
    }
    failDownload (true, ! isInstaller (file.name));
}

bool ProductManager::DownloadJob::missesInstaller() const
{
    return ! rejectedInstallers.empty();
}

//==============================================================================
void ProductManager::DownloadJob::verifyContent()
{
    const auto& product = manager->getProduct (productId);
    if (product.category == "main")
        return; // its installer job verifies it after the install

    Registered<VerifyJob> verify (manager, productId, false, false);
    (void) verify.runJob();
}

void ProductManager::DownloadJob::failDownload (bool all, bool permissionError)
{
    failed = true;
    if (! manager->hasProduct (productId))
    {
        Talvo::Logging::log ("Invalid product id: " + juce::String (productId), 4);
        return;
    }

    // A failure of this download alone stays one, even when the cancel posted below still finds the job.
    if (! all && ! cancelled)
        endedInFailure = true;

    if (! cancelled)
    {
        const auto& product = manager->getProduct (productId);
        if (permissionError)
        {
            const auto family = juce::String::fromUTF8 (product.family.c_str());
            auto folder = getLibraryFolder (family).getFullPathName();
            if (folder.isEmpty())
                folder = manager->getFamilyFolder (family);
            if (driveFull)
                manager->sendActionMessage (ProductAction::permissionError + folder + ":Failed to download *"
                                            + product.displayName + "*.\n\nThe drive that holds *" + folder
                                            + "* is full.\n\nFree some space on it and try again.");
            else
                manager->sendActionMessage (ProductAction::permissionError + folder + ":Failed to download *"
                                            + product.displayName + "*.\n\nTalvo Lumora can not create files in *"
                                            + folder
                                            + "*.\n\nEnsure you have write access to this folder and try again.");
        }
        else
        {
            manager->sendError ("Failed to download \"" + product.displayName + "\".");
        }
    }

    // Every download is cancelled, this one included: its completion is a cancel whether or not the posted
    // cancels below find it still running.
    if (all)
        cancelled = true;

    const auto entries = manager->downloadQueue.getEntries();

    (void) juce::MessageManager::callAsync (
        [self = weakManager, all, entries, id = productId]
        {
            auto* m = self.get();
            if (m == nullptr)
                return;

            if (all)
            {
                // Without the queue lock: a cancel waits for a running job, which may need the lock to end.
                for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
                    m->cancelDownload (entry->productId, false);
                return;
            }
            m->cancelDownload (id, false);
            m->sendActionMessage (ProductAction::flashFailed + juce::String (id));
        });
}

//==============================================================================
void ProductManager::updateDownloadProgress (product::Instance& product)
{
    int done = 0;
    juce::int64 total = 0, got = 0;
    for (const auto& file : product.files)
    {
        done += file.downloaded == file.size ? 1 : 0;
        total += file.size;
        got += file.downloaded;
    }

    // Nothing to fetch counts as complete.
    const auto fraction = [] (double part, double whole) { return whole > 0 ? juce::jmin (1.0, part / whole) : 1.0; };
    const auto fileFraction = fraction (done, (double) product.files.size());
    const auto byteFraction = fraction ((double) got, (double) total);

    const auto now = juce::Time::getCurrentTime();
    if (! isProgressDue (byteFraction, product.completion, product.lastProgressTime, now))
        return;

    product.lastProgressTime = now;
    product.fileProgress = fileFraction;
    product.completion = byteFraction;
    sendProgressUpdate (product.id);
}

//==============================================================================
std::unique_ptr<ProductManager::ProductJob> ProductManager::createDownloadJob (int productId)
{
    return std::make_unique<Registered<DownloadJob>> (this, productId);
}
