// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/StopTest.h"

#include <juce_core/juce_core.h>

namespace Talvo
{
/** File operations that may need administrator rights: moving a library, creating a library or plug-in folder,
    deleting an installed plug-in file. Each request is first tried directly; only the ones that failed go into
    one shell script, which runs with administrator rights behind a single elevation prompt.

    A caller fills a local object, calls execute() once and acts on the result. Objects are not shared between
    threads; execute() blocks its caller, possibly for as long as the user leaves the prompt open, unless the
    caller gives it a stop test.

    The elevated side is handleCommandLine(): the program's main hands it its arguments before anything else
    starts, so that the program started elevated with "--elevatedfilecopy" runs the script and ends.

    The script lies in the user's own folder, where any process of the user could rewrite it while the prompt is
    open; so administrator rights run only the text this object wrote. The elevated copy of the program is given
    the script's digest beside its path, reads the file once, checks it and runs what it read from memory; the shell
    is given the text itself. */
class ElevatedFileOperations
{
public:
    /** What execute() returns. */
    enum Result
    {
        done = 0,         // every request succeeded directly, or the elevated script did them all
        scriptFailed = 1, // the elevated script reported an error, or left a deletion or folder undone
        declined = 2,     // the user declined the elevation prompt: nothing of the script ran
        couldNotStart = 3 // the script could not be written or started: nothing of it ran
    };

    struct Move
    {
        juce::File source, destination;
    };

    /** Runs a program with administrator rights and waits for it. The system's own runs it directly when the
        process already has an effective user id of 0, and through pkexec otherwise; tests put their own in
        its place with setElevator(). */
    class Elevator
    {
    public:
        virtual ~Elevator() = default;

        /** Starts the program with the arguments, each handed over as its own string (never a command line to
            be split), waits for it without a time limit and returns its exit code, or one of the two codes
            below when it never ran. A batch that is stopped leaves this call running on a thread of its own:
            the elevator must outlive that run as well. The elevators made here run their program in a process
            group of its own, which a stopped batch and endElevatedRuns() end; an elevator of the caller's own that
            waits in this process must end its wait itself. */
        virtual int runElevated (const juce::File& program, const juce::StringArray& arguments) = 0;

        static constexpr int declinedByUser = -2;
        static constexpr int notStarted = -3;
    };

    /** The elevator of the system, described above. */
    static Elevator& systemElevator();

    /** An elevator that works as the system's with another program in pkexec's place: one that is given the
        program and its arguments and exits as pkexec does (the program's own code, 126 for a dismissed prompt,
        127 when not authorised). For tests and demonstrations that bring their own: it is asked also when the
        process already has administrator rights. */
    static std::unique_ptr<Elevator> makeElevatorThrough (const juce::File& elevationProgram);

    /** An elevator that runs the program with the user's own rights and no prompt, for tests and demonstrations
        where nobody is there to answer one; a program that cannot be started gives notStarted. */
    static Elevator& userElevator();

    /** Puts an elevator in place of the system's for every later batch; nullptr restores the system's. The
        elevator must outlive its use. For tests: call it while no batch runs. */
    static void setElevator (Elevator* elevator);

    /** Ends every elevated run still going (a prompt left open, with its dialog and whatever it started): for the
        program's end, so that nothing of it stays behind. Runs that have begun with administrator rights cannot be
        signalled and end by themselves. Any thread. */
    static void endElevatedRuns();

    /** The switch that makes a started copy of the program run a script (see handleCommandLine()). */
    static constexpr const char* commandLineSwitch = "--elevatedfilecopy";

    /** The largest script the elevated copy of the program reads. */
    static constexpr size_t maxScriptBytes = 64 << 20;

    /** The largest script the shell can be given as one argument: the system's limit for a single argument less
        its terminator. A larger batch without launchSelf cannot start. */
    static constexpr size_t maxShellScriptBytes = 128 * 1024 - 1;

    /** The digest that the elevated copy checks a script against: SHA-256 of its UTF-8 bytes, in lower-case
        hexadecimal. */
    static juce::String digestOf (const void* data, size_t size);

    /** Adds a folder to create, with its parents. */
    void createFolder (const juce::File& folder) { foldersToCreate.add (folder); }

    /** Adds a move of a file or folder; an existing destination file (or empty folder) is replaced. */
    void moveFile (const juce::File& source, const juce::File& destination) { moves.add ({ source, destination }); }

    /** Adds a file, link or folder to delete; a folder goes with everything in it, and links are never followed. */
    void deleteItem (const juce::File& item) { itemsToDelete.add (item); }

    /** Performs the requests: first the deletions, then the folders, then the moves, each in the order added.
        What fails directly goes into one script run with administrator rights (with launchSelf through a copy of
        this program started with commandLineSwitch, the script's digest and its path; otherwise through the shell
        itself, given "-c", the script's text and its path as the name the script knows itself by). Either runs the
        text written here or nothing: a script changed meanwhile is refused and the batch fails. A move never
        deletes its source before its copy is complete. Returns a Result; the lists stay as they are.
        Blocks the calling thread until everything, an elevated script included, has finished, or until the stop
        test, when given, turns true: it is asked between requests, between the files of a copy across file
        systems, and every stopPollMs while the elevated run is awaited. A stopped batch removes its script and
        returns couldNotStart; the copy it was making is removed, its source left whole. The prompt it stopped
        waiting for is ended with everything it started; an elevated run that had begun before the stop has other
        rights and cannot be signalled, and one that is answered after the stop finds no script and does nothing. */
    [[nodiscard]] int execute (bool launchSelf, const StopTest& shouldStop = {}) const;

    /** How often the stop test is asked while an elevated run is awaited. */
    static constexpr int stopPollMs = 50;

    /** The elevated side, for the program's main before anything else starts. The arguments are the program's
        own without its name. Returns false when they hold no commandLineSwitch. Otherwise sets exitCode and
        returns true: the caller then ends the process with exitCode and starts nothing else. The switch is
        followed by the script's digest (digestOf) and its absolute path. The file is read once, as a plain file
        of at most maxScriptBytes, and only when what was read has that digest does the shell run it, from memory,
        with the path as its $0; exitCode is then the script's exit code (1 for its own 126 and 127, which the
        parent would read as the prompt's answers). Anything else runs nothing and makes 1: no digest, no plain
        file at the path (a link, a pipe, nothing at all), or a file that is not the script the parent wrote. */
    [[nodiscard]] static bool handleCommandLine (const juce::StringArray& arguments, int& exitCode);

    /** The script for the requests that failed directly: deletions of items that still exist, every folder,
        a folder for each missing destination parent of a move (once), then the moves, the first failure of which
        ends the script with 1. The folders come with their missing parents, and every folder the script makes
        belongs to the script file's owner, the user who asked. Every path is single-quoted, so no character in
        it means anything to the shell. Looks at the file system as it is now. */
    static juce::String scriptText (const juce::Array<juce::File>& failedDeletes,
                                    const juce::Array<juce::File>& failedFolders, const juce::Array<Move>& failedMoves);

private:
    /** Runs the script, whose text is given, with administrator rights; returns a Result. */
    static int runScript (const juce::File& script, const juce::String& text, bool launchSelf,
                          const StopTest& shouldStop);

    juce::Array<Move> moves;
    juce::Array<juce::File> foldersToCreate;
    juce::Array<juce::File> itemsToDelete;

    JUCE_LEAK_DETECTOR (ElevatedFileOperations)
};
} // namespace Talvo
