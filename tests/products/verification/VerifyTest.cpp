// SPDX-License-Identifier: GPL-3.0-or-later
// Product verification against real files in a sandboxed library folder: quick and deep checks and the states they
// lead to, installers judged by their plug-in files, the minimum-Windows test, stopping, and the preset clean-up.
#include "products/QueueTestSupport.h"

#include "Core/DataUtilities.h"
#include "products/folders/PluginLocations.h"
#include "products/verification/Verification.h"
#include "support/ScopedMount.h"

#include <filesystem>
#include <optional>

using namespace ProductTests;

namespace
{
using ListedFile = product::Filesystem::File;

// JUCE counts months from 0 and the last argument turns local time off, so this is 10 March 2024,
// 12:30:00 UTC. Being a fixed instant, it gives the same file times in whatever time zone the
// tests run.
const juce::Time listedTime (2024, 2, 10, 12, 30, 0, 0, false);

// The bytes follow from the size and the seed alone, so a second call with the same pair yields
// the same content. Tests use this to put one file in two places, and different seeds where
// contents should differ.
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), size);
    return block;
}

/** The CRC-32C of `size` zero bytes, as a sparse file of that size reads. */
juce::uint32 crcOfZeros (juce::int64 size)
{
    // One buffer of 1 MiB is fed in again and again, with the checksum so far handed back in as
    // the start of the next step. The last step takes min (buffer, rest), so a size that is no
    // multiple of 1 MiB still comes out right. 100 MiB takes 100 steps, and a size of 0 returns 0.
    std::vector<char> zeros (1 << 20, 0);
    juce::uint32 crc = 0;
    for (juce::int64 done = 0; done < size; done += (juce::int64) zeros.size())
        crc = Talvo::calculateCrc32c (crc, zeros.data(),
                                      (juce::uint64) std::min<juce::int64> ((juce::int64) zeros.size(), size - done));
    return crc;
}

/** Runs a verification inline, as the download job of the product does (or, of another kind, as the first run). */
class HostJob : public ProductManager::ProductJob
{
public:
    // The kind defaults to a download's, which is what lets the verification examine a product
    // whose queue state says it downloads. The test that passes JobKind::other shows the opposite:
    // there the product is left as it was.
    HostJob (ProductManager& m, int id, ProductManager::JobKind jobKind = ProductManager::JobKind::download)
        : ProductJob ("HostJob", m, jobKind, id)
    {
    }

    JobStatus runJob() override
    {
        // The verify job is a temporary run on this thread and is in no pool itself. A pool's
        // request to stop therefore reaches the host job, and the verification has to notice it
        // from there.
        ProductManager::VerifyJob (manager, productId, true, false).runJob();
        return jobHasFinished;
    }
};
} // namespace

/** A product manager whose Pellar family has its library folder in the sandbox. */
class Verification : public ManagerTest
{
protected:
    // Giving a family a library folder sets off verification of its products. Here that happens
    // before a product is added, so no such verification mixes its events into those that a test
    // counts.
    void SetUp() override
    {
        ManagerTest::SetUp();
        start();
        ASSERT_TRUE (library.createDirectory());
        manager->setLibraryFolder ("Pellar", library, false);
        settleFirstRuns();
    }

    /** Writes the file below the library folder, `offsetMs` away from the listed time, and lists it. */
    ListedFile put (const juce::String& relative, const juce::MemoryBlock& content, juce::int64 offsetMs = 0)
    {
        // The time is set after the content, because writing the file would stamp it with the
        // current time. The offset goes on the disk side alone: the returned entry keeps
        // listedTime, so +2000 means a file two seconds newer than its listing.
        const auto file = library.getChildFile (relative);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        EXPECT_TRUE (file.setLastModificationTime (listedTime + juce::RelativeTime::milliseconds (offsetMs)));
        return listed (relative, (juce::int64) content.getSize(), (int) Talvo::calculateCrc32c (content));
    }

    static ListedFile listed (const juce::String& relative, juce::int64 size, int crc32c = 0)
    {
        // Describes a file without touching the disk, which is how the tests make a missing one.
        // The name starts with the family's placeholder, which the manager expands to the library
        // folder. The default checksum of 0 will do where the content is never compared.
        ListedFile f;
        f.name = ("$pellar$/" + relative).toStdString();
        f.size = size;
        f.crc32c = crc32c;
        f.modified = listedTime;
        return f;
    }

    /** Adds (or replaces) the product with this file list, fetched whole from the service. */
    product::Instance& addProduct (std::vector<ListedFile> files, int id = 100)
    {
        product::Instance p;
        p.id = id;
        p.family = "PELLAR";
        p.displayName = "Strings " + juce::String (id);
        p.version = "1.2.3";
        // The total is the divisor for the completion the tests expect, so it has to be the sum of
        // the listed sizes, not of those on disk. It is added up before the list is moved away
        // below.
        for (const auto& f : files)
            p.totalLength += f.size;
        p.files = std::move (files);
        // Marks the list as the whole one from the service, not a cached copy. The preset clean-up
        // deletes strays only with this set, so a test that wants them kept clears it after this
        // call.
        p.fileListFetched = true;
        manager->addProduct (std::move (p));
        return manager->getProduct (id);
    }

    /** Requests the verification and waits for its end: the queue size, then the state update. A deep one reports
        the queue size once more as it is queued. */
    void verify (int id, bool deep)
    {
        // Events from an earlier check would satisfy the wait below at once, so the record starts
        // empty.
        recorder.events.clear();
        manager->verifyProduct (id, deep, false);
        // Waiting for the state alone would end a deep check too early, as it reports its state
        // when it starts verifying as well. With "queue:1", "state:100" one queue report has come
        // and the wait goes on; after "queue:0", "state:100" there are two and the state is last.
        const auto ended = [&]
        {
            int reports = 0;
            for (const auto& e : recorder.events)
                reports += e.startsWith ("queue:") ? 1 : 0;
            return reports == (deep ? 2 : 1) && recorder.events.strings.getLast() == "state:" + juce::String (id);
        };
        // A failed ASSERT leaves this helper only, not the test that called it. The expectations
        // after the call still run then, on whatever state the product is in.
        ASSERT_TRUE (TestSupport::waitUntil (ended, 20000));
    }

    // Taken from the base fixture's sandbox, which exists before this initializer runs; the
    // directory itself is made in SetUp. It is not const because the exFAT case moves the library
    // to another drive, and put() follows it there.
    juce::File library = sandbox.root().getChildFile ("Pellar library");
};

//==============================================================================
TEST_F (Verification, QuickCheckAllowsTimesUpToTwoSecondsOff)
{
    struct Case
    {
        const char* name;
        juce::int64 offsetMs;
        bool listedWithoutTime;
        int status;
    };
    // The limit is inclusive in both directions: 2000 ms off still passes, 3000 ms off does not.
    // The last case is a whole day off (86400000 ms) yet passes, since an entry without a time
    // leaves nothing to compare with.
    const Case cases[] = {
        { "same_time", 0, false, product::Status::installed },
        { "two_seconds_later", 2000, false, product::Status::installed },
        { "two_seconds_earlier", -2000, false, product::Status::installed },
        { "three_seconds_later", 3000, false, product::Status::updateNeeded },
        { "three_seconds_earlier", -3000, false, product::Status::updateNeeded },
        { "listed_without_time", 86400000, true, product::Status::installed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto judged = put ("Strings/Samples/judged.wav", randomBytes (1000, 1), c.offsetMs);
        // A default juce::Time is zero milliseconds since the epoch, and stands for a list entry
        // that gives no time.
        if (c.listedWithoutTime)
            judged.modified = juce::Time();
        // The sizes are 3000 and 1000, so with the judged file failing 3000 / 4000 = 0.75 of the
        // product is complete. The judged file comes second and is files[1] below.
        auto& product = addProduct ({ put ("Strings/Samples/right.wav", randomBytes (3000, 2)), judged });

        // The count of log lines below is for one case alone. Both cases that are three seconds
        // off expect exactly one "Date mismatch", so lines from the case before must not be
        // counted along.
        Talvo::Logging::deleteInstance();
        verify (100, false);

        EXPECT_EQ (c.status, product.status);
        EXPECT_EQ (c.status == product::Status::installed ? 1.0 : 0.75, product.completion);
        EXPECT_EQ (c.status == product::Status::installed, product.files[1].ok);
        // The size found on disk is recorded even when the file is turned down for its time.
        EXPECT_EQ (1000, product.files[1].actualSize);
        EXPECT_EQ (c.status == product::Status::installed ? 0 : 1, logLinesWith ("Strings 100: Date mismatch: 1"));
        EXPECT_EQ (product::QueueState::idle, product.queueState);
        EXPECT_EQ (0, recorder.count ("queue:1")) << "a quick check takes no place in the queue";
    }
}

// Both files are further off in time than a quick check allows, by five seconds and by a day. A
// deep check judges them by content instead, and then sets the listed time on disk, so that the
// next quick check passes.
TEST_F (Verification, DeepCheckPutsTimesRightAndFindsChangedBytes)
{
    // Larger than a read chunk, with an odd size: the checksum runs on over chunk boundaries.
    const auto big = randomBytes ((3 << 20) + 5, 3);
    auto& product = addProduct ({ put ("Strings/Samples/big.wav", big, 5000),
                                  put ("Strings/Samples/small.wav", randomBytes (700, 4), -86400000) });

    verify (100, true);
    EXPECT_EQ (product::Status::installed, product.status);
    EXPECT_EQ (1.0, product.completion);
    for (const auto* name : { "big.wav", "small.wav" })
        EXPECT_LT (std::abs ((library.getChildFile ("Strings/Samples").getChildFile (name).getLastModificationTime()
                              - listedTime)
                                 .inMilliseconds()),
                   1000)
            << name << " keeps a wrong time";
    // How many progress reports arrive is not what this test is about, so they are taken out
    // before the exact order of the remaining events is compared.
    recorder.events.removeString ("progress:100");
    EXPECT_EQ (juce::StringArray ({ "queue:1", "state:100", "queue:0", "state:100" }), recorder.events)
        << "queued, verifying, then out of the queue";
    EXPECT_EQ (product::QueueState::idle, product.queueState);

    // One byte changed, past the first chunk: same size, same time, other content.
    auto changed = big;
    // Flips one bit at offset 1048583, seven bytes into the second MiB. A check that read just the
    // first chunk, or started its checksum anew at each one, would be caught here.
    changed[(1 << 20) + 7] ^= 0x40;
    ASSERT_TRUE (
        library.getChildFile ("Strings/Samples/big.wav").replaceWithData (changed.getData(), changed.getSize()));
    // Rewriting the file gave it a new time. Without putting the listed one back, the quick check
    // below could fail on the date and would prove nothing about contents.
    ASSERT_TRUE (library.getChildFile ("Strings/Samples/big.wav").setLastModificationTime (listedTime));

    verify (100, false);
    EXPECT_EQ (product::Status::installed, product.status) << "a quick check does not read contents";

    Talvo::Logging::deleteInstance();
    verify (100, true);
    EXPECT_EQ (product::Status::updateNeeded, product.status);
    // Only the small file counts as complete: 700 of 3145733 + 700 bytes, about 0.0002.
    EXPECT_DOUBLE_EQ (700.0 / (double) product.totalLength, product.completion);
    EXPECT_FALSE (product.files[0].ok);
    EXPECT_TRUE (product.files[1].ok);
    EXPECT_EQ (1, logLinesWith ("Strings 100: Content mismatch: 1"));
    EXPECT_EQ (1, logLinesWith ("Strings 100: Files broken: 1"));
}

TEST_F (Verification, StatesFromWhatIsOnDisk)
{
    struct Case
    {
        const char* name;
        int present;    // of three files, the first ones present
        bool wrongSize; // the first present file is one byte short
        int status;
        double completion;
    };
    // The files have 100, 100 and 200 bytes, 400 in all. With the last one missing 200 / 400 = 0.5
    // remains; with the first one of the wrong size 300 / 400 = 0.75. Nothing at all on disk is
    // notInstalled, not an update with 0.0.
    const Case cases[] = {
        { "all_present", 3, false, product::Status::installed, 1.0 },
        { "one_missing", 2, false, product::Status::updateNeeded, 0.5 },
        { "one_of_wrong_size", 3, true, product::Status::updateNeeded, 0.75 },
        { "none_present", 0, false, product::Status::notInstalled, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from an empty library, or files put by the case before would stand in
        // for those meant to be missing.
        ASSERT_TRUE (library.deleteRecursively() && library.createDirectory());
        std::vector<ListedFile> files;
        const int sizes[] = { 100, 100, 200 };
        for (int i = 0; i < 3; ++i)
        {
            const auto name = "Strings/Samples/" + juce::String (i) + ".wav";
            if (i >= c.present)
            {
                files.push_back (listed (name, sizes[i]));
                continue;
            }
            const auto shortByOne = c.wrongSize && i == 0;
            // For the wrong size 99 bytes are written, and the entry's size is then set back to
            // 100. The checksum stays that of the 99 bytes, so it is the size alone that gives the
            // file away, in the deep check as well.
            files.push_back (put (name, randomBytes ((size_t) sizes[i] - (shortByOne ? 1 : 0), i)));
            files.back().size = sizes[i];
        }

        auto& product = addProduct (files);
        // Quick and deep run one after the other on the same product and have to agree: none of
        // these faults needs the contents to be read.
        for (const auto deep : { false, true })
        {
            SCOPED_TRACE (deep ? "deep" : "quick");
            verify (100, deep);
            EXPECT_EQ (c.status, product.status);
            EXPECT_DOUBLE_EQ (c.completion, product.completion);
        }
    }
}

// Neither the files nor the folder that would hold them exist. The log still has to count 100
// missing files, one for each list entry, and not one for the folder.
TEST_F (Verification, AFolderFoundMissingCountsAllItsFiles)
{
    std::vector<ListedFile> files;
    for (int i = 0; i < 100; ++i)
        files.push_back (listed ("Strings/Samples/Gone/" + juce::String (i) + ".wav", 10 + i));
    auto& product = addProduct (files);

    verify (100, true);
    EXPECT_EQ (product::Status::notInstalled, product.status);
    EXPECT_EQ (0.0, product.completion);
    EXPECT_EQ (1, logLinesWith ("Strings 100: Files missing: 100"));
}

TEST_F (Verification, AnEmptyFileListMeansNotAvailable)
{
    // A file that is on disk but not in the list must not make the product look present.
    put ("Strings/Samples/left.wav", randomBytes (10, 5));
    auto& product = addProduct ({});
    // Set to a value that the check has to overwrite; the 0.0 expected below would otherwise hold
    // without it doing anything.
    product.completion = 1.0;

    verify (100, false);
    EXPECT_EQ (product::Status::notAvailable, product.status);
    EXPECT_EQ (0.0, product.completion);
    EXPECT_EQ (1, logLinesWith ("Strings 100 is not available"));
}

TEST_F (Verification, UnknownProductsAndBusyProductsAreLeftAlone)
{
    auto& product = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (10, 6)) });
    product.queueState = product::QueueState::downloading; // downloading
    product.status = product::Status::updateNeeded;
    recorder.events.clear();

    // One request is for a product that is busy and one for an id the manager does not know. Both
    // are asked for as deep checks, which would take a place in the queue and so show up in the
    // events.
    manager->verifyProduct (100, true, false);
    manager->verifyProduct (555, true, false);
    bool drained = false;
    // The marker goes into the message queue behind anything the two requests may have posted.
    // Once it has run, those have run too, and an empty event list means that nothing was
    // reported, not that it is still to come.
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&drained] { return drained; }));
    EXPECT_TRUE (recorder.events.isEmpty()) << recorder.events.joinIntoString (" ");
    EXPECT_EQ (product::Status::updateNeeded, product.status);
    EXPECT_EQ (product::QueueState::downloading, product.queueState);
    EXPECT_EQ (0, logLinesWith ("Unknown product id")) << "an unknown id is no fault of the request";
}

TEST_F (Verification, AFamilyWithoutItsFolderIsNotInstalled)
{
    auto& product = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (10, 7)) });
    product.status = product::Status::installed;
    ASSERT_TRUE (library.deleteRecursively());
    recorder.events.clear();

    // There is no wait after this call: status and event have to be there when it returns. Depth
    // and follow-up are both asked for, so a queue entry or a download started in spite of the
    // missing folder would show.
    manager->verifyProduct (100, true, true);
    EXPECT_EQ (product::Status::notInstalled, product.status);
    EXPECT_EQ (product::QueueState::idle, product.queueState);
    EXPECT_EQ (juce::StringArray ({ "state:100" }), recorder.events) << "reported at once, nothing queued";
}

//==============================================================================
TEST (WindowsVersion, ReleasesComparedWithTheMinimum)
{
    struct Case
    {
        const char* running; // as the system layer reports it
        const char* name;
        const char* minimum;
        bool supported;
    };
    // The minimum may be a release's name or its version number: 6.1.7601 satisfies both "7" and
    // "6.1". Windows 11 still reports 10.0, so the build tells it apart: 22000 counts as 11, while
    // 19045 is 10 and fails a minimum of "11".
    const Case cases[] = {
        { "10.0.22631", "11", "12", false }, { "10.0.22631", "11", "10", true },   { "10.0.22000", "11", "11", true },
        { "10.0.19045", "10", "11", false }, { "10.0.19045", "10", "10.0", true }, { "6.1.7601", "7", "6.1", true },
        { "6.1.7601", "7", "7", true },      { "6.2.9200", "8.0", "8.1", false },  { "6.3.9600", "8.1", "8.1", true },
        { "6.0.6002", "6", "6.1", false },   { "5.1.2600", "5.1", "5.0", true },   { "11.0.1", "12", "11", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.running) + " against " + c.minimum);
        ScopedEnvironment version ("LUMORA_WINDOWS_VERSION", c.running);
        EXPECT_EQ (juce::String (c.name), getWindowsVersionName());
        EXPECT_EQ (c.supported, isWindowsVersionSupported (c.minimum));
    }

    // Without the variable: the release the system layer emulates.
    ::unsetenv ("LUMORA_WINDOWS_VERSION");
    EXPECT_EQ (juce::String ("10"), getWindowsVersionName());
}

// The product's file is whole on disk, so the minimum Windows alone decides. Lowering it from "11"
// to "10" and verifying again gives installed, which shows that the earlier verdict does not stick
// to the product.
TEST_F (Verification, ANewerWindowsIsNeeded)
{
    const ScopedEnvironment version ("LUMORA_WINDOWS_VERSION", "10.0.19045");
    auto& product = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (10, 8)) });
    product.minWindows = "11";
    // Starts at 1.0 so that the 0.0 expected after the check can only come from the check.
    product.completion = 1.0;

    verify (100, true);
    EXPECT_EQ (product::Status::needsNewerWindows, product.status);
    EXPECT_EQ (0.0, product.completion);
    EXPECT_EQ (1, logLinesWith ("Strings 100 is incompativle with your OS Version"));

    product.minWindows = "10";
    verify (100, true);
    EXPECT_EQ (product::Status::installed, product.status);
}

//==============================================================================
/** An installer stands for the plug-in files it installs, in the sandbox's program folders. */
class InstallerVerification : public Verification
{
protected:
    void SetUp() override
    {
        Verification::SetUp();
        manager->setVst2Folder (vst2.getFullPathName(), false, {});
    }

    static juce::File fixture (const char* name)
    {
        // Only builds the path. A fixture that is not there shows when the copy in the test fails
        // its assertion.
        return TestSupport::binaryFolder().getChildFile ("fixtures/pe").getChildFile (name);
    }

    juce::File vst2 = sandbox.root().getChildFile ("VST Plugins");
    // Has to stand above the environment members, since members are initialized in the order of
    // their declaration and commonFiles takes its path from this one.
    juce::File common = sandbox.root().getChildFile ("Common Files");
    // Being members, these variables are set while the fixture is constructed, before SetUp starts
    // the manager. It thus finds the sandbox's program folders from the beginning and not those of
    // the machine.
    ScopedEnvironment programFiles { "ProgramFiles", sandbox.root().getChildFile ("Program Files").getFullPathName() };
    ScopedEnvironment commonFiles { "CommonProgramFiles", common.getFullPathName() };
    ScopedEnvironment commonFilesX86 { "CommonProgramFiles(x86)",
                                       sandbox.root().getChildFile ("Common Files (x86)").getFullPathName() };
};

TEST_F (InstallerVerification, JudgedByTheInstalledPluginFiles)
{
    struct Case
    {
        const char* name;
        const char* vst2File; // PE fixtures; null for none
        const char* vst3File;
        int status;
        const char* logged;
    };
    const Case cases[] = {
        { "both_at_the_version", "version-1.2.3.4-x64.dll", "version-1.2.3.4-x64.dll", product::Status::installed,
          nullptr },
        { "one_format_missing", "version-1.2.3.4-x64.dll", nullptr, product::Status::updateNeeded, "Size mismatch: 1" },
        { "one_at_another_version", "version-1.2.3.4-x64.dll", "version-65535.0.40000.7-x86.dll",
          product::Status::updateNeeded, "Size mismatch: 1" },
        { "not_installed", nullptr, nullptr, product::Status::updateNeeded, "Files missing: 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both plug-in folders are emptied first, so that a format with a null name is really
        // absent and not left over from the case before.
        vst2.deleteRecursively();
        common.deleteRecursively();
        const std::pair<const char*, juce::File> files[] = { { c.vst2File, vst2.getChildFile ("Pellar.dll") },
                                                             { c.vst3File, common.getChildFile ("VST3/Pellar.vst3") } };
        for (const auto& [name, file] : files)
        {
            if (name != nullptr)
            {
                ASSERT_TRUE (file.getParentDirectory().createDirectory() && fixture (name).copyFileTo (file));
            }
        }

        // "Editor" products have no AAX plug-in; the installer itself was never kept on disk.
        auto& product = addProduct (
            { listed ("Setup/Pellar Setup.exe", 5000), put ("Strings/Presets/a.plr", randomBytes (100, 9)) });
        // Replaces the name "Strings 100" that addProduct gave. The log lines looked for below
        // start with the new one. The listed preset is on disk in each case, which is why even
        // "not_installed" ends as updateNeeded: part of the product is there.
        product.displayName = "Pellar Editor";

        Talvo::Logging::deleteInstance();
        verify (100, true);
        EXPECT_EQ (c.status, product.status);
        EXPECT_EQ (c.status == product::Status::installed, product.files[0].ok);
        // The setup program is not on disk, so its actual size stays 0 even when its plug-ins make
        // it count as fine.
        EXPECT_EQ (0, product.files[0].actualSize);
        if (c.logged != nullptr)
        {
            EXPECT_EQ (1, logLinesWith (juce::String ("Pellar Editor: ") + c.logged));
        }
    }
}

TEST_F (InstallerVerification, TheCataloguesVersionIsComparedPartByPart)
{
    // The numbers are chosen to match if parts were cut to one byte: 259 is 256 + 3, 65535 ends in
    // 255, and 40000 is 156 * 256 + 64. Compared in full they differ. A leading "v" is ignored,
    // and a version that does not parse gives no ground for an update.
    const struct
    {
        const char* name;
        const char* pluginFile; // installed in both formats
        const char* catalogueVersion;
        int status;
    } cases[] = {
        { "the_same_version", "version-1.2.3.4-x64.dll", "1.2.3", product::Status::installed },
        { "a_newer_build_past_255", "version-1.2.3.4-x64.dll", "1.2.259", product::Status::updateNeeded },
        { "parts_that_agree_only_in_their_low_byte", "version-65535.0.40000.7-x86.dll", "255.0.64",
          product::Status::updateNeeded },
        { "16_bit_parts_at_the_version", "version-65535.0.40000.7-x86.dll", "65535.0.40000",
          product::Status::installed },
        { "written_with_a_v", "version-1.2.3.4-x64.dll", "v1.2.3", product::Status::installed },
        { "a_version_that_does_not_parse", "version-1.2.3.4-x64.dll", "next", product::Status::installed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& file : { vst2.getChildFile ("Pellar.dll"), common.getChildFile ("VST3/Pellar.vst3") })
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory() && fixture (c.pluginFile).copyFileTo (file));
        }

        // The installer is the only file here, so the product's status follows from the plug-ins'
        // versions and nothing else.
        auto& product = addProduct ({ listed ("Setup/Pellar Setup.exe", 5000) });
        product.displayName = "Pellar Editor";
        product.version = c.catalogueVersion;

        verify (100, true);
        EXPECT_EQ (c.status, product.status);
    }
}

//==============================================================================
/** A product whose second file is large, made of zeros that take no room on disk: reading it takes a minute. */
class Stopping : public Verification
{
protected:
    void SetUp() override
    {
        Verification::SetUp();
        struct Zeros
        {
            const char* name;
            juce::int64 size;
            juce::uint32 crc32c;
        };
        constexpr juce::int64 smallSize = 100 << 20;
        // The first file gets its true checksum, so it passes and counts as done. The huge one has
        // 0, which plays no part as its reading is cut off. The cast comes before the shift
        // because 64 << 30 does not fit in an int.
        const Zeros zeros[] = { { "Strings/Samples/a.wav", smallSize, crcOfZeros (smallSize) },
                                { "Strings/Samples/huge.wav", (juce::int64) 64 << 30, 0 } };

        std::vector<ListedFile> files;
        for (const auto& z : zeros)
        {
            const auto file = library.getChildFile (z.name);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.create());
            std::error_code error;
            // Growing the file by its size fills it with zeros without writing them, so the
            // checksum from crcOfZeros fits. The time is set afterwards, as resizing changes it.
            std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) z.size, error);
            ASSERT_FALSE (error) << error.message();
            ASSERT_TRUE (file.setLastModificationTime (listedTime));
            files.push_back (listed (z.name, z.size, (int) z.crc32c));
        }
        addProduct (files);
    }

    /** Waits until the first file is done and the huge one is being read. */
    void waitForTheHugeFile()
    {
        // The first progress report marks the first file as finished. Stopping before it would
        // leave nothing complete, and the share expected afterwards would be wrong.
        ASSERT_TRUE (TestSupport::waitUntil ([this] { return recorder.count ("progress:100") > 0; }, 20000));
    }

    void expectStoppedAfterTheFirstFile()
    {
        EXPECT_EQ (0, logLinesWith ("did not stop in time"));
        const auto& product = manager->getProduct (100);
        EXPECT_EQ (product::Status::updateNeeded, product.status) << "stopped halfway: what was found is kept";
        // The first file alone is complete: 100 MiB of 100 MiB + 64 GiB, about 0.0015. This also
        // shows that the stop came inside the huge file, which would otherwise have been judged.
        EXPECT_DOUBLE_EQ ((double) product.files[0].size / (double) product.totalLength, product.completion);
        EXPECT_TRUE (product.files[0].ok);
        EXPECT_FALSE (product.files[1].ok);
    }

    std::vector<ListedFile> files;
};

TEST_F (Stopping, AQueuedDeepVerificationStopsInsideALargeFileWhenCancelled)
{
    manager->verifyProduct (100, true, false);
    waitForTheHugeFile();

    manager->cancelDownload (100, false); // interrupts the verify job and logs one that does not end within 5 s
    expectStoppedAfterTheFirstFile();
    EXPECT_EQ (0, manager->getQueueSize());
    EXPECT_EQ (product::QueueState::idle, manager->getProduct (100).queueState);
}

TEST_F (Stopping, AVerificationRunInsideAnotherJobStopsWithIt)
{
    juce::ThreadPool pool (1);
    // With true the pool owns the job and deletes it when it ends, so the test keeps no pointer to
    // it.
    pool.addJob (new ProductManager::Registered<HostJob> (*manager, 100), true);
    waitForTheHugeFile();

    // Asks the running job to stop and waits up to five seconds; false means it was still running
    // by then. Reading the huge file to its end would take far longer, so the request has to be
    // noticed between reads.
    EXPECT_TRUE (pool.removeAllJobs (true, 5000)) << "the host job did not end in time";
    expectStoppedAfterTheFirstFile();
}

TEST_F (Verification, AWaitForAFileListInTheMakingEndsWithTheJob)
{
    auto& product = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (10, 13)) });
    product.status = product::Status::installed;
    // While this is set the verification waits for the list before it looks at a file. Nothing in
    // this test delivers one, so the wait can end through the stop request alone.
    product.updatingFileList = true; // a list that never arrives

    juce::ThreadPool pool (1);
    auto* job = new ProductManager::Registered<HostJob> (*manager, 100);
    pool.addJob (job, true);
    // The job has to be running before it is removed. One still queued would be dropped without
    // ever starting, and the test would pass without a wait having been interrupted.
    ASSERT_TRUE (TestSupport::waitUntil ([&] { return pool.isJobRunning (job); }));

    EXPECT_TRUE (pool.removeAllJobs (true, 5000)) << "the wait did not end";
    EXPECT_EQ (product::Status::installed, product.status) << "nothing was examined";
    product.updatingFileList = false;
}

//==============================================================================
/** Presets in one folder of the library, with strays beside them. */
class PresetCleanup : public Verification
{
protected:
    juce::File at (const juce::String& relative) const { return library.getChildFile (relative); }

    // Writes a file that no list names, with its folder if need be. The cases call it anew each
    // time, since a clean-up in an earlier one may have deleted the strays.
    void putStray (const juce::File& file) const
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("not listed"));
    }
};

TEST_F (PresetCleanup, StraysGoOnlyWithTheWholeListOfAReleasedProduct)
{
    struct Case
    {
        const char* name;
        bool fetched, inDevelopment, unresolvable;
        bool deleted;
    };
    // Strays are deleted only if all three conditions hold: a list fetched from the service, a
    // released product, and a place on this machine for every listed file. Otherwise the list may
    // not tell the whole truth about what belongs in the folder.
    const Case cases[] = {
        { "fetched_list", true, false, false, true },
        { "cached_list", false, false, false, false },
        { "in_development", true, true, false, false },
        { "a_file_without_a_place_here", true, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<ListedFile> files = { put ("Strings/Presets/a.plr", randomBytes (10, 1)),
                                          put ("Strings/Presets/b.plr", randomBytes (10, 2)),
                                          put ("Strings/Samples/s.wav", randomBytes (10, 3)) };
        if (c.unresolvable)
            files.back().name = "$corvane$/Samples/s.wav";
        for (const auto* stray : { "Strings/Presets/stray.plr", "Strings/Presets/.hidden", "Strings/Samples/x.wav",
                                   "Strings/Presets/stray.plr.partial-a1B2c3" })
            putStray (at (stray));
        // A listed preset's download under way (or cut off with its process): the download's business.
        putStray (at ("Strings/Presets/b.plr.partial-x9Y8z7"));

        auto& product = addProduct (files);
        // addProduct sets this to true, so the case's own value has to be written after it.
        product.fileListFetched = c.fetched;
        product.inDevelopment = c.inDevelopment;
        verify (100, false);

        // Compares "should be deleted" with "is still there" and wants them to differ, so one line
        // covers the cases that delete and those that keep.
        EXPECT_NE (c.deleted, at ("Strings/Presets/stray.plr").existsAsFile());
        EXPECT_NE (c.deleted, at ("Strings/Presets/.hidden").existsAsFile());
        EXPECT_NE (c.deleted, at ("Strings/Presets/stray.plr.partial-a1B2c3").existsAsFile());
        EXPECT_TRUE (at ("Strings/Presets/b.plr.partial-x9Y8z7").existsAsFile());
        EXPECT_TRUE (at ("Strings/Presets/a.plr").existsAsFile());
        EXPECT_TRUE (at ("Strings/Presets/b.plr").existsAsFile());
        EXPECT_TRUE (at ("Strings/Samples/x.wav").existsAsFile()) << "only the preset folder is cleaned";
    }
}

TEST_F (PresetCleanup, NeverTheLibraryFolderItselfNorAnythingOutside)
{
    const auto outside = sandbox.root().getChildFile ("Elsewhere");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (at ("Strings").createDirectory());
    // The link is made inside the library and leads to the folder outside it. By its path the
    // preset folder is below the library; where it really is shows only when the link is followed.
    ASSERT_TRUE (outside.createSymbolicLink (at ("Strings/Linked"), true));

    struct Case
    {
        const char* name;
        const char* preset; // as listed
        juce::File stray;
    };
    // In each case the folder that holds the listed preset is one that must not be cleaned: the
    // library itself, where other products have their files, one below another placeholder, or one
    // reached through a link that leaves the library. The stray lies in that same folder.
    const Case cases[] = {
        { "preset_in_the_library_folder", "$pellar$/a.plr", at ("other product.wav") },
        { "preset_in_another_placeholder", "$tmp$/Presets/a.plr",
          Talvo::KnownFolders::temporary().getChildFile ("Presets/mine.txt") },
        { "preset_folder_linked_elsewhere", "$pellar$/Strings/Linked/a.plr", outside.getChildFile ("mine.txt") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::File preset (manager->expandPlaceholders (c.preset));
        // An empty File would mean that the placeholder has no place here. The clean-up would then
        // be called off for that reason, and the case would pass without testing its folder.
        ASSERT_NE (juce::File(), preset);
        ASSERT_TRUE (preset.getParentDirectory().createDirectory());
        ASSERT_TRUE (preset.replaceWithText ("preset"));
        putStray (c.stray);

        ListedFile f;
        f.name = c.preset;
        f.size = preset.getSize();
        addProduct ({ f });
        verify (100, false);

        EXPECT_TRUE (c.stray.existsAsFile());
        EXPECT_TRUE (preset.existsAsFile());
    }
}

/** A file in the product's preset folder that is not the product's stray: the cases' names. */
class PresetNoStray : public PresetCleanup, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (PresetNoStray, StaysAndTheProductStaysInstalled)
{
    // The parameter picks the branch by its text. Any name that neither comparison knows ends in
    // the last branch, so a new case in the table needs a branch of its own.
    const juce::String how (GetParam());
    // Declared outside the branches so that the mount lasts through the verification and the
    // listing of the folder at the end. Made inside a branch, it would be gone before either.
    std::optional<TestSupport::ScopedMount> mount;
    std::vector<ListedFile> files;
    juce::String keptName;
    if (how == "another_installed_product_lists_it")
    {
        files.push_back (put ("Strings/Presets/a.plr", randomBytes (10, 1)));
        // Product 101 lists the shared preset and is marked installed by hand, without a
        // verification. Product 100 does not list it, so from its own list alone the file would
        // look like a stray.
        addProduct ({ put ("Strings/Presets/Shared Bass.plr", randomBytes (10, 2)) }, 101).status =
            product::Status::installed;
        keptName = "Shared Bass.plr";
    }
    else if (how == "listed_in_other_case_on_an_exfat_drive")
    {
        // A case-insensitive drive holds the preset as "INIT.plr"; the list names it "Init.plr".
        mount.emplace (TestSupport::ScopedMount::exfat (sandbox.root().getChildFile ("Sample drive")));
        // An empty folder means that the mount could not be made here; the case is then skipped
        // with the reason instead of failing.
        if (mount->folder == juce::File())
            GTEST_SKIP() << mount->reason;
        // put() and at() both start from this member, so from here on the files land on the
        // mounted drive. The manager has to be told of the new folder as well, or it would go on
        // looking in the old one.
        library = mount->folder.getChildFile ("Pellar library");
        ASSERT_TRUE (library.createDirectory());
        manager->setLibraryFolder ("Pellar", library, false);
        settleFirstRuns();
        // The file is written as "INIT.plr" and its entry renamed afterwards. Size, time and
        // checksum agree, and the case of the name is the single difference.
        files.push_back (put ("Strings/Presets/INIT.plr", randomBytes (10, 3)));
        files.back().name = "$pellar$/Strings/Presets/Init.plr";
        keptName = "INIT.plr";
    }
    else
    {
        // The preset folder is the user's own folder elsewhere, mounted there.
        const auto own = sandbox.root().getChildFile ("My presets");
        ASSERT_TRUE (own.createDirectory());
        ASSERT_TRUE (own.getChildFile ("mine.plr").replaceWithText ("the user's"));
        ASSERT_TRUE (at ("Strings/Presets").createDirectory());
        mount.emplace (TestSupport::ScopedMount::bind (own, at ("Strings/Presets")));
        if (mount->folder == juce::File())
            GTEST_SKIP() << mount->reason;
        // Put after the mount, so the preset lands in the user's own folder beside "mine.plr".
        // Written before, it would be hidden beneath the mount and the product would be found
        // incomplete.
        files.push_back (put ("Strings/Presets/a.plr", randomBytes (10, 4)));
        keptName = "mine.plr";
    }
    files.push_back (put ("Strings/Samples/s.wav", randomBytes (10, 5)));
    auto& product = addProduct (files);

    verify (100, false);

    juce::StringArray names;
    // The names are read from the folder and compared exactly. Asking whether the file exists
    // would not do on the case-insensitive drive, where either spelling is found.
    for (const auto& entry : at ("Strings/Presets").findChildFiles (juce::File::findFiles, false))
        names.add (entry.getFileName());
    EXPECT_TRUE (names.contains (keptName)) << names.joinIntoString (", ");
    EXPECT_EQ (product::Status::installed, product.status);
}

INSTANTIATE_TEST_SUITE_P (Table, PresetNoStray,
                          ::testing::Values ("another_installed_product_lists_it",
                                             "listed_in_other_case_on_an_exfat_drive",
                                             "the_folder_is_the_users_own_mounted_there"),
                          [] (const auto& info) { return std::string (info.param); });

//==============================================================================
TEST_F (Verification, ADownloadKeepsItsPlaceInTheQueueThroughAVerificationItRuns)
{
    // Only the download's own verification examines a product that downloads; any other leaves it alone.
    for (const auto kind : { ProductManager::JobKind::download, ProductManager::JobKind::other })
    {
        const bool own = kind == ProductManager::JobKind::download;
        SCOPED_TRACE (own ? "the download's own" : "another job's");
        // Replaces the product of the pass before, so the second pass starts again from an unknown
        // status. With the other job's kind it has to stay unknown.
        auto& product = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (100, 10)) });
        manager->enterQueue (100, product::QueueEntryKind::download);
        product.queueState = product::QueueState::downloading; // downloading

        juce::ThreadPool pool (1);
        auto* job = new ProductManager::Registered<HostJob> (*manager, 100, kind);
        // With false the pool leaves the job alone when it ends. The wait below needs the pointer
        // to stay valid, and the test deletes the job itself.
        pool.addJob (job, false);
        ASSERT_TRUE (pool.waitForJobToFinish (job, 20000));
        delete job;

        EXPECT_EQ (own ? product::Status::installed : product::Status::unknown, product.status);
        EXPECT_EQ (product::QueueState::downloading, product.queueState);
        EXPECT_EQ (1, manager->getQueueSize());
        EXPECT_EQ (0, manager->getQueueIndex (100));
        EXPECT_FALSE (manager->isVerifying (100));
        // Takes out the entry made above. Left in, it would still be queued in the second pass,
        // which expects a single entry at index 0.
        manager->leaveQueue (100, product::QueueEntryKind::download);
    }
}

/** Verifications whose follow-up downloads are made as stand-in jobs that hold at their gate. */
class VerificationWithDownloads : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        ASSERT_TRUE (library.createDirectory());
        manager->setLibraryFolder ("Pellar", library, false);
        settleFirstRuns();
    }

    /** Product 100, whose quick verification is under way and holds at its file list (a list is being applied),
        and then its real download, let go by the self-update check. The service address answers nothing, so the
        download's file-list request fails at once: "flash:failed:100" tells that it asked. */
    void startDownloadBesideVerification()
    {
        auto& product = addProduct (100, product::Status::updateNeeded);
        product::Filesystem::File file;
        file.name = "$pellar$/Strings/a.wav";
        file.size = 6;
        product.files.push_back (file);
        product.totalLength = 6;
        product.updatingFileList = true;

        manager->verifyProduct (100, false, false);
        // The verification has to be running before the download is queued. In the other order the
        // product would belong to the download, and the verification would leave it alone.
        ASSERT_TRUE (TestSupport::waitUntil ([this] { return standIn->generalPoolRunning().contains ("VerifyJob"); }));

        standIn->realDownloads = true;
        manager->queueDownload (100, false);
        ASSERT_EQ (0, manager->getQueueIndex (100));
        standIn->selfUpdateGate.open();

        // Waits for either outcome and then asserts which it was. A download that asks too early
        // thus fails at once with its own message, not after a timeout that says nothing.
        ASSERT_TRUE (TestSupport::waitUntil ([this] { return waitsForVerification() || askedForFileList(); }));
        ASSERT_FALSE (askedForFileList()) << "asked for a new file list while the verification walks the old one";
        ASSERT_TRUE (standIn->generalPoolRunning().contains ("VerifyJob"));
    }

    bool waitsForVerification() const { return logLinesWith ("Product 100: Waiting for its verification to end") == 1; }
    bool askedForFileList() const { return recorder.actions.contains ("flash:failed:100"); }

    juce::File library = sandbox.root().getChildFile ("Pellar library");
};

TEST_F (VerificationWithDownloads, ADownloadWaitsForAVerificationUnderWayBeforeItAsksForItsFileList)
{
    startDownloadBesideVerification();

    // The list in flight arrives: the verification walks it and ends, and only then the download asks.
    ASSERT_TRUE (manager->updateFileList (
        100, R"({"files": [{"NAME": "$pellar$/Strings/a.wav", "SIZE": 6, "CRC32C": 1}], "total_length": 6})",
        ProductManager::FileListSource::cachedCopy));
    ASSERT_TRUE (
        TestSupport::waitUntil ([this] { return askedForFileList() && standIn->downloadPoolSize() == 0; }, 20000));
    EXPECT_EQ (0, standIn->generalPoolJobs());
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (100).status) << "the verification ran to its end";
    EXPECT_EQ (0, logLinesWith ("did not stop in time"));
}

TEST_F (VerificationWithDownloads, ADownloadWaitingForAVerificationEndsAtOnceOnCancel)
{
    startDownloadBesideVerification();

    // The list never arrives in this test, so neither job can end by itself: the verification
    // waits for the list and the download for the verification. The cancel has to release both.
    manager->cancelDownload (100, false);
    ASSERT_TRUE (TestSupport::waitUntil ([this] { return recorder.actions.contains ("flash:cancel:100"); }));
    EXPECT_EQ (0, standIn->downloadPoolSize());
    EXPECT_EQ (0, logLinesWith ("did not stop in time"));
    EXPECT_FALSE (askedForFileList());
    EXPECT_EQ (0, standIn->generalPoolJobs()) << "a cancel ends the product's verification too";
}

TEST_F (VerificationWithDownloads, ADownloadWaitingForAVerificationEndsAtOnceOnStop)
{
    startDownloadBesideVerification();

    // The pools are looked at directly after the call, with no wait between: stop() must not
    // return before both waiting jobs have ended.
    manager->stop();
    EXPECT_EQ (0, standIn->downloadPoolSize());
    EXPECT_EQ (0, standIn->generalPoolJobs());
    EXPECT_EQ (0, logLinesWith ("did not stop in time"));
    EXPECT_FALSE (askedForFileList());
}

TEST_F (VerificationWithDownloads, AQueuedVerificationLeavesAProductThatDownloadsToItsDownload)
{
    // Whole on disk, so a verification would mark it installed.
    const auto onDisk = library.getChildFile ("Strings/a.wav");
    ASSERT_TRUE (onDisk.getParentDirectory().createDirectory());
    ASSERT_TRUE (onDisk.replaceWithText ("sample"));
    auto& product = addProduct (100, product::Status::updateNeeded);
    product::Filesystem::File file;
    file.name = "$pellar$/Strings/a.wav";
    file.size = onDisk.getSize();
    product.files.push_back (file);
    product.totalLength = file.size;

    // The verification waits behind a held job; a download of the product is queued meanwhile, and holds at the
    // self-update check that runs ahead of it.
    Gate held;
    standIn->addGeneralJob (new GateJob ("Hold", held, log));
    manager->verifyProduct (100, false, false); // a quick one holds no queue entry
    // Queued while the verification is still waiting its turn, so that one was accepted when the
    // product was free. Whether the product now downloads has to be looked at again when it
    // starts.
    manager->queueDownload (100, false);
    ASSERT_EQ (0, manager->getQueueIndex (100));

    held.open();
    ASSERT_TRUE (TestSupport::waitUntil ([this] { return standIn->generalPoolJobs() == 0; }, 20000));
    EXPECT_EQ (product::Status::updateNeeded, manager->getProduct (100).status) << "verified beside its download";
    EXPECT_EQ (logLinesWith ("Verification of Product 100 left to its download"), 1);
    EXPECT_EQ (0, manager->getQueueIndex (100)) << "the download keeps its place";
}

TEST_F (VerificationWithDownloads, OutdatedProductsAndRequirementsAreQueuedOnceTheVerificationHasLeft)
{
    addProduct (201, product::Status::notInstalled);
    addProduct (202, product::Status::installed);
    addProduct (203, product::Status::updateNeeded);
    auto& product = addProduct (100, product::Status::unknown);
    // Two of the four are to be queued: 201 is not installed and 203 is outdated. 202 is installed
    // already, and 999 is an id the manager does not know, which must neither be queued nor hold
    // up the others.
    product.requirements = { 201, 202, 203, 999 };

    const auto good = randomBytes (100, 11);
    for (const auto* name : { "good.wav", "broken.wav" })
    {
        const auto file = library.getChildFile (juce::String ("Strings/") + name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory()
                     && file.replaceWithData (good.getData(), good.getSize()));
        product::Filesystem::File f;
        f.name = (juce::String ("$pellar$/Strings/") + name).toStdString();
        f.size = 100;
        // Both files have the same bytes. Flipping the lowest bit of the listed checksum makes
        // "broken.wav" fail a deep check although its size is right, so 100 of 200 bytes are good
        // and the product is outdated.
        f.crc32c = (int) Talvo::calculateCrc32c (good) ^ (juce::String (name) == "broken.wav" ? 1 : 0);
        product.files.push_back (f);
    }
    product.totalLength = 200;

    manager->verifyProduct (100, true, true);
    ASSERT_TRUE (TestSupport::waitUntil ([this] { return queuedIds().size() == 3; }, 20000));
    EXPECT_EQ ((std::vector<int> { 201, 203, 100 }), queuedIds()) << "the requirements first, the product last";
    EXPECT_EQ (product::Status::updateNeeded, product.status);
    EXPECT_FALSE (manager->isVerifying (100));
}

TEST_F (VerificationWithDownloads, FollowUpOnlyWhenAskedAndOnlyForWhatIsOutdated)
{
    addProduct (201, product::Status::notInstalled);
    auto& product = addProduct (100, product::Status::unknown);
    product.requirements = { 201 };
    const auto content = randomBytes (100, 12);
    const auto file = library.getChildFile ("Strings/a.wav");
    ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithData (content.getData(), 100));
    product::Filesystem::File f;
    f.name = "$pellar$/Strings/a.wav";
    f.size = 100;
    // One bit off the real checksum, so the first run finds the product outdated. The same flip
    // further down restores the right value and makes it up to date without touching the file.
    f.crc32c = (int) Talvo::calculateCrc32c (content) ^ 1;
    product.files.push_back (f);
    product.totalLength = 100;

    const auto verifyAndSettle = [this] (bool updateAfter)
    {
        recorder.events.clear();
        manager->verifyProduct (100, true, updateAfter);
        // First the pool runs empty, then a marker passes through the message queue. The order
        // matters: a job may post its follow-up as its last act, and a marker sent earlier could
        // overtake it.
        ASSERT_TRUE (TestSupport::waitUntil ([this] { return standIn->generalPoolJobs() == 0; }, 20000));
        bool drained = false; // whatever the job posted has run by now
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        ASSERT_TRUE (TestSupport::waitUntil ([&drained] { return drained; }));
    };

    // Outdated, with a missing requirement, but no follow-up asked for.
    verifyAndSettle (false);
    EXPECT_EQ (product::Status::updateNeeded, product.status);
    EXPECT_TRUE (queuedIds().empty());

    // Up to date, with follow-up: only the missing requirement is queued.
    product.files[0].crc32c ^= 1;
    verifyAndSettle (true);
    EXPECT_EQ (product::Status::installed, product.status);
    EXPECT_EQ ((std::vector<int> { 201 }), queuedIds());
}

TEST_F (Verification, ANewLibraryFolderHasItsFamilyVerified)
{
    auto& strings = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (100, 14)) });
    auto& other = addProduct ({ put ("Strings/Samples/a.wav", randomBytes (100, 14)) }, 101);
    // Both products list the same file in the Pellar folder, so the family is the one thing that
    // keeps this product out of the verification.
    other.family = "CORVANE";

    // The same content in the new folder: the product is found installed there.
    const auto moved = sandbox.root().getChildFile ("Moved library");
    ASSERT_TRUE (library.copyDirectoryTo (moved));
    recorder.events.clear();
    // This call alone has to start the verification; the test makes no request of its own. The
    // files were copied beforehand, so they are there when the check looks.
    manager->setLibraryFolder ("Pellar", moved, false);

    ASSERT_TRUE (TestSupport::waitUntil (
        [this] { return recorder.count ("queue:0") == 1 && recorder.events.strings.getLast() == "state:100"; }, 20000));
    EXPECT_EQ (product::Status::installed, strings.status);
    EXPECT_EQ (product::Status::unknown, other.status) << "another family's product is left alone";
    EXPECT_EQ (0, recorder.count ("state:101"));
}

TEST_F (VerificationWithDownloads, AProductNotInstalledQueuesNoneOfItsRequirements)
{
    // As after a library move, which verifies every product of the family with follow-up: one that is not there
    // must not download what it would need.
    addProduct (201, product::Status::notInstalled);
    auto& product = addProduct (100, product::Status::notInstalled);
    // The requirement is missing too and would be queued if product 100 were outdated. The single
    // listed file is absent, which makes 100 not installed, and then neither it nor 201 may enter
    // the queue although follow-up is asked for.
    product.requirements = { 201 };
    product::Filesystem::File f;
    f.name = "$pellar$/Strings/absent.wav";
    f.size = 100;
    product.files.push_back (f);
    product.totalLength = 100;

    manager->verifyProduct (100, true, true);
    ASSERT_TRUE (TestSupport::waitUntil ([this] { return standIn->generalPoolJobs() == 0; }, 20000));
    bool drained = false; // whatever the job posted has run by now
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&drained] { return drained; }));

    EXPECT_EQ (product::Status::notInstalled, product.status);
    EXPECT_TRUE (queuedIds().empty());
}
