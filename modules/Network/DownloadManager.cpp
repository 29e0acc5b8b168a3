// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/DownloadManager.h"
#include "Core/Logging.h"
#include "Core/ThreadStop.h"
#include "Network/CurlInputStream.h"
#include "Network/CurlManager.h"

#include <limits>

namespace Talvo
{
namespace
{
    constexpr int maximumReadSize = 128000;
}

//==============================================================================
/** One request on a thread of its own (or, for a blocking download, on the caller's thread). Made, started and
    destroyed on the message thread; destroying it aborts its transfer before joining the thread. */
class DownloadManager::Download : public juce::Thread
{
public:
    Download (DownloadManager& manager, const juce::URL& url, int id, CompletionFunction completionFunction,
              ProgressFunction progressFunction, const juce::String& headers, bool runsOnOwnThread)
        : juce::Thread ("DownloadManager::Download"), completion (std::move (completionFunction)),
          progress (std::move (progressFunction)), owner (manager), extraHeaders (headers),
          asynchronous (runsOnOwnThread)
    {
        result.url = url;
        result.downloadId = id;
        // Made here, on the message thread: the thread only copies it, which is safe while we live.
        self = this;
    }

    ~Download() override
    {
        abort();
        if (asynchronous && ! stopThreadWithoutKilling (*this, owner.shutdownTimeoutMs))
            Logging::log ("Download thread was slow to stop: " + result.url.toString (false), 4);
    }

    /** Asks the thread to end and aborts the transfer in progress, which wakes a read at once. Any thread. */
    void abort()
    {
        signalThreadShouldExit();
        notify(); // ends a retry delay
        const juce::ScopedLock sl (streamLock);
        if (stream != nullptr)
            stream->abort();
    }

    void run() override
    {
        runAttempts();
        if (asynchronous && ! threadShouldExit())
            juce::MessageManager::callAsync (
                [weak = self]
                {
                    if (auto* download = weak.get())
                        download->complete();
                });
    }

    void runAttempts()
    {
        for (int attempt = 0; attempt <= owner.retryLimit && ! threadShouldExit(); ++attempt)
        {
            ++result.attempts;
            result.ok = tryDownload();
            if (result.ok)
                break;
            if (attempt < owner.retryLimit && owner.retryDelaySeconds > 0.0)
                wait (juce::roundToInt (owner.retryDelaySeconds * 1000.0));
        }
    }

    DownloadResult result;
    const CompletionFunction completion;
    const ProgressFunction progress;
    bool started = false;

private:
    bool tryDownload()
    {
        const bool isPost = result.url.getPostData().isNotEmpty();
        auto newStream = std::make_unique<CurlInputStream> (result.url, isPost);
        if (extraHeaders.isNotEmpty())
            newStream->withExtraHeaders (extraHeaders);
        newStream->withConnectionTimeout (owner.connectTimeoutMs);
        newStream->withBodyLimit (owner.bodyLimit);
        {
            const juce::ScopedLock sl (streamLock);
            std::swap (stream, newStream);
        }
        newStream.reset(); // the previous attempt's

        // Checked after the stream is in place: an abort that came before it has set the flag, one after it
        // reaches the stream.
        if (threadShouldExit())
            return false;

        bool ok = false;
        if (stream->connect())
        {
            ok = readBody();
            if (! ok && result.httpCode != 204)
                reportFailure();
        }
        else
        {
            reportFailure();
        }

        if (! ok && result.errorText.isEmpty())
            result.errorText = stream->getErrorText();
        return ok;
    }

    /** Reads the whole body into the result; true for status 200 with every byte. */
    bool readBody()
    {
        result.httpCode = stream->getStatusCode();
        result.responseHeaders = stream->getResponseHeaders();

        juce::MemoryOutputStream out (result.data, false); // trims the block to what was written when it goes
        lastReportBytes = 0;
        lastReportTime = juce::Time::getMillisecondCounter();

        const auto total = stream->getTotalLength();
        const auto limit = total < 0 ? std::numeric_limits<juce::int64>::max() : total;
        const bool isSuccessStatus = result.httpCode == 200;
        // A transfer that fails is exhausted too; only a clean end completes a body of unknown length.
        const auto endedCleanly = [this] { return stream->isExhausted() && ! stream->hasFailed(); };

        juce::HeapBlock<char> buffer (maximumReadSize);
        juce::int64 bytesRead = 0;
        bool ok = false; // a body that is empty from the start fails

        while (! stream->isExhausted() && ! threadShouldExit() && bytesRead < limit)
        {
            const auto wanted =
                (int) std::min (limit - bytesRead, (juce::int64) std::min (owner.blockSize, maximumReadSize));
            const auto n = stream->read (buffer, wanted);
            if (n > 0)
            {
                out.write (buffer, (size_t) n);
                bytesRead += n;
                ok = isSuccessStatus && (bytesRead == limit || endedCleanly());
                updateProgress (bytesRead, limit, false);
                continue;
            }

            ok = isSuccessStatus && total < 0 && endedCleanly();
            break;
        }

        updateProgress (bytesRead, limit, true);
        return ok && ! threadShouldExit();
    }

    void reportFailure()
    {
        if (threadShouldExit())
            return; // cancelled: nobody will see the result
        if (result.errorText.isEmpty())
            result.errorText = stream->getErrorText();
        Logging::log ("Failed to download: " + result.url.toString (false) + " " + result.errorText, 4);
    }

    void updateProgress (juce::int64 bytesSoFar, juce::int64 total, bool forced)
    {
        if (! progress)
            return;

        const auto now = juce::Time::getMillisecondCounter();
        if (! forced && now - lastReportTime < (juce::uint32) owner.progressIntervalMs)
            return;

        const auto delta = bytesSoFar - lastReportBytes;
        lastReportBytes = bytesSoFar;
        lastReportTime = now;
        if (delta <= 0)
            return;

        juce::MessageManager::callAsync (
            [weak = self, bytesSoFar, total, delta]
            {
                if (auto* download = weak.get())
                    download->deliverProgress (bytesSoFar, total, delta);
            });
    }

    // The message-thread halves. Any callee may cancel, and so destroy this download: check after each call.
    void deliverProgress (juce::int64 bytesSoFar, juce::int64 total, juce::int64 delta)
    {
        const juce::WeakReference<Download> alive (self);
        const auto url = result.url;
        owner.listeners.call ([&] (DownloadManager::Listener& l)
                              { l.downloadProgress (url, bytesSoFar, total, (int) delta); });
        if (alive != nullptr && progress)
        {
            const auto function = progress; // the call may destroy the download and its members
            function (bytesSoFar, total, delta);
        }
    }

    void complete()
    {
        const juce::WeakReference<Download> alive (self);
        const auto url = result.url;
        const auto size = (juce::int64) result.data.getSize();
        owner.listeners.call ([&] (DownloadManager::Listener& l) { l.downloadProgress (url, size, size, 0); });

        if (alive != nullptr && completion)
        {
            const auto function = completion;
            function (result);
        }
        if (alive != nullptr)
            owner.downloadFinished (this);
    }

    DownloadManager& owner;
    const juce::String extraHeaders;
    const bool asynchronous;
    juce::uint32 lastReportTime = 0;
    juce::int64 lastReportBytes = 0;

    juce::CriticalSection streamLock; // the thread replaces the stream while another thread may abort it
    std::unique_ptr<CurlInputStream> stream;

    juce::WeakReference<Download> self;
    JUCE_DECLARE_WEAK_REFERENCEABLE (Download)
};

//==============================================================================
DownloadManager::DownloadManager (int connectTimeout, int shutdownTimeout)
    : curlManager (CurlManager::getInstance()), connectTimeoutMs (connectTimeout), shutdownTimeoutMs (shutdownTimeout),
      bodyLimit (defaultBodyLimit)
{
}

DownloadManager::~DownloadManager()
{
    cancelAllDownloads();
}

void DownloadManager::setConcurrentDownloadLimit (int maximum)
{
    JUCE_ASSERT_MESSAGE_THREAD
    maximumConcurrentDownloads = maximum;
    startQueuedDownloads();
}

int DownloadManager::startAsyncDownload (const juce::String& url, const juce::String& postData,
                                         CompletionFunction completion, ProgressFunction progress,
                                         const juce::String& extraHeaders)
{
    // Taken as it stands: parsing would re-encode the query ("+" becomes "%20"), and a signed address would break.
    return startAsyncDownload (juce::URL::createWithoutParsing (url).withPOSTData (postData), std::move (completion),
                               std::move (progress), extraHeaders);
}

int DownloadManager::startAsyncDownload (const juce::URL& url, CompletionFunction completion, ProgressFunction progress,
                                         const juce::String& extraHeaders)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    const auto id = ++lastId;
    downloads.add (new Download (*this, url, id, std::move (completion), std::move (progress), extraHeaders, true));
    startQueuedDownloads();
    return id;
}

void DownloadManager::cancelAllDownloads()
{
    JUCE_ASSERT_MESSAGE_THREAD
    running = 0;
    // Every transfer is stopped before the first thread is waited for, so the joins take no time.
    for (auto* download : downloads)
        download->abort();
    while (! downloads.isEmpty())
        downloads.removeLast();
}

DownloadManager::DownloadResult DownloadManager::blockingDownload (const juce::URL& url,
                                                                   const juce::String& extraHeaders)
{
    Download download (*this, url, 0, {}, {}, extraHeaders, false);
    download.runAttempts();
    return download.result;
}

void DownloadManager::startQueuedDownloads()
{
    for (auto* download : downloads)
    {
        if (running >= maximumConcurrentDownloads)
            break;
        if (! download->started)
        {
            download->started = true;
            ++running;
            download->startThread (threadPriority);
        }
    }
}

void DownloadManager::downloadFinished (Download* download)
{
    --running;
    downloads.removeObject (download);
    startQueuedDownloads();
    if (downloads.isEmpty())
        listeners.call ([] (Listener& l) { l.allDownloadsFinished(); });
}
} // namespace Talvo
