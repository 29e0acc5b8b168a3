// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/CrashReporter.h"
#include "Core/KnownFolders.h"
#include "Core/SystemInfo.h"
#include "Network/CurlManager.h"
#include "Network/ServiceFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>
#include <string_view>
#include <vector>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Tests the crash reporter with real crashes: a helper program is started, dies of a signal and
// leaves a minidump, which the tests then parse, scan for and upload. runHelper() starts the
// program with a secret in its arguments and environment, crashOnce() finds the dump it left, and
// Dump reads the file by fixed offsets. The upload tests run a whole pass against a local service
// and compare its outcome with what the service received. Each test needs its sandbox before the
// helper starts, since the helper inherits the environment.
extern char** environ;

using juce::uint32;
using juce::uint64;
using TestSupport::waitUntil;

namespace
{
enum StreamType : uint32
{
    threadList = 3,
    moduleList = 4,
    memoryList = 5,
    exception = 6
};

/** A minidump read back on its own terms, independently of the reporter's scan. A read outside the file clears
    `inside` and yields 0. */
struct Dump
{
    explicit Dump (const juce::File& file) { file.loadFileAsData (bytes); }

    uint64 size() const { return bytes.getSize(); }

    // A read past the end gives 0 and leaves `inside` false for good, so a test can do many reads
    // and check the flag once at the end. The offset is 64 bits wide, so adding 4 to a 32-bit file
    // offset cannot wrap.
    uint32 u32 (uint64 at)
    {
        if (at + 4 > size())
            return (uint32) (inside = false);
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + at);
    }

    // The low half comes first in the file; each half is checked against the file size by itself.
    uint64 u64 (uint64 at) { return u32 (at) | (uint64) u32 (at + 4) << 32; }

    /** The offset of the stream of that type, if the directory lists it. */
    std::optional<uint64> stream (uint32 type)
    {
        // The header holds the number of streams at 8 and the directory's offset at 12. An entry
        // is 12 bytes: type, size, offset. With a directory at 32, entry 2 has its type at 56 and
        // its offset at 64. Testing `inside` ends the loop at the first bad read, however large
        // the count is.
        const auto count = u32 (8), directory = u32 (12);
        for (uint32 i = 0; i < count && inside; ++i)
            if (u32 (directory + 12 * i) == type)
                return u32 (directory + 12 * i + 8);
        return std::nullopt;
    }

    /** A length-prefixed UTF-16 string. */
    juce::String stringAt (uint64 at)
    {
        // The length is in bytes and not in characters: 10 means five UTF-16 units, hence the
        // division by two below.
        const auto length = u32 (at);
        if (at + 4 + length > size())
            return (inside = false), juce::String();
        const auto* text = reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (
            static_cast<const char*> (bytes.getData()) + at + 4);
        return juce::String (juce::CharPointer_UTF16 (text), (size_t) length / 2);
    }

    // A list starts with a 4-byte count, followed by entries of 108 bytes, so module 1 begins 112
    // bytes into the list. Without a module list the result would point into the file header, so
    // check for the stream first.
    uint64 module (uint32 index) { return stream (moduleList).value_or (0) + 4 + 108 * (uint64) index; }
    // The entry does not hold the name but, at 20, its offset from the start of the file.
    juce::String moduleName (uint32 index) { return stringAt (u32 (module (index) + 20)); }

    /** "major.minor.build.revision" from the module's fixed file information. */
    juce::String moduleVersion (uint32 index)
    {
        const auto ms = u32 (module (index) + 32), ls = u32 (module (index) + 36);
        return juce::String (ms >> 16) + "." + juce::String (ms & 0xffff) + "." + juce::String (ls >> 16) + "."
               + juce::String (ls & 0xffff);
    }

    juce::MemoryBlock bytes;
    bool inside = true;
};

juce::File crashesFolder()
{
    return Talvo::applicationDataFolder().getChildFile ("crashes");
}

// Gives the permission bits without the file type, or -1 when stat fails, which no expected mode
// can equal.
int modeOf (const juce::File& f)
{
    struct stat info = {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

juce::Time creationTimeOf (const juce::File& f)
{
    // The creation time is in nanoseconds and juce::Time takes milliseconds, so times are compared
    // to the millisecond.
    return juce::Time (Talvo::SystemInfo::getCreationTimeNs (f) / 1000000);
}

/** A text that only the crashing helper's arguments and environment hold, never its code or data: a dump holds the
    crashing thread's stack and nothing above it, neither the arguments and environment above the main thread's nor
    the thread-local storage above another thread's (where the helper keeps a copy of its argument). */
const juce::String& secret()
{
    // Created once per test process, so the helper's argument, its variable and the later searches
    // share one value. The random part keeps it from turning up in a dump by chance.
    static const juce::String value = "secret-" + juce::Uuid().toString();
    return value;
}

juce::String secretArgument()
{
    // The suffix differs from that of the variable, so a failed check tells which of the two
    // leaked.
    return secret() + "-argument";
}

juce::String secretVariable()
{
    return secret() + "-environment";
}

bool holds (const juce::MemoryBlock& bytes, const juce::String& text)
{
    // The view carries its length, so the search goes on past the zero bytes that fill much of a
    // dump. It compares plain bytes and would not find the text stored as UTF-16.
    const std::string_view haystack (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return haystack.find (text.toStdString()) != std::string_view::npos;
}

struct HelperRun
{
    pid_t pid = 0;
    int status = 0; // as waitpid reports it
};

/** Runs the crashing helper in the sandbox's environment, with the secret as its last argument and in a variable of
    its environment; nothing when it did not start or would not end. */
std::optional<HelperRun> runHelper (const char* mode, const char* version = "3.0.22")
{
    // Kept in a named string because the argument list below only points into it.
    const auto path = TestSupport::binaryFolder().getChildFile ("CrashingHelper").getFullPathName().toStdString();
    auto argument = secretArgument().toStdString();
    // The helper sees the mode as argument 1, the version as 2 and the secret as 3. posix_spawn
    // wants pointers to non-const characters and a null pointer at the end.
    char* arguments[] = { const_cast<char*> (path.c_str()), const_cast<char*> (mode), const_cast<char*> (version),
                          argument.data(), nullptr };
    auto variable = "LUMORA_TEST_SECRET=" + secretVariable().toStdString();
    // Only pointers are collected, to the local variable and to this process's own entries, so the
    // helper also gets what the sandbox has set.
    std::vector<char*> environment { variable.data() };
    for (auto** v = environ; *v != nullptr; ++v)
        environment.push_back (*v);
    environment.push_back (nullptr);

    pid_t pid = 0;
    // posix_spawn returns an error number directly, so anything but 0 means that no process was
    // started.
    if (::posix_spawn (&pid, path.c_str(), nullptr, nullptr, arguments, environment.data()) != 0)
        return std::nullopt;

    int status = 0;
    // With WNOHANG, waitpid returns 0 while the helper runs and its id once it has ended. That
    // call also collects the process, so it must not be waited for again.
    if (waitUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, 30000))
        return HelperRun { pid, status };
    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    // The helper has been killed and collected by now, so a hanging one does not outlive the test.
    return std::nullopt;
}

/** Crashes the helper by a bad write and returns the dump it left; a null File when it left none. */
juce::File crashOnce (const char* version = "3.0.22")
{
    // The dump is found by comparing the folder before and after, since its name depends on the
    // date and on the dumps already there.
    const auto before = crashesFolder().findChildFiles (juce::File::findFiles, false, "*.dmp");
    const auto run = runHelper ("segv", version);
    // A helper that ended without a signal did not crash, so any new file would not count.
    if (! run || ! WIFSIGNALED (run->status))
        return {};
    for (const auto& f : crashesFolder().findChildFiles (juce::File::findFiles, false, "*.dmp"))
        if (! before.contains (f))
            return f;
    return {};
}

//==============================================================================
TEST (CrashDumpNames, ADumpAlreadyAtThePreparedNameIsKeptAndANumberedSiblingTakesTheNext)
{
    TestSupport::Sandbox sandbox;

    // This instance prepares its dump's name, then waits; another one dies first under the same name.
    const auto path = TestSupport::binaryFolder().getChildFile ("CrashingHelper").getFullPathName().toStdString();
    char* arguments[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("later"), nullptr };
    pid_t waiting = 0;
    ASSERT_EQ (0, ::posix_spawn (&waiting, path.c_str(), nullptr, nullptr, arguments, environ));
    // The two processes keep their order through files: the helper creates "ready" once its name
    // is prepared and crashes only after "go" appears.
    ASSERT_TRUE (waitUntil ([] { return crashesFolder().getChildFile ("ready").exists(); }, 30000));

    // Uses the default version, so that this crash takes the very name the waiting helper has
    // prepared.
    const auto first = crashOnce();
    ASSERT_TRUE (first.existsAsFile());
    juce::MemoryBlock firstBytes;
    ASSERT_TRUE (first.loadFileAsData (firstBytes));
    // Together with the bytes, the creation time would also reveal a file that was deleted and
    // written anew.
    const auto firstBorn = creationTimeOf (first);

    ASSERT_TRUE (crashesFolder().getChildFile ("go").create());
    int status = 0;
    ASSERT_TRUE (waitUntil ([&] { return ::waitpid (waiting, &status, WNOHANG) == waiting; }, 30000));
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGSEGV);

    juce::MemoryBlock nowBytes;
    ASSERT_TRUE (first.loadFileAsData (nowBytes));
    EXPECT_TRUE (nowBytes == firstBytes) << "the other instance's dump was replaced";
    EXPECT_EQ (firstBorn, creationTimeOf (first));

    const auto second = first.getSiblingFile (first.getFileNameWithoutExtension() + "(2).dmp");
    ASSERT_TRUE (second.existsAsFile());
    EXPECT_EQ (0600, modeOf (second));
    Dump dump (second);
    // Read as a little-endian number, the bytes 4d 44 4d 50 ("MDMP") give 0x504d444d.
    EXPECT_EQ (0x504d444du, dump.u32 (0)) << "MDMP";
    EXPECT_TRUE (dump.stream (StreamType::exception).has_value());
}

struct CrashCase
{
    const char* mode;
    int signal;
    bool onMainThread;
    bool isNullWrite;
    bool isOverflow; // the stack pointer lies below the stack, in its guard page
};

class CrashDumps : public ::testing::TestWithParam<CrashCase>
{
protected:
    TestSupport::Sandbox sandbox;
};

TEST_P (CrashDumps, TheDyingProcessLeavesAPrivateDumpAndDiesOfItsSignal)
{
    const auto& c = GetParam();
    const auto dayBefore = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    const auto run = runHelper (c.mode);
    const auto dayAfter = juce::Time::getCurrentTime().formatted ("%Y-%m-%d"); // a run across midnight
    ASSERT_TRUE (run.has_value()) << "the helper did not end";
    ASSERT_TRUE (WIFSIGNALED (run->status)) << "wait status " << run->status;
    EXPECT_EQ (c.signal, WTERMSIG (run->status));

    // Lists every file and not just *.dmp, so a temporary file left beside the dump fails the
    // count as well.
    const auto dumps = crashesFolder().findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (1, dumps.size());
    const auto& file = dumps.getReference (0);
    EXPECT_TRUE (file.getFileName() == "Talvo Lumora 3.0.22 " + dayBefore + ".dmp"
                 || file.getFileName() == "Talvo Lumora 3.0.22 " + dayAfter + ".dmp")
        << file.getFileName();
    EXPECT_EQ (0600, modeOf (file));
    EXPECT_EQ (0700, modeOf (crashesFolder()));

    Dump dump (file);
    // The file header takes 32 bytes; with fewer, the comparison of the signature could read past
    // the data.
    ASSERT_GE (dump.size(), 32u);
    EXPECT_EQ (0, memcmp (dump.bytes.getData(), "MDMP", 4));
    EXPECT_FALSE (holds (dump.bytes, secretVariable())) << "the environment is in the dump";
    EXPECT_FALSE (holds (dump.bytes, secretArgument())) << "an argument is in the dump";

    // The module list names the executable first, with the application's version.
    const auto modules = dump.stream (moduleList);
    ASSERT_TRUE (modules.has_value());
    ASSERT_GT (dump.u32 (*modules), 1u) << "the executable and its shared objects";
    EXPECT_EQ (TestSupport::binaryFolder().getChildFile ("CrashingHelper").getFullPathName().toStdString(),
               dump.moduleName (0).toStdString());
    EXPECT_EQ (0xfeef04bdu, dump.u32 (dump.module (0) + 24));
    EXPECT_EQ ("3.0.22.0", dump.moduleVersion (0).toStdString());
    EXPECT_TRUE (dump.moduleName (1).isNotEmpty());

    // The exception: the signal, on the thread that crashed.
    const auto exception = dump.stream (StreamType::exception);
    ASSERT_TRUE (exception.has_value());
    // The stream starts with the thread id, and the exception record follows at 8. Within the
    // stream the code is at 8, the address at 24, the parameter count at 32 and the parameters
    // from 40 on.
    EXPECT_EQ ((uint32) c.signal, dump.u32 (*exception + 8));
    const auto address = dump.u64 (*exception + 24);
    EXPECT_NE (0u, address);
    if (c.isNullWrite)
    {
        // A memory fault has two parameters: the kind of access, where 1 is a write, and the
        // address that was accessed.
        ASSERT_EQ (2u, dump.u32 (*exception + 32));
        EXPECT_EQ (1u, dump.u64 (*exception + 40)) << "a write";
        EXPECT_EQ (0u, dump.u64 (*exception + 48)) << "at address 0";
    }

    // The thread with its stack bytes in the file and its registers.
    const auto threads = dump.stream (threadList);
    ASSERT_TRUE (threads.has_value());
    ASSERT_EQ (1u, dump.u32 (*threads));
    // Skips the count; the entry starts with the thread id and describes its stack at 24
    // (address), 32 (size) and 36 (offset in the file).
    const auto thread = *threads + 4;
    const auto threadId = dump.u32 (thread);
    EXPECT_EQ (threadId, dump.u32 (*exception));
    EXPECT_EQ (c.onMainThread, threadId == (uint32) run->pid) << "the main thread's id is the process id";
    const auto stackStart = dump.u64 (thread + 24);
    const auto stackSize = dump.u32 (thread + 32);
    const auto stackOffset = dump.u32 (thread + 36);
    EXPECT_GT (stackSize, 0u);
    // Widened before adding, so that a large offset plus the size cannot wrap to a small sum and
    // pass.
    EXPECT_LE ((uint64) stackOffset + stackSize, dump.size());

    const auto memory = dump.stream (memoryList);
    ASSERT_TRUE (memory.has_value());
    // The single memory range must be the thread's stack, with the same file offset: both lists
    // point to one copy of the bytes.
    ASSERT_EQ (1u, dump.u32 (*memory));
    EXPECT_EQ (stackStart, dump.u64 (*memory + 4));
    EXPECT_EQ (stackSize, dump.u32 (*memory + 12));
    EXPECT_EQ (stackOffset, dump.u32 (*memory + 16));

#if defined(__x86_64__)
    const auto context = dump.u32 (thread + 44);
    // 1232 bytes is the size of the x86-64 register context. Its instruction pointer lies at 248
    // and its stack pointer at 152, which the checks below rely on.
    ASSERT_EQ (1232u, dump.u32 (thread + 40));
    // The thread and the exception share one context, so the registers are those at the crash and
    // not those of the signal handler.
    EXPECT_EQ (context, dump.u32 (*exception + 164));
    EXPECT_EQ (address, dump.u64 (context + 248)) << "the instruction pointer is the exception address";
    const auto stackPointer = dump.u64 (context + 152);
    if (c.isOverflow)
    {
        // After an overflow the memory at the stack pointer cannot be read, so the saved range has
        // to start higher up, here less than 64 kB above it.
        EXPECT_GT (stackStart, stackPointer - 128);
        EXPECT_LT (stackStart, stackPointer + 65536) << "the stack begins at the first readable page";
    }
    else
    {
        // On x86-64 a function may use the 128 bytes below the stack pointer without moving it, so
        // they belong to the crashed frame.
        EXPECT_EQ (stackPointer - 128, stackStart) << "the stack begins below the red zone";
        EXPECT_LT (stackPointer, stackStart + stackSize);
    }
#endif
    // Checked last, because any of the reads above may have cleared the flag.
    EXPECT_TRUE (dump.inside) << "a location pointed outside the file";
}

// Between them the rows cover a fault, a deliberate abort without a fault address, a crash away
// from the main thread and a stack with no room left for a handler.
const CrashCase crashCases[] = {
    { "segv", SIGSEGV, true, true, false },
    { "abort", SIGABRT, true, false, false },
    { "thread", SIGSEGV, false, true, false },
    { "overflow", SIGSEGV, true, false, true }, // handled on the alternate stack
};

INSTANTIATE_TEST_SUITE_P (Signals, CrashDumps, ::testing::ValuesIn (crashCases),
                          [] (const auto& info) { return std::string (info.param.mode); });

TEST (CrashDumpsWithoutCrash, ANormalExitLeavesNoDump)
{
    TestSupport::Sandbox sandbox;
    const auto run = runHelper ("none");
    ASSERT_TRUE (run.has_value());
    EXPECT_TRUE (WIFEXITED (run->status) && WEXITSTATUS (run->status) == 0);
    // The folder is there although nothing crashed, so it is prepared in advance and not by the
    // dying process.
    EXPECT_TRUE (crashesFolder().isDirectory());
    EXPECT_EQ (0700, modeOf (crashesFolder()));
    EXPECT_TRUE (crashesFolder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
}

//==============================================================================
TEST (CrashDumpScan, OnlyWholeDumpsOfTheVersionDirectlyInTheFolderAreSelected)
{
    TestSupport::Sandbox sandbox;
    const auto current = crashOnce ("3.0.22");
    const auto older = crashOnce ("3.0.21");
    ASSERT_TRUE (current.existsAsFile());
    ASSERT_TRUE (older.existsAsFile());

    Dump dump (current);
    const auto moduleListAt = *dump.stream (moduleList);
    // The assertion returns from the lambda only, so a failed write is reported while the test
    // itself carries on.
    const auto write = [] (const juce::File& f, juce::MemoryBlock data)
    { ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize())); };
    // Returns a copy with four bytes replaced, lowest first; the original stays whole for the next
    // case. Patching 0x504d444e at 0 writes 4e 44 4d 50, which turns "MDMP" into "NDMP".
    const auto patched = [&] (uint64 at, uint32 value)
    {
        auto copy = dump.bytes;
        for (int i = 0; i < 4; ++i)
            copy[(size_t) (at + i)] = (char) (value >> (8 * i));
        return copy;
    };
    const auto folder = crashesFolder();
    ASSERT_TRUE (folder.getChildFile ("nested").createDirectory());
    // One byte less than the 32-byte header.
    write (folder.getChildFile ("short.dmp"), juce::MemoryBlock (dump.bytes.getData(), 31));
    write (folder.getChildFile ("wrong signature.dmp"), patched (0, 0x504d444e));
    // Ends 54 bytes into the first module entry, so the list is announced but its first entry is
    // incomplete.
    write (folder.getChildFile ("cut in the module list.dmp"),
           juce::MemoryBlock (dump.bytes.getData(), (size_t) (moduleListAt + 4 + 108 / 2)));
    // A scan that believed this count would run far past the end of the file.
    write (folder.getChildFile ("module count too large.dmp"), patched (moduleListAt, 0xffffffff));
    write (folder.getChildFile ("name outside.dmp"), patched (moduleListAt + 4 + 20, 0xfffffff0));
    // In 32-bit arithmetic this offset plus a 12-byte entry wraps round to 4, which would look
    // like a place inside the file.
    write (folder.getChildFile ("directory outside.dmp"), patched (12, 0xfffffff8));
    // This copy must be selected: hidden files count, and since its name holds no version, the
    // version has to come from the module list.
    write (folder.getChildFile (".hidden.dmp"), dump.bytes);
    write (folder.getChildFile ("not a dump name.txt"), dump.bytes);
    write (folder.getChildFile ("nested/deeper.dmp"), dump.bytes);

    Talvo::CrashReporter reporter;
    reporter.init ("lumora", "Talvo Lumora", "3.0.22", folder, 999999, {});
    const auto found = reporter.findCrashDumps();
    // A set, because the order in which a folder lists its files is not fixed.
    std::set<std::string> names;
    for (const auto& f : found)
        names.insert (f.getFileName().toStdString());
    // The dump of 3.0.21 is whole too and is left out for its version alone.
    EXPECT_EQ ((std::set<std::string> { current.getFileName().toStdString(), ".hidden.dmp" }), names);
}

//==============================================================================
class CrashUploads : public NetworkTests::ServiceTest
{
protected:
    struct Outcome
    {
        bool isCalled = false, allUploaded = false;
        juce::Time newest;
    };

    /** Sets a reporter up as the application does and starts its pass; the outcome fills in on the message thread. */
    void startPass (Talvo::CrashReporter& reporter, juce::Time lastUpload, int userId = 999999,
                    const juce::String& address = {})
    {
        // init() sets the version, folder, user and address that the pass works with, so it comes
        // before startUpload(). The callback writes into the fixture, which outlives the reporters
        // because they are locals of the tests.
        reporter.init ("lumora", "Talvo Lumora", "3.0.22", crashesFolder(), userId,
                       address.isNotEmpty() ? address : service.rootAddress() + "/crash/");
        reporter.startUpload (1, lastUpload,
                              [this] (bool allUploaded, juce::Time newest) {
                                  outcome = { true, allUploaded, newest };
                              });
    }

    /** The uploads that reached the service; it keeps each one before any scripted fault shapes its answer. */
    int crashRequests() { return service.crashUploads().size(); }

    TestSupport::Sandbox sandbox;
    Outcome outcome;
};

TEST_F (CrashUploads, NewDumpsOfTheVersionAreSentZippedAndKept)
{
    // Two crashes the same day, and one of another version between them.
    const auto alreadySent = crashOnce();
    const auto otherVersion = crashOnce ("3.0.21");
    const auto fresh = crashOnce();
    ASSERT_TRUE (alreadySent.existsAsFile() && otherVersion.existsAsFile() && fresh.existsAsFile());
    // Numbers are given per version and day: the dump of 3.0.21 has another name and does not use
    // one up.
    EXPECT_EQ ((alreadySent.getFileNameWithoutExtension() + "(2).dmp").toStdString(),
               fresh.getFileName().toStdString());

    const auto lastUpload = creationTimeOf (alreadySent); // equal to the stored time: not sent again
    // The selection is strictly by time, so two dumps born in the same millisecond would leave
    // nothing to send here.
    ASSERT_GT (creationTimeOf (fresh), lastUpload);

    Talvo::CrashReporter reporter;
    startPass (reporter, lastUpload);
    ASSERT_TRUE (waitUntil ([this] { return outcome.isCalled; }, 20000));
    EXPECT_TRUE (outcome.allUploaded);
    // The newest creation time among the sent dumps comes back, ready to serve as the next pass's
    // last upload time.
    EXPECT_EQ (creationTimeOf (fresh), outcome.newest);

    const auto uploads = service.crashUploads();
    // One upload for three dumps: one is not newer than the last upload and one has the wrong
    // version.
    ASSERT_EQ (1, uploads.size());
    const auto& fields = uploads[0]["fields"];
    EXPECT_EQ ("lumora", fields["product"].toString().toStdString());
    EXPECT_EQ ("win", fields["platform"].toString().toStdString());
    EXPECT_EQ ("3.0.22", fields["version"].toString().toStdString());
    EXPECT_EQ ("999999", fields["userID"].toString().toStdString());
    const auto& file = uploads[0]["file"];
    EXPECT_EQ ("files", file["field"].toString().toStdString());
    EXPECT_EQ ((fresh.getFileNameWithoutExtension() + ".zip").toStdString(), file["name"].toString().toStdString());
    EXPECT_EQ ("application/zip", file["contentType"].toString().toStdString());

    juce::ZipFile zip (juce::File (file["path"].toString()));
    ASSERT_EQ (1, zip.getNumEntries());
    // The entry keeps the dump's full file name, "(2)" and extension included, while the archive
    // swaps only the extension.
    EXPECT_EQ (fresh.getFileName().toStdString(), zip.getEntry (0)->filename.toStdString());
    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (0));
    ASSERT_NE (nullptr, entry);
    juce::MemoryBlock unpacked, original;
    entry->readIntoMemoryBlock (unpacked);
    ASSERT_TRUE (fresh.loadFileAsData (original));
    EXPECT_TRUE (unpacked == original);
    EXPECT_FALSE (holds (unpacked, secretVariable())) << "the environment was sent";
    EXPECT_FALSE (holds (unpacked, secretArgument())) << "an argument was sent";
    EXPECT_LT (file["size"].toString().getLargeIntValue(), (juce::int64) original.getSize()) << "compressed";

    EXPECT_TRUE (alreadySent.existsAsFile() && otherVersion.existsAsFile() && fresh.existsAsFile());
    EXPECT_TRUE (sandbox.find ("*.zip").isEmpty()) << "the temporary zip outlived the upload";
}

TEST_F (CrashUploads, NoNewDumpReportsSuccessWithTheStoredTime)
{
    const auto sent = crashOnce();
    ASSERT_TRUE (sent.existsAsFile());

    Talvo::CrashReporter reporter;
    startPass (reporter, creationTimeOf (sent) + juce::RelativeTime::seconds (1));
    ASSERT_TRUE (waitUntil ([this] { return outcome.isCalled; }, 20000));
    EXPECT_TRUE (outcome.allUploaded);
    // The time passed in comes back unchanged, although it is later than every dump; going back to
    // the dump's time would move the stored value into the past.
    EXPECT_EQ (creationTimeOf (sent) + juce::RelativeTime::seconds (1), outcome.newest);
    EXPECT_EQ (0, crashRequests());
}

struct FailureCase
{
    const char* name;
    const char* fault; // scripted on the crash endpoint, or null
    int userId;
    bool isUnreachable;
    bool isSent;
};

class CrashUploadFailures : public CrashUploads, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (CrashUploadFailures, KeepTheStoredTimeAndTheDump)
{
    const auto& c = GetParam();
    const auto dump = crashOnce();
    ASSERT_TRUE (dump.existsAsFile());
    if (c.fault != nullptr)
    {
        ASSERT_TRUE (service.scriptFault ("/crash/*", c.fault));
    }

    // One second after the epoch, so any dump made by this test is newer and due for upload.
    const juce::Time lastUpload (1000);
    Talvo::CrashReporter reporter;
    // Port 1 on loopback: nothing listens there, the connection is refused at once.
    startPass (reporter, lastUpload, c.userId, c.isUnreachable ? "https://127.0.0.1:1/crash/" : "");
    ASSERT_TRUE (waitUntil ([this] { return outcome.isCalled; }, 20000));
    EXPECT_FALSE (outcome.allUploaded);
    EXPECT_EQ (lastUpload, outcome.newest);

    // Tells a bad answer to a request that did arrive from a failure before anything was sent.
    EXPECT_EQ (c.isSent ? 1 : 0, crashRequests());
    EXPECT_TRUE (dump.existsAsFile());
    EXPECT_TRUE (sandbox.find ("*.zip").isEmpty()) << "the temporary zip outlived the upload";
}

// In the first three rows the upload arrives and only the answer is spoilt. User id 0 stops the
// pass by itself, hence no fault and no request.
const FailureCase failureCases[] = {
    { "server_error", "status=500", 999999, false, true },
    { "reply_not_json", "short=5", 999999, false, true },
    { "reset_reply", "reset=0", 999999, false, true },
    { "unreachable", nullptr, 999999, true, false },
    { "user_id_0", nullptr, 0, false, false },
};

INSTANTIATE_TEST_SUITE_P (Table, CrashUploadFailures, ::testing::ValuesIn (failureCases),
                          [] (const auto& info) { return std::string (info.param.name); });

struct UploadRedirect
{
    const char* name;
    int status;
    bool toAnotherHost; // localhost on the service's port, a name its certificate holds beside 127.0.0.1
};

class CrashUploadRedirects : public CrashUploads, public ::testing::WithParamInterface<UploadRedirect>
{
};

// A dump goes to the service that was asked and to nobody it names: a redirect to another host fails the upload
// before anything is sent there, while one on the same host is followed.
TEST_P (CrashUploadRedirects, TheDumpReachesNoOtherHost)
{
    const auto& c = GetParam();
    ASSERT_TRUE (crashOnce().existsAsFile());
    const auto port = juce::String (juce::URL (service.rootAddress()).getPort());
    // Both names lead to the same service, so a redirect that was wrongly followed would appear in
    // its request log.
    const auto host = juce::String (c.toAnotherHost ? "localhost" : "127.0.0.1");
    ASSERT_TRUE (service.scriptFault (
        "/crash/*", object ({ { "status", c.status },
                              { "headers", object ({ { "location", "https://" + host + ":" + port + "/crash/" } }) },
                              { "count", 1 } })));

    Talvo::CrashReporter reporter;
    startPass (reporter, juce::Time (1000));
    ASSERT_TRUE (waitUntil ([this] { return outcome.isCalled; }, 20000));

    // The pattern covers every request of the pass, and the Host header of each shows which name
    // the client used.
    const auto sent = requests ("/crash*");
    ASSERT_GE (sent.size(), 1);
    EXPECT_EQ ("127.0.0.1:" + port, sent[0]["headers"]["host"].toString());
    for (int i = 1; i < sent.size(); ++i)
        EXPECT_EQ (host + ":" + port, sent[i]["headers"]["host"].toString());

    if (c.toAnotherHost)
    {
        EXPECT_EQ (1, sent.size()) << "the redirect was followed";
        EXPECT_FALSE (outcome.allUploaded);
        EXPECT_TRUE (logHas ("Crash log upload failed: The reply redirected the request to another host"));
    }
    else
    {
        ASSERT_EQ (2, sent.size());
        // Equal lengths show that the whole form went out again and that the redirected request
        // was not an empty one.
        EXPECT_EQ ((int) sent[0]["bodyLength"], (int) sent[1]["bodyLength"]) << "the dump is sent again";
        EXPECT_TRUE (outcome.allUploaded);
    }
}

// 307 and 308 oblige a client to repeat the method and body, whereas many turn a POST into a GET
// after 302. So 302 is tried only towards another host, where nothing may follow.
const UploadRedirect uploadRedirects[] = {
    { "found_to_another_host", 302, true },       { "temporary_to_another_host", 307, true },
    { "permanent_to_another_host", 308, true },   { "temporary_to_the_same_host", 307, false },
    { "permanent_to_the_same_host", 308, false },
};

INSTANTIATE_TEST_SUITE_P (Statuses, CrashUploadRedirects, ::testing::ValuesIn (uploadRedirects),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CrashUploads, AHostileReplyFailsTheUploadAndTheProgramGoesOn)
{
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    // The second reply starts with a success status, so a reader that looked for that text without
    // parsing the whole reply would count the upload as done.
    const struct
    {
        const char* name;
        juce::var fault;
        const char* logged;
    } cases[] = {
        { "nested_100000_deep", object ({ { "body", juce::String (deep) } }), "nested too deeply" },
        { "success_inside_a_deep_reply",
          object ({ { "body", juce::String (R"({"status": "success", "x": )" + deep + "}") } }), "nested too deeply" },
        { "never_ending_body", "endless", "larger than" },
    };

    const auto dump = crashOnce();
    ASSERT_TRUE (dump.existsAsFile());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl());
        // The first two cases look for the same text, so the second must not be satisfied by the
        // line that the first one logged.
        Talvo::Logging::deleteInstance();
        ASSERT_TRUE (service.scriptFault ("/crash/*", c.fault));

        // The wait below would end at once if the outcome of the previous case were still set.
        outcome = {};
        const juce::Time lastUpload (1000);
        Talvo::CrashReporter reporter;
        startPass (reporter, lastUpload);
        ASSERT_TRUE (waitUntil ([this] { return outcome.isCalled; }, 20000));
        EXPECT_FALSE (outcome.allUploaded);
        EXPECT_EQ (lastUpload, outcome.newest);
        EXPECT_TRUE (logHas (c.logged));
        EXPECT_TRUE (dump.existsAsFile());
    }
}

TEST_F (CrashUploads, StoppingDuringASlowUploadAbortsItWithoutACompletion)
{
    ASSERT_TRUE (crashOnce().existsAsFile());
    ASSERT_TRUE (service.scriptFault ("/crash/*", "delay=60000"));

    Talvo::CrashReporter reporter;
    startPass (reporter, {});
    // Waits until the service holds the request, so that stopping meets an upload waiting for its
    // answer and not one still being prepared.
    ASSERT_TRUE (waitUntil ([this] { return crashRequests() == 1; }, 20000));

    // Well below libcurl's own low-speed abort (10 s): only the abort can end the request in time.
    EXPECT_TRUE (reporter.stopThread (4000));

    // Anything the pass posted is dispatched before a call posted now.
    bool isDrained = false;
    // Messages are dispatched in the order they were posted, so once this one has run, a
    // completion posted earlier would have set the outcome.
    juce::MessageManager::callAsync ([&isDrained] { isDrained = true; });
    ASSERT_TRUE (waitUntil ([&isDrained] { return isDrained; }));
    EXPECT_FALSE (outcome.isCalled);
    EXPECT_TRUE (sandbox.find ("*.zip").isEmpty());
}
} // namespace
