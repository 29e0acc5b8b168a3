// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started as a user would start it: each test on its own X server and in its own sandbox.
#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include "Core/ElevatedFileOperations.h"
#include "Network/CurlManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace
{
constexpr const char* title = "Talvo Lumora 3.0.22";

class AppBinary : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.isRunning()) << "Xvfb did not start"; }

    juce::String logText() const
    {
        juce::String text;
        for (const auto& file :
             app.dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt"))
            text << file.loadFileAsString();
        return text;
    }

    static int indexOfLineContaining (const juce::StringArray& lines, const juce::String& text)
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains (text))
                return i;
        return -1;
    }

    /** How many lines of the log hold the text. */
    int countLogLines (const juce::String& text) const
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (logText()))
            count += line.contains (text) ? 1 : 0;
        return count;
    }

    /** Waits for the start-up chain's first dialog (the licence agreement in a fresh profile) and clicks its header,
        which does nothing there: without a window manager, the first press into the window activates it, and the
        focus that the dialog takes then would end a drag begun with that press. */
    static void activateBehindStartUpDialog (AppHarness& harness)
    {
        const auto dialog = harness.waitFor ("name", "EULA");
        ASSERT_TRUE (dialog) << "the start-up chain did not settle";
        ASSERT_TRUE (harness.click (dialog->getTopLeft() + juce::Point<int> (200, 10)));
        ASSERT_TRUE (harness.waitFor ("focused", "1"));
    }

    /** The main window as the program reports it, once it has its final bounds. */
    std::optional<juce::Rectangle<int>> mainWindow (AppHarness& harness) { return harness.waitFor ("name", title); }

    Sandbox sandbox;
    XServer server;
    AppHarness app { sandbox.root(), server };
};
} // namespace

TEST_F (AppBinary, OpensCentredMainWindowAndLogsTheStartUp)
{
    const auto startedAt = juce::Time::getCurrentTime();
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();

    const auto window = mainWindow (app);
    ASSERT_TRUE (window);
    // 1113 wide, 0.9 of the 1200 px user area high, centred on the only display.
    EXPECT_EQ (juce::Rectangle<int> (243, 60, 1113, 1080), *window);

    // The three caption buttons of the program's own title bar touch each other and the window's right edge.
    const auto close = app.find ("name", "close"), maximise = app.find ("name", "maximise"),
               minimise = app.find ("name", "minimise");
    ASSERT_TRUE (close && maximise && minimise);
    EXPECT_EQ (window->getRight(), close->getRight());
    EXPECT_EQ (close->getX(), maximise->getRight());
    EXPECT_EQ (maximise->getX(), minimise->getRight());
    EXPECT_EQ (window->getY(), close->getY());

    // The window class names the desktop entry's StartupWMClass, and the window carries the program's icon.
    juce::String id, properties;
    ASSERT_EQ (0, runOnDisplay (server.display(), { "xdotool", "search", "--onlyvisible", "--name", title }, &id));
    ASSERT_EQ (0,
               runOnDisplay (server.display(), { "xprop", "-id", id.trim(), "WM_CLASS", "_NET_WM_ICON" }, &properties));
    EXPECT_TRUE (properties.contains ("WM_CLASS(STRING) = \"Talvo Lumora\", \"Talvo Lumora\"")) << properties;
    EXPECT_TRUE (properties.contains ("_NET_WM_ICON(CARDINAL)")) << properties.substring (0, 300);

    EXPECT_TRUE (app.screenshot ("main-window").existsAsFile());
    EXPECT_TRUE (app.screenshot ("main-window-title-bar", window->withHeight (30)).existsAsFile());

    ASSERT_TRUE (waitUntil ([this] { return logText().contains ("Uptime: "); }));
    // The main component is built with the window and logs its start-up steps first: the four lines follow as a block.
    auto lines = juce::StringArray::fromLines (logText().trim());
    const int first = indexOfLineContaining (lines, "INFO - Talvo Lumora 3.0.22 (");
    ASSERT_GE (first, 0) << logText();
    lines.removeRange (0, first);
    ASSERT_GE (lines.size(), 4);
    EXPECT_TRUE (lines[0].endsWith ("INFO - Talvo Lumora 3.0.22 (" + Talvo::getCurlVersionString() + ")")) << lines[0];
    // The start's time, to the minute: any minute from the case's start to now, however long the start took.
    const auto loggedAt = lines[1].fromLastOccurrenceOf ("INFO - ", false, false);
    bool isAMinuteOfTheStart = false;
    for (auto minute = startedAt; minute <= juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1);
         minute += juce::RelativeTime::minutes (1))
        isAMinuteOfTheStart = isAMinuteOfTheStart || loggedAt == minute.toString (true, false);
    EXPECT_TRUE (isAMinuteOfTheStart) << lines[1];
    EXPECT_TRUE (lines[2].endsWith ("INFO - Computer Name: " + juce::SystemStats::getComputerName())) << lines[2];
    EXPECT_TRUE (lines[3].contains ("INFO - Uptime: ")) << lines[3];
    EXPECT_FALSE (logText().contains ("Run-time setting")) << "no run-time variable was set";

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (AppBinary, SecondStartEndsAtOnceAndSilently)
{
    // Another user's lock file of the shared-folder kind, locked: it must not keep anybody out.
    const juce::File foreignLock ("/var/tmp/Talvo_Lumora");
    const bool madeForeignLock = ! foreignLock.exists();
    int foreignFd = ::open (foreignLock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (madeForeignLock && foreignFd >= 0)
    {
        ASSERT_EQ (0, ::fchown (foreignFd, 65534, 65534));
    }
    if (foreignFd >= 0)
        ::flock (foreignFd, LOCK_EX | LOCK_NB);

    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (mainWindow (app));

    AppHarness second (sandbox.root(), server);
    ASSERT_TRUE (second.start());
    EXPECT_EQ (std::optional<int> (0), second.waitForExit());
    EXPECT_FALSE (second.output().contains ("first frame"));

    EXPECT_EQ (1, app.countVisibleWindows (title));
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (1, countLogLines ("Computer Name: ")) << "the second start wrote to the log:\n" << logText();

    // The lock is per user: the file is private and no link.
    const auto lockFile = app.dataFolder().getChildFile ("Talvo_Lumora.lock");
    struct stat info = {};
    ASSERT_EQ (0, ::lstat (lockFile.getFullPathName().toRawUTF8(), &info));
    EXPECT_TRUE (S_ISREG (info.st_mode));
    EXPECT_EQ (0600u, info.st_mode & 07777);

    if (foreignFd >= 0)
        ::close (foreignFd);
    if (madeForeignLock)
        foreignLock.deleteFile();

    app.sendSignal (SIGINT);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (AppBinary, ElevatedCopyRunsOnlyTheScriptWithoutADisplay)
{
    const auto marker = sandbox.root().getChildFile ("script-ran");
    const auto script = sandbox.root().getChildFile ("copy.sh");
    ASSERT_TRUE (
        script.replaceWithText ("echo ran > '" + marker.getFullPathName() + "'\nexit 7\n", false, false, "\n"));

    // While a normal instance runs: the elevated copy takes no lock.
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();

    AppHarness elevated (sandbox.root(), server);
    const auto text = script.loadFileAsString();
    const auto digest = Talvo::ElevatedFileOperations::digestOf (text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_TRUE (
        elevated.start ({ "--elevatedfilecopy", digest, script.getFullPathName() }, { { "DISPLAY", std::nullopt } }));
    EXPECT_EQ (std::optional<int> (7), elevated.waitForExit());
    EXPECT_EQ (juce::String ("ran"), marker.loadFileAsString().trim());
    EXPECT_FALSE (elevated.output().contains ("first frame"));
    EXPECT_EQ (1, app.countVisibleWindows (title));
    EXPECT_EQ (1, countLogLines ("Computer Name: ")) << logText();

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (AppBinary, TerminationSavesThePositionForTheNextStart)
{
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    const auto window = mainWindow (app);
    ASSERT_TRUE (window);
    activateBehindStartUpDialog (app);

    // Dragged by its title bar to the left and down.
    const auto grip = juce::Point<int> (window->getX() + 300, window->getY() + 12);
    ASSERT_TRUE (app.drag (grip, grip + juce::Point<int> (-200, 40)));
    const auto moved = app.waitFor ("name", title, [] (auto b) { return b.getX() == 43 && b.getY() == 100; });
    ASSERT_TRUE (moved) << "the window did not follow the drag";

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit());
    const auto settings = juce::JSON::parse (app.dataFolder().getChildFile ("settings.json"));
    EXPECT_TRUE (settings["windowPos"].toString().startsWith ("43 100 1113 1080")) << settings["windowPos"].toString();

    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start());
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    EXPECT_EQ (std::optional<juce::Rectangle<int>> ({ 43, 100, 1113, 1080 }), again.waitFor ("name", title));
    again.screenshot ("main-window-restored");

    // The close button quits the same orderly way.
    const auto close = again.find ("name", "close");
    ASSERT_TRUE (close);
    ASSERT_TRUE (again.click (close->getCentre()));
    EXPECT_EQ (std::optional<int> (0), again.waitForExit());
}

TEST_F (AppBinary, MaximiseFillsTheDisplayAndIsRestoredFullScreen)
{
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (mainWindow (app));
    activateBehindStartUpDialog (app);

    const auto maximise = app.find ("name", "maximise");
    ASSERT_TRUE (maximise);
    ASSERT_TRUE (app.click (maximise->getCentre()));
    const auto full = app.waitFor ("name", title, [] (auto b) { return b == juce::Rectangle<int> (0, 0, 1600, 1200); });
    ASSERT_TRUE (full) << "the window did not fill the display";
    // The caption buttons moved with the window's edge; the maximise button now shows two windows.
    const auto toggled = app.waitFor ("name", "maximise", [] (auto b) { return b.getRight() == 1600 - 44; });
    ASSERT_TRUE (toggled);
    app.screenshot ("main-window-maximised-title-bar", juce::Rectangle<int> (0, 0, 1600, 30));

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit());
    const auto settings = juce::JSON::parse (app.dataFolder().getChildFile ("settings.json"));
    EXPECT_TRUE (settings["windowPos"].toString().startsWith ("fs 243 60 1113 1080"))
        << settings["windowPos"].toString();

    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start());
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    EXPECT_TRUE (again.waitFor ("name", title, [] (auto b) { return b == juce::Rectangle<int> (0, 0, 1600, 1200); }));
    activateBehindStartUpDialog (again);

    // Back from full screen, it returns to where it was before.
    const auto restoreButton = again.find ("name", "maximise");
    ASSERT_TRUE (restoreButton);
    ASSERT_TRUE (again.click (restoreButton->getCentre()));
    EXPECT_TRUE (
        again.waitFor ("name", title, [] (auto b) { return b == juce::Rectangle<int> (243, 60, 1113, 1080); }));
    again.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), again.waitForExit());
}

TEST_F (AppBinary, DamagedSettingsAreKeptAsideAndTheWindowCentred)
{
    const auto settingsFile = app.dataFolder().getChildFile ("settings.json");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
    const juce::String damaged = "{\"windowPos\": \"43 100 1113 1080\", \"eula_version\": 12";
    ASSERT_TRUE (settingsFile.replaceWithText (damaged));

    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    EXPECT_EQ (std::optional<juce::Rectangle<int>> ({ 243, 60, 1113, 1080 }), mainWindow (app));

    const auto kept = app.dataFolder().findChildFiles (juce::File::findFiles, false, "settings.json.damaged-*");
    ASSERT_EQ (1, kept.size());
    EXPECT_EQ (damaged, kept[0].loadFileAsString());
    EXPECT_TRUE (logText().contains ("kept as " + kept[0].getFullPathName()));

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit());
    EXPECT_TRUE (juce::JSON::parse (settingsFile).isObject());
    EXPECT_EQ (damaged, kept[0].loadFileAsString()) << "the damaged file was touched";
}

TEST_F (AppBinary, RunTimeSettingsAreLoggedOnceEach)
{
    const auto drives = sandbox.root().getChildFile ("drives.json");
    ASSERT_TRUE (drives.replaceWithText ("[]"));
    ASSERT_TRUE (app.start ({}, { { "LUMORA_SERVICE_ROOT", juce::String ("https://127.0.0.1:9/") },
                                  { "LUMORA_ELEVATOR", juce::String ("grant") },
                                  { "LUMORA_DRIVES", drives.getFullPathName() } }));
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (waitUntil ([this] { return logText().contains ("Uptime: "); }));

    const auto log = logText();
    EXPECT_TRUE (log.contains ("WARN - Run-time setting LUMORA_SERVICE_ROOT: https://127.0.0.1:9/"));
    EXPECT_TRUE (log.contains ("WARN - Run-time setting LUMORA_ELEVATOR ignored (not run, decline or fail): grant"));
    EXPECT_TRUE (log.contains ("WARN - Run-time setting LUMORA_DRIVES: " + drives.getFullPathName()));
    int settingLines = 0;
    for (const auto& line : juce::StringArray::fromLines (log))
        settingLines += line.contains ("Run-time setting") ? 1 : 0;
    EXPECT_EQ (3, settingLines) << log;

    app.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), app.waitForExit());
}

TEST_F (AppBinary, QuitsCleanlyWithTheLogWindowOpen)
{
    // Each way out: the main window's close button and a termination signal.
    for (const bool byCloseButton : { true, false })
    {
        SCOPED_TRACE (byCloseButton ? "close button" : "SIGTERM");
        AppHarness harness (sandbox.root(), server);
        ASSERT_TRUE (harness.start());
        ASSERT_TRUE (harness.waitForFirstFrame()) << harness.output();
        ASSERT_TRUE (mainWindow (harness));

        const auto shot = [&] (const char* name)
        { return juce::ImageFileFormat::loadFrom (harness.screenshot (name)); };
        const auto before = shot ("log-window-before");
        harness.sendSignal (SIGUSR2); // the test build's request to show the log window
        const auto logWindow = harness.waitFor ("name", "Talvo Lumora logging window");
        ASSERT_TRUE (logWindow) << "the log window did not open";
        ASSERT_GT (logWindow->getWidth(), 100);
        // On the screen, over the main window: its buttons and lines change what lay there.
        const auto changedPixels = [&]
        {
            const auto after = shot ("log-window-open");
            int changed = 0;
            for (int y = logWindow->getY(); y < logWindow->getBottom(); y += 2)
                for (int x = logWindow->getX(); x < logWindow->getRight(); x += 2)
                    changed += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
            return changed;
        };
        EXPECT_TRUE (waitUntil ([&] { return changedPixels() > 2000; }, 10000))
            << "the log window is not on the screen";

        if (byCloseButton)
        {
            const auto close = harness.find ("name", "close");
            ASSERT_TRUE (close);
            ASSERT_TRUE (harness.click (close->getCentre()));
        }
        else
        {
            harness.sendSignal (SIGTERM);
        }
        EXPECT_EQ (std::optional<int> (0), harness.waitForExit()) << harness.output();
        EXPECT_FALSE (harness.output().containsIgnoreCase ("segmentation")) << harness.output();
    }
}
