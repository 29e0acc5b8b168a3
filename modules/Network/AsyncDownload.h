// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Talvo
{
class CurlInputStream;

/** Fetches one URL into memory (a GET) on a thread of its own, started at construction, and hands the bytes to
    the completion on the message thread. Its owner destroys it, typically in or after the completion; destroying
    it aborts a transfer still running and drops a result not yet delivered, so the completion never runs after
    the destructor has begun. Made and destroyed on the message thread. */
class AsyncDownload : private juce::Thread, private juce::AsyncUpdater
{
public:
    /** Called with this object, the body and whether it arrived whole (for a "file" URL: whether the file could be
        read). The HTTP status is not part of success: see getStatusCode. */
    using CompletionFunction = std::function<void (AsyncDownload*, juce::MemoryBlock, bool)>;

    /** The time-out is the connect time-out (0: the stream's default). With usePost the request is a POST whose
        body carries the URL's parameters form-encoded; it goes through the same stream, so the same TLS and
        redirect rules hold. */
    AsyncDownload (const juce::URL& url, CompletionFunction completion, int timeoutMs, bool usePost = false);
    ~AsyncDownload() override;

    /** The HTTP status of the answer, 0 when none arrived or for a "file" URL. Read it in the completion. */
    int getStatusCode() const noexcept { return statusCode; }

private:
    void run() override;
    void handleAsyncUpdate() override;
    bool download (juce::MemoryBlock& destination);

    const juce::URL url;
    const bool usePost;
    const CompletionFunction completion;
    const int timeoutMs;
    bool success = false;
    int statusCode = 0;
    juce::MemoryBlock data;

    juce::CriticalSection streamLock; // the thread makes the stream while the destructor may abort it
    std::unique_ptr<CurlInputStream> stream;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncDownload)
};
} // namespace Talvo
