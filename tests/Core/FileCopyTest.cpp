// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Core/FileCopy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using Talvo::CopyResult;
using Talvo::ExistingTarget;

namespace
{
// Runs copies and moves on real files, links, pipes, sockets and a device, and checks both the
// reported result and what is then on the disk. A table of cases drives the main test: it records
// the state of source and target, runs the operation, and compares the states again. The stop test
// handed to the operation doubles as a hook for changing the source halfway through. Cases that
// need a file size limit or a killed process run in a separate helper program, and moves between
// drives use a folder under /dev/shm.
juce::String nameOf (CopyResult result)
{
    switch (result)
    {
        case CopyResult::copied: return "copied";
        case CopyResult::sourceChanged: return "sourceChanged";
        case CopyResult::stopped: return "stopped";
        case CopyResult::failed: return "failed";
        case CopyResult::notRegularFile: return "notRegularFile";
    }
    return "?";
}

// Uses lstat, which does not follow links, so even a link that leads nowhere counts as something.
bool somethingAt (const juce::File& f)
{
    struct stat info;
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
}

/** What is at the path, as far as a copy must keep it: a file's bytes and time, a link's target, or a kind. */
juce::String stateOf (const juce::File& f)
{
    struct stat info;
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return "nothing";
    // Links come first and are told by the target they store, whether or not anything exists
    // there.
    if (S_ISLNK (info.st_mode))
        return "link to " + f.getNativeLinkedTarget();
    // Has to return before the load below: opening a pipe without a writer would block, and
    // /dev/zero never ends. A folder is also reported as "special".
    if (! S_ISREG (info.st_mode))
        return "special";
    juce::MemoryBlock bytes;
    // The limit is 64 MiB, or 67108864 bytes. From that size on the block stays empty and the file
    // is told by its size, time and mode.
    if (info.st_size < (64 << 20)) // the sparse source of 8 GiB is told by its size
        (void) f.loadFileAsData (bytes);
    // Up to 64 leading bytes appear in hex to make a mismatch readable. The time goes down to
    // nanoseconds, so a copy that keeps whole seconds alone is caught, and the mask 0777 leaves
    // just the permission bits.
    return "file of " + juce::String ((juce::int64) info.st_size) + " bytes, sum "
           + juce::String (juce::String::toHexString (bytes.getData(), (int) juce::jmin ((size_t) 64, bytes.getSize())))
           + juce::String ((juce::int64) std::hash<std::string> {}(bytes.toString().toStdString())) + ", time "
           + juce::String ((juce::int64) info.st_mtim.tv_sec) + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec)
           + ", mode " + juce::String::formatted ("%o", (unsigned) (info.st_mode & 0777));
}

// Lists names that start with a dot and end in ".partial", directly in the folder and not below
// it. Folders count too, so a temporary directory would not go unnoticed.
juce::Array<juce::File> temporariesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles | juce::File::findDirectories, false, ".*.partial",
                                  juce::File::FollowSymlinks::no);
}

juce::File makeFileOf (const juce::File& file, size_t size)
{
    juce::MemoryBlock bytes (size);
    // The fixed seed gives the same bytes for the same size on each run, so a failure can be
    // repeated.
    juce::Random random (42);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    // An empty file needs create(), because replaceWithData deletes the file when given no bytes.
    EXPECT_TRUE (size == 0 ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
    // JUCE counts months from 0, so this is 3 May 2001. The 250 milliseconds are there to show
    // whether fractions of a second survive the copy.
    EXPECT_TRUE (file.setLastModificationTime (juce::Time (2001, 4, 3, 12, 0, 0, 250))); // kept, never a fresh one
    // 0640 differs from the 0644 a new file usually gets, so a copy that does not carry the
    // permissions over shows up in stateOf.
    EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
    return file;
}

/** Another file system than the sandbox's for the test's life, or none. */
struct OtherFileSystem
{
    explicit OtherFileSystem (const juce::File& sandboxRoot)
    {
        struct stat sandboxInfo = {}, shmInfo = {};
        // Two paths lie on different file systems when their device numbers differ. If they match,
        // or either stat fails, folder stays unset, and the tests report that as a failure.
        if (::stat ("/dev/shm", &shmInfo) != 0 || ::stat (sandboxRoot.getFullPathName().toRawUTF8(), &sandboxInfo) != 0
            || shmInfo.st_dev == sandboxInfo.st_dev)
            return;
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // string and is the folder's path afterwards.
        std::string pattern = "/dev/shm/lumora-copy-XXXXXX";
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~OtherFileSystem()
    {
        // The check skips the deletion when the constructor found no second file system or could
        // not make the folder.
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    juce::File folder; // none when /dev/shm is no second file system
};

// Returns the result name the helper printed, or a text such as "exit 65: ..." when it did not end
// with 0. Such a text equals no result name, so a helper that breaks down cannot pass for an
// expected failure.
juce::String runHelper (const juce::StringArray& arguments)
{
    juce::StringArray command { TestSupport::binaryFolder().getChildFile ("file_copy_helper").getFullPathName() };
    command.addArray (arguments);
    juce::String output;
    const auto code = TestSupport::runProcess (command, &output, 30000);
    // The last line: the log's lines come before it.
    return code == 0 ? output.trim().fromLastOccurrenceOf ("\n", false, false)
                     : "exit " + juce::String (code) + ": " + output;
}

class FileCopyTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so no two tests share a Sandbox.
    TestSupport::Sandbox sandbox;
};
} // namespace

TEST_F (FileCopyTest, EachCaseCopiesWholeOrLeavesBothAsTheyWere)
{
    enum class Run
    {
        copy,
        move,
        copyWithFileSizeLimit // in the helper: a write past 100 KiB stores what fits and then fails, as on a full drive
    };

    // The table below fills these fields by position, so a new field belongs at the end and with a
    // default; one put in the middle would shift the values of the existing rows.
    struct Case
    {
        const char* name;
        std::function<juce::File (const juce::File& folder)> makeSource;
        Run run;
        CopyResult expected;
        ExistingTarget existing = ExistingTarget::keep;
        bool targetThere = false;  // "theirs" at the target's name beforehand
        bool toOtherDrive = false; // the target on another file system
        int stopAt = 0;            // the stop test says so when asked for the nth time (0: never)
        std::function<void (const juce::File& source)> whenAsked = {}; // at the stop test's second call
        // The least number of times the stop test must have been called. It proves that the stop
        // in the sparse case came at the third call, not earlier.
        int askedAtLeast = 0;
        // Two cases put a name of 254 bytes here. Linux file systems commonly allow 255, so a
        // temporary name made by adding "." and ".partial" to it would need 263 and could not be
        // created.
        juce::String targetName = "target";
    };

    // As long as a name may be: 254 bytes of two-byte characters.
    const auto longestName = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 127);

    // Returns a function instead of a file, because the folder of a case does not exist until the
    // loop below reaches it.
    const auto file = [] (size_t size)
    { return [size] (const juce::File& f) { return makeFileOf (f.getChildFile ("source"), size); }; };
    const auto pipe = [] (const juce::File& f)
    {
        const auto source = f.getChildFile ("source");
        EXPECT_EQ (::mkfifo (source.getFullPathName().toRawUTF8(), 0600), 0);
        return source;
    };
    const auto socket = [] (const juce::File& f)
    {
        const auto source = f.getChildFile ("source");
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", source.getFullPathName().toRawUTF8());
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        // Binding is what creates the socket's entry in the folder, and the entry stays there
        // after the descriptor is closed.
        EXPECT_EQ (::bind (fd, (const struct sockaddr*) &address, sizeof (address)), 0);
        ::close (fd);
        return source;
    };
    // The text is stored as it is and need not lead anywhere, which lets cases copy links whose
    // target does not exist.
    const auto link = [] (const char* to)
    {
        return [to] (const juce::File& f)
        {
            const auto source = f.getChildFile ("source");
            EXPECT_EQ (::symlink (to, source.getFullPathName().toRawUTF8()), 0);
            return source;
        };
    };
    const auto sparse = [] (const juce::File& f)
    {
        const auto source = f.getChildFile ("source");
        EXPECT_TRUE (source.create());
        // The cast applies before the shift: 8 << 30 is 8589934592 and would overflow an int.
        EXPECT_EQ (::truncate (source.getFullPathName().toRawUTF8(), (off_t) 8 << 30), 0); // 8 GiB, none on the disk
        return source;
    };

    const Case cases[] = {
        { "a file of several chunks", file (700 * 1024), Run::copy, CopyResult::copied },
        { "an empty file", file (0), Run::copy, CopyResult::copied },
        { "a file that is there already stays", file (10), Run::copy, CopyResult::failed, ExistingTarget::keep, true },
        { "a file that is there already is replaced when asked", file (10), Run::copy, CopyResult::copied,
          ExistingTarget::replace, true },
        { "a full drive", file (1024 * 1024), Run::copyWithFileSizeLimit, CopyResult::failed },
        { "a stop inside a large file",
          sparse,
          Run::copy,
          CopyResult::stopped,
          ExistingTarget::keep,
          false,
          false,
          3,
          {},
          3 },
        { "a source that shrinks while copied", file (700 * 1024), Run::copy, CopyResult::failed, ExistingTarget::keep,
          false, false, 0,
          [] (const juce::File& source) { (void) ::truncate (source.getFullPathName().toRawUTF8(), 10); } },
        { "a named pipe", pipe, Run::copy, CopyResult::notRegularFile },
        { "a socket", socket, Run::copy, CopyResult::notRegularFile },
        { "a device", [] (const juce::File&) { return juce::File ("/dev/zero"); }, Run::copy,
          CopyResult::notRegularFile },
        { "a link", link ("../elsewhere/file"), Run::copy, CopyResult::copied },
        { "a link to a pipe",
          [&] (const juce::File& f)
          {
              (void) pipe (f.getChildFile ("inner").createDirectory() ? f.getChildFile ("inner") : f);
              // The link is relative to its own folder and so leads to the pipe just made in
              // "inner". The case expects "copied", which means the link itself is copied and the
              // pipe behind it is left alone.
              return link ("inner/source") (f);
          },
          Run::copy, CopyResult::copied },
        { "a move on one drive", file (1000), Run::move, CopyResult::copied },
        { "a move to another drive", file (700 * 1024), Run::move, CopyResult::copied, ExistingTarget::keep, false,
          true },
        { "a move to another drive, over a file there", file (10), Run::move, CopyResult::failed, ExistingTarget::keep,
          true, true },
        { "a move to another drive, stopped", file (700 * 1024), Run::move, CopyResult::stopped, ExistingTarget::keep,
          false, true, 2 },
        { "a move of a pipe", pipe, Run::move, CopyResult::notRegularFile },
        { "a move of a link to another drive", link ("somewhere"), Run::move, CopyResult::copied, ExistingTarget::keep,
          false, true },
        { "a file with the longest name",
          file (1000),
          Run::copy,
          CopyResult::copied,
          ExistingTarget::keep,
          false,
          false,
          0,
          {},
          0,
          longestName },
        { "a link with the longest name",
          link ("somewhere"),
          Run::copy,
          CopyResult::copied,
          ExistingTarget::keep,
          false,
          false,
          0,
          {},
          0,
          longestName },
    };

    // Lives until the end of the test, so its folder and the targets in it are deleted after the
    // last case.
    const OtherFileSystem other (sandbox.root());
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A missing second file system counts as a failure, not a skip, while the cases that do
        // not need it still run.
        if (c.toOtherDrive && other.folder == juce::File())
        {
            ADD_FAILURE() << "no second file system at /dev/shm"; // every machine we build on has one
            continue;
        }

        // Each case gets its own pair, from1 and to1, then from2 and to2, so leftovers of one case
        // are not blamed on the next. The index goes up here and is reused on the next line.
        const auto from = sandbox.root().getChildFile ("from" + juce::String (++index));
        const auto to = (c.toOtherDrive ? other.folder : sandbox.root()).getChildFile ("to" + juce::String (index));
        ASSERT_TRUE (from.createDirectory() && to.createDirectory());
        const auto source = c.makeSource (from);
        const auto target = to.getChildFile (c.targetName);
        if (c.targetThere)
        {
            ASSERT_TRUE (target.replaceWithText ("theirs"));
        }
        // Taken after the source and any earlier target are in place and before the operation
        // starts. A target that does not exist is recorded as "nothing", so the same comparison
        // also proves that none was created.
        const auto sourceBefore = stateOf (source), targetBefore = stateOf (target);

        int asked = 0;
        const auto shouldStop = [&]
        {
            // The second call is the moment for changing the source, because the copy has begun by
            // then; the shrinking case cuts its file to 10 bytes here.
            if (++asked == 2 && c.whenAsked)
                c.whenAsked (source);
            // Calls are counted from 1, so a stopAt of 0 never matches. With 3 the answers are
            // false, false, true.
            return asked == c.stopAt;
        };

        CopyResult result = CopyResult::failed;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        switch (c.run)
        {
            case Run::copy:
                result = Talvo::copyFile (Talvo::pathOf (source), Talvo::pathOf (target), c.existing, shouldStop);
                break;
            case Run::move:
                result = Talvo::moveFile (Talvo::pathOf (source), Talvo::pathOf (target), c.existing, shouldStop);
                break;
            case Run::copyWithFileSizeLimit:
            {
                // 102400 bytes are 100 KiB, well below the 1 MiB source. The limit applies to a
                // whole process, so setting it here would also hit the files this test program
                // writes.
                const auto ended = runHelper ({ "copy", source.getFullPathName(), target.getFullPathName(), "102400" });
                EXPECT_EQ (ended, nameOf (c.expected));
                // The real outcome was compared on the line above. Taking over the expected value
                // lets the shared checks below still examine the files and avoids reporting one
                // mismatch twice.
                result = c.expected;
                break;
            }
        }
        // The property becomes an attribute in the XML report, whose names cannot contain spaces:
        // "an empty file" is recorded as an_empty_file_ms.
        RecordProperty (juce::String (c.name).replaceCharacter (' ', '_').toStdString() + "_ms",
                        (int) (juce::Time::getMillisecondCounterHiRes() - started));

        EXPECT_EQ (nameOf (result), nameOf (c.expected));
        EXPECT_GE (asked, c.askedAtLeast);
        EXPECT_TRUE (temporariesIn (to).isEmpty()) << temporariesIn (to)[0].getFullPathName();

        if (result == CopyResult::copied)
        {
            // Compared with the state recorded beforehand, since after a move there is no source
            // left to compare with.
            EXPECT_EQ (stateOf (target), sourceBefore) << "bytes, time and permissions";
            EXPECT_EQ (stateOf (source), c.run == Run::move ? "nothing" : sourceBefore);
        }
        else
        {
            // Covers both situations: no target may appear where there was none, and a file
            // already there must keep its bytes, time and mode.
            EXPECT_EQ (stateOf (target), targetBefore);
            // A case with a hook changes its own source on purpose, so the earlier state no longer
            // applies to it.
            if (! c.whenAsked)
            {
                EXPECT_EQ (stateOf (source), sourceBefore);
            }
        }
    }
}

TEST_F (FileCopyTest, ACopyKilledMidFileLeavesNoFileUnderTheRealName)
{
    // Must be larger than one chunk, or the helper would finish without the second stop call at
    // which it waits.
    const auto source = makeFileOf (sandbox.root().getChildFile ("large"), 3 * 1024 * 1024);
    const auto folder = sandbox.root().getChildFile ("to");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("large");

    Talvo::ChildProcess copier;
    ASSERT_TRUE (copier.start ({ TestSupport::binaryFolder().getChildFile ("file_copy_helper").getFullPathName(),
                                 "hold", source.getFullPathName(), target.getFullPathName() },
                               Talvo::ChildProcess::Output::captured));
    // Waiting for this line replaces any guess about timing: the helper prints it from inside the
    // copy and then pauses for good, so the kill is certain to come midway.
    ASSERT_EQ (TestSupport::readLine (copier), "copying");
    ASSERT_TRUE (copier.kill());
    // The folder is examined once the process is gone, so nothing can still be writing to it.
    ASSERT_TRUE (copier.waitForExit (TestSupport::hangBoundMs));

    EXPECT_FALSE (somethingAt (target));
    const auto left = temporariesIn (folder);
    ASSERT_EQ (left.size(), 1) << "the part copied so far, under a hidden name";
    EXPECT_GT (left[0].getSize(), 0);

    // The next copy neither trips over it nor mistakes it for its own.
    ASSERT_EQ (nameOf (Talvo::copyFile (Talvo::pathOf (source), Talvo::pathOf (target), ExistingTarget::keep)),
               "copied");
    EXPECT_EQ (stateOf (target), stateOf (source));
    // The list must be the same as before: the old part is still there under its name, and the
    // second copy has left none of its own.
    EXPECT_EQ (temporariesIn (folder), left);
}

TEST_F (FileCopyTest, AMoveAcrossDrivesNeverDeletesASourceWrittenAfterItWasRead)
{
    // A plug-in saves a preset while it is moved to another drive: the copy read the older version. Written once,
    // the source is copied again and the newer version arrives; written at every copy, both stay.
    const OtherFileSystem other (sandbox.root());
    if (other.folder == juce::File())
        GTEST_FAIL() << "no second file system at /dev/shm"; // every machine we build on has one

    for (const bool everyTime : { false, true })
    {
        SCOPED_TRACE (everyTime ? "written at every copy" : "written once");
        const auto source = makeFileOf (sandbox.root().getChildFile (everyTime ? "every" : "once"), 700 * 1024);
        const auto target = other.folder.getChildFile (source.getFileName());
        // Counts the rewrites and also seeds their bytes, so the content of any version can be
        // produced again later.
        int version = 0;
        const auto rewrite = [&]
        {
            // Inside the copy, after its first chunk: the bytes it reads on are of a newer version, of the same size.
            juce::MemoryBlock bytes (700 * 1024);
            juce::Random (++version).fillBitsRandomly (bytes.getData(), bytes.getSize());
            EXPECT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
        };
        int asked = 0;
        const auto result = Talvo::moveFile (Talvo::pathOf (source), Talvo::pathOf (target), ExistingTarget::keep,
                                             [&]
                                             {
                                                 // Calls 2, 5, 8 and so on rewrite the source, and in
                                                 // the "written once" round version == 0 lets just
                                                 // the first through. This hits each attempt after
                                                 // its first chunk as long as one attempt asks three
                                                 // times; another chunk size or file size would shift
                                                 // the rhythm.
                                                 if (++asked % 3 == 2 && (everyTime || version == 0))
                                                     rewrite();
                                                 return false;
                                             });

        if (everyTime)
        {
            // With a new version at each attempt, the move has to give up and say so, and the
            // source must not be deleted.
            EXPECT_EQ (nameOf (result), "sourceChanged");
            EXPECT_TRUE (source.existsAsFile()) << "the newest version stays";
            EXPECT_TRUE (target.existsAsFile()) << "beside a whole copy";
        }
        else
        {
            EXPECT_EQ (nameOf (result), "copied");
            EXPECT_FALSE (source.exists());
            juce::MemoryBlock newer (700 * 1024);
            // Seed 1 is the version the single rewrite used, so this rebuilds its exact bytes.
            // Finding the bytes of makeFileOf instead would mean that the newer preset was lost.
            juce::Random (1).fillBitsRandomly (newer.getData(), newer.getSize());
            juce::MemoryBlock arrived;
            ASSERT_TRUE (target.loadFileAsData (arrived));
            EXPECT_TRUE (arrived == newer) << "the version the plug-in wrote last";
        }
        // Holds for both rounds: neither the repeated attempts nor giving up may leave a partial
        // file behind.
        EXPECT_TRUE (temporariesIn (other.folder).isEmpty());
    }
}
