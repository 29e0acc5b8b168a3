// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ElevatedFileOperations.h"

#include "Core/FileUtilities.h"
#include "Core/Logging.h"
#include "Core/native/ElevatedFileOperationsNative.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <memory>
#include <thread>

namespace Talvo
{
namespace
{
    /** The process group of the batch whose elevator runs on this thread: the elevators that start a process (the
        system's, and those for tests and demonstrations) start it there, so that the batch can end it with what it
        started (the prompt's dialog) when it is stopped or the program ends. */
    thread_local ElevatedNative::ProcessGroup* currentGroup = nullptr;

    class SystemElevator final : public ElevatedFileOperations::Elevator
    {
    public:
        SystemElevator (const juce::File& elevationProgramToUse, bool isSystems)
            : elevationProgram (elevationProgramToUse), isSystemProgram (isSystems)
        {
        }

        int runElevated (const juce::File& program, const juce::StringArray& arguments) override
        {
            // The system's prompt is not needed by an administrator; one that was brought is always asked, so
            // that tests and demonstrations running as root see it.
            return ElevatedNative::runElevated (program, arguments, elevationProgram, isSystemProgram, currentGroup);
        }

    private:
        const juce::File elevationProgram;
        const bool isSystemProgram;
    };

    class UserElevator final : public ElevatedFileOperations::Elevator
    {
    public:
        int runElevated (const juce::File& program, const juce::StringArray& arguments) override
        {
            const int code = ElevatedNative::runProgram (program, arguments, currentGroup);
            return code < 0 ? notStarted : code;
        }
    };

    /** Runs the elevator with the group as the thread's current one. */
    int runInGroup (ElevatedFileOperations::Elevator& elevator, const juce::File& program,
                    const juce::StringArray& arguments, ElevatedNative::ProcessGroup& group)
    {
        currentGroup = &group;
        const juce::ScopeGuard restore { [] { currentGroup = nullptr; } };
        return elevator.runElevated (program, arguments);
    }

    std::atomic<ElevatedFileOperations::Elevator*> replacedElevator { nullptr };

    bool isStopped (const StopTest& shouldStop)
    {
        return shouldStop && shouldStop();
    }

    int stoppedBatch()
    {
        Logging::log ("Elevated file operations stopped before they were done", 3);
        return ElevatedFileOperations::couldNotStart;
    }

    /** Single quotes keep every character literal to the shell; a quote itself ends the quoted part, is escaped,
        and a new quoted part begins. */
    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName().replace ("'", "'\\''") + "'";
    }
} // namespace

ElevatedFileOperations::Elevator& ElevatedFileOperations::systemElevator()
{
    static SystemElevator elevator { ElevatedNative::systemElevationProgram(), true };
    return elevator;
}

std::unique_ptr<ElevatedFileOperations::Elevator> ElevatedFileOperations::makeElevatorThrough (
    const juce::File& elevationProgram)
{
    return std::make_unique<SystemElevator> (elevationProgram, false);
}

ElevatedFileOperations::Elevator& ElevatedFileOperations::userElevator()
{
    static UserElevator elevator;
    return elevator;
}

void ElevatedFileOperations::setElevator (Elevator* elevator)
{
    replacedElevator = elevator;
}

void ElevatedFileOperations::endElevatedRuns()
{
    ElevatedNative::ProcessGroup::endAll();
}

int ElevatedFileOperations::execute (bool launchSelf, const StopTest& shouldStop) const
{
    juce::Array<juce::File> failedDeletes, failedFolders;
    juce::Array<Move> failedMoves;
    bool changedSources = false;

    for (const auto& item : itemsToDelete)
        if (ElevatedNative::itemExists (item) && ! ElevatedNative::deleteItem (item))
            failedDeletes.add (item);

    for (const auto& folder : foldersToCreate)
        if (! Talvo::createFolder (folder))
            failedFolders.add (folder);

    for (const auto& move : moves)
    {
        if (isStopped (shouldStop))
            return stoppedBatch();

        if (! Talvo::createFolder (move.destination.getParentDirectory()))
        {
            failedMoves.add (move);
            continue;
        }

        switch (ElevatedNative::moveItem (move.source, move.destination, shouldStop))
        {
            case ElevatedNative::MoveOutcome::moved: break;
            case ElevatedNative::MoveOutcome::failed: failedMoves.add (move); break;
            // The destination is whole: only the rest of the source needs the rights we lack.
            case ElevatedNative::MoveOutcome::sourceLeftBehind: failedDeletes.add (move.source); break;
            // Neither copy may go: the move fails, with both in place.
            case ElevatedNative::MoveOutcome::sourceChanged:
                Logging::log ("Changed while it was moved, so kept beside its copy: " + move.source.getFullPathName(),
                              3);
                changedSources = true;
                break;
        }
    }

    // A copy that was given up on counts as failed: it must not reach the script.
    if (isStopped (shouldStop))
        return stoppedBatch();

    if (failedDeletes.isEmpty() && failedFolders.isEmpty() && failedMoves.isEmpty())
        return changedSources ? scriptFailed : done;

    const auto text = scriptText (failedDeletes, failedFolders, failedMoves);
    const auto script = ElevatedNative::writePrivateScript (text);
    if (script == juce::File())
    {
        Logging::log ("Could not write the script for elevated file operations", 4);
        return couldNotStart;
    }

    // A stop leaves the elevated run behind, which then finds no script: it has other rights, so this is all of
    // it that we can end.
    auto result = runScript (script, text, launchSelf, shouldStop);
    ElevatedNative::removePrivateScript (script);

    // The script goes on past a deletion or folder it could not make; only the file system tells.
    if (result == done)
    {
        for (const auto& item : failedDeletes)
        {
            if (ElevatedNative::itemExists (item))
            {
                Logging::log ("Elevated deletion left " + item.getFullPathName(), 4);
                result = scriptFailed;
            }
        }
        for (const auto& folder : failedFolders)
        {
            if (! folder.isDirectory())
            {
                Logging::log ("Elevated folder creation failed: " + folder.getFullPathName(), 4);
                result = scriptFailed;
            }
        }
    }
    return result == done && changedSources ? scriptFailed : result;
}

juce::String ElevatedFileOperations::digestOf (const void* data, size_t size)
{
    return juce::SHA256 (data, size).toHexString();
}

int ElevatedFileOperations::runScript (const juce::File& script, const juce::String& text, bool launchSelf,
                                       const StopTest& shouldStop)
{
    // The file stays the user's to change until root reads it: what root runs is pinned on its command line, which
    // nobody can change once the prompt is open.
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > (launchSelf ? maxScriptBytes : maxShellScriptBytes))
    {
        Logging::log ("The script for elevated file operations is too large to run: " + juce::String (bytes) + " bytes",
                      4);
        return couldNotStart;
    }
    const auto program = launchSelf ? ElevatedNative::currentExecutable() : ElevatedNative::shell();
    const auto arguments = launchSelf ? juce::StringArray { commandLineSwitch, digestOf (text.toRawUTF8(), bytes),
                                                            script.getFullPathName() }
                                      : juce::StringArray { "-c", text, script.getFullPathName() };

    auto* replaced = replacedElevator.load();
    auto& elevator = replaced != nullptr ? *replaced : systemElevator();

    int code = 0;
    if (! shouldStop)
    {
        ElevatedNative::ProcessGroup group;
        code = runInGroup (elevator, program, arguments, group);
    }
    else
    {
        // The run waits on a thread of its own, which a stop leaves behind: the prompt, still the user's, is ended
        // with its group, while an elevated program that has begun has other rights and runs to its end. Shared,
        // since that thread may outlive this call.
        struct Run
        {
            juce::WaitableEvent finished { true };
            std::atomic<int> code { 0 };
            ElevatedNative::ProcessGroup group;
        };
        const auto run = std::make_shared<Run>();
        std::thread (
            [run, &elevator, program, arguments]
            {
                run->code = runInGroup (elevator, program, arguments, run->group);
                run->finished.signal();
            })
            .detach();

        while (! run->finished.wait (stopPollMs))
        {
            if (shouldStop())
            {
                run->group.end();
                Logging::log ("Stopped waiting for " + program.getFullPathName() + " with administrator rights", 3);
                return couldNotStart;
            }
        }
        code = run->code;
    }

    if (code == Elevator::declinedByUser)
    {
        Logging::log ("The request for administrator rights was declined", 3);
        return declined;
    }
    if (code < 0)
    {
        Logging::log ("Could not run " + program.getFullPathName() + " with administrator rights", 4);
        return couldNotStart;
    }
    if (code != 0)
    {
        Logging::log ("Elevated file operations ended with exit code " + juce::String (code), 4);
        return scriptFailed;
    }
    return done;
}

bool ElevatedFileOperations::handleCommandLine (const juce::StringArray& arguments, int& exitCode)
{
    const int index = arguments.indexOf (commandLineSwitch);
    if (index < 0)
        return false;

    // Whatever is not the script the parent wrote runs nothing and fails the batch, so that the parent never takes
    // an undone move for a done one.
    exitCode = 1;
    const auto digest = arguments[index + 1];
    const auto path = arguments[index + 2];
    std::string text;
    if (digest.isEmpty() || ! juce::File::isAbsolutePath (path)
        || ! ElevatedNative::readScriptOnce (juce::File (path), maxScriptBytes, text))
        return true;
    if (digestOf (text.data(), text.size()) != digest)
        return true;

    const int code = ElevatedNative::runShellFromMemory (text, path);
    // 126 and 127 would reach the parent as a declined prompt and a program that could not start (the elevator's
    // own codes): the script's are plain failures.
    exitCode = code < 0 || code == 126 || code == 127 ? 1 : code;
    return true;
}

juce::String ElevatedFileOperations::scriptText (const juce::Array<juce::File>& failedDeletes,
                                                 const juce::Array<juce::File>& failedFolders,
                                                 const juce::Array<Move>& failedMoves)
{
    juce::StringArray lines { "#!/bin/sh" };

    for (const auto& item : failedDeletes)
        if (ElevatedNative::itemExists (item))
            lines.add ((ElevatedNative::isRealFolder (item) ? "rm -rf -- " : "rm -f -- ") + quoted (item));

    // Compared exactly: two paths that differ only in case are two folders here.
    juce::StringArray listedFolders;
    juce::StringArray folderLines;
    for (const auto& folder : failedFolders)
    {
        folderLines.add ("makeFolder " + quoted (folder));
        listedFolders.add (folder.getFullPathName());
    }

    for (const auto& move : failedMoves)
    {
        const auto parent = move.destination.getParentDirectory();
        if (! parent.isDirectory() && ! listedFolders.contains (parent.getFullPathName()))
        {
            folderLines.add ("makeFolder " + quoted (parent));
            listedFolders.add (parent.getFullPathName());
        }
    }

    // Makes a folder with its missing parents. Each folder it makes goes to the user who asked, as the script's
    // owner (only that user can have written it): made with root's rights, the folder would stay closed to the
    // very user it was made for. A folder that was there keeps its owner; one whose owner cannot be changed (a
    // file system without owners) is still made.
    if (! folderLines.isEmpty())
        lines.add ("makeFolder() { [ -z \"$1\" ] || [ -d \"$1\" ] || { makeFolder \"${1%/*}\" && mkdir -- \"$1\" "
                   "&& { chown -h --reference=\"$0\" -- \"$1\" || :; }; }; }");
    lines.addArray (folderLines);

    lines.add ({});

    // -T: the destination is never entered when it is a folder; -n: nor replaced, and a source still there (what
    // -n leaves when the destination exists) fails the batch.
    for (const auto& move : failedMoves)
        lines.add ("mv -nT -- " + quoted (move.source) + " " + quoted (move.destination) + " && ! { [ -e "
                   + quoted (move.source) + " ] || [ -L " + quoted (move.source) + " ]; } || exit 1");

    lines.add ("exit 0");
    return lines.joinIntoString ("\n") + "\n";
}
} // namespace Talvo
