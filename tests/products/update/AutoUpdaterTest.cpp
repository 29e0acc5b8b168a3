// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/Logging.h"
#include "Network/CurlManager.h"
#include "products/update/AutoUpdater.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include "products/update/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using TestSupport::logLinesWith;
using TestSupport::waitUntil;

namespace
{
// Drives the updater's two asynchronous calls against the reference service and checks what the
// callbacks, the log, the service's request record and the disk show afterwards. A check asks for
// an update and keeps the offered setup address; an install then downloads from that address and
// starts the setup program, so a check has to come first. The two case tables script faults for
// one of these requests each and feed the parameterised tests. The helpers check() and install()
// turn a callback into a return value by waiting for it. Log lines are counted, which is why the
// log is deleted before each test.
struct CheckCase
{
    const char* name;
    bool offered;           // the service's "update" fixture
    const char* fault;      // scripted for the update request, "$root" standing for the service's root; or nullptr
    const char* version;    // what the callback gets
    // When false, the updater must hold no address afterwards, so a later install has nothing to
    // download.
    bool keepsSetupAddress; // the service's setup address is kept for updateNowAsync
    bool ignored;           // an offer that is no update, said once in the log
};

struct InstallCase
{
    const char* name;
    const char* fault;   // scripted for the setup program's download, or nullptr
    bool folderInTheWay; // a folder stands where the setup program is written
    bool started;
    // Read only when started is false, so the successful case leaves it null.
    const char* reported; // the start of the logged failure ("$setup" standing for its address)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. A failure then prints the case's name in place of its raw bytes.
void PrintTo (const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}
void PrintTo (const InstallCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

/** The asynchronous face of the updater against the reference service, whose stand-in setup program writes its
    arguments to a marker file. */
class SelfUpdaterTest : public UpdateTests::WithSelfUpdate<>
{
protected:
    // The fixture is set after the reset, so the offer is in force whatever the reset clears.
    // Deleting the log instance makes the exact line counts in the tests start from zero.
    void SetUp() override
    {
        Talvo::Logging::deleteInstance();
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (service.setFixture ("update", true));
        quitRequests = 0;
    }

    void TearDown() override
    {
        // The updater goes before the log, so that no work of its own is still logging when the
        // instance is deleted.
        updater.reset();
        Talvo::Logging::deleteInstance();
    }

    /** checkForUpdatesAsync to its answer; "<none>" when none came. */
    juce::String check()
    {
        // An empty string is a real answer, "no update", so the optional is needed to tell it from
        // no answer at all.
        std::optional<juce::String> answer;
        updater->checkForUpdatesAsync ([&] (const juce::String& version) { answer = version; });
        EXPECT_TRUE (waitUntil ([&] { return answer.has_value(); }, 20000));
        return answer.value_or ("<none>");
    }

    /** updateNowAsync to its answer. */
    std::optional<bool> install()
    {
        // An empty optional means that no answer came, while false means that the updater answered
        // without starting the setup program.
        std::optional<bool> answer;
        updater->updateNowAsync ([&] (bool started) { answer = started; });
        EXPECT_TRUE (waitUntil ([&] { return answer.has_value(); }, 20000));
        return answer;
    }

    // Has to equal the address that the service's "update" fixture offers, because the tests
    // compare the updater's kept address with it.
    juce::String setupAddress() const { return service.rootAddress() + "/downloads/lumora-setup-3.0.23.exe"; }
    juce::File marker() const { return setupMarker.file; }

    TestSupport::Sandbox sandbox;
    UpdateTests::SetupMarker setupMarker { sandbox };
    // Declared before the updater and therefore destroyed after it, so the shared manager stays
    // alive as long as the updater may use it. In the same way sandbox comes before setupMarker,
    // which is built from it.
    std::shared_ptr<Talvo::CurlManager> curl = Talvo::CurlManager::getInstance();
    std::unique_ptr<AutoUpdater> updater = std::make_unique<AutoUpdater> (service.rootAddress());
};

class UpdateCheck : public SelfUpdaterTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P (UpdateCheck, AnswersWithTheOfferedVersionOrNothing)
{
    const auto& c = GetParam();
    ASSERT_TRUE (service.setFixture ("update", c.offered));
    if (c.fault != nullptr)
        addFault ("/update/*", c.fault);

    EXPECT_EQ (check(), c.version);
    // The argument true keeps the query part of the address in the text, so a lost or added
    // parameter would show.
    EXPECT_EQ (updater->getInstallerUrl().toString (true), c.keepsSetupAddress ? setupAddress() : juce::String());
    EXPECT_EQ (logLinesWith ("Update ignored"), c.ignored ? 1 : 0);

    // One check makes one request, also in the failing cases: the updater does not try again by
    // itself. The path carries the running version, 3.0.22, against which the offers in the table
    // are measured.
    const auto requests = service.requestLog ("/update/*")["requests"];
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["path"].toString(), "/update/3.0.22/");
    EXPECT_EQ (requests[0]["query"]["os"].toString(), "win");
    EXPECT_EQ (requests[0]["query"]["os-version"].toString(), "10.0.19045");
}

// Versions are compared part by part as numbers: 3.0.9 is older than 3.0.22 because 9 < 22,
// although it sorts later as text. 3.0.300 counts as newer, as 300 > 22, even though 300 does not
// fit into eight bits. Only a well-formed offer rejected for its version logs "Update ignored"; a
// broken reply or a plain HTTP address gives the empty answer without that line.
const CheckCase checkCases[] = {
    { "update_offered", true, nullptr, "3.0.23", true, false },
    { "no_update_offered", false, nullptr, "", false, false },
    { "reply_not_json", true, R"({"body": "<html>maintenance</html>"})", "", false, false },
    { "reply_an_array", true, R"({"body": "[\"$root/downloads/lumora-setup-3.0.23.exe\"]"})", "", false, false },
    { "service_unavailable", true, R"({"status": 503})", "", false, false },
    { "reply_cut_off", true, R"({"reset": 10})", "", false, false },
    // The start-up waits for these answers: an offer that is no update still gets one.
    { "address_without_version", true, R"({"body": "{\"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})", "",
      false, true },
    { "the_running_version_offered", true,
      R"({"body": "{\"version\": \"3.0.22\", \"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})", "", false,
      true },
    { "an_older_version_offered", true,
      R"({"body": "{\"version\": \"3.0.9\", \"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})", "", false,
      true },
    { "a_version_that_does_not_parse", true,
      R"({"body": "{\"version\": \"next\", \"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})", "", false,
      true },
    { "a_newer_version_with_a_part_past_255", true,
      R"({"body": "{\"version\": \"3.0.300\", \"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})", "3.0.300",
      true, false },
    { "setup_address_over_http", true,
      R"({"body": "{\"version\": \"3.0.23\", \"url_win\": \"http://127.0.0.1:9/setup.exe\"}"})", "", false, false },
};

// The case's name becomes part of the test's name, so it must be unique in its table and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Table, UpdateCheck, ::testing::ValuesIn (checkCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SelfUpdaterTest, ANewCheckReplacesOneUnderWayWhoseAnswerNeverComes)
{
    // With a count of 1 the delay is used up by the first request, and the second check gets the
    // ordinary reply.
    addFault ("/update/*", R"({"delay": 30000, "count": 1})");

    juce::StringArray first;
    updater->checkForUpdatesAsync ([&] (const juce::String& version) { first.add (version); });
    // The first request must have reached the service before the second check begins. Otherwise
    // the second could be the one to meet the delay.
    ASSERT_TRUE (waitUntil ([] { return service.requestLog ("/update/*")["requests"].size() == 1; }, 20000));

    EXPECT_EQ (check(), "3.0.23");
    // The replaced check's callback must stay silent; an answer from it would reach a caller that
    // has since asked anew.
    EXPECT_TRUE (first.isEmpty()) << first.joinIntoString (",");
    EXPECT_EQ (logLinesWith ("had to be killed"), 0) << "the request was aborted, not waited for";
}

class UpdateInstall : public SelfUpdaterTest, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P (UpdateInstall, StartsTheSetupProgramOnlyFromAWholeDownload)
{
    const auto& c = GetParam();
    // Leaves the setup address in the updater, which install() needs.
    ASSERT_EQ (check(), "3.0.23");
    if (c.fault != nullptr)
        addFault ("/downloads/*", c.fault);
    const auto setupFile = AutoUpdater::getSetupFile();
    if (c.folderInTheWay)
    {
        // A folder at the file's path makes the write fail after the download itself has worked.
        ASSERT_TRUE (setupFile.createDirectory());
    }

    EXPECT_EQ (install(), std::optional<bool> (c.started));

    if (c.started)
    {
        // The stand-in makes its marker before it writes its one line.
        ASSERT_TRUE (waitUntil ([this] { return marker().loadFileAsString().endsWithChar ('\n'); }, 20000));
        EXPECT_EQ (marker().loadFileAsString(), "Talvo Lumora 3.0.23 [/VERYSILENT]\n");
        EXPECT_EQ (quitRequests, 1);
    }
    else
    {
        EXPECT_EQ (quitRequests, 0) << "Lumora keeps running";
        // A failed attempt leaves no file behind, whole or partial. Where a folder was in the way,
        // it is still there, and the next line makes sure that it has not been replaced by a file.
        EXPECT_EQ (setupFile.exists(), c.folderInTheWay);
        EXPECT_FALSE (setupFile.existsAsFile());
        EXPECT_FALSE (marker().exists());
        EXPECT_EQ (logLinesWith (juce::String (c.reported).replace ("$setup", setupAddress())), 1);
    }
    // A failed download is not repeated, and the unwritable case still makes its one request.
    EXPECT_EQ (service.requestLog ("/downloads/*")["requests"].size(), 1);
}

// The status alone does not decide. A download cut off after 100 bytes and an empty one both
// report status 200 and still count as failed, so an incomplete program is never started.
const InstallCase installCases[] = {
    { "setup_downloaded", nullptr, false, true, nullptr },
    { "setup_missing", R"({"status": 404})", false, false, "Update request failed: $setup (status 404)" },
    { "setup_cut_off", R"({"reset": 100})", false, false, "Update request failed: $setup (status 200)" },
    { "setup_empty", R"({"body": ""})", false, false, "Update request failed: $setup (status 200)" },
    // Over HTTP/1.1 a body of no announced length that ends cleanly may still be cut off.
    { "setup_cut_off_without_a_length", R"({"short": 1500})", false, false,
      "Update request failed: the reply announced no length" },
    { "setup_not_writable", nullptr, true, false, "Write failed: Talvo Lumora Setup.exe" },
};

INSTANTIATE_TEST_SUITE_P (Table, UpdateInstall, ::testing::ValuesIn (installCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SelfUpdaterTest, AHostileReplyIsNoUpdateAndTheNextCheckWorks)
{
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    // A complete, newer offer with one extra member that is nested too deeply. The whole reply has
    // to be dropped, even though the version and address come before that member.
    const auto deepOffer =
        "{\"version\": \"3.0.23\", \"url_win\": \"" + setupAddress().toStdString() + "\", \"x\": " + deep + "}";
    const struct
    {
        const char* name;
        // Points at the strings above, which outlive the table.
        const std::string* body; // served as the reply, or null for the fault
        juce::var fault;
        const char* logged;
    } cases[] = {
        { "nested_100000_deep", &deep, {}, "nested too deeply" },
        { "offer_with_a_member_nested_100000_deep", &deepOffer, {}, "nested too deeply" },
        { "never_ending_body", nullptr, "endless", "larger than" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (service.setFixture ("update", true));
        // Needed in each round: the first two cases expect the same log text, so a line left from
        // the first would let the second pass.
        Talvo::Logging::deleteInstance();

        auto fault = c.fault;
        if (c.body != nullptr)
        {
            // Setting the body as a property leaves its quotes to the JSON writer, so none have to
            // be escaped by hand.
            fault = juce::JSON::parse (R"({"body": ""})");
            fault.getDynamicObject()->setProperty ("body", juce::String (*c.body));
        }
        ASSERT_TRUE (service.scriptFault ("/update/*", fault));

        EXPECT_EQ (check(), "");
        // From the second round on, the updater still holds the address from the good check that
        // ended the round before, so a failed check must clear it.
        EXPECT_TRUE (updater->getInstallerUrl().isEmpty());
        EXPECT_GE (logLinesWith (c.logged), 1);

        // The program goes on: the next check gets the real offer.
        ASSERT_TRUE (service.resetControl());
        ASSERT_TRUE (service.setFixture ("update", true));
        EXPECT_EQ (check(), "3.0.23");
    }
}

TEST_F (SelfUpdaterTest, TheSetupAddressIsRequestedExactlyAsOffered)
{
    // A signed address: "+" and "=" inside values and an escaped "+", all of which must reach the service as sent.
    const auto address = setupAddress() + "?sig=a+b%2Bc==&k=v=w";
    auto fault = juce::JSON::parse (R"({"body": ""})");
    fault.getDynamicObject()->setProperty ("body", "{\"version\": \"3.0.23\", \"url_win\": \"" + address + "\"}");
    ASSERT_TRUE (service.scriptFault ("/update/*", fault));

    ASSERT_EQ (check(), "3.0.23");
    EXPECT_EQ (updater->getInstallerUrl().toString (true), address);
    EXPECT_EQ (install(), std::optional<bool> (true));

    const auto requests = service.requestLog ("/downloads/*")["requests"];
    ASSERT_EQ (requests.size(), 1);
    // Compares the raw request target, "/downloads/lumora-setup-3.0.23.exe?sig=a+b%2Bc==&k=v=w",
    // because a parsed query would hide a changed escape.
    EXPECT_EQ (requests[0]["target"].toString(), address.fromFirstOccurrenceOf (service.rootAddress(), false, false));
}
