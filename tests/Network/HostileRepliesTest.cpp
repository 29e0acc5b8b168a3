// SPDX-License-Identifier: GPL-3.0-or-later
// What a broken proxy or a hostile service can send, through each of the three ways a request is made: the
// streaming request, the download manager and the batch transfers. Nothing but https is ever reached, a body
// held in memory stops at its ceiling, and an address is sent exactly as the service wrote it. And the one way in
// for every JSON reply: nothing nested too deeply gets past it.
#include "Core/DataUtilities.h"
#include "Network/CurlInputStream.h"
#include "Network/DownloadManager.h"
#include "Network/JsonReply.h"
#include "Network/MultiplexedCurl.h"
#include "Network/ServiceFixture.h"

#include <functional>

using namespace Talvo;

namespace
{
/** What one request ended with, whichever way it was made. */
struct Result
{
    // A fetch that never completes hands back these defaults, and a failed flag with an empty text
    // cannot satisfy the checks below on the wording of an error.
    bool ok = false;
    juce::int64 bodySize = 0;
    juce::String errorText;
};

// One way to make a request, reduced to a function that blocks until the request is over, so a
// test body is written once and run for each entry of the table.
struct Path
{
    const char* name;
    std::function<Result (const juce::String& address, juce::int64 bodyLimit)> fetch;
};

// Each call builds its own client object, so a limit set for one fetch does not carry over to the
// next.
const Path paths[] = {
    { "streaming_request",
      [] (const juce::String& address, juce::int64 limit)
      {
          // The address is taken without parsing, since splitting off the query and encoding it
          // again could change the text that is sent.
          CurlInputStream stream (juce::URL::createWithoutParsing (address), false);
          stream.withBodyLimit (limit);
          Result r;
          juce::MemoryBlock body;
          if (stream.connect())
              stream.readIntoMemoryBlock (body);
          // Judged after the read, because a body can pass its limit long after a status of 200
          // has arrived.
          r.ok = ! stream.hasFailed() && stream.getStatusCode() == 200;
          r.bodySize = (juce::int64) body.getSize();
          r.errorText = stream.getErrorText();
          return r;
      } },
    { "download_manager",
      [] (const juce::String& address, juce::int64 limit)
      {
          DownloadManager manager (5000, 5000);
          manager.setBodyLimit (limit);
          std::optional<DownloadManager::DownloadResult> done;
          manager.startAsyncDownload (address, {}, [&] (DownloadManager::DownloadResult r) { done = std::move (r); });
          // The answer comes later through the callback, so the fetch waits here for it to be
          // filled in. If the wait gives up, the expectation fails and a default result is
          // returned.
          EXPECT_TRUE (TestSupport::waitUntil ([&] { return done.has_value(); }, 30000));
          if (! done.has_value())
              return Result {};
          return Result { done->ok, (juce::int64) done->data.getSize(), done->errorText };
      } },
    { "batch_transfers",
      [] (const juce::String& address, juce::int64 limit)
      {
          MultiplexedCurl batch (4);
          batch.bodyLimit = limit;
          // A failed transfer is not tried again, which is why the redirect test can expect
          // exactly one request in the log.
          batch.maxAttempts = 1;
          Result r;
          batch.addUrl (address,
                        [&r] (MultiplexedCurl::Transfer& t)
                        {
                            // The callback also runs while a body is still arriving or being
                            // started over; just the finished call carries the result.
                            if (t.finished)
                                r = { t.ok, (juce::int64) t.data.getSize(), t.errorText };
                        });
          EXPECT_TRUE (batch.run());
          return r;
      } },
};

// GoogleTest finds this function through the namespace of its argument and uses it to print the
// parameter; without it a failure would show the raw bytes of the struct.
void PrintTo (const Path& p, std::ostream* os)
{
    *os << p.name;
}

class HostileReplies : public NetworkTests::ServiceTest, public ::testing::WithParamInterface<Path>
{
protected:
    static juce::String port() { return service.rootAddress().fromLastOccurrenceOf (":", false, false); }
};

// Forms the last part of the test's name. GoogleTest accepts letters, digits and underscores
// there, so the names in the table must keep to those.
std::string nameOf (const ::testing::TestParamInfo<Path>& info)
{
    return info.param.name;
}
} // namespace

TEST_P (HostileReplies, OnlyHttpsIsReachedByAnAddressOrARedirect)
{
    // The service listens on this port: a request in the clear or a redirect to it would reach it if allowed.
    ASSERT_TRUE (service.scriptFault (
        "/_test/status/302",
        object ({ { "status", 302 },
                  { "headers", object ({ { "location", "http://127.0.0.1:" + port() + "/_test/echo" } }) } })));
    // Three cases name a refused scheme outright. The fourth starts from an allowed address and is
    // led to plain http by its 302, so it checks the rule for redirects separately from the rule
    // for first addresses.
    const struct
    {
        const char* name;
        juce::String address;
    } cases[] = {
        { "plain_http", "http://127.0.0.1:" + port() + "/_test/echo" },
        { "gopher", "gopher://127.0.0.1:" + port() + "/_test/echo" },
        { "dict", "dict://127.0.0.1:" + port() + "/info" },
        { "redirect_to_plain_http", url ("/_test/status/302") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Logging::deleteInstance();
        const auto r = GetParam().fetch (c.address, defaultBodyLimit);
        EXPECT_FALSE (r.ok);
        // A connection that merely broke would also be a failure; the word shows that the scheme
        // was what stopped it.
        EXPECT_TRUE (r.errorText.containsIgnoreCase ("protocol")) << r.errorText;
    }
    // Must come before the https request below, which does reach this path and would be counted.
    EXPECT_TRUE (requests ("/_test/echo").isEmpty()) << "nothing reached the service but over TLS";
    EXPECT_EQ (1, requests ("/_test/status/302").size()) << "the redirect itself came over https";

    // The same request over https still works.
    const auto r = GetParam().fetch (url ("/_test/echo"), defaultBodyLimit);
    EXPECT_TRUE (r.ok) << r.errorText;
}

TEST_P (HostileReplies, ABodyHeldInMemoryStopsAtItsCeiling)
{
    // This is 262144 bytes, the number spelled out in the expected error texts and in the last
    // address of this test; they have to change together.
    constexpr juce::int64 limit = 256 * 1024;
    const struct
    {
        const char* name;
        const char* path;
        // A null fault leaves the normal reply in place: 1000000 bytes against a ceiling of 262144
        // is already too much.
        const char* fault;
    } cases[] = {
        { "never_ending_chunked_body", "/_test/bytes/10", "endless" },
        { "announced_length_past_the_ceiling", "/_test/bytes/1000000", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl());
        // Starts an empty log, so the message looked for below cannot be one left by the case
        // before.
        Logging::deleteInstance();
        if (c.fault != nullptr)
        {
            ASSERT_TRUE (service.scriptFault (c.path, c.fault));
        }

        const auto r = GetParam().fetch (url (c.path), limit);
        EXPECT_FALSE (r.ok);
        // How much of the body is left after the failure is not fixed, just that it does not
        // exceed the ceiling.
        EXPECT_LE (r.bodySize, limit);
        EXPECT_TRUE (r.errorText.contains ("larger than 262144 bytes")) << r.errorText;
        EXPECT_TRUE (logHas ("larger than 262144 bytes")) << "the failure is logged";
    }

    // A body within the ceiling is unaffected.
    ASSERT_TRUE (service.resetControl());
    // Exactly as many bytes as the limit: the ceiling itself is still allowed.
    const auto r = GetParam().fetch (url ("/_test/bytes/262144"), limit);
    EXPECT_TRUE (r.ok) << r.errorText;
    EXPECT_EQ (limit, r.bodySize);
}

TEST_P (HostileReplies, AnAddressReachesTheServiceExactlyAsWritten)
{
    // A signed address: "+" and "=" inside a value, an escaped "+" and an escaped "/".
    const juce::String target ("/_test/echo?sig=a+b%2Bc==&exp=1%2F2&k=v=w");
    const auto r = GetParam().fetch (url (target), defaultBodyLimit);
    EXPECT_TRUE (r.ok) << r.errorText;

    const auto log = requests ("/_test/echo");
    ASSERT_EQ (1, log.size());
    EXPECT_EQ (target, log[0]["target"].toString());
}

INSTANTIATE_TEST_SUITE_P (EveryPath, HostileReplies, ::testing::ValuesIn (paths), nameOf);

//==============================================================================
TEST (JsonReplies, NothingNestedTooDeeplyGetsPastTheWayIn)
{
    const auto repeated = [] (const char* text, int times)
    {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += text;
        return s;
    };
    // A depth of 3 gives "[[[]]]", so the depth is the number of brackets open at once.
    const auto nestedArrays = [&] (int depth) { return repeated ("[", depth) + repeated ("]", depth); };

    // The two flags differ because bad syntax is turned down without counting as too deep. Depth
    // is judged over the whole text, even after a complete first value, but brackets inside a
    // string do not count.
    const struct
    {
        const char* name;
        std::string text;
        bool isRefusedForDepth; // and logged so, once
        bool isRead;            // parsed into a document
    } cases[] = {
        { "arrays_100000_deep", nestedArrays (100000), true, false },
        { "objects_100000_deep", repeated ("{\"a\": ", 100000) + "1" + repeated ("}", 100000), true, false },
        { "a_member_100000_deep", R"({"status": "success", "x": )" + nestedArrays (100000) + "}", true, false },
        { "one_past_the_limit", nestedArrays (maximumJsonDepth + 1), true, false },
        { "deep_after_a_whole_value", "{} " + nestedArrays (100000), true, false },
        { "at_the_limit", nestedArrays (maximumJsonDepth), false, true },
        { "brackets_inside_a_text", "{\"a\": \"" + repeated ("[{", 100000) + "\"}", false, true },
        { "not_json", "{\"a\": ", false, false },
        { "a_comment", "{\"a\": 1 /* no */}", false, false },
        { "empty", "", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Logging::deleteInstance();
        const auto document = parseJsonReply (c.text.data(), c.text.size(), "the test's reply");
        EXPECT_EQ (c.isRead, ! document.is_discarded());
        // Counted before the direct call below, so the number covers what parsing alone has
        // logged.
        EXPECT_EQ (c.isRefusedForDepth ? 1 : 0, TestSupport::logLinesWith ("Refused the test's reply"));
        EXPECT_EQ (c.isRefusedForDepth, isDeepJsonRefused (c.text.data(), c.text.size(), "the test's reply"));
    }
    Logging::deleteInstance();
}
