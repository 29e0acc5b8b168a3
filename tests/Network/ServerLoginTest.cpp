// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/ServerLogin.h"
#include "Core/KnownFolders.h"
#include "Network/ServiceFixture.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <thread>

using Talvo::DownloadManager;
using Talvo::ServerLogin;
using TestSupport::waitUntil;

namespace
{
// Gives the permission bits together with setuid, setgid and sticky, because 07777 masks away the
// file type that st_mode also holds. A path that cannot be examined gives -1, which equals no
// mode, so a check for 0600 fails on a missing file instead of passing by accident.
int modeOf (const juce::File& f)
{
    struct stat info = {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// The account the reference service accepts. The "@" matters to the form test, which expects it
// escaped as %40.
const juce::String demoUser ("demo@talvo.test"), demoPassword ("lumora-demo");

// Login objects made in one test share the data folder, so a second object sees what the first
// left on disk. That is how these tests imitate a restart.
class ServerLoginTest : public NetworkTests::ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        dataFolder = Talvo::applicationDataFolder();
    }

    // An empty root stands for the running service. Nothing is cached here: each call builds a new
    // object that reads the stored files afresh.
    std::unique_ptr<ServerLogin> makeLogin (const juce::String& root = {})
    {
        return std::make_unique<ServerLogin> (dataFolder, "lumora", root.isEmpty() ? service.rootAddress() : root);
    }

    /** A request of the object, waited for; its completion's result. */
    template <typename Start>
    std::optional<DownloadManager::DownloadResult> await (Start&& start)
    {
        // The completion fills this local through a reference, so the optional stays empty until
        // the reply has been handled. An empty return therefore means that no completion came
        // within 20 seconds.
        std::optional<DownloadManager::DownloadResult> result;
        const auto id = start ([&] (DownloadManager::DownloadResult r) { result = std::move (r); });
        // A request that was started has an id of 1 or more, while -1 means nothing was sent.
        // EXPECT is used because a fatal ASSERT needs a function returning void.
        EXPECT_GE (id, 1);
        EXPECT_TRUE (waitUntil ([&] { return result.has_value(); }, 20000));
        return result;
    }

    // The returned result tells only how the transfer went. Whether the account was accepted is
    // read from getLastError(), since a refused password still comes with ok set.
    std::optional<DownloadManager::DownloadResult> signIn (ServerLogin& login, const juce::String& user,
                                                           const juce::String& password)
    {
        return await ([&] (auto done) { return login.loginWithCredentials (user, password, {}, done); });
    }

    /** Signed in as the demo user, with the account files written. */
    std::unique_ptr<ServerLogin> signedIn()
    {
        auto login = makeLogin();
        const auto result = signIn (*login, demoUser, demoPassword);
        // The has_value() test must come first, so that a timeout is reported as a failure and the
        // empty optional is never dereferenced.
        EXPECT_TRUE (result.has_value() && result->ok && login->getLastError().empty());
        return login;
    }

    juce::File file (const juce::String& name) const { return dataFolder.getChildFile (name); }

    juce::File dataFolder;
};
} // namespace

TEST_F (ServerLoginTest, SignInSendsTheFormBodyOfItsArguments)
{
    struct Case
    {
        // Shown by SCOPED_TRACE, so that a failure in the shared loop tells which row it belongs
        // to.
        const char* name;
        juce::String user, password;
        const char* method;
        juce::String body;
    };
    // Each non-empty field adds "&name=value", so the body starts with "&". A space becomes %20
    // and not "+", and parentheses are escaped too: "d(e)" is sent as "d%28e%29". An empty
    // password drops its field, and without a user name no form is sent at all, which turns the
    // request into a GET.
    const Case cases[] = {
        { "name_and_password", demoUser, demoPassword, "POST", "&username=demo%40talvo.test&password=lumora-demo" },
        { "characters_that_would_split_the_form", "a b&c=d(e)", "p w&=()", "POST",
          "&username=a%20b%26c%3Dd%28e%29&password=p%20w%26%3D%28%29" },
        { "empty_password", demoUser, "", "POST", "&username=demo%40talvo.test" },
        { "password_without_name", "", "secret", "GET", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The request log has to start empty for each row, or the count of one below would include
        // the sign-ins of earlier rows.
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (dataFolder.deleteRecursively()); // no avatar, no cookies from the case before
        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login, c.user, c.password).has_value());

        const auto sent = requests ("/login/lumora/");
        ASSERT_EQ (1, sent.size());
        EXPECT_EQ (juce::String (c.method), sent[0]["method"].toString());
        EXPECT_EQ (c.body, sent[0]["body"].toString());
        EXPECT_FALSE (sent[0]["headers"].hasProperty ("cookie"));
    }
}

TEST_F (ServerLoginTest, SuccessStoresTheAccountPrivatelyAndItsCookies)
{
    auto login = makeLogin();
    EXPECT_EQ (-1, login->getPendingRequestId());
    std::optional<DownloadManager::DownloadResult> result;
    const auto id = login->loginWithCredentials (demoUser, demoPassword, {}, [&] (auto r) { result = std::move (r); });
    // Compared before any waiting, while the request is still under way. Once the completion has
    // run, the same call gives -1 again.
    EXPECT_EQ (id, login->getPendingRequestId());
    ASSERT_TRUE (waitUntil ([&] { return result.has_value(); }, 20000));

    EXPECT_TRUE (result->ok);
    EXPECT_EQ ("", login->getLastError());
    EXPECT_EQ (-1, login->getPendingRequestId());
    EXPECT_EQ ("demo@talvo.test", login->getUsername());
    EXPECT_EQ ("Demo", login->getFirstname());
    EXPECT_EQ ("Demo Talvo", login->getFullname());

    // The credentials as the service sent them, indented by 4.
    const auto credentials = file ("credentials_lumora.json");
    EXPECT_TRUE (credentials.loadFileAsString().contains ("\n    \"firstname\": \"Demo\""));
    EXPECT_EQ (login->getAvatarFile(), file ("avatar.png"));
    juce::MemoryBlock avatar;
    ASSERT_TRUE (file ("avatar.png").loadFileAsData (avatar));
    // A PNG file starts with the byte 0x89 and the letters PNG. The hex escape ends by itself at
    // the "P", which is no hex digit.
    EXPECT_TRUE (avatar.toString().startsWith ("\x89PNG"));

    // Both cookies for this run, only the one with an expiry on disk, without it.
    const auto session = login->getCookieHeader()
                             .fromFirstOccurrenceOf ("lumora_session=", false, false)
                             .upToFirstOccurrenceOf (";", false, false);
    // Guards the comparison below: if the cookie were missing its value, the extracted text would
    // be empty and the rebuilt header would still match.
    EXPECT_EQ (48, session.length());
    EXPECT_EQ ("Cookie: lumora_session=" + session + "; talvo_region=eu", login->getCookieHeader());
    const auto stored = juce::JSON::parse (file ("cookies_lumora.json"));
    // Both sides are compared as one-line JSON text, because two juce::var objects compare equal
    // only when they hold the same object, not the same contents.
    EXPECT_TRUE (juce::JSON::toString (stored, true)
                 == juce::JSON::toString (object ({ { "lumora_session", object ({ { "value", session } }) } }), true))
        << file ("cookies_lumora.json").loadFileAsString();

    // The session lives in these files: nobody else may read them.
    EXPECT_EQ (0700, modeOf (dataFolder));
    for (const auto* name : { "credentials_lumora.json", "cookies_lumora.json", "avatar.png" })
        EXPECT_EQ (0600, modeOf (file (name))) << name;
}

TEST_F (ServerLoginTest, ANewObjectSignsInWithTheStoredCookies)
{
    juce::MemoryBlock avatar;
    {
        // The first object is gone at the end of this block, so the second one can only learn the
        // account from the files.
        const auto first = signedIn();
        ASSERT_TRUE (file ("avatar.png").loadFileAsData (avatar));
    }
    // The log is not reset within this test. The earlier sign-in stays in it, and the new request
    // is the last entry, at index signInsBefore.
    const auto signInsBefore = requests ("/login/lumora/").size();
    const auto session = juce::JSON::parse (file ("cookies_lumora.json"))["lumora_session"]["value"].toString();

    auto restarted = makeLogin(); // as after a restart of the program
    EXPECT_EQ ("demo@talvo.test", restarted->getUsername());
    // talvo_region had no expiry and was never written to disk, so a new object starts with the
    // session cookie alone. The reply to the cookie sign-in brings the region back, as the last
    // check shows.
    EXPECT_EQ ("Cookie: lumora_session=" + session, restarted->getCookieHeader());

    const auto result = await ([&] (auto done) { return restarted->loginWithCookies (done); });
    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->ok);
    EXPECT_EQ ("", restarted->getLastError());

    const auto sent = requests ("/login/lumora/");
    ASSERT_EQ (signInsBefore + 1, sent.size());
    const auto& request = sent.getReference (sent.size() - 1);
    EXPECT_EQ (juce::String ("POST"), request["method"].toString());
    // A cookie sign-in carries no name or password. Its form holds the MD5 of the stored avatar's
    // bytes, and the session travels in the Cookie header.
    EXPECT_EQ ("&avatar=" + juce::MD5 (avatar).toHexString(), request["body"].toString());
    EXPECT_EQ ("lumora_session=" + session, request["headers"]["cookie"].toString());
    EXPECT_EQ ("Cookie: lumora_session=" + session + "; talvo_region=eu", restarted->getCookieHeader());
}

TEST_F (ServerLoginTest, WrongPasswordGivesTheServiceMessageAndStoresNothing)
{
    auto login = makeLogin();
    const auto result = signIn (*login, demoUser, "not the password");
    ASSERT_TRUE (result.has_value());
    // The service answered properly, so the transfer counts as successful. The refusal shows only
    // in the error text.
    EXPECT_TRUE (result->ok);
    EXPECT_EQ ("Wrong user name or password.", login->getLastError());
    EXPECT_EQ (juce::String (""), login->getCookieHeader());
    EXPECT_FALSE (file ("credentials_lumora.json").exists());
    EXPECT_FALSE (file ("avatar.png").exists());
    // With no cookies there is nothing to sign in with, so the call returns -1 and drops the
    // completion. The single logged request below is the refused password.
    EXPECT_EQ (-1, login->loginWithCookies ([] (auto) { FAIL() << "nothing was sent"; }));
    EXPECT_EQ (1, requests ("/login/*").size());
}

TEST_F (ServerLoginTest, SignOutForgetsTheCookiesWhateverTheServiceAnswers)
{
    auto login = signedIn();
    // Kept before the failing sign-in and the logout. The logout request is later expected to
    // carry exactly this header, so a refused password must leave the cookies of the earlier
    // sign-in in place.
    const auto header = login->getCookieHeader();
    const auto sessionCookie =
        header.fromFirstOccurrenceOf ("Cookie: ", false, false).upToFirstOccurrenceOf (";", false, false);
    // An error to be cleared by the sign-out reply, so that its handling can be seen.
    ASSERT_TRUE (signIn (*login, demoUser, "wrong").has_value());
    ASSERT_FALSE (login->getLastError().empty());

    login->logout();
    // The store and its file are emptied at once, without waiting for the reply. The request
    // itself must still carry the old cookies, or the service could not tell which session to end.
    EXPECT_EQ (juce::String (""), login->getCookieHeader());
    EXPECT_FALSE (file ("cookies_lumora.json").exists());
    ASSERT_TRUE (waitUntil ([&] { return login->getLastError().empty(); }, 20000));

    const auto sent = requests ("/logout/");
    ASSERT_EQ (1, sent.size());
    EXPECT_EQ (juce::String ("GET"), sent[0]["method"].toString());
    EXPECT_EQ (header.fromFirstOccurrenceOf ("Cookie: ", false, false), sent[0]["headers"]["cookie"].toString());
    // Presents the old session directly to the service. The 401 shows that the session ended there
    // as well, not just in the local store.
    EXPECT_EQ (401, service.fetch ("/products/owned/", { "Cookie: " + sessionCookie }).status);
    // Checked a second time after the reply, so that cookies arriving with it cannot refill the
    // store.
    EXPECT_EQ (juce::String (""), login->getCookieHeader());
    EXPECT_EQ (-1, login->loginWithCookies ({}));
    EXPECT_EQ ("demo@talvo.test", login->getUsername()) << "the sign-in dialog offers the name again";
    EXPECT_EQ (juce::String (""), makeLogin()->getCookieHeader());
}

TEST_F (ServerLoginTest, SignOutForgetsTheCookiesWhenTheServiceCannotBeReached)
{
    // The returned object is dropped at once; only its files are wanted, for the offline object to
    // load.
    signedIn();
    auto offline = makeLogin (unreachableRoot());
    ASSERT_TRUE (offline->getCookieHeader().startsWith ("Cookie: lumora_session="));

    offline->logout();
    EXPECT_EQ (juce::String (""), offline->getCookieHeader());
    // The error text appearing is the sign that the failed transfer has been handled. The checks
    // after it show that the failure did not bring the cookies back.
    ASSERT_TRUE (waitUntil ([&] { return ! offline->getLastError().empty(); }, 20000));
    EXPECT_EQ (juce::String (""), offline->getCookieHeader());
    EXPECT_FALSE (file ("cookies_lumora.json").exists());
    EXPECT_EQ (juce::String (""), makeLogin()->getCookieHeader());
}

TEST_F (ServerLoginTest, ReplyFileNamesThatLeaveTheDataFolderAreRefused)
{
    // The last underscore of a key becomes the dot of the file name, so "a_b_txt" gives a_b.txt
    // and "_txt" gives .txt, while "nofile" has none and gives no file. Texts are Base64, "aGk="
    // being "hi", and an object is stored as JSON. The doubled backslash is a JSON escape for a
    // single one.
    const juce::String reply = R"({"status": "success",
        "../../escape_txt": "aGk=", "sub/dir_txt": "aGk=", "..\\up_txt": "aGk=", "_txt": "aGk=",
        "note_txt": "aGVsbG8=", "nofile": "aGk=", "a_b_txt": "aGk=", "~tilde_txt": "aGk=", "~root_txt": "aGk=",
        "credentials_lumora_json": {"username": "x@talvo.test"}})";
    ASSERT_TRUE (service.scriptFault ("/login/*", object ({ { "body", reply } })));

    auto login = makeLogin();
    const auto result = signIn (*login, demoUser, demoPassword);
    ASSERT_TRUE (result.has_value());
    // A refused name drops that one entry only. The sign-in succeeds and the acceptable files of
    // the same reply are written.
    EXPECT_EQ ("", login->getLastError());
    EXPECT_EQ ("x@talvo.test", login->getUsername());

    EXPECT_TRUE (sandbox.find ("escape.txt").isEmpty());
    EXPECT_TRUE (sandbox.find ("dir.txt").isEmpty());
    EXPECT_TRUE (sandbox.find ("*up.txt").isEmpty());
    // A leading "~" names a home folder, or else the working directory, to juce::File.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("~tilde.txt").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("~root.txt").exists());
    EXPECT_TRUE (sandbox.find ("~*").isEmpty());
    EXPECT_TRUE (logHas ("Refused a file name from the account service: \"~tilde.txt\""));
    EXPECT_EQ (juce::String ("hello"), file ("note.txt").loadFileAsString());
    EXPECT_EQ (juce::String ("hi"), file ("a_b.txt").loadFileAsString());
    EXPECT_EQ (juce::String ("hi"), file (".txt").loadFileAsString());
    EXPECT_EQ (0600, modeOf (file ("note.txt")));
    EXPECT_FALSE (file ("nofile").exists());
    EXPECT_TRUE (logHas ("Refused a file name from the account service: \"../../escape.txt\""));
}

TEST_F (ServerLoginTest, RepliesThatAreNoSignInAreFailuresWithAText)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* error; // "" for the generic texts
    };
    // A sign-in needs an object whose "status" is the text "success". The third row also offers
    // credentials, to show that an unknown status keeps them from being stored.
    const Case cases[] = {
        { "not_json", "<html>gateway</html>", "" },
        { "not_an_object", R"(["status", "success"])", "" },
        { "unknown_status", R"({"status": "maybe", "credentials_lumora_json": {"username": "x"}})", "" },
        { "status_not_text", R"({"status": true})", "" },
        { "error_without_message", R"({"status": "error"})", "" },
        { "error_with_empty_message", R"({"status": "error", "message": ""})", "" },
        { "error_with_message", R"({"status": "error", "message": "Service closed."})", "Service closed." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (service.scriptFault ("/login/*", object ({ { "body", c.body } })));

        auto login = makeLogin();
        const auto result = signIn (*login, demoUser, demoPassword);
        ASSERT_TRUE (result.has_value());
        EXPECT_TRUE (result->ok) << "the transfer itself worked";
        EXPECT_FALSE (login->getLastError().empty()) << "taken for a sign-in";
        // Rows with an empty error rely on the check above, which asks only for some text, so the
        // generic wording may change without touching this test.
        if (*c.error != 0)
        {
            EXPECT_EQ (std::string (c.error), login->getLastError());
        }
        EXPECT_FALSE (file ("credentials_lumora.json").exists());
    }
}

TEST_F (ServerLoginTest, StoredCookiesFollowEachReplyAsAWhole)
{
    // Written before the object is made, because the account is read on construction and the
    // cookie file is used only beside a credentials file. With just a user name stored, first and
    // full name both fall back to it.
    ASSERT_TRUE (file ("credentials_lumora.json").replaceWithText (R"({"username": "only@talvo.test"})"));
    auto login = makeLogin();
    EXPECT_EQ ("only@talvo.test", login->getFirstname());
    EXPECT_EQ ("only@talvo.test", login->getFullname());

    const juce::String date ("Wed, 21 Oct 2015 07:28:00 GMT");
    struct Case
    {
        const char* name;
        juce::String setCookie;
        juce::String header;
        juce::String file; // the cookie file's document, "" when there is none
        juce::String afterRestart;
    };
    // A comma splits cookies only where a new "name=" follows: ",b=2" starts one, while "Wed, 21
    // Oct" and "1, foo" stay whole. Only cookies with a lower-case "expires" go to disk, and the
    // past date does not discard them. An empty header leaves the previous store alone, and a
    // value with a line break costs only its own cookie.
    const Case cases[] = {
        { "expiry_date_comma", "a=1; path=/; expires=" + date + ",b=2; path=/", "Cookie: a=1; b=2",
          R"({"a": {"value": "1"}})", "Cookie: a=1" },
        { "blank_after_comma", "a=1; path=/; expires=" + date + ", b=2; path=/", "Cookie: a=1; b=2",
          R"({"a": {"value": "1"}})", "Cookie: a=1" },
        { "comma_in_value", "a=1, foo", "Cookie: a=1, foo", "", "" },
        { "capital_expires", "a=1; Expires=" + date, "Cookie: a=1", "", "" },
        { "deleted", "z=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT", "", "", "" },
        { "no_cookie_header", "", "Cookie: z=9", R"({"z": {"value": "9"}})", "Cookie: z=9" },
        { "line_break_in_value", "a=1\r\nX-Injected: yes; expires=" + date + ",b=2; expires=" + date, "Cookie: b=2",
          R"({"b": {"value": "2"}})", "Cookie: b=2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Gives each row the same starting store. Any z=9 left in a header afterwards would mean
        // that the reply was merged in and did not replace the store.
        login->storeCookies ("z=9; expires=" + date); // what the previous reply left
        login->storeCookies (c.setCookie);

        EXPECT_EQ (c.header, login->getCookieHeader());
        const auto cookieFile = file ("cookies_lumora.json");
        if (c.file.isEmpty())
        {
            EXPECT_FALSE (cookieFile.exists());
        }
        else
        {
            // Both documents are parsed and written out again, so that indentation and line breaks
            // in the file do not count.
            EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (c.file)),
                       juce::JSON::toString (juce::JSON::parse (cookieFile)));
            EXPECT_EQ (0600, modeOf (cookieFile));
        }
        EXPECT_EQ (c.afterRestart, makeLogin()->getCookieHeader()) << "a restart sees what the file holds";
    }
}

TEST_F (ServerLoginTest, CookieFileIsUsedOnlyWithACredentialsFile)
{
    const auto cookieFile = file ("cookies_lumora.json");
    const juce::String planted (R"({"a": {"value": "1"}})");
    ASSERT_TRUE (cookieFile.replaceWithText (planted));

    auto login = makeLogin();
    EXPECT_EQ (juce::String (""), login->getCookieHeader());
    EXPECT_EQ (-1, login->loginWithCookies ({}));
    // Without a credentials file the cookie lives in memory only: the header shows it, while the
    // file keeps the planted text.
    login->storeCookies ("b=2; expires=Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ (juce::String ("Cookie: b=2"), login->getCookieHeader());
    EXPECT_EQ (planted, cookieFile.loadFileAsString()) << "neither read nor written";

    // A stored file is taken only as far as it holds cookies that are safe to send.
    ASSERT_TRUE (file ("credentials_lumora.json").replaceWithText (R"({"username": "u"})"));
    // The \r\n is a JSON escape and becomes a real line break when parsed, which would start a new
    // header line. So "b" is dropped, as are "c", which is no object, and "d", whose value is a
    // number and not text. Only "a" remains.
    ASSERT_TRUE (cookieFile.replaceWithText (
        R"({"a": {"value": "1"}, "b": {"value": "2\r\nX-Injected: yes"}, "c": 3, "d": {"value": 4}})"));
    EXPECT_EQ (juce::String ("Cookie: a=1"), makeLogin()->getCookieHeader());

    // Credentials that cannot be parsed count as none, so even the good cookie "a" is no longer
    // loaded.
    ASSERT_TRUE (file ("credentials_lumora.json").replaceWithText ("not json"));
    EXPECT_EQ (juce::String (""), makeLogin()->getCookieHeader());
    EXPECT_EQ ("", makeLogin()->getUsername());
}

TEST_F (ServerLoginTest, ServerGetCarriesTheCookiesAndCancelledRequestsNeverComplete)
{
    auto login = signedIn();
    // A plain GET must not rewrite the account, so this time is compared again after the first GET
    // and at the end.
    const auto filesBefore = file ("credentials_lumora.json").getLastModificationTime();

    const auto catalogue = await ([&] (auto done) { return login->serverGet (url ("/products/owned/"), done); });
    ASSERT_TRUE (catalogue.has_value());
    EXPECT_TRUE (catalogue->ok);
    EXPECT_TRUE (juce::JSON::parse (catalogue->data.toString())["families"].isArray());
    EXPECT_EQ (-1, login->getPendingRequestId());
    EXPECT_EQ (filesBefore, file ("credentials_lumora.json").getLastModificationTime());

    ASSERT_TRUE (service.scriptFault ("/products/owned/", "delay=10000x1"));
    int completions = 0;
    login->serverGet (url ("/products/owned/"), [&] (auto) { ++completions; });
    // Waits until the service has logged the second request, the first being the catalogue above.
    // Cancelling earlier could stop it before it was ever sent, and the test would prove less.
    ASSERT_TRUE (waitUntil ([&] { return requests ("/products/owned/").size() == 2; }, 20000));
    login->cancelAllRequests();
    EXPECT_TRUE (TestSupport::staysFalseFor ([&] { return completions > 0; }, 500));
    EXPECT_FALSE (logHas ("was slow to stop"));

    // Cancelling must leave the object usable. This request completes normally, and the cancelled
    // one still has not reported by then.
    const auto later = await ([&] (auto done) { return login->serverGet (url ("/products/owned/"), done); });
    ASSERT_TRUE (later.has_value());
    EXPECT_TRUE (later->ok);
    EXPECT_EQ (0, completions);

    // A GET's reply cookies replace the whole store; two Set-Cookie lines arrive as one value.
    juce::StringArray setCookies { "fresh=1; expires=Wed, 21 Oct 2015 07:28:00 GMT; path=/", "other=2; path=/" };
    ASSERT_TRUE (service.scriptFault (
        "/products/owned/", object ({ { "headers", object ({ { "set-cookie", setCookies } }) }, { "count", 1 } })));
    const auto withCookies = await ([&] (auto done) { return login->serverGet (url ("/products/owned/"), done); });
    ASSERT_TRUE (withCookies.has_value());
    EXPECT_TRUE (withCookies->ok);
    EXPECT_EQ (juce::String ("Cookie: fresh=1; other=2"), login->getCookieHeader());
    // The session cookie is gone from disk too, since the reply replaces everything, and "other"
    // is missing because it has no expiry.
    EXPECT_EQ (juce::String (R"({"fresh": {"value": "1"}})"),
               juce::JSON::toString (juce::JSON::parse (file ("cookies_lumora.json")), true));
    EXPECT_EQ (filesBefore, file ("credentials_lumora.json").getLastModificationTime());
}

TEST_F (ServerLoginTest, CookieThatIsNoUtf8IsDroppedAndTheOthersKept)
{
    auto login = makeLogin();
    // Header bytes as a reply may send them: a lead byte announcing more bytes than the text holds.
    const char bytes[] = "sess\xf8\xf8\xf8\xf8ion=abc12\x94\xfc; path=/,token=xyz; path=/,tail=\xf8";
    // The length is given without the terminating zero. The last byte, 0xf8, is thus the very end
    // of the text, where a decoder trusting the announced length would read on past it.
    login->storeCookies (juce::String::fromUTF8 (bytes, (int) sizeof (bytes) - 1));
    EXPECT_EQ (juce::String ("Cookie: token=xyz"), login->getCookieHeader());
}

TEST_F (ServerLoginTest, CookieHeaderIsWholeWhileAnotherThreadReplacesTheStore)
{
    auto login = makeLogin();
    const juce::String first ("Cookie: a=1"), second ("Cookie: b=22222; c=3");
    // Stored before the reader starts; otherwise its first reads would find an empty header and
    // count as torn.
    login->storeCookies ("a=1");

    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, reads { 0 };
    std::thread reader (
        [&]
        {
            while (! stop)
            {
                const auto header = login->getCookieHeader();
                // Only the two complete headers are acceptable. Their lengths and cookie counts
                // differ, so a mixture of old and new would match neither.
                if (header != first && header != second)
                    ++torn;
                ++reads;
            }
        });

    // Runs at least 2000 replacements and goes on until the reader has made 1000 reads, so a
    // thread that is slow to start cannot let the test pass without any overlap.
    for (int i = 0; i < 2000 || reads < 1000; ++i)
        login->storeCookies (i % 2 == 0 ? "b=22222,c=3" : "a=1");
    login->storeCookies ("a=1");
    // Must come before join(), since the reader's loop ends only on this flag.
    stop = true;
    reader.join();

    EXPECT_EQ (0, torn.load());
}

TEST_F (ServerLoginTest, ARepliedFileNeverReplacesOneThatTheProgramKeeps)
{
    // "settings.json" and "Settings.json" differ only in case and are one file on a
    // case-insensitive file system. Every file gets the same text, so the check holds either way.
    const char* const kept[] = { "settings.json", "lastKnownState.json", "cookies_other.json", "Settings.json",
                                 "Lumora_3.0.22_2026-01-01.dmp" };
    ASSERT_TRUE (dataFolder.createDirectory());
    for (const auto* name : kept)
        ASSERT_TRUE (file (name).replaceWithText ("ours"));

    // Each key maps to one of the kept names or to the program's own cookie file. In the .dmp key
    // only the last underscore turns into a dot; the earlier ones stay.
    const juce::String reply = R"({"status": "success",
        "settings_json": {"hijacked": true}, "lastKnownState_json": [],
        "cookies_lumora_json": {"planted": {"value": "1"}},
        "cookies_other_json": {}, "Settings_json": {}, "Lumora_3.0.22_2026-01-01_dmp": "aGk=",
        "note_txt": "aGVsbG8=", "credentials_lumora_json": {"username": "x@talvo.test"}})";
    ASSERT_TRUE (service.scriptFault ("/login/*", object ({ { "body", reply } })));

    auto login = makeLogin();
    const auto result = signIn (*login, demoUser, demoPassword);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ ("", login->getLastError());

    for (const auto* name : kept)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (juce::String ("ours"), file (name).loadFileAsString());
    }
    // A missing file reads as an empty string, so this also holds when no cookie file was written
    // at all.
    EXPECT_FALSE (file ("cookies_lumora.json").loadFileAsString().contains ("planted")) << "the program's own cookies";
    EXPECT_TRUE (logHas ("Refused to replace a file of the program from the account service: \"settings.json\""));
    // The reply's own files are written as before.
    EXPECT_EQ (juce::String ("hello"), file ("note.txt").loadFileAsString());
    EXPECT_EQ ("x@talvo.test", login->getUsername());
}

TEST_F (ServerLoginTest, AReplyNestedTooDeeplyIsRefusedAndTheProgramGoesOn)
{
    // The brackets balance, so the text is well-formed JSON, but a parser that calls itself for
    // each level would go 100000 calls deep and could exhaust the stack.
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    const auto reply = R"({"status": "success", "note_txt": "aGk=", "deep_json": )" + deep + "}";
    // The count of 1 limits the scripted reply to the first sign-in, so the second one below gets
    // the service's real answer.
    ASSERT_TRUE (service.scriptFault ("/login/*", object ({ { "body", juce::String (reply) }, { "count", 1 } })));

    auto login = makeLogin();
    const auto refused = signIn (*login, demoUser, demoPassword);
    ASSERT_TRUE (refused.has_value());
    EXPECT_FALSE (login->getLastError().empty()) << "not taken for a sign-in";
    EXPECT_TRUE (logHas ("Refused a reply from the account service: JSON nested too deeply"));
    EXPECT_FALSE (file ("deep.json").exists());
    // "note_txt" stands before the deep entry in the reply, so its absence shows that nothing is
    // written until the whole text has been accepted.
    EXPECT_FALSE (file ("note.txt").exists()) << "the reply is refused whole";

    // The next reply is an ordinary sign-in again.
    const auto result = signIn (*login, demoUser, demoPassword);
    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->ok && login->getLastError().empty()) << login->getLastError();
    EXPECT_EQ (demoUser, juce::String (login->getUsername()));
}

//==============================================================================
struct SignInRedirect
{
    const char* name;
    int status;
    bool toAnotherHost; // localhost on the service's port, a name its certificate holds beside 127.0.0.1
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class SignInRedirects : public ServerLoginTest, public ::testing::WithParamInterface<SignInRedirect>
{
};

// The user name and password go to the service that was asked and to nobody it names: a redirect to another host
// fails the sign-in before anything is sent there, while one on the same host is followed.
TEST_P (SignInRedirects, TheCredentialsReachNoOtherHost)
{
    const auto& c = GetParam();
    const auto port = juce::String (juce::URL (service.rootAddress()).getPort());
    // Both names lead to the same service and port. A redirect that was wrongly followed would
    // therefore show up in the log examined below.
    const auto host = juce::String (c.toAnotherHost ? "localhost" : "127.0.0.1");
    const auto target = "https://" + host + ":" + port + "/login/lumora/";
    // Only the first request is redirected. The target has the same path, so without the count a
    // followed redirect would be redirected again and again.
    ASSERT_TRUE (service.scriptFault (
        "/login/*",
        object ({ { "status", c.status }, { "headers", object ({ { "location", target } }) }, { "count", 1 } })));

    auto login = makeLogin();
    const auto result = signIn (*login, demoUser, demoPassword);
    ASSERT_TRUE (result.has_value());

    const auto sent = requests ("/login/*");
    ASSERT_GE (sent.size(), 1);
    EXPECT_EQ (juce::String ("127.0.0.1:") + port, sent[0]["headers"]["host"].toString());
    // The first entry was checked above. For a redirect to another host there should be no further
    // entry, and the loop does nothing.
    for (int i = 1; i < sent.size(); ++i)
        EXPECT_EQ (host + ":" + port, sent[i]["headers"]["host"].toString());

    if (c.toAnotherHost)
    {
        EXPECT_EQ (1, sent.size()) << "the redirect was followed";
        EXPECT_FALSE (result->ok);
        EXPECT_TRUE (
            juce::String (login->getLastError()).startsWith ("The reply redirected the request to another host"))
            << login->getLastError();
        EXPECT_TRUE (logHas ("Refused a redirect to another host"));
        EXPECT_FALSE (file ("credentials_lumora.json").exists());
    }
    else
    {
        ASSERT_EQ (2, sent.size());
        // Statuses 307 and 308 require the method and body to be kept, so the second request must
        // carry the same form as the first.
        EXPECT_EQ (sent[0]["body"].toString(), sent[1]["body"].toString()) << "the form is sent again";
        EXPECT_TRUE (result->ok && login->getLastError().empty()) << login->getLastError();
        EXPECT_EQ (demoUser, juce::String (login->getUsername()));
    }
}

// 302 is tried only towards another host: clients commonly turn a POST into a GET after it, which
// would leave no form to compare on the same host.
const SignInRedirect signInRedirects[] = {
    { "found_to_another_host", 302, true },       { "temporary_to_another_host", 307, true },
    { "permanent_to_another_host", 308, true },   { "temporary_to_the_same_host", 307, false },
    { "permanent_to_the_same_host", 308, false },
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P (Statuses, SignInRedirects, ::testing::ValuesIn (signInRedirects),
                          [] (const auto& info) { return std::string (info.param.name); });
