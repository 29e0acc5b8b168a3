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
/** Pumps the message loop until the predicate holds or the time-out passes; returns the predicate's last answer.
    Call on the message thread (the test's own thread). The default time-out only ends a wait for something that
    never comes: a sanitizer's build on a busy machine takes seconds for what an idle one does in milliseconds. */
bool waitUntil (const std::function<bool()>& predicate, int timeoutMs = 20000);

/** Polls the predicate with short sleeps, without running the message loop, until it holds or the time-out passes;
    returns the predicate's last answer. Whatever waits for the message thread meanwhile (a job, a request thread, a
    posted result) stays waiting. */
bool waitWithoutMessageLoop (const std::function<bool()>& predicate, int timeoutMs = 10000);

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
    could not start or was still running after the time-out, when it is killed); its standard output and error go to
    `output`. */
int runProcess (const juce::StringArray& arguments, juce::String* output = nullptr, int timeoutMs = 60000);

/** The next line the child writes into its output pipe, without its end; what arrived so far when the output ends
    or the time-out passes first. */
juce::String readLine (Talvo::ChildProcess& process, int timeoutMs = 30000);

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

/** The process ids an unanswered prompt of the folder wrote, once they are there (an empty list once the wait's
    default time-out passed). Pumps the message loop while it waits. */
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
