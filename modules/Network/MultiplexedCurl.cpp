// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/MultiplexedCurl.h"
#include "Core/Logging.h"
#include "Network/CurlCommon.h"
#include "Network/CurlManager.h"

#include <algorithm>
#include <cstring>

namespace Talvo
{
struct MultiplexedCurl::Transfer::Handles
{
    CurlCommon::Easy easy;
    CurlCommon::List headers;
};

struct MultiplexedCurl::Pimpl
{
    char errorBuffer[CURL_ERROR_SIZE] {}; // shared by every easy handle of the object
    CurlCommon::Multi multi;
    int maxConcurrentStreams = 0;
};

namespace
{
    size_t writeCallback (char* bytes, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<MultiplexedCurl::Transfer*> (context);
        const auto n = size * count;

        if (transfer.fileSink != nullptr)
        {
            // A file that cannot be written ends the attempt: a short count makes libcurl stop the transfer.
            if (! transfer.fileSink->write (bytes, n))
                return 0;
        }
        else
        {
            // Past the ceiling the attempt fails: a short count ends it with a write error.
            if ((juce::int64) (transfer.data.getSize() + n) > transfer.owner.bodyLimit)
                return 0;
            transfer.data.append (bytes, n);
        }

        transfer.bytesReceived += (juce::int64) n;
        if (transfer.callback)
            transfer.callback (transfer);
        return n;
    }

    size_t headerCallback (char*, size_t size, size_t count, void*)
    {
        return size * count;
    }

    // Also for an address taken as it stands, whose query (a signature, say) stays in its text.
    juce::String withoutQuery (const juce::URL& url)
    {
        return url.toString (false).upToFirstOccurrenceOf ("?", false, false);
    }
} // namespace

//==============================================================================
MultiplexedCurl::Transfer::Transfer (MultiplexedCurl& o, const juce::URL& u, Callback c, const juce::String& headers,
                                     std::unique_ptr<FileSink> sink)
    : owner (o), url (u), requestHeaders (headers), fileSink (std::move (sink)), callback (std::move (c))
{
}

MultiplexedCurl::Transfer::~Transfer() = default;

//==============================================================================
MultiplexedCurl::MultiplexedCurl (int maxConcurrentStreams)
    : manager (CurlManager::getInstance()), pimpl (std::make_unique<Pimpl>())
{
    const juce::ScopedLock sl (manager->getLock());
    userAgent = CurlCommon::defaultUserAgent();
    pimpl->multi.reset (curl_multi_init());
    setMaxConcurrentStreams (maxConcurrentStreams);
}

MultiplexedCurl::~MultiplexedCurl()
{
    // Handles go before the multi handle, and libcurl's global state (the manager) after both.
    active.clear();
    pending.clear();
    pimpl.reset();
}

void MultiplexedCurl::setMaxConcurrentStreams (int count)
{
    pimpl->maxConcurrentStreams = count;
    curl_multi_setopt (pimpl->multi.get(), CURLMOPT_MAX_CONCURRENT_STREAMS, (long) count);
}

void MultiplexedCurl::addUrl (const juce::URL& url, Callback callback, const juce::String& requestHeaders)
{
    addUrl (url, nullptr, std::move (callback), requestHeaders);
}

void MultiplexedCurl::addUrl (const juce::URL& url, std::unique_ptr<FileSink> sink, Callback callback,
                              const juce::String& requestHeaders)
{
    pending.push_back (
        std::unique_ptr<Transfer> (new Transfer (*this, url, std::move (callback), requestHeaders, std::move (sink))));
}

void MultiplexedCurl::addUrl (const juce::String& address, Callback callback, const juce::String& requestHeaders)
{
    addUrl (juce::URL::createWithoutParsing (address), nullptr, std::move (callback), requestHeaders);
}

void MultiplexedCurl::addUrl (const juce::String& address, std::unique_ptr<FileSink> sink, Callback callback,
                              const juce::String& requestHeaders)
{
    addUrl (juce::URL::createWithoutParsing (address), std::move (sink), std::move (callback), requestHeaders);
}

void MultiplexedCurl::wakeUp()
{
    curl_multi_wakeup (pimpl->multi.get());
}

juce::String MultiplexedCurl::getLastError()
{
    auto& buffer = pimpl->errorBuffer;
    auto text = juce::String::fromUTF8 (buffer, (int) strnlen (buffer, sizeof (buffer)));
    std::memset (buffer, 0, sizeof (buffer));
    return text;
}

//==============================================================================
bool MultiplexedCurl::setupTransfer (Transfer& t)
{
    auto handles = std::make_unique<Transfer::Handles>();
    handles->easy.reset (curl_easy_init());
    auto* easy = handles->easy.get();
    if (easy == nullptr)
        return false;

    // A failed option is not fatal: the transfer then runs with libcurl's default for it.
    curl_easy_setopt (easy, CURLOPT_URL, t.url.toString (true).toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    if (CurlCommon::applyTrust (easy) != CURLE_OK)
        return false; // never run unverified
    curl_easy_setopt (easy, CURLOPT_ERRORBUFFER, pimpl->errorBuffer);

    if (t.requestHeaders.isNotEmpty())
    {
        for (const auto& line : juce::StringArray::fromLines (t.requestHeaders))
        {
            if (line.isEmpty())
                continue;
            auto* appended = curl_slist_append (handles->headers.get(), line.toRawUTF8());
            if (appended == nullptr)
                break;
            handles->headers.release();
            handles->headers.reset (appended);
        }
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, handles->headers.get());
    }

    if (timeoutMs > 0)
    {
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT, (long) ((timeoutMs + 999) / 1000));
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, 10L);
    }

    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt (easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt (easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt (easy, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
    if (t.fileSink == nullptr && bodyLimit > 0) // an announced length past the ceiling fails at once
        curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) bodyLimit);
    // Wait for the connection that can multiplex instead of opening one per transfer.
    curl_easy_setopt (easy, CURLOPT_PIPEWAIT, 1L);

    t.handles = std::move (handles);
    return true;
}

bool MultiplexedCurl::startTransfer (std::unique_ptr<Transfer>& t)
{
    if (! setupTransfer (*t) || curl_multi_add_handle (pimpl->multi.get(), t->handles->easy.get()) != CURLM_OK)
        return false;
    active.push_back (std::move (t));
    return true;
}

void MultiplexedCurl::startPendingTransfers()
{
    while (! pending.empty() && (int) active.size() < pimpl->maxConcurrentStreams)
    {
        auto t = std::move (pending.front());
        pending.pop_front();
        if (! startTransfer (t))
        {
            // Without a handle the transfer could never end: it fails for good.
            t->handles.reset();
            t->ok = false;
            t->errorText = curl_easy_strerror (CURLE_FAILED_INIT);
            Logging::log ("Download failed: " + t->errorText + " " + withoutQuery (t->url), 4);
            finishTransfer (std::move (t));
        }
    }
}

void MultiplexedCurl::removeHandles (Transfer& t)
{
    if (t.handles != nullptr)
        curl_multi_remove_handle (pimpl->multi.get(), t.handles->easy.get());
    t.handles.reset();
}

void MultiplexedCurl::finishTransfer (std::unique_ptr<Transfer> t)
{
    t->finished = true;
    removeHandles (*t);
    if (t->callback)
        t->callback (*t);
}

void MultiplexedCurl::attemptEnded (std::unique_ptr<Transfer> t, int result)
{
    auto* easy = t->handles->easy.get();
    long status = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    t->httpStatus = (int) status;
    t->handles->headers.reset();

    if (result == CURLE_OK && status == 200)
    {
        t->ok = true;
        t->errorText.clear();
        finishTransfer (std::move (t));
        return;
    }

    t->ok = false;
    // Only the ceiling fails a write into memory, and the next attempt would bring the same body.
    const bool tooLarge = t->fileSink == nullptr && (result == CURLE_WRITE_ERROR || result == CURLE_FILESIZE_EXCEEDED);
    if (tooLarge)
    {
        t->errorText = "The reply is larger than " + juce::String (bodyLimit) + " bytes";
        Logging::log ("Download failed: " + t->errorText + " " + withoutQuery (t->url), 4);
    }
    else if (result != CURLE_OK)
    {
        t->errorText = curl_easy_strerror ((CURLcode) result);
        Logging::log ("Download failed: (" + juce::String (t->bytesReceived) + ") " + t->errorText + " "
                          + withoutQuery (t->url),
                      4);
    }
    else
    {
        t->errorText = "HTTP Error " + juce::String (t->httpStatus);
        Logging::log ("Download failed: HTTP " + juce::String (t->httpStatus) + " " + withoutQuery (t->url), 4);
    }

    // A file that cannot be written will not be writable on the next attempt either.
    bool giveUp = tooLarge || (t->fileSink != nullptr && t->fileSink->hasFailed());
    if (! giveUp && giveUpCallback && t->httpStatus >= 300)
        giveUp = giveUpCallback (t->httpStatus);

    ++t->attempts;
    if (giveUp || t->attempts >= maxAttempts)
    {
        finishTransfer (std::move (t));
        return;
    }

    // Again at once, from the first byte, with a fresh handle.
    t->data.reset();
    t->bytesReceived = 0;
    removeHandles (*t);
    if ((t->fileSink != nullptr && ! t->fileSink->restart()) || ! setupTransfer (*t)
        || curl_multi_add_handle (pimpl->multi.get(), t->handles->easy.get()) != CURLM_OK)
    {
        finishTransfer (std::move (t));
        return;
    }
    if (t->callback)
        t->callback (*t);
    active.push_back (std::move (t));
}

void MultiplexedCurl::processFinishedTransfers()
{
    int queued = 0;
    while (auto* message = curl_multi_info_read (pimpl->multi.get(), &queued))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        // The message dies with its handle: copy what we need first.
        auto* easy = message->easy_handle;
        const auto result = (int) message->data.result;

        const auto found = std::find_if (active.rbegin(), active.rend(),
                                         [easy] (const auto& t) { return t->handles->easy.get() == easy; });
        if (found == active.rend())
            continue;

        auto t = std::move (*found);
        active.erase (std::next (found).base());
        attemptEnded (std::move (t), result);
    }

    if (speedCallback)
    {
        double total = 0.0;
        for (const auto& t : active)
        {
            curl_off_t speed = 0;
            if (curl_easy_getinfo (t->handles->easy.get(), CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK)
                total += (double) speed;
        }
        speedCallback (total);
    }
}

bool MultiplexedCurl::run()
{
    auto* multi = pimpl->multi.get();
    const auto shouldAbort = [this] { return abortCallback && abortCallback(); };

    startPendingTransfers();
    curl_multi_setopt (multi, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX);

    int running = 0;
    curl_multi_perform (multi, &running);

    // Runs until no transfer is active: after a pass that ended every running one, the pending ones have just been
    // started and still need their passes.
    while (! active.empty() && ! shouldAbort())
    {
        long timeout = -1;
        curl_multi_timeout (multi, &timeout);
        const int waitMs = timeout >= 0 && timeout < 2000 ? (int) timeout : 1000;

        if (const auto rc = curl_multi_poll (multi, nullptr, 0, waitMs, nullptr); rc != CURLM_OK)
        {
            Logging::log ("Download wait failed: " + juce::String (curl_multi_strerror (rc)), 4);
            break;
        }
        if (shouldAbort())
            break;

        curl_multi_perform (multi, &running);
        processFinishedTransfers();
        startPendingTransfers();
    }

    // Aborted or failed: what has not finished goes without a last callback (and without its temporary file).
    for (auto& t : active)
        removeHandles (*t);
    active.clear();
    pending.clear();
    return true;
}
} // namespace Talvo
