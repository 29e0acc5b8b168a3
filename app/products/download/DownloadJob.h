// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/Jobs.h"

#include "Network/MultiplexedCurl.h"

#include <mutex>
#include <set>

namespace Talvo
{
class CurlInputStream;
} // namespace Talvo

/** Downloads one product on the download pool: asks the service for the product's file list (and keeps a copy),
    finds what is missing or wrong, fetches it over the shared batch transfer object in shuffled order, and puts
    each file in place only once its size and CRC-32C are right; installers go to the installer pool. Up to five
    rounds, each followed by a quick verification; then the product is verified and, when files are still
    missing, reported failed.

    Every file streams into a temporary sibling of its target (Talvo::FileSink) and is renamed into place with its
    modification time only when whole and correct, so an interrupted download never leaves a torn file under a
    product file's name. Everything posted to the message thread holds the product manager by weak reference.

    How it ends decides its completion: a cancel, or a stop of its pool (also before it ran), is a cancel; a file
    list that was refused or not received, or files still missing after the last round, a failure; only a download
    that got its files is finished. Every wait can be ended from outside: the wait for a verification of the product
    and the file-list request by a cancel and by the exit signal, the request also by its total time-out
    (ProductManager::fileListTimeoutMs); the rounds by the batch's wake-up. */
class ProductManager::DownloadJob : public ProductJob, private juce::Thread::Listener
{
public:
    DownloadJob (ProductManager* manager, int productId);

    /** Posts the completion (downloadFinished with the outcome as it is now), unless the application is
        quitting. */
    ~DownloadJob() override;

    JobStatus runJob() override;

    /** Ends the file-list request under way at once, and any later one before it starts. Any thread. */
    void cancelRequested() override;

    /** Set by failDownload; only holds back the success log line. */
    bool failed = false;

private:
    /** What a transfer that ended ok hands to fileDownloaded. */
    struct TransferResult
    {
        juce::URL url;
        Talvo::FileSink* sink = nullptr; // the transfer's, alive during the call
    };

    /** The reply text, or "" after "flash:failed:" (no reply, a status other than 200, or a document that is not
        an object with "files"; the cached list is then left alone). */
    juce::String requestFileList();

    /** Caches the reply, waits for the new list to be applied and verifies it; false when asked to stop
        meanwhile. */
    bool processFileList (const juce::String& text);

    /** One download round; false when a transfer was given up at once (a status the service will not change). */
    bool downloadFiles();

    void addUrl (Talvo::MultiplexedCurl& batch, product::Filesystem::File& file, const juce::String& url);
    void fileDownloaded (product::Filesystem::File& file, const TransferResult& result);

    /** Puts a checked installer in place and hands it to the installer pool, unless this version is installed. */
    void installerDownloaded (product::Filesystem::File& file, const TransferResult& result);

    /** A file could not be put in place: logged and, the first time, reported with a cancel of every download. */
    void writeFailed (const product::Filesystem::File& file, const juce::String& path);

    void verifyContent();
    void failDownload (bool all, bool permissionError);

    bool shouldStop() const { return cancelled || shouldExit(); }

    /** The download itself; runJob adds how it ended. */
    void download();

    /** Waits until no verification walks the product's files, which the new file list would replace under it; ends
        at once on a cancel or the exit signal. */
    void waitForVerifications();

    /** The reply of the file-list request, or "" (logged) when no whole list arrived within the total time-out, or
        when the request was ended from outside. */
    juce::String fetchFileList();

    void exitSignalSent() override { cancelRequested(); }

    /** True while an installer is missing or came with the wrong size or CRC-32C: nothing may run it, and the
        download is not complete. */
    bool missesInstaller() const;

    juce::String displayName;
    std::set<const product::Filesystem::File*> rejectedInstallers; // their last transfer was wrong
    bool roundFailed = false;                                      // a transfer of this round was given up at once
    bool writeFailure = false;   // a file could not be written: every download is being cancelled
    bool driveFull = false;      // ... as its drive had no room left for it
    bool fetchedContent = false; // a content file was put in place

    // How the download ended, for its completion: a failure of its own (not one that cancels every download), and
    // whether runJob came to its end without being asked to stop.
    bool endedInFailure = false;
    bool ranToEnd = false;

    // Made on the message thread, where the manager's weak-reference master exists; only copied afterwards.
    const juce::WeakReference<ProductManager> weakManager;

    // The file-list request under way, so that a cancel or the exit signal can end it from another thread.
    std::mutex requestLock;
    Talvo::CurlInputStream* activeRequest = nullptr;
    bool requestAborted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};
