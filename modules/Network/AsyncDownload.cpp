// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/AsyncDownload.h"
#include "Core/Logging.h"
#include "Core/ThreadStop.h"
#include "Network/CurlInputStream.h"

namespace Talvo
{
namespace
{
    // The transfer is aborted before the wait, so the thread ends at once; the bound only guards a stalled machine
    // against a forced kill.
    constexpr int stopTimeoutMs = 5000;
} // namespace

AsyncDownload::AsyncDownload (const juce::URL& u, CompletionFunction c, int timeout, bool post)
    : juce::Thread ("AsyncDownload"), url (u), usePost (post), completion (std::move (c)), timeoutMs (timeout)
{
    startThread (juce::Thread::Priority::low);
}

AsyncDownload::~AsyncDownload()
{
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (streamLock);
        if (stream != nullptr)
            stream->abort();
    }
    if (! stopThreadWithoutKilling (*this, stopTimeoutMs))
        Logging::log ("AsyncDownload thread was slow to stop: " + url.toString (false), 4);
    cancelPendingUpdate();
}

void AsyncDownload::run()
{
    success = download (data);
    if (! threadShouldExit())
        triggerAsyncUpdate();
}

void AsyncDownload::handleAsyncUpdate()
{
    if (completion)
        completion (this, data, success);
}

bool AsyncDownload::download (juce::MemoryBlock& destination)
{
    if (url.isLocalFile())
    {
        const auto in = url.getLocalFile().createInputStream();
        if (in == nullptr)
            return false;
        in->readIntoMemoryBlock (destination);
        return true;
    }

    {
        auto newStream = std::make_unique<CurlInputStream> (url, usePost);
        if (timeoutMs != 0)
            newStream->withConnectionTimeout (timeoutMs);
        newStream->withNumRedirectsToFollow (5);
        const juce::ScopedLock sl (streamLock);
        stream = std::move (newStream);
    }
    // After the stream is in place: an abort before it has set the flag, one after it reaches the stream.
    if (threadShouldExit())
        return false;

    const bool opened = stream->connect();
    statusCode = juce::jmax (0, stream->getStatusCode());
    if (! opened || stream->hasFailed())
        return false;

    stream->readIntoMemoryBlock (destination);
    // A body cut off by a failed transfer is not a download.
    return ! stream->hasFailed();
}
} // namespace Talvo
