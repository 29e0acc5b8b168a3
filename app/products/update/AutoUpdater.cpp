// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/update/AutoUpdater.h"

#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SetupProgram.h"
#include "Core/SystemQueries.h"
#include "Core/ThreadStop.h"
#include "Core/Version.h"
#include "Network/CurlInputStream.h"
#include "Network/JsonReply.h"

#include <juce_events/juce_events.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace
{
constexpr int maximumRedirects = 5;

// The request is aborted before the wait, so the thread ends at once; the bound only guards a stalled machine
// against a forced kill.
constexpr int stopTimeoutMs = 5000;

// Bodies held in memory: the update reply is a small JSON document; a setup program is large, but a reply that
// never ends must still stop somewhere.
constexpr juce::int64 replyLimit = 1 << 20;
constexpr juce::int64 setupProgramLimit = (juce::int64) 1 << 30;

// Addresses from the service and its redirects are requested as they stand: parsed into a juce::URL, a "+" or "="
// in the query would be re-encoded.
juce::URL asItStands (const juce::String& address)
{
    return juce::URL::createWithoutParsing (address);
}

bool isHttps (const juce::URL& url)
{
    return url.getScheme().equalsIgnoreCase ("https");
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/** The address a "Location" header names, read against the address that answered with it. */
juce::URL resolveLocation (const juce::URL& base, const juce::String& location)
{
    if (location.contains ("://"))
        return asItStands (location);

    const auto address = base.toString (false);
    const auto authorityStart = address.indexOf ("://") + 3;
    if (location.startsWith ("//"))
        return asItStands (address.substring (0, authorityStart - 2) + location);

    const auto pathStart = address.indexOfChar (authorityStart, '/');
    const auto origin = pathStart < 0 ? address : address.substring (0, pathStart);
    if (location.startsWithChar ('/'))
        return asItStands (origin + location);

    const auto folder = pathStart < 0 ? origin + "/" : address.upToLastOccurrenceOf ("/", true, false);
    return asItStands (folder + location);
}

std::mutex quitLock;
std::function<void()> quitFunction;
} // namespace

/** One request of the asynchronous face, on a thread of its own and with the blocking face's checks; the result
    reaches the completion on the message thread. Destroying it ends the request and drops a result not yet
    delivered, so the completion never runs once the destructor has begun. Made and destroyed on the message
    thread. */
class AutoUpdater::Download : private juce::Thread, private juce::AsyncUpdater, private juce::Timer
{
public:
    using Completion = std::function<void (const juce::MemoryBlock& body, bool ok)>;

    /** A time limit of 0 or less sets none beyond the request's own connect and stall limits. */
    Download (const juce::URL& addressToFetch, juce::int64 limit, int level, int timeLimitMs, bool lengthRequired,
              Completion completionToCall)
        : juce::Thread ("AsyncDownload"), address (addressToFetch), bodyLimit (limit), logLevel (level),
          needsLength (lengthRequired), completion (std::move (completionToCall))
    {
        startThread (juce::Thread::Priority::low);
        if (timeLimitMs > 0)
            startTimer (timeLimitMs);
    }

    ~Download() override
    {
        stopTimer();
        request.abort();
        if (! Talvo::stopThreadWithoutKilling (*this, stopTimeoutMs))
            Talvo::Logging::log ("AsyncDownload thread was slow to stop: " + address.toString (false), 4);
        cancelPendingUpdate();
    }

private:
    void run() override
    {
        ok = fetch (address, body, bodyLimit, logLevel, request, needsLength);
        triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        stopTimer();
        if (! ok && timedOut)
            Talvo::Logging::log ("Update request given up after its time limit: " + address.toString (false), logLevel);

        // The completion may start the next request, which destroys this one: nothing of ours is touched after it.
        const auto finish = completion;
        const auto result = std::move (body);
        finish (result, ok);
    }

    // Ends the request; the thread then delivers a failure as for any other.
    void timerCallback() override
    {
        stopTimer();
        timedOut = true;
        request.abort();
    }

    const juce::URL address;
    const juce::int64 bodyLimit;
    const int logLevel;
    const bool needsLength;
    const Completion completion;
    Request request;
    juce::MemoryBlock body; // the thread's until it triggers the delivery
    bool ok = false;
    bool timedOut = false; // message thread
};

AutoUpdater::AutoUpdater (const juce::String& serviceRootToUse) : root (serviceRootToUse) {}

AutoUpdater::~AutoUpdater() = default;

juce::URL AutoUpdater::getUpdateUrl() const
{
    return juce::URL (root + "/update/" + Talvo::applicationVersion + "/")
        .withParameter ("os", "win")
        .withParameter ("os-version", Talvo::getOSVersion());
}

juce::URL AutoUpdater::parseUpdateResponse (const juce::String& text,
                                            const std::function<void (const juce::String&)>& callback)
{
    const auto reply = Talvo::parseJsonReply (text, "an update reply");
    if (! reply.is_object())
        return {};

    const auto textOf = [&reply] (const char* key)
    {
        const auto member = reply.find (key);
        if (member == reply.end() || member->is_null())
            return juce::String();
        return juce::String::fromUTF8 (member->is_string() ? member->get_ref<const std::string&>().c_str()
                                                           : member->dump().c_str());
    };
    const auto version = textOf ("version");
    const auto address = asItStands (textOf ("url_win"));
    if (version.isNotEmpty() && ! address.isEmpty() && callback)
        callback (version);
    return address;
}

juce::URL AutoUpdater::acceptOffer (const juce::MemoryBlock& reply, juce::String& version)
{
    version = {};
    juce::String offeredVersion;
    const auto offered = parseUpdateResponse (reply.toString(), [&] (const juce::String& v) { offeredVersion = v; });
    if (offered.isEmpty())
        return {};

    // Whatever is fetched from here is run: it must come from a server that proved who it is.
    if (! isHttps (offered))
    {
        Talvo::Logging::log ("Update refused: the setup program's address is not HTTPS: " + offered.toString (true), 4);
        return {};
    }

    // Only a newer version is an update: taken on the service's word, the same setup would run at every start.
    if (! Talvo::parseVersion (offeredVersion.toStdString()))
    {
        Talvo::Logging::log ("Update ignored: the reply names no version that can be read ("
                                 + offeredVersion.substring (0, 100).quoted() + ")",
                             3);
        return {};
    }
    if (Talvo::compareVersions (Talvo::applicationVersion, offeredVersion.toStdString()) <= 0)
    {
        Talvo::Logging::log ("Update ignored: the version offered, " + offeredVersion.substring (0, 100)
                                 + ", is not newer than " + Talvo::applicationVersion,
                             3);
        return {};
    }

    version = offeredVersion;
    return offered;
}

bool AutoUpdater::checkForUpdates()
{
    installerUrl = {};

    juce::MemoryBlock reply;
    if (! fetch (getUpdateUrl(), reply, replyLimit, 3, request, false))
        return false;

    juce::String version;
    installerUrl = acceptOffer (reply, version);
    return ! installerUrl.isEmpty();
}

bool AutoUpdater::updateNow()
{
    if (installerUrl.isEmpty())
        return false;

    juce::MemoryBlock setup;
    if (! fetch (installerUrl, setup, setupProgramLimit, 4, request, true))
    {
        Talvo::Logging::log ("Update failed: the setup program could not be downloaded", 4);
        return false;
    }

    return runInstaller (setup);
}

void AutoUpdater::checkForUpdatesAsync (std::function<void (const juce::String&)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    download = std::make_unique<Download> (getUpdateUrl(), replyLimit, 3, checkTimeLimitMs, false,
                                           [this, callback] (const juce::MemoryBlock& reply, bool ok)
                                           {
                                               juce::String version;
                                               installerUrl = ok ? acceptOffer (reply, version) : juce::URL();

                                               // No update still gets an answer: the start-up waits for it and
                                               // goes on to the sign-in.
                                               if (callback)
                                                   callback (version);
                                           });
}

void AutoUpdater::updateNowAsync (std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    download = std::make_unique<Download> (installerUrl, setupProgramLimit, 4, 0, true,
                                           [callback] (const juce::MemoryBlock& setup, bool ok)
                                           {
                                               const auto started = ok && runInstaller (setup);
                                               if (callback)
                                                   callback (started);
                                           });
}

void AutoUpdater::abort()
{
    request.abort();
}

void AutoUpdater::Request::abort()
{
    const std::lock_guard<std::mutex> guard (lock);
    aborted = true;
    if (activeStream != nullptr)
        activeStream->abort();
}

bool AutoUpdater::runInstaller (const juce::MemoryBlock& setup)
{
    const auto file = getSetupFile();
    if (! Talvo::SetupProgram::writeNewProgram (file, setup))
    {
        Talvo::Logging::log ("Write failed: " + file.getFileName(), 4);
        return false;
    }

    if (! Talvo::SetupProgram::startDetached (file, { "/VERYSILENT" }))
        return false;

    requestQuit();
    return true;
}

bool AutoUpdater::fetch (const juce::URL& address, juce::MemoryBlock& body, juce::int64 bodyLimit, int logLevel,
                         Request& request, bool lengthRequired)
{
    if (address.isEmpty())
    {
        Talvo::Logging::log ("Update request failed: no address", logLevel);
        return false;
    }

    auto current = address;
    for (int redirects = 0; redirects <= maximumRedirects; ++redirects)
    {
        if (! isHttps (current))
        {
            Talvo::Logging::log ("Update request refused: not HTTPS: " + current.toString (true), logLevel);
            return false;
        }

        Talvo::CurlInputStream stream (current, false);
        stream.withNumRedirectsToFollow (0).withBodyLimit (bodyLimit);
        {
            // Registered before the flag is read: an abort either came first and is seen here, or reaches the
            // stream.
            const std::lock_guard<std::mutex> guard (request.lock);
            if (request.aborted)
                return false;
            request.activeStream = &stream;
        }

        const auto connected = stream.connect();
        const auto status = stream.getStatusCode();
        const auto location = stream.getResponseHeaders()["location"];
        const auto ok = connected && status == 200 && readBody (stream, body, request, lengthRequired);
        {
            const std::lock_guard<std::mutex> guard (request.lock);
            request.activeStream = nullptr;
        }

        if (ok)
            return true;
        if (request.aborted)
            return false;

        if (connected && isRedirect (status) && location.isNotEmpty())
        {
            current = resolveLocation (current, location);
            continue;
        }

        Talvo::Logging::log ("Update request failed: " + current.toString (true) + " (status " + juce::String (status)
                                 + ") " + stream.getErrorText(),
                             logLevel);
        return false;
    }

    Talvo::Logging::log ("Update request failed: too many redirects from " + address.toString (true), logLevel);
    return false;
}

bool AutoUpdater::readBody (Talvo::CurlInputStream& stream, juce::MemoryBlock& body, Request& request,
                            bool lengthRequired)
{
    body.reset();
    const auto announced = stream.getTotalLength();
    if (lengthRequired && announced < 0)
    {
        Talvo::Logging::log ("Update request failed: the reply announced no length, so it cannot be known whole", 4);
        return false;
    }

    {
        juce::MemoryOutputStream out (body, false);
        out.writeFromInputStream (stream, -1);
    }

    // A transfer cut off ends the stream as cleanly as a complete one: only the failure flag and the announced
    // length tell them apart.
    const auto size = (juce::int64) body.getSize();
    return ! stream.hasFailed() && ! request.aborted && size > 0 && (announced < 0 || size == announced);
}

juce::File AutoUpdater::getSetupFile()
{
    return Talvo::KnownFolders::temporary().getChildFile ("Talvo Lumora Setup.exe");
}

void AutoUpdater::setQuitFunction (std::function<void()> function)
{
    const std::lock_guard<std::mutex> guard (quitLock);
    quitFunction = std::move (function);
}

void AutoUpdater::requestQuit()
{
    std::function<void()> function;
    {
        const std::lock_guard<std::mutex> guard (quitLock);
        function = quitFunction;
    }

    // Only a request: the message loop ends once it gets to it.
    if (function)
        function();
    else
        juce::JUCEApplicationBase::quit();
}
