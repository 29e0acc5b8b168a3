// SPDX-License-Identifier: GPL-3.0-or-later
// The settings page's long work in the real program, against the window's frames as the test build notes them: while
// a large library is measured for a move to another drive, while the user content moves across drives, and while an
// elevation prompt stays open, the window paints on under the busy cover. Run alone (a loaded machine holds
// processes still now and then), each case measures up to three times, and a probe thread of the test measures how
// long the machine itself held a process still over the same time, and how long the program's message thread and its
// X server waited for a core while they were ready to run.
#include "shell/SettingsProgramSupport.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace SettingsProgramSupport;

namespace
{
/** How the window painted from a moment on (a click): the frames since, and the longest time it went without one,
    counted from the moment itself up to the last frame. A gap counts without the time the program's message thread
    and its X server spent ready to run while the machine ran others (waitingMs, over the gap's start and end): that
    is the machine's load, not the program's work, which keeps the message thread running. */
struct Painting
{
    int frames = 0;
    juce::int64 lastFrame = 0;
    double longestGapMs = 0;
    juce::String longGaps; // each over 50 ms: its end after the moment, its length and its part spent waiting, in ms
};

Painting paintingSince (juce::int64 moment, const std::vector<juce::int64>& times,
                        const std::function<double (juce::int64, juce::int64)>& waitingMs = {})
{
    Painting painting;
    auto last = moment;
    for (const auto time : times)
    {
        if (time <= moment)
            continue;
        ++painting.frames;
        const auto waited = waitingMs ? waitingMs (last, time) : 0.0;
        const auto gap = (double) (time - last) / 1.0e6;
        painting.longestGapMs = std::max (painting.longestGapMs, gap - waited);
        if (gap > 50.0)
            painting.longGaps << " +" << juce::roundToInt ((double) (time - moment) / 1.0e6) << ":"
                              << juce::roundToInt (gap) << "(waiting " << juce::roundToInt (waited) << ")";
        last = time;
    }
    painting.lastFrame = last;
    return painting;
}

/** How long the main threads of the processes have waited, in all, to be run while they were ready (the kernel's
    scheduler statistics), in ns; nothing where the kernel keeps none. */
std::optional<juce::int64> runQueueWaitNs (const std::vector<int>& processes)
{
    juce::int64 total = 0;
    for (const auto process : processes)
    {
        std::ifstream stats ("/proc/" + std::to_string (process) + "/task/" + std::to_string (process) + "/schedstat");
        long long running = 0, waiting = 0;
        if (! (stats >> running >> waiting))
            return std::nullopt;
        total += (juce::int64) waiting;
    }
    return total;
}

/** A thread that wakes every 2 ms and notes when: its longest wait past that, over a stretch of time, is how long
    the machine held a process of its own still then (other processes' work on a shared machine). On each wake it
    also reads how long the watched program's message thread and its X server have waited to run while they were
    ready: on a machine busier than its cores, threads that paint get a share of a core only. The program's frames are
   allowed both on top of their bound; work on the message thread stops them for the whole work, seconds, which it
   spends running, not waiting. */
class StallProbe
{
public:
    StallProbe()
        : thread (
            [this]
            {
                while (! stopping)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    const std::lock_guard<std::mutex> guard (lock);
                    const auto waited = watched.empty() ? std::nullopt : runQueueWaitNs (watched);
                    const auto now = SettingsProgramSupport::monotonicNow();
                    wakes.push_back (now);
                    if (waited)
                        waits.push_back ({ now, *waited });
                }
            })
    {
    }

    ~StallProbe()
    {
        stopping = true;
        thread.join();
    }

    /** Reads the waits of the program's main thread (the message thread) and of its X server from now on. */
    void watch (int program, int xServer)
    {
        const std::lock_guard<std::mutex> guard (lock);
        waits.clear();
        watched = { program, xServer };
    }

    /** The longest time between two wakes (less the 2 ms asked for) from one moment to another, in ms. */
    double longestStallMs (juce::int64 from, juce::int64 to) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        double longest = 0;
        auto last = from;
        for (const auto wake : wakes)
        {
            if (wake <= from)
                continue;
            longest = std::max (longest, (double) (std::min (wake, to) - last) / 1.0e6 - 2.0);
            if (wake >= to)
                break;
            last = wake;
        }
        return longest;
    }

    /** How long the watched threads waited to run while they were ready, from one moment to another, in ms: counted
        between the first reading after the one and the last reading before the other, so never more than it was. */
    double waitingMs (juce::int64 from, juce::int64 to) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto first =
            std::find_if (waits.begin(), waits.end(), [from] (const auto& w) { return w.first >= from; });
        const auto end = std::find_if (first, waits.end(), [to] (const auto& w) { return w.first > to; });
        if (first == end)
            return 0;
        return (double) (std::prev (end)->second - first->second) / 1.0e6;
    }

private:
    mutable std::mutex lock;
    std::vector<juce::int64> wakes;
    std::vector<std::pair<juce::int64, juce::int64>> waits; // when read, and the wait so far (ns)
    std::vector<int> watched;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

/** The longest a frame may keep the window waiting while work runs behind it. */
constexpr double longestFrameGapMs = 100.0;

/** A loaded machine may hold any process still for a moment, now and then: a case measures up to this many times
    and passes when one measurement keeps within the bound. Work on the message thread holds the window still
    every time. */
constexpr int measurements = 3;

/** In pkexec's place, a program that says when it has started and then waits for the test's answer (30 s at most),
    which declines. Two prompts may read the answer at once (the content-folder check asks too): one that has gone by
    the time the answer is written must not end the test with SIGPIPE. Once the case ends, after the program has gone,
    every prompt still open is answered, so that none outlives the test. */
struct HeldPrompt
{
    explicit HeldPrompt (const juce::File& root) : folder (root.getChildFile ("prompt")) {}

    ~HeldPrompt()
    {
        while (answer())
            ;
        std::signal (SIGPIPE, previousPipeHandler);
    }

    /** The folder, the answer's pipe and the program, all the owner's. */
    [[nodiscard]] bool create (uid_t owner) const
    {
        return folder.createDirectory() && ::mkfifo (answerPipe.getFullPathName().toRawUTF8(), 0644) == 0
               && elevator.replaceWithText ("#!/bin/sh\n: > '" + started.getFullPathName() + "'\ntimeout 30 head -n 1 '"
                                                + answerPipe.getFullPathName() + "' > /dev/null\nexit 126\n",
                                            false, false, "\n")
               && ::chmod (elevator.getFullPathName().toRawUTF8(), 0755) == 0
               && ::chown (folder.getFullPathName().toRawUTF8(), owner, owner) == 0;
    }

    /** Declines the prompt open now; false when none is open. */
    bool answer() const
    {
        const int fd = ::open (answerPipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false; // nobody reads yet
        const bool written = ::write (fd, "no\n", 3) == 3;
        ::close (fd);
        return written;
    }

    const juce::File folder;
    const juce::File started = folder.getChildFile ("started"), answerPipe = folder.getChildFile ("answer");
    const juce::File elevator = folder.getChildFile ("elevate");
    const decltype (SIG_DFL) previousPipeHandler = std::signal (SIGPIPE, SIG_IGN);
};

/** The settings page on the real program, its window's frames counted beside the stall probe. */
class SettingsResponsiveness : public SettingsOnTheProgram
{
protected:
    /** The frames from the moment the program took the click, and whether they kept within the bound plus the
        longest stall the probe saw over the same time; noted in the list of what was seen. */
    bool keptPainting (juce::int64 pressed, const std::vector<juce::int64>& frames, juce::StringArray& seen,
                       int framesAtLeast = 1)
    {
        const auto painting = paintingSince (
            pressed, frames, [this] (juce::int64 from, juce::int64 to) { return probe.waitingMs (from, to); });
        const auto stall = probe.longestStallMs (pressed, painting.lastFrame);
        seen.add (juce::String (painting.frames) + " frames, longest gap without waiting "
                  + juce::String (juce::roundToInt (painting.longestGapMs))
                  + " ms (over 50 ms, ending after the click at:" + painting.longGaps
                  + "), the machine's longest stall " + juce::String (juce::roundToInt (stall)) + " ms");
        return painting.frames >= framesAtLeast && painting.longestGapMs <= longestFrameGapMs + stall;
    }

    StallProbe probe;
};
} // namespace

//======================================================================================================================
// The window keeps painting while the settings page's work runs: a frame at least every 100 ms (and whatever the
// machine held every process still for meanwhile, and the time the message thread and the X server waited for a core)
// from the moment the program takes the click, under the busy cover.

TEST_F (SettingsResponsiveness, MeasuringALargeLibraryForAMoveKeepsTheWindowPainting)
{
    // Tens of thousands of files measured for a move to the second drive, a disk of its own by the drive list, whose
    // free space is far too small: the measuring ends in the error.
    const auto drives = root.getChildFile ("drives.json");
    ASSERT_TRUE (secondDrive().createDirectory());
    ASSERT_TRUE (drives.replaceWithText (
        "[{\"root\": " + juce::JSON::toString (driveC().getFullPathName())
        + ", \"label\": \"System\", \"kind\": \"fixed\", \"id\": 1, \"size\": 500000000000, \"free\": 100000000000}, "
        + "{\"root\": " + juce::JSON::toString (secondDrive().getFullPathName())
        + ", \"label\": \"Second\", \"kind\": \"fixed\", \"id\": 2, \"size\": 500000000000, \"free\": 1000}]"));
    ASSERT_NO_FATAL_FAILURE (prepareProfile());
    ASSERT_NO_FATAL_FAILURE (fillLibrary (defaultLibrary ("Pellar"), 40000, 1));

    AppHarness app (root, server);
    ASSERT_TRUE (app.start ({}, environment (drives)));
    probe.watch (app.processId(), server.processId());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (app));
    ASSERT_NO_FATAL_FAILURE (openSettings (app));

    juce::StringArray seen;
    bool kept = false;
    for (int attempt = 0; attempt < measurements && ! kept; ++attempt)
    {
        juce::int64 clickedAt = 0;
        ASSERT_NO_FATAL_FAILURE (moveToTheSecondDrive (app, "settings-8-measure-drive-dialog", &clickedAt));
        ASSERT_TRUE (app.waitFor ("name", "Error", {}, 60000)) << app.screenshot ("settings-failed").getFullPathName();
        const auto log = frameLog (app);
        const auto pressed = pressAfter (clickedAt, log);
        ASSERT_NE (0, pressed) << "the program never took the click";
        kept = keptPainting (pressed, log.frames, seen);
        if (attempt == 0)
            settledShot (app, "settings-9-measured-no-room");
        ASSERT_TRUE (answerDialog (app, "OK"));
        ASSERT_TRUE (app.waitUntil ([&] { return ! app.find ("name", "Error"); }));
    }
    RecordProperty ("measurements", seen.joinIntoString (" | ").toStdString());
    EXPECT_TRUE (kept) << "the window stood still while the library was measured:\n" << seen.joinIntoString ("\n");
    EXPECT_EQ (defaultLibrary ("Pellar"), libraryFolder (app, "Pellar"));

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (SettingsResponsiveness, TheUserContentMovingToAnotherDriveKeepsTheWindowPainting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts the second drive: runs as root";
    ASSERT_TRUE (mountSecondDrive()) << "could not mount a memory file system as the second drive";
    const auto drives = root.getChildFile ("drives.json");
    ASSERT_TRUE (
        writeDrives (drives, { { driveC(), "System", 100000000000 }, { secondDrive(), "Second", 300000000000 } }));
    ASSERT_NO_FATAL_FAILURE (prepareProfile());

    // The user content lies on the second drive; Default brings it to the shared documents on C, file by file. Each
    // measurement starts a program with the content back on the second drive.
    const auto ownFolder = secondDrive().getChildFile ("Talvo User Content");
    const auto target = ProfileSupport::sharedFolder (root).getChildFile ("Talvo/User Content/pellar");
    ASSERT_NO_FATAL_FAILURE (fillLibrary (ownFolder.getChildFile ("pellar"), 3000, 64 * 1024));
    const auto contents = filesBelow (ownFolder.getChildFile ("pellar"));
    const auto settingsFile = dataFolder().getChildFile ("settings.json");

    juce::StringArray seen;
    bool kept = false;
    for (int attempt = 0; attempt < measurements && ! kept; ++attempt)
    {
        if (attempt > 0)
        {
            ASSERT_TRUE (ownFolder.createDirectory());
            ASSERT_EQ (0, runProcess ({ "mv", "-T", target.getFullPathName(),
                                        ownFolder.getChildFile ("pellar").getFullPathName() }));
        }
        auto settings = juce::JSON::parse (settingsFile);
        ASSERT_NE (nullptr, settings.getDynamicObject());
        settings.getDynamicObject()->setProperty ("userpath", ownFolder.getFullPathName());
        ASSERT_TRUE (settingsFile.replaceWithText (juce::JSON::toString (settings)));

        AppHarness app (root, server);
        ASSERT_TRUE (app.start ({}, environment (drives)));
        probe.watch (app.processId(), server.processId());
        ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
        ASSERT_NO_FATAL_FAILURE (waitForCatalogue (app));
        ASSERT_NO_FATAL_FAILURE (openSettings (app));
        const auto defaultButton = lineButton (app, "User Folder", "Default");
        ASSERT_TRUE (defaultButton);

        const auto clickedAt = monotonicNow();
        ASSERT_TRUE (app.click (defaultButton->getCentre()));
        ASSERT_TRUE (app.waitUntil ([&] { return filesBelow (target).size() == contents.size(); }, 120000))
            << app.screenshot ("settings-failed").getFullPathName();
        ASSERT_TRUE (app.waitUntil ([&] { return countShown (app, "GUI_BusyCover") == 0; }))
            << app.screenshot ("settings-failed").getFullPathName();
        const auto log = frameLog (app);
        const auto pressed = pressAfter (clickedAt, log);
        ASSERT_NE (0, pressed) << "the program never took the click";
        kept = keptPainting (pressed, log.frames, seen);

        EXPECT_EQ (contents.joinIntoString ("\n"), filesBelow (target).joinIntoString ("\n"));
        EXPECT_FALSE (ownFolder.exists()) << "the emptied folder stayed";
        app.sendSignal (SIGTERM);
        EXPECT_EQ (std::optional<int> (0), app.waitForExit());
    }
    RecordProperty ("measurements", seen.joinIntoString (" | ").toStdString());
    EXPECT_TRUE (kept) << "the window stood still while the user content moved:\n" << seen.joinIntoString ("\n");
}

TEST_F (SettingsResponsiveness, AnElevationPromptLeftOpenKeepsTheWindowPainting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and the program as nobody through setpriv";
    ASSERT_NO_FATAL_FAILURE (prepareAnUnwritableDefault());

    HeldPrompt prompt (root);
    ASSERT_TRUE (prompt.create (nobody));

    AppHarness app (root, server);
    app.runAs (nobody);
    ASSERT_TRUE (app.start ({}, environmentForNobody (prompt.elevator.getFullPathName())));
    probe.watch (app.processId(), server.processId());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (app));
    ASSERT_NO_FATAL_FAILURE (openSettings (app));
    const auto pellarDefault = familyButton (app, "Pellar", "Default");
    const auto corvaneDefault = familyButton (app, "Corvane", "Default");
    ASSERT_TRUE (pellarDefault && corvaneDefault);

    juce::StringArray seen;
    bool kept = false;
    int attempts = 0;
    while (attempts < measurements && ! kept)
    {
        ++attempts;
        (void) prompt.started.deleteFile();
        const auto clickedAt = monotonicNow();
        ASSERT_TRUE (app.click (pellarDefault->getCentre()));
        ASSERT_TRUE (app.waitUntil ([&] { return prompt.started.existsAsFile(); })) << app.output();

        // While the prompt is open the page lies under the busy cover, which turns. (Measured before the screenshot:
        // taking one holds the X server still.)
        const auto promptOpened = monotonicNow();
        EXPECT_TRUE (app.waitUntil (
            [&] { return paintingSince (promptOpened, frameLog (app, 2000).frames).frames >= 30; }, 5000))
            << "the window does not paint while the prompt is open";
        const auto log = frameLog (app);
        const auto pressed = pressAfter (clickedAt, log);
        ASSERT_NE (0, pressed) << "the program never took the click";
        kept = keptPainting (pressed, log.frames, seen, 30);
        EXPECT_EQ (1, countShown (app, "GUI_BusyCover"));

        if (attempts == 1)
        {
            // The cover takes the click meant for another family's Default.
            app.screenshot ("settings-10-prompt-open");
            ASSERT_TRUE (app.click (corvaneDefault->getCentre()));
        }

        // Declined, the default folder stays unmade, and the error says so.
        EXPECT_TRUE (app.waitUntil ([&prompt] { return prompt.answer(); })) << "the prompt never read an answer";
        ASSERT_TRUE (app.waitFor ("name", "Error")) << app.screenshot ("settings-failed").getFullPathName();
        if (attempts == 1)
            settledShot (app, "settings-11-prompt-declined");
        ASSERT_TRUE (answerDialog (app, "OK"));
        ASSERT_TRUE (app.waitUntil ([&] { return ! app.find ("name", "Error"); }));
    }
    RecordProperty ("measurements", seen.joinIntoString (" | ").toStdString());
    EXPECT_TRUE (kept) << "the window stood still while the prompt was open:\n" << seen.joinIntoString ("\n");

    int prompts = 0;
    for (const auto& line : juce::StringArray::fromLines (logText (app)))
        prompts += line.contains ("Requesting admin access to create: ") ? 1 : 0;
    EXPECT_EQ (attempts, prompts) << "the click beneath the cover started another Default";

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (SettingsResponsiveness, AnElevationPromptAtTheCatalogueLoadKeepsTheWindowPainting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and the program as nobody through setpriv";
    ASSERT_NO_FATAL_FAILURE (prepareAnUnwritableDefault());

    const auto library = pellarLibraryNobodyMayMake();
    ASSERT_FALSE (HasFailure());
    HeldPrompt prompt (root);
    ASSERT_TRUE (prompt.create (nobody));

    juce::StringArray seen;
    bool kept = false;
    for (int attempt = 0; attempt < measurements && ! kept; ++attempt)
    {
        (void) prompt.started.deleteFile();
        AppHarness app (root, server);
        app.runAs (nobody);
        ASSERT_TRUE (app.start ({}, environmentForNobody (prompt.elevator.getFullPathName())));
        probe.watch (app.processId(), server.processId());
        ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
        ASSERT_TRUE (app.waitUntil ([&] { return prompt.started.existsAsFile(); }, 30000)) << app.output();

        // While the prompt is open the window paints on, and says what it waits for.
        const auto promptOpened = monotonicNow();
        EXPECT_TRUE (app.waitUntil (
            [&] { return paintingSince (promptOpened, frameLog (app, 2000).frames).frames >= 30; }, 5000))
            << "the window does not paint while the prompt is open";
        kept = keptPainting (promptOpened, frameLog (app).frames, seen, 30);
        EXPECT_EQ (1, countShown (app, "GUI_BusyCover"))
            << app.screenshot ("catalogue-prompt-failed").getFullPathName();
        if (attempt == 0)
            app.screenshot ("catalogue-prompt-open");

        // Declined, the library stays unmade and the error says so.
        EXPECT_TRUE (app.waitUntil ([&prompt] { return prompt.answer(); })) << "the prompt never read an answer";
        EXPECT_TRUE (app.waitFor ("name", "Error")) << app.screenshot ("catalogue-prompt-failed").getFullPathName();
        EXPECT_TRUE (app.waitUntil (
            [&]
            {
                (void) prompt.answer(); // a later check of the folders asks again
                return countShown (app, "GUI_BusyCover") == 0;
            }))
            << "the cover outlived the prompt";
        EXPECT_FALSE (library.exists());
        app.sendSignal (SIGTERM);
        EXPECT_EQ (std::optional<int> (0), app.waitForExit());
        while (prompt.answer()) // the content-folder check's own prompt, when it came
            ;
    }
    RecordProperty ("measurements", seen.joinIntoString (" | ").toStdString());
    EXPECT_TRUE (kept) << "the window stood still while the prompt was open:\n" << seen.joinIntoString ("\n");
}
