// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/ChildProcess.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace TestSupport
{
/** The reference service (service/, started through scripts/service) as a child process of a test suite: a free
    loopback port, a fresh state folder, its own test CA. Start it once per suite, hand its root address and CA file
    to the code under test, steer it through the control endpoint, and stop it at the end (the destructor does).
    Call from the test's own thread; the control calls block until the service has answered. */
class ReferenceService
{
public:
    ReferenceService();
    ~ReferenceService();

    /** Starts the service and waits for its READY line; false when it did not come before the hang bound. */
    [[nodiscard]] bool start (int atLeastMs = hangBoundMs);

    /** Sends SIGTERM, waits for the process to end and removes its state folder. Does nothing when not running. */
    void stop();

    bool isRunning() const;

    /** "https://127.0.0.1:<port>", without a trailing slash. */
    const juce::String& rootAddress() const { return root; }

    /** The test CA that signs the service's certificate. */
    const juce::File& caFile() const { return ca; }

    const juce::File& stateFolder() const { return state; }

    /** One answer of the service. `transferOk` is false when no complete answer arrived (reset, refused, cut). */
    struct Reply
    {
        bool transferOk = false;
        int status = 0;
        juce::String body;
        juce::StringPairArray headers; // names in lower case; repeated headers joined with "\n"
        juce::String error;            // libcurl's text when the transfer failed
    };

    /** A request to the service over HTTP/2 with the test CA; `headers` are whole lines ("Cookie: a=1"). */
    Reply fetch (const juce::String& path, const juce::StringArray& headers = {});
    Reply post (const juce::String& path, const juce::String& body, const juce::StringArray& headers = {});

    /** Scripts a fault for every request whose path matches the pattern ("*" matches anything), given as text, for
        example "status=503x2", "reset=1000", "short=10", "corrupt", "trickle=50" or "delay=2000", or as an object
        with the same keys and those a text cannot carry ("body", "contentType", "headers"; service/README.md). */
    [[nodiscard]] bool scriptFault (const juce::String& pathPattern, const juce::var& fault);

    /** The next `count` requests whose path matches the pattern (all of them for 0) get this body with status 200. */
    [[nodiscard]] bool serveBody (const juce::String& pathPattern, const juce::String& body, int count = 1);

    /** Clears faults, the request log, sessions and crash uploads, and restores the default fixtures. */
    [[nodiscard]] bool resetControl();

    /** Sets one fixture setting: "catalogue" ("base", "updated", "empty", "malformed", "missing-family-name"),
        "update" (bool), "updateVersion" or "today" ("YYYY-MM-DD"). */
    [[nodiscard]] bool setFixture (const juce::String& name, const juce::var& value);

    /** The request log: { "requests": [...], "connections": [...], "maxConcurrentStreams": n }, only requests
        whose path matches the pattern when one is given; a void var when the service did not answer. */
    juce::var requestLog (const juce::String& pathPattern = {});

    /** The Cookie header value ("lumora_session=...") of a new signed-in session of the demo account. */
    juce::String sessionCookie();

    /** The crash reports received so far, each with its form fields and the stored file. */
    juce::var crashUploads();

private:
    /** Leaves this service's certificate files for later starts, when none are there yet. */
    void shareCertificates() const;
    Reply request (const juce::String& method, const juce::String& path, const juce::String* body,
                   const juce::StringArray& headers);
    juce::var control (const juce::String& method, const juce::String& what, const juce::var& body = {});

    std::unique_ptr<Talvo::ChildProcess> process;
    int pid = 0;
    juce::String root;
    juce::File ca, state;

    JUCE_DECLARE_NON_COPYABLE (ReferenceService)
};
} // namespace TestSupport
