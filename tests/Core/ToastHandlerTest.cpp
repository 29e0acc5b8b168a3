// SPDX-License-Identifier: GPL-3.0-or-later
// Toasts against a private session bus started per suite, with a small notification service written for the tests
// that records every call it gets.
#include "Core/Logging.h"
#include "Core/ToastHandler.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

using Talvo::ToastService;
using Talvo::ToastTemplate;
using TestSupport::PrivateBus;
using TestSupport::SavedBusEnvironment;

namespace
{
// Turns every callback into one short string, so a test can compare a toast's whole history with a
// single list. toastDismissed (2) becomes "dismissed:2", for instance, and a wrong, repeated or
// missing event shows up in the same comparison.
struct RecordingHandler : public Talvo::ToastEventHandler
{
    void toastActionActivated (int index) override { add ("action:" + juce::String (index)); }
    void toastActivated() override { add ("activated"); }
    void toastDismissed (int reason) override { add ("dismissed:" + juce::String (reason)); }
    void toastFailed() override { add ("failed"); }

    // Appending happens under the lock, so it never overlaps the copy made in getEvents, whichever
    // thread a callback arrives on.
    void add (const juce::String& event)
    {
        const juce::ScopedLock sl (lock);
        events.add (event);
    }

    // Returns a copy that is made while the lock is held. A test can therefore poll this in a
    // waitUntil loop and compare the result without locking anything itself.
    juce::StringArray getEvents() const
    {
        const juce::ScopedLock sl (lock);
        return events;
    }

    // Guards events; add and getEvents both take it, and new code that touches the list has to do
    // the same.
    juce::CriticalSection lock;
    juce::StringArray events;
};

/** One private bus and one notification service for the whole suite. */
class NotificationBusTest : public ::testing::Test
{
protected:
    // The capabilities named here matter to the tests: with body-markup offered, the body of a
    // toast is expected to arrive escaped. A bus that doesn't start is a fatal failure of the
    // suite's set-up.
    static void SetUpTestSuite() { ASSERT_TRUE (session.start ("body,body-markup,actions")); }
    static void TearDownTestSuite() { session.stop(); }

    // The server lives as long as the suite, so calls recorded by an earlier test must go first.
    // Tests count the Notify calls and pick them by index, which works only from an empty record.
    // A derived fixture that overrides this has to call it.
    void SetUp() override { server.clearCalls(); }

    inline static TestSupport::PrivateSessionBus session;
    // Refers to the server inside session instead of a second one, so tests keep using the same
    // object after session.stop() and session.start().
    inline static TestSupport::NotificationServer& server = session.server;
    // Made anew for each test, because the framework builds a fixture object per test. As a base
    // class member it is built before a derived fixture's service and destroyed after it.
    TestSupport::Sandbox sandbox;
};

// The entry the service creates is expected to start the running program, which here is the test
// executable itself.
juce::File programFile()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// The complete text expected of a newly created entry. It is compared as one string, so the order
// of the lines, the quotes around the Exec path (Path has none) and the final newline all count.
juce::String createdEntry (const juce::String& id)
{
    return "[Desktop Entry]\nType=Application\nName=Talvo Lumora\nExec=\"" + programFile().getFullPathName()
           + "\"\nPath=" + programFile().getParentDirectory().getFullPathName() + "\nX-Talvo-Application-Id=" + id
           + "\n";
}

//======================================================================================================================
class ToastServiceTest : public NotificationBusTest
{
protected:
    // Sets the name and id but leaves initialize() to the tests: initialising writes the desktop
    // entry, and some tests look at what happens before that or when it fails.
    void SetUp() override
    {
        NotificationBusTest::SetUp();
        service.setAppName ("Talvo Lumora");
        service.setAppUserModelId ("Talvo.Talvo Lumora.Talvo Lumora.20250816");
    }

    // The file name is the application name with its space turned into a hyphen: "Talvo Lumora"
    // gives Talvo-Lumora.desktop. The same stem is expected in the desktop-entry hint of each
    // notification.
    juce::File entryFile() const
    {
        return sandbox.home().getChildFile (".local/share/applications/Talvo-Lumora.desktop");
    }

    // Shows a toast that is expected to succeed. The error starts as notShown, so a showToast that
    // reports nothing at all fails the check too. The default handler is created afresh on each
    // call, for tests that don't look at events.
    juce::int64 show (const ToastTemplate& toast,
                      std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>())
    {
        ToastService::Error error = ToastService::notShown;
        const auto id = service.showToast (toast, handler, &error);
        EXPECT_EQ (ToastService::noError, error);
        return id;
    }

    // Field 0 ends up as the notification's summary and field 1 as its body.
    static ToastTemplate twoLines (const juce::String& title, const juce::String& message)
    {
        ToastTemplate toast (ToastTemplate::text02);
        toast.textFields.set (0, title);
        toast.textFields.set (1, message);
        return toast;
    }

    // A service of the test's own, not the shared ToastService::instance() that ToastHandler works
    // with, so kept toasts and the initialised state don't carry over from one test to the next.
    ToastService service;
};

// Each case puts a file in place (or none), lets createShortcut look at it twice and compares the
// whole text afterwards. The first look gives the case's result; the second must find nothing left
// to do, which proves that what was written is also recognised when read back.
TEST_F (ToastServiceTest, DesktopEntryIsCheckedCreatedOrRewritten)
{
    const juce::String id = service.getAppUserModelId();
    struct Case
    {
        const char* name;
        std::optional<juce::String> before; // none: no file
        ToastService::ShortcutResult expected;
        juce::String after;
    };
    // The id counts only inside the [Desktop Entry] group. Spaces around its equals sign are
    // accepted, and a matching entry keeps its text untouched. A wrong id is replaced on its own
    // line, a missing one goes in right below the group's header, and the rest of the file
    // survives, although a rewrite turns \r\n into \n. Text without that group is replaced by a
    // complete new entry.
    const Case cases[] = {
        { "missing", std::nullopt, ToastService::shortcutCreated, createdEntry (id) },
        { "same id, other lines are the user's", "[Desktop Entry]\nName=Mine\nX-Talvo-Application-Id = " + id + "\n",
          ToastService::shortcutUnchanged, "[Desktop Entry]\nName=Mine\nX-Talvo-Application-Id = " + id + "\n" },
        { "previous build's id",
          "[Desktop Entry]\r\nName=Old\r\nExec=/opt/old\r\n"
          "X-Talvo-Application-Id=Talvo.Talvo Lumora.Talvo Lumora.20240101\r\n"
          "[Desktop Action x]\r\nX-Talvo-Application-Id=other group\r\n",
          ToastService::shortcutIdRewritten,
          "[Desktop Entry]\nName=Old\nExec=/opt/old\nX-Talvo-Application-Id=" + id
              + "\n[Desktop Action x]\nX-Talvo-Application-Id=other group\n" },
        { "no id", "# comment\n[Desktop Entry]\nName=Old\n", ToastService::shortcutIdRewritten,
          "# comment\n[Desktop Entry]\nX-Talvo-Application-Id=" + id + "\nName=Old\n" },
        { "id only in another group", "[Other]\nX-Talvo-Application-Id=" + id + "\n[Desktop Entry]\nName=Old\n",
          ToastService::shortcutIdRewritten,
          "[Other]\nX-Talvo-Application-Id=" + id + "\n[Desktop Entry]\nX-Talvo-Application-Id=" + id
              + "\nName=Old\n" },
        { "not a desktop entry", juce::String ("\x01\x02 garbage"), ToastService::shortcutCreated, createdEntry (id) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The previous case left its file behind, and a case without a before text must start with
        // no file.
        entryFile().deleteFile();
        if (c.before)
        {
            ASSERT_TRUE (entryFile().getParentDirectory().createDirectory());
            // The nullptr keeps JUCE from converting line endings. Its default would store \r\n
            // for each \n, and the cases written with plain \n would then test something else.
            ASSERT_TRUE (entryFile().replaceWithText (*c.before, false, false, nullptr)); // bytes as they stand
        }

        EXPECT_EQ (c.expected, service.createShortcut());
        EXPECT_EQ (c.after, entryFile().loadFileAsString());
        EXPECT_EQ (ToastService::shortcutUnchanged, service.createShortcut()) << "a second look finds it as written";
    }
}

TEST_F (ToastServiceTest, DesktopEntryThatCannotBeWritten)
{
    // A folder where the file belongs: neither readable as an entry nor replaceable (also for root).
    ASSERT_TRUE (entryFile().createDirectory());
    EXPECT_EQ (ToastService::shortcutCreateFailed, service.createShortcut());

    // Without XDG_DATA_HOME and HOME there is no applications folder at all.
    ::unsetenv ("XDG_DATA_HOME");
    ::setenv ("HOME", "relative", 1);
    // HOME holds a relative path here, which counts as no home folder; the answer is an empty File
    // and not a path below the working directory.
    EXPECT_EQ (juce::File(), service.getDesktopEntryFile());
    EXPECT_EQ (ToastService::shortcutCreateFailed, service.createShortcut());
}

// Walks one service through its failures in order: no id, an entry that can't be written, then
// success. Each failed attempt must leave the service uninitialised but able to try again.
TEST_F (ToastServiceTest, InitializationRulesAndRetry)
{
    ToastService::Error error = ToastService::noError;

    // With an empty id, both createShortcut and initialize refuse, each with its own code for the
    // missing name.
    service.setAppUserModelId ({});
    EXPECT_EQ (ToastService::shortcutNameMissing, service.createShortcut());
    EXPECT_FALSE (service.initialize (&error));
    EXPECT_EQ (ToastService::nameMissing, error);
    service.setAppUserModelId ("Talvo.Talvo Lumora.Talvo Lumora.20250816");

    ASSERT_TRUE (entryFile().createDirectory());
    EXPECT_FALSE (service.initialize (&error));
    EXPECT_EQ (ToastService::desktopEntryNotCreated, error);
    EXPECT_FALSE (service.isInitialized());
    // Before initialisation a toast gets no id at all, just -1, and nothing goes out on the bus.
    // This differs from a toast that the notification service refuses, which does get an id.
    EXPECT_EQ (-1, service.showToast (twoLines ("a", "b"), std::make_shared<RecordingHandler>(), &error));
    EXPECT_EQ (ToastService::notInitialised, error);
    EXPECT_TRUE (server.calls ("Notify").isEmpty());

    // Once the way is clear, the next attempt succeeds.
    ASSERT_TRUE (entryFile().deleteRecursively());
    EXPECT_TRUE (service.initialize (&error));
    EXPECT_EQ (ToastService::noError, error);
    EXPECT_TRUE (service.isInitialized());
    EXPECT_EQ (createdEntry (service.getAppUserModelId()), entryFile().loadFileAsString());

    // A missing handler is refused with -1 even though the service is now initialised.
    EXPECT_EQ (-1, service.showToast (twoLines ("a", "b"), nullptr, &error));
    EXPECT_EQ (ToastService::handlerMissing, error);
}

TEST_F (ToastServiceTest, TwoLineToastReachesTheNotificationService)
{
    ASSERT_TRUE (service.initialize());
    const auto id = show (twoLines ("Download Complete", "Strings & Keys <Pro> have completed downloading."));
    EXPECT_GE (id, 0);
    // The id is carried in 64 bits but stays within an unsigned 32-bit range, 0 to 4294967295,
    // which leaves -1 free to mean that there is no toast.
    EXPECT_LE (id, (juce::int64) 0xffffffff);

    const auto notify = server.calls ("Notify");
    ASSERT_EQ (1, notify.size());
    const auto& call = notify.getReference (0);
    EXPECT_EQ (juce::String ("Talvo Lumora"), call["app_name"].toString());
    EXPECT_EQ (juce::String ("Download Complete"), call["summary"].toString());
    // This service reads the body as markup, so the text must arrive escaped to show as written.
    EXPECT_EQ (juce::String ("Strings &amp; Keys &lt;Pro&gt; have completed downloading."), call["body"].toString());
    EXPECT_EQ (0, call["actions"].size());
    EXPECT_EQ (juce::String ("Talvo-Lumora"), call["hints"]["desktop-entry"].toString());
    // Counting the hints makes sure that a plain toast carries desktop-entry and nothing else,
    // such as an empty image or sound.
    EXPECT_EQ (1, call["hints"].getDynamicObject()->getProperties().size());
    // In the desktop notification protocol, -1 leaves the display time to the notification
    // service, and a replaces_id of 0 asks for a new notification instead of an update.
    EXPECT_EQ (-1, (int) call["expire_timeout"]);
    EXPECT_EQ (0, (int) call["replaces_id"]);
}

// Shows one toast with every feature set and one with text only, then checks how each feature
// appears in the Notify call, or that it is absent.
TEST_F (ToastServiceTest, TemplateFeaturesMapToTheNotification)
{
    ASSERT_TRUE (service.initialize());
    ToastTemplate toast (ToastTemplate::imageAndText04);
    toast.textFields.set (0, "Title");
    toast.textFields.set (1, "first");
    toast.textFields.set (2, "second");
    toast.actionLabels = { "Open", "Later" };
    toast.imagePath = "/opt/images/cover art.png";
    toast.audioPath = "/opt/sounds/done.oga";
    toast.audioOption = ToastTemplate::silentAudio;
    toast.attributionText = "via Lumora";
    toast.expiration = 5000;
    show (toast);

    ToastTemplate textOnly (ToastTemplate::text01);
    textOnly.textFields.set (0, "Only a title");
    textOnly.imagePath = "/opt/images/ignored.png"; // text-only types carry no image
    textOnly.duration = ToastTemplate::longDuration;
    show (textOnly);

    const auto notify = server.calls ("Notify");
    ASSERT_EQ (2, notify.size());
    const auto& full = notify.getReference (0);
    EXPECT_EQ (juce::String ("Title"), full["summary"].toString());
    // The lines after the title are joined with newlines, and the attribution comes last as a line
    // of its own.
    EXPECT_EQ (juce::String ("first\nsecond\nvia Lumora"), full["body"].toString());
    // Actions travel as a flat list of key and label pairs, the key being the label's index.
    // "Later" has key "1", and pressing it comes back as toastActionActivated (1). Both sides pass
    // through the same JSON printer, so formatting can't make them differ.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse ("[\"0\",\"Open\",\"1\",\"Later\"]")),
               juce::JSON::toString (full["actions"]));
    // The image path is sent as a file URI, so its space becomes %20, while the sound file below
    // stays a plain path.
    EXPECT_EQ (juce::String ("file:///opt/images/cover%20art.png"), full["hints"]["image-path"].toString());
    EXPECT_EQ (juce::String ("/opt/sounds/done.oga"), full["hints"]["sound-file"].toString());
    EXPECT_TRUE ((bool) full["hints"]["suppress-sound"]);
    EXPECT_EQ (5000, (int) full["expire_timeout"]);

    const auto& plain = notify.getReference (1);
    EXPECT_EQ (juce::String ("Only a title"), plain["summary"].toString());
    EXPECT_EQ (juce::String (""), plain["body"].toString());
    EXPECT_FALSE (plain["hints"].hasProperty ("image-path"));
    // No expiration was set on this toast; the 25000 ms come from longDuration.
    EXPECT_EQ (25000, (int) plain["expire_timeout"]);
}

TEST_F (ToastServiceTest, EventsReachTheToastsHandler)
{
    ASSERT_TRUE (service.initialize());
    struct Case
    {
        const char* name;
        const char* method;
        const char* argument;
        juce::int64 expiration;
        const char* expected;
    };
    // The argument of Dismiss is the protocol's closing reason: 1 for expired, 2 for closed by the
    // user, 4 for undefined. The handler gets other numbers: 0 for the user and 2 for expiry. The
    // fourth row is the special one: reason 2 normally gives "dismissed:0", but with an expiration
    // of 1 ms that has already passed the same closure is reported as "dismissed:2".
    const Case cases[] = {
        { "closed by the user", "Dismiss", "uint32:2", 0, "dismissed:0" },
        { "expired", "Dismiss", "uint32:1", 0, "dismissed:2" },
        { "closed for an unnamed reason", "Dismiss", "uint32:4", 0, "dismissed:0" },
        { "closed by the user after its expiration", "Dismiss", "uint32:2", 1, "dismissed:2" },
        { "button", "Invoke", "string:1", 0, "action:1" },
        { "click", "Invoke", "string:default", 0, "activated" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clearing inside the loop makes index 0 below this case's own Notify call.
        server.clearCalls();
        auto handler = std::make_shared<RecordingHandler>();
        auto toast = twoLines ("t", "m");
        toast.expiration = c.expiration;
        const auto shownAt = juce::Time::currentTimeMillis();
        show (toast, handler);
        // This is the number the notification service gave out, not the id that showToast returns.
        // The control calls to the server need this one.
        const int notificationId = server.calls ("Notify")[0]["id"];
        // Counted from just before the toast was shown. In the row with an expiration of 1 ms the
        // closure must come after that time, or it would be reported as an ordinary dismissal by
        // the user.
        ASSERT_TRUE (TestSupport::waitUntil ([&] { return juce::Time::currentTimeMillis() > shownAt + c.expiration; }));

        ASSERT_TRUE (server.control (c.method, { "uint32:" + juce::String (notificationId), c.argument }));
        EXPECT_TRUE (TestSupport::waitUntil ([&] { return ! handler->getEvents().isEmpty(); }));
        EXPECT_EQ (juce::StringArray (c.expected), handler->getEvents());
    }
}

TEST_F (ToastServiceTest, ToastClosedAtOnceIsStillReported)
{
    // The closure may arrive while the caller still waits for the toast's number: it must not be lost.
    ASSERT_TRUE (service.initialize());
    ASSERT_TRUE (server.control ("SetMode", { "string:close-at-once" }));
    auto handler = std::make_shared<RecordingHandler>();
    show (twoLines ("t", "m"), handler);
    // The server is shared by the suite, so the test puts its mode back before the checks that
    // follow.
    ASSERT_TRUE (server.control ("SetMode", { "string:normal" }));

    EXPECT_TRUE (TestSupport::waitUntil ([&] { return ! handler->getEvents().isEmpty(); }));
    EXPECT_EQ (juce::StringArray ("dismissed:0"), handler->getEvents());
}

TEST_F (ToastServiceTest, ClosuresAnnouncedByAnotherSenderAreIgnored)
{
    ASSERT_TRUE (service.initialize());
    auto handler = std::make_shared<RecordingHandler>();
    show (twoLines ("t", "m"), handler);
    const int notificationId = server.calls ("Notify")[0]["id"];

    // The same signal, sent by a program that is not the notification service.
    ASSERT_EQ (0,
               TestSupport::runProcess ({ "dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications.NotificationClosed",
                                          "uint32:" + juce::String (notificationId), "uint32:2" }));
    // Then a real event: once it has arrived, the forged one would have too.
    ASSERT_TRUE (server.control ("Invoke", { "uint32:" + juce::String (notificationId), "string:default" }));
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return ! handler->getEvents().isEmpty(); }));
    // Had the forged closure been accepted, the list would hold "dismissed:0" as well, since it
    // carried reason 2.
    EXPECT_EQ (juce::StringArray ("activated"), handler->getEvents());
}

// Separates the two sets of ids: hideToast takes the service's own id, while closedIds lists the
// notification numbers that the server was asked to close.
TEST_F (ToastServiceTest, HidingAndClearingCloseTheKeptToasts)
{
    EXPECT_FALSE (service.hideToast (1)) << "not initialised";
    ASSERT_TRUE (service.initialize());

    const auto first = show (twoLines ("1", "m"));
    const auto second = show (twoLines ("2", "m"));
    const auto third = show (twoLines ("3", "m"));
    const auto notify = server.calls ("Notify");
    ASSERT_EQ (3, notify.size());

    EXPECT_TRUE (service.hideToast (first));
    EXPECT_EQ ((std::vector<int> { (int) notify[0]["id"] }), server.closedIds());
    EXPECT_FALSE (service.hideToast (first)) << "forgotten once hidden";
    // Flipping some bits yields an id that is certain to differ from the first toast's.
    EXPECT_FALSE (service.hideToast (first ^ 0x5a5a5a5a)) << "never shown";

    // A toast the user dismissed stays kept: clearing still closes it.
    ASSERT_TRUE (server.dismiss (notify[1]["id"], 2));
    service.clear();
    auto closed = server.closedIds();
    // The first element comes from hideToast above and must stay in front, so sorting starts after
    // it. The expected list relies on the server numbering its notifications upwards.
    std::sort (closed.begin() + 1, closed.end()); // the kept ones close in the order of the service's own ids
    EXPECT_EQ ((std::vector<int> { (int) notify[0]["id"], (int) notify[1]["id"], (int) notify[2]["id"] }), closed);
    EXPECT_FALSE (service.hideToast (second));
    EXPECT_FALSE (service.hideToast (third));
}

// A refusal is reported in two ways, by the error code and by toastFailed on the handler, yet the
// caller still receives a valid id. The single Notify call shows that there is no second attempt.
TEST_F (ToastServiceTest, RefusedToastKeepsItsId)
{
    ASSERT_TRUE (service.initialize());
    ASSERT_TRUE (server.control ("SetMode", { "string:refuse" }));
    auto handler = std::make_shared<RecordingHandler>();
    ToastService::Error error = ToastService::noError;
    const auto id = service.showToast (twoLines ("t", "m"), handler, &error);
    ASSERT_TRUE (server.control ("SetMode", { "string:normal" }));

    EXPECT_GE (id, 0);
    EXPECT_EQ (ToastService::notShown, error);
    EXPECT_EQ (juce::StringArray ("failed"), handler->getEvents());
    EXPECT_EQ (1, server.calls ("Notify").size());

    // Kept, though there is nothing to close.
    EXPECT_FALSE (service.hideToast (id));
    EXPECT_TRUE (server.closedIds().empty());
}

TEST_F (ToastServiceTest, ServiceThatNeverAnswersDoesNotHoldTheCaller)
{
    ASSERT_TRUE (service.initialize());
    ASSERT_TRUE (server.control ("SetMode", { "string:silent" }));
    ToastService::Error error = ToastService::noError;
    const TestSupport::WorkingTime call;
    const auto id = service.showToast (twoLines ("t", "m"), std::make_shared<RecordingHandler>(), &error);
    // Read before the mode is put back, so that the time of that control call isn't counted.
    const auto elapsed = call.elapsedMs();
    ASSERT_TRUE (server.control ("SetMode", { "string:normal" }));

    // Silence ends like a refusal: the toast gets an id, and the error is notShown.
    EXPECT_GE (id, 0);
    EXPECT_EQ (ToastService::notShown, error);
    // Far below the bus's own 25 s default, which would hold the message thread.
    EXPECT_LT (elapsed, 10000.0);
}

TEST_F (ToastServiceTest, ToastsOfAGoneServiceAreNeverClosedOnANewOne)
{
    ASSERT_TRUE (service.initialize());
    const auto beforeServiceRestart = show (twoLines ("1", "m"));

    // A new notification service counts its ids afresh: closing "our" id there would close someone else's toast.
    server.stop();
    // The restarted server offers body alone; the full set of capabilities returns with
    // session.start further down.
    ASSERT_TRUE (server.start (server.log, "body"));
    ASSERT_TRUE (service.isCompatible());
    EXPECT_FALSE (service.hideToast (beforeServiceRestart));
    EXPECT_TRUE (server.closedIds().empty());

    // The same after the whole bus went away: the service connects to the new one.
    const auto beforeBusRestart = show (twoLines ("2", "m"));
    session.stop();
    ASSERT_TRUE (session.start ("body,body-markup,actions"));

    ASSERT_TRUE (service.isCompatible());
    EXPECT_FALSE (service.hideToast (beforeBusRestart));
    EXPECT_TRUE (server.closedIds().empty());

    const auto afterRestart = show (twoLines ("3", "m"));
    // The record begins again with the restarted server, so just the third toast is in it. Hiding
    // that one must work, which shows that the service has dropped the old toasts and not its
    // ability to close new ones.
    ASSERT_EQ (1, server.calls ("Notify").size());
    EXPECT_TRUE (service.hideToast (afterRestart));
    EXPECT_EQ ((std::vector<int> { (int) server.calls ("Notify")[0]["id"] }), server.closedIds());
}

TEST (ToastServiceIds, ApplicationUserModelId)
{
    EXPECT_EQ (juce::String ("Talvo.Talvo Lumora.Talvo Lumora.20250816"),
               ToastService::makeAppUserModelId ("Talvo", "Talvo Lumora", "Talvo Lumora", "20250816"));
    EXPECT_EQ (juce::String ("Talvo.Lumora.Sub"), ToastService::makeAppUserModelId ("Talvo", "Lumora", "Sub", ""));
    // An empty part ends the id: without a third part the date is left out too, although one is
    // given.
    EXPECT_EQ (juce::String ("Talvo.Lumora"), ToastService::makeAppUserModelId ("Talvo", "Lumora", "", "20250816"));
}

//======================================================================================================================
class ToastHandlerTest : public NotificationBusTest
{
};

TEST_F (ToastHandlerTest, HideAllBeforeAnyToastDoesNothing)
{
    // ToastHandler uses one service for the whole process, and once a toast has initialised it the
    // precondition of this test can't be met again. Whether that has happened depends on the order
    // in which the tests run.
    if (ToastService::instance().isInitialized())
        GTEST_SKIP() << "an earlier test of this process showed a toast";

    Talvo::ToastHandler::hideAllToasts();
    EXPECT_FALSE (ToastService::instance().isInitialized());
    EXPECT_TRUE (server.calls().isEmpty());
    EXPECT_TRUE (sandbox.find ("*.desktop").isEmpty());
}

TEST_F (ToastHandlerTest, DownloadCompleteToastsAreShownAndHiddenAtShutdown)
{
    Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", "Strings has completed downloading.");
    Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", "Keys and Pads have completed downloading.");

    // The id's last part is the compilation date as year, month and day; 16 August 2025 would give
    // 20250816.
    const auto buildDate = juce::Time::getCompilationDate().formatted ("%Y%m%d");
    EXPECT_EQ (juce::String ("Talvo.Talvo Lumora.Talvo Lumora.") + buildDate,
               ToastService::instance().getAppUserModelId());

    const auto notify = server.calls ("Notify");
    ASSERT_EQ (2, notify.size());
    const char* messages[] = { "Strings has completed downloading.", "Keys and Pads have completed downloading." };
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (juce::String ("Talvo Lumora"), notify[i]["app_name"].toString());
        EXPECT_EQ (juce::String ("Download Complete"), notify[i]["summary"].toString());
        EXPECT_EQ (juce::String (messages[i]), notify[i]["body"].toString());
        EXPECT_EQ (juce::String ("Talvo-Lumora"), notify[i]["hints"]["desktop-entry"].toString());
    }

    const auto ids = Talvo::ToastHandler::getShownToastIds();
    ASSERT_EQ (2, ids.size());
    EXPECT_NE (ids[0], ids[1]);
    EXPECT_GE (ids[0], 0);

    // Also leaves the process-wide list empty for the tests that follow.
    Talvo::ToastHandler::hideAllToasts();
    EXPECT_EQ ((std::vector<int> { (int) notify[0]["id"], (int) notify[1]["id"] }), server.closedIds());
    EXPECT_TRUE (Talvo::ToastHandler::getShownToastIds().isEmpty());
}

TEST_F (ToastHandlerTest, DismissedToastLeavesTheList)
{
    for (auto* message : { "A", "B", "C" })
        Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", message);
    const auto ids = Talvo::ToastHandler::getShownToastIds();
    const auto notify = server.calls ("Notify");
    ASSERT_EQ (3, ids.size());
    ASSERT_EQ (3, notify.size());

    ASSERT_TRUE (server.dismiss (notify[1]["id"], 2));
    // The closure arrives as a signal some time after dismiss returns, so the list is polled until
    // it has shrunk.
    EXPECT_TRUE (TestSupport::waitUntil ([&] { return Talvo::ToastHandler::getShownToastIds().size() == 2; }));
    EXPECT_EQ (juce::Array<juce::int64> (ids[0], ids[2]), Talvo::ToastHandler::getShownToastIds());

    // The listed toasts are hidden one by one, then the service closes what it still keeps.
    Talvo::ToastHandler::hideAllToasts();
    // The dismissed toast, shown second, is closed last: it has left the handler's list, but the
    // service still keeps it.
    EXPECT_EQ ((std::vector<int> { (int) notify[0]["id"], (int) notify[2]["id"], (int) notify[1]["id"] }),
               server.closedIds());
    EXPECT_TRUE (Talvo::ToastHandler::getShownToastIds().isEmpty());
}

// The closure can come before showToast has the new id to put on its list. An id added after that
// would never be removed, so the list has to end up empty.
TEST_F (ToastHandlerTest, ToastClosedAtOnceLeavesNoIdBehind)
{
    ASSERT_TRUE (server.control ("SetMode", { "string:close-at-once" }));
    Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", "Strings has completed downloading.");
    ASSERT_TRUE (server.control ("SetMode", { "string:normal" }));
    ASSERT_EQ (1, server.calls ("Notify").size());

    EXPECT_TRUE (TestSupport::waitUntil ([] { return Talvo::ToastHandler::getShownToastIds().isEmpty(); }));
    Talvo::ToastHandler::hideAllToasts();
}

//======================================================================================================================
/** Places without a notification service: nothing is shown, nothing is written, nothing fails. */
class ToastsWithoutService : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Created before the bus starts and dropped after it has stopped, so that all changes this
        // suite makes to the bus variables fall within its lifetime. That is why it is held by
        // pointer: a plain static object would live from program start to program end.
        environment = std::make_unique<SavedBusEnvironment>();
        ASSERT_TRUE (bus.start());
    }

    static void TearDownTestSuite()
    {
        bus.stop();
        environment.reset();
    }

    inline static std::unique_ptr<SavedBusEnvironment> environment;
    inline static PrivateBus bus; // a bus on which nobody offers notifications
    TestSupport::Sandbox sandbox;
};

TEST_F (ToastsWithoutService, NothingIsShownAndNothingFails)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> address; // none: unset
    };
    // Three different ways to have no notification service: no address, an address where no socket
    // exists, and a working bus without the service. The runtime folder is unset for all of them,
    // because a bus can also be found through it.
    const Case cases[] = {
        { "no bus named", std::nullopt },
        { "the named bus is not there", "unix:path=" + sandbox.root().getChildFile ("no-bus").getFullPathName() },
        { "a bus without notification service", bus.address },
    };

    ::unsetenv ("XDG_RUNTIME_DIR");
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.address)
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", c.address->toRawUTF8(), 1);
        else
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");

        // A new service per case, so no connection made under the previous address is reused.
        ToastService service;
        service.setAppName ("Talvo Lumora");
        service.setAppUserModelId ("Talvo.Talvo Lumora.Talvo Lumora.20250816");
        ToastService::Error error = ToastService::noError;
        EXPECT_FALSE (service.isCompatible());
        EXPECT_EQ (ToastService::shortcutUnsupported, service.createShortcut());
        EXPECT_FALSE (service.initialize (&error));
        EXPECT_EQ (ToastService::unsupported, error);

        // Compared with the list as it was, not with an empty one, because the list belongs to the
        // process and not to this test.
        const auto listed = Talvo::ToastHandler::getShownToastIds();
        Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", "Strings has completed downloading.");
        EXPECT_EQ (listed, Talvo::ToastHandler::getShownToastIds());
        Talvo::ToastHandler::hideAllToasts();

        EXPECT_TRUE (sandbox.find ("*.desktop").isEmpty());
    }
}
//======================================================================================================================
/** A file of /proc as text; what was read before the process went, which may be nothing. (A stream's iterator would
    throw instead, when the process ends between the open and the read.) */
std::string readProcFile (const juce::File& file)
{
    std::string text;
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // An empty text stands for every failure to open, such as a process that has ended or one
    // whose file this user may not read. The callers then simply find no match.
    if (fd < 0)
        return text;
    char buffer[4096];
    // Reads in pieces until nothing more comes, since files in /proc don't announce their size. A
    // read error ends the loop just like the end of the file and keeps what has arrived.
    for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) got);
    ::close (fd);
    return text;
}

/** The process table now: "<name>:<pid>" of every other process that runs one of the programs or whose environment
    holds the entry. */
juce::StringArray processes (const std::set<std::string>& programs, const std::string& environmentEntry = {})
{
    juce::StringArray found;
    for (const auto& folder : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = folder.getFileName();
        // Folders named with digits alone are processes. This process is left out, because the
        // rerun of the test below carries the mark itself.
        if (! pid.containsOnly ("0123456789") || pid.getIntValue() == (int) ::getpid())
            continue;
        auto name = readProcFile (folder.getChildFile ("comm"));
        // The comm file ends in a newline, which would spoil the lookup in the set. If the text is
        // empty, find returns npos and substr gives back an empty name.
        name = name.substr (0, name.find ('\n'));

        auto matches = programs.count (name) > 0;
        const auto environment = readProcFile (folder.getChildFile ("environ"));
        // The environment is a run of entries that each end in a zero byte. With "A=1\0B=2\0" the
        // first pass compares positions 0 to 3, the next 4 to 7, and then start is 8 and the loop
        // ends. Whole entries are compared, so "A=1" doesn't match "A=12". The min covers a last
        // entry without its zero byte.
        for (size_t start = 0; ! matches && ! environmentEntry.empty() && start < environment.size();)
        {
            const auto end = std::min (environment.find ('\0', start), environment.size());
            matches = environment.compare (start, end - start, environmentEntry) == 0;
            start = end + 1;
        }
        if (matches)
            found.add (juce::String (name) + ":" + pid);
    }
    return found;
}

/** Shows three toasts, then says on stderr how often the log told of the missing bus, and ends the process. */
[[noreturn]] void showToastsAndCountTheBusLines()
{
    // Several toasts are needed to tell a message given once from one given for each toast.
    for (int i = 0; i < 3; ++i)
        Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", "Strings has completed downloading.");
    int lines = 0;
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        lines += entry.text.startsWith ("No session bus") ? 1 : 0;
    // The full stop after the number is part of what the test matches: it keeps "1" from also
    // matching a count such as 12.
    std::fprintf (stderr, "lines about the missing bus: %d.\n", lines);
    std::fflush (stderr);
    std::_Exit (0);
}

/** A program started outside a desktop session (no bus address, no runtime folder), run as a process of its own:
    asking libdbus for "the session bus" would launch a bus (dbus-launch --autolaunch, which needs only an X display)
    that outlives the program. The toasts ask for no bus, show nothing and say so once. */
TEST (ToastsOutsideASession, StartNoBusAndSayItOnce)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe"); // a fresh process: JUCE's threads run in this one
    TestSupport::Sandbox sandbox;
    const std::set<std::string> busPrograms { "dbus-launch", "dbus-daemon" };
    // Used only in the failure message, to show which bus programs were already running.
    const auto before = processes (busPrograms);

    SavedBusEnvironment environment;
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv ("XDG_RUNTIME_DIR");
    // What the program starts inherits this mark and carries it in the process table after the program has ended;
    // buses of suites running beside this one carry none. The program runs this test again up to its statement: it
    // keeps the mark it was given.
    const char* given = std::getenv ("LUMORA_TOAST_PROBE");
    // The test's first run makes a fresh mark; the rerun finds it in its environment and must
    // reuse it. With a mark of its own, whatever the rerun left behind would carry a value that
    // the first run doesn't search for.
    const auto token = given != nullptr ? std::string (given) : juce::Uuid().toString().toStdString();
    ::setenv ("LUMORA_TOAST_PROBE", token.c_str(), 1);
    EXPECT_EXIT (showToastsAndCountTheBusLines(), ::testing::ExitedWithCode (0), "lines about the missing bus: 1\\.");
    ::unsetenv ("LUMORA_TOAST_PROBE");

    // With no program names given, a process is found by its mark alone, whatever it is called.
    const auto left = processes ({}, "LUMORA_TOAST_PROBE=" + token);
    EXPECT_TRUE (left.isEmpty()) << "outlived the program: " << left.joinIntoString (", ")
                                 << "; bus programs before: " << before.joinIntoString (", ")
                                 << "; after: " << processes (busPrograms).joinIntoString (", ");
    // Says in the output that a pass proves less here, since no bus could have been launched
    // without a display.
    if (std::getenv ("DISPLAY") == nullptr)
        std::printf ("No X display: an automatic launch would have failed anyway.\n");
}
} // namespace
