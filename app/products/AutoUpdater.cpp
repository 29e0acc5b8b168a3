// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoUpdater.h"
#include "native/SetupProgram.h"

#include <Core/KnownFolders.h>
#include <Core/Logging.h>
#include <Core/SystemQueries.h>
#include <Network/CurlInputStream.h>

#include <juce_events/juce_events.h>

#include <mutex>

namespace
{
// Runs an update in two steps: a check that stores the setup program's address, then an update
// that downloads it, writes it to disk, starts it and asks the application to quit. Both steps
// download through the same fetch loop, which follows redirects itself and judges each reply by
// status and body length. The stream lock ties that loop to an abort from another thread through
// the pointer to the active stream. The update does nothing unless a check has stored an address
// first.
constexpr int maximumRedirects = 5;

bool isHttps (const juce::URL& url) { return url.getScheme().equalsIgnoreCase ("https"); }

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/** The address a "Location" header names, read against the address that answered with it. */
juce::URL resolveLocation (const juce::URL& base, const juce::String& location)
{
    if (location.contains ("://"))
        return juce::URL (location);

    const auto address = base.toString (false);
    const auto authorityStart = address.indexOf ("://") + 3;
    if (location.startsWith ("//"))
        return juce::URL (address.substring (0, authorityStart - 2) + location);

    const auto pathStart = address.indexOfChar (authorityStart, '/');
    const auto origin = pathStart < 0 ? address : address.substring (0, pathStart);
    if (location.startsWithChar ('/'))
        return juce::URL (origin + location);

    const auto folder = pathStart < 0 ? origin + "/" : address.upToLastOccurrenceOf ("/", true, false);
    return juce::URL (folder + location);
}

// Guards quitFunction, which all updaters in the process share.
std::mutex quitLock;
std::function<void()> quitFunction;
} // namespace

AutoUpdater::AutoUpdater (const juce::String& serviceRootToUse) : root (serviceRootToUse) {}

AutoUpdater::~AutoUpdater() = default;

juce::URL AutoUpdater::getUpdateUrl() const
{
    return juce::URL (root + "/update/" + LUMORA_VERSION + "/")
        .withParameter ("os", "win")
        .withParameter ("os-version", Talvo::getOSVersion());
}

juce::URL AutoUpdater::parseUpdateResponse (const juce::String& text,
                                            const std::function<void (const juce::String&)>& callback)
{
    const auto reply = juce::JSON::parse (text);
    if (! reply.isObject())
        return {};

    // A missing key reads as an empty string, so a reply without "url_win" ends as an empty
    // address.
    const auto version = reply["version"].toString();
    const juce::URL address (reply["url_win"].toString());
    if (version.isNotEmpty() && ! address.isEmpty() && callback)
        callback (version);
    return address;
}

bool AutoUpdater::checkForUpdates()
{
    // Emptied first, so that a failed check cannot leave an earlier offer for updateNow() to
    // fetch.
    installerUrl = {};

    juce::MemoryBlock reply;
    if (! fetch (getUpdateUrl(), reply, 3))
        return false;

    const auto offered = parseUpdateResponse (reply.toString(), {});
    if (offered.isEmpty())
        return false;

    // Whatever is fetched from here is run: it must come from a server that proved who it is.
    if (! isHttps (offered))
    {
        Talvo::Logging::log ("Update refused: the setup program's address is not HTTPS: " + offered.toString (true),
                             4);
        return false;
    }

    installerUrl = offered;
    return true;
}

bool AutoUpdater::updateNow()
{
    if (installerUrl.isEmpty())
        return false;

    juce::MemoryBlock setup;
    if (! fetch (installerUrl, setup, 4))
    {
        Talvo::Logging::log ("Update failed: the setup program could not be downloaded", 4);
        return false;
    }

    const auto file = getSetupFile();
    if (! SetupProgram::writeNewProgram (file, setup))
    {
        Talvo::Logging::log ("Write failed: " + file.getFileName(), 4);
        return false;
    }

    if (! SetupProgram::startDetached (file, { "/VERYSILENT" }))
        return false;

    // Only once the setup program has started: after a failed start the application stays open.
    requestQuit();
    return true;
}

void AutoUpdater::abort()
{
    const juce::ScopedLock guard (streamLock);
    // Set under the lock that fetch() holds while it registers its stream. Nothing clears the
    // flag, so this updater stays aborted.
    aborted = true;
    if (activeStream != nullptr)
        activeStream->abort();
}

bool AutoUpdater::fetch (const juce::URL& address, juce::MemoryBlock& body, int logLevel)
{
    auto current = address;
    // Up to six requests: the first and five redirects. A sixth redirect ends the loop and is
    // logged below.
    for (int redirects = 0; redirects <= maximumRedirects; ++redirects)
    {
        if (! isHttps (current))
        {
            Talvo::Logging::log ("Update request refused: not HTTPS: " + current.toString (true), logLevel);
            return false;
        }

        Talvo::CurlInputStream stream (current, false);
        // With curl following redirects itself, the HTTPS test above would miss the addresses in
        // between.
        stream.withNumRedirectsToFollow (0);
        {
            // Registered before the flag is read: an abort either came first and is seen here, or reaches the
            // stream.
            const juce::ScopedLock guard (streamLock);
            if (aborted)
                return false;
            activeStream = &stream;
        }

        const auto connected = stream.connect();
        const auto status = stream.getStatusCode();
        const auto location = stream.getResponseHeaders()["location"];
        const auto ok = connected && status == 200 && readBody (stream, body);
        {
            const juce::ScopedLock guard (streamLock);
            // Cleared before the stream goes out of scope, so abort() cannot reach a destroyed
            // one.
            activeStream = nullptr;
        }

        if (ok)
            return true;
        // An abort ends here without a log entry, and before a redirect could start another
        // request.
        if (aborted)
            return false;

        if (connected && isRedirect (status) && location.isNotEmpty())
        {
            current = resolveLocation (current, location);
            continue;
        }

        Talvo::Logging::log ("Update request failed: " + current.toString (true) + " (status "
                                 + juce::String (status) + ") " + stream.getErrorText(),
                             logLevel);
        return false;
    }

    Talvo::Logging::log ("Update request failed: too many redirects from " + address.toString (true), logLevel);
    return false;
}

bool AutoUpdater::readBody (Talvo::CurlInputStream& stream, juce::MemoryBlock& body)
{
    body.reset();
    const auto announced = stream.getTotalLength();
    {
        // The inner scope matters: the stream's destructor trims the block to the bytes written,
        // and the size is read after that.
        juce::MemoryOutputStream out (body, false);
        out.writeFromInputStream (stream, -1);
    }

    // A transfer cut off ends the stream as cleanly as a complete one: only the failure flag and the announced
    // length tell them apart.
    const auto size = (juce::int64) body.getSize();
    // A negative announced length means unknown, and then the failure flag alone decides. With
    // 1000 bytes announced and 600 received, the body is refused.
    return ! stream.hasFailed() && ! aborted && size > 0 && (announced < 0 || size == announced);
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
        // Copied under the lock and called outside it, so the function may itself call
        // setQuitFunction() without a deadlock.
        function = quitFunction;
    }

    // Only a request: the message loop ends once it gets to it.
    if (function)
        function();
    else
        juce::JUCEApplicationBase::quit();
}
