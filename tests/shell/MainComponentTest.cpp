// SPDX-License-Identifier: GPL-3.0-or-later
// The main component in a test window of this process, against the reference service: its dialogs, the action
// strings, the account handlers and the version history.
#include "Core/ElevatedFileOperations.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/LoggingWindow.h"
#include "views/GUI_LookAndFeel.h"
#include "shell/MainComponent.h"
#include "shell/RuntimeSettings.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include "shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using TestSupport::logLinesWith;
using TestSupport::waitUntil;

using ShellTestSupport::drainMessageLoop;
using ShellTestSupport::FrameCounter;

/** The application settings, counting the saves the message thread waited for: what the window saves goes to the
    settings' own writer, so that it never waits for the disk. */
class WatchedSettings : public Talvo::JsonFile
{
public:
    using Talvo::JsonFile::JsonFile;

    // The count goes up before the base class writes, so a save that then fails is counted too. A
    // call from another thread passes through uncounted, and the base class's result is returned
    // unchanged in both cases.
    bool save() override
    {
        // existsAndIsCurrentThread() does not create a message manager when there is none, as
        // getInstance() would, so the question itself has no side effect on whatever thread calls
        // save().
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++savesWaitedFor;
        return Talvo::JsonFile::save();
    }

    // Opening the main component may already have saved something, so a test compares the value
    // before and after a step instead of expecting zero.
    std::atomic<int> savesWaitedFor { 0 };
};

// Fixture that gives each test its own sandbox, settings and look-and-feel, while the reference
// service is shared and has to be reset. SetUp() only prepares the surroundings: a test calls
// open() to build the component and its window, then signIn() if it needs a session. Most later
// steps go through posted calls, so a test waits for a visible result or drains the message loop
// before it checks.
class MainComponentTest : public TestSupport::WithReferenceService<>
{
protected:
    // Everything the main component picks up while it is built has to be in place before open():
    // the service's state, the addresses that lead to it, and the default look-and-feel.
    void SetUp() override
    {
        // The service outlives a single test (lambdas without a capture use it), so faults and
        // fixtures set by an earlier test are cleared here. If that fails, the fatal assertion
        // ends the set-up, since later results would mean nothing.
        ASSERT_TRUE (service.resetControl());
        setServiceRoot (service.rootAddress());
        // The history host is the same service here.
        ShellTestSupport::aimRuntimeSettingsAt (service);
        // The default is now a pointer to a member of this fixture. TearDown() has to take it back
        // before that member is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    // The order matters: the window was given a reference to the main component and goes first,
    // then the component, and last the default look-and-feel, which both may use until they are
    // gone. Passing null makes JUCE fall back to its built-in one before the member lookAndFeel is
    // destroyed.
    void TearDown() override
    {
        window.reset();
        main.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** The main component in a window; with accepted, the agreement counts as accepted, so a fresh profile goes
        straight to the sign-in dialog. Returns once the start-up chain waits for the user. */
    void open (bool accepted = true)
    {
        // The stored number must be in the settings before the component is built and its start-up
        // chain compares it. With accepted false nothing is written, and the chain stops at the
        // agreement instead.
        if (accepted)
            settings.set ("/eula_version", StartUpChain::eulaVersion());
        main = std::make_unique<MainComponent> (settings);
        window = std::make_unique<TestSupport::TestWindow> (*main, juce::Point<int> (0, 0), &lookAndFeel);
        // A fatal assertion in a helper returns from the helper alone. Callers therefore wrap
        // open() in ASSERT_NO_FATAL_FAILURE, or they would carry on with a component that never
        // came up.
        ASSERT_TRUE (window->waitUntilMapped());
        // The sign-in dialog comes after the start-up chain's update check, which needs an answer
        // over the network, hence the ten seconds instead of the default wait.
        if (accepted)
            ASSERT_TRUE (waitUntil ([this] { return main->getLoginDialog().isShowing(); }, 10000));
        else
            ASSERT_TRUE (waitUntil ([this] { return dialogShows ("EULA"); }, 10000));
    }

    // The main component shows its messages one after another in the same dialog object, so being
    // visible does not say which message is up. The title has to match as well.
    bool dialogShows (const juce::String& title) const
    {
        return main->getDialog().isShowing() && main->getDialog().getTitle() == title;
    }

    /** Signs in with the demo account (the dialog's own checks want a longer password than it has). */
    void signIn()
    {
        // The answer comes through a callback, so waitUntil has to keep messages moving until the
        // flag is set. The callback's argument is ignored: whether the sign-in worked is read from
        // getLastError(), which must be empty. Callers need ASSERT_NO_FATAL_FAILURE here as with
        // open().
        bool done = false;
        main->getServerLogin().loginWithCredentials ("demo@talvo.test", "lumora-demo", {},
                                                     [&done] (auto) { done = true; });
        ASSERT_TRUE (waitUntil ([&done] { return done; }, 10000));
        ASSERT_TRUE (main->getServerLogin().getLastError().empty());
    }

    // Where the session is kept between runs. Tests use its presence as the sign of a stored
    // session: there after signIn(), absent after a refused password, and gone as soon as the user
    // signs out.
    juce::File cookieFile() const { return Talvo::applicationDataFolder().getChildFile ("cookies_lumora.json"); }

    // Members are built in this order and destroyed in reverse. The sandbox comes first because
    // the settings below ask for the application data folder while they are being constructed, and
    // the main component is given a reference to those settings, so they have to outlive it.
    TestSupport::Sandbox sandbox;
    GUI_LookAndFeel lookAndFeel;
    WatchedSettings settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestSupport::TestWindow> window;
};

//======================================================================================================================
struct ActionCase
{
    // Becomes part of the test's name through the lambda at the instantiation, so it must be
    // unique in the table and made of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* before;  // an action string sent first, or nullptr
    const char* message; // the action string under test
    const char* title;   // the dialog shown afterwards; nullptr: hidden; "=" unchanged from before
    const char* text;    // its message, or nullptr for any
    // Compared only when title names a dialog. In rows where title is nullptr or "=", this and
    // text are ignored, so the 0 there says nothing about buttons.
    int buttons;
    double progress; // the progress bar's value afterwards; negative: not checked
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name when a
// test fails. Without it the struct would be printed as raw bytes.
void PrintTo (const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already brings in the test base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class MainComponentActions : public MainComponentTest, public ::testing::WithParamInterface<ActionCase>
{
};

// Each row is judged against a known starting point. A dialog titled "Before" is put up first, so
// that "hidden", "replaced" and "left alone" can be told apart. For example, install_finished
// sends install:start:Foo, which replaces "Before", and its end message then hides the dialog. In
// install_finished_leaves_another nothing was started, and "Before" has to stay.
TEST_P (MainComponentActions, ShowHideOrIgnore)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (open());

    main->showDialog ("Before", "Something shown", "OK");
    if (c.before != nullptr)
        main->actionListenerCallback (c.before);
    // Dialogs are shown from a posted call. The loop has to run before the title and visibility
    // are recorded, or the "=" rows would compare with a state that was still about to change.
    drainMessageLoop();
    const auto titleBefore = main->getDialog().getTitle();
    const bool shownBefore = main->getDialog().isShowing();

    main->actionListenerCallback (c.message);
    drainMessageLoop();

    if (c.title == nullptr)
    {
        EXPECT_FALSE (main->getDialog().isShowing());
    }
    else if (juce::String (c.title) == "=")
    {
        // For messages that must leave the dialog alone. Visibility is compared with the recorded
        // state instead of with true, and the title shows that it was not replaced by another
        // dialog.
        EXPECT_EQ (shownBefore, main->getDialog().isShowing());
        EXPECT_EQ (titleBefore, main->getDialog().getTitle());
    }
    else
    {
        EXPECT_TRUE (main->getDialog().isShowing());
        EXPECT_EQ (juce::String (c.title), main->getDialog().getTitle());
        if (c.text != nullptr)
        {
            EXPECT_EQ (juce::String (c.text), main->getDialog().getMessage());
        }
        EXPECT_EQ (c.buttons, main->getDialog().getButtonTexts().size());
    }
    // Checked apart from the dialog, so a row can combine an unchanged dialog with a new progress
    // value. With first_run_status_without_number the bar stands at 0.5, and the empty number
    // after firstrun:status: puts it at 0 while the dialog stays.
    if (c.progress >= 0)
    {
        EXPECT_DOUBLE_EQ (c.progress, main->getProgress());
    }
}

// The permission rows pin down where the folder ends and the text begins. In "C:\Talvo\Mix: 2
// library:Failed to download *a:b.wav*." neither the first nor the last colon is the border: the
// drive and the folder's name hold one each, and so does the file name in the text. The final row
// differs from a known message in its capital letter alone, so matching is case-sensitive.
const ActionCase actionCases[] = {
    { "install_start", nullptr, "install:start:Foo", "Install", "Installing Foo", 0, -1 },
    { "install_finished", "install:start:Foo", "install:finished", nullptr, nullptr, 0, -1 },
    { "first_run_start", nullptr, "firstrun:start", "First Run", "Checking existing expansions, please wait a moment.",
      0, 0.0 },
    { "first_run_status", "firstrun:start", "firstrun:status:0.25", "First Run", nullptr, 0, 0.25 },
    { "first_run_status_without_number", "firstrun:status:0.5", "firstrun:status:", "=", nullptr, 0, 0.0 },
    { "first_run_end", "firstrun:start", "firstrun:end", nullptr, nullptr, 0, -1 },
    { "permission_error", nullptr,
      "permission_error:C:\\Talvo\\Strings library:Failed to download *strings.bin*. Check the folder.",
      "File Permission Error", "Failed to download *strings.bin*. Check the folder.", 1, -1 },
    { "permission_error_colon_in_folder", nullptr,
      "permission_error:C:\\Talvo\\Mix: 2 library:Failed to download *a:b.wav*.", "File Permission Error",
      "Failed to download *a:b.wav*.", 1, -1 },
    { "fix_start", nullptr, "fix:start", "File Permissions", "Fixing file permissions, please wait.", 0, -1 },
    { "fix_finished", "fix:start", "fix:finished", nullptr, nullptr, 0, -1 },
    // An end message takes down its own dialog alone: not the one shown here.
    { "verify_content_ok", nullptr, "verifycontent:ok", "=", nullptr, 0, -1 },
    { "verify_content_fail", nullptr, "verifycontent:fail: C:\\Talvo", "=", nullptr, 0, -1 },
    { "install_finished_leaves_another", nullptr, "install:finished", "=", nullptr, 0, -1 },
    { "data_loaded_ignored", nullptr, "data_loaded", "=", nullptr, 0, -1 },
    { "flash_ignored", nullptr, "flash:download:300101", "=", nullptr, 0, -1 },
    { "scroll_ignored", nullptr, "scroll:300101", "=", nullptr, 0, -1 },
    { "unknown_ignored", nullptr, "Install:start:Foo", "=", nullptr, 0, -1 },
};

INSTANTIATE_TEST_SUITE_P (Table, MainComponentActions, ::testing::ValuesIn (actionCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================================
// A job's start and end messages arrive one right after the other when the job is quick: the end comes before the
// start's dialog has been shown. Each step is posted as the product manager's messages are, with nothing run between.
struct BackToBackCase
{
    // Used in the test's name under the same rule as ActionCase::name: unique, and without spaces
    // or dashes.
    const char* name;
    std::vector<const char*> steps; // action strings; "move:started" and "move:finished" for the folder move's task
                                    // states; "error:" + a text for the product manager's error notification
    const char* title;              // the dialog left on screen, or nullptr for none
};

void PrintTo (const BackToBackCase& c, std::ostream* os)
{
    *os << c.name;
}

// A fixture of its own because the parameter type differs from that of MainComponentActions. The
// two tables cannot share one class.
class MainComponentBackToBack : public MainComponentTest, public ::testing::WithParamInterface<BackToBackCase>
{
};

// All steps are queued before a single one is handled, so an end message can be handled while its
// start's dialog is still waiting to be shown. An end must then cancel that pending show, and must
// leave a dialog alone that came from another step.
TEST_P (MainComponentBackToBack, AnEndMessageEndsItsOwnDialogEvenBeforeItShowed)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");

    for (const juce::String step : c.steps)
    {
        // Task states and errors reach the main component as direct calls, not as action strings.
        // They are posted with callAsync so that they stand in the same message queue, in the same
        // order, as the action messages around them. The step is captured by value because the
        // loop variable is gone by the time the call runs.
        if (step.startsWith ("move:") || step.startsWith ("error:"))
            juce::MessageManager::callAsync (
                [this, step]
                {
                    if (step == "move:started")
                        main->taskStateChanged (Task::moveContentFolder, State::started, 0.0f);
                    else if (step == "move:finished")
                        main->taskStateChanged (Task::moveContentFolder, State::finished, 0.0f);
                    else
                        main->errorOccurred (step.fromFirstOccurrenceOf ("error:", false, false));
                });
        else
            main->sendActionMessage (step);
    }
    // Once for the steps, once more for the shows they posted.
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());

    if (c.title == nullptr)
    {
        EXPECT_FALSE (main->getDialog().isShowing()) << "left on screen: " << main->getDialog().getTitle();
        // Being invisible is not enough: a dialog that was cancelled before it showed must not be
        // left on the list of open modals either.
        EXPECT_FALSE (Talvo::Modal::openModals.contains (&main->getDialog()));
    }
    else
    {
        EXPECT_TRUE (dialogShows (c.title)) << main->getDialog().getTitle();
    }
    // The bar stays only on a progress dialog that is still under way.
    if (c.title == nullptr || juce::String (c.title) != "Move Content")
    {
        // The progress bar is a single component lent to whichever progress dialog is up. In
        // first_run_replaced_by_install the dialog left is "Install", which has no progress, so
        // the bar from the first run must have been taken off it.
        EXPECT_NE (&main->getDialog(), main->getProgressBar().getParentComponent());
    }
}

// folder_move_failed traced: the move's start asks for "Move Content", the error replaces it with
// "Error", and the move's end then finds that its own dialog is gone and takes nothing down. Were
// the end to hide whatever is showing, the user would never see the error. The rows with nullptr
// are the plain pairs, where nothing may remain.
const BackToBackCase backToBackCases[] = {
    { "install", { "install:start:Foo", "install:finished" }, nullptr },
    { "fix_permissions", { "fix:start", "fix:finished" }, nullptr },
    { "first_run", { "firstrun:start", "firstrun:status:0.5", "firstrun:end" }, nullptr },
    { "folder_move", { "move:started", "move:finished" }, nullptr },
    // Another dialog in between is not the end message's to take down.
    { "folder_move_failed", { "move:started", "error:Failed to move content folder", "move:finished" }, "Error" },
    { "install_with_permission_error",
      { "install:start:Foo", "permission_error:C:\\Talvo\\Foo library:Failed to download *a.bin*.",
        "install:finished" },
      "File Permission Error" },
    { "first_run_replaced_by_install", { "firstrun:start", "install:start:Foo", "firstrun:end" }, "Install" },
    // A folder move stops the first run: the run's end arrives after the move's dialog has replaced its own.
    { "first_run_stopped_by_a_move", { "firstrun:start", "move:started", "firstrun:end" }, "Move Content" },
};

INSTANTIATE_TEST_SUITE_P (Table, MainComponentBackToBack, ::testing::ValuesIn (backToBackCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================================
TEST_F (MainComponentTest, CaptionsSplitAtBarsAndTheAnswerHidesTheDialog)
{
    ASSERT_NO_FATAL_FAILURE (open());

    // Empty means that no button was pressed yet, which a plain int could not tell from an answer
    // of 0, the first button.
    std::optional<int> answer;
    main->showDialog ("Question", "Go on?", " Decline | Proceed ", [&answer] (int i) { answer = i; });
    EXPECT_FALSE (main->getDialog().isShowing()) << "shown from a posted call, not at once";
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Question"); }));
    EXPECT_EQ (juce::StringArray ({ "Decline", "Proceed" }), main->getDialog().getButtonTexts());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-question");

    // Captions are cut at each bar and trimmed, so " Decline | Proceed " gives index 0 for Decline
    // and 1 for Proceed. The index is what the callback receives.
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (1));
    ASSERT_TRUE (waitUntil ([&answer] { return answer.has_value(); }));
    EXPECT_EQ (1, *answer);
    EXPECT_FALSE (main->getDialog().isShowing());

    // An empty caption string gives no buttons at all, not one blank button. Such a dialog can be
    // taken down by the program alone.
    main->showDialog ("Busy", "No way out", "");
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Busy"); }));
    EXPECT_TRUE (main->getDialog().getButtonTexts().isEmpty());
}

// A skipped dialog behaves towards its caller like one whose last button was pressed, and still
// answers from a posted call. Callers can therefore rely on the callback never running inside
// showDialog(), whether the user was asked or not.
TEST_F (MainComponentTest, SkippedDialogsAnswerTheLastIndexLaterAndShowNothing)
{
    ASSERT_NO_FATAL_FAILURE (open());

    struct SkipCase
    {
        const char* captions;
        int expected;
    };
    // The expected index is the number of captions less one: three captions give 2, and the empty
    // string, with no captions, gives -1. A callback has to be ready for -1 if its captions can be
    // empty.
    for (const auto& c : { SkipCase { " Cancel | Keep | Uninstall ", 2 }, SkipCase { "", -1 } })
    {
        SCOPED_TRACE (c.captions);
        std::optional<int> answer;
        main->showDialog (
            "Skipped", "Never shown", c.captions, [&answer] (int i) { answer = i; }, true);
        EXPECT_FALSE (answer.has_value()) << "answered at once, not from the posted call";
        drainMessageLoop();
        EXPECT_EQ (std::optional<int> (c.expected), answer);
        EXPECT_FALSE (dialogShows ("Skipped"));
    }

    // The confirmation a setting turns off; on by default.
    for (const bool confirm : { false, true })
    {
        SCOPED_TRACE (confirm);
        // With false, no question is shown and the callback gets 1, the index of "Uninstall", the
        // last of "Cancel|Uninstall". With true the dialog comes up and the answer stays empty
        // until a button is pressed. The confirming button therefore has to be the last caption.
        settings.set ("/confirmDestructive", confirm);
        std::optional<int> answer;
        auto& child = main->getLoadingScreen(); // any component inside the main component
        // Components deep in the window find their host by walking up their parents, so they need
        // no pointer to the main component. The cast in the next line converts to the same base
        // class, so that the two pointers can be compared.
        auto* host = child.findParentComponentOfClass<DialogHost>();
        ASSERT_EQ (static_cast<DialogHost*> (main.get()), host);
        host->showConfirmDialog (
            "Uninstall", "Really?", "Cancel|Uninstall", [&answer] (int i) { answer = i; }, "/confirmDestructive");
        drainMessageLoop();
        EXPECT_EQ (confirm, dialogShows ("Uninstall"));
        EXPECT_EQ (confirm ? std::optional<int>() : std::optional<int> (1), answer);
    }

    // Outside the main component there is no host to ask.
    juce::Component outsider;
    // A component that is not yet, or no longer, inside the main component gets null here, so code
    // that looks up the host has to expect it.
    EXPECT_EQ (nullptr, outsider.findParentComponentOfClass<DialogHost>());
}

// Names are matched with their exact case, at each place they occur, also between asterisks. An
// unknown placeholder stays readable in the text, and a replacement that the text does not use
// ("other") has no effect.
TEST_F (MainComponentTest, PlaceholdersAreReplacedEverywhereAndUnknownOnesStay)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->showDialog ("Files", "{file} and *{file}*, {missing}, {FILE}", "OK", {}, false,
                      { { "file", "Strings.bin" }, { "other", "x" } });
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Files"); }));
    EXPECT_EQ (juce::String ("Strings.bin and *Strings.bin*, {missing}, {FILE}"), main->getDialog().getMessage());
}

TEST_F (MainComponentTest, AReplacedDialogDropsItsCallbackAndRunsItsReplacementFunction)
{
    ASSERT_NO_FATAL_FAILURE (open());

    // A dialog ends in one of two ways: its callback runs with the answer, or its replacement
    // function runs because it went unanswered. The counters show that it is one and not both: the
    // first dialog ends with 0 answers and 1 replacement, the second with an answer and 0
    // replacements.
    int firstAnswers = 0, firstReplaced = 0, secondReplaced = 0;
    std::optional<int> secondAnswer;
    main->showDialog (
        "Stop", "Stop all downloads?", "No|Yes", [&] (int) { ++firstAnswers; }, false, {}, [&] { ++firstReplaced; });
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Stop"); }));
    main->showDialog (
        "Error", "Something failed", "OK", [&] (int i) { secondAnswer = i; }, false, {}, [&] { ++secondReplaced; });
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
    EXPECT_EQ (1, firstReplaced);

    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([&] { return secondAnswer.has_value(); }));
    EXPECT_EQ (0, firstAnswers) << "the replaced dialog's callback ran";
    EXPECT_EQ (0, secondReplaced) << "an answered dialog counts as replaced";

    // Hidden unanswered: the same as replaced.
    int installReplaced = 0;
    // showDialog() returns a handle for this one dialog. hideDialog() takes the handle, so a
    // caller can end its own dialog without knowing what is on screen by then.
    const auto install = main->showDialog ("Install", "Installing Foo", "", {}, false, {}, [&] { ++installReplaced; });
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Install"); }));
    // Hiding takes effect at once, unlike showing, so the next line checks without running the
    // message loop.
    main->hideDialog (install);
    EXPECT_FALSE (main->getDialog().isShowing());
    EXPECT_EQ (1, installReplaced);
    // Still 1: a replacement function is dropped once it has run, and later dialogs do not run it
    // again.
    EXPECT_EQ (1, firstReplaced);

    // Hidden while its show is still on its way: it never shows, and whoever waits learns so.
    int pendingReplaced = 0;
    const auto pending = main->showDialog ("Install", "Installing Bar", "", {}, false, {}, [&] { ++pendingReplaced; });
    // The posted show is still in the queue here. Draining afterwards lets it run, which proves
    // that it was cancelled and not just late.
    main->hideDialog (pending);
    drainMessageLoop();
    EXPECT_FALSE (main->getDialog().isShowing());
    EXPECT_EQ (1, pendingReplaced);

    // A dialog that a later one replaced is gone already: ending it leaves the later one alone.
    const auto replaced = main->showDialog ("Stop", "Stop all downloads?", "No|Yes");
    // Both dialogs are asked for before either has shown, so the first one's handle is out of date
    // without its ever having been on screen. Hiding by that handle must not cancel the pending
    // "Error".
    main->showDialog ("Error", "Something failed", "OK");
    main->hideDialog (replaced);
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
}

TEST_F (MainComponentTest, CrashUploadCompletionStoresTheTimeOnlyOnSuccess)
{
    ASSERT_NO_FATAL_FAILURE (open());
    const auto file = settings.getFile();
    // The value is larger than 32 bits can hold and does not end in whole seconds, so a narrower
    // type or a rounding on the way into the settings would show up in the comparison.
    const juce::Time newest (1765000000123);

    main->onCrashUploadFinished (false, newest);
    // A failed upload must leave the key unset, and the default of 0 comes back. Had the time been
    // stored, the failure could not be told from a completed upload.
    EXPECT_EQ ((juce::int64) 0, settings.get ("/lastCrashUpload", (juce::int64) 0));

    main->onCrashUploadFinished (true, newest);
    EXPECT_EQ (newest.toMilliseconds(), settings.get ("/lastCrashUpload", (juce::int64) 0));
    // The save runs in the background, as long as the disk takes: loading waits for it, then reads what it wrote.
    settings.load();
    EXPECT_EQ ((juce::int64) juce::JSON::parse (file).getProperty ("lastCrashUpload", {}), newest.toMilliseconds())
        << "not saved";
}

//======================================================================================================================
TEST_F (MainComponentTest, WrongPasswordShowsTheServicesMessageAndNeverLogsThePassword)
{
    ASSERT_NO_FATAL_FAILURE (open());
    const juce::String password = "not-the-password-42";
    auto& login = main->getLoginDialog();
    login.emailField.editor.setText ("demo@talvo.test");
    login.passwordField.editor.setText (password);
    login.setEnabled (false); // as the dialog does before it calls its owner
    login.onSubmit();

    // The dialog being enabled again is the sign that the answer has arrived. That works because
    // it was disabled before onSubmit(); otherwise this wait would end at once and the checks
    // below would read the old state.
    ASSERT_TRUE (waitUntil ([&login] { return login.isEnabled(); }, 10000));
    EXPECT_EQ (juce::String ("Wrong user name or password."), login.errorBox.errorText);
    // After a refusal the password field is emptied and the address kept, so the user retypes just
    // the password. The log is then searched for the password itself, which is unusual enough not
    // to occur there by chance.
    EXPECT_TRUE (login.passwordField.editor.getText().isEmpty());
    EXPECT_EQ (juce::String ("demo@talvo.test"), login.emailField.editor.getText());
    EXPECT_EQ (0, logLinesWith (password));
    EXPECT_FALSE (cookieFile().exists());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-wrong-password");

    // The service out of reach without an error text of its own: the plain text.
    ASSERT_TRUE (service.scriptFault ("/login/*", "status=503"));
    // The refusal above emptied the field, so the password is entered again. Without it the second
    // attempt would not be one with a password, and the search of the log would prove less.
    login.passwordField.editor.setText (password);
    login.setEnabled (false);
    login.onSubmit();
    ASSERT_TRUE (waitUntil ([&login] { return login.isEnabled(); }, 10000));
    EXPECT_TRUE (login.errorBox.errorText.isNotEmpty());
    EXPECT_TRUE (login.passwordField.editor.getText().isEmpty());
    EXPECT_EQ (0, logLinesWith (password));
}

// Signing out is a local matter first: the stored session goes and the user is told of success
// even when the service answers with an error. Both passes share one sandbox, so the second open()
// reaches the sign-in dialog because the first pass really removed the session.
TEST_F (MainComponentTest, LogOutAsksAndLoginAgainKeepsTheAddress)
{
    for (const bool signOutFails : { false, true })
    {
        SCOPED_TRACE (signOutFails);
        // Clears what the previous pass left at the service, so that the single /logout/ request
        // expected below is this pass's own.
        ASSERT_TRUE (service.resetControl());
        ASSERT_NO_FATAL_FAILURE (open());
        ASSERT_NO_FATAL_FAILURE (signIn());
        ASSERT_TRUE (cookieFile().existsAsFile());
        main->actionListenerCallback ("hide_login");
        if (signOutFails)
        {
            ASSERT_TRUE (service.scriptFault ("/logout/*", "status=503"));
        }

        main->actionListenerCallback ("logout");
        // Checked straight after the call, with no wait: the session file must be gone before the
        // service has answered, whatever the answer will be.
        EXPECT_FALSE (cookieFile().exists()) << "the session outlived the sign-out";
        ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Logout"); }));
        EXPECT_EQ (juce::String ("Logout successful."), main->getDialog().getMessage());
        EXPECT_EQ (juce::StringArray ({ "Login again", "Exit" }), main->getDialog().getButtonTexts());

        TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
        ASSERT_TRUE (waitUntil ([this] { return main->getLoginDialog().isShowing(); }));
        EXPECT_EQ (juce::String ("demo@talvo.test"), main->getLoginDialog().emailField.editor.getText());
        EXPECT_TRUE (main->getLoginDialog().passwordField.editor.getText().isEmpty());
        EXPECT_TRUE (main->getLoginDialog().isEnabled());
        // The service is told in both passes, also where it answers 503, and it is told once: a
        // failed sign-out is not repeated. The wait allows for the request arriving after the
        // dialog.
        ASSERT_TRUE (waitUntil ([this] { return service.requestLog ("/logout/")["requests"].size() == 1; }));

        // The same order as in TearDown(), needed here because open() assigns new objects in the
        // next pass: the window has to let go of the old component before that component is
        // destroyed.
        window.reset();
        main.reset();
    }
}

TEST_F (MainComponentTest, LoadDataFetchesTheCatalogueAndShowsTheAvatar)
{
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (signIn());
    main->actionListenerCallback ("hide_login");

    // The log may already hold such lines from earlier, so the count is taken now and the check
    // below expects exactly one more.
    const int startUpLines = logLinesWith ("Start up time: ");
    // The catalogue is held back for a moment: a fast one could arrive before the sidebar's selection, and the
    // family's page would then show without the loading screen ever being needed.
    ASSERT_TRUE (service.scriptFault ("/products/owned/", "delay=1500"));
    main->actionListenerCallback ("load_data");
    // The sidebar rebuilds from the emptied catalogue and selects its first family, which has no page yet.
    EXPECT_TRUE (waitUntil ([this] { return main->getLoadingScreen().isVisible(); }, 5000));
    EXPECT_TRUE (main->getLoadingScreen().spinner.isTimerRunning());
    EXPECT_EQ (juce::String ("Updating product catalog..."), main->getLoadingScreen().getText());
    EXPECT_TRUE (waitUntil ([this] { return main->getAvatar().image.isValid(); })) << "the picture stored at sign-in";
    EXPECT_EQ ("Talvo account\n#demo@talvo.test\n#" + juce::SystemStats::getComputerName(),
               main->getAvatar().getTooltip());

    ASSERT_TRUE (waitUntil ([this] { return ! main->getProductManager().getFamilies().empty(); }, 20000));
    // The families are known before their pages are built and selected, so the pages get a wait of
    // their own. Checking them right after the families arrive could catch the moment in between.
    ASSERT_TRUE (waitUntil ([this] { return main->getPages().size() > 0 && main->getPages()[0]->isVisible(); }, 5000));
    EXPECT_FALSE (main->getLoadingScreen().isVisible());
    EXPECT_FALSE (main->getLoadingScreen().spinner.isTimerRunning()) << "the hidden screen's spinner still ticks";
    EXPECT_EQ (startUpLines + 1, logLinesWith ("Start up time: ")) << "one line per hiding";
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-catalogue-loaded");

    // An empty account: the loading screen says so.
    ASSERT_TRUE (service.setFixture ("catalogue", "empty"));
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (waitUntil ([this] { return main->getProductManager().noProducts; }, 20000));
    EXPECT_TRUE (main->getLoadingScreen().isVisible());
    EXPECT_EQ (juce::String ("There are no products in your account."), main->getLoadingScreen().getText());
    EXPECT_FALSE (main->getLoadingScreen().spinner.isVisible());
    EXPECT_FALSE (main->getLoadingScreen().spinner.isTimerRunning());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-no-products");
}

// For both ways of failing the error must be shown in two places, the dialog and the loading
// screen behind it, and "Try again" must lead to a full catalogue without another sign-in.
TEST_F (MainComponentTest, ACatalogueThatCannotBeLoadedSaysSoAndIsAskedForAgain)
{
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (signIn());
    main->actionListenerCallback ("hide_login");

    const struct
    {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        { "not_json", [] { ASSERT_TRUE (service.setFixture ("catalogue", "malformed")); } },
        { "service_unavailable", [] { ASSERT_TRUE (service.scriptFault ("/products/owned/", "status=503x1")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fault has to be in place before load_data, which sends the request.
        c.fault();
        main->actionListenerCallback ("load_data");
        ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }, 20000));
        EXPECT_EQ (main->getDialog().getMessage(), "The product catalog could not be loaded.");
        EXPECT_EQ (main->getDialog().getButtonTexts(), juce::StringArray ("Try again"));
        EXPECT_EQ (main->getLoadingScreen().getText(), "The product catalog could not be loaded.");
        EXPECT_FALSE (main->getLoadingScreen().spinner.isVisible()) << "the loading bar goes on";
        TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                   juce::String ("main-catalogue-failed-") + c.name);

        // Set before the click, because "Try again" asks for the catalogue straight away and would
        // otherwise meet the malformed one again.
        ASSERT_TRUE (service.setFixture ("catalogue", "base"));
        TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
        ASSERT_TRUE (
            waitUntil ([this] { return main->getPages().size() > 0 && main->getPages()[0]->isVisible(); }, 20000));
        EXPECT_FALSE (main->getLoadingScreen().isVisible());
        // The error text must not stay behind on the hidden loading screen, or it would flash up
        // the next time the screen is needed.
        EXPECT_EQ (main->getLoadingScreen().getText(), "Updating product catalog...");
    }
}

TEST_F (MainComponentTest, ABadEntryInTheCatalogueLeavesTheFamiliesShown)
{
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (signIn());
    main->actionListenerCallback ("hide_login");

    // The demo catalogue with an automatic download that names no file.
    auto catalogue = service.fetch ("/products/owned/", { "Cookie: " + service.sessionCookie() }).body;
    const auto list = catalogue.indexOf ("\"auto-downloads\"");
    ASSERT_GE (list, 0);
    // The position of the list's opening bracket. Within this test the name hides the fixture's
    // open(), which therefore has to be called before this line.
    const auto open = catalogue.indexOfChar (list, '[');
    ASSERT_GT (open, list);
    // The bad entry goes in first place, followed by a comma, so the good entries behind it show
    // that reading goes on after a skip. The comma also needs at least one entry after it for the
    // text to stay valid JSON.
    catalogue = catalogue.substring (0, open + 1) + "{\"URL\": \"/auto/nameless\"}, " + catalogue.substring (open + 1);
    ASSERT_TRUE (service.serveBody ("/products/owned/", catalogue));

    // The log shows the entry as written out again from its parsed form: the space after the colon
    // in the served text is gone here. A change in how JSON is printed would change this line as
    // well.
    const auto skippedLine = "Catalogue entry skipped: automatic download {\"URL\":\"/auto/nameless\"}";
    const auto skippedBefore = logLinesWith (skippedLine);
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (
        waitUntil ([this] { return main->getPages().size() == 3 && main->getPages()[0]->isVisible(); }, 20000));
    // The three families must come through in their usual order: one unusable entry costs that
    // entry and nothing else, not even an error dialog.
    EXPECT_EQ (main->getProductManager().getFamilies(), std::vector<juce::String> ({ "Corvane", "Kelvor", "Pellar" }));
    EXPECT_EQ (skippedBefore + 1, logLinesWith (skippedLine));
    EXPECT_FALSE (dialogShows ("Error"));
}

TEST_F (MainComponentTest, VersionHistoryArrivesWithoutFreezingTheWindow)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");

    // Paints along with the window, so its frames show whether the message thread still gets to
    // draw while the request is under way.
    FrameCounter counter;
    counter.setBounds (0, 0, 40, 40);
    main->addAndMakeVisible (counter);

    // The delay is set well above the one-second limit on the call: a request made on the message
    // thread would take at least 3000 ms and fail the check clearly, while a slow machine still
    // passes.
    ASSERT_TRUE (service.scriptFault ("/version/*", "delay=3000"));
    const TestSupport::WorkingTime call;
    main->showVersionHistory();
    EXPECT_LT (call.elapsedMs(), 1000.0) << "the request blocked the message thread";
    // Taken after the call returns, so just the frames painted during the wait count. More than 30
    // in about three seconds is a modest demand of some ten a second, yet a blocked thread would
    // paint none.
    const int framesBefore = counter.frames;
    ASSERT_TRUE (waitUntil (
        [this]
        {
            // The history opens as a modal of its own and not in the main component's shared
            // dialog, so getDialog() would not find it. The list of open modals is searched by
            // name.
            for (auto* modal : Talvo::Modal::openModals)
                if (modal->getName() == "Version History")
                    return true;
            return false;
        },
        15000));
    EXPECT_GT (counter.frames - framesBefore, 30) << "the window stopped painting while the host was late";
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-version-history");

    // The request must go out once, as a form post that names the product family and the running
    // version.
    const auto requests = service.requestLog ("/version/")["requests"];
    ASSERT_EQ (1, requests.size());
    EXPECT_EQ (juce::String ("POST"), requests[0]["method"].toString());
    const auto body = requests[0]["body"].toString();
    EXPECT_TRUE (body.contains ("family=lumora")) << body;
    EXPECT_TRUE (body.contains ("version=3.0.22")) << body;
    main->removeChildComponent (&counter);
}

/** The longest time the message thread was kept from its timers while this lived, less the time other work kept
    it from a processor: what the window took to answer. */
class AnswerTimer : private juce::Timer
{
public:
    // Takes the first readings before the timer starts, so that the time up to the first callback
    // counts as a gap too. Work begun right after construction is therefore measured.
    AnswerTimer()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        lastWaited = TestSupport::runQueueWaitMs();
        startTimer (periodMs);
    }

    // Callbacks that come on time are one period apart and give about 0; a gap of 105 ms gives
    // 100. A stall is noticed by the first callback after it, so the message loop has to be
    // drained before asking, or the latest stall is left out.
    double longestMs() const { return longest - periodMs; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto waited = TestSupport::runQueueWaitMs();
        // The wait for a processor is a running total, so its growth since the last callback is
        // taken off the gap. With 205 ms between callbacks and a total that grew by 80 ms, 125 ms
        // count, and longestMs() reports 120.
        longest = juce::jmax (longest, now - last - (waited - lastWaited));
        last = now;
        lastWaited = waited;
    }

    // Short against the limit checked with it, so that the period itself hardly blurs the result.
    static constexpr int periodMs = 5;
    double last = 0, lastWaited = 0, longest = 0;
};

/** The viewer of the version history shown now, or null. */
Talvo::MarkdownViewerComponent* shownHistoryViewer()
{
    // The viewer is a direct child of the modal, so one level is searched. The modal must also be
    // showing: one on the list but not on screen is passed over.
    for (auto* modal : Talvo::Modal::openModals)
        if (modal->getName() == "Version History" && modal->isShowing())
            for (auto* child : modal->getChildren())
                if (auto* viewer = dynamic_cast<Talvo::MarkdownViewerComponent*> (child))
                    return viewer;
    return nullptr;
}

TEST_F (MainComponentTest, ALargeVersionHistoryNeverHoldsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");

    std::string history;
    // Whole entries are added until the text reaches 7,800,000 characters. Each carries its
    // number, so the check at the end can tell that the beginning is what was kept.
    for (int i = 0; history.size() < 7800000; ++i)
        history += "## 3.0." + std::to_string (i) + "\n- Fixed the thing that went wrong in part " + std::to_string (i)
                   + " of the program when it was used\n- Another line under it, long enough to wrap at a narrow "
                     "width of the dialog\n\n";

    // Laying out the whole history took seconds; a dialog of a bounded text takes a small part of this limit, which
    // leaves room for a busy machine (how fast is for the benchmarks to say).
    constexpr double answerLimitMs = 1000.0;

    // A short history first, so that what is measured is the large one's cost, not the first dialog's fonts.
    ASSERT_TRUE (service.serveBody ("/version/", "## 3.0.0\n- A short history\n", 1));
    // Each body is good for one request and they are used in the order given: the first
    // showVersionHistory() gets the short history, the second gets this one.
    ASSERT_TRUE (service.serveBody ("/version/", juce::String (history), 1));
    main->showVersionHistory();
    ASSERT_TRUE (waitUntil ([] { return shownHistoryViewer() != nullptr; }, 20000));
    drainMessageLoop();

    // The short history was shown in a modal of the same name, so finding a viewer proves nothing
    // yet. The closing notice appears in a shortened text alone and tells the large one apart.
    const auto largeShown = []
    {
        auto* viewer = shownHistoryViewer();
        return viewer != nullptr && viewer->getContent().getPlainText().contains ("The rest of the history");
    };
    {
        // Created before the call, so that the request, the cutting of the text and its layout all
        // fall within the measured time.
        const AnswerTimer arrival;
        main->showVersionHistory();
        ASSERT_TRUE (waitUntil (largeShown, 60000));
        // Lets the timer tick once more after the layout, so that a stall at the very end is
        // counted before longestMs() is read.
        drainMessageLoop();
        EXPECT_LT (arrival.longestMs(), answerLimitMs) << "while the history arrived";
    }
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-large-history");

    // The history's viewer follows the window's size: as a maximise and back lay it out.
    auto* viewer = shownHistoryViewer();
    ASSERT_NE (viewer, nullptr);
    // First 1200 by 800, then back to the size the viewer has now. Both points are worked out
    // before the loop starts, so the second is the original size although the first pass changes
    // it.
    for (const auto& size :
         { juce::Point<int> (1600 - 400, 1200 - 400), juce::Point<int> (viewer->getWidth(), viewer->getHeight()) })
    {
        // A new timer for each size, so a slow step is reported with the size that caused it and
        // the first resize cannot hide behind the second.
        const AnswerTimer resize;
        viewer->setSize (size.x, size.y);
        drainMessageLoop();
        EXPECT_LT (resize.longestMs(), answerLimitMs) << "on a resize to " << size.toString();
    }

    // What is shown is the history's beginning, and says that more was left out.
    const auto shown = viewer->getContent().getPlainText();
    // Entry 0 is the first one built above. Finding it, with the notice as the last text, shows
    // that the cut was made at the end and that the user is told of it.
    EXPECT_TRUE (shown.contains ("Fixed the thing that went wrong in part 0 of")) << shown.substring (0, 100);
    EXPECT_TRUE (shown.trimEnd().endsWith ("The rest of the history is not shown here."))
        << shown.getLastCharacters (200);
}

// An error status from the host must reach the user as the general connection error and not as an
// empty history.
TEST_F (MainComponentTest, VersionHistoryFailureShowsTheConnectionError)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");
    ASSERT_TRUE (service.scriptFault ("/version/*", "status=404"));
    main->showVersionHistory();
    ASSERT_TRUE (waitUntil (
        []
        {
            // The error is looked for among the open modals by type and title. It may come up at
            // any time after the call, so the whole search is repeated until the message matches.
            for (auto* modal : Talvo::Modal::openModals)
                if (auto* d = dynamic_cast<Talvo::ModalDialog*> (modal); d != nullptr && d->getTitle() == "Error")
                    return d->getMessage() == "Can not connect to *talvo.com*.";
            return false;
        },
        10000));
}

TEST_F (MainComponentTest, LicensingInformationNamesEveryShippedLibrary)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");
    const auto text = MainComponent::licensingText();
    for (const char* name : { "JUCE", "libcurl", "OpenSSL", "nghttp2", "zlib", "libpng", "libjpeg", "libwebp",
                              "nlohmann-json", "libdbus", "Inter", "Font Awesome" })
        EXPECT_TRUE (text.contains (juce::String ("# ") + name) || text.contains (name)) << name;

    main->showLicensingInformation();
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Licensing Information"); }));
    EXPECT_TRUE (main->getDocumentViewer().isShowing());
    // The viewer is sized from the window, 400 pixels narrower, and not from the length of its
    // text.
    EXPECT_EQ (main->getWidth() - 400, main->getDocumentViewer().getWidth());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-licensing");

    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
    // The viewer belongs to the main component and is only lent to the dialog. If it stayed a
    // child, the next message in the shared dialog would appear with the licence text still on it.
    EXPECT_EQ (nullptr, main->getDocumentViewer().getParentComponent()) << "the viewer stayed on the dialog";
}

// Some dialogs put shared components into the dialog object. Answering removes them, and so must
// being replaced without an answer. Each case is replaced by a question and that by an error, and
// after each step the dialog may hold its own buttons and nothing more.
TEST_F (MainComponentTest, ADialogReplacedBeforeItsAnswerTakesItsComponentsWithIt)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");

    struct Case
    {
        const char* name;
        // Takes the component as an argument, so the table's lambdas need no capture and each case
        // is run on the component that open() built.
        std::function<void (MainComponent&)> show; // a dialog with components of its own
        const char* title;
        bool waitUntilShown; // else replaced while its show is still on its way
    };
    const Case cases[] = {
        { "licensing", [] (MainComponent& m) { m.showLicensingInformation(); }, "Licensing Information", true },
        { "licensing_on_its_way", [] (MainComponent& m) { m.showLicensingInformation(); }, "Licensing Information",
          false },
        { "agreement", [] (MainComponent& m) { m.getStartUp().showEulaDialog(); }, "EULA", true },
        { "first_run_progress", [] (MainComponent& m) { m.actionListenerCallback ("firstrun:start"); }, "First Run",
          true },
        { "folder_move_progress",
          [] (MainComponent& m) { m.taskStateChanged (Task::moveContentFolder, State::started, 0.0f); }, "Move Content",
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.show (*main);
        if (c.waitUntilShown)
        {
            ASSERT_TRUE (waitUntil ([&] { return dialogShows (c.title); }));
            // Makes sure that the dialog really holds something besides its buttons. Otherwise the
            // checks after the replacement would pass without proving anything.
            EXPECT_GT (main->getDialog().getNumChildComponents(), main->getDialog().getButtonTexts().size());
        }

        // A question of the controller's replaces it, and then an error the question.
        bool questionReplaced = false;
        main->showDialog ("Cancel", "Stop all downloads?", " Continue | Stop ", {}, false, {},
                          [&] { questionReplaced = true; });
        ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Cancel"); }));
        EXPECT_EQ (2, main->getDialog().getNumChildComponents()) << "only its two buttons";
        if (juce::String (c.name) == "licensing")
            TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                       "main-question-after-licensing");
        main->errorOccurred ("Something failed");
        ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
        EXPECT_TRUE (questionReplaced);
        EXPECT_EQ (1, main->getDialog().getNumChildComponents()) << "only its button";
        // The layout function belongs to the replaced dialog and places that dialog's components.
        // If it were left, the next resize would run it for a dialog that no longer holds them.
        EXPECT_TRUE (main->getDialog().onLayout == nullptr);
        // The three components that get lent to the dialog, one for each kind of case above. None
        // may still have it as parent, whichever case has just run.
        for (auto* part : std::initializer_list<juce::Component*> {
                 &main->getDocumentViewer(), &main->getStartUp().acceptToggle, &main->getProgressBar() })
            EXPECT_NE (&main->getDialog(), part->getParentComponent());

        // Answers the error so that the next case starts with no dialog on screen.
        TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
        ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
    }
}

TEST_F (MainComponentTest, AgreementWithoutTheTickAsksAgainAndAcceptingStoresItsHash)
{
    ASSERT_NO_FATAL_FAILURE (open (false));
    EXPECT_EQ (juce::StringArray ({ "Decline", "Proceed" }), main->getDialog().getButtonTexts());
    EXPECT_TRUE (main->getStartUp().acceptToggle.isShowing());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-eula");

    // Pressed without the tick. The notice that follows is also titled "EULA", so the number of
    // buttons tells the two apart: two on the agreement, one on the notice.
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (1));
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("EULA") && main->getDialog().getButtonTexts().size() == 1; }));
    EXPECT_EQ (juce::String ("You must accept the EULA to continue"), main->getDialog().getMessage());
    // Nothing may be stored yet: 0 is the default for an unset key.
    EXPECT_EQ (0, settings.get ("/eula_version", 0));

    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("EULA") && main->getDialog().getButtonTexts().size() == 2; }));
    // The agreement comes back with its box empty, so the user has to tick it and cannot just
    // press Proceed a second time.
    EXPECT_FALSE (main->getStartUp().acceptToggle.getToggleState());

    // Set without a notification, so the acceptance must come from the box's state at the time
    // Proceed is pressed and not from a listener on the box.
    main->getStartUp().acceptToggle.setToggleState (true, juce::dontSendNotification);
    const int savesBefore = settings.savesWaitedFor;
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (1));
    ASSERT_TRUE (waitUntil ([this] { return main->getLoginDialog().isShowing(); }, 10000));
    EXPECT_EQ (StartUpChain::eulaVersion(), settings.get ("/eula_version", 0));
    EXPECT_EQ (settings.savesWaitedFor, savesBefore) << "the acceptance waited for the disk";
    // The file is read again until the number is there, since the settings' own writer puts it on
    // disk some time after the value in memory has changed.
    EXPECT_TRUE (waitUntil (
        [this] { return (int) juce::JSON::parse (settings.getFile())["eula_version"] == StartUpChain::eulaVersion(); }))
        << "not saved";
    // Accepting has to hand back both components that were lent to the dialog, as the same dialog
    // object is used for the messages that follow.
    EXPECT_EQ (nullptr, main->getDocumentViewer().getParentComponent());
    EXPECT_EQ (nullptr, main->getStartUp().acceptToggle.getParentComponent());
}

TEST_F (MainComponentTest, UserMenuOffersItsEntriesAndTogglesTheLogWindow)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");

    // Builds a new menu on each call, so the tick reflects the log window's state at that moment.
    // A separator is listed as "-" and a ticked entry gets " [x]" after its text.
    const auto entries = [this]
    {
        juce::StringArray texts;
        auto menu = main->createUserMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().isSeparator ? juce::String ("-")
                                                : it.getItem().text + (it.getItem().isTicked ? " [x]" : ""));
        return texts;
    };
    // Calls the entry's action directly, without opening a menu on screen. The text is compared
    // without the tick's suffix, so the same name works whether the entry is ticked or not.
    const auto run = [this] (const juce::String& text)
    {
        auto menu = main->createUserMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == text && it.getItem().action)
                it.getItem().action();
    };

    EXPECT_EQ (juce::StringArray ({ "Check for updates", "Show version history", "Show log window", "-",
                                    "Show Licensing Information", "-", "Log out" }),
               entries());

    run ("Show log window");
    auto& logWindow = main->getLogWindow();
    EXPECT_TRUE (logWindow.isVisible());
    EXPECT_EQ (juce::String ("Talvo Lumora logging window"), logWindow.getName());
    EXPECT_TRUE (entries().contains ("Show log window [x]"));
    // The same entry a second time hides the window again, so it works as a switch and the tick
    // follows it both ways.
    run ("Show log window");
    EXPECT_FALSE (logWindow.isVisible());
    EXPECT_TRUE (entries().contains ("Show log window"));

    // The log owns its window: as the application does at shutdown, it goes while the desktop still exists.
    Talvo::Logging::deleteInstance();
}

// The question is asked directly, with no download running, so what is tested is the dialog and
// its first button. Continue, index 0, must close the dialog and do nothing else.
TEST_F (MainComponentTest, QuitQuestionContinueKeepsRunning)
{
    ASSERT_NO_FATAL_FAILURE (open());
    main->askUserToQuit();
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Quit"); }));
    EXPECT_EQ (juce::String ("Downloads are currently in progress. Would you like to cancel and exit?"),
               main->getDialog().getMessage());
    EXPECT_EQ (juce::StringArray ({ "Continue", "Exit" }), main->getDialog().getButtonTexts());
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
    EXPECT_FALSE (main->isDownloading());
}

TEST_F (MainComponentTest, PagesFollowTheCatalogueAndTheSelection)
{
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (signIn());
    main->actionListenerCallback ("hide_login");
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (
        waitUntil ([this] { return main->getPages().size() == 3 && main->getPages()[0]->isVisible(); }, 20000));

    // One page per family in the catalogue's order, a hidden queue page, the avatar above them all.
    const auto families = main->getProductManager().getFamilies();
    // Fatal, because the checks below use page index 2 and would read past the end with fewer
    // pages.
    ASSERT_EQ (3, (int) families.size());
    ASSERT_NE (nullptr, main->getQueuePage());
    EXPECT_FALSE (main->getQueuePage()->isVisible());
    // In JUCE the last child is drawn on top, so the avatar must have the highest index to stay
    // above the pages.
    EXPECT_EQ (main->getNumChildComponents() - 1, main->getIndexOfChildComponent (&main->getAvatar()));
    // The area left beside the sidebar and below the title: 168 from the left, 28 from the top and
    // 14 free at the right and at the bottom (42 - 28). A window of 1000 by 700 would give pages
    // of 818 by 658.
    const juce::Rectangle<int> pageArea (168, 28, main->getWidth() - 168 - 14, main->getHeight() - 42);
    EXPECT_EQ (pageArea, main->getPages()[2]->getBounds());
    EXPECT_EQ (pageArea, main->getQueuePage()->getBounds());

    struct Case
    {
        int index;
        bool changed;
        int visiblePage; // -1 the queue page, -3 none
        bool loading;
    };
    // The rows run in order, each starting from the selection the one before left. Choosing 2
    // twice reports a change the first time only. Index 7 is accepted although there are three
    // pages: no page is visible then and the loading screen stands in, until 0 brings a page back.
    for (const auto& c : { Case { 2, true, 2, false }, Case { 2, false, 2, false }, Case { -1, true, -1, false },
                           Case { 7, true, -3, true }, Case { 0, true, 0, false } })
    {
        SCOPED_TRACE (c.index);
        EXPECT_EQ (c.changed, main->selectPage (c.index));
        for (int i = 0; i < main->getPages().size(); ++i)
            EXPECT_EQ (i == c.visiblePage, main->getPages()[i]->isVisible());
        EXPECT_EQ (c.visiblePage == -1, main->getQueuePage()->isVisible());
        EXPECT_EQ (c.loading, main->getLoadingScreen().isVisible());
    }

    // A catalogue notification rebuilds every page and keeps the one shown. The old page is watched, not compared
    // by address: the new page may well be given the memory the old one had.
    const juce::Component::SafePointer<juce::Component> before (main->getPages()[0]);
    main->productsChanged();
    EXPECT_EQ (nullptr, before.getComponent()) << "the page was kept, not rebuilt";
    EXPECT_TRUE (main->getPages()[0]->isVisible());
    // The rebuilt pages are added as new children, so the avatar has to be brought to the top
    // again after every rebuild.
    EXPECT_EQ (main->getNumChildComponents() - 1, main->getIndexOfChildComponent (&main->getAvatar()));
}

TEST_F (MainComponentTest, LeavingTheSettingsPageNeedsAUsableLibraryFolderForEveryFamily)
{
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (signIn());
    main->actionListenerCallback ("hide_login");
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (waitUntil ([this] { return main->getPages().size() == 3; }, 20000));
    const auto families = main->getProductManager().getFamilies();

    EXPECT_TRUE (main->selectPage (-2)); // the settings page itself is always allowed
    // The second family gets the bad folder while the test then asks for the first family's page.
    // A check of the chosen page's family alone would let the user leave, so this shows that all
    // of them are looked at.
    main->getProductManager().setLibraryFolder (families[1], juce::File ("/nonexistent/lumora-test"), false);
    // Confirms the starting condition. If this folder counted as usable here, the refusal below
    // would have nothing to rest on.
    ASSERT_FALSE (main->getProductManager().isFamilyFolderUsable (families[1]));
    // The refusal has to leave things as they were: -2, the settings page, is still selected and
    // the page asked for is still hidden. The reason follows in a dialog, which arrives later and
    // is waited for.
    EXPECT_FALSE (main->selectPage (0));
    EXPECT_EQ (std::optional<int> (-2), main->getSelectedPage());
    EXPECT_FALSE (main->getPages()[0]->isVisible());
    ASSERT_TRUE (waitUntil ([this] { return main->getDialog().isShowing(); }, 5000));
    EXPECT_EQ (juce::String ("Error"), main->getDialog().getTitle());
    EXPECT_TRUE (main->getDialog().getMessage().contains ("Please set a valid library folder for " + families[1]));
}

TEST_F (MainComponentTest, TheSidebarLightsThePageShownAlsoWhenTheProgramChoseIt)
{
    ASSERT_NO_FATAL_FAILURE (open());
    ASSERT_NO_FATAL_FAILURE (signIn());
    main->actionListenerCallback ("hide_login");
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (
        waitUntil ([this] { return main->getPages().size() == 3 && main->getPages()[0]->isVisible(); }, 20000));
    auto& sidebar = main->getSidebar();
    // The sidebar fills its entries separately from the pages, so they are waited for before one
    // is fetched by index.
    ASSERT_TRUE (waitUntil ([&sidebar] { return sidebar.getNumFamilyEntries() == 3; }));
    EXPECT_TRUE (sidebar.getFamilyEntry (0)->getToggleState());

    // The folder job could not make a library folder: the settings page comes up by itself.
    main->actionListenerCallback ("verifycontent:fail: C:\\Talvo\\Pellar library");
    // The message changes the page at once, without a wait. The sidebar must follow although
    // nobody clicked it, and every other entry must go out, or two would look selected.
    EXPECT_TRUE (main->getSettingsFrame().isVisible());
    EXPECT_TRUE (sidebar.getSettingsEntry().getToggleState());
    for (int i = 0; i < sidebar.getNumFamilyEntries(); ++i)
        EXPECT_FALSE (sidebar.getFamilyEntry (i)->getToggleState()) << i;
    EXPECT_FALSE (sidebar.getQueueEntry().getToggleState());
    EXPECT_EQ (std::optional<int> (-2), sidebar.getSelectedIndex());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "main-settings-by-program");
}

TEST_F (MainComponentTest, TheFolderDialogEndsWithTheLastCheckQueuedHoweverItEnds)
{
    // The prompt stays open until the test answers it, and then is declined.
    struct HeldPrompt final : Talvo::ElevatedFileOperations::Elevator
    {
        // Blocks the thread that asks for elevation until the test signals. This works because the
        // check runs off the message thread: the test keeps handling messages meanwhile.
        int runElevated (const juce::File&, const juce::StringArray&) override
        {
            // Set before the wait, so the test can see that the check has got as far as the prompt
            // and is held there.
            open = true;
            answer.wait();
            return declinedByUser;
        }
        std::atomic<bool> open { false };
        juce::WaitableEvent answer;
    } prompt;
    Talvo::ElevatedFileOperations::setElevator (&prompt);
    const juce::ScopeGuard restore { [] { Talvo::ElevatedFileOperations::setElevator (nullptr); } };
    // Guards run in reverse order: the answer is signalled first, which frees a thread still held
    // in runElevated() even when an assertion ends the test early, then the elevator is taken
    // back. The prompt was declared before both and goes last.
    const juce::ScopeGuard answered { [&prompt] { prompt.answer.signal(); } }; // before the manager drains

    ASSERT_NO_FATAL_FAILURE (open());
    main->actionListenerCallback ("hide_login");
    drainMessageLoop();

    // A plain file where the application's content folder goes: only the prompt could make it.
    const auto appFolder = Talvo::KnownFolders::commonApplicationData().getChildFile ("Talvo");
    (void) appFolder.deleteRecursively();
    ASSERT_TRUE (appFolder.replaceWithText ("in the way"));
    auto& manager = main->getProductManager();

    // A family's first run, which waits for the message thread, holds the pool: the check queued behind it is
    // removed by the stop before it ran, all without a message handled in between.
    manager.addFamily ("Pellar");
    main->checkPaths();
    // Stopping removes the queued check before it has run, so its end has to be reported although
    // its work never began. Otherwise "Creating library folders" would stay on screen with no
    // button to close it.
    manager.stop();
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_FALSE (main->getDialog().isShowing()) << "left on screen: " << main->getDialog().getTitle();
    EXPECT_FALSE (Talvo::Modal::openModals.contains (&main->getDialog()));
    // The manager must also have forgotten the removed check, or a later one might be taken for
    // already under way.
    EXPECT_FALSE (manager.isCheckingContentFolders());

    // Once more, and the next notification checks again before the removed check's end has arrived: that end
    // leaves the new check's dialog up, and the new check's own end takes it down.
    manager.addFamily ("Mira");
    main->checkPaths();
    manager.stop();
    main->checkPaths();
    // Once the prompt is open, the new check is known to be running and held. The two drains that
    // follow then deliver the removed check's late end while the new dialog has every reason to be
    // up.
    ASSERT_TRUE (waitUntil ([&prompt] { return prompt.open.load(); }));
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_TRUE (dialogShows ("Setup")) << main->getDialog().getTitle();
    EXPECT_EQ (juce::String ("Creating library folders"), main->getDialog().getMessage());

    // Lets the prompt return as declined. The new check fails, its own end takes the dialog down,
    // and the settings page comes up so that the user can choose another folder.
    prompt.answer.signal();
    ASSERT_TRUE (waitUntil ([this] { return main->getSettingsFrame().isVisible(); }, 10000)) << "declined: settings";
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_FALSE (main->getDialog().isShowing()) << "left on screen: " << main->getDialog().getTitle();
    EXPECT_FALSE (Talvo::Modal::openModals.contains (&main->getDialog()));
}

TEST_F (MainComponentTest, TheSupportFileSavedFromTheSignInDialogIsNamedForTheProgram)
{
    // No log window yet: the sign-in dialog's button is the first to ask for one.
    Talvo::Logging::deleteInstance();
    ASSERT_NO_FATAL_FAILURE (open());
    Talvo::Logging::log ("a line before saving", 3);
    // The button for saving the log comes with an error in the dialog, so one is set first. The
    // text itself does not matter here.
    main->getLoginDialog().setError ("Wrong user name or password.");
    ASSERT_TRUE (main->getLoginDialog().saveLogButton.isShowing());
    TestSupport::clickThroughPeer (main->getLoginDialog().saveLogButton);

    const auto desktop = Talvo::KnownFolders::desktop();
    const auto file = desktop.getChildFile ("Talvo Lumora Support Info.txt");
    EXPECT_TRUE (waitUntil ([&] { return file.existsAsFile(); }, 5000))
        << desktop.findChildFiles (juce::File::findFiles, false).getFirst().getFileName();
    EXPECT_TRUE (file.loadFileAsString().contains ("a line before saving"));
    // Exactly one file, so the log was not saved a second time under another name as well.
    EXPECT_EQ (1, desktop.getNumberOfChildFiles (juce::File::findFiles));

    // The log owns its window: it goes while the desktop still exists.
    Talvo::Logging::deleteInstance();
}

TEST_F (MainComponentTest, AStalledUpdateHostHoldsTheSignInForTheChecksTimeLimitOnly)
{
    // The update host takes the request and never answers.
    ASSERT_TRUE (service.scriptFault ("/update/*", "delay=120000"));
    // The same steps as open(), written out because open() gives the sign-in dialog a fixed ten
    // seconds, while here the wait has to follow the update check's own limit.
    settings.set ("/eula_version", StartUpChain::eulaVersion());
    main = std::make_unique<MainComponent> (settings);
    window = std::make_unique<TestSupport::TestWindow> (*main, juce::Point<int> (0, 0), &lookAndFeel);
    ASSERT_TRUE (window->waitUntilMapped());

    // The request's own connect and stall limits would hold it twice as long.
    EXPECT_TRUE (
        waitUntil ([this] { return main->getLoginDialog().isShowing(); }, AutoUpdater::checkTimeLimitMs + 3000));
    // One request: the check is given up after its limit and not tried again, which would hold the
    // sign-in for a second period. The log line below shows that it was the time limit that ended
    // it.
    EXPECT_EQ (1, service.requestLog ("/update/*")["requests"].size());
    EXPECT_EQ (1, logLinesWith ("Update request given up after its time limit"));
}
