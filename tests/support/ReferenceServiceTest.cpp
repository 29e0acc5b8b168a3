// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ReferenceService.h"

#include <gtest/gtest.h>

namespace
{
// Tests the reference service helper against the real child process, from start through scripted
// faults, fixtures and uploads to stop. The suite shares one service, since a start is slow, and
// resets it before each test, so the tests can count requests and uploads from zero in any order.
// The lifetime test at the end stands outside the fixture and starts two services of its own.
class ReferenceServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE (service.start()); }
    static void TearDownTestSuite() { service.stop(); }
    void SetUp() override { ASSERT_TRUE (service.resetControl()); }

    inline static TestSupport::ReferenceService service;
};

// An incomplete transfer becomes -1, so that a 200 whose body was cut never compares equal to 200.
int statusOf (const TestSupport::ReferenceService::Reply& reply)
{
    return reply.transferOk ? reply.status : -1;
}
} // namespace

TEST_F (ReferenceServiceTest, StartsOnAFreeLoopbackPortWithItsOwnCa)
{
    EXPECT_TRUE (service.isRunning());
    EXPECT_TRUE (service.rootAddress().startsWith ("https://127.0.0.1:"));
    EXPECT_GT (service.rootAddress().fromLastOccurrenceOf (":", false, false).getIntValue(), 0);
    EXPECT_TRUE (service.caFile().loadFileAsString().contains ("BEGIN CERTIFICATE"));
    // Inside the state folder, so the CA file goes when stop removes that folder.
    EXPECT_TRUE (service.caFile().isAChildOf (service.stateFolder()));
}

TEST_F (ReferenceServiceTest, CatalogueNeedsASessionAndComesOverHttp2)
{
    // Also the first entry in the log checked below; the request with the cookie is the second, at
    // index 1.
    EXPECT_EQ (401, statusOf (service.fetch ("/products/owned/")));

    const auto cookie = service.sessionCookie();
    ASSERT_TRUE (cookie.startsWith ("lumora_session="));
    const auto reply = service.fetch ("/products/owned/", { "Cookie: " + cookie });
    ASSERT_EQ (200, statusOf (reply));
    const auto catalogue = juce::JSON::parse (reply.body);
    ASSERT_TRUE (catalogue["families"].isArray());
    EXPECT_TRUE (catalogue["families"].getArray()->contains ("PELLAR"));

    const auto log = service.requestLog ("/products/*");
    const auto* requests = log["requests"].getArray();
    ASSERT_NE (nullptr, requests);
    // The control calls don't match the pattern and so don't count. An assert, as the lines below
    // index into the array.
    ASSERT_EQ (2, requests->size());
    EXPECT_EQ ("2.0", (*requests)[1]["httpVersion"].toString().toStdString());
    EXPECT_EQ (cookie.toStdString(), (*requests)[1]["headers"]["cookie"].toString().toStdString());
}

TEST_F (ReferenceServiceTest, ScriptedFaultsFireTheirCountThenResetClearsThem)
{
    // "503x2" answers two requests with 503; the third gets the real image.
    ASSERT_TRUE (service.scriptFault ("/images/*", "status=503x2"));
    EXPECT_EQ (503, statusOf (service.fetch ("/images/a_1.svg")));
    EXPECT_EQ (503, statusOf (service.fetch ("/images/a_1.svg")));
    EXPECT_EQ (200, statusOf (service.fetch ("/images/a_1.svg")));

    ASSERT_TRUE (service.scriptFault ("/images/*", "reset=100"));
    const auto reset = service.fetch ("/images/a_1.svg");
    // The connection breaks before a complete answer, so there is libcurl's error text to check
    // rather than a status.
    EXPECT_FALSE (reset.transferOk);
    EXPECT_TRUE (reset.error.isNotEmpty());

    ASSERT_TRUE (service.resetControl());
    EXPECT_EQ (200, statusOf (service.fetch ("/images/a_1.svg")));
    // A refused fault brings back no "id", which scriptFault reports as false.
    EXPECT_FALSE (service.scriptFault ("/images/*", "no-such-fault"));
}

TEST_F (ReferenceServiceTest, FixturesSwitchTheSelfUpdateOffer)
{
    // The client states version 3.0.22; once the fixture is on, the service offers 3.0.23.
    const juce::String address ("/update/3.0.22/?os=win&os-version=10.0.19045");
    EXPECT_FALSE (juce::JSON::parse (service.fetch (address).body).hasProperty ("url_win"));

    ASSERT_TRUE (service.setFixture ("update", true));
    const auto offer = juce::JSON::parse (service.fetch (address).body);
    EXPECT_EQ ("3.0.23", offer["version"].toString().toStdString());
    EXPECT_TRUE (offer["url_win"].toString().startsWith (service.rootAddress()));

    EXPECT_FALSE (service.setFixture ("catalogue", "no-such-variant"));
}

TEST_F (ReferenceServiceTest, CrashUploadsAreKept)
{
    const juce::String boundary ("----lumoraTestBoundary");
    juce::String body;
    for (auto [name, value] : { std::pair { "product", "lumora" }, { "version", "3.0.22" } })
        body << "--" << boundary << "\r\nContent-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
             << value << "\r\n";
    // A delimiter line is "--" and the boundary; the last one has a further "--" after it, which
    // ends the body. The content is plain text because post sends only up to a null byte.
    body << "--" << boundary << "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"dump.zip\"\r\n"
         << "Content-Type: application/zip\r\n\r\nPK-not-really\r\n--" << boundary << "--\r\n";

    const auto reply = service.post ("/crash/", body, { "Content-Type: multipart/form-data; boundary=" + boundary });
    EXPECT_EQ ("success", juce::JSON::parse (reply.body)["status"].toString().toStdString());

    const auto uploads = service.crashUploads();
    ASSERT_EQ (1, uploads.size());
    EXPECT_EQ ("lumora", uploads[0]["fields"]["product"].toString().toStdString());
    // The service runs on the same machine, so the stored file can be read straight from the path
    // it reports.
    EXPECT_EQ ("PK-not-really", juce::File (uploads[0]["file"]["path"].toString()).loadFileAsString().toStdString());
}

TEST (ReferenceServiceLifetime, InstancesRunSideBySideAndStopCleanly)
{
    // Locals, so their destructors stop both services even when an assert leaves the test early.
    TestSupport::ReferenceService first, second;
    ASSERT_TRUE (first.start());
    ASSERT_TRUE (second.start());
    EXPECT_NE (first.rootAddress(), second.rootAddress());
    EXPECT_NE (first.stateFolder(), second.stateFolder());

    const auto state = first.stateFolder();
    first.stop();
    EXPECT_FALSE (first.isRunning());
    EXPECT_FALSE (state.exists());
    // Stopping the first must leave the second, with its own process, port and folder, still
    // answering.
    EXPECT_EQ (200, statusOf (second.fetch ("/images/a_1.svg")));
}
