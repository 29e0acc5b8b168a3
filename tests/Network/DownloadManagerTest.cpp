// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/DownloadManager.h"
#include "Network/ServiceFixture.h"

#include <optional>
#include <vector>

using Talvo::DownloadManager;
using TestSupport::waitUntil;

namespace
{
// Drives a DownloadManager against the fixture's service and checks its results, its callbacks and
// its limits. scriptFault tells the service how to delay, cut off or slow down an answer, and the
// service's request log shows what reached it. The asynchronous cases start downloads and then
// wait, while completion functions fill plain local variables; those functions are therefore
// counted on to run on the waiting thread. A RecordingListener gathers what listeners hear, so
// that it can be compared with what the completion and progress functions got. The last case takes
// the blocking route, which involves no listener.
struct ProgressCall
{
    // done counts from the start of a download, delta from the report before, so the deltas of one
    // download add up to done.
    juce::int64 done, total, delta;
};

/** Counts what a manager tells its listeners. */
struct RecordingListener : public DownloadManager::Listener
{
    void allDownloadsFinished() override
    {
        ++finishedCalls;
        // Keeps the number of completions at this moment, which tells a test whether the signal
        // came after the last completion function or too early.
        completionsWhenFinished = completions;
    }

    void downloadProgress (const juce::URL&, juce::int64 done, juce::int64 total, int delta) override
    {
        // The address is not kept, so the calls of downloads that run side by side are mixed in
        // the order they came.
        calls.push_back ({ done, total, delta });
    }

    int finishedCalls = 0;
    int completions = 0; // kept by the test's completion functions
    // -1 until the first signal, so that "never called" differs from "called before any
    // completion".
    int completionsWhenFinished = -1;
    std::vector<ProgressCall> calls;
};

class DownloadManagerTest : public NetworkTests::ServiceTest
{
protected:
    /** One asynchronous GET, waited for on the message thread. */
    std::optional<DownloadManager::DownloadResult> download (const juce::String& path)
    {
        std::optional<DownloadManager::DownloadResult> result;
        manager.startAsyncDownload (url (path), {},
                                    [&] (DownloadManager::DownloadResult r) { result = std::move (r); });
        // The result of the wait is not looked at: after 20 s the optional is simply still empty,
        // so callers check that it has a value before they use it.
        waitUntil ([&] { return result.has_value(); }, 20000);
        return result;
    }

    // The product manager's connect time-out, not the sign-in's three seconds: these cases are about transfers, and
    // ten handshakes at once in a sanitizer build (each reading the whole trust store) can take longer than that.
    DownloadManager manager { 30000, 5000 };
};
} // namespace

TEST_F (DownloadManagerTest, TwelveDownloadsWithALimitOfTenRunAtMostTenAtOnce)
{
    // Holding each answer for 1.5 s makes the requests overlap, so that the service can count how
    // many are open together.
    ASSERT_TRUE (service.scriptFault ("/slow/*", "delay=1500"));
    RecordingListener listener;
    manager.addListener (&listener);
    manager.setConcurrentDownloadLimit (10);

    std::vector<DownloadManager::DownloadResult> results;
    for (int i = 0; i < 12; ++i)
    {
        const auto id = manager.startAsyncDownload (url ("/slow/" + juce::String (i)), {},
                                                    [&] (DownloadManager::DownloadResult r)
                                                    {
                                                        ++listener.completions;
                                                        results.push_back (std::move (r));
                                                    });
        // A new manager numbers its asynchronous downloads from 1 in the order they are started,
        // whether they run at once or have to wait for a place.
        EXPECT_EQ (i + 1, id);
    }
    ASSERT_TRUE (waitUntil ([&] { return listener.finishedCalls > 0; }, 30000));

    EXPECT_EQ (12, (int) results.size());
    EXPECT_EQ (12, listener.completionsWhenFinished) << "allDownloadsFinished came before the last completion";
    // Goes on watching for a moment, as a second signal could still arrive after the first.
    EXPECT_TRUE (TestSupport::staysFalseFor ([&] { return listener.finishedCalls > 1; }, 200));

    const auto log = service.requestLog ("/slow/*");
    EXPECT_EQ (12, log["requests"].size());
    // Ten is the hard limit. How many really overlap depends on the machine, so the lower bound
    // asks only for two.
    EXPECT_LE ((int) log["maxConcurrentStreams"], 10);
    EXPECT_GE ((int) log["maxConcurrentStreams"], 2) << "the downloads did not run side by side";

    // Without progress functions, listeners hear of each download once: at its completion, with its size.
    ASSERT_EQ (12u, listener.calls.size());
    for (const auto& r : results)
    {
        // The service has nothing under these paths and answers 404 with a body. Such a download
        // is not ok, yet it completes and is reported like any other.
        EXPECT_EQ (404, r.httpCode);
        EXPECT_FALSE (r.ok);
    }
    for (const auto& call : listener.calls)
    {
        EXPECT_EQ (call.done, call.total);
        EXPECT_GT (call.done, 0);
        EXPECT_EQ (0, call.delta);
    }
    // The manager belongs to the fixture and outlives the listener on this function's stack, so it
    // must not keep the pointer.
    manager.removeListener (&listener);
}

TEST_F (DownloadManagerTest, OkOnlyForAWhole200Body)
{
    // A body of our own behind an address that answers 200, cut and ended as each case needs.
    const auto body = juce::String::repeatedString ("0123456789", 400);
    // Builds a fault from the given settings plus the common 4000-byte body, so that each case
    // names only what it changes.
    const auto withBody = [&] (std::initializer_list<std::pair<const char*, juce::var>> more)
    {
        auto fault = object (more);
        // The var refers to a shared object, so the property set here is part of the fault that is
        // returned.
        fault.getDynamicObject()->setProperty ("body", body);
        return fault;
    };

    struct Case
    {
        const char* name;
        const char* path;
        juce::var fault; // none when void
        bool ok;
        int httpCode;
        juce::String data; // expected body; "*" for a part of it cut off by a failed transfer
        // Not simply the opposite of ok: a 204 is not ok, but it is not logged as a failure
        // either.
        bool failureLogged;
    };
    // What counts is whether the transfer ended properly. A chunked body that ends after 3000 of
    // the 4000 bytes is whole, as no length was announced to measure it by, while a reset fails
    // with or without an announced length. An empty 200 is not ok although nothing broke.
    const Case cases[] = {
        { "announced_length", "/images/table_1.svg", withBody ({}), true, 200, body, false },
        { "chunked_clean_end", "/images/table_1.svg", withBody ({ { "short", 3000 } }), true, 200,
          body.substring (0, 3000), false },
        { "empty_200", "/images/table_1.svg", object ({ { "body", "" } }), false, 200, "", true },
        { "reset_mid_body", "/images/table_1.svg", withBody ({ { "reset", 1000 } }), false, 200, "*", true },
        { "chunked_reset", "/images/table_1.svg", withBody ({ { "short", 3000 }, { "reset", 1000 } }), false, 200, "*",
          true },
        { "not_found_with_body",
          "/no/such/thing",
          {},
          false,
          404,
          R"({"status":"error","message":"Not found"})",
          true },
        { "no_content", "/images/table_1.svg", "status=204", false, 204, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Most cases use the same path, so a fault or a log line left by the one before would be
        // taken for this one's.
        ASSERT_TRUE (service.resetControl());
        Talvo::Logging::deleteInstance();
        // A fault is given either as text or as an object, and each goes to scriptFault in its own
        // form. A void fault leaves the service to answer as usual.
        if (c.fault.isString())
        {
            ASSERT_TRUE (service.scriptFault (c.path, c.fault.toString()));
        }
        else if (c.fault.isObject())
        {
            ASSERT_TRUE (service.scriptFault (c.path, c.fault));
        }

        const auto result = download (c.path);
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (c.ok, result->ok);
        EXPECT_EQ (c.httpCode, result->httpCode);
        // A failed asynchronous download is not tried again unless a retry limit was set.
        EXPECT_EQ (1, result->attempts);

        const auto data = result->data.toString();
        if (c.data == "*")
        {
            // The service cuts the connection at 1000 bytes, but fewer may have been read by then.
            // The length is therefore only bounded, and what did arrive has to be the start of the
            // body.
            EXPECT_LE (data.length(), 1000);
            EXPECT_TRUE (body.startsWith (data));
            // libcurl's text and its code: the transfer itself failed.
            EXPECT_TRUE (result->errorText.matchesWildcard ("* [*]", false)) << result->errorText;
        }
        else
        {
            // The body is handed over even when the download is not ok, as with the service's JSON
            // for the 404.
            EXPECT_EQ (c.data, data);
        }
        if (c.ok)
        {
            EXPECT_EQ (juce::String(), result->errorText);
        }
        // Checked in both directions: a missing line fails the case, and so does one that should
        // not be there.
        EXPECT_EQ (c.failureLogged, logHas ("Failed to download: " + url (c.path)));
    }
}

TEST_F (DownloadManagerTest, PostDataMakesAPostAndNoneAGet)
{
    std::optional<DownloadManager::DownloadResult> post, get;
    // No method is passed anywhere; whether there is POST data decides it.
    manager.startAsyncDownload (url ("/echo/post"), "a=1&b=two", [&] (auto r) { post = std::move (r); });
    manager.startAsyncDownload (url ("/echo/get"), "", [&] (auto r) { get = std::move (r); });
    // The two run independently and may end in either order, so the wait is for both.
    ASSERT_TRUE (waitUntil ([&] { return post.has_value() && get.has_value(); }, 20000));

    const auto posted = requests ("/echo/post");
    // Has to stop the test when it fails, because the next lines index the first entry.
    ASSERT_EQ (1, posted.size());
    EXPECT_EQ (juce::String ("POST"), posted[0]["method"].toString());
    EXPECT_EQ (juce::String ("a=1&b=two"), posted[0]["body"].toString());
    EXPECT_EQ (juce::String ("application/x-www-form-urlencoded"), posted[0]["headers"]["content-type"].toString());

    const auto got = requests ("/echo/get");
    ASSERT_EQ (1, got.size());
    EXPECT_EQ (juce::String ("GET"), got[0]["method"].toString());
    EXPECT_EQ (0, (int) got[0]["bodyLength"]);
}

TEST_F (DownloadManagerTest, ProgressComesAtMostOncePerSecond)
{
    // 2 MB in about 4 s: a 128000-byte read completes four times a second.
    constexpr juce::int64 size = 2000000;
    // 200000 repeats of ten characters give the 2000000 bytes.
    const auto body = juce::String::repeatedString ("0123456789", (int) size / 10);
    ASSERT_TRUE (service.scriptFault ("/images/progress_1.svg", object ({ { "body", body }, { "trickle", 500000 } })));
    RecordingListener listener;
    manager.addListener (&listener);

    std::vector<ProgressCall> calls;
    std::optional<DownloadManager::DownloadResult> result;
    // Taken before the download starts, so the measured time is never shorter than the transfer
    // and the bound below is not too strict.
    const auto start = juce::Time::getMillisecondCounter();
    manager.startAsyncDownload (
        url ("/images/progress_1.svg"), {}, [&] (auto r) { result = std::move (r); },
        [&] (juce::int64 done, juce::int64 total, juce::int64 delta) {
            calls.push_back ({ done, total, delta });
        });
    ASSERT_TRUE (waitUntil ([&] { return result.has_value(); }, 30000));
    // The division drops the fraction: 4.2 s count as 4, which allows up to 6 reports.
    const auto elapsedSeconds = (int) ((juce::Time::getMillisecondCounter() - start) / 1000);

    EXPECT_TRUE (result->ok);
    ASSERT_GE (calls.size(), 2u);
    // One report per whole second at most, plus the final one.
    EXPECT_LE ((int) calls.size(), elapsedSeconds + 2) << "over " << elapsedSeconds << " s";

    // Rebuilds done from the deltas: reports of 512000 and 512000 more must carry done = 512000
    // and then 1024000. A lost or doubled report breaks the sum.
    juce::int64 sum = 0;
    for (const auto& call : calls)
    {
        EXPECT_EQ (size, call.total);
        // A report without new bytes is not allowed here; only the listeners' completion report
        // has a delta of 0.
        EXPECT_GT (call.delta, 0);
        sum += call.delta;
        EXPECT_EQ (sum, call.done);
    }
    EXPECT_EQ (size, sum);

    // Listeners get the same reports, then one for the completion.
    ASSERT_EQ (calls.size() + 1, listener.calls.size());
    // The completion report repeats the full size with a delta of 0, so a listener that adds up
    // deltas does not count any bytes twice.
    EXPECT_EQ (size, listener.calls.back().done);
    EXPECT_EQ (0, listener.calls.back().delta);
    manager.removeListener (&listener);
}

TEST_F (DownloadManagerTest, CancelDuringAReadCallsNobodyBackAndKillsNoThread)
{
    // 100 kB at 200 bytes a second: far longer than the manager waits for a thread to end.
    const auto body = juce::String::repeatedString ("0123456789", 10000);
    ASSERT_TRUE (service.scriptFault ("/images/*", object ({ { "body", body }, { "trickle", 200 } })));
    RecordingListener listener;
    manager.addListener (&listener);

    int completions = 0, progressCalls = 0;
    manager.startAsyncDownload (
        url ("/images/cancelled_1.svg"), {}, [&] (auto) { ++completions; },
        [&] (juce::int64, juce::int64, juce::int64) { ++progressCalls; });
    // Reading: the body is trickling in (a report a second, so some may already be on their way).
    ASSERT_TRUE (waitForBytesSent ("/images/cancelled_1.svg", 20));

    manager.cancelAllDownloads();
    // Counted once the cancel has returned: reports delivered before that are allowed, later ones
    // are not.
    const auto progressAtCancel = progressCalls;
    const auto listenerCallsAtCancel = listener.calls.size();

    // Watches for longer than the second between two reports, so a download that had survived the
    // cancel would give itself away.
    EXPECT_TRUE (
        TestSupport::staysFalseFor ([&] { return completions > 0 || progressCalls > progressAtCancel; }, 1500));
    EXPECT_EQ (listenerCallsAtCancel, listener.calls.size());
    // Cancelling the last download does not count as finishing it, so the signal stays away.
    EXPECT_EQ (0, listener.finishedCalls);
    EXPECT_FALSE (logHas ("was slow to stop"));
    // A cancelled transfer ends early, but it must not be logged as a failed one.
    EXPECT_FALSE (logHas ("Failed to download"));

    // The manager goes on working after a cancel.
    const auto later = download ("/no/such/thing");
    ASSERT_TRUE (later.has_value());
    EXPECT_EQ (404, later->httpCode);
    // Looked at as soon as download() returns, without a further wait: the signal has to come
    // together with the last completion. It is also the first one, as the cancelled download gave
    // none.
    EXPECT_EQ (1, listener.finishedCalls);
    manager.removeListener (&listener);
}

TEST_F (DownloadManagerTest, BlockingDownloadRetriesAfterAFailedAttempt)
{
    // The first request gets a 503, and those after it get the real file.
    ASSERT_TRUE (service.scriptFault ("/images/*", "status=503x1"));
    RecordingListener listener;
    manager.addListener (&listener);
    // The limit counts the retries after the first attempt, so 1 allows two attempts in all.
    manager.setRetryLimit (1);

    const auto result = manager.blockingDownload (url ("/images/retried_1.svg"));
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (2, result.attempts);
    EXPECT_EQ (200, result.httpCode);
    // Asynchronous downloads are numbered from 1, so 0 cannot be mistaken for one of them.
    EXPECT_EQ (0, result.downloadId);
    EXPECT_EQ (2, requests ("/images/retried_1.svg").size());
    // This fetch asks for the same path again, so it has to come after the requests were counted.
    EXPECT_EQ (service.fetch ("/images/retried_1.svg").body, result.data.toString());
    EXPECT_EQ (juce::String ("image/svg+xml"), result.responseHeaders["Content-Type"]);
    // The failed first attempt leaves its line in the log although the download as a whole
    // succeeded.
    EXPECT_TRUE (logHas ("Failed to download: " + url ("/images/retried_1.svg")));

    // A blocking download gives its result only to the caller: listeners hear neither progress nor
    // completion, nor that all downloads have finished.
    EXPECT_TRUE (listener.calls.empty());
    EXPECT_EQ (0, listener.finishedCalls);
    manager.removeListener (&listener);
}
