// SPDX-License-Identifier: GPL-3.0-or-later
// What the network suites share: one reference service per suite, trusted through the transfer manager's extra
// CA, a fresh sandbox and log per test, and a few look-ups in the service's request log and our own log.
#pragma once

#include "Core/Logging.h"
#include "Network/CurlManager.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace NetworkTests
{
class ServiceTest : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        Talvo::Logging::deleteInstance();
    }

    void TearDown() override { Talvo::Logging::deleteInstance(); }

    static juce::String url (const juce::String& path) { return service.rootAddress() + path; }

    /** A JSON object with the properties, for faults and expected documents. */
    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [name, value] : properties)
            o->setProperty (name, value);
        return juce::var (o);
    }

    /** The logged requests whose path matches the pattern, oldest first. */
    static juce::Array<juce::var> requests (const juce::String& pathPattern)
    {
        const auto log = service.requestLog (pathPattern);
        if (const auto* list = log["requests"].getArray())
            return *list;
        return {};
    }

    /** Runs the message loop until the one logged request on the path has had more than `bytes` bytes of its answer
        sent; false when that did not come within 20 seconds. */
    static bool waitForBytesSent (const juce::String& path, int bytes)
    {
        return TestSupport::waitUntil (
            [&]
            {
                const auto log = requests (path);
                return log.size() == 1 && (int) log[0]["bytesSent"] > bytes;
            },
            20000);
    }

    /** Whether any line of our own log holds the text. */
    static bool logHas (const juce::String& text) { return TestSupport::logLinesWith (text) > 0; }

    /** An address on which nothing listens: a port the system just handed out and that was closed again. */
    static juce::String unreachableRoot()
    {
        juce::StreamingSocket socket;
        if (! socket.createListener (0, "127.0.0.1"))
            return {};
        const auto port = socket.getBoundPort();
        socket.close();
        return "https://127.0.0.1:" + juce::String (port);
    }

    TestSupport::Sandbox sandbox;
};
} // namespace NetworkTests
