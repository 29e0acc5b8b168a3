// SPDX-License-Identifier: GPL-3.0-or-later
// The check behind `scripts/demo --check`: the real program against the service the script started, in the demo
// profile the script prepared, on an X server of its own. It walks the main road as a newcomer does (agreement,
// sign-in, a family page, a product's card) and passes once that product is installed. Not a CTest suite: the
// script runs it with the profile folder, the service's address and the account as arguments and environment.
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace TestSupport;
using RoadSupport::waitForCard;

namespace
{
juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (value) : juce::String();
}

/** The screen bounds of the sign-in dialog's two fields, e-mail first. */
juce::Array<juce::Rectangle<int>> textEditors (AppHarness& app)
{
    juce::Array<juce::Rectangle<int>> found;
    const auto dump = app.dumpComponents();
    if (auto* entries = dump.getArray())
        for (const auto& e : *entries)
            if (e["class"].toString() == "Talvo::IconTextEditor")
                found.add ({ e["x"], e["y"], e["width"], e["height"] });
    return found;
}

bool clickOn (AppHarness& app, const juce::String& property, const juce::String& value, int timeoutMs = 20000)
{
    const auto bounds = app.waitFor (property, value, {}, timeoutMs);
    return bounds && app.click (bounds->getCentre());
}
} // namespace

TEST (DemoCheck, AgreementSignInAndAProductInstalledFromItsCard)
{
    const juce::File profile (environment ("LUMORA_DEMO_PROFILE"));
    ASSERT_TRUE (profile.isDirectory()) << "LUMORA_DEMO_PROFILE names the demo's profile folder";
    const auto product = environment ("LUMORA_DEMO_PRODUCT"), family = environment ("LUMORA_DEMO_FAMILY");

    XServer server;
    ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";
    AppHarness app (profile, server);
    std::map<juce::String, std::optional<juce::String>> settings;
    for (auto* name : { "LUMORA_SERVICE_ROOT", "LUMORA_HISTORY_ROOT", "LUMORA_CA_FILE", "LUMORA_DRIVES" })
        settings[name] = environment (name);
    ASSERT_TRUE (app.start ({}, settings));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();

    ASSERT_TRUE (clickOn (app, "text", "I accept the terms in the License Agreement")) << app.output();
    ASSERT_TRUE (clickOn (app, "text", "Proceed"));
    ASSERT_TRUE (app.waitFor ("name", "Sign in to Talvo", {}, 20000)) << app.output();
    const auto editors = textEditors (app);
    ASSERT_EQ (2, editors.size());
    ASSERT_TRUE (app.click (editors[0].getCentre()));
    ASSERT_TRUE (app.type (environment ("LUMORA_DEMO_USER")));
    ASSERT_TRUE (app.click (editors[1].getCentre()));
    ASSERT_TRUE (app.type (environment ("LUMORA_DEMO_PASSWORD")));
    ASSERT_TRUE (clickOn (app, "text", "Sign in"));
    app.screenshot ("demo-1-signing-in");

    // The family's entry in the sidebar, then the product's card once the first run has looked at the library.
    ASSERT_TRUE (clickOn (app, "text", family, 60000)) << app.output();
    ASSERT_TRUE (waitForCard (app, product + " download", 60000)) << app.screenshot ("demo-failed").getFullPathName();
    ASSERT_TRUE (app.waitUntil ([&] { return ! app.find ("name", "First Run").has_value(); }, 120000));
    const auto card = waitForCard (app, product + " download", 10000);
    ASSERT_TRUE (card && app.click (card->getCentre()));
    app.screenshot ("demo-2-queued");

    ASSERT_TRUE (waitForCard (app, product + " installed", 600000)) << app.screenshot ("demo-failed").getFullPathName();
    app.screenshot ("demo-3-installed");

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit (60000));
}
