// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/AsyncDownload.h"
#include "Network/ServiceFixture.h"

#include <optional>

using Talvo::AsyncDownload;
using TestSupport::waitUntil;

namespace
{
// Tests a download that runs on its own thread and hands its result over through a callback.
// start() creates the download with a callback that stores a Delivery in the fixture, and fetch()
// also waits until one is there. Tests that fetch more than once must clear the stored delivery in
// between, and those that destroy a download early watch the delivery count instead.
struct Delivery
{
    juce::MemoryBlock data;
    bool success = false;
    bool onMessageThread = false;
    int statusCode = -1;
};

class AsyncDownloadTest : public NetworkTests::ServiceTest
{
protected:
    /** Starts a download whose completion records what it was given. */
    std::unique_ptr<AsyncDownload> start (const juce::String& address, int timeoutMs = 5000)
    {
        return std::make_unique<AsyncDownload> (
            juce::URL (address),
            [this] (AsyncDownload* d, juce::MemoryBlock data, bool success)
            {
                // Counted apart from the stored result, because a second call would overwrite the
                // first one unnoticed.
                ++deliveries;
                delivered =
                    Delivery { std::move (data), success, juce::MessageManager::getInstance()->isThisTheMessageThread(),
                               d->getStatusCode() };
            },
            timeoutMs);
    }

    /** Runs a download to its completion. */
    Delivery fetch (const juce::String& address, int timeoutMs = 5000)
    {
        // Held until the wait is over: destroying the download earlier would cancel the delivery
        // that is being waited for.
        const auto download = start (address, timeoutMs);
        EXPECT_TRUE (waitUntil ([this] { return delivered.has_value(); }, 20000));
        // After a timeout the caller gets a default Delivery, whose status of -1 differs from the
        // 0 of a server that was not reached.
        return delivered.value_or (Delivery {});
    }

    int deliveries = 0;
    std::optional<Delivery> delivered;
};
} // namespace

TEST_F (AsyncDownloadTest, DeliversTheBodyOnTheMessageThread)
{
    const auto d = fetch (url ("/images/async_1.svg"));
    EXPECT_TRUE (d.success);
    EXPECT_TRUE (d.onMessageThread);
    EXPECT_EQ (200, d.statusCode);
    EXPECT_EQ (service.fetch ("/images/async_1.svg").body, d.data.toString());
    EXPECT_EQ (1, deliveries);
}

TEST_F (AsyncDownloadTest, SuccessMeansTheWholeBodyArrivedWhateverTheStatus)
{
    const auto missing = fetch (url ("/no/such/page"));
    EXPECT_TRUE (missing.success) << "an error page is still a download";
    EXPECT_EQ (404, missing.statusCode);
    EXPECT_EQ (juce::String (R"({"status":"error","message":"Not found"})"), missing.data.toString());

    // Without this the wait in fetch() would end at once and return the delivery of the previous
    // download.
    delivered.reset();
    ASSERT_TRUE (service.scriptFault ("/images/*", "reset=200"));
    const auto cut = fetch (url ("/images/cut_1.svg"));
    EXPECT_FALSE (cut.success) << "a body cut off by a reset is not a download";

    delivered.reset();
    const auto unreachable = fetch (unreachableRoot() + "/images/a_1.svg");
    EXPECT_FALSE (unreachable.success);
    EXPECT_EQ (0u, unreachable.data.getSize());
    EXPECT_EQ (0, unreachable.statusCode);
}

TEST_F (AsyncDownloadTest, ReadsAFileUrlWithoutTheNetwork)
{
    const auto file = sandbox.root().getChildFile ("local.bin");
    ASSERT_TRUE (file.replaceWithText ("local bytes"));

    const auto d = fetch (juce::URL (file).toString (false));
    EXPECT_TRUE (d.success);
    EXPECT_EQ (juce::String ("local bytes"), d.data.toString());
    // The service's own request log shows that the file was not asked for there.
    EXPECT_TRUE (requests ("*").isEmpty());

    delivered.reset();
    EXPECT_FALSE (fetch (juce::URL (sandbox.root().getChildFile ("missing.bin")).toString (false)).success);
}

TEST_F (AsyncDownloadTest, DestroyedBeforeDeliveryNeverCallsBack)
{
    auto download = start (url ("/images/dropped_1.svg"));

    // Asks the service until it has sent everything, without running the message loop: the result is finished or
    // about to be, and cannot have been delivered.
    ASSERT_TRUE (TestSupport::waitWithoutMessageLoop (
        []
        {
            const auto log = requests ("/images/dropped_1.svg");
            return log.size() == 1 && (bool) log[0]["completed"];
        },
        20000));
    download.reset();

    // A late callback would come through the message loop, so its absence has to be observed for a
    // while.
    EXPECT_TRUE (TestSupport::staysFalseFor ([this] { return deliveries > 0; }, 500));
}

TEST_F (AsyncDownloadTest, DestroyedDuringASlowTransferAbortsIt)
{
    // 100 kB at 200 bytes a second: minutes to go, far longer than the destructor waits for its thread.
    const auto body = juce::String::repeatedString ("0123456789", 10000);
    // 100000 bytes at 200 a second take 500 seconds, so the transfer cannot end by itself during
    // the test.
    ASSERT_TRUE (service.scriptFault ("/images/*", object ({ { "body", body }, { "trickle", 200 } })));
    auto download = start (url ("/images/trickle_1.svg"));
    // Makes sure that the body is already arriving, so that the destructor meets a running
    // transfer and not one that has yet to connect.
    ASSERT_TRUE (waitForBytesSent ("/images/trickle_1.svg", 20));

    download.reset();

    EXPECT_FALSE (logHas ("was slow to stop"));
    EXPECT_TRUE (TestSupport::staysFalseFor ([this] { return deliveries > 0; }, 500));
}
