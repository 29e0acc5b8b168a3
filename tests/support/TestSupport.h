// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Talvo
{
class ChildProcess;
}

namespace TestSupport
{
/** How a test waits.

    A wait for something that will happen (an event, a picture, a file, a process's end, an answer) bounds only a
    hang: it lasts until the predicate holds, and gives up only after `hangBoundMs`, three minutes, on every machine
    however busy. That is far beyond what anything a case waits for takes on a machine loaded several times over, so
    no case is decided by the machine's load; CTest's time-out of a case lies above it (tests/CMakeLists.txt), so a
    hang fails at the wait that hung. A time given to such a wait only lifts the bound for what may legitimately take
    longer still (a whole download under a sanitizer); a smaller one counts as the bound.

    A case that asserts that something does not happen within a time, or that it happens within one, says so by
    name: staysFalseFor and happensWithin. Their time is working time: the wall clock less what the calling thread
    (or the watched process) waited meanwhile for a processor that other work held, so a busy machine lengthens the
    window instead of deciding the case. */
constexpr int hangBoundMs = 3 * 60 * 1000;

/** Pumps the message loop until the predicate holds or the hang bound (or the longer time given) passes; returns the
    predicate's last answer. Call on the message thread (the test's own thread). */
bool waitUntil (const std::function<bool()>& predicate, int atLeastMs = hangBoundMs);

/** Polls the predicate with short sleeps, without running the message loop, until it holds or the hang bound (or the
    longer time given) passes; returns the predicate's last answer. Whatever waits for the message thread meanwhile (a
    job, a request thread, a posted result) stays waiting. */
bool waitWithoutMessageLoop (const std::function<bool()>& predicate, int atLeastMs = hangBoundMs);

/** Whether the message loop runs while staysFalseFor and happensWithin watch. */
enum class MessageLoop
{
    runs,
    waits
};

/** True when the predicate stayed false for the working time: the wall clock less the run queue's wait of the
    process (the calling thread for 0) meanwhile, never longer than the hang bound. For a case that asserts that
    something does not happen. */
bool staysFalseFor (const std::function<bool()>& predicate, int workingMs, MessageLoop = MessageLoop::runs,
                    int processId = 0);

/** True when the predicate comes to hold within the working time (as staysFalseFor counts it): for a case that
    asserts that something happens within a time, or that tries again when it did not. */
bool happensWithin (const std::function<bool()>& predicate, int workingMs, MessageLoop = MessageLoop::runs,
                    int processId = 0);

/** A stopwatch of working time, as staysFalseFor counts it: the wall clock since it was made less what the process
    (the calling thread for 0) waited meanwhile for a processor that other work held. For a case that asserts that a
    call returned within a time; for the calling thread, read it on the thread that made it. */
class WorkingTime
{
public:
    explicit WorkingTime (int processId = 0);
    double elapsedMs() const;
    double wallMs() const;

private:
    const int processId;
    const double started, waitedBefore;
};

// A case that cannot run on this machine skips, saying why. A reason that begins with "needs: " names what the case
// needs beyond root and the packages scripts/bootstrap installs: a kernel's feature, a device, a second file system,
// another build. Run as root, scripts/test lists every skip of a stage and fails on any other reason, so a case that
// ought to run is never passed over unseen.

/** How many lines of our own log hold the text. */
int logLinesWith (const juce::String& text);

/** A fresh temporary tree for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR
    (private, so the named events of the case and the processes it starts are its own), TMPDIR and WINEPREFIX point
    into it while the object lives; the variables are restored and the tree removed afterwards.
    With LUMORA_KEEP_SANDBOX set (to anything but "" or "0") the tree stays for inspection and its path is printed. */
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    const juce::File& root() const { return folder; }
    juce::File home() const { return folder.getChildFile ("home"); }

    /** The files below the root whose names match the wildcard. */
    juce::Array<juce::File> find (const juce::String& wildcard) const;

    /** A copy of a helper program built beside the tests, in the sandbox, for a case that runs it as another user:
        that user may not be able to enter the build folder (a checkout in root's home or a private folder), but it
        can always enter the sandbox. An invalid file when the copy failed. */
    juce::File programForOtherUsers (const juce::String& programName) const;

private:
    juce::File folder;
    std::map<std::string, std::optional<std::string>> saved;

    JUCE_DECLARE_NON_COPYABLE (Sandbox)
};

/** Sets (or, with nothing, removes) an environment variable for one scope, then puts the old value back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const std::string& variable, const std::optional<juce::String>& value);
    ~ScopedEnvironment();

private:
    std::string name;
    std::optional<std::string> previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

/** Runs a program (the first argument) with the other arguments to its end and returns its exit code (-1 when it
    could not start or was still running after the hang bound, or the longer time given, when it is killed); its
    standard output and error go to `output`. A program found in none of the folders of PATH is looked for in the
    system's administration folders (systemProgram). */
int runProcess (const juce::StringArray& arguments, juce::String* output = nullptr, int atLeastMs = hangBoundMs);

/** The program's path: found in PATH, or else in /usr/local/sbin, /usr/sbin or /sbin, where the tools that mount,
    make file systems or change the user (mkfs.exfat, losetup, mount.exfat-fuse, setpriv) live and where a user's
    PATH often does not lead; the name itself when it is in none of them (or holds a slash). */
juce::String systemProgram (const juce::String& name);

/** The next line the child writes into its output pipe, without its end; what arrived so far when the output ends
    or the hang bound (or the longer time given) passes first. */
juce::String readLine (Talvo::ChildProcess& process, int atLeastMs = hangBoundMs);

/** How long a thread has waited for a processor that other work held, in milliseconds, from the kernel's scheduler
    statistics: the main thread of the process, or the calling thread for 0. A wall-clock measure of what a thread does,
    less what this grew by meanwhile, is the time the thread itself took, however busy the machine is. 0 where the
    kernel keeps no such statistics. */
double runQueueWaitMs (int processId = 0);

/** The folder holding this test binary, where helper programs are built beside it. */
juce::File binaryFolder();

/** A folder for sandboxes outside the shared temporary folder, which counts as a system tree and so is no place for
    a library: beside the test binary or, when the build folder lies in a system tree (a checkout below /tmp or /opt)
    or other users cannot enter it and a case runs the program as one of them, below /mnt (no system tree either).
    Created and opened to others. */
juce::File sandboxParentOutsideTemporary();

/** In pkexec's place, a prompt that nobody answers, written into the folder (made when missing) as "prompt": it starts
    a child that never ends by itself, writes its own process id and the child's into "pids" beside it, and waits for
    the child. Returns the program. */
juce::File makeUnansweredPrompt (const juce::File& folder);

/** The process ids an unanswered prompt of the folder wrote, once they are there (an empty list once the hang bound
    passed). Pumps the message loop while it waits. */
std::vector<int> unansweredPromptProcesses (const juce::File& folder);

/** True while the process exists and has not ended: a process that has ended but was not yet waited for counts as
    gone. */
bool isProcessAlive (int processId);

/** Removes a test's folder, or, with LUMORA_KEEP_SANDBOX set (to anything but "" or "0"), keeps it for inspection
    and prints its path with the test's name. */
void removeUnlessKept (const juce::File& folder);

/** Names a plug-in or an archive may leave that are not UTF-8: Latin-1; an overlong NUL, in a name long enough that
    a reader that sizes its buffer by the decoded text and then copies the bytes writes past the buffer; a lone
    continuation byte. */
inline const std::string namesThatAreNotUtf8[] = { "caf\xe9.fxp",
                                                   "Warm Pad \xc0\x80 with the long name presets are given.fxp",
                                                   "lone\x80" };
} // namespace TestSupport
