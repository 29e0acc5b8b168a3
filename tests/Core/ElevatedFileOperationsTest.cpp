// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ElevatedFileOperations.h"
#include "Core/KnownFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using Talvo::ElevatedFileOperations;

namespace
{
// A separate executable, so a test sees what the elevated side does through a real process exit
// code and through the files it leaves, not through a call inside the test process.
juce::File elevatedCopyProgram()
{
    return TestSupport::binaryFolder().getChildFile ("elevated_copy");
}

// With launchSelf the batch asks for this binary to be started. Both elevators below compare the
// requested program with this path and put elevatedCopyProgram() in its place, because that is the
// program whose main hands its arguments to handleCommandLine.
juce::File thisProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// Uses lstat, not stat, so a link is looked at itself and not what it points to. False means that
// nothing could be read at the path, and info is then not to be used.
bool lstatOf (const juce::File& f, struct stat& info)
{
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
}

// Unlike File::exists, this also sees a link whose target is gone. The checks that something was
// deleted or never made need it, since a dangling link left behind would otherwise pass as
// nothing.
bool somethingAt (const juce::File& f)
{
    struct stat info = {};
    return lstatOf (f, info);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: st_mode 0100600
// of a plain file gives 0600. A path with nothing at it gives -1, which equals no real mode.
int modeOf (const juce::File& f)
{
    struct stat info = {};
    return lstatOf (f, info) ? (int) (info.st_mode & 07777) : -1;
}

// runAsNobody passes the same number to setpriv as text, so the two must change together;
// otherwise the batch would run as a user who does not own the files prepared for it.
constexpr uid_t nobody = 65534;

/** The command line with which the elevation starts the program for a script: the switch, the digest of what the
    file holds now, and its path. */
juce::StringArray elevatedCopyCommand (const juce::File& script)
{
    // The digest is taken at the moment of the call. A script changed after that no longer matches
    // the command line, and the program answers 1 without running it.
    juce::MemoryBlock bytes;
    (void) script.loadFileAsData (bytes);
    return { elevatedCopyProgram().getFullPathName(), ElevatedFileOperations::commandLineSwitch,
             ElevatedFileOperations::digestOf (bytes.getData(), bytes.getSize()), script.getFullPathName() };
}

/** Stands in for the elevation prompt. It records the request and lets the test act first (on the script, or on
    files that administrator rights would reach), then declines, fails to start anything, or runs the program
    as a second process, with this test binary replaced by the stand-in for the application's main. */
class TestElevator final : public ElevatedFileOperations::Elevator
{
public:
    enum class Answer
    {
        run,
        decline,
        failToStart
    };

    // The order matters: everything about the script is recorded first, because beforeRun may
    // rewrite it, and the answer is looked at last, so that beforeRun acts for a declined prompt
    // too. The script's path is the last argument in both forms, after the switch and digest as
    // well as after "-c" and the text.
    int runElevated (const juce::File& program, const juce::StringArray& arguments) override
    {
        ++calls;
        requestedProgram = program;
        requestedArguments = arguments;
        const juce::File script (arguments.strings.getLast());
        scriptText = script.loadFileAsString();
        scriptFolderMode = modeOf (script.getParentDirectory());
        scriptMode = modeOf (script);
        // Two levels up, because each script lies in a folder of its own: the temporary folder,
        // then the private folder, then the script.
        scriptInTemporaryFolder = script.getParentDirectory().getParentDirectory() == Talvo::KnownFolders::temporary();

        if (beforeRun)
            beforeRun (script);

        if (answer != Answer::run)
            return answer == Answer::decline ? declinedByUser : notStarted;

        // Only this test binary is exchanged. A request for /bin/sh is started as it stands, so
        // the shell variant runs with exactly the arguments the batch made.
        juce::StringArray command { (program == thisProgram() ? elevatedCopyProgram() : program).getFullPathName() };
        command.addArray (arguments);
        const int code = TestSupport::runProcess (command);
        // A negative code comes from runProcess itself and not from the program, so it is reported
        // as a program that did not start. Codes from 0 upwards pass through unchanged for the
        // batch to interpret.
        return code < 0 ? notStarted : code;
    }

    Answer answer = Answer::run;
    // Called once for each request, before the answer. The tests capture their locals by
    // reference, so a loop has to set it anew in each round before it executes the next batch.
    std::function<void (const juce::File& script)> beforeRun;

    int calls = 0;
    juce::File requestedProgram;
    juce::StringArray requestedArguments;
    juce::String scriptText;
    // The start value -1 is what modeOf gives for a missing path, so a check of the modes cannot
    // pass when no request was ever recorded.
    int scriptFolderMode = -1, scriptMode = -1;
    bool scriptInTemporaryFolder = false;
};

// Each test gets its own sandbox and its own elevator. The elevator is registered through a static
// function, for the whole process, so one test at a time can use it, and a test that needs another
// kind registers its own over this one.
class ElevatedFileOperationsTest : public ::testing::Test
{
protected:
    ElevatedFileOperationsTest()
    {
        // Scripts then lie under a path that a shell would split or expand, were it ever unquoted.
        const auto cache = sandbox.root().getChildFile ("cache 'it''s' \"$HOME\" %x%\nline");
        ::setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
        // Only the address of a member is handed over. The destructor's body clears it again
        // before the members are destroyed, so no registered elevator outlives its fixture.
        ElevatedFileOperations::setElevator (&elevator);
    }

    ~ElevatedFileOperationsTest() override { ElevatedFileOperations::setElevator (nullptr); }

    // Everything the tests work on lies below "files", apart from the cache folder beside it, so
    // counting or searching here never meets a script folder. An empty path gives the "files"
    // folder itself, without a slash at the end, which ScriptGrammar relies on for "@".
    juce::File at (const juce::String& relative) const
    {
        return sandbox.root().getChildFile ("files").getChildFile (relative);
    }

    juce::File makeFile (const juce::String& relative, const juce::String& content = "x") const
    {
        const auto file = at (relative);
        file.getParentDirectory().createDirectory();
        // No encoding header is written, and the null line ending keeps each newline as it is. The
        // file therefore holds exactly the UTF-8 bytes of content, and a digest of the text equals
        // the digest of the file.
        EXPECT_TRUE (file.replaceWithText (content, false, false, nullptr));
        return file;
    }

    // Missing parents are made as well, and a folder that is already there counts as success, so a
    // test may call this for a path that another helper has made.
    juce::File makeFolder (const juce::String& relative) const
    {
        const auto folder = at (relative);
        EXPECT_TRUE (folder.createDirectory());
        return folder;
    }

    /** A plain file where a folder should be: nobody, root included, can create a folder below it. */
    void block (const juce::String& relative) const { makeFile (relative, "in the way"); }

    // Counts anything in the temporary folder, not only script files, so an empty private folder
    // that was left behind is noticed too.
    bool scriptsLeft() const
    {
        return Talvo::KnownFolders::temporary().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") > 0;
    }

    TestSupport::Sandbox sandbox;
    TestElevator elevator;
};

//==============================================================================
TEST_F (ElevatedFileOperationsTest, RequestsThatSucceedDirectlyNeedNoScript)
{
    // This file lies outside the deleted tree but can be reached through a link inside it. A
    // recursive delete that followed links would take it along.
    const auto outside = makeFile ("outside/keep.txt");
    makeFile ("tree/a/b.txt");
    ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (at ("tree/a/link"), true));
    // The target does not exist, so the link dangles. A delete that first asked whether the path
    // exists, following links, would take it for gone and leave it there.
    ASSERT_TRUE (at ("nowhere").createSymbolicLink (at ("dangling"), true));
    makeFile ("plain.txt");
    makeFile ("old.txt", "old");
    makeFile ("new.txt", "new");
    makeFile ("folder/inner.txt");

    ElevatedFileOperations operations;
    operations.deleteItem (at ("tree"));
    operations.deleteItem (at ("dangling"));
    operations.deleteItem (at ("plain.txt"));
    // Deleting what is not there counts as done already. Were it a failure, this batch would call
    // the elevator and the count of 0 below would not hold.
    operations.deleteItem (at ("never there"));
    operations.createFolder (at ("made/deep/er"));
    // The destination exists, and the direct move replaces it: old.txt holds "new" afterwards. The
    // next move has a destination whose two parents are both missing, and they have to be made on
    // the way.
    operations.moveFile (at ("new.txt"), at ("old.txt"));
    operations.moveFile (at ("folder"), at ("missing/parent/moved"));

    EXPECT_EQ (ElevatedFileOperations::done, operations.execute (true));
    EXPECT_EQ (0, elevator.calls);
    EXPECT_FALSE (scriptsLeft());

    EXPECT_TRUE (outside.existsAsFile()) << "a link inside a deleted folder was followed";
    EXPECT_FALSE (somethingAt (at ("tree")));
    EXPECT_FALSE (somethingAt (at ("dangling")));
    EXPECT_FALSE (somethingAt (at ("plain.txt")));
    EXPECT_TRUE (at ("made/deep/er").isDirectory());
    EXPECT_EQ (juce::String ("new"), at ("old.txt").loadFileAsString());
    EXPECT_FALSE (somethingAt (at ("new.txt")));
    EXPECT_TRUE (at ("missing/parent/moved/inner.txt").existsAsFile());
    EXPECT_FALSE (somethingAt (at ("folder")));
}

//==============================================================================
struct GrammarCase
{
    const char* name;
    std::vector<const char*> deletes, folders;
    std::vector<std::pair<const char*, const char*>> moves;
    const char* expected; // "@" stands for the files folder, "%F" for the line that defines makeFolder
};

// Makes a folder with its missing parents, each given to the script's owner, and goes on when that fails.
const juce::String makeFolderFunction = "makeFolder() { [ -z \"$1\" ] || [ -d \"$1\" ] || { makeFolder \"${1%/*}\" && "
                                        "mkdir -- \"$1\" && { chown -h --reference=\"$0\" -- \"$1\" || :; }; }; }";

// Each text has the same order: the shell line, the deletes, the folders, a blank line, the moves
// and "exit 0". Deletes and folders carry no exit, so the script goes on when one fails, while
// each move ends it with 1. The line that defines makeFolder appears only when a folder line uses
// it.
const GrammarCase grammarCases[] = {
    { "two moves into one missing folder make one folder",
      {},
      {},
      { { "a", "missing/a" }, { "b", "missing/b" } },
      "#!/bin/sh\n"
      "%F\n"
      "makeFolder '@/missing'\n"
      "\n"
      "mv -nT -- '@/a' '@/missing/a' && ! { [ -e '@/a' ] || [ -L '@/a' ]; } || exit 1\n"
      "mv -nT -- '@/b' '@/missing/b' && ! { [ -e '@/b' ] || [ -L '@/b' ]; } || exit 1\n"
      "exit 0\n" },
    { "a move into an existing folder makes no folder",
      {},
      {},
      { { "a", "existing/a" } },
      "#!/bin/sh\n\nmv -nT -- '@/a' '@/existing/a' && ! { [ -e '@/a' ] || [ -L '@/a' ]; } || exit 1\nexit 0\n" },
    { "a vanished delete makes no line", { "vanished" }, {}, {}, "#!/bin/sh\n\nexit 0\n" },
    { "a folder goes with its content, a file or link alone",
      { "folder", "file", "link" },
      {},
      {},
      "#!/bin/sh\nrm -rf -- '@/folder'\nrm -f -- '@/file'\nrm -f -- '@/link'\n\nexit 0\n" },
    { "folders keep order and duplicates, and a listed one is not repeated for a move",
      {},
      { "new/one", "new/two", "new/one" },
      { { "a", "new/two/a" }, { "b", "new/three/b" } },
      "#!/bin/sh\n"
      "%F\n"
      "makeFolder '@/new/one'\n"
      "makeFolder '@/new/two'\n"
      "makeFolder '@/new/one'\n"
      "makeFolder '@/new/three'\n"
      "\n"
      "mv -nT -- '@/a' '@/new/two/a' && ! { [ -e '@/a' ] || [ -L '@/a' ]; } || exit 1\n"
      "mv -nT -- '@/b' '@/new/three/b' && ! { [ -e '@/b' ] || [ -L '@/b' ]; } || exit 1\n"
      "exit 0\n" },
    { "names that differ in case are two folders",
      {},
      {},
      { { "a", "Lib/a" }, { "b", "lib/b" } },
      "#!/bin/sh\n"
      "%F\n"
      "makeFolder '@/Lib'\n"
      "makeFolder '@/lib'\n"
      "\n"
      "mv -nT -- '@/a' '@/Lib/a' && ! { [ -e '@/a' ] || [ -L '@/a' ]; } || exit 1\n"
      "mv -nT -- '@/b' '@/lib/b' && ! { [ -e '@/b' ] || [ -L '@/b' ]; } || exit 1\n"
      "exit 0\n" },
    { "quotes in a name are closed, escaped and reopened",
      { "it's" },
      {},
      {},
      "#!/bin/sh\nrm -f -- '@/it'\\''s'\n\nexit 0\n" },
};

// scriptText looks at the disk while it builds the text, so the files made here decide the lines:
// "existing" needs no makeFolder, "folder" gets rm -rf, "file" gets rm -f and "vanished" gets
// nothing. The sources "a" and "b" do not exist either, yet their moves keep their lines; the
// script itself finds out and fails.
TEST_F (ElevatedFileOperationsTest, ScriptGrammar)
{
    makeFolder ("existing");
    makeFile ("folder/inner.txt");
    makeFile ("file");
    makeFile ("it's");
    // The link points to a folder, so a test that followed it would choose rm -rf. The expected rm
    // -f shows that the link is treated as an entry of its own.
    ASSERT_TRUE (at ("folder").createSymbolicLink (at ("link"), true));

    for (const auto& c : grammarCases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<juce::File> deletes, folders;
        juce::Array<ElevatedFileOperations::Move> moves;
        for (auto* d : c.deletes)
            deletes.add (at (d));
        for (auto* f : c.folders)
            folders.add (at (f));
        for (const auto& [from, to] : c.moves)
            moves.add ({ at (from), at (to) });

        // "%F" is replaced before "@", so the sandbox's path is put in last and is not searched
        // again for "%F".
        const auto expected =
            juce::String (c.expected).replace ("%F", makeFolderFunction).replace ("@", at ({}).getFullPathName());
        // The move lines need more than mv's own code, since mv -n may skip an existing
        // destination and still end with 0. So the source has to be gone as well: -e finds files
        // and folders, and -L finds a link whose target is missing. With '@/missing/a' already
        // there, '@/a' stays and the script exits with 1.
        EXPECT_EQ (expected, ElevatedFileOperations::scriptText (deletes, folders, moves));
    }
}

//==============================================================================
TEST_F (ElevatedFileOperationsTest, AwkwardNamesSurviveARealRun)
{
    // Each name holds something a shell would split, expand, run or take for the end of a quoted
    // word. The last literal is split in two because a hex escape takes every hex digit that
    // follows, and the "d" would otherwise become part of it.
    const char* const names[] = {
        "blank name",
        "it's",
        "say \"hi\"",
        "$HOME $(touch pwned) `touch pwned`",
        "100% %PATH%",
        "back\\slash",
        "new\nline",
        "-dash",
        "star * ? [a]",
        "semi; amp & pipe | gt >",
        "\xc3\xbcn\xc3\xaf c\xc3\xb8"
        "d\xc3\xa9",
    };

    juce::Array<juce::File> deletes, folders;
    juce::Array<ElevatedFileOperations::Move> moves;
    for (auto* name : names)
    {
        const juce::String n = juce::CharPointer_UTF8 (name);
        // The file's content is its own name, so after the move the test can tell that the right
        // file arrived under the right name, not just that some file did.
        makeFile ("from/" + n, n);
        makeFile ("gone/" + n);
        makeFolder ("gone folder/" + n + "/inside");
        deletes.add (at ("gone/" + n));
        deletes.add (at ("gone folder/" + n));
        folders.add (at ("made/" + n + "/sub"));
        // The name is used twice in the destination, as a folder that the script has to make and
        // as the file inside it, so both makeFolder and mv have to quote it.
        moves.add ({ at ("from/" + n), at ("to/" + n + "/" + n) });
    }

    // The script's own path is awkward too, because the script uses it: makeFolder passes "$0" to
    // chown as the file whose owner the new folders get.
    const auto script =
        makeFile ("script 'folder' \"$x\"/copy.sh", ElevatedFileOperations::scriptText (deletes, folders, moves));

    // The copy of the program that the elevation starts runs it, as a second process.
    juce::String output;
    // Code 0 proves the moves only, since each of them ends the script when it fails. Deletes and
    // folders can fail unnoticed, which is why the loop below looks at every path.
    EXPECT_EQ (0, TestSupport::runProcess (elevatedCopyCommand (script), &output)) << output;

    for (auto* name : names)
    {
        const juce::String n = juce::CharPointer_UTF8 (name);
        SCOPED_TRACE (n.toStdString());
        EXPECT_EQ (n, at ("to/" + n + "/" + n).loadFileAsString());
        EXPECT_FALSE (somethingAt (at ("from/" + n)));
        EXPECT_FALSE (somethingAt (at ("gone/" + n)));
        EXPECT_FALSE (somethingAt (at ("gone folder/" + n)));
        EXPECT_TRUE (at ("made/" + n + "/sub").isDirectory());
    }
    // A name that was run as a command would have touched "pwned" in the working directory of the
    // process. Both the sandbox and this process's working directory are searched.
    EXPECT_TRUE (sandbox.find ("pwned").isEmpty());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

//==============================================================================
struct CommandLineCase
{
    enum class At
    {
        file,
        nothing,
        link, // to the script, which lies beside it
        pipe  // that nobody writes to
    };
    enum class Digest
    {
        ofTheScript,
        ofAnotherScript,
        none
    };

    const char* name;
    const char* script;
    At at;
    Digest digest;
    int expectedCode;
    bool runs;
};

// Each script leaves its marker before it exits, so a failing code can still be told from a script
// that never ran. The marker's name is built from "$0", which also shows under which path the
// script was run: for copy.sh it is copy.sh.ran.
const CommandLineCase commandLineCases[] = {
    { "the script's code", "touch \"$0.ran\"; exit 5", CommandLineCase::At::file, CommandLineCase::Digest::ofTheScript,
      5, true },
    { "success", "touch \"$0.ran\"", CommandLineCase::At::file, CommandLineCase::Digest::ofTheScript, 0, true },
    // The parent reads 126 and 127 as a declined prompt and a program that could not start: a script's own are
    // failures of the script.
    { "the script's own 126 is a failure", "touch \"$0.ran\"; exit 126", CommandLineCase::At::file,
      CommandLineCase::Digest::ofTheScript, 1, true },
    { "the script's own 127 is a failure", "touch \"$0.ran\"; exit 127", CommandLineCase::At::file,
      CommandLineCase::Digest::ofTheScript, 1, true },
    { "a command the shell cannot find is a failure", "touch \"$0.ran\"; /nonexistent/command",
      CommandLineCase::At::file, CommandLineCase::Digest::ofTheScript, 1, true },
    // Whatever is not the script that was written runs nothing and fails, so no undone move counts as done.
    { "a script the digest does not name", "touch \"$0.ran\"", CommandLineCase::At::file,
      CommandLineCase::Digest::ofAnotherScript, 1, false },
    { "a script without a digest", "touch \"$0.ran\"", CommandLineCase::At::file, CommandLineCase::Digest::none, 1,
      false },
    { "a path that names no file", "touch \"$0.ran\"", CommandLineCase::At::nothing,
      CommandLineCase::Digest::ofTheScript, 1, false },
    { "a link to the script", "touch \"$0.ran\"", CommandLineCase::At::link, CommandLineCase::Digest::ofTheScript, 1,
      false },
    { "a pipe nobody writes to", "touch \"$0.ran\"", CommandLineCase::At::pipe, CommandLineCase::Digest::ofTheScript, 1,
      false },
};

// A refusal and a script that fails can both end with 1, so the code alone does not tell them
// apart. The marker does: it must exist exactly where the case says that the script runs.
TEST_F (ElevatedFileOperationsTest, ElevatedCopyRunsOnlyTheScriptItsDigestNames)
{
    for (const auto& c : commandLineCases)
    {
        SCOPED_TRACE (c.name);
        const juce::String folder (c.name);
        // The script is always written here first and then put at copy.sh in the way the case asks
        // for. With At::nothing no branch below applies, so copy.sh stays missing while the script
        // lies beside it under another name.
        const auto written = makeFile (folder + "/written.sh", c.script);
        const auto script = at (folder + "/copy.sh");
        if (c.at == CommandLineCase::At::file)
        {
            ASSERT_TRUE (written.moveFileTo (script));
        }
        else if (c.at == CommandLineCase::At::link)
        {
            // The bytes behind the link are the right ones and the digest matches them, so the
            // refusal can only come from the path being a link.
            ASSERT_TRUE (written.createSymbolicLink (script, true));
        }
        else if (c.at == CommandLineCase::At::pipe)
        {
            // Opening a pipe for reading normally waits for a writer, and none ever comes. The
            // program has to notice what the path is without waiting, or this case would hang
            // instead of giving 1.
            ASSERT_EQ (0, ::mkfifo (script.getFullPathName().toRawUTF8(), 0600));
        }

        const juce::String text (c.script);
        // The other digest belongs to a script that is one newline longer and would do the same,
        // so the digest must depend on each byte and not on what the script does.
        const auto other = text + "\n";
        const auto digest =
            c.digest == CommandLineCase::Digest::none
                ? juce::String()
                : ElevatedFileOperations::digestOf (
                    c.digest == CommandLineCase::Digest::ofTheScript ? text.toRawUTF8() : other.toRawUTF8(),
                    (size_t) (c.digest == CommandLineCase::Digest::ofTheScript ? text : other).getNumBytesAsUTF8());
        juce::StringArray command { elevatedCopyProgram().getFullPathName(),
                                    ElevatedFileOperations::commandLineSwitch };
        // Without a digest the script's path directly follows the switch, so the program gets one
        // argument too few and must not take the path for a digest.
        if (digest.isNotEmpty())
            command.add (digest);
        command.add (script.getFullPathName());

        EXPECT_EQ (c.expectedCode, TestSupport::runProcess (command));
        // withFileExtension replaces ".sh" by ".sh.ran", which gives copy.sh.ran, the same name
        // that the script builds from "$0".
        EXPECT_EQ (c.runs, script.withFileExtension ("sh.ran").exists());
        // This marker would appear if the link were resolved and its target run under its own
        // path, so it has to be checked apart from the one above.
        EXPECT_FALSE (written.withFileExtension ("sh.ran").exists());
    }

    // The switch alone, or before a folder: nothing to run, and the program still ends at once.
    EXPECT_EQ (1, TestSupport::runProcess (
                      { elevatedCopyProgram().getFullPathName(), ElevatedFileOperations::commandLineSwitch }));
    // A folder gives no bytes to read, and the digest passed here is that of no bytes, so the two
    // would agree if only the digest were compared. The refusal has to come from the path not
    // being a file.
    EXPECT_EQ (1, TestSupport::runProcess ({ elevatedCopyProgram().getFullPathName(),
                                             ElevatedFileOperations::commandLineSwitch,
                                             ElevatedFileOperations::digestOf ("", 0), at ({}).getFullPathName() }));
}

// Elsewhere both sides of a check use digestOf, so a mistake in it would cancel out there. These
// fixed values for the empty input and for "abc" do not depend on it and also pin the form, 64
// lower-case hex digits.
TEST_F (ElevatedFileOperationsTest, TheDigestIsSha256OfTheScriptsBytes)
{
    EXPECT_EQ (juce::String ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
               ElevatedFileOperations::digestOf ("", 0));
    EXPECT_EQ (juce::String ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
               ElevatedFileOperations::digestOf ("abc", 3));
}

//==============================================================================
struct SelfLaunchCase
{
    const char* name;
    // Chooses between the two forms of the request: this program with the switch and the digest,
    // or /bin/sh with the script's text after "-c".
    bool launchSelf;
    bool grantRights; // the elevated run can do what the direct attempt could not
    int expected;
};

const SelfLaunchCase selfLaunchCases[] = {
    { "the elevated copy of the program runs the script", true, true, ElevatedFileOperations::done },
    { "the shell runs the script", false, true, ElevatedFileOperations::done },
    { "a move the script cannot make ends it with 1", true, false, ElevatedFileOperations::scriptFailed },
    { "a move the shell's script cannot make ends it with 1", false, false, ElevatedFileOperations::scriptFailed },
};

// The plain file "blocked" makes the direct attempt fail for root as well, so these cases need no
// second user. Removing it in beforeRun plays the part of the additional rights. Where it stays,
// makeFolder fails, the script goes on to the move, and that move ends it with 1.
TEST_F (ElevatedFileOperationsTest, ElevatedRunDoesWhatFailedDirectly)
{
    for (const auto& c : selfLaunchCases)
    {
        SCOPED_TRACE (c.name);
        const juce::String folder (c.name);
        makeFile (folder + "/a.txt", "a");
        block (folder + "/blocked");

        elevator.beforeRun = [&] (const juce::File&)
        {
            if (c.grantRights)
                at (folder + "/blocked").deleteFile();
        };

        ElevatedFileOperations operations;
        operations.moveFile (at (folder + "/a.txt"), at (folder + "/blocked/sub/a.txt"));
        // The elevator counts over all cases of the loop, so the check compares with the count
        // from before this batch: exactly one more request, with no second try after a failure.
        const int before = elevator.calls;
        EXPECT_EQ (c.expected, operations.execute (c.launchSelf));
        EXPECT_EQ (before + 1, elevator.calls);

        const bool moved = c.expected == ElevatedFileOperations::done;
        EXPECT_EQ (moved, at (folder + "/blocked/sub/a.txt").existsAsFile());
        // Together with the line above: the file is at exactly one of the two places, neither lost
        // nor copied.
        EXPECT_NE (moved, at (folder + "/a.txt").existsAsFile());

        // What runs is pinned on the command line: the script's digest, or its text itself for the shell.
        const auto script = elevator.requestedArguments.strings.getLast();
        const auto& text = elevator.scriptText;
        EXPECT_TRUE (text.startsWith ("#!/bin/sh\n")) << text;
        if (c.launchSelf)
        {
            EXPECT_EQ (thisProgram(), elevator.requestedProgram);
            // The digest is computed from the text recorded before anything else could touch the
            // file, so this compares the command line with what the batch really wrote.
            EXPECT_EQ (juce::StringArray (ElevatedFileOperations::commandLineSwitch,
                                          ElevatedFileOperations::digestOf (text.toRawUTF8(), text.getNumBytesAsUTF8()),
                                          script),
                       elevator.requestedArguments);
        }
        else
        {
            EXPECT_EQ (juce::File ("/bin/sh"), elevator.requestedProgram);
            // With "-c" the shell runs the text and takes the next argument as "$0". The script's
            // path is passed for that reason: chown in makeFolder reads the owner from that file,
            // though the commands do not come from it.
            EXPECT_EQ (juce::StringArray ("-c", text, script), elevator.requestedArguments);
        }
        EXPECT_TRUE (elevator.scriptInTemporaryFolder);
        // Only the user can enter the folder or read the script, and the script is not executable,
        // since it is read by the program or serves as "$0" and is never started itself.
        EXPECT_EQ (0700, elevator.scriptFolderMode);
        EXPECT_EQ (0600, elevator.scriptMode);
        EXPECT_FALSE (scriptsLeft());
    }
}

// Any process of the user may write into the user's folder while the prompt is open: a second process replaces the
// script after it was written and before the elevated side reads it. What was written runs, or nothing does and the
// batch fails; the replacement never runs.
TEST_F (ElevatedFileOperationsTest, AScriptRewrittenWhileThePromptIsOpenNeverRuns)
{
    // The same rewrite has two right outcomes. The digest no longer fits the file, so the program
    // refuses and the move is not made. The shell has the text on its command line and never reads
    // its commands from the file, so the move is made as requested.
    const struct
    {
        const char* name;
        bool launchSelf;
        int expected;
        bool moved;
    } cases[] = {
        { "the elevated copy of the program refuses it", true, ElevatedFileOperations::scriptFailed, false },
        { "the shell runs what was written", false, ElevatedFileOperations::done, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String folder (c.name);
        makeFile (folder + "/a.txt", "a");
        block (folder + "/blocked");
        const auto marker = at (folder + "/rewrite ran");

        elevator.beforeRun = [&] (const juce::File& script)
        {
            at (folder + "/blocked").deleteFile(); // the elevated run could do it all
            juce::String output;
            // Inside this shell "rewrite" is $0, the script's path is $1 and the marker is $2. It
            // overwrites the script with two lines that write the marker and exit with 0, so a
            // replacement that ran would report success and be betrayed only by the marker or the
            // missing move.
            EXPECT_EQ (
                0, TestSupport::runProcess ({ "/bin/sh", "-c", "printf 'id -u > \"%s\"\\nexit 0\\n' \"$2\" > \"$1\"",
                                              "rewrite", script.getFullPathName(), marker.getFullPathName() },
                                            &output))
                << output;
            // Without this check the test would also pass if the rewrite had failed and the script
            // had stayed as it was.
            EXPECT_TRUE (script.loadFileAsString().startsWith ("id -u")) << "the rewrite did not land";
        };

        ElevatedFileOperations operations;
        operations.moveFile (at (folder + "/a.txt"), at (folder + "/blocked/sub/a.txt"));
        EXPECT_EQ (c.expected, operations.execute (c.launchSelf));

        EXPECT_FALSE (marker.exists()) << "the rewritten script ran";
        EXPECT_EQ (c.moved, at (folder + "/blocked/sub/a.txt").existsAsFile());
        EXPECT_NE (c.moved, at (folder + "/a.txt").existsAsFile());
        EXPECT_FALSE (scriptsLeft());
    }
}

// The first move can never succeed, because its source does not exist. The second one could, once
// beforeRun has removed "blocked", so b.txt staying where it is shows that the script keeps the
// order of the requests and stops at the first failed move.
TEST_F (ElevatedFileOperationsTest, FirstFailedMoveEndsTheScript)
{
    makeFile ("b.txt");
    block ("blocked");
    elevator.beforeRun = [this] (const juce::File&) { at ("blocked").deleteFile(); };

    ElevatedFileOperations operations;
    operations.moveFile (at ("missing.txt"), at ("x/missing.txt"));
    operations.moveFile (at ("b.txt"), at ("blocked/b.txt"));

    EXPECT_EQ (ElevatedFileOperations::scriptFailed, operations.execute (true));
    EXPECT_TRUE (at ("b.txt").existsAsFile()) << "a move after the failed one was made";
}

// No beforeRun is set, so "blocked" is still in the way during the elevated run. The script's code
// 0 must not be enough for the batch to report done.
TEST_F (ElevatedFileOperationsTest, FolderTheScriptCouldNotCreateIsReported)
{
    // The script goes on past a failed mkdir and ends with 0; the file system shows what is missing.
    block ("blocked");
    ElevatedFileOperations operations;
    operations.createFolder (at ("blocked/sub"));

    EXPECT_EQ (ElevatedFileOperations::scriptFailed, operations.execute (true));
    EXPECT_EQ (1, elevator.calls);
}

// Tests the real elevator and not one of the test's own. For root it starts the program without a
// prompt, so the code 7 has to come through the program and back unchanged.
TEST_F (ElevatedFileOperationsTest, SystemElevatorRunsTheProgramDirectlyForRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "as anyone but root the system's elevator would ask for a password";

    const auto script = makeFile ("copy.sh", "exit 7");
    auto command = elevatedCopyCommand (script);
    // elevatedCopyCommand begins with the program's path, which runElevated takes as a separate
    // argument. Left in, it would stand where the switch is expected.
    command.remove (0);
    auto& system = ElevatedFileOperations::systemElevator();
    EXPECT_EQ (7, system.runElevated (elevatedCopyProgram(), command));
    EXPECT_EQ (ElevatedFileOperations::Elevator::notStarted, system.runElevated (script, {})); // not executable
}

//==============================================================================
TEST_F (ElevatedFileOperationsTest, NothingRunsWithoutElevation)
{
    // Pairs what the elevator says with what the batch makes of it: declinedByUser becomes
    // declined, and notStarted becomes couldNotStart. Callers can tell the two apart, and in both
    // cases nothing has been changed.
    const std::pair<TestElevator::Answer, int> cases[] = {
        { TestElevator::Answer::decline, ElevatedFileOperations::declined },
        { TestElevator::Answer::failToStart, ElevatedFileOperations::couldNotStart },
    };

    for (const auto& [answer, expected] : cases)
    {
        SCOPED_TRACE (expected);
        // The result's number names the folder, so the second case does not meet files that the
        // first one left.
        const auto folder = juce::String (expected);
        makeFile (folder + "/a.txt");
        block (folder + "/blocked");
        elevator.answer = answer;
        elevator.beforeRun = [&] (const juce::File&) { at (folder + "/blocked").deleteFile(); }; // a run would succeed

        ElevatedFileOperations operations;
        operations.moveFile (at (folder + "/a.txt"), at (folder + "/blocked/a.txt"));
        operations.createFolder (at (folder + "/blocked/sub"));

        EXPECT_EQ (expected, operations.execute (true));
        EXPECT_TRUE (at (folder + "/a.txt").existsAsFile());
        // beforeRun has removed "blocked" and the script would make it again as a folder, so
        // nothing at this path means that no part of the script ran.
        EXPECT_FALSE (somethingAt (at (folder + "/blocked")));
        EXPECT_FALSE (scriptsLeft());
    }
}

//==============================================================================
/** An elevation prompt that stays open until the test answers it; then it runs the program as TestElevator does. */
class HeldElevator final : public ElevatedFileOperations::Elevator
{
public:
    // Runs on another thread than the one that called execute, or the caller could not return
    // while this waits. hasReturned is set only after the process has ended, so its work is
    // finished by then, and it is the last member touched, because the test may end once it reads
    // true.
    int runElevated (const juce::File& program, const juce::StringArray& arguments) override
    {
        isOpen = true;
        answered.wait();
        juce::StringArray command { (program == thisProgram() ? elevatedCopyProgram() : program).getFullPathName() };
        command.addArray (arguments);
        const int code = TestSupport::runProcess (command);
        hasReturned = true;
        return code < 0 ? notStarted : code;
    }

    // Written by the thread that runs the elevator and read by the test's thread, hence atomic.
    std::atomic<bool> isOpen { false }, hasReturned { false };
    juce::WaitableEvent answered;
};

// Follows one prompt through its whole life: it opens, the batch is stopped and cleans up, and
// only then does the user accept. The command line still names the script, but the file is gone,
// so late consent changes nothing.
TEST_F (ElevatedFileOperationsTest, AStopEndsTheWaitForThePromptAndNothingRunsAfterIt)
{
    HeldElevator held;
    ElevatedFileOperations::setElevator (&held);
    makeFile ("a.txt");
    block ("blocked");

    ElevatedFileOperations operations;
    operations.moveFile (at ("a.txt"), at ("blocked/a.txt"));
    operations.createFolder (at ("blocked/sub"));

    // Asked to stop once the prompt is open: the caller gets its thread back while the prompt stays.
    EXPECT_EQ (ElevatedFileOperations::couldNotStart, operations.execute (true, [&] { return held.isOpen.load(); }));
    // Shows that execute really came back while the prompt was still open, not because the
    // elevator had finished.
    EXPECT_FALSE (held.hasReturned);
    EXPECT_FALSE (scriptsLeft()) << "the private script folder outlived the stop";

    // The user accepts later, when a run would succeed: the elevated copy finds no script and does nothing.
    ASSERT_TRUE (at ("blocked").deleteFile());
    // The obstacle is removed before the signal. The other way round, the elevated run might fail
    // because of "blocked", and the test would not show that the missing script stopped it.
    held.answered.signal();
    // The checks below expect that nothing happened, so they would pass too early if they did not
    // wait for the late process to end.
    ASSERT_TRUE (TestSupport::waitUntil ([&] { return held.hasReturned.load(); }));
    EXPECT_TRUE (at ("a.txt").existsAsFile());
    EXPECT_FALSE (somethingAt (at ("blocked")));
}

// The prompt of the system's kind (a program in pkexec's place) that nobody answers is ended with whatever it
// started, once its batch is stopped or the program ends (endElevatedRuns), within a second.
TEST_F (ElevatedFileOperationsTest, AnUnansweredPromptEndsWithItsBatchOrTheProgram)
{
    std::vector<std::unique_ptr<ElevatedFileOperations::Elevator>> elevators; // outlive the threads that run them
    // Declared after the vector and therefore destroyed before it, so the registered pointer is
    // cleared while the elevator it points to still exists, also when an assertion leaves the test
    // early.
    const juce::ScopeGuard restore { [] { ElevatedFileOperations::setElevator (nullptr); } };

    for (const bool stopped : { true, false })
    {
        SCOPED_TRACE (stopped ? "the batch is stopped" : "the program ends");
        const auto folder = sandbox.root().getChildFile (stopped ? "stopped" : "abandoned");
        // The vector owns the elevator, and setElevator gets only the plain pointer. The vector
        // may grow in the next round, but the elevators themselves stay where they are.
        elevators.push_back (ElevatedFileOperations::makeElevatorThrough (TestSupport::makeUnansweredPrompt (folder)));
        ElevatedFileOperations::setElevator (elevators.back().get());
        // The plain file from the first round is still there, so the second round uses another
        // name.
        const auto blocked = juce::String (stopped ? "blocked" : "blocked again");
        block (blocked);

        ElevatedFileOperations operations;
        operations.createFolder (at (blocked + "/sub"));
        std::thread waiting;
        if (stopped)
        {
            const auto pids = folder.getChildFile ("pids");
            // The stop is asked for only once the pids file exists, that is, after the prompt has
            // started. An earlier stop would end the batch with no process to clean up, and the
            // test would prove nothing.
            EXPECT_EQ (ElevatedFileOperations::couldNotStart,
                       operations.execute (false, [&pids] { return pids.existsAsFile(); }));
        }
        else
        {
            // Without a stop test execute waits for as long as the prompt is open, so it needs a
            // thread of its own while this one ends the prompt from outside.
            waiting = std::thread ([&operations] { (void) operations.execute (false); });
        }

        const auto processes = TestSupport::unansweredPromptProcesses (folder);
        ASSERT_EQ (processes.size(), 2u) << "the prompt did not start";
        // The stopped round does not call this, because there the stop alone has to end both
        // processes.
        if (! stopped)
            ElevatedFileOperations::endElevatedRuns();

        const auto noneLeft = [&processes]
        { return std::none_of (processes.begin(), processes.end(), TestSupport::isProcessAlive); };
        EXPECT_TRUE (TestSupport::waitUntil (noneLeft, 1000)) << "the prompt outlived its end";
        // The thread uses operations by reference, so it has to finish before this round ends. The
        // join also comes before the checks below, since execute has to return before its script
        // folder can be expected to be gone.
        if (waiting.joinable())
            waiting.join();
        EXPECT_FALSE (scriptsLeft());
        EXPECT_FALSE (somethingAt (at (blocked + "/sub")));
    }
}

TEST_F (ElevatedFileOperationsTest, AStopTestThatStaysFalseChangesNothing)
{
    makeFile ("a.txt");
    block ("blocked");
    elevator.beforeRun = [&] (const juce::File&) { at ("blocked").deleteFile(); };

    ElevatedFileOperations operations;
    operations.moveFile (at ("a.txt"), at ("blocked/a.txt"));
    int asked = 0;
    // The counter goes up from 0, so the comparison is always false and the batch is never
    // stopped. The count afterwards shows that the test was in fact asked and not ignored.
    EXPECT_EQ (ElevatedFileOperations::done, operations.execute (true, [&] { return ++asked < 0; }));
    EXPECT_TRUE (at ("blocked/a.txt").existsAsFile());
    EXPECT_GT (asked, 0);
    EXPECT_FALSE (scriptsLeft());
}

//==============================================================================
/** A fresh folder on a file system other than the sandbox's, removed afterwards; invalid when there is none. */
struct ForeignFolder
{
    // Two paths are on different file systems when their st_dev differ. The folder near must exist
    // already, or there is nothing to compare with and folder stays invalid; the tests then skip
    // or leave out that part. A candidate that is missing, on the same device or not writable is
    // passed over for the next.
    explicit ForeignFolder (const juce::File& near)
    {
        struct stat nearInfo = {};
        if (! lstatOf (near, nearInfo))
            return;

        for (const char* candidate : { "/dev/shm", "/run", "/var/tmp", "/tmp" })
        {
            struct stat info = {};
            if (::stat (candidate, &info) != 0 || info.st_dev == nearInfo.st_dev)
                continue;

            std::string pattern = std::string (candidate) + "/lumora-elevated-XXXXXX";
            if (::mkdtemp (pattern.data()) != nullptr)
            {
                // mkdtemp has replaced the X's in place, so pattern now holds the real name. It
                // makes the folder with mode 0700, and the chmod after this lets other users enter
                // it, which the batch that runs as nobody needs.
                folder = juce::File (pattern);
                ::chmod (pattern.c_str(), 0755);
                return;
            }
        }
    }

    ~ForeignFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

struct Snapshot
{
    int mode;
    juce::Time modified;
    juce::String content;
};

// A folder has no content of its own and gets an empty string, so files and folders can be
// compared in the same way before and after a move.
Snapshot snapshotOf (const juce::File& f)
{
    return { modeOf (f), f.getLastModificationTime(), f.existsAsFile() ? f.loadFileAsString() : juce::String() };
}

// A rename cannot cross file systems, so the batch has to copy and then delete. The test checks
// what such a copy easily loses: modes, times, empty folders and links.
TEST_F (ElevatedFileOperationsTest, MovesAcrossFileSystemsNeedNoElevation)
{
    ForeignFolder other (makeFolder ("lib"));
    if (other.folder == juce::File())
        GTEST_SKIP() << "needs: a second file system at /dev/shm, /run, /var/tmp or /tmp";

    const auto lib = at ("lib");
    makeFile ("lib/a.bin", "a");
    makeFile ("lib/sub/b.txt", "b");
    makeFolder ("lib/empty");
    // The link's target is relative, so it resolves inside the moved tree. Reading "b" through it
    // afterwards, with the source gone, shows that the link itself was carried over and still
    // fits.
    ASSERT_EQ (0, ::symlink ("sub/b.txt", lib.getChildFile ("link").getFullPathName().toRawUTF8()));
    ::chmod (lib.getChildFile ("a.bin").getFullPathName().toRawUTF8(), 0640);
    ::chmod (lib.getChildFile ("sub").getFullPathName().toRawUTF8(), 0750);
    lib.getChildFile ("a.bin").setLastModificationTime (juce::Time (2001, 2, 3, 4, 5));
    // The times are set after all the content is in place, because adding an entry to a folder
    // changes its modification time.
    lib.getChildFile ("sub").setLastModificationTime (juce::Time (2002, 2, 3, 4, 5));
    const char* const entries[] = { "a.bin", "sub", "sub/b.txt", "empty" };
    std::map<std::string, Snapshot> before;
    for (auto* e : entries)
        before[e] = snapshotOf (lib.getChildFile (e));

    makeFile ("single.txt", "new");
    other.folder.getChildFile ("single.txt").replaceWithText ("old");

    ElevatedFileOperations operations;
    operations.moveFile (lib, other.folder.getChildFile ("moved/lib"));
    operations.moveFile (at ("single.txt"), other.folder.getChildFile ("single.txt"));

    EXPECT_EQ (ElevatedFileOperations::done, operations.execute (true));
    EXPECT_EQ (0, elevator.calls);

    const auto moved = other.folder.getChildFile ("moved/lib");
    for (auto* e : entries)
    {
        SCOPED_TRACE (e);
        const auto now = snapshotOf (moved.getChildFile (e));
        EXPECT_EQ (before[e].mode, now.mode);
        EXPECT_EQ (before[e].modified, now.modified);
        EXPECT_EQ (before[e].content, now.content);
    }
    EXPECT_TRUE (moved.getChildFile ("link").isSymbolicLink());
    EXPECT_EQ (juce::String ("b"), moved.getChildFile ("link").loadFileAsString());
    EXPECT_FALSE (somethingAt (lib));

    EXPECT_EQ (juce::String ("new"), other.folder.getChildFile ("single.txt").loadFileAsString());
    EXPECT_FALSE (somethingAt (at ("single.txt")));
    // The two entries are "moved" and "single.txt". Hidden files are counted as well, since
    // ignoreHiddenFiles is not given, so a staging folder whose name begins with a dot would make
    // it three.
    EXPECT_EQ (2, other.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"))
        << "a temporary copy was left beside the destination";
}

// The first move holds a pipe, which the batch does not copy directly, and the second has a
// destination that is not empty. Declined, both sources must be whole. Run, the script makes the
// first move and exits with 1 at the second, so the result is scriptFailed although one move is
// done.
TEST_F (ElevatedFileOperationsTest, IncompleteCopyAcrossFileSystemsLosesNothing)
{
    ForeignFolder other (makeFolder ("lib"));
    if (other.folder == juce::File())
        GTEST_SKIP() << "needs: a second file system at /dev/shm, /run, /var/tmp or /tmp";

    for (const auto answer : { TestElevator::Answer::decline, TestElevator::Answer::run })
    {
        const bool run = answer == TestElevator::Answer::run;
        SCOPED_TRACE (run ? "elevated" : "declined");
        const auto lib = makeFolder (run ? "lib run" : "lib declined");
        makeFile (lib.getFileName() + "/a.txt", "a");
        // A pipe is nothing we copy ourselves.
        ASSERT_EQ (0, ::mkfifo (lib.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600));
        const auto full = other.folder.getChildFile (lib.getFileName() + " full");
        full.getChildFile ("kept.txt").create();
        // makeFile returns the file, but what is moved is the folder around it.
        const auto source2 = makeFile (lib.getFileName() + " 2/b.txt", "b").getParentDirectory();

        elevator.answer = answer;
        ElevatedFileOperations operations;
        operations.moveFile (lib, other.folder.getChildFile (lib.getFileName()));
        operations.moveFile (source2, full); // a folder that is not empty is never replaced

        EXPECT_EQ (run ? ElevatedFileOperations::scriptFailed : ElevatedFileOperations::declined,
                   operations.execute (true));

        // The elevated mv copes with the pipe; the second move fails there as well.
        const auto movedLib = other.folder.getChildFile (lib.getFileName());
        // These four checks mirror each other: the tree is complete either at the destination or
        // at the source, and never split between them or present in both.
        EXPECT_EQ (run, movedLib.getChildFile ("a.txt").existsAsFile());
        EXPECT_EQ (run, somethingAt (movedLib.getChildFile ("pipe")));
        EXPECT_NE (run, lib.getChildFile ("a.txt").existsAsFile());
        EXPECT_NE (run, somethingAt (lib.getChildFile ("pipe")));
        EXPECT_TRUE (source2.getChildFile ("b.txt").existsAsFile());
        EXPECT_TRUE (full.getChildFile ("kept.txt").existsAsFile());
        EXPECT_FALSE (full.getChildFile ("b.txt").exists());
        EXPECT_TRUE (other.folder.findChildFiles (juce::File::findDirectories, false, ".moving-*").isEmpty());
    }
}

TEST_F (ElevatedFileOperationsTest, AStopBetweenTheFilesOfACopyAcrossFileSystemsLeavesTheSourceWhole)
{
    ForeignFolder other (makeFolder ("lib"));
    if (other.folder == juce::File())
        GTEST_SKIP() << "needs: a second file system at /dev/shm, /run, /var/tmp or /tmp";

    makeFile ("lib/a.txt", "a");
    makeFile ("lib/b.txt", "b");
    makeFile ("lib/sub/c.txt", "c");
    // Counts all levels: a.txt, b.txt, sub and sub/c.txt make 4. The same number afterwards means
    // that no source file was removed before the whole copy was finished.
    const auto before = at ("lib").findChildFiles (juce::File::findFilesAndDirectories, true).size();

    ElevatedFileOperations operations;
    operations.moveFile (at ("lib"), other.folder.getChildFile ("lib"));
    int asked = 0; // once before the move, then before each chunk of a file: the third comes after a file's bytes
    EXPECT_EQ (ElevatedFileOperations::couldNotStart, operations.execute (true, [&] { return ++asked >= 3; }));

    EXPECT_EQ (0, elevator.calls);
    EXPECT_EQ (before, at ("lib").findChildFiles (juce::File::findFilesAndDirectories, true).size());
    EXPECT_EQ (juce::String ("c"), at ("lib/sub/c.txt").loadFileAsString());
    // A file had been copied when the stop came, so something was there to clean up. Nothing may
    // remain, neither under the final name nor under a temporary one.
    EXPECT_EQ (0, other.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"))
        << "the copy or its staging folder was left";
    EXPECT_FALSE (scriptsLeft());
}

//==============================================================================
class UnprivilegedBatch : public ElevatedFileOperationsTest
{
protected:
    // A skip in SetUp also skips the test's body. The folders are made by root and then handed
    // over one by one, as chown does not reach into a folder, and the cache folder has to be
    // writable for nobody, because the batch puts its script there.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to hand files to another user";

        // nobody owns "user" and a cache folder of its own; "system" stays root's.
        for (auto* folder : { "user", "user/cache" })
            ASSERT_EQ (0, ::chown (makeFolder (folder).getFullPathName().toRawUTF8(), nobody, nobody));
        makeFolder ("system");
    }

    /** Runs the batch as nobody with an elevator that keeps a copy of the script and answers as told. */
    int runAsNobody (const char* answer, const juce::StringArray& operations) const
    {
        // Supplementary groups are cleared too, or a group of root's could still grant access. The
        // cache folder is set anew because the one inherited from the fixture is not nobody's. The
        // arguments after "--batch" follow the order runBatch reads: the answer, the place for the
        // copy, then the operations.
        juce::StringArray command { "setpriv",
                                    "--reuid=65534",
                                    "--regid=65534",
                                    "--clear-groups",
                                    "--",
                                    "env",
                                    "XDG_CACHE_HOME=" + at ("user/cache").getFullPathName(),
                                    sandbox.programForOtherUsers ("elevated_copy").getFullPathName(),
                                    "--batch",
                                    answer,
                                    scriptCopy().getFullPathName() };
        command.addArray (operations);
        juce::String output;
        const int code = TestSupport::runProcess (command, &output);
        // When setpriv itself fails, its exit code could be mistaken for a result of the batch.
        // Its messages begin with its name, and without one of them this expression is empty.
        EXPECT_EQ (juce::String(), output.fromFirstOccurrenceOf ("setpriv:", true, false));
        return code;
    }

    // Lies in nobody's own folder, because the elevator that writes the copy runs as nobody.
    juce::File scriptCopy() const { return at ("user/script copy.sh"); }

    // Only the file changes hands. Parents made on the way stay root's, so a test that needs the
    // folder to be nobody's has to hand it over as well.
    juce::File makeUserFile (const juce::String& relative) const
    {
        const auto f = makeFile (relative);
        EXPECT_EQ (0, ::chown (f.getFullPathName().toRawUTF8(), nobody, nobody));
        return f;
    }

    juce::File makeUserFolder (const juce::File& folder) const
    {
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_EQ (0, ::chown (folder.getFullPathName().toRawUTF8(), nobody, nobody));
        return folder;
    }
};

// Removing or adding an entry takes write permission on the folder that holds it, not on the
// entry. So "user" allows each request and "system" refuses it, and a move that touches "system"
// at either end is left for the script.
TEST_F (UnprivilegedBatch, OnlyWhatTheUserMayNotDoIsElevated)
{
    makeUserFile ("user/mine.txt");
    makeFile ("system/theirs.txt");
    makeUserFile ("user/a.txt");
    makeUserFile ("user/b.txt");
    makeFile ("system/c.txt");

    juce::StringArray batch { "delete",
                              at ("user/mine.txt").getFullPathName(),
                              "delete",
                              at ("system/theirs.txt").getFullPathName(),
                              "mkdir",
                              at ("user/new/deep").getFullPathName(),
                              "mkdir",
                              at ("system/new").getFullPathName(),
                              "move",
                              at ("user/a.txt").getFullPathName(),
                              at ("user/moved/a.txt").getFullPathName(),
                              "move",
                              at ("user/b.txt").getFullPathName(),
                              at ("system/b.txt").getFullPathName(),
                              "move",
                              at ("system/c.txt").getFullPathName(),
                              at ("user/c.txt").getFullPathName() };
    // What the script is expected to hold: the requests that fail directly, in the order in which
    // they were made.
    juce::Array<juce::File> failedDeletes { at ("system/theirs.txt") };
    juce::Array<ElevatedFileOperations::Move> failedMoves;
    failedMoves.add ({ at ("user/b.txt"), at ("system/b.txt") });
    failedMoves.add ({ at ("system/c.txt"), at ("user/c.txt") });

    // Across file systems the user copies only what it may remove afterwards.
    ForeignFolder other (at ({}));
    if (other.folder != juce::File())
    {
        const auto shared = makeUserFolder (other.folder.getChildFile ("user"));
        // The tree and its file are nobody's, but the tree is an entry of root's "system", so
        // nobody could copy it and then not remove it. Such a move must not be begun.
        ASSERT_EQ (0, ::chown (makeUserFile ("system/tree/t.txt").getParentDirectory().getFullPathName().toRawUTF8(),
                               nobody, nobody));
        makeUserFile ("user/mixed/m.txt");
        makeFile ("user/mixed/locked/l.txt"); // root's folder inside the user's
        makeUserFile ("user/free/f.txt");
        ASSERT_EQ (0, ::chown (at ("user/mixed").getFullPathName().toRawUTF8(), nobody, nobody));
        ASSERT_EQ (0, ::chown (at ("user/free").getFullPathName().toRawUTF8(), nobody, nobody));
        // A sticky folder lets the user empty root's folder "shared", but not remove it.
        makeUserFile ("system/sticky/shared/s.txt");
        // In a sticky folder an entry can be removed only by its owner or the folder's, here root
        // in both cases. "shared" itself is open to all, so its file can be taken out while the
        // empty folder stays behind.
        ASSERT_EQ (0, ::chmod (at ("system/sticky").getFullPathName().toRawUTF8(), 01777));
        ASSERT_EQ (0, ::chmod (at ("system/sticky/shared").getFullPathName().toRawUTF8(), 0777));

        const std::pair<const char*, bool> crossings[] = { { "system/tree", false }, // the user's, but in root's folder
                                                           { "user/mixed", false },  // holds a folder of root's
                                                           { "user/free", true },
                                                           { "system/sticky/shared", true } };
        for (const auto& [from, allowed] : crossings)
        {
            const auto to = shared.getChildFile (at (from).getFileName());
            batch.addArray ({ "move", at (from).getFullPathName(), to.getFullPathName() });
            if (! allowed)
                failedMoves.add ({ at (from), to });
        }
        failedDeletes.add (at ("system/sticky/shared")); // only what is left of a move that is done
    }

    EXPECT_EQ (ElevatedFileOperations::declined, runAsNobody ("decline", batch));

    // scriptText is called only now, after the batch, and looks at the disk again. That works
    // because the prompt was declined: what needed rights is still unchanged, and "system/new" is
    // still missing, so the same lines come out.
    EXPECT_EQ (ElevatedFileOperations::scriptText (failedDeletes, { at ("system/new") }, failedMoves),
               scriptCopy().loadFileAsString());

    EXPECT_FALSE (somethingAt (at ("user/mine.txt")));
    EXPECT_TRUE (at ("system/theirs.txt").existsAsFile());
    EXPECT_TRUE (at ("user/new/deep").isDirectory());
    EXPECT_FALSE (somethingAt (at ("system/new")));
    EXPECT_TRUE (at ("user/moved/a.txt").existsAsFile());
    EXPECT_TRUE (at ("user/b.txt").existsAsFile());
    EXPECT_TRUE (at ("system/c.txt").existsAsFile());

    if (other.folder != juce::File())
    {
        const auto shared = other.folder.getChildFile ("user");
        EXPECT_TRUE (at ("system/tree/t.txt").existsAsFile());
        EXPECT_TRUE (at ("user/mixed/m.txt").existsAsFile());
        EXPECT_TRUE (at ("user/mixed/locked/l.txt").existsAsFile());
        EXPECT_TRUE (shared.getChildFile ("free/f.txt").existsAsFile());
        EXPECT_FALSE (somethingAt (at ("user/free")));
        EXPECT_TRUE (shared.getChildFile ("shared/s.txt").existsAsFile());
        EXPECT_FALSE (somethingAt (at ("system/sticky/shared/s.txt")));
        // The two are "free" and "shared", the crossings that are allowed. The refused ones must
        // not have left even an empty folder.
        EXPECT_EQ (2, shared.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"))
            << "a partial copy was left behind";
    }
}

// makeFolder cuts off the last part of a path until it finds a folder that exists, then makes the
// missing ones from the top: for system/new/deep first "new", then "deep", each given to the owner
// of "$0". An existing folder ends the function before the chown, so its owner stays.
TEST_F (UnprivilegedBatch, FoldersTheScriptMakesBelongToTheUserWhoAsked)
{
    makeFolder ("system/existing");
    makeFile ("system/c.txt");
    juce::Array<ElevatedFileOperations::Move> moves;
    moves.add ({ at ("system/c.txt"), at ("system/for move/c.txt") });
    // Written by nobody, run with root's rights.
    const auto script =
        makeFile ("user/copy.sh",
                  ElevatedFileOperations::scriptText ({}, { at ("system/new/deep"), at ("system/existing") }, moves));
    // The script's owner decides who gets the new folders, so this stands for the user who wrote
    // it. It leaves the bytes alone, so the digest taken below still fits.
    ASSERT_EQ (0, ::chown (script.getFullPathName().toRawUTF8(), nobody, nobody));

    juce::String output;
    ASSERT_EQ (0, TestSupport::runProcess (elevatedCopyCommand (script), &output)) << output;

    // A path with nothing at it gives -1, which is neither root's 0 nor nobody's number, so a
    // missing folder fails each of the checks below.
    const auto ownerOf = [] (const juce::File& f)
    {
        struct stat info = {};
        return lstatOf (f, info) ? (int) info.st_uid : -1;
    };
    EXPECT_TRUE (at ("system/new/deep").isDirectory());
    EXPECT_EQ ((int) nobody, ownerOf (at ("system/new"))) << "a parent made on the way";
    EXPECT_EQ ((int) nobody, ownerOf (at ("system/new/deep")));
    EXPECT_EQ ((int) nobody, ownerOf (at ("system/for move")));
    EXPECT_EQ (0, ownerOf (at ("system"))) << "a folder that was there changed hands";
    EXPECT_EQ (0, ownerOf (at ("system/existing"))) << "a folder that was there changed hands";
    EXPECT_EQ (0, ownerOf (at ("system/for move/c.txt"))) << "a moved file changed hands";
}

// The elevator returns 0 but runs nothing. The batch must not rely on that code alone for deletes
// and folders, since the script ignores their failures; it has to see that the file is still there
// or the folder still missing. Neither case changes anything, so they do not affect each other.
TEST_F (UnprivilegedBatch, ScriptThatClaimsSuccessIsChecked)
{
    makeFile ("system/theirs.txt");
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "delete", { "delete", at ("system/theirs.txt").getFullPathName() } },
        { "folder", { "mkdir", at ("system/new").getFullPathName() } },
    };

    for (const auto& [name, batch] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (ElevatedFileOperations::scriptFailed, runAsNobody ("claim-success", batch));
    }
}
} // namespace
