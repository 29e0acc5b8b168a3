// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AppHarness.h"

#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// Launches a virtual X server and the program under test as child processes, and drives that
// program from outside. A test first brings up the X server, whose display name then goes into the
// environment of the program and of each tool run against it. Starting the program builds a
// sandboxed environment and sends its output to a file. From then on the harness watches the
// process with waitpid, asks for its component tree with a signal and a JSON file, and sends input
// through xdotool. The process id and the exit code are the shared state that decides whether the
// program may still be signalled.
extern char** environ;

namespace TestSupport
{
namespace
{
    // Takes a copy, so that changes for a child never touch the environment of the test process
    // itself.
    std::vector<std::string> currentEnvironment()
    {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e)
            entries.emplace_back (*e);
        return entries;
    }

    // Removes each entry for the name before adding the new one, so no duplicate is left; without
    // a value the variable ends up unset, not empty.
    void setVariable (std::vector<std::string>& entries, const juce::String& name,
                      const std::optional<juce::String>& value)
    {
        // The "=" belongs to the prefix: "HOME=" matches "HOME=/x" but not "HOMEPAGE=/x".
        const auto prefix = name.toStdString() + "=";
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [&] (const std::string& e) { return e.rfind (prefix, 0) == 0; }),
                       entries.end());
        if (value)
            entries.push_back (prefix + value->toStdString());
    }

    /** posix_spawnp with the environment and file actions; the child's pid, or -1. */
    int spawn (const juce::StringArray& arguments, const std::vector<std::string>& environment,
               const posix_spawn_file_actions_t* actions)
    {
        std::vector<std::string> args;
        for (const auto& a : arguments)
            args.push_back (a.toStdString());
        // Both arrays point into the strings of args and env, so those vectors must be complete
        // before the first pointer is taken: a later push_back could move the strings.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        // The environment parameter is const, but envp needs writable char pointers, hence the
        // copy.
        auto env = environment;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        // posix_spawnp returns an error number and does not promise a usable pid on failure, so
        // the failure is turned into -1 here.
        pid_t pid = -1;
        if (posix_spawnp (&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        return pid;
    }
} // namespace

//======================================================================================================================
XServer::XServer (const juce::StringArray& screenArguments)
{
    // The pipe carries the display number back. Both ends are close-on-exec, so the server keeps
    // only the copy made for it as descriptor 3.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 3); // dup2 clears close-on-exec on the copy
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    // The 3 after -displayfd has to match the target of the dup2 action above.
    juce::StringArray arguments { "Xvfb", "-displayfd", "3", "-nolisten", "tcp" };
    arguments.addArray (screenArguments);
    pid = spawn (arguments, currentEnvironment(), &actions);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    // Xvfb writes its display number once it accepts connections.
    std::string text;
    // The parent has closed its own write end by now, so a server that dies early gives end of
    // file: read returns 0 and the loop ends without waiting out the bound.
    pollfd pfd { fds[0], POLLIN, 0 };
    while (pid > 0 && ::poll (&pfd, 1, hangBoundMs) > 0)
    {
        char c = 0;
        if (::read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        text += c;
    }
    ::close (fds[0]);
    // The digits are gathered up to the newline: "9", "9", "\n" gives 99. With no digits the
    // number keeps its initial value.
    if (! text.empty())
        number = std::stoi (text);
}

XServer::~XServer()
{
    // After a failed spawn pid is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }
}

//======================================================================================================================
AppHarness::AppHarness (const juce::File& sandboxRoot, const XServer& s)
    : root (sandboxRoot), outputFile (sandboxRoot.getNonexistentChildFile ("lumora-output", ".txt")), server (s)
{
}

// SIGKILL can't be caught, so the waitpid after it doesn't depend on the program's cooperation; it
// also reaps the child, so no zombie stays behind.
AppHarness::~AppHarness()
{
    if (isRunning())
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

bool AppHarness::start (const juce::StringArray& arguments,
                        const std::map<juce::String, std::optional<juce::String>>& environment)
{
    // The program's run-time settings come only from the test: none leak in from the environment of the run.
    auto entries = currentEnvironment();
    // This comes before the test's own map is applied, so a LUMORA_ variable given by the test
    // survives.
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const std::string& e) { return e.rfind ("LUMORA_", 0) == 0; }),
                   entries.end());
    setVariable (entries, "HOME", home().getFullPathName());
    setVariable (entries, "XDG_CONFIG_HOME", configFolder().getFullPathName());
    setVariable (entries, "XDG_CACHE_HOME", home().getChildFile (".cache").getFullPathName());
    setVariable (entries, "XDG_DATA_HOME", home().getChildFile (".local/share").getFullPathName());
    setVariable (entries, "WINEPREFIX", home().getChildFile (".wine").getFullPathName());
    setVariable (entries, "DISPLAY", server.display());
    setVariable (entries, "DBUS_SESSION_BUS_ADDRESS", std::nullopt); // no toasts on the developer's desktop
    // A session's private runtime folder of its own: the program's named events reach no other program (another
    // suite's, another run's on the same machine), and theirs never reach it.
    const auto runtime = root.getChildFile ("run");
    if (runtime.createDirectory() && ::chmod (runtime.getFullPathName().toRawUTF8(), 0700) == 0)
        setVariable (entries, "XDG_RUNTIME_DIR", runtime.getFullPathName());
    // Applied last, so a test can replace any of the values above, or remove one by passing
    // nullopt.
    for (const auto& [name, value] : environment)
        setVariable (entries, name, value);
    [[maybe_unused]] auto made = home().createDirectory();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Append mode lets a second start add to the same file. Standard error is then duplicated from
    // standard output, so the order of these two actions matters.
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    juce::StringArray argv { LUMORA_APP_BINARY };
    if (user)
    {
        // The program and its picture renderer, which it looks for beside itself: that user may not be able to
        // enter the build folder (a checkout in a private folder).
        const auto copy = root.getChildFile ("programs/lumora");
        const auto renderer = copy.getSiblingFile ("lumora-pictures");
        const auto copyFor = [] (const juce::File& from, const juce::File& to)
        { return from.copyFileTo (to) && ::chmod (to.getFullPathName().toRawUTF8(), 0755) == 0; };
        // The program is copied last, after its renderer: when it is found here by a later start,
        // the copying is skipped.
        if (! copy.existsAsFile()
            && ! (copy.getParentDirectory().createDirectory()
                  && ::chmod (copy.getParentDirectory().getFullPathName().toRawUTF8(), 0755) == 0
                  && copyFor (juce::File (LUMORA_APP_BINARY).getSiblingFile ("lumora-pictures"), renderer)
                  && copyFor (juce::File (LUMORA_APP_BINARY), copy)))
            return false;
        const auto id = juce::String (*user);
        // setpriv replaces itself with the program, so the spawned pid is the program's own and
        // signals reach it directly. It demands a choice about supplementary groups when the group
        // id changes.
        argv = { systemProgram ("setpriv"), "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                 copy.getFullPathName() };
    }
    argv.addArray (arguments);
    pid = spawn (argv, entries, &actions);
    posix_spawn_file_actions_destroy (&actions);
    // An exit code left from an earlier start would make isRunning report the new process as
    // ended.
    exitCode.reset();
    return pid > 0;
}

// Polls without blocking, and reaps the program once it has ended. The exit code is stored at that
// moment, as a pid can be waited for only once and may be reused afterwards; later calls stop at
// the first check.
bool AppHarness::isRunning()
{
    if (pid <= 0 || exitCode)
        return false;
    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);
    if (result == 0)
        return true;
    // A death by signal follows the shell's convention: SIGKILL, number 9, gives 137.
    if (result == pid)
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return false;
}

// The result is empty if the program is still running when the wait gives up.
std::optional<int> AppHarness::waitForExit (int atLeastMs)
{
    waitUntil ([this] { return ! isRunning(); }, atLeastMs);
    return exitCode;
}

// The returned function holds the predicate by reference, so it must not outlive it; the callers
// here use it up within one statement. Each failed check nudges the program before the next one.
std::function<bool()> AppHarness::wakingUp (const std::function<bool()>& predicate)
{
    return [this, &predicate]
    {
        if (predicate())
            return true;
        wakeUp();
        return false;
    };
}

bool AppHarness::waitUntil (const std::function<bool()>& predicate, int atLeastMs)
{
    return TestSupport::waitUntil (wakingUp (predicate), atLeastMs);
}

bool AppHarness::happensWithin (const std::function<bool()>& predicate, int workingMs)
{
    return TestSupport::happensWithin (wakingUp (predicate), workingMs, MessageLoop::runs, pid);
}

void AppHarness::wakeUp()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Runs at most once per 200 ms, however often the predicate is polled: after a wake-up at
    // 1000, a call at 1150 returns and one at 1200 goes through.
    if (now - lastWakeUp < 200 || ! isRunning())
        return;
    lastWakeUp = now;

    // Changing a property on each of the program's windows gives the X server something to report
    // to it. The counter makes every value new.
    const auto script = "for w in $(xdotool search --pid " + juce::String (pid)
                        + "); do xprop -id \"$w\" -f "
                          "_LUMORA_TEST_WAKE_UP 32c -set _LUMORA_TEST_WAKE_UP "
                        + juce::String (++wakeUps) + " 2>/dev/null; done";
    [[maybe_unused]] const auto ignored = runOnDisplay (server.display(), { "sh", "-c", script });
}

void AppHarness::sendSignal (int signalNumber)
{
    if (isRunning())
        ::kill (pid, signalNumber);
}

bool AppHarness::waitForFirstFrame (int atLeastMs)
{
    // A program that ended paints nothing more.
    return TestSupport::waitUntil ([this] { return output().contains ("lumora: first frame") || ! isRunning(); },
                                   atLeastMs)
           && output().contains ("lumora: first frame");
}

juce::var AppHarness::dumpComponents (int atLeastMs)
{
    const auto file = dataFolder().getChildFile ("test-hooks/components.json");
    // The old dump has to go before the signal is sent, so that a file found afterwards is the
    // answer to this request.
    [[maybe_unused]] auto removed = file.deleteFile();
    sendSignal (SIGUSR1);
    // A program that ended answers no more.
    if (! TestSupport::waitUntil ([&] { return file.existsAsFile() || ! isRunning(); }, atLeastMs)
        || ! file.existsAsFile())
        return {};
    return juce::JSON::parse (file);
}

// Takes a fresh dump on each call and returns the first exact match. A dump that failed is not an
// array, so it also ends in nullopt.
std::optional<juce::Rectangle<int>> AppHarness::find (const juce::String& property, const juce::String& value)
{
    const auto dump = dumpComponents();
    if (auto* entries = dump.getArray())
        for (const auto& entry : *entries)
            if (entry.getProperty (juce::Identifier (property), {}).toString() == value)
                return juce::Rectangle<int> (entry["x"], entry["y"], entry["width"], entry["height"]);
    return std::nullopt;
}

std::optional<juce::Rectangle<int>> AppHarness::waitFor (const juce::String& property, const juce::String& value,
                                                         const std::function<bool (juce::Rectangle<int>)>& predicate,
                                                         int atLeastMs)
{
    std::optional<juce::Rectangle<int>> found;
    waitUntil (
        [&]
        {
            found = find (property, value);
            return found && (! predicate || predicate (*found));
        },
        atLeastMs);
    // The wait may have timed out with a component found that the predicate refused, so the last
    // find is tested once more.
    return found && (! predicate || predicate (*found)) ? found : std::nullopt;
}

bool AppHarness::click (juce::Point<int> p)
{
    // xdotool's synchronous move waits for the pointer to move: to where it already is, it would wait in vain.
    juce::String location;
    if (runOnDisplay (server.display(), { "xdotool", "getmouselocation", "--shell" }, &location) == 0)
    {
        // The tool prints lines such as "X=100" and "Y=40"; whole lines are compared, so 10
        // doesn't match 100.
        const auto lines = juce::StringArray::fromLines (location);
        if (lines.contains ("X=" + juce::String (p.x)) && lines.contains ("Y=" + juce::String (p.y)))
            return runOnDisplay (server.display(), { "xdotool", "click", "1" }) == 0;
    }
    return xdotoolClick (p, server.display());
}

bool AppHarness::drag (juce::Point<int> from, juce::Point<int> to)
{
    return xdotoolDrag (from, to, server.display());
}

bool AppHarness::type (const juce::String& text)
{
    return xdotoolType (text, server.display(), 20); // another process reads them: a little slower than in-process
}

int AppHarness::countVisibleWindows (const juce::String& title)
{
    return TestSupport::countVisibleWindows (title, server.display());
}

juce::File AppHarness::screenshot (const juce::String& name, std::optional<juce::Rectangle<int>> area)
{
    return saveScreenshot (name, area, server.display());
}
} // namespace TestSupport
