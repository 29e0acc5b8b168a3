// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/CurlInputStream.h"
#include <juce_cryptography/juce_cryptography.h>
#include "Network/CurlManager.h"
#include "Network/ServiceFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Talvo;

namespace
{
// Runs the curl input stream, the helper functions around it and the shared curl manager against
// the fixture's service. Most cases build a request, let a /_test/ path answer it, and compare the
// stream's status, headers, length and data with what that path is known to send. The echo path
// returns the request itself as JSON, so what was sent is checked from the receiving end. The
// extra CA file is static state of CurlManager, shared by the cases that talk to the service, so a
// test that changes it must put it back. The last case needs no service and checks how threads
// share the manager.
class CurlInputStreamTest : public NetworkTests::ServiceTest
{
protected:
    static juce::URL url (const juce::String& path) { return juce::URL (service.rootAddress() + path); }

    /** The service's echo of the request that reached it. */
    static juce::var echoOf (juce::InputStream& stream)
    {
        // Reads the stream to its end, so a test can call this once per stream and has to keep the
        // result.
        return juce::JSON::parse (stream.readEntireStreamAsString());
    }
};
} // namespace

TEST_F (CurlInputStreamTest, GetCarriesHeadersQueryAndVerb)
{
    CurlInputStream stream (url ("/_test/echo").withParameter ("q", "a b"), false);
    // Both headers travel in one string, parted by CRLF with none after the last. The custom verb
    // replaces the GET that a stream opened without POST would send.
    stream.withExtraHeaders ("X-One: 1\r\nX-Two: 2").withCustomRequestCommand ("DELETE");
    ASSERT_TRUE (stream.connect());
    EXPECT_EQ (200, stream.getStatusCode());

    const auto echo = echoOf (stream);
    EXPECT_EQ (juce::String ("DELETE"), echo["method"].toString());
    EXPECT_EQ (juce::String ("a b"), echo["query"]["q"].toString());
    // The names are looked up in lower case here, though they were sent as X-One and X-Two.
    EXPECT_EQ (juce::String ("1"), echo["headers"]["x-one"].toString());
    EXPECT_EQ (juce::String ("2"), echo["headers"]["x-two"].toString());
    EXPECT_TRUE (echo["headers"]["user-agent"].toString().startsWith ("curl/"));
    EXPECT_EQ (juce::String ("HTTP/1.1"), "HTTP/" + echo["httpVersion"].toString());
    // True because echoOf has read the whole body; a stream that has not been read yet answers
    // false.
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (juce::String (""), stream.getErrorText());
}

TEST_F (CurlInputStreamTest, PostSendsFormFieldsAndPostData)
{
    // Parameters are escaped on their way into the body, but the POST data goes in as it stands
    // and brings its own separator: "user name" with "a&b" becomes user%20name=a%26b, and &extra=1
    // follows unchanged.
    const auto target = url ("/_test/echo").withParameter ("user name", "a&b").withPOSTData ("&extra=1");
    CurlInputStream stream (target, true);
    ASSERT_TRUE (stream.connect());

    const auto echo = echoOf (stream);
    EXPECT_EQ (juce::String ("POST"), echo["method"].toString());
    EXPECT_EQ (juce::String ("user%20name=a%26b&extra=1"), echo["body"].toString());
    EXPECT_EQ (juce::String ("application/x-www-form-urlencoded"), echo["headers"]["content-type"].toString());
    EXPECT_EQ (0, echo["query"].getDynamicObject()->getProperties().size())
        << "a POST sends its parameters in the body";
}

TEST_F (CurlInputStreamTest, PostWithUploadIsMultipart)
{
    juce::MemoryBlock data;
    // Copies the first byte in memory of i, which on a little-endian machine is its low byte: the
    // data runs from 0 to 255 and starts again at i = 256.
    for (int i = 0; i < 70000; ++i)
        data.append (&i, 1); // every byte value, beyond one buffer

    CurlInputStream stream (url ("/_test/echo").withParameter ("product", "lumora"), true);
    stream.withDataToUpload ("files", "dump.zip", data, "application/zip");

    int calls = 0;
    // A local class cannot use the function's own variables, so the counter comes in by reference.
    struct Progress : CurlInputStream::Listener
    {
        int& calls;
        explicit Progress (int& c) : calls (c) {}
        // Counts and answers in one step: the count is at least 1 after the increment, so the
        // answer is true.
        bool postDataSendProgress (CurlInputStream&, int, int) override { return ++calls > 0; }
    } progress (calls);
    ASSERT_TRUE (stream.connect (&progress));
    EXPECT_GT (calls, 0);

    // The raw text is kept beside the parsed form because the stream can be read only once and the
    // message below has to show what really came.
    const auto text = stream.readEntireStreamAsString();
    const auto echo = juce::JSON::parse (text);
    ASSERT_TRUE (echo["parts"].isArray()) << stream.getStatusCode() << " " << text.substring (0, 300)
                                          << stream.getErrorText() << juce::JSON::toString (echo).substring (0, 600);
    // getArray gives null for a var that is not an array, so the assertion above has to stay ahead
    // of this line.
    const auto& parts = *echo["parts"].getArray();
    ASSERT_EQ (2, parts.size());
    EXPECT_EQ (juce::String ("product"), parts[0]["name"].toString());
    EXPECT_EQ (juce::String ("lumora"), parts[0]["text"].toString());
    EXPECT_EQ (juce::String ("files"), parts[1]["name"].toString());
    EXPECT_EQ (juce::String ("dump.zip"), parts[1]["fileName"].toString());
    EXPECT_EQ (juce::String ("application/zip"), parts[1]["contentType"].toString());
    // Size and MD5 together show that all 70000 bytes arrived unchanged, the zero bytes among
    // them.
    EXPECT_EQ ((int) data.getSize(), (int) parts[1]["size"]);
    EXPECT_EQ (juce::MD5 (data).toHexString(), parts[1]["md5"].toString());
}

TEST_F (CurlInputStreamTest, RedirectsUpToTheLimit)
{
    struct Case
    {
        int hops, limit;
        bool ok;
    };
    // The limit is inclusive: five hops pass a limit of 5 and six do not. With a limit of 0 the
    // single hop is not followed, yet a stream still comes back.
    for (auto c : { Case { 5, 5, true }, Case { 6, 5, false }, Case { 1, 0, true } })
    {
        SCOPED_TRACE (juce::String (c.hops) + " hops, limit " + juce::String (c.limit));
        // -1 is neither an HTTP status nor the 0 of a failed connection, so a status that was
        // never written would show.
        int status = -1;
        juce::StringPairArray headers;
        auto stream = createInputStream (url ("/_test/redirect/" + juce::String (c.hops)), false, nullptr, nullptr, {},
                                         0, &headers, &status, c.limit, {});
        EXPECT_EQ (c.ok, stream != nullptr);
        if (c.limit == 0)
        {
            EXPECT_EQ (302, status) << "with no redirects to follow, the redirect itself is the answer";
            continue;
        }
        // Past the limit there is no stream to read, so the rest is for redirects that were
        // followed.
        if (c.ok)
        {
            EXPECT_EQ (200, status);
            EXPECT_TRUE ((bool) juce::JSON::parse (stream->readEntireStreamAsString())["redirected"]);
            EXPECT_FALSE (headers.containsKey ("location")) << "headers of the redirect responses are dropped";
        }
    }
}

TEST_F (CurlInputStreamTest, EncodedBodyHasNoLengthAndIsDecoded)
{
    CurlInputStream stream (url ("/_test/gzip"), false);
    // No connect() comes first, here or for the plain stream: asking for the length has to fetch
    // the response headers by itself. -1 means that the decoded length is not known in advance.
    EXPECT_EQ (-1, stream.getTotalLength());
    EXPECT_EQ (juce::String::repeatedString ("lumora ", 1000), stream.readEntireStreamAsString());

    CurlInputStream plain (url ("/_test/bytes/1000"), false);
    EXPECT_EQ (1000, plain.getTotalLength());
}

TEST_F (CurlInputStreamTest, RepeatedHeadersAreJoined)
{
    juce::StringPairArray headers;
    auto stream = createInputStream (url ("/_test/cookies"), false, nullptr, nullptr, {}, 0, &headers, nullptr, 5, {});
    ASSERT_NE (nullptr, stream);
    // Two Set-Cookie headers end up as one value, joined by a comma without a space. The key in
    // capitals finds it because the array ignores case.
    EXPECT_EQ (juce::String ("a=1; Path=/,b=2; Path=/"), headers["SET-COOKIE"]);

    // One input for several rules: CRLF and bare LF both end a line, names that differ only in
    // case are joined in order, and a line without a colon is kept as a key.
    const auto parsed = parseHttpHeaders ("HTTP/1.1 200 OK\r\nX: 1\nx: 2\r\nNoColon\r\n\r\n");
    EXPECT_EQ (juce::String ("1,2"), parsed["x"]);
    EXPECT_TRUE (parsed.containsKey ("NoColon"));
}

TEST_F (CurlInputStreamTest, ErrorStatusBodyIsData)
{
    juce::MemoryBlock data;
    // True in spite of the 404: the result says that the body was read, not that the request
    // succeeded.
    EXPECT_TRUE (readEntireBinaryStream (url ("/_test/status/404"), data));
    EXPECT_EQ (juce::String ("status 404"), data.toString());
}

TEST_F (CurlInputStreamTest, UnreachableHostGivesStatusZeroAndCurlText)
{
    int status = -1;
    auto stream = createInputStream (juce::URL ("https://127.0.0.1:1/"), false, nullptr, nullptr, {}, 2000, nullptr,
                                     &status, 5, {});
    EXPECT_EQ (nullptr, stream);
    // The status is written even when no stream is returned: 0 has replaced the -1.
    EXPECT_EQ (0, status);

    CurlInputStream direct (juce::URL ("https://127.0.0.1:1/"), false);
    // The result of connect() alone does not tell success; a refused connection shows only in
    // hasFailed().
    EXPECT_TRUE (direct.connect()) << "a finished transfer still has its handle";
    EXPECT_TRUE (direct.hasFailed());
    const auto text = direct.getErrorText();
    // 7 is libcurl's code for a failed connect. The words before it are libcurl's own and may
    // change, so only the end is compared.
    EXPECT_TRUE (text.endsWith (" [7]")) << text;
    EXPECT_EQ (juce::String (" [7]"), direct.getErrorText()) << "reading the text clears it";
}

TEST_F (CurlInputStreamTest, CertificateOfAnotherAuthorityIsRefused)
{
    CurlManager::setExtraCaFile ({});
    auto stream = createInputStream (url ("/_test/echo"), false, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {});
    // The request has already been made when createInputStream returns, so the file can be
    // restored before the result is checked.
    CurlManager::setExtraCaFile (service.caFile());
    EXPECT_EQ (nullptr, stream);
}

TEST_F (CurlInputStreamTest, SkipsForwardOnly)
{
    // A second, complete copy of the body, to compare the byte after the skip with.
    juce::MemoryBlock whole;
    ASSERT_TRUE (readEntireBinaryStream (url ("/_test/bytes/300000"), whole));
    ASSERT_EQ (300000u, whole.getSize());

    CurlInputStream stream (url ("/_test/bytes/300000"), false);
    EXPECT_FALSE (stream.isExhausted()) << "a new stream is not exhausted";
    ASSERT_TRUE (stream.setPosition (250000));
    EXPECT_EQ (250000, stream.getPosition());
    // Bytes already passed cannot be read again, so going back is refused. The next line shows
    // that the refusal left the position where it was.
    EXPECT_FALSE (stream.setPosition (10));
    EXPECT_TRUE (stream.setPosition (250000));

    unsigned char byte = 0;
    ASSERT_EQ (1, stream.read (&byte, 1));
    EXPECT_EQ (static_cast<const unsigned char*> (whole.getData())[250000], byte);
    // The position is 250001 after the one-byte read. The skip uses up what remains of the 300000
    // bytes, stops there and returns false.
    EXPECT_FALSE (stream.setPosition (400000)) << "a skip past the end is short";
    EXPECT_EQ (300000, stream.getPosition());
    EXPECT_TRUE (stream.isExhausted());
}

TEST_F (CurlInputStreamTest, AbortFromAnotherThreadEndsAWaitingReadAtOnce)
{
    // The service holds its answer for a minute, and without time-outs libcurl sets no timer of its own (the
    // low-speed check looks every second): the reader sleeps in its poll until data, the abort, or 5 s.
    ASSERT_TRUE (service.scriptFault ("/_test/bytes/*", "delay=60000"));
    CurlInputStream stream (url ("/_test/bytes/100000"), false);
    stream.withConnectionTimeout (-1);

    // These start as the opposite of what is expected at the end, so the checks cannot pass on
    // values the reader never wrote.
    std::atomic<bool> connected { true }, returned { false };
    std::atomic<int> got { -1 };
    std::thread reader (
        [&]
        {
            char buffer[1000];
            connected = stream.connect();
            // Tried although connect() is expected to have failed: on an aborted stream a read has
            // to return 0 and not wait again.
            got = stream.read (buffer, (int) sizeof (buffer));
            // Set last, so that whoever sees it true also finds the other two results written.
            returned = true;
        });

    // Once the service holds the request, the reader waits for its answer.
    EXPECT_TRUE (
        TestSupport::waitUntil ([] { return service.requestLog ("/_test/bytes/*")["requests"].size() == 1; }, 10000));
    // The abort proves something only while the reader is still inside a call.
    EXPECT_FALSE (returned.load());

    stream.abort();
    // Far less than a poll's sleep, with room for a busy machine to schedule the reader.
    EXPECT_TRUE (TestSupport::happensWithin ([&] { return returned.load(); }, 2500))
        << "the abort did not wake the reader";
    // The reader uses this function's stream and variables, so it has to end before they go, even
    // when the check above failed.
    reader.join();

    // Unlike a refused connection, an abort during the wait for the answer makes connect() return
    // false.
    EXPECT_FALSE (connected.load());
    EXPECT_EQ (0, got.load());
    EXPECT_TRUE (stream.hasFailed());
    EXPECT_TRUE (stream.isExhausted());
}

TEST (CurlManager, ThreadsAskingAtOnceShareOneInstanceUntilTheLastLetsGo)
{
    // No instance may exist when the threads start, or they would merely find it.
    const auto noneHeld = []
    {
        // A weak_ptr watches without holding, so it has expired afterwards only if nobody else
        // holds the instance.
        std::weak_ptr<CurlManager> probe;
        probe = CurlManager::getInstance(); // the only reference goes at the end of this statement
        return probe.expired();
    };
    ASSERT_TRUE (noneHeld()) << "something else keeps an instance";

    constexpr int threadCount = 4;
    // The race depends on timing, hence many rounds. Each one starts without an instance because
    // the one before ended by checking that it had gone.
    for (int round = 0; round < 20; ++round)
    {
        // Each thread writes only its own slot, and the slots are read after the joins, so they
        // need no lock.
        std::shared_ptr<CurlManager> got[threadCount];
        std::atomic<int> waiting { threadCount };
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i)
            threads.emplace_back (
                [&, i]
                {
                    // All ask together, the first instance still to be made.
                    --waiting;
                    // A starting line: the count falls from 4 to 0, and no thread passes until the
                    // last one has arrived.
                    while (waiting.load() > 0)
                        std::this_thread::yield();
                    got[i] = CurlManager::getInstance();
                });
        for (auto& t : threads)
            t.join();

        ASSERT_NE (nullptr, got[0]);
        for (const auto& instance : got)
            ASSERT_EQ (got[0], instance) << "round " << round;
        // Taken while the instance is still held, to see below whether it goes with the last
        // reference.
        std::weak_ptr<CurlManager> shared = got[0];
        for (auto& instance : got)
            instance.reset();
        ASSERT_TRUE (shared.expired()) << "the last holder let go, yet the instance lives on";
    }

    EXPECT_TRUE (getCurlVersionString().startsWith ("curl "));
    // libcurl marks its development builds with this suffix.
    EXPECT_FALSE (getCurlVersionString().contains ("-DEV"));
}
