// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/Logging.h"
#include "Core/SystemInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <time.h>

using Talvo::Logging;

namespace
{
/** Points local time at a POSIX zone for the object's life. */
class ScopedTimeZone
{
public:
    // Remembers the old TZ before replacing it, and tzset makes the C library take up the new
    // value. The zone belongs to the whole process, so other threads see the change too.
    explicit ScopedTimeZone (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
            saved = old;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }

    // A variable that was not set before is removed, not set to an empty text: an empty TZ means
    // UTC, while none at all means the system's own zone.
    ~ScopedTimeZone()
    {
        if (saved)
            ::setenv ("TZ", saved->c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved;
};

// The line of 78 dashes with the empty line after it closes the header and each older log in the
// support information, so the tests cut the text apart at it.
juce::String separator()
{
    return juce::String::repeatedString ("-", 78) + "\r\n\r\n";
}

/** Each test starts and ends without a log instance, inside its own sandbox. */
class LogTest : public ::testing::Test
{
protected:
    // The log is shared by the whole process, so an instance left by earlier code would bring its
    // lines and its folder into this test.
    void SetUp() override { Logging::deleteInstance(); }
    // Runs before the fixture's members are destroyed, so the log is gone before its sandbox is.
    void TearDown() override { Logging::deleteInstance(); }

    // getInstance makes an instance when there is none, so this also works right after
    // deleteInstance. A reference taken earlier must not be used past that point.
    static Logging& log() { return *Logging::getInstance(); }

    juce::File logFolder() const { return sandbox.root().getChildFile ("data/log"); }

    /** This run's file: the newest one directly in the folder. */
    juce::File currentLogFile() const
    {
        const auto files = logFolder().findChildFiles (juce::File::findFiles, false, "*");
        // Only a folder with exactly one file directly in it gives a result. With none or several
        // this is an empty File, so tests that put older logs there cannot find the run's file
        // this way.
        return files.size() == 1 ? files.getFirst() : juce::File();
    }

    /** Makes the file afresh until it counts as made later than `after`: the file system's clock is coarse, and
        files made in one tick would have no order. */
    static juce::int64 makeFileLaterThan (const juce::File& file, juce::int64 after)
    {
        juce::int64 made = 0;
        EXPECT_TRUE (TestSupport::waitUntil (
            [&]
            {
                // Writing to an existing file would not move its creation time, so each try needs
                // a new file.
                file.deleteFile();
                EXPECT_TRUE (file.create().wasOk());
                EXPECT_TRUE (file.appendText ("log of " + file.getFileName() + "\r\n"));
                made = Talvo::SystemInfo::getCreationTimeNs (file);
                return made > after;
            }));
        // The caller passes this time on as the limit for its next file, which chains the files
        // into a strict order.
        return made;
    }

    /** The lines of the support information after its header. */
    static juce::String afterHeader (const juce::String& supportInfo)
    {
        // Without a separator in the text the result is empty, so a missing header end shows up as
        // missing lines.
        return supportInfo.fromFirstOccurrenceOf (separator(), false, false);
    }

    TestSupport::Sandbox sandbox;
};

// statx can succeed without knowing the birth time, so the returned mask has to be checked as well
// as the result.
bool fileSystemRecordsBirthTime (const juce::File& file)
{
    struct statx info = {};
    return ::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) == 0
           && (info.stx_mask & STATX_BTIME) != 0;
}

// Gives nanoseconds since the epoch: 2 s and 5 ns become 2000000005. The cast comes first so that
// the multiplication is done in 64 bits. A failed call gives 0, which keeps a caller waiting for a
// later time.
juce::int64 modificationTimeNs (const juce::File& file)
{
    struct statx info = {};
    if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_MTIME, &info) != 0)
        return 0;
    return (juce::int64) info.stx_mtime.tv_sec * 1000000000 + info.stx_mtime.tv_nsec;
}
} // namespace

TEST (LogLine, ShowsLocalTimeTagAndText)
{
    // POSIX zones count the hours to add to reach UTC, so the minus sign means east.
    const ScopedTimeZone zone ("XYZ-2");             // two hours east of UTC
    constexpr juce::int64 midnightPast = 1700000000; // 22:13:20 UTC

    struct Case
    {
        juce::int64 time;
        int level;
        const char* text;
        const char* expected;
    };
    // With two hours added, 22:13:20 becomes 00:13:20 of the next day. The last case goes back
    // 10:08:11 from there, across midnight to 14:05:09. Levels 0 to 4 have a tag, others such as 7
    // and -1 get blanks, and an empty text keeps its tag and dash.
    const Case cases[] = {
        { midnightPast, 0, "debug", "00:13:20: DLOG - debug" },
        { midnightPast, 1, "plain", "00:13:20: LOG  - plain" },
        { midnightPast, 2, "information", "00:13:20: INFO - information" },
        { midnightPast, 3, "warning", "00:13:20: WARN - warning" },
        { midnightPast, 4, "error", "00:13:20: ERR  - error" },
        { midnightPast, 7, "other", "00:13:20:     - other" },
        { midnightPast, -1, "negative", "00:13:20:     - negative" },
        { midnightPast, 2, "", "00:13:20: INFO - " },
        { midnightPast - (10 * 3600 + 8 * 60 + 11), 3, "Pack 2: failed", "14:05:09: WARN - Pack 2: failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ (juce::String (c.expected), (Logging::Entry { c.time, c.text, c.level }.toString()));
    }
}

TEST_F (LogTest, LogFileIsNamedFromTheLocalStartTime)
{
    struct Case
    {
        const char* zone;
        const char* offset;
    };
    // The signs are reversed between the two columns: ABC+05:30 lies west of UTC and is written
    // -0530, ABC-01 lies east and is written +0100. The offset goes into a regular expression,
    // hence the escaped plus.
    const Case cases[] = { { "UTC0", "Z" }, { "ABC+05:30", "-0530" }, { "ABC-01", "\\+0100" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zone);
        const ScopedTimeZone zone (c.zone);
        // currentLogFile needs a folder with a single file, so the file of the previous zone has
        // to go.
        logFolder().deleteRecursively();

        const auto before = juce::Time::getCurrentTime();
        log().setLogFolder (logFolder());
        const auto after = juce::Time::getCurrentTime();

        const auto name = currentLogFile().getFileName();
        // A UTC name looks like 20231114T221320.000Z.txt, with the date, the time to the
        // millisecond and the offset.
        const std::regex pattern (std::string (R"(\d{8}T\d{6}\.\d{3})") + c.offset + R"(\.txt)");
        EXPECT_TRUE (std::regex_match (name.toStdString(), pattern)) << name;

        const auto named = juce::Time::fromISO8601 (name.upToLastOccurrenceOf (".txt", false, false));
        // The name is parsed back with its offset, so it can be compared with the clock read just
        // before and just after the file was made, whatever the zone. A wrong offset would be out
        // by whole hours or half hours.
        EXPECT_GE (named, before);
        EXPECT_LE (named, after);
        // An empty File closes the log, so the next round opens a new file under its own zone.
        log().setLogFolder ({});
    }
}

TEST_F (LogTest, EveryLineReachesTheFileAsCrLfUtf8OnceTheFolderIsNamed)
{
    // Entries keep whole seconds, so the milliseconds are cut off here too; otherwise a line
    // logged within the same second would seem to come before the start.
    const auto start = juce::Time::currentTimeMillis() / 1000; // before every line, however slowly the run goes
    Logging::log ("before the folder", 2);
    log().setLogFolder (logFolder());
    Logging::log (juce::String::fromUTF8 ("Grüße ✓"), 3);
    Logging::log ("", 2);
    Logging::log ("last", 9);
    const auto end = juce::Time::currentTimeMillis() / 1000;

    const auto entries = log().getEntries();
    ASSERT_EQ (4, entries.size());
    EXPECT_EQ (juce::String ("before the folder"), entries[0].text);
    for (const auto& entry : entries)
        EXPECT_TRUE (entry.time >= start && entry.time <= end) << entry.time;

    // No byte-order mark, no line-ending conversion, nothing from before the folder was named.
    juce::MemoryBlock bytes;
    // Raw bytes are compared because loading the file as a string would hide a byte-order mark.
    ASSERT_TRUE (currentLogFile().loadFileAsData (bytes));
    const auto expected =
        entries[1].toString() + "\r\n" + entries[2].toString() + "\r\n" + entries[3].toString() + "\r\n";
    EXPECT_EQ (expected.toStdString(), bytes.toString().toStdString());

    // The support information holds every line of the run, the early one included.
    EXPECT_EQ (entries[0].toString() + "\r\n" + expected, afterHeader (log().getSupportInfo()));
}

TEST_F (LogTest, NamingTheFolderKeepsTheThreeNewestOlderFilesByCreationTime)
{
    // Five files made one after another, two of them in a subfolder; the oldest is then written to, so that its
    // modification time is the newest of all.
    const juce::File files[] = { logFolder().getChildFile ("a.txt"), logFolder().getChildFile ("b.txt"),
                                 logFolder().getChildFile ("old/c.txt"), logFolder().getChildFile ("d.txt"),
                                 logFolder().getChildFile ("old/e.txt") };
    juce::int64 made = 0;
    for (const auto& f : files)
        made = makeFileLaterThan (f, made);
    EXPECT_TRUE (TestSupport::waitUntil (
        [&]
        {
            files[0].appendText ("written later\r\n");
            return modificationTimeNs (files[0]) > made;
        }));

    // Where the file system keeps no birth time the modification time stands in for it.
    const bool byBirth = fileSystemRecordsBirthTime (files[0]);
    log().setLogFolder (logFolder());

    // By creation the order is 0, 1, 2, 3, 4, so the three newest are 2, 3 and 4. By modification
    // file 0 has moved to the end, giving 1, 2, 3, 4, 0, so 3, 4 and 0 stay.
    const std::set<int> deleted = byBirth ? std::set<int> { 0, 1 } : std::set<int> { 1, 2 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (deleted.count (i) == 0, files[i].existsAsFile()) << files[i].getFileName();

    // Three older files and the one this run has just opened. The search goes into subfolders,
    // since the files there count toward the three as well.
    EXPECT_EQ (4, logFolder().findChildFiles (juce::File::findFiles, true, "*").size());
}

TEST_F (LogTest, SupportInformationHoldsTheOlderLogsOldestFirst)
{
    const auto older = logFolder().getChildFile ("older.txt");
    const auto newer = logFolder().getChildFile ("newer.txt");
    const auto nested = logFolder().getChildFile ("sub/nested.txt");
    // The innermost call runs first, so the order is older, newer, nested. The nested file is thus
    // the newest, and its absence from the previous logs is due to its place, not its age.
    makeFileLaterThan (nested, makeFileLaterThan (newer, makeFileLaterThan (older, 0)));

    log().creator = "Talvo Lumora 3.0.22";
    log().setLogFolder (logFolder());
    Logging::log ("this run", 2);

    // Only files directly in the folder, and never this run's own.
    const juce::String previous = "log of older.txt\r\n" + separator() + "log of newer.txt\r\n" + separator();
    EXPECT_EQ (previous, log().getPreviousLogs());

    const auto info = log().getSupportInfo();
    EXPECT_TRUE (info.startsWith ("Creator:   Talvo Lumora 3.0.22\r\nLocation:  ")) << info;
    EXPECT_EQ (previous + log().getEntries()[0].toString() + "\r\n", afterHeader (info));
    EXPECT_TRUE (nested.existsAsFile());

    // Closed again, the log leaves the older files out.
    log().setLogFolder ({});
    EXPECT_EQ (log().getEntries()[0].toString() + "\r\n", afterHeader (log().getSupportInfo()));
}

TEST_F (LogTest, SupportInformationWithoutALogFileHoldsOnlyTheRunsLines)
{
    Logging::log ("one", 2);
    Logging::log ("two", 4);

    const auto info = log().getSupportInfo();
    const auto entries = log().getEntries();
    EXPECT_EQ (entries[0].toString() + "\r\n" + entries[1].toString() + "\r\n", afterHeader (info));

    // With no creator the header begins with the program's location.
    const auto location = juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFullPathName();
    EXPECT_TRUE (info.startsWith ("Location:  " + location + "\r\nTimestamp: ")) << info;
}

TEST_F (LogTest, SupportHeaderListsTheSystemInOrder)
{
    log().creator = "Talvo Lumora 3.0.22";
    const auto header = log().getSystemInfo();
    ASSERT_TRUE (header.endsWith ("\r\n" + separator()));

    auto lines = juce::StringArray::fromTokens (header.upToLastOccurrenceOf (separator(), false, false), "\n", "");
    // The blank lines of the header still hold their "\r" at this point, so they are not empty and
    // stay in the list; false keeps the call from treating white space as empty.
    lines.removeEmptyStrings (false); // the piece after the final line end
    for (auto& line : lines)
    {
        EXPECT_TRUE (line.endsWith ("\r")) << line;
        line = line.dropLastCharacters (1);
    }

    const char* const labels[] = {
        "Creator:   ", "Location:  ", "Timestamp: ", "", "Computer:  ", "OS:        ", "Device:    ", "Admin:     ", "",
        "CPU:       ", "Cores:     ", "Memory:    "
    };
    ASSERT_GE (lines.size(), (int) std::size (labels));
    // Any line starts with an empty label, so the second half of the check also demands that
    // exactly the lines with an empty label are blank.
    for (int i = 0; i < (int) std::size (labels); ++i)
        EXPECT_TRUE (lines[i].startsWith (labels[i]) && (lines[i].isEmpty() == (labels[i][0] == 0))) << lines[i];
    // Whatever follows the twelve fixed lines must describe a display. A machine without a screen
    // has no such line, and the loop then does nothing.
    for (int i = (int) std::size (labels); i < lines.size(); ++i)
        EXPECT_TRUE (std::regex_match (lines[i].toStdString(), std::regex (R"(Display:   \d+ x \d+ @ \d+%)")))
            << lines[i];

    EXPECT_TRUE (std::regex_match (lines[2].toStdString(),
                                   std::regex (R"(Timestamp: \d\d? [A-Z][a-z]{2} \d{4} \d\d?:\d\d:\d\d)")))
        << lines[2];
    EXPECT_EQ (juce::String ("Admin:     Yes"), lines[7]) << "the tests run as root";
    // Memory is rounded to whole gigabytes: 15900 MB / 1024 is about 15.5 and shows as 16 GB.
    EXPECT_EQ ("Memory:    " + juce::String (juce::roundToInt (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0))
                   + " GB",
               lines[11]);
    EXPECT_TRUE (lines[10].startsWith ("Cores:     " + juce::String (juce::SystemStats::getNumPhysicalCpus()) + " / "));
}

TEST_F (LogTest, AnUnprivilegedProcessIsNoAdministrator)
{
    const auto helper = sandbox.programForOtherUsers ("log_json_helper").getFullPathName();
    juce::String output;
    // setpriv changes the user, the group and the extra groups before it starts the helper, so
    // only the child loses its rights and the test process stays root.
    ASSERT_EQ (0,
               TestSupport::runProcess (
                   { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper, "system-info" }, &output));
    // The text spans several lines, so it also checks that a blank line and then the CPU line
    // follow directly.
    EXPECT_TRUE (output.contains ("\r\nAdmin:     No\r\n\r\nCPU:")) << output;
}

TEST_F (LogTest, ALogAfterDeleteInstanceStartsAFreshInstanceWithoutAFile)
{
    log().creator = "Talvo Lumora 3.0.22";
    log().setLogFolder (logFolder());
    Logging::log ("first instance", 2);
    // Remembered now, while the first instance still has the file open, for the comparison with
    // the folder's content at the end.
    const auto file = currentLogFile();
    EXPECT_EQ (&log(), Logging::getInstance());

    Logging::deleteInstance();
    // No instance exists here, so this call has to make one by itself. It starts with no lines, no
    // creator and no folder.
    Logging::log ("second instance", 3);

    const auto entries = log().getEntries();
    ASSERT_EQ (1, entries.size());
    EXPECT_EQ (juce::String ("second instance"), entries[0].text);
    EXPECT_TRUE (log().creator.isEmpty());
    EXPECT_EQ (log().getEntries()[0].toString() + "\r\n", afterHeader (log().getSupportInfo()));

    // This also fails if a second file exists, because currentLogFile gives an empty File for more
    // than one.
    EXPECT_EQ (file, currentLogFile()) << "the fresh instance made a file of its own";
    EXPECT_FALSE (file.loadFileAsString().contains ("second instance"));
    EXPECT_TRUE (file.loadFileAsString().contains ("first instance"));
}

TEST_F (LogTest, FrameworkLoggerMessagesAreInformation)
{
    juce::Logger::setCurrentLogger (&log());
    juce::Logger::writeToLog ("from the framework");
    // JUCE keeps only a plain pointer to the logger, so it must be cleared before TearDown deletes
    // the instance.
    juce::Logger::setCurrentLogger (nullptr);

    ASSERT_EQ (1, log().getEntries().size());
    EXPECT_EQ (2, log().getEntries()[0].level);
    EXPECT_EQ (juce::String ("from the framework"), log().getEntries()[0].text);
}

TEST_F (LogTest, LinesOfManyThreadsStayWholeAndInTheFileInEntryOrder)
{
    log().setLogFolder (logFolder());
    constexpr int threadCount = 8, linesPerThread = 400;

    // true asks for manual reset: the event stays signalled, so one signal frees all eight threads
    // to log at once, including any that reach the wait later.
    juce::WaitableEvent go (true);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back (
            [t, &go]
            {
                go.wait();
                // Lines differ in length, with 50 to 249 times the letter x, so pieces of two
                // lines mixed in the file would not match their entries.
                for (int n = 0; n < linesPerThread; ++n)
                    Logging::log ("thread " + juce::String (t) + " line " + juce::String (n) + " "
                                      + juce::String::repeatedString ("x", 50 + n % 200),
                                  n % 5);
            });
    go.signal();
    for (auto& thread : threads)
        thread.join();

    const auto entries = log().getEntries();
    ASSERT_EQ (threadCount * linesPerThread, entries.size());

    const auto text = currentLogFile().loadFileAsString();
    ASSERT_TRUE (text.endsWith ("\r\n"));
    // Only the final "\n" is cut off, so no empty piece follows the last line and every line, the
    // last included, still ends in "\r".
    auto lines = juce::StringArray::fromTokens (text.dropLastCharacters (1), "\n", "");
    ASSERT_EQ (entries.size(), lines.size());

    std::vector<int> nextOfThread (threadCount, 0);
    for (int i = 0; i < entries.size(); ++i)
    {
        ASSERT_EQ (entries[i].toString() + "\r", lines[i]) << "line " << i;

        // Each thread's lines keep its own order.
        const auto thread = entries[i].text.fromFirstOccurrenceOf ("thread ", false, false).getIntValue();
        const auto number = entries[i].text.fromFirstOccurrenceOf (" line ", false, false).getIntValue();
        // Holds the number expected next from each thread: the first line of thread 3 must be
        // number 0, the one after it 1. Lines of different threads may mix freely.
        ASSERT_EQ (nextOfThread[(size_t) thread]++, number);
    }
}

TEST_F (LogTest, DeletingTheLogWhileOtherThreadsLogWaitsForThem)
{
    constexpr int threadCount = 4, deletions = 50;

    std::atomic<bool> done { false };
    std::atomic<int> linesLogged { 0 };

    // Stops and joins the threads however the test ends.
    struct Threads : std::vector<std::thread>
    {
        explicit Threads (std::atomic<bool>& d) : done (d) {}
        // A failed ASSERT returns from the test at once, and destroying a std::thread that was not
        // joined would end the whole program. The flag is set first, since the threads loop until
        // they see it.
        ~Threads()
        {
            done = true;
            for (auto& thread : *this)
                thread.join();
        }
        std::atomic<bool>& done;
    } threads (done);

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back (
            [t, &done, &linesLogged]
            {
                for (int n = 0; ! done; ++n)
                {
                    Logging::log ("thread " + juce::String (t) + " line " + juce::String (n), n % 5);
                    ++linesLogged;
                }
            });

    // Each round deletes an instance that the threads are writing to right then.
    for (int round = 0; round < deletions; ++round)
    {
        const auto before = linesLogged.load();
        // A thread counts a line only after logging it, so each of the four may still have one
        // older line to count. More than four new counts therefore prove that at least one line
        // was logged after the count was read.
        ASSERT_TRUE (TestSupport::waitUntil ([&] { return linesLogged > before + threadCount; }));
        Logging::deleteInstance();
    }

    done = true;
    for (auto& thread : threads)
        thread.join();
    // The threads are joined already, and joining them again in the destructor would throw, so the
    // list is emptied. With no writer left the entries can be read at leisure; there may be none,
    // if no thread logged after the last deletion.
    threads.clear();

    // The instance the threads last wrote to holds whole lines of theirs only.
    for (const auto& entry : log().getEntries())
        ASSERT_TRUE (entry.text.matchesWildcard ("thread ? line *", false)) << entry.text;
}
