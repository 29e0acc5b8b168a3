// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>

/** What ElevatedFileOperations asks of the operating system. */
namespace Talvo::ElevatedNative
{
/** True when anything is at the path, a dangling link included. */
bool itemExists (const juce::File& item);

/** True for a folder that is not a link to one. */
bool isRealFolder (const juce::File& item);

/** Reads a script once into the text: a plain file, never through a link, never a pipe or device (which could hold
    the reader), of at most maximumBytes. False, with nothing read, for anything else. */
bool readScriptOnce (const juce::File& script, size_t maximumBytes, std::string& text);

/** Runs the shell on the text from memory, with the name as its $0, and waits for it: the text lies in a sealed
    memory file that nothing else can reach or change, which the shell reads as its standard input. Returns the
    shell's exit code (128 + the signal when a signal ended it), or -1 when it could not be started. */
int runShellFromMemory (const std::string& text, const juce::String& name);

/** Deletes a file or link, or a folder with everything in it, never following links. Goes on after a
    failure, removing what it can. Returns true when nothing is left. */
bool deleteItem (const juce::File& item);

enum class MoveOutcome
{
    moved,
    failed,           // nothing changed: the source is where it was, the destination as it was
    sourceLeftBehind, // the destination is complete, but (part of) the source could not be removed
    sourceChanged     // the destination is complete, but the source was written meanwhile: both stay
};

/** Moves a file, link or folder with rename semantics (an existing file or empty folder at the destination is
    replaced). Across file systems it copies into a hidden sibling of the destination, renames the copy into
    place once complete and on disk, and only then removes the source. It copies only what it may remove
    afterwards, so a move it cannot finish leaves everything as it was, and removes the source only while it is still
    what was copied. The stop test, when given, is asked
    before each file of such a copy and between the chunks of a file (Talvo::copyFile); once it is true the move
    ends as failed. */
MoveOutcome moveItem (const juce::File& source, const juce::File& destination,
                      const std::function<bool()>& shouldStop = {});

/** Writes the text as "copy.sh" into a new folder of mode 0700 under the temporary folder; the file is made
    afresh (never through a link or over an existing file), so nobody else can swap it. Returns the file, or
    an empty File on failure. */
juce::File writePrivateScript (const juce::String& text);

/** Deletes a script from writePrivateScript() with its folder. */
void removePrivateScript (const juce::File& script);

/** A program that runProgram started in a process group of its own, so that another thread can end it with
    everything it started in turn (the prompt's dialog among them). Lives until runProgram has returned. */
class ProcessGroup
{
public:
    ProcessGroup() = default;

    /** Kills the group now, or as soon as its program has started; nothing once the program has been waited for
        (its id may name another process by then). Any thread. */
    void end();

    /** Ends every group whose program is still running: for the program's own end, so that no prompt outlives it. */
    static void endAll();

private:
    friend int runProgram (const juce::File&, const juce::StringArray&, ProcessGroup*);

    void started (int processId);
    void waitedFor();

    std::mutex lock;
    int leader = 0;     // the group's id while its program runs
    bool ended = false; // end() was called: a program that starts afterwards is ended at once

    JUCE_DECLARE_NON_COPYABLE (ProcessGroup)
};

/** Starts the program with the arguments as separate strings, with the descriptors above stderr closed, and
    waits for it. With a group, the program leads a process group of its own that the group can end. Returns its exit
    code (128 + the signal when a signal ended it), or -1 when it did not start (or the group was ended first). */
int runProgram (const juce::File& program, const juce::StringArray& arguments, ProcessGroup* group = nullptr);

/** Runs the program with administrator rights through the elevation program, which is given the program and its
    arguments and exits as pkexec does (the program's own code, 126 for a dismissed prompt, 127 when not authorised);
    with directlyAsAdministrator, a process whose effective user id is 0 runs the program itself instead. Either runs
    in the group, when given. Returns the program's exit code, or Elevator::declinedByUser or Elevator::notStarted. */
int runElevated (const juce::File& program, const juce::StringArray& arguments, const juce::File& elevationProgram,
                 bool directlyAsAdministrator, ProcessGroup* group = nullptr);

/** The system's elevation program: pkexec, which asks for the administrator's password. */
juce::File systemElevationProgram();

/** The running program's file. */
juce::File currentExecutable();

/** The shell that runs the scripts. */
juce::File shell();
} // namespace Talvo::ElevatedNative
