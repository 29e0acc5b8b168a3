// SPDX-License-Identifier: GPL-3.0-or-later
// The real program's start-up chain against the reference service: agreement, sign-in, catalogue, a restart with
// the stored cookies, the write-access check and the self-update, each in a fresh sandbox on an X server of its own.
#include "support/AppHarness.h"
#include "support/ReferenceService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace TestSupport;

namespace
{
class StartUpFlow : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE (service.start()); }
    static void TearDownTestSuite() { service.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (service.resetControl());
    }

    std::map<juce::String, std::optional<juce::String>> serviceEnvironment() const
    {
        return { { "LUMORA_SERVICE_ROOT", service.rootAddress() },
                 { "LUMORA_HISTORY_ROOT", service.rootAddress() },
                 { "LUMORA_CA_FILE", service.caFile().getFullPathName() },
                 { "LUMORA_STANDIN_LOG", marker().getFullPathName() } };
    }

    juce::File marker() const { return sandbox.root().getChildFile ("setup-ran.txt"); }

    juce::String logText (AppHarness& harness) const
    {
        juce::String text;
        for (const auto& file :
             harness.dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt"))
            text << file.loadFileAsString();
        return text;
    }

    juce::var settings (AppHarness& harness) const
    {
        return juce::JSON::parse (harness.dataFolder().getChildFile ("settings.json"));
    }

    /** Clicks the centre of the first showing component whose property has the value. */
    static bool clickOn (AppHarness& harness, const juce::String& property, const juce::String& value)
    {
        const auto bounds = harness.waitFor (property, value);
        return bounds && harness.click (bounds->getCentre());
    }

    /** The screen bounds of the sign-in fields, in the dump's order (e-mail first, then password). */
    static juce::Array<juce::Rectangle<int>> textEditors (AppHarness& harness)
    {
        juce::Array<juce::Rectangle<int>> found;
        const auto dump = harness.dumpComponents();
        if (auto* entries = dump.getArray())
            for (const auto& e : *entries)
                if (e["class"].toString() == "Talvo::IconTextEditor")
                    found.add ({ e["x"], e["y"], e["width"], e["height"] });
        return found;
    }

    static bool showing (AppHarness& harness, const juce::String& property, const juce::String& value)
    {
        return harness.find (property, value).has_value();
    }

    inline static ReferenceService service;
    Sandbox sandbox;
    XServer server;
};
} // namespace

TEST_F (StartUpFlow, AgreementSignInCatalogueAndARestartWithCookies)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("name", "EULA", {}, 20000)) << app.output();
    ASSERT_TRUE (app.waitFor ("text", "Proceed"));
    app.screenshot ("flow-1-eula");

    // Without the tick: the complaint, then the agreement again.
    ASSERT_TRUE (clickOn (app, "text", "Proceed"));
    ASSERT_TRUE (app.waitFor ("text", "OK"));
    EXPECT_TRUE (showing (app, "name", "EULA"));
    app.screenshot ("flow-2-eula-not-accepted");
    EXPECT_FALSE (settings (app).hasProperty ("eula_version"));
    ASSERT_TRUE (clickOn (app, "text", "OK"));
    ASSERT_TRUE (app.waitFor ("text", "Proceed"));

    ASSERT_TRUE (clickOn (app, "text", "I accept the terms in the License Agreement"));
    ASSERT_TRUE (clickOn (app, "text", "Proceed"));
    ASSERT_TRUE (app.waitFor ("name", "Sign in to Talvo", {}, 20000));
    EXPECT_TRUE (settings (app).hasProperty ("eula_version"));

    // A wrong password: the service's words, the password emptied.
    auto editors = textEditors (app);
    ASSERT_EQ (2, editors.size());
    ASSERT_TRUE (app.click (editors[0].getCentre()));
    ASSERT_TRUE (app.type ("demo@talvo.test"));
    ASSERT_TRUE (app.click (editors[1].getCentre()));
    ASSERT_TRUE (app.type ("not-the-password"));
    ASSERT_TRUE (clickOn (app, "text", "Sign in"));
    ASSERT_TRUE (app.waitFor ("text", "Wrong user name or password.", {}, 20000));
    app.screenshot ("flow-3-wrong-password");
    EXPECT_FALSE (logText (app).contains ("not-the-password")) << "the password reached the log";

    // The right one: the dialog closes and the catalogue arrives.
    editors = textEditors (app); // the error box grew the dialog, which is centred again
    ASSERT_EQ (2, editors.size());
    ASSERT_TRUE (app.click (editors[1].getCentre()));
    ASSERT_TRUE (app.type ("lumora-demo"));
    ASSERT_TRUE (clickOn (app, "text", "Sign in"));
    ASSERT_TRUE (waitUntil ([&] { return logText (app).contains ("Start up time: "); }, 30000))
        << logText (app) << app.screenshot ("flow-4-failed").getFullPathName();
    EXPECT_FALSE (showing (app, "name", "Sign in to Talvo"));
    EXPECT_EQ (1, service.requestLog ("/products/owned/")["requests"].size());
    EXPECT_FALSE (logText (app).contains ("lumora-demo"));
    app.screenshot ("flow-4-catalogue");

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_TRUE (app.dataFolder().getChildFile ("cookies_lumora.json").existsAsFile());

    // Again: the stored cookies sign in, and the catalogue comes without any dialog.
    const int loginsBefore = service.requestLog ("/login/*")["requests"].size();
    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start ({}, serviceEnvironment()));
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    ASSERT_TRUE (waitUntil ([&] { return service.requestLog ("/products/owned/")["requests"].size() == 2; }, 30000));
    ASSERT_TRUE (again.waitFor ("class", "GUI_Avatar"));
    EXPECT_FALSE (showing (again, "name", "Sign in to Talvo"));
    EXPECT_FALSE (showing (again, "name", "EULA"));
    const auto logins = service.requestLog ("/login/*")["requests"];
    ASSERT_EQ (loginsBefore + 1, logins.size());
    EXPECT_TRUE (logins[loginsBefore]["headers"]["cookie"].toString().contains ("lumora_session="))
        << "not the stored cookie";
    again.screenshot ("flow-5-restart-with-cookies");
    again.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), again.waitForExit());
}

TEST_F (StartUpFlow, DeclineQuitsWithoutAcceptingAnything)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("text", "Decline", {}, 20000)) << app.output();
    ASSERT_TRUE (clickOn (app, "text", "Decline"));
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_FALSE (settings (app).hasProperty ("eula_version"));
    EXPECT_EQ (0, service.requestLog ("/login/*")["requests"].size());
}

TEST_F (StartUpFlow, NoWriteAccessToTheSharedFolderOffersOnlyExit)
{
    // Root passes every permission check: a file where the folder belongs stops it just the same.
    const auto shared = sandbox.root().getChildFile ("home/.wine/drive_c/users/Public/Documents");
    ASSERT_TRUE (shared.createDirectory());
    ASSERT_TRUE (shared.getChildFile ("Talvo").replaceWithText ("in the way"));

    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("name", "Error", {}, 20000)) << app.output();
    ASSERT_TRUE (app.waitFor ("text", "Exit"));
    app.screenshot ("flow-no-write-access");
    EXPECT_TRUE (logText (app).contains ("ERR  - No write access to public documents folder: " +
                                         shared.getChildFile ("Talvo").getFullPathName()))
        << logText (app);
    EXPECT_EQ (0, service.requestLog ("/update/*")["requests"].size()) << "the chain went on";

    ASSERT_TRUE (clickOn (app, "text", "Exit"));
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_EQ (0, service.requestLog ("/login/*")["requests"].size());
}

TEST_F (StartUpFlow, AnOfferedUpdateRunsTheSetupAndQuits)
{
    ASSERT_TRUE (service.setFixture ("update", true));
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("name", "Update", {}, 20000)) << app.output();
    ASSERT_TRUE (app.waitFor ("text", "Continue"));
    app.screenshot ("flow-update-offered");

    ASSERT_TRUE (clickOn (app, "text", "Continue"));
    EXPECT_EQ (std::optional<int> (0), app.waitForExit (30000));
    ASSERT_TRUE (waitUntil ([this] { return marker().loadFileAsString().endsWithChar ('\n'); }, 20000));
    EXPECT_TRUE (marker().loadFileAsString().contains ("[/VERYSILENT]")) << marker().loadFileAsString();
}

TEST_F (StartUpFlow, AFailedUpdateDownloadStopsAtTheError)
{
    ASSERT_TRUE (service.setFixture ("update", true));
    ASSERT_TRUE (service.scriptFault ("/downloads/*", "status=404"));
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (clickOn (app, "text", "Continue"));
    ASSERT_TRUE (app.waitFor ("name", "Error", {}, 20000));
    ASSERT_TRUE (app.waitFor ("text", "OK"));
    app.screenshot ("flow-update-failed");
    EXPECT_TRUE (app.isRunning());
    EXPECT_FALSE (marker().exists());
    EXPECT_EQ (0, service.requestLog ("/login/*")["requests"].size()) << "signed in after a failed update";
    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}
