// SPDX-License-Identifier: GPL-3.0-or-later
// What the self-update suites share: the reference service, whose stand-in setup program writes its arguments to a
// marker file, faults scripted with "$root" standing for the service's root, and the quits the updater asks for,
// counted.
#pragma once

#include "products/update/AutoUpdater.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace UpdateTests
{
/** A fixture base with one reference service for the suite, and every quit the updater asks for counted in
    quitRequests instead of done: there is no application to quit in a test. */
template <class Base = ::testing::Test>
class WithSelfUpdate : public TestSupport::WithReferenceService<Base>
{
    using Service = TestSupport::WithReferenceService<Base>;

protected:
    static void SetUpTestSuite()
    {
        Service::SetUpTestSuite();
        AutoUpdater::setQuitFunction ([] { ++quitRequests; });
    }

    static void TearDownTestSuite()
    {
        AutoUpdater::setQuitFunction ({});
        Service::TearDownTestSuite();
    }

    /** Scripts a fault, given as JSON, for the requests whose path matches the pattern. */
    static void addFault (const juce::String& pathPattern, const juce::String& json)
    {
        ASSERT_TRUE (Service::service.scriptFault (
            pathPattern, juce::JSON::parse (json.replace ("$root", Service::service.rootAddress()))));
    }

    inline static std::atomic<int> quitRequests { 0 };
};

/** The file in the sandbox that the service's stand-in setup program writes its arguments to; named to the program
    (LUMORA_STANDIN_LOG) while this lives. */
struct SetupMarker
{
    explicit SetupMarker (const TestSupport::Sandbox& sandbox) : file (sandbox.root().getChildFile ("setup-ran.txt")) {}

    const juce::File file;
    const TestSupport::ScopedEnvironment variable { "LUMORA_STANDIN_LOG", file.getFullPathName() };
};
} // namespace UpdateTests
