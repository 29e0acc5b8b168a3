// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/MultiplexedCurl.h"
#include "Core/DataUtilities.h"
#include "Core/Logging.h"
#include "Network/CurlManager.h"
#include "Network/FileSink.h"
#include "support/ReferenceService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Talvo;
using TestSupport::waitUntil;

namespace
{
/** One file of a product as its file list describes it. */
struct ProductFile
{
    juce::String name, url;
    juce::int64 size = 0;
    // A CRC-32C, which is also the key under which the file list gives the file's address.
    juce::uint32 crc = 0;
    juce::Time modified;
};

/** What the last callback of a transfer reported, and what came before it. */
struct Outcome
{
    // A transfer that runs to its end gets one final call, and an aborted one gets none. The other
    // two counters split the calls before it into restarts and arriving data.
    int finalCalls = 0, resets = 0, chunkCalls = 0;
    bool ok = false;
    // Starts at -1, so a callback that never came cannot pass for zero failed attempts.
    int attempts = -1, httpStatus = -1;
    juce::String errorText;
    juce::int64 bytesReceived = -1;
    juce::MemoryBlock data;
    juce::uint32 sinkCrc = 0;
    bool committed = false;
};

juce::uint32 crcOf (const juce::MemoryBlock& block)
{
    return calculateCrc32c (block);
}

juce::uint32 crcOfFile (const juce::File& file)
{
    juce::MemoryBlock content;
    file.loadFileAsData (content);
    return calculateCrc32c (content);
}

/** Records every callback into an outcome. With a sink and an expected file it commits, as the download job does,
    when size and CRC-32C match. */
MultiplexedCurl::Callback recorder (Outcome& o, const ProductFile* expected = nullptr)
{
    // The outcome and the expected file are held by reference and by pointer, so both must stay in
    // place until the run is over. Callers therefore give their vectors the full size before
    // adding the first transfer, as growth would move the elements.
    return [&o, expected] (MultiplexedCurl::Transfer& t)
    {
        if (! t.finished)
        {
            // An unfinished call with no success, no bytes and no data means that the attempt is
            // being started over, and that what came before is void. Five failed attempts thus
            // give four resets and one final call.
            if (! t.ok && t.bytesReceived == 0 && t.data.isEmpty())
                ++o.resets;
            else
                ++o.chunkCalls;
            return;
        }
        ++o.finalCalls;
        o.ok = t.ok;
        o.attempts = t.attempts;
        o.httpStatus = t.httpStatus;
        o.errorText = t.errorText;
        o.bytesReceived = t.bytesReceived;
        o.data.replaceAll (t.data.getData(), t.data.getSize());
        if (t.fileSink != nullptr)
        {
            o.sinkCrc = t.fileSink->getCrc32c();
            // A successful transfer says nothing about the content, so size and CRC are compared
            // here. The commit has to happen inside the final callback, while the sink is at hand;
            // a sink that is not committed removes its temporary file.
            if (expected != nullptr && t.ok && t.bytesReceived == expected->size && o.sinkCrc == expected->crc)
                o.committed = t.fileSink->commit (expected->modified);
        }
    };
}

// Starts one service for the whole suite and reads a product's file list from it, which the tests
// then use as their material. The sandbox belongs to the single test, so files written by one are
// not seen by another.
class MultiplexedCurlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE (service.start());
        CurlManager::setExtraCaFile (service.caFile());

        // A product of 29 files from 0 bytes to a few MB, as its file list gives them.
        const auto reply =
            service.fetch ("/products/urls/3.0.22/windows/300101/", { "Cookie: " + service.sessionCookie() });
        ASSERT_EQ (200, reply.status);
        const auto list = juce::JSON::parse (reply.body);
        for (const auto& entry : *list["files"].getArray())
        {
            ProductFile f;
            f.name = entry["NAME"].toString();
            f.size = (juce::int64) entry["SIZE"];
            // Goes through 64 bits because a CRC can exceed the signed 32-bit range: 0xE3069283 is
            // 3808858755, which an int cannot hold.
            f.crc = (juce::uint32) (juce::int64) entry["CRC32C"];
            // The addresses are keyed by the CRC in decimal, such as "3808858755", so files with
            // the same content checksum share one address.
            f.url = list["urls"][juce::Identifier (juce::String (f.crc))].toString();
            f.modified = juce::Time::fromISO8601 (entry["MTIME"].toString());
            files.push_back (f);
        }
        // The first test indexes the first 20 entries directly, so a shorter list must stop the
        // suite here.
        ASSERT_GE (files.size(), 20u);
    }

    static void TearDownTestSuite()
    {
        // The setting is static and would otherwise outlast this suite.
        CurlManager::setExtraCaFile ({});
        service.stop();
        // The retry suite inherits this set-up and runs it again in the same process; without the
        // clearing its list would hold the files twice.
        files.clear();
    }

    // The service is shared by the suite, so the faults and logged requests of one test must not
    // reach the next.
    void SetUp() override { ASSERT_TRUE (service.resetControl()); }

    /** The address path the service's faults and log go by. */
    static juce::String pathOf (const ProductFile& f)
    {
        // Cuts off the service's root and keeps the rest, starting at the slash. An address that
        // does not contain the root gives an empty string.
        return f.url.fromFirstOccurrenceOf (service.rootAddress(), false, false);
    }

    static const ProductFile& largest()
    {
        // Needs a list that is not empty, as the end iterator would be dereferenced otherwise. It
        // returns the element itself, not a copy, so a caller can work out its index from its
        // address.
        return *std::max_element (files.begin(), files.end(), [] (auto& a, auto& b) { return a.size < b.size; });
    }

    juce::File targetFor (const ProductFile& f) const
    {
        // Keeps the last part of the name, so "a/b/Kick.wav" becomes "library/Kick.wav". Files
        // from different folders land side by side, and two with the same last part would share a
        // target.
        return sandbox.root().getChildFile ("library").getChildFile (f.name.fromLastOccurrenceOf ("/", false, false));
    }

    // The pattern follows the way a sink names its temporary files. If that naming changes, this
    // finds nothing and the checks for leftovers would pass without checking.
    juce::Array<juce::File> temporaryFiles() const { return sandbox.find ("*.partial-*"); }

    inline static TestSupport::ReferenceService service;
    inline static std::vector<ProductFile> files;
    TestSupport::Sandbox sandbox;
};

//==============================================================================
TEST_F (MultiplexedCurlTest, TwentyUrlsShareOneConnectionWithAtMostEightStreamsInTheOrderAdded)
{
    // Every answer waits a little, so the streams overlap on the server and the limit is reached.
    ASSERT_TRUE (service.scriptFault ("/files/*", "delay=150"));

    MultiplexedCurl batch (8);
    batch.userAgent = lumoraUserAgent;
    std::vector<Outcome> outcomes (20);
    std::vector<double> speeds;
    batch.speedCallback = [&] (double s) { speeds.push_back (s); };
    for (size_t i = 0; i < outcomes.size(); ++i)
        batch.addUrl (files[i].url, recorder (outcomes[i]));

    EXPECT_TRUE (batch.run());

    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        SCOPED_TRACE (files[i].name);
        EXPECT_EQ (1, outcomes[i].finalCalls);
        EXPECT_TRUE (outcomes[i].ok);
        // The count is of failed attempts, so a transfer that succeeds at the first try reports 0.
        EXPECT_EQ (0, outcomes[i].attempts);
        EXPECT_EQ (200, outcomes[i].httpStatus);
        EXPECT_EQ (files[i].size, outcomes[i].bytesReceived);
        EXPECT_EQ (files[i].size, (juce::int64) outcomes[i].data.getSize());
        EXPECT_EQ (files[i].crc, crcOf (outcomes[i].data));
    }

    const auto log = service.requestLog ("/files/*");
    const auto* requests = log["requests"].getArray();
    ASSERT_NE (nullptr, requests);
    ASSERT_EQ (20, requests->size());
    ASSERT_EQ (1, log["connections"].size()) << "every stream should share one connection";
    EXPECT_EQ (juce::String ("2.0"), log["connections"][0]["httpVersion"].toString());
    // An exact 8 shows two things: the limit was reached, and it was not passed. The next line
    // asks the same across all connections.
    EXPECT_EQ (8, (int) log["connections"][0]["maxConcurrentStreams"]);
    EXPECT_EQ (8, (int) log["maxConcurrentStreams"]);
    for (int i = 0; i < requests->size(); ++i)
    {
        EXPECT_EQ (pathOf (files[(size_t) i]), (*requests)[i]["path"].toString()) << "request " << i << " out of order";
        EXPECT_EQ (juce::String (lumoraUserAgent), (*requests)[i]["headers"]["user-agent"].toString());
    }

    ASSERT_FALSE (speeds.empty());
    EXPECT_EQ (0.0, speeds.back()) << "with nothing active the speed is 0";
}

//==============================================================================
struct RetryCase
{
    const char* name;
    const char* fault;
    // A 0 leaves the batch's own default in place.
    int maxAttempts;
    bool giveUpAnswer; // what the give-up callback says to any status it is asked about
    bool expectOk;
    // Counts failures. When the transfer fails for good, the last failure is the final call, so
    // there is one reset fewer than attempts; when it succeeds in the end, each failure has its
    // reset.
    int expectAttempts;
    const char* expectError;
    int expectResets;
    int expectGiveUpQuestions;
};

// The callback is asked after each failed attempt with 304, 404, 500 or 503, including the last
// one allowed: five attempts at a 404 make five questions. It is not asked about a 206 or a cut
// connection, so those are retried although the answer would be to give up.
const RetryCase retryCases[] = {
    { "not_found_retried_to_the_limit", "status=404", 5, false, false, 5, "HTTP Error 404", 4, 5 },
    { "unavailable_given_up_at_once", "status=503", 5, true, false, 1, "HTTP Error 503", 0, 1 },
    { "partial_content_is_a_failure", "status=206", 3, true, false, 3, "HTTP Error 206", 2, 0 },
    { "not_modified_is_a_failure", "status=304", 3, true, false, 1, "HTTP Error 304", 0, 1 },
    { "two_resets_then_success", "reset=1000x2", 5, true, true, 2, "", 2, 0 },
    { "default_limit_of_ten", "status=500", 0, false, false, 10, "HTTP Error 500", 9, 10 },
};

class MultiplexedCurlRetries : public MultiplexedCurlTest, public ::testing::WithParamInterface<RetryCase>
{
};

TEST_P (MultiplexedCurlRetries, AttemptsEndAsTheRulesSay)
{
    const auto& c = GetParam();
    const auto& file = largest();
    ASSERT_TRUE (service.scriptFault (pathOf (file), c.fault));

    MultiplexedCurl batch (8);
    if (c.maxAttempts > 0)
        batch.maxAttempts = c.maxAttempts;
    int questions = 0;
    batch.giveUpCallback = [&] (int)
    {
        ++questions;
        return c.giveUpAnswer;
    };

    Outcome o;
    // A query the log must never show: addresses of product files may carry signatures.
    batch.addUrl (juce::URL (file.url + "?signature=secret"), recorder (o));
    EXPECT_TRUE (batch.run());

    EXPECT_EQ (1, o.finalCalls);
    EXPECT_EQ (c.expectOk, o.ok);
    EXPECT_EQ (c.expectAttempts, o.attempts);
    EXPECT_EQ (juce::String (c.expectError), o.errorText);
    EXPECT_EQ (c.expectResets, o.resets);
    EXPECT_EQ (c.expectGiveUpQuestions, questions);
    if (c.expectOk)
    {
        EXPECT_EQ (file.crc, crcOf (o.data));
    }

    const auto requests = service.requestLog (pathOf (file))["requests"];
    // A success adds one request to the failures: two cut connections and a good answer make
    // three, while five failed attempts make five.
    EXPECT_EQ (c.expectOk ? c.expectAttempts + 1 : c.expectAttempts, requests.size());

    // Each case in the table fails at least once, even the one that succeeds in the end, so a
    // failure line with the bare address is expected for all of them.
    bool loggedWithoutQuery = false;
    for (const auto& entry : Logging::getInstance()->getEntries())
    {
        EXPECT_FALSE (entry.text.contains ("signature=secret")) << entry.text;
        loggedWithoutQuery |= entry.text.startsWith ("Download failed: ") && entry.text.endsWith (" " + file.url);
    }
    EXPECT_TRUE (loggedWithoutQuery);
}

INSTANTIATE_TEST_SUITE_P (Table, MultiplexedCurlRetries, ::testing::ValuesIn (retryCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (MultiplexedCurlTest, SinksCommitTheRightBytesAndTimesWithoutHoldingThemInMemory)
{
    // The largest file is cut off once, so its retry must start the temporary file again from the first byte.
    const auto& big = largest();
    ASSERT_TRUE (service.scriptFault (pathOf (big), "reset=200000x1"));

    // A target that exists is replaced; a target that is a link is replaced by the file, the far end untouched.
    const auto& replaced = files[0];
    const auto& linked = files[1];
    ASSERT_TRUE (targetFor (replaced).getParentDirectory().createDirectory());
    ASSERT_TRUE (targetFor (replaced).replaceWithText ("old content"));
    const auto outside = sandbox.root().getChildFile ("outside.txt");
    ASSERT_TRUE (outside.replaceWithText ("not yours"));
    ASSERT_EQ (0, ::symlink (outside.getFullPathName().toRawUTF8(), targetFor (linked).getFullPathName().toRawUTF8()));

    MultiplexedCurl batch (8);
    // One slot for each file, made up front because the recorders keep references to them.
    std::vector<Outcome> outcomes (files.size());
    for (size_t i = 0; i < files.size(); ++i)
        batch.addUrl (files[i].url, std::make_unique<FileSink> (targetFor (files[i])),
                      recorder (outcomes[i], &files[i]));
    EXPECT_TRUE (batch.run());

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        SCOPED_TRACE (f.name);
        const auto target = targetFor (f);
        EXPECT_TRUE (outcomes[i].committed);
        EXPECT_EQ (0u, outcomes[i].data.getSize()) << "a sink's body must not be kept in memory";
        EXPECT_FALSE (target.isSymbolicLink());
        EXPECT_EQ (f.size, target.getSize());
        EXPECT_EQ (f.crc, crcOfFile (target));
        EXPECT_EQ (f.modified, target.getLastModificationTime());
    }
    // The largest file is a reference into the list, so the pointer difference is its index there
    // and in the outcomes.
    EXPECT_EQ (1, outcomes[(size_t) (&big - files.data())].resets);
    EXPECT_EQ (juce::String ("not yours"), outside.loadFileAsString());
    EXPECT_TRUE (temporaryFiles().isEmpty());
}

TEST_F (MultiplexedCurlTest, FailedChecksAndFailedTransfersLeaveNoFileBehind)
{
    const auto& corrupt = largest();
    const auto& missing = files[3];
    ASSERT_TRUE (service.scriptFault (pathOf (corrupt), "corrupt"));
    ASSERT_TRUE (service.scriptFault (pathOf (missing), "status=404"));

    MultiplexedCurl batch (8);
    batch.maxAttempts = 2;
    Outcome corruptOutcome, missingOutcome;
    batch.addUrl (corrupt.url, std::make_unique<FileSink> (targetFor (corrupt)), recorder (corruptOutcome, &corrupt));
    batch.addUrl (missing.url, std::make_unique<FileSink> (targetFor (missing)), recorder (missingOutcome, &missing));
    EXPECT_TRUE (batch.run());

    // Wrong bytes of the right length are a success as far as the transfer goes. Just the CRC
    // comparison in the callback keeps them from being committed.
    EXPECT_TRUE (corruptOutcome.ok);
    EXPECT_EQ (corrupt.size, corruptOutcome.bytesReceived);
    EXPECT_NE (corrupt.crc, corruptOutcome.sinkCrc);
    EXPECT_FALSE (corruptOutcome.committed);
    EXPECT_FALSE (missingOutcome.ok);
    EXPECT_EQ (2, missingOutcome.attempts);

    EXPECT_FALSE (targetFor (corrupt).exists());
    EXPECT_FALSE (targetFor (missing).exists());
    // The batch still exists here, so the sinks must have been let go by the end of the run and
    // not by its destructor.
    EXPECT_TRUE (temporaryFiles().isEmpty());
}

TEST_F (MultiplexedCurlTest, AFileThatCannotBeWrittenIsGivenUpWithoutRetries)
{
    // The target's folder is a plain file, so no temporary file can be made beside the target.
    const auto& f = largest();
    const auto blocked = sandbox.root().getChildFile ("blocked");
    ASSERT_TRUE (blocked.replaceWithText ("a file, not a folder"));

    MultiplexedCurl batch (8);
    Outcome o;
    batch.addUrl (f.url, std::make_unique<FileSink> (blocked.getChildFile ("x.wav")), recorder (o));
    EXPECT_TRUE (batch.run());

    EXPECT_EQ (1, o.finalCalls);
    EXPECT_FALSE (o.ok);
    // The limit was left at its default of ten, so a single attempt shows that a failure to write
    // locally is not retried.
    EXPECT_EQ (1, o.attempts);
    EXPECT_FALSE (o.errorText.isEmpty());
    // The request is still made once, as a sink creates nothing on disk before the first bytes
    // arrive.
    EXPECT_EQ (1, service.requestLog (pathOf (f))["requests"].size());
}

//==============================================================================
/** Runs a batch on its own thread, as the download pool does. */
struct BackgroundRun
{
    explicit BackgroundRun (MultiplexedCurl& b) : batch (b), thread ([this] { runAndMark(); }) {}
    // Joining keeps the scope from being left while the run still uses the batch and the outcomes.
    ~BackgroundRun() { thread.join(); }

    void runAndMark()
    {
        batch.run();
        endedAt = juce::Time::getMillisecondCounterHiRes();
        queueWaitAtEnd = TestSupport::runQueueWaitMs (0);
        // Set last: a thread that sees this flag can then read the two times above, which are
        // already stored.
        ended = true;
    }

    MultiplexedCurl& batch;
    std::atomic<double> endedAt { 0.0 }, queueWaitAtEnd { 0.0 };
    std::atomic<bool> ended { false };
    // Declared last because members are built in this order: the thread starts running at once and
    // uses the batch and the flags above.
    std::thread thread;
};

TEST_F (MultiplexedCurlTest, AnAbortFromAnotherThreadEndsTheWaitAtOnceWithoutLastCallbacks)
{
    // No answer comes for half a minute and no low-speed timer runs: the run sits in waits of a whole second.
    ASSERT_TRUE (service.scriptFault ("/files/*", "delay=30000"));

    auto batch = std::make_unique<MultiplexedCurl> (8);
    batch->timeoutMs = 0;
    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };
    // Each pass notes when it ran and how long the run's thread had waited for a processor by then.
    std::atomic<double> lastPassAt { 0.0 }, queueWaitAtLastPass { 0.0 };
    batch->abortCallback = [&] { return stop.load(); };
    batch->speedCallback = [&] (double)
    {
        lastPassAt = juce::Time::getMillisecondCounterHiRes();
        queueWaitAtLastPass = TestSupport::runQueueWaitMs (0);
        // Raised after the two times are stored, so whoever sees the new count reads the times of
        // that pass or of a later one.
        ++passes;
    };
    std::vector<Outcome> outcomes (12);
    // Twelve transfers over eight streams leave four waiting, so the abort has to drop both
    // running transfers and ones not yet requested.
    for (size_t i = 0; i < outcomes.size(); ++i)
        batch->addUrl (files[i].url, std::make_unique<FileSink> (targetFor (files[i])),
                       recorder (outcomes[i], &files[i]));

    {
        BackgroundRun run (*batch);
        ASSERT_TRUE (waitUntil ([&] { return service.requestLog ("/files/*")["requests"].size() == 8; }));
        // Right after a pass, so the next one on its own is a second away: a pass this thread saw late is let go.
        for (;;)
        {
            // Waits for a pass that is newer than this moment. If it is noticed 250 ms late or
            // more, the next pass may be close and could end the wait by itself, so another one is
            // awaited.
            const int seen = passes;
            ASSERT_TRUE (waitUntil ([&] { return passes > seen; }));
            if (juce::Time::getMillisecondCounterHiRes() - lastPassAt < 250.0)
                break;
        }

        stop = true;
        batch->wakeUp();
        ASSERT_TRUE (waitUntil ([&] { return run.ended.load(); }));
        // The run's thread's working time from its last pass to its end (its wait for a processor subtracted): a
        // wait that was not woken sleeps out its second.
        const auto workingMs = (run.endedAt - lastPassAt) - (run.queueWaitAtEnd - queueWaitAtLastPass);
        // If the run ends 130 ms after its last pass and spent 50 of them waiting for a processor,
        // 80 ms count. The stop comes soon after a pass, so a woken run stays well below 600,
        // while one that sleeps out its wait comes near 1000.
        EXPECT_LT (workingMs, 600.0) << "the wait was not woken";
    }

    // An abort ends transfers silently: their owners must not expect a final call and have to
    // learn of it from the run having ended.
    for (const auto& o : outcomes)
        EXPECT_EQ (0, o.finalCalls);
    batch.reset(); // everything it held goes now; the sanitizer build reports any leak
    EXPECT_TRUE (temporaryFiles().isEmpty());
    EXPECT_TRUE (sandbox.find ("*.plr").isEmpty());
}

TEST_F (MultiplexedCurlTest, TemporaryFilesNeverSurviveAnAbortInTheMiddleOfTheBody)
{
    // Bodies arrive slowly, so every stream has a temporary file with some bytes when the abort comes.
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=20000"));

    std::vector<size_t> chosen;
    // Small files could be complete before the abort arrives, so just files above 100000 bytes are
    // taken.
    for (size_t i = 0; i < files.size() && chosen.size() < 4; ++i)
        if (files[i].size > 100000)
            chosen.push_back (i);
    ASSERT_EQ (4u, chosen.size());

    MultiplexedCurl batch (8);
    std::atomic<bool> stop { false };
    batch.abortCallback = [&] { return stop.load(); };
    std::vector<Outcome> outcomes (chosen.size());
    for (size_t k = 0; k < chosen.size(); ++k)
    {
        const auto& f = files[chosen[k]];
        batch.addUrl (f.url, std::make_unique<FileSink> (targetFor (f)), recorder (outcomes[k], &f));
    }

    {
        BackgroundRun run (batch);
        // A sink makes its temporary file at the first write, so four such files mean that all
        // four bodies have begun.
        EXPECT_TRUE (waitUntil ([&] { return temporaryFiles().size() == 4; }, 10000));
        // No wake-up is sent here: the run has to notice the flag by itself while the bodies
        // trickle in.
        stop = true;
        EXPECT_TRUE (waitUntil ([&] { return run.ended.load(); }, 5000));
    }

    for (const auto& o : outcomes)
        EXPECT_EQ (0, o.finalCalls);
    EXPECT_TRUE (temporaryFiles().isEmpty());
    EXPECT_TRUE (sandbox.find ("*.wav").isEmpty());
}

TEST_F (MultiplexedCurlTest, AnAbortBeforeAnyBodyCallsNoTransferBack)
{
    MultiplexedCurl batch (8);
    batch.abortCallback = [] { return true; };
    Outcome o;
    batch.addUrl (files[0].url, recorder (o));
    // An aborted run returns true as well, so the return value does not tell whether the transfers
    // were completed.
    EXPECT_TRUE (batch.run());
    EXPECT_EQ (0, o.finalCalls);
    EXPECT_EQ (0, o.chunkCalls);

    // The object takes a new batch afterwards.
    batch.abortCallback = nullptr;
    // The same outcome is used again on purpose: had the aborted transfer stayed in the batch, the
    // final calls below would come to 2.
    batch.addUrl (files[0].url, recorder (o));
    EXPECT_TRUE (batch.run());
    EXPECT_EQ (1, o.finalCalls);
    EXPECT_TRUE (o.ok);
}

//==============================================================================
TEST (FileSink, TemporaryFileIsANewSiblingUntilCommitted)
{
    TestSupport::Sandbox sandbox;
    // Neither folder exists yet, so the sink has to create both when it first writes.
    const auto target = sandbox.root().getChildFile ("folder/new/file.bin");
    {
        FileSink sink (target);
        EXPECT_EQ (juce::File(), sink.getTemporaryFile()) << "nothing is made before the first byte";

        const juce::String first ("a first attempt that will be dropped");
        ASSERT_TRUE (sink.write (first.toRawUTF8(), first.getNumBytesAsUTF8()));
        const auto temporary = sink.getTemporaryFile();
        EXPECT_EQ (target.getParentDirectory(), temporary.getParentDirectory());
        EXPECT_TRUE (temporary.getFileName().startsWith ("file.bin.partial-"));
        EXPECT_FALSE (target.exists());

        // Must drop the earlier bytes from the file, the count and the CRC alike; the checks below
        // see just the nine bytes written after it.
        ASSERT_TRUE (sink.restart());
        const juce::String second ("123456789");
        // Split into 4 and 5 bytes to show that the CRC carries on from one write to the next.
        ASSERT_TRUE (sink.write (second.toRawUTF8(), 4));
        ASSERT_TRUE (sink.write (second.toRawUTF8() + 4, 5));
        EXPECT_EQ (9, sink.getBytesWritten());
        // The well-known check value of CRC-32C for the text "123456789", so the sink is compared
        // with the standard and not with the program's own function.
        EXPECT_EQ (0xE3069283u, sink.getCrc32c());

        // A whole number of seconds, so a file system that stores no finer times still gives the
        // same value back.
        ASSERT_TRUE (sink.commit (juce::Time (1709294400000)));
        EXPECT_FALSE (temporary.exists());
        EXPECT_EQ (juce::String ("123456789"), target.loadFileAsString());
        EXPECT_EQ (juce::Time (1709294400000), target.getLastModificationTime());
    }
    EXPECT_TRUE (target.exists()) << "a committed file stays when the sink goes";

    {
        FileSink sink (target);
        ASSERT_TRUE (sink.write ("xyz", 3));
        EXPECT_TRUE (sink.getTemporaryFile().exists());
    }
    EXPECT_EQ (juce::String ("123456789"), target.loadFileAsString())
        << "an uncommitted sink must not touch the target";
    EXPECT_TRUE (sandbox.find ("*.partial-*").isEmpty());

    // Committing without a single write must still produce the file, as a product can contain
    // files of 0 bytes.
    FileSink empty (sandbox.root().getChildFile ("empty.bin"));
    ASSERT_TRUE (empty.commit ({}));
    EXPECT_TRUE (sandbox.root().getChildFile ("empty.bin").existsAsFile());
    EXPECT_EQ (0, sandbox.root().getChildFile ("empty.bin").getSize());
}

TEST (FileSink, SinksStartedAtOnceInOneNewFolderAllOpen)
{
    // Parallel downloads of one product make the same new folders at the same moment: a folder another thread made
    // in between is no failure. Each round starts the threads together on a fresh tree.
    TestSupport::Sandbox sandbox;
    constexpr int rounds = 200, threads = 8;
    std::atomic<int> failures { 0 };
    for (int round = 0; round < rounds; ++round)
    {
        // A fresh tree for the round, since folders left by an earlier one would take away the
        // race to create them.
        const auto folder = sandbox.root().getChildFile ("round" + juce::String (round) + "/shared/deeper");
        std::atomic<int> ready { 0 };
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back (
                [&, t]
                {
                    // The remainder spreads eight threads over two folders, four in each, so they
                    // compete for the shared parents and for the last level too.
                    FileSink sink (folder.getChildFile (juce::String (t % 2) + "/file" + juce::String (t) + ".bin"));
                    // The folders are made by the first write and not by the constructor, so the
                    // threads gather here, after building their sinks and right before writing.
                    ready.fetch_add (1);
                    while (ready.load() < threads)
                        std::this_thread::yield();
                    if (! sink.write ("x", 1) || ! sink.commit ({}))
                        failures.fetch_add (1);
                });
        // The threads hold references to the folder and the counter of this round, so they must be
        // finished before those go out of scope.
        for (auto& w : writers)
            w.join();
    }
    EXPECT_EQ (0, failures.load()) << "of " << rounds * threads << " sinks";
}

TEST (FileSink, LeftoversOfADeadProcessGoAndNothingElse)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("presets");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("Bright Pluck.plr");
    // The name has 244 characters; with ".partial-" and six more it would have 259, above the
    // usual limit of 255 for a file name, which is why the sink has to shorten it.
    const auto longTarget = folder.getChildFile (juce::String::repeatedString ("x", 240) + ".plr");

    // The temporary name a sink gives the long target (its name is cut), made again as a dead process leaves it.
    juce::String longLeftover;
    {
        FileSink sink (longTarget);
        ASSERT_TRUE (sink.write ("x", 1));
        // Noted while the sink is alive. The file itself goes with the uncommitted sink at the end
        // of the block and is made again by hand below.
        longLeftover = sink.getTemporaryFile().getFileName();
    }
    ASSERT_TRUE (folder.getChildFile (longLeftover).replaceWithText ("left"));

    // A sink's suffix is six letters or digits; these two fit it with mixed and with uniform
    // characters.
    const char* const removed[] = { "Bright Pluck.plr.partial-a1B2c3", "Bright Pluck.plr.partial-zzzzzz" };
    const char* const kept[] = {
        "Bright Pluck.plr",                 // the target
        "Bright Pluck.plr.partial-a1B2c",   // not a sink's name: five letters
        "Bright Pluck.plr.partial-a1B2c3d", // seven
        "Bright Pluck.plr.partial-a1-2c3",  // not a letter or digit
        "Other.plr.partial-a1B2c3",         // another file's, which nobody asked for
        "Bright Pluck.plr.old",
    };
    for (const auto* name : removed)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("left"));
    for (const auto* name : kept)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("mine"));
    // A folder of a sink's name is nobody's leftover; a link of that name goes itself, not what it points at.
    ASSERT_TRUE (folder.getChildFile ("Bright Pluck.plr.partial-folder").createDirectory());
    // Both "folder" and "link00" have six fitting characters, so the name alone would match and
    // the kind of entry has to decide.
    const auto elsewhere = sandbox.root().getChildFile ("elsewhere.txt");
    ASSERT_TRUE (elsewhere.replaceWithText ("pointed at"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile ("Bright Pluck.plr.partial-link00"), false));

    // The four are the two listed names, the leftover with the shortened name and the link. A
    // target whose folder does not exist adds nothing and is no error.
    EXPECT_EQ (4, FileSink::removeLeftovers ({ target, longTarget, sandbox.root().getChildFile ("missing/a.plr") }));
    for (const auto* name : removed)
        EXPECT_FALSE (folder.getChildFile (name).exists()) << name;
    EXPECT_FALSE (folder.getChildFile (longLeftover).exists());
    EXPECT_FALSE (folder.getChildFile ("Bright Pluck.plr.partial-link00").existsAsFile());
    for (const auto* name : kept)
        EXPECT_EQ (juce::String ("mine"), folder.getChildFile (name).loadFileAsString()) << name;
    EXPECT_TRUE (folder.getChildFile ("Bright Pluck.plr.partial-folder").isDirectory());
    EXPECT_EQ (juce::String ("pointed at"), elsewhere.loadFileAsString());
}

TEST (FileSink, PiecesOfEverySizeArriveInOrder)
{
    // Small pieces, pieces that fill the sink's buffer across its edge, and pieces larger than the buffer.
    TestSupport::Sandbox sandbox;
    juce::MemoryBlock content (1 << 20);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random random (42);
    random.fillBitsRandomly (content.getData(), content.getSize());

    const size_t pieceSizes[] = { 1, 1000, 16384, 70000, 5, 300000, 65536, 131072 };
    const auto target = sandbox.root().getChildFile ("pieces.bin");
    FileSink sink (target);
    size_t offset = 0;
    for (size_t i = 0; offset < content.getSize(); ++i)
    {
        // The sizes add up to 583998, so the loop goes through them almost twice; the last piece
        // is cut from 131072 to the 11652 bytes that remain of 1048576.
        const auto n = std::min (pieceSizes[i % std::size (pieceSizes)], content.getSize() - offset);
        ASSERT_TRUE (sink.write (static_cast<const char*> (content.getData()) + offset, n));
        offset += n;
    }
    EXPECT_EQ (calculateCrc32c (content), sink.getCrc32c());
    ASSERT_TRUE (sink.commit ({}));

    // The CRC describes what was handed to the sink, not what reached the disk, so the file is
    // read back too, after the commit.
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    EXPECT_TRUE (written == content);
}
} // namespace
