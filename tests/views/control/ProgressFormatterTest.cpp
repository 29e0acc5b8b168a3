// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/ProductTestSupport.h"

#include "views/control/ProgressFormatter.h"

#include <vector>

using TestSupport::waitUntil;

namespace
{
/** One file of a product in the current download session. */
struct SessionFile
{
    const char* name;
    juce::int64 size;
    juce::int64 downloaded;
};

/** A product manager with session products to queue, and the formatter under test on it with one client. */
class ProgressFormatterTest : public ProductTests::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        start();
        formatter = std::make_unique<ProgressFormatter> (*manager);
        formatter->clients[&view] = [this] { ++refreshes; };
    }

    void TearDown() override
    {
        formatter = nullptr;
        ManagerTest::TearDown();
    }

    /** Adds a product whose files belong to the current download session. */
    product::Instance& addSessionProduct (int id, const std::vector<SessionFile>& files)
    {
        product::Instance p;
        p.id = id;
        p.family = "PELLAR";
        p.displayName = "Product " + juce::String (id);
        for (const auto& f : files)
        {
            product::Filesystem::File file;
            file.name = f.name;
            file.size = f.size;
            file.downloaded = f.downloaded;
            file.session = manager->getSessionNumber();
            p.files.push_back (file);
        }
        manager->addProduct (std::move (p));
        return manager->getProduct (id);
    }

    /** Queues the product's download entry; the listeners hear the new size at once. */
    void queue (int id) { manager->enterQueue (id, product::QueueEntryKind::download); }

    void sessionStartedSecondsAgo (double seconds)
    {
        manager->sessionStartTime = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (seconds);
    }

    /** Sets how much of a file has arrived and reports progress, as a download does. */
    void receive (int id, size_t file, juce::int64 bytes)
    {
        manager->getProduct (id).files[file].downloaded = bytes;
        manager->sendProgressUpdate (id);
    }

    std::unique_ptr<ProgressFormatter> formatter;
    juce::Component view;
    int refreshes = 0;
};

struct TextCase
{
    const char* name;
    std::vector<std::vector<SessionFile>> products; // each queued in turn
    double secondsSinceStart;
    const char* downloaded;
    const char* total;
    const char* percent;
    const char* remaining;
};

class ProgressTexts : public ProgressFormatterTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P (ProgressTexts, FollowTheSessionCounters)
{
    const auto& c = GetParam();
    sessionStartedSecondsAgo (c.secondsSinceStart);
    int id = 1;
    for (const auto& files : c.products)
    {
        addSessionProduct (id, files);
        queue (id++);
    }

    EXPECT_EQ (juce::String (c.downloaded), formatter->downloadedText);
    EXPECT_EQ (juce::String (c.total), formatter->totalText);
    EXPECT_EQ (juce::String (c.percent), formatter->percentText);
    EXPECT_EQ (juce::String (c.remaining), formatter->remainingText);
    EXPECT_EQ ((int) c.products.size(), formatter->queueSize);
    EXPECT_EQ (c.products.size(), (size_t) refreshes);
}

const TextCase textCases[] = {
    // Progress counts whole files: one of four complete, whatever the bytes; 2.5 MB left at 1.5 MB per 100 s.
    { "files_counted",
      { { { "$P/a.wav", 1000000, 1000000 },
          { "$P/b.wav", 1000000, 500000 },
          { "$P/c.wav", 1000000, 0 },
          { "$P/d.wav", 1000000, 0 } } },
      100,
      "1.50 MB",
      "4.00 MB",
      "25.0%",
      "2 minutes" },
    // A lone installer moves by its bytes; the percentage is truncated, not rounded, to one decimal.
    { "lone_installer_by_bytes",
      { { { "$P/Setup.EXE", 10000000, 1239000 } } },
      100,
      "1.24 MB",
      "10.00 MB",
      "12.3%",
      "11 minutes" },
    // Beside a second queued product the installer counts as one file of two.
    { "installer_among_two_by_files",
      { { { "$P/Setup.exe", 10000000, 2000000 } }, { { "$P/e.wav", 1000, 1000 } } },
      10,
      "2.00 MB",
      "10.00 MB",
      "50.0%",
      "< 1 min" },
    { "too_early_for_an_estimate",
      { { { "$P/Setup.exe", 2000000000, 1000 } } },
      4,
      "1.00 kB",
      "2.00 GB",
      "0.0%",
      "..." },
    { "nothing_received_yet", { { { "$P/a.wav", 1500, 0 } } }, 30, "0.00 ", "1.50 kB", "0.0%", "..." },
    { "a_day_or_more_is_no_estimate",
      { { { "$P/Setup.exe", 1000000000, 1000000 } } },
      100,
      "1.00 MB",
      "1.00 GB",
      "0.1%",
      "..." },
    { "complete",
      { { { "$P/a.wav", 700, 700 }, { "$P/b.wav", 300, 300 } } },
      60,
      "1.00 kB",
      "1.00 kB",
      "100.0%",
      "---" },
    { "nothing_to_fetch", { {} }, 30, "0.00 ", "0.00 ", "0.0%", "---" },
    { "more_received_than_listed", { { { "$P/a.wav", 1000, 5000 } } }, 30, "5.00 kB", "1.00 kB", "0.0%", "---" },
};

INSTANTIATE_TEST_SUITE_P (Table, ProgressTexts, ::testing::ValuesIn (textCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ProgressFormatterTexts, TimeRemaining)
{
    const std::pair<double, const char*> cases[] = {
        { 70, "1 minute" },          { 119.9, "1 minute" },         { 125, "2 minutes" },
        { 3599, "59 minutes" },      { 3660, "1 hour 1 minute" },   { 3725, "1 hour 2 minutes" },
        { 7300, "2 hour 1 minute" }, { 8100, "2 hour 15 minutes" }, { 86399, "23 hour 59 minutes" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (juce::String (text), ProgressFormatter::formatTimeRemaining (seconds)) << seconds;
}

TEST (ProgressFormatterTexts, Speed)
{
    const std::pair<double, const char*> cases[] = {
        { 0.5, "500 KB/s" }, { 0.0123, "12 KB/s" }, { 0.005, "5.0 KB/s" }, { 0.001, "1.0 KB/s" }, { 0.0009, "-" },
        { 0, "-" },          { -1, "-" },           { 1, "1.0 MB/s" },     { 3.5, "3.5 MB/s" },   { 12.6, "13 MB/s" },
        { 12.5, "12 MB/s" }, { 13.5, "14 MB/s" },
    };
    for (const auto& [megabytesPerSecond, text] : cases)
        EXPECT_EQ (juce::String (text), ProgressFormatter::formatSpeed (megabytesPerSecond)) << megabytesPerSecond;
}

TEST_F (ProgressFormatterTest, RemainingTimeIsSmoothedAndEachSessionStartsFromItsOwnEstimate)
{
    std::vector<SessionFile> files;
    for (int i = 0; i < 10; ++i)
        files.push_back ({ "$P/f.wav", 1000000, 0 });
    addSessionProduct (1, files);
    sessionStartedSecondsAgo (100);
    queue (1);

    receive (1, 0, 1000000); // 9 MB left at 1 MB per 100 s: 900 s, taken as it is
    EXPECT_NEAR (900, formatter->smoothedRemaining, 1);
    EXPECT_EQ (juce::String ("15 minutes"), formatter->remainingText);

    receive (1, 1, 1000000); // 400 s now: the average moves 2% of the way
    EXPECT_NEAR (890, formatter->smoothedRemaining, 1);
    EXPECT_EQ (juce::String ("14 minutes"), formatter->remainingText);

    manager->leaveQueue (1, product::QueueEntryKind::download);
    EXPECT_TRUE (formatter->remainingText.isEmpty());

    // The next session's first estimate (8 MB left at 2 MB per 100 s) owes nothing to the last one's average.
    sessionStartedSecondsAgo (100);
    queue (1);
    EXPECT_NEAR (400, formatter->smoothedRemaining, 1);
    EXPECT_EQ (juce::String ("6 minutes"), formatter->remainingText);
}

TEST_F (ProgressFormatterTest, ClientsHearOnlyOfVisibleChangesOrAShrinkingQueue)
{
    addSessionProduct (1, { { "$P/Setup.exe", 1000000000, 0 } });
    sessionStartedSecondsAgo (100);
    queue (1);
    ASSERT_EQ (1, refreshes);

    receive (1, 0, 100000); // under 0.1% and not more than 100000 bytes: nothing to show
    EXPECT_EQ (1, refreshes);
    EXPECT_EQ (juce::String ("0.00 "), formatter->downloadedText);

    receive (1, 0, 100001);
    EXPECT_EQ (2, refreshes);
    EXPECT_EQ (juce::String ("100.00 kB"), formatter->downloadedText);

    addSessionProduct (2, { { "$P/a.wav", 1000, 0 } });
    queue (2); // a growing queue always recomputes
    EXPECT_EQ (3, refreshes);
    EXPECT_EQ (2, formatter->queueSize);

    manager->leaveQueue (2, product::QueueEntryKind::download); // a shrinking one is told without a recomputation
    EXPECT_EQ (4, refreshes);
    EXPECT_EQ (1, formatter->queueSize);
    EXPECT_EQ (juce::String ("100.00 kB"), formatter->downloadedText);

    manager->leaveQueue (1, product::QueueEntryKind::download); // empty: every text but the speed goes
    EXPECT_EQ (5, refreshes);
    for (const auto* text :
         { &formatter->downloadedText, &formatter->totalText, &formatter->percentText, &formatter->remainingText })
        EXPECT_TRUE (text->isEmpty()) << *text;
    EXPECT_EQ (0.0, formatter->progress);
    EXPECT_EQ (0, formatter->queueSize);
}

TEST_F (ProgressFormatterTest, SpeedTimerRunsExactlyWhileTheQueueHoldsEntries)
{
    EXPECT_FALSE (formatter->isTimerRunning());

    addSessionProduct (1, { { "$P/a.wav", 1000, 0 } });
    queue (1);
    ASSERT_TRUE (formatter->isTimerRunning());
    ASSERT_TRUE (waitUntil ([this] { return formatter->speedText == "-"; })); // sampled: nothing moves

    manager->beginStopPrompt(); // the speed rests while a stop question is open
    formatter->smoothedSpeed = 2;
    EXPECT_TRUE (waitUntil ([this] { return formatter->smoothedSpeed == 0; }));
    EXPECT_EQ (juce::String ("-"), formatter->speedText);
    manager->endStopPrompt();

    manager->leaveQueue (1, product::QueueEntryKind::download);
    EXPECT_FALSE (formatter->isTimerRunning());
    EXPECT_EQ (juce::String ("-"), formatter->speedText); // kept until the next busy period samples

    // A size posted before the queue emptied may arrive after it: the timer stops at its first tick.
    manager->sendQueueSizeChange (1);
    ASSERT_TRUE (formatter->isTimerRunning());
    EXPECT_TRUE (waitUntil ([this] { return ! formatter->isTimerRunning(); }));
}
TEST_F (ProgressFormatterTest, AStalledTransferTurnsTheSpeedToADashAndTheClientsHearEachChange)
{
    juce::StringArray heard; // the speed text each time the view is told
    formatter->clients[&view] = [this, &heard] { heard.add (formatter->speedText); };

    addSessionProduct (1, { { "$P/a.wav", 1000, 0 } });
    queue (1); // nothing is transferred: the manager's rate stays 0
    ASSERT_TRUE (waitUntil ([this] { return formatter->speedText == "-"; }));

    // The last samples measured 1.1 KB/s; now nothing arrives and no counter moves, so only the speed tells.
    heard.clear();
    formatter->smoothedSpeed = 0.0011;
    formatter->speedText = ProgressFormatter::formatSpeed (formatter->smoothedSpeed);
    ASSERT_TRUE (waitUntil ([this] { return formatter->speedText == "-"; }));
    EXPECT_EQ (juce::StringArray ({ "1.0 KB/s", "-" }), heard);

    // A text that stays the same is no news.
    EXPECT_TRUE (TestSupport::staysFalseFor ([&heard] { return heard.size() > 2; }, 1000))
        << heard.joinIntoString (", ");

    // An open stop question rests the speed at once, and the view hears that too.
    heard.clear();
    formatter->smoothedSpeed = 3.5;
    formatter->speedText = "3.5 MB/s";
    manager->beginStopPrompt();
    ASSERT_TRUE (waitUntil ([this] { return formatter->speedText == "-"; }));
    manager->endStopPrompt();
    EXPECT_EQ (juce::StringArray ({ "-" }), heard);
}
} // namespace
