// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Talvo
{
class CurlManager;
class CurlInputStream;

/** Runs HTTP(S) requests in the background, one thread per request and at most a set number at once, each body
    read whole into memory. Results, progress and listener calls arrive on the message thread.

    Everything but blockingDownload is called on the message thread; the threads only read the settings. */
class DownloadManager
{
public:
    /** The outcome of one request. */
    struct DownloadResult
    {
        juce::URL url;      // with its post data
        int downloadId = 0; // 0 for a blocking download
        int attempts = 0;
        juce::MemoryBlock data; // the body of the last attempt that got a response, error pages included
        /** True only for status 200 with the whole body: the announced length, or a clean end without one. */
        bool ok = false;
        int httpCode = 0;                               // of the last attempt that connected; 0 when none did
        juce::StringPairArray responseHeaders { true }; // keys compare ignoring case
        juce::String errorText; // libcurl's text and " [code]" of the first failed attempt; often empty for HTTP errors
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The last download of the manager has finished and none is queued. */
        virtual void allDownloadsFinished() {}
        virtual void downloadProgress (const juce::URL&, juce::int64 /*done*/, juce::int64 /*total*/, int /*delta*/) {}
    };

    using CompletionFunction = std::function<void (DownloadResult)>;
    /** Bytes so far, the total (the largest int64 when no length was announced), bytes since the last report. */
    using ProgressFunction = std::function<void (juce::int64, juce::int64, juce::int64)>;

    /** The connect time-out applies to every attempt; the shutdown time-out bounds the wait for a cancelled
        download's thread (which its aborted transfer ends at once). */
    DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs);
    ~DownloadManager();

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** How many downloads run at once (100 at first); a raised limit starts queued downloads at once. */
    void setConcurrentDownloadLimit (int maximum);

    /** The priority of threads started from now on (low at first). */
    void setThreadPriority (juce::Thread::Priority newPriority) { threadPriority = newPriority; }

    /** Further attempts after a failed one (0 at first), and the pause before each of them. Any thread; a running
        download sees a change at its next attempt. */
    void setRetryLimit (int retries) { retryLimit = retries; }
    void setRetryDelay (double seconds) { retryDelaySeconds = seconds; }

    /** The most bytes one body may hold (defaultBodyLimit at first); a larger one fails its attempt with an error
        text. Any thread; a running download sees a change at its next attempt. */
    void setBodyLimit (juce::int64 maximumBytes) { bodyLimit = maximumBytes; }

    /** Queues a request: a POST of the post data when it is not empty, a GET otherwise. Returns its id (1, 2, ...).
        The functions run on the message thread; either may be empty. Message thread, or with it locked. */
    int startAsyncDownload (const juce::String& url, const juce::String& postData, CompletionFunction completion,
                            ProgressFunction progress = {}, const juce::String& extraHeaders = {});
    int startAsyncDownload (const juce::URL& url, CompletionFunction completion, ProgressFunction progress = {},
                            const juce::String& extraHeaders = {});

    /** Stops every queued and running download without calling anyone back: their transfers are aborted first,
        then their threads joined, so this returns promptly. */
    void cancelAllDownloads();

    /** Runs one request on the calling thread (any thread) with the same attempts; listeners are not called. */
    DownloadResult blockingDownload (const juce::URL& url, const juce::String& extraHeaders = {});

private:
    class Download;

    void startQueuedDownloads();
    void downloadFinished (Download*);

    std::shared_ptr<CurlManager> curlManager;
    juce::ListenerList<Listener> listeners;
    int lastId = 0;
    const int connectTimeoutMs, shutdownTimeoutMs;
    std::atomic<int> retryLimit { 0 };
    const int progressIntervalMs = 1000;
    const int blockSize = 128000;
    juce::Thread::Priority threadPriority = juce::Thread::Priority::low;
    std::atomic<double> retryDelaySeconds { 0.0 };
    std::atomic<juce::int64> bodyLimit;
    int running = 0;
    int maximumConcurrentDownloads = 100;
    juce::OwnedArray<Download> downloads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadManager)
};
} // namespace Talvo
