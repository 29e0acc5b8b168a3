// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ApplicationServices.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Talvo
{
class CurlInputStream;
} // namespace Talvo

/** Asks the update service whether a newer version of Lumora is offered and, when one is, fetches its setup
    program, starts it silently and asks the application to quit.

    The updater talks HTTPS only: an address of another kind, also one a redirect leads to, is refused. Only a
    version newer than this one is an update. The setup program is started only after a 200 reply whose body
    arrived whole (its length announced and matched) and is not empty has been written to a new file in the user's
    private temporary folder; in every other case Lumora keeps running.

    It has two faces: blocking operations for the product manager's job, which run on the caller's thread (abort()
    may come from any other), and asynchronous ones for the application's start-up, which are called on the message
    thread and answer there. Both make the same checks. At most one asynchronous request runs per updater: a new
    one, or destroying the updater, ends the one before, whose answer then never comes. */
class AutoUpdater
{
public:
    /** An updater with no installer address that asks the service below the root. */
    explicit AutoUpdater (const juce::String& serviceRootToUse = serviceRoot());
    ~AutoUpdater();

    /** Asks the update service (blocking). True when the reply is a JSON object whose "url_win" names an HTTPS
        address and whose "version" is newer than this program's, compared part by part; the address is then kept
        as the installer address. False, with the address emptied, for no reply, a failed one, anything but a JSON
        object, no "url_win", an address of another kind, and a version that is missing, cannot be read or is not
        newer (logged once). */
    [[nodiscard]] bool checkForUpdates();

    /** Fetches the installer address (blocking), writes the setup program as getSetupFile() and starts it with
        "/VERYSILENT", then asks the application to quit. True when the setup program was started; false, logged,
        when any step failed, and then nothing was started and no quit asked for. */
    [[nodiscard]] bool updateNow();

    /** Asks the update service on a thread of its own. The callback gets the version offered, or an empty text when
        there is no update as checkForUpdates judges it, or no whole answer within checkTimeLimitMs, and comes later
        on the message thread. The setup address is kept as in checkForUpdates. Message thread. */
    void checkForUpdatesAsync (std::function<void (const juce::String& version)> callback);

    /** How long the asynchronous check may take as a whole: the application's start-up waits for its answer. */
    static constexpr int checkTimeLimitMs = 5000;

    /** Fetches the installer address on a thread of its own, then, on the message thread, writes and starts the
        setup program and asks the application to quit, as updateNow does. The callback then gets whether the setup
        program was started; when it was not, nothing was started and no quit asked for. Message thread. */
    void updateNowAsync (std::function<void (bool started)> callback);

    /** Ends the blocking request under way at once and fails every later one. Any thread. */
    void abort();

    /** The update service's address for this version and system: the root + "/update/" + the version + "/",
        with "os" = "win" and "os-version" = the Windows version presented (Talvo::getOSVersion). */
    juce::URL getUpdateUrl() const;

    /** The setup program's address from the last check; empty when it offered none. */
    const juce::URL& getInstallerUrl() const noexcept { return installerUrl; }

    /** Reads an update reply: the address "url_win" names, empty when the text is not a JSON object or names
        none, and when it nests deeper than maximumJsonDepth (logged). When the reply names both a version and an
        address, the callback (when set) gets the version. */
    static juce::URL parseUpdateResponse (const juce::String& text,
                                          const std::function<void (const juce::String& version)>& callback);

    /** "Talvo Lumora Setup.exe" in the user's private temporary folder. */
    static juce::File getSetupFile();

    /** Replaces what asking the application to quit does (juce::JUCEApplicationBase::quit by default); an empty
        function restores the default. Lets tests, which have no application to quit, see the request.
        Any thread. */
    static void setQuitFunction (std::function<void()> function);

private:
    class Download;

    /** What lets another thread end a request under way. */
    struct Request
    {
        /** Ends the request under way and fails every later one. Any thread. */
        void abort();

        std::mutex lock; // guards the stream against its reader ending it
        Talvo::CurlInputStream* activeStream = nullptr;
        std::atomic<bool> aborted { false };
    };

    /** GETs the address, following up to 5 redirects by hand so that each one is checked; true for a 200 reply
        whose non-empty body arrived whole. Failures are logged at the level given. */
    [[nodiscard]] static bool fetch (const juce::URL& address, juce::MemoryBlock& body, juce::int64 bodyLimit,
                                     int logLevel, Request& request, bool lengthRequired);

    /** Reads the body of a 200 reply; true when it arrived whole and is not empty. The transfer is HTTP/1.1, where a
        connection closed early ends a body of no announced length as cleanly as a whole one: with lengthRequired
        (a program to run), a body is whole only when its length was announced and matched. */
    [[nodiscard]] static bool readBody (Talvo::CurlInputStream& stream, juce::MemoryBlock& body, Request& request,
                                        bool lengthRequired);

    /** The setup address an update reply offers, with its version; empty when it offers none we would fetch. */
    static juce::URL acceptOffer (const juce::MemoryBlock& reply, juce::String& version);

    /** Writes the setup program, starts it with "/VERYSILENT" and asks the application to quit; false, logged, when
        it could not be written or started, and then no quit was asked for. Any thread. */
    [[nodiscard]] static bool runInstaller (const juce::MemoryBlock& setup);

    static void requestQuit();

    const juce::String root;
    juce::URL installerUrl;
    Request request; // the blocking face's

    std::unique_ptr<Download> download; // the asynchronous face's; last, so that it goes first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
