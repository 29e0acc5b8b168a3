// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"

#include "Core/ChildProcess.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport
{
namespace
{
    /** Asks the predicate until it holds or the time-out passes, calling `between` after each answer that is not yet
        true; the predicate's last answer. */
    bool pollUntil (const std::function<bool()>& predicate, int timeoutMs, const std::function<void()>& between)
    {
        // The deadline is fixed once, so the time spent in the predicate and in `between` counts
        // towards the time-out.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            if (predicate())
                return true;
            // The clock is read after the predicate has answered, so even a time-out of 0 asks
            // once. The second question catches what came true between that answer and the reading
            // of the clock.
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return predicate();
            between();
        }
    }

    // Dispatches messages for about 5 ms, so that callbacks and timers the predicate depends on
    // can run between two questions.
    void runMessageLoopAWhile()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    /** As pollUntil, for a time of work: the wall clock less what the process waited meanwhile for a processor. */
    bool pollForWorkingTime (const std::function<bool()>& predicate, int workingMs, MessageLoop loop, int processId)
    {
        // Made before the first question, so that the predicate's own running time belongs to the
        // window.
        const WorkingTime watch (processId);
        for (;;)
        {
            if (predicate())
                return true;
            // Working time can crawl on a crowded machine: a thread that waits 900 of 1000 ms for
            // a processor has worked 100. The wall clock therefore ends the watch at the hang
            // bound, whatever the working time has reached.
            if (watch.elapsedMs() >= workingMs || watch.wallMs() >= hangBoundMs)
                return predicate();
            // Both branches spend their pause off the run queue when idle, so the pause counts as
            // working time and the window moves on.
            if (loop == MessageLoop::runs)
                runMessageLoopAWhile();
            else
                juce::Thread::sleep (2);
        }
    }

} // namespace

bool waitUntil (const std::function<bool()>& predicate, int atLeastMs)
{
    // The larger of the two wins: 50 ms becomes 180000, while 600000 stays as given.
    return pollUntil (predicate, std::max (atLeastMs, hangBoundMs), runMessageLoopAWhile);
}

bool waitWithoutMessageLoop (const std::function<bool()>& predicate, int atLeastMs)
{
    return pollUntil (predicate, std::max (atLeastMs, hangBoundMs), [] { juce::Thread::sleep (2); });
}

// The members are initialised in the order of their declaration: the clock is read first, then the
// run queue's counter that later readings are compared with.
WorkingTime::WorkingTime (int id)
    : processId (id), started (juce::Time::getMillisecondCounterHiRes()), waitedBefore (runQueueWaitMs (id))
{
}

double WorkingTime::elapsedMs() const
{
    // The counter runs from the thread's start, so only its growth is taken off: 1000 ms on the
    // wall while it went from 40 to 540 leaves 500. Without statistics both readings are 0 and
    // this is the wall clock.
    return wallMs() - (runQueueWaitMs (processId) - waitedBefore);
}

double WorkingTime::wallMs() const
{
    return juce::Time::getMillisecondCounterHiRes() - started;
}

bool staysFalseFor (const std::function<bool()>& predicate, int workingMs, MessageLoop loop, int processId)
{
    // The last question counts too: a predicate that first holds as the time runs out makes this
    // false.
    return ! pollForWorkingTime (predicate, workingMs, loop, processId);
}

bool happensWithin (const std::function<bool()>& predicate, int workingMs, MessageLoop loop, int processId)
{
    return pollForWorkingTime (predicate, workingMs, loop, processId);
}

int logLinesWith (const juce::String& text)
{
    int n = 0;
    // An entry counts once, however often it holds the text.
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        n += entry.text.contains (text) ? 1 : 0;
    return n;
}

namespace
{
    // What the destructor puts back. A variable the constructor changes must stand here, or it
    // would keep its sandbox value after the tree is gone.
    const char* const sandboxVariables[] = { "HOME",   "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_CACHE_HOME",
                                             "TMPDIR", "WINEPREFIX",      "XDG_DESKTOP_DIR", "XDG_RUNTIME_DIR" };
}

Sandbox::Sandbox()
{
    // mkdtemp: test binaries run in parallel, and a name that is merely unused now could be taken by another.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("lumora-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // The root is opened to others (mkdtemp makes it 0700) so cases run as an unprivileged user can reach it.
    if (::mkdtemp (pattern.data()) != nullptr && ::chmod (pattern.c_str(), 0755) == 0)
        folder = juce::File (pattern);

    // Saved before the first change below. An unset variable is kept as nullopt, apart from one
    // set to an empty text, so that each is restored as it was.
    for (auto* name : sandboxVariables)
    {
        const char* value = std::getenv (name);
        saved[name] = value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    }

    // Makes the folder before the variable names it, so that a program started in the sandbox
    // finds it there.
    const auto set = [] (const char* name, const juce::File& f)
    {
        f.createDirectory();
        ::setenv (name, f.getFullPathName().toRawUTF8(), 1);
    };
    set ("HOME", home());
    set ("XDG_CONFIG_HOME", home().getChildFile (".config"));
    set ("XDG_DATA_HOME", home().getChildFile (".local/share"));
    set ("XDG_CACHE_HOME", home().getChildFile (".cache"));
    set ("TMPDIR", folder.getChildFile ("tmp"));
    set ("WINEPREFIX", home().getChildFile (".wine"));
    ::unsetenv ("XDG_DESKTOP_DIR");

    // The named events live here, private to the user as a session's runtime folder is: a case hears only the
    // processes it started, never those of another suite or of another run on the same machine.
    const auto runtime = folder.getChildFile ("run");
    // Made with the process's default permissions first; the mode is narrowed to the owner right
    // after.
    set ("XDG_RUNTIME_DIR", runtime);
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
}

Sandbox::~Sandbox()
{
    for (auto& [name, value] : saved)
    {
        if (value)
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    removeUnlessKept (folder);
}

juce::Array<juce::File> Sandbox::find (const juce::String& wildcard) const
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, true, wildcard);
}

juce::File Sandbox::programForOtherUsers (const juce::String& programName) const
{
    namespace fs = std::filesystem;
    const auto programs = folder.getChildFile ("programs");
    const auto copy = programs.getChildFile (programName);
    // With an error code the file calls report a failure here instead of throwing, and the copy is
    // tried only once its folder is there.
    std::error_code error;
    fs::create_directories (programs.getFullPathName().toStdString(), error);
    if (! error)
        fs::copy_file (binaryFolder().getChildFile (programName).getFullPathName().toStdString(),
                       copy.getFullPathName().toStdString(), fs::copy_options::overwrite_existing, error);
    // The modes are set outright, because the umask may have taken from others the right to enter
    // the folder or run the copy.
    if (error || ::chmod (programs.getFullPathName().toRawUTF8(), 0755) != 0
        || ::chmod (copy.getFullPathName().toRawUTF8(), 0755) != 0)
        return {};
    return copy;
}

juce::String systemProgram (const juce::String& name)
{
    if (name.containsChar ('/'))
        return name;
    // The folders of PATH come first and in their order, so a program found there wins over one of
    // the same name in the administration folders.
    auto folders = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});
    folders.addArray ({ "/usr/local/sbin", "/usr/sbin", "/sbin" });
    for (const auto& folder : folders)
    {
        const auto path = juce::File::addTrailingSeparator (folder) + name;
        // An empty entry, as in "/usr/bin::/bin", would turn into "/" and look in the root folder,
        // so it is passed over.
        if (folder.isNotEmpty() && ::access (path.toRawUTF8(), X_OK) == 0)
            return path;
    }
    return name;
}

int runProcess (const juce::StringArray& arguments, juce::String* output, int atLeastMs)
{
    auto resolved = arguments;
    if (! resolved.isEmpty())
        resolved.set (0, systemProgram (resolved[0]));
    Talvo::ChildProcess process;
    if (! process.start (resolved, Talvo::ChildProcess::Output::capturedWithErrors))
        return -1;
    const auto timeoutMs = std::max (atLeastMs, hangBoundMs);

    // The output ends when the last holder of the pipe goes, which may be a process the program left behind: the
    // time-out counts from the start, for both waits together.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // The output is read before the wait for the exit: a child that fills the pipe blocks until
    // somebody reads, and would not end while we only waited for it.
    const auto text = process.readAllOutput (timeoutMs);
    if (output != nullptr)
        *output = text;
    // What the reading left of the time: after 175000 of 180000 ms about 5000 remain. Past the
    // deadline the difference is negative and becomes 0.
    const auto remaining = std::max (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
    if (! process.waitForExit (remaining))
    {
        // The second wait collects the killed child, so that it does not stay behind as a zombie.
        // The caller has the output read so far even though the result is -1.
        process.kill();
        (void) process.waitForExit();
        return -1;
    }
    return process.getExitCode();
}

double runQueueWaitMs (int processId)
{
    const auto file = processId == 0 ? juce::File ("/proc/thread-self/schedstat")
                                     : juce::File ("/proc/" + juce::String (processId) + "/schedstat");
    juce::StringArray fields;
    fields.addTokens (file.loadFileAsString(), " ", {});
    // The second field is the time spent waiting on a run queue, in nanoseconds: "5000000 2500000
    // 12" gives 2.5 ms. A file that cannot be read leaves too few fields and gives 0.
    return fields.size() >= 2 ? (double) fields[1].getLargeIntValue() / 1.0e6 : 0.0;
}

juce::String readLine (Talvo::ChildProcess& process, int atLeastMs)
{
    juce::MemoryOutputStream line;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + std::max (atLeastMs, hangBoundMs);
    char c = 0;
    // One byte at a time, so that nothing after the line's end is taken from the pipe and the next
    // call starts at the next line. The deadline holds for the whole line, not for each byte.
    while (process.readOutput (&c, 1, std::max (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()))) == 1
           && c != '\n')
        line.writeByte (c);
    return line.toString();
}

juce::File binaryFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

void removeUnlessKept (const juce::File& folder)
{
    const char* keep = std::getenv ("LUMORA_KEEP_SANDBOX");
    if (keep != nullptr && *keep != 0 && std::string (keep) != "0")
    {
        // Null while no test is running; the message then leaves out the name.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf (stderr, "sandbox kept%s%s: %s\n", test != nullptr ? " by " : "",
                      test != nullptr ? (std::string (test->test_suite_name()) + "." + test->name()).c_str() : "",
                      folder.getFullPathName().toRawUTF8());
        return;
    }
    // On bytes: JUCE's walk of a folder overruns its buffer on a name that is not UTF-8, which the cases make.
    std::error_code error;
    // The error code keeps a failed removal from throwing, which would end the program when it
    // comes from Sandbox's destructor. Symbolic links are removed, not followed.
    std::filesystem::remove_all (folder.getFullPathName().toStdString(), error);
}

juce::File sandboxParentOutsideTemporary()
{
    // Walks up to the root, since a path can be entered only if each folder on it lets others
    // through: one parent with mode 0700 is enough for false.
    const auto othersCanEnter = [] (juce::File f)
    {
        for (;; f = f.getParentDirectory())
        {
            struct stat info = {};
            if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                return false;
            if (f.isRoot())
                return true;
        }
    };
    const auto insideSystemTree = [] (const juce::File& f)
    {
        const auto trees = Talvo::KnownFolders::systemTrees();
        // A folder is not its own child, so the tree itself is compared separately.
        return std::any_of (trees.begin(), trees.end(),
                            [&] (const juce::File& tree) { return f == tree || f.isAChildOf (tree); });
    };
    auto parent = binaryFolder().getChildFile ("test-sandboxes");
    // Only root moves to /mnt, where an ordinary user usually cannot create a folder; others stay
    // beside the binary whatever the two checks say.
    if ((! othersCanEnter (binaryFolder()) || insideSystemTree (binaryFolder())) && ::geteuid() == 0)
        parent = juce::File ("/mnt/lumora-test-sandboxes");
    (void) parent.createDirectory();
    ::chmod (parent.getFullPathName().toRawUTF8(), 0755);
    return parent;
}

ScopedEnvironment::ScopedEnvironment (const std::string& variable, const std::optional<juce::String>& value)
    : name (variable)
{
    // Copied before the change below, as setenv may invalidate the text getenv points to.
    if (const char* old = std::getenv (name.c_str()))
        previous = old;
    if (value)
        ::setenv (name.c_str(), value->toRawUTF8(), 1);
    else
        ::unsetenv (name.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Scopes that nest over one variable unwind from the inside out, each putting back what it
    // found.
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

juce::File makeUnansweredPrompt (const juce::File& folder)
{
    const auto prompt = folder.getChildFile ("prompt");
    // Quoted for the shell, so that blanks and quotes in the path survive: a folder named it's
    // becomes 'it'\''s'.
    const auto quotedFolder = "'" + folder.getFullPathName().replace ("'", "'\\''") + "'";
    EXPECT_TRUE (folder.createDirectory());
    // The ids go into "pids.new", which is then renamed: whoever sees "pids" finds it complete.
    // The script ends its lines with a bare line feed, as the "#!" line needs.
    EXPECT_TRUE (prompt.replaceWithText ("#!/bin/sh\nsleep 100000 &\necho \"$$ $!\" > " + quotedFolder
                                             + "/pids.new && mv " + quotedFolder + "/pids.new " + quotedFolder
                                             + "/pids\nwait\n",
                                         false, false, "\n"));
    EXPECT_EQ (0, ::chmod (prompt.getFullPathName().toRawUTF8(), 0755));
    return prompt;
}

std::vector<int> unansweredPromptProcesses (const juce::File& folder)
{
    const auto pids = folder.getChildFile ("pids");
    if (! waitUntil ([&pids] { return pids.existsAsFile(); }))
        return {};

    std::vector<int> ids;
    // The text "4711 4712" with its line end gives the shell's id, then its child's; the empty
    // piece after the line end reads as 0 and is dropped.
    for (const auto& id : juce::StringArray::fromTokens (pids.loadFileAsString(), " \n", ""))
        if (id.getIntValue() > 0)
            ids.push_back (id.getIntValue());
    return ids;
}

bool isProcessAlive (int processId)
{
    // The last bracket is sought because a command's name may hold brackets and blanks itself: "12
    // (a) b) S 1" gives "S". For a process that is gone the text is empty, and so is the state.
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    // The state follows the command's closing bracket: "Z" (or "X") once it has ended.
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart().substring (0, 1);
    return state.isNotEmpty() && state != "Z" && state != "X";
}

} // namespace TestSupport
