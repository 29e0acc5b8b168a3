// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/Version.h"
#include "Network/FileSink.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace Talvo
{
class CurlManager;

/** The user agent of the application's own batch downloads (product files, icons). */
inline constexpr const char* lumoraUserAgent = "lumora/" LUMORA_VERSION;

/** Downloads a batch of URLs over one libcurl multi handle with HTTP/2 multiplexing: requests to one host share one
    connection, with at most the given number of streams in flight, started in the order they were added. run()
    drives every transfer to its end on the calling thread, retrying a failed attempt at once from the first byte
    until it succeeds, the give-up callback says stop, or the attempt limit is reached.

    A body arrives in memory (icons, JSON; at most bodyLimit bytes) or, with a FileSink, in a temporary file beside
    its target. Only https is reached, redirects included.

    One thread adds transfers, sets the callbacks and runs; every callback runs on that thread. wakeUp() is the one
    call another thread may make. */
class MultiplexedCurl
{
public:
    class Transfer;
    using Callback = std::function<void (Transfer&)>;

    /** One URL of the batch. Its callback runs after every received chunk (finished false), after a retry has reset
        it (finished false, ok false, nothing received) and once at the end (finished true; ok true on success,
        false when given up). After that last call the transfer is destroyed: copy what you keep, and commit its
        file sink there if you want the file. */
    class Transfer
    {
    public:
        ~Transfer();

        MultiplexedCurl& owner;
        const juce::URL url;
        juce::MemoryBlock data;                   // the body of the current attempt; stays empty with a file sink
        bool ok = true;                           // false after any failed attempt, true again after a success
        bool finished = false;                    // succeeded or given up
        juce::int64 bytesReceived = 0;            // body bytes of the current attempt
        int httpStatus = 0;                       // of the last attempt; 0 when no response arrived
        int attempts = 0;                         // failed attempts so far
        juce::String errorText;                   // "HTTP Error <status>" or libcurl's text; empty after a success
        const juce::String requestHeaders;        // extra request header lines
        const std::unique_ptr<FileSink> fileSink; // when set, the body goes to disk instead of `data`
        Callback callback;

    private:
        friend class MultiplexedCurl;
        Transfer (MultiplexedCurl&, const juce::URL&, Callback, const juce::String&, std::unique_ptr<FileSink>);

        struct Handles; // the easy handle and header list of the current attempt
        std::unique_ptr<Handles> handles;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Transfer)
    };

    explicit MultiplexedCurl (int maxConcurrentStreams);
    ~MultiplexedCurl();

    /** The number of transfers (HTTP/2 streams) in flight at once. */
    void setMaxConcurrentStreams (int);

    /** Queues a URL whose body is kept in memory (at most bodyLimit bytes). Nothing is sent before run(). */
    void addUrl (const juce::URL&, Callback, const juce::String& requestHeaders = {});

    /** Queues a URL whose body streams into the sink's temporary file; the last callback decides whether to commit. */
    void addUrl (const juce::URL&, std::unique_ptr<FileSink>, Callback, const juce::String& requestHeaders = {});

    /** The same for an address a service named: it is requested exactly as it stands (parsed into a juce::URL, a
        "+" or "=" in its query would be re-encoded, and a signed address would no longer match). */
    void addUrl (const juce::String& address, Callback, const juce::String& requestHeaders = {});
    void addUrl (const juce::String& address, std::unique_ptr<FileSink>, Callback,
                 const juce::String& requestHeaders = {});

    /** Runs every queued transfer to its end on this thread and returns true. When the abort callback answers true
        (it is asked before and after every wait) or the wait fails, the transfers not yet finished are destroyed
        without a last callback, their temporary files removed. Afterwards the object takes new transfers. */
    bool run();

    /** Any thread, while the object lives: ends the run's current wait at once, so the abort callback is asked
        without delay. Harmless when no run is waiting. */
    void wakeUp();

    /** libcurl's detailed text of the latest failure, then forgets it. */
    juce::String getLastError();

    juce::String userAgent;                     // "curl/" and libcurl's version unless replaced
    int maxAttempts = 10;                       // attempts per transfer, the first one included
    int timeoutMs = 10000;                      // connect time-out; > 0 also aborts below 100 bytes/s for 10 s
    std::function<bool()> abortCallback;        // true stops the run
    std::function<void (double)> speedCallback; // bytes per second over the active transfers, once per pass
    std::function<bool (int)> giveUpCallback;   // asked with statuses of 300 and above: true stops retrying
    juce::int64 bodyLimit = 8 << 20;            // the most bytes a body kept in memory may hold; more gives up

private:
    struct Pimpl;
    void startPendingTransfers();
    bool startTransfer (std::unique_ptr<Transfer>&);
    bool setupTransfer (Transfer&);
    void processFinishedTransfers();
    void attemptEnded (std::unique_ptr<Transfer>, int result);
    void finishTransfer (std::unique_ptr<Transfer>);
    void removeHandles (Transfer&);

    std::shared_ptr<CurlManager> manager;
    std::unique_ptr<Pimpl> pimpl;
    std::deque<std::unique_ptr<Transfer>> pending;
    std::vector<std::unique_ptr<Transfer>> active;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiplexedCurl)
};
} // namespace Talvo
