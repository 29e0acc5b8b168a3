// SPDX-License-Identifier: GPL-3.0-or-later
// The real program's start-up chain against the reference service: agreement, sign-in, catalogue, a restart with
// the stored cookies, the write-access check and the self-update, then what a signed-in user does on the way out
// (the quit question with a download queued) and from the user menu; each in a fresh sandbox on an X server of its own.
#include "shell/ProfileSupport.h"
#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace TestSupport;

namespace
{
/** The reference service for the suite, trusted here too for the sign-ins that prepare a profile. */
class StartUpFlow : public WithReferenceService<>
{
protected:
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

    void prepareSignedInProfile (AppHarness& harness) const
    {
        ProfileSupport::prepareSignedInProfile (harness.dataFolder(), service);
    }

    void prepareAnOutdatedProduct (AppHarness& harness) const
    {
        ProfileSupport::prepareAnOutdatedProduct (harness.dataFolder(), sandbox.root());
    }

    /** Without a window manager the program's window becomes the active one by a click into it; until that has
        arrived, JUCE counts the program as in the background and closes a menu as soon as it opens. Clicks the
        title bar's middle (which does nothing else) and waits until the X server gives the window the focus. */
    bool activateMainWindow (AppHarness& harness) const
    {
        const auto window = harness.waitFor ("name", "Talvo Lumora 3.0.22");
        if (! window || ! harness.click ({ window->getCentreX(), window->getY() + 12 }))
            return false;
        return harness.waitUntil (
            [&]
            {
                juce::String focused, ours;
                return runOnDisplay (server.display(), { "xdotool", "getwindowfocus" }, &focused) == 0
                       && runOnDisplay (server.display(), { "xdotool", "search", "--name", "^Talvo Lumora 3" }, &ours)
                              == 0
                       && juce::StringArray::fromLines (ours).contains (focused.trim());
            },
            10000);
    }

    /** Opens the avatar's user menu and clicks its entry at the index (separators count), by the menu's items in
        the component dump; false when the menu did not show. */
    static bool chooseFromUserMenu (AppHarness& harness, int index)
    {
        const auto avatar = harness.waitFor ("class", "GUI_Avatar");
        if (! avatar || ! harness.click (avatar->getCentre()))
            return false;
        juce::Array<juce::Rectangle<int>> items;
        harness.waitUntil (
            [&]
            {
                items.clearQuick();
                const auto dump = harness.dumpComponents();
                if (auto* entries = dump.getArray())
                    for (const auto& e : *entries)
                        if (e["class"].toString().endsWith ("PopupMenu::HelperClasses::ItemComponent"))
                            items.add ({ e["x"], e["y"], e["width"], e["height"] });
                return items.size() > index;
            },
            10000);
        if (items.size() <= index)
            return false;

        // JUCE's menu follows the button's state by polling as well as by events, and takes no click in the first
        // moments after it opened (the press that opened it must not pick an entry): the entry is pressed, moved
        // over by two pixels (each step must move, or xdotool waits for a motion that never comes) and released,
        // and pressed again while the menu still shows.
        const auto menuShows = [&harness]
        { return showing (harness, "class", "juce::PopupMenu::HelperClasses::MenuWindow"); };
        const auto entry = items[index].getCentre();
        for (int attempt = 0; attempt < 10; ++attempt)
            if (! harness.drag (entry, entry + juce::Point<int> (2, 0))
                || harness.happensWithin ([&] { return ! menuShows(); }, 1000))
                return ! menuShows();
        return false;
    }

    juce::File sharedFolder() const { return ProfileSupport::sharedFolder (sandbox.root()); }

    static constexpr int tapeMemories = ProfileSupport::tapeMemories;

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

TEST_F (StartUpFlow, AcceptingTheAgreementSignsInOnce)
{
    // Signed in before, under an agreement that has changed since: the stored cookies wait behind the agreement.
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (prepareSignedInProfile (app));
    ASSERT_TRUE (app.dataFolder().getChildFile ("settings.json").replaceWithText ("{}"));
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("text", "Proceed", {}, 20000)) << app.output();
    const auto loginsBefore = service.requestLog ("/login/*")["requests"].size();
    EXPECT_EQ (0, service.requestLog ("/products/owned/")["requests"].size());

    // Whatever signs in on the update check's answer comes well after a sign-in started at the click itself.
    constexpr int updateDelayMs = 3000;
    ASSERT_TRUE (service.scriptFault ("/update/*", "delay=" + juce::String (updateDelayMs)));
    ASSERT_TRUE (clickOn (app, "text", "I accept the terms in the License Agreement"));
    ASSERT_TRUE (clickOn (app, "text", "Proceed"));

    // Waits for a sign-in after the update check's answer and a catalogue load after that sign-in: by then the
    // sign-ins the click started have all arrived.
    ASSERT_TRUE (app.waitUntil (
        [&]
        {
            const auto updates = service.requestLog ("/update/*")["requests"];
            if (updates.size() < 2)
                return false;
            const auto answered = (juce::int64) updates[updates.size() - 1]["time"] + updateDelayMs;
            int lateLogin = -1;
            const auto logins = service.requestLog ("/login/*")["requests"];
            for (int i = loginsBefore; i < logins.size(); ++i)
                if ((juce::int64) logins[i]["time"] >= answered)
                    lateLogin = logins[i]["seq"];
            if (lateLogin < 0)
                return false;
            const auto loads = service.requestLog ("/products/owned/")["requests"];
            return loads.size() > 0 && (int) loads[loads.size() - 1]["seq"] > lateLogin;
        },
        30000))
        << logText (app);

    const auto logins = service.requestLog ("/login/*")["requests"];
    EXPECT_EQ (loginsBefore + 1, logins.size()) << "sign-ins after Proceed";
    EXPECT_TRUE (logins[logins.size() - 1]["headers"]["cookie"].toString().contains ("lumora_session="));
    EXPECT_EQ (1, service.requestLog ("/products/owned/")["requests"].size()) << "catalogue loads";
    EXPECT_FALSE (showing (app, "name", "Sign in to Talvo"));
    app.screenshot ("flow-accepted-signed-in-once");
    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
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
    EXPECT_TRUE (logText (app).contains ("ERR  - No write access to public documents folder: "
                                         + shared.getChildFile ("Talvo").getFullPathName()))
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
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    ASSERT_TRUE (waitUntil ([this] { return marker().loadFileAsString().endsWithChar ('\n'); }, 20000));
    EXPECT_TRUE (marker().loadFileAsString().contains ("[/VERYSILENT]")) << marker().loadFileAsString();
}

TEST_F (StartUpFlow, AFailedUpdateDownloadGoesOnToTheSignInAfterItsMessage)
{
    const struct
    {
        const char* name;
        const char* fault; // for the setup program's download
    } cases[] = {
        { "service_unavailable", "status=503" },
        { "cut_off_without_a_length", "short=1500" }, // ends cleanly, but not whole
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (service.setFixture ("update", true));
        ASSERT_TRUE (sandbox.root().getChildFile (c.name).createDirectory());
        AppHarness app (sandbox.root().getChildFile (c.name), server);
        ASSERT_NO_FATAL_FAILURE (prepareSignedInProfile (app));
        const auto signInsBefore = service.requestLog ("/login/*")["requests"].size();
        ASSERT_TRUE (service.scriptFault ("/downloads/*", c.fault));

        ASSERT_TRUE (app.start ({}, serviceEnvironment()));
        ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
        ASSERT_TRUE (clickOn (app, "text", "Continue"));
        ASSERT_TRUE (app.waitFor ("name", "Error", {}, 20000));
        ASSERT_TRUE (app.waitFor ("text", "OK"));
        app.screenshot (juce::String ("flow-update-failed-") + c.name);
        EXPECT_TRUE (app.isRunning());
        EXPECT_FALSE (marker().exists());
        EXPECT_EQ (signInsBefore, service.requestLog ("/login/*")["requests"].size()) << "not before the message";

        // The message answered, the stored sign-in and the catalogue follow.
        ASSERT_TRUE (clickOn (app, "text", "OK"));
        EXPECT_TRUE (
            app.waitUntil ([] { return service.requestLog ("/products/owned/*")["requests"].size() > 0; }, 20000))
            << logText (app);
        EXPECT_GT (service.requestLog ("/login/*")["requests"].size(), signInsBefore);
        EXPECT_TRUE (waitUntil ([&] { return logText (app).contains ("Start up time: "); }, 30000))
            << "no family shown";
        app.screenshot (juce::String ("flow-update-failed-then-signed-in-") + c.name);
        app.sendSignal (SIGTERM);
        EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    }
}

TEST_F (StartUpFlow, ALongVersionTextKeepsTheUpdateDialogsButtonOnScreenAndAnsweringTheKeyboard)
{
    juce::StringArray lines { "3.0.23" };
    for (int i = 2; i <= 60; ++i)
        lines.add ("Line " + juce::String (i) + " of the notes on this version");
    juce::DynamicObject::Ptr reply (new juce::DynamicObject());
    reply->setProperty ("version", lines.joinIntoString ("\n"));
    reply->setProperty ("url_win", service.rootAddress() + "/downloads/lumora-setup-3.0.23.exe");
    juce::DynamicObject::Ptr fault (new juce::DynamicObject());
    fault->setProperty ("body", juce::JSON::toString (juce::var (reply.get())));

    const struct
    {
        const char* name;
        const char* key;
    } cases[] = { { "return", "Return" }, { "escape", "Escape" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (service.scriptFault ("/update/*", juce::var (fault.get())));
        marker().deleteFile();
        ASSERT_TRUE (sandbox.root().getChildFile (c.name).createDirectory());
        AppHarness app (sandbox.root().getChildFile (c.name), server);
        ASSERT_TRUE (app.start ({}, serviceEnvironment()));
        ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
        ASSERT_TRUE (app.waitFor ("name", "Update", {}, 20000)) << app.output();
        const auto window = app.waitFor ("name", "Talvo Lumora 3.0.22");
        const auto button = app.waitFor ("text", "Continue");
        ASSERT_TRUE (window && button);
        EXPECT_TRUE (window->contains (*button)) << window->toString() << " " << button->toString();
        app.screenshot (juce::String ("flow-update-long-version-text-") + c.name);

        ASSERT_TRUE (activateMainWindow (app));
        ASSERT_TRUE (xdotoolKey (c.key, server.display()));
        EXPECT_EQ (std::optional<int> (0), app.waitForExit (30000));
        ASSERT_TRUE (waitUntil ([this] { return marker().loadFileAsString().endsWithChar ('\n'); }, 20000));
        EXPECT_TRUE (marker().loadFileAsString().contains ("[/VERYSILENT]")) << marker().loadFileAsString();
    }
}

TEST_F (StartUpFlow, QuitWithADownloadQueuedAsksAndExitEndsTheDownloadFirst)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (prepareSignedInProfile (app));
    ASSERT_NO_FATAL_FAILURE (prepareAnOutdatedProduct (app));
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=50")); // the update stays in the queue

    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (waitUntil ([] { return service.requestLog ("/files/*")["requests"].size() > 0; }, 30000))
        << logText (app);
    EXPECT_TRUE (logText (app).contains ("Auto updating: Tape")) << logText (app);

    // The window's close button asks first.
    ASSERT_TRUE (clickOn (app, "name", "close"));
    ASSERT_TRUE (app.waitFor ("name", "Quit"));
    ASSERT_TRUE (app.waitFor ("text", "Exit"));
    EXPECT_TRUE (showing (app, "text", "Continue"));
    app.screenshot ("flow-quit-with-download");
    EXPECT_TRUE (app.isRunning());

    ASSERT_TRUE (clickOn (app, "text", "Exit"));
    ASSERT_EQ (std::optional<int> (0), app.waitForExit()) << logText (app);

    // The update was cancelled, neither finished nor failed; it kept the installed state, and no partial file is left.
    const auto log = logText (app);
    EXPECT_TRUE (log.contains (": Download Attempt 1")) << log;
    EXPECT_FALSE (log.contains (": Download completed successfully")) << log;
    EXPECT_FALSE (log.contains (": Failed to download")) << log;
    EXPECT_FALSE (log.contains ("did not stop in time")) << log;
    EXPECT_EQ (4, ProfileSupport::knownStates (app.dataFolder())[tapeMemories])
        << "the outdated product's state was not kept";
    EXPECT_TRUE (sandbox.find ("*.partial-*").isEmpty()) << "a temporary file outlived the cancelled download";
    // Each file transfer the update began has ended (the service's log marks one still running as not completed).
}

TEST_F (StartUpFlow, QuitWithADownloadQueuedContinueKeepsDownloading)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (prepareSignedInProfile (app));
    ASSERT_NO_FATAL_FAILURE (prepareAnOutdatedProduct (app));
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=50"));

    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (waitUntil ([] { return service.requestLog ("/files/*")["requests"].size() > 0; }, 30000));
    ASSERT_TRUE (clickOn (app, "name", "close"));
    ASSERT_TRUE (clickOn (app, "text", "Continue"));
    ASSERT_TRUE (app.waitUntil ([&] { return ! showing (app, "name", "Quit"); }, 10000));
    EXPECT_TRUE (app.isRunning());

    // Asked again (a termination signal quits without asking): the download still holds the queue.
    ASSERT_TRUE (clickOn (app, "name", "close"));
    EXPECT_TRUE (app.waitFor ("name", "Quit"));
    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (StartUpFlow, ASharedFolderAnotherUserCannotWriteOffersOnlyExit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and the program as nobody through setpriv";

    // The home is nobody's; the shared documents folder of the prefix stays root's, open to read only.
    constexpr int nobody = 65534;
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (sharedFolder().createDirectory());
    const auto ca = sandbox.root().getChildFile ("ca.pem"); // the service's own folder is open to root alone
    ASSERT_TRUE (service.caFile().copyFileTo (ca));
    juce::String output;
    ASSERT_EQ (0, runProcess ({ "chown", "-R", juce::String (nobody) + ":" + juce::String (nobody),
                                app.home().getFullPathName() },
                              &output))
        << output;
    ASSERT_EQ (0, runProcess ({ "chown", "-R", "0:0", sharedFolder().getParentDirectory().getFullPathName() }, &output))
        << output;
    ASSERT_EQ (0,
               runProcess ({ "chmod", "-R", "0755", sharedFolder().getParentDirectory().getFullPathName() }, &output))
        << output;

    auto environment = serviceEnvironment();
    environment["LUMORA_CA_FILE"] = ca.getFullPathName();
    app.runAs (nobody);
    ASSERT_TRUE (app.start ({}, environment));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (app.waitFor ("name", "Error", {}, 20000)) << app.output();
    ASSERT_TRUE (app.waitFor ("text", "Exit"));
    app.screenshot ("flow-no-write-access-as-nobody");

    // The one dialog, with its one button; nothing of the chain after it.
    juce::StringArray buttons;
    int dialogs = 0;
    const auto dump = app.dumpComponents();
    if (auto* entries = dump.getArray())
        for (const auto& e : *entries)
        {
            dialogs += e["class"].toString() == "Talvo::ModalDialog" ? 1 : 0;
            if (e["class"].toString().endsWith ("DialogButton"))
                buttons.add (e["text"].toString());
        }
    EXPECT_EQ (1, dialogs);
    EXPECT_EQ (juce::StringArray ("Exit"), buttons);
    EXPECT_FALSE (showing (app, "name", "EULA"));
    EXPECT_FALSE (showing (app, "name", "Sign in to Talvo"));

    const auto folder = sharedFolder().getChildFile ("Talvo").getFullPathName();
    int errorLines = 0;
    for (const auto& line : juce::StringArray::fromLines (logText (app)))
        errorLines += line.endsWith ("ERR  - No write access to public documents folder: " + folder) ? 1 : 0;
    EXPECT_EQ (1, errorLines) << logText (app);
    EXPECT_FALSE (sharedFolder().getChildFile ("Talvo").exists());
    EXPECT_EQ (0, service.requestLog ("/update/*")["requests"].size()) << "the chain went on";

    ASSERT_TRUE (clickOn (app, "text", "Exit"));
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_EQ (0, service.requestLog ("/login/*")["requests"].size());
}

TEST_F (StartUpFlow, UserMenuShowsTheLogWindowAndASecondClickHidesIt)
{
    const juce::String title ("Talvo Lumora logging window");
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (prepareSignedInProfile (app));
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (waitUntil ([&] { return logText (app).contains ("Start up time: "); }, 30000)) << logText (app);
    EXPECT_EQ (0, app.countVisibleWindows (title));
    ASSERT_TRUE (activateMainWindow (app));

    constexpr int showLogWindow = 2; // after "Check for updates" and "Show version history"
    ASSERT_TRUE (chooseFromUserMenu (app, showLogWindow));
    const auto window = app.waitFor ("name", title);
    ASSERT_TRUE (window) << "the log window did not open";
    EXPECT_GT (window->getWidth(), 100);
    EXPECT_TRUE (app.waitUntil ([&] { return app.countVisibleWindows (title) == 1; }, 10000));
    const auto shown = juce::ImageFileFormat::loadFrom (app.screenshot ("user-menu-log-window-shown"));

    // The menu again: the entry is ticked now, and choosing it hides the window.
    const auto avatar = app.find ("class", "GUI_Avatar");
    ASSERT_TRUE (avatar);
    ASSERT_TRUE (app.click (avatar->getCentre()));
    ASSERT_TRUE (app.waitFor ("class", "juce::PopupMenu::HelperClasses::ItemComponent"));
    app.screenshot ("user-menu-log-window-ticked");
    ASSERT_TRUE (app.click (avatar->getCentre())); // closes the menu
    ASSERT_TRUE (app.waitUntil (
        [&] { return ! showing (app, "class", "juce::PopupMenu::HelperClasses::ItemComponent"); }, 10000));

    ASSERT_TRUE (chooseFromUserMenu (app, showLogWindow));
    EXPECT_TRUE (app.waitUntil ([&] { return ! showing (app, "name", title); }, 10000)) << "the log window stayed";
    EXPECT_TRUE (app.waitUntil ([&] { return app.countVisibleWindows (title) == 0; }, 10000));

    // Where it lay over the main window, the main window is drawn again.
    const auto mainWindow = app.find ("name", "Talvo Lumora 3.0.22");
    ASSERT_TRUE (mainWindow);
    const auto uncovered = window->getIntersection (*mainWindow);
    ASSERT_FALSE (uncovered.isEmpty());
    const auto redrawn = [&]
    {
        const auto now = juce::ImageFileFormat::loadFrom (app.screenshot ("user-menu-log-window-hidden"));
        int changed = 0, total = 0;
        for (int y = uncovered.getY(); y < uncovered.getBottom(); y += 4)
            for (int x = uncovered.getX(); x < uncovered.getRight(); x += 4, ++total)
                changed += now.getPixelAt (x, y) != shown.getPixelAt (x, y) ? 1 : 0;
        return changed > total / 4;
    };
    EXPECT_TRUE (app.waitUntil (redrawn, 10000)) << "the log window's picture stayed on the main window";

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}
