// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ApplicationServices.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace Talvo
{
class CurlInputStream;
} // namespace Talvo

/** Asks the update service whether a newer version of Lumora is offered and, when one is, fetches its setup
    program, starts it silently and asks the application to quit.

    The updater talks HTTPS only: an address of another kind, also one a redirect leads to, is refused. The setup
    program is started only after a 200 reply whose body arrived whole and is not empty has been written to a new
    file in the user's private temporary folder; in every other case Lumora keeps running.

    The blocking operations run on the caller's thread (a job's); abort() may come from any other. */
class AutoUpdater
{
public:
    /** An updater with no installer address that asks the service below the root. */
    explicit AutoUpdater (const juce::String& serviceRootToUse = serviceRoot());
    ~AutoUpdater();

    /** Asks the update service (blocking). True when the reply is a JSON object whose "url_win" names an HTTPS
        address, which is kept as the installer address; false, with the address emptied, for no reply, a failed
        one, anything but a JSON object, no "url_win" or an address of another kind. The offered version is not
        compared: the service decides by the version in the request. */
    [[nodiscard]] bool checkForUpdates();

    /** Fetches the installer address (blocking), writes the setup program as getSetupFile() and starts it with
        "/VERYSILENT", then asks the application to quit. True when the setup program was started; false, logged,
        when any step failed, and then nothing was started and no quit asked for. */
    [[nodiscard]] bool updateNow();

    /** Ends the request under way at once and fails every later one. Any thread. */
    void abort();

    /** The update service's address for this version and system: the root + "/update/" + the version + "/",
        with "os" = "win" and "os-version" = the Windows version presented (Talvo::getOSVersion). */
    juce::URL getUpdateUrl() const;

    /** The setup program's address from the last check; empty when it offered none. */
    const juce::URL& getInstallerUrl() const noexcept { return installerUrl; }

    /** Reads an update reply: the address "url_win" names, empty when the text is not a JSON object or names
        none. When the reply names both a version and an address, the callback (when set) gets the version. */
    static juce::URL parseUpdateResponse (const juce::String& text,
                                          const std::function<void (const juce::String& version)>& callback);

    /** "Talvo Lumora Setup.exe" in the user's private temporary folder. */
    static juce::File getSetupFile();

    /** Replaces what asking the application to quit does (juce::JUCEApplicationBase::quit by default); an empty
        function restores the default. Lets tests, which have no application to quit, see the request.
        Any thread. */
    static void setQuitFunction (std::function<void()> function);

private:
    /** GETs the address, following up to 5 redirects by hand so that each one is checked; true for a 200 reply
        whose non-empty body arrived whole. Failures are logged at the level given. */
    [[nodiscard]] bool fetch (const juce::URL& address, juce::MemoryBlock& body, int logLevel);

    /** Reads the body of a 200 reply; true when it arrived whole and is not empty. */
    [[nodiscard]] bool readBody (Talvo::CurlInputStream& stream, juce::MemoryBlock& body);

    static void requestQuit();

    const juce::String root;
    juce::URL installerUrl;

    juce::CriticalSection streamLock; // abort() reaches the request under way through it
    Talvo::CurlInputStream* activeStream = nullptr;
    std::atomic<bool> aborted { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
