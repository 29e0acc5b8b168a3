// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/QueueTestSupport.h"
#include "products/update/UpdateTestSupport.h"

#include "Network/CurlManager.h"
#include "products/update/AutoUpdater.h"
#include "support/ServiceTestBase.h"

#include <algorithm>

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
// Queues downloads on a product manager and checks that its self-update check comes first and
// decides what happens to them. With a newer version offered, the user is told, the setup program
// is downloaded and started, the application is asked to quit and the downloads go without
// running; otherwise, or when the update fails, they run. The work happens on other threads, so
// the tests wait for "run:" and "gone:" events in the shared EventLog before they assert, and
// count the user's messages in the recorder. The last test calls the reply parser directly.
const juce::String outOfDate ("Talvo Lumora is out of date and will now update.");

/** A product manager with the real self-update check whose downloads are stand-ins that run at once. */
class SelfUpdateManager : public ProductManager
{
public:
    SelfUpdateManager (Talvo::ServerLogin& login, Talvo::JsonFile& settingsFile, const juce::String& root, EventLog& l)
        : ProductManager (login, settingsFile, root), log (l)
    {
        // Opened in the constructor, before a download can be queued, so no job has to wait at it.
        gate.open();
    }

protected:
    // Only the download jobs are replaced. The update check and the setup program's download stay
    // those of ProductManager and really talk to the service.
    std::unique_ptr<ProductJob> createDownloadJob (int productId) override
    {
        return std::make_unique<Registered<StandInJob>> ("DownloadJob", *this, JobKind::download, productId, gate, log);
    }

private:
    Gate gate;
    // Only a reference: the log belongs to the fixture and must outlive this manager.
    EventLog& log;
};

/** A fault of the reference service given as an object (see service/README.md). */
struct Fault
{
    const char* path;
    juce::String json; // "$root" stands for the service's root address
};

// What stands at the setup program's path before the update begins.
enum class Plant
{
    nothing,
    staleFile, // our own file from an earlier attempt
    link,      // a link to a file of the user's
    folder
};

// The two results combine in three ways: neither when there is no update, both when it went
// through, and told without started when an offered update failed.
struct UpdateCase
{
    const char* name;
    bool offered; // the service's "update" fixture
    // Scripted in this order. Several faults for one path are used up one after another when each
    // has a count.
    std::vector<Fault> faults;
    Plant plant;
    bool told;    // the user saw the out-of-date message
    bool started; // the setup program ran and the application was asked to quit
};

void PrintTo (const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

/** Three downloads queued on a fresh manager against the reference service; the stand-in setup program writes
    its arguments to a marker file. */
class SelfUpdateTest : public UpdateTests::WithSelfUpdate<ManagerTest>
{
protected:
    void SetUp() override
    {
        // The base comes first, as the steps below build on what it prepares.
        ManagerTest::SetUp();
        ASSERT_TRUE (service.resetControl());
        quitRequests = 0;

        const auto drivesFile = sandbox.root().getChildFile ("drives.json");
        const auto drive = sandbox.root().getChildFile ("C");
        ASSERT_TRUE (drive.createDirectory());
        // Describes one fixed drive with plenty of free space, so the result does not depend on
        // the machine's own disks. JSON::toString puts the path in quotes and escapes it.
        ASSERT_TRUE (drivesFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                                 + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        // Set before the manager is made, so that the manager finds the described drive from its
        // first look on.
        drives = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());

        login = std::make_unique<Talvo::ServerLogin> (Talvo::applicationDataFolder(), "lumora", root());
        manager = std::make_unique<SelfUpdateManager> (*login, settings, root(), log);
        manager->addListener (&recorder);
        manager->addListener (&log);
        manager->addFamily ("Pellar");
        for (const int id : { 1, 2, 3 })
        {
            product::Instance p;
            p.id = id;
            p.family = "PELLAR";
            p.category = "exp";
            manager->addProduct (std::move (p));
            // Set through the manager, because p has been moved from and no longer stands for the
            // product.
            manager->getProduct (id).status = product::Status::notInstalled;
        }
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        // The variable is put back only after the base has finished, so the described drive stays
        // in force while things shut down.
        drives.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    juce::File marker() const { return setupMarker.file; }

    void queueThree()
    {
        for (const int id : { 1, 2, 3 })
            manager->queueDownload (id, false);
    }

    EventLog log; // outlives the manager, whose jobs still log while it stops
    std::unique_ptr<ScopedEnvironment> drives;
    UpdateTests::SetupMarker setupMarker { sandbox };
};

class SelfUpdate : public SelfUpdateTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P (SelfUpdate, StartsTheSetupProgramOnlyFromAWholeFreshFile)
{
    const auto& c = GetParam();
    ASSERT_TRUE (service.setFixture ("update", c.offered));
    for (const auto& fault : c.faults)
        addFault (fault.path, fault.json);

    const auto setupFile = AutoUpdater::getSetupFile();
    const auto usersFile = sandbox.root().getChildFile ("users-file.txt");
    // Target of the planted link. Anything written through that link would change this text, which
    // is compared at the end of every case.
    ASSERT_TRUE (usersFile.replaceWithText ("the user's own"));
    switch (c.plant)
    {
        case Plant::nothing: break;
        case Plant::staleFile: ASSERT_TRUE (setupFile.replaceWithText ("left over")); break;
        // The link is made at the setup program's path and points to the user's file; false means
        // that nothing already there is overwritten.
        case Plant::link: ASSERT_TRUE (usersFile.createSymbolicLink (setupFile, false)); break;
        case Plant::folder: ASSERT_TRUE (setupFile.createDirectory()); break;
    }

    queueThree();

    if (c.started)
    {
        // The stand-in makes its marker before it writes its one line.
        ASSERT_TRUE (
            waitUntil ([this] { return marker().loadFileAsString().endsWithChar ('\n') && quitRequests == 1; }, 20000));
        // Exactly one argument, as it stands.
        EXPECT_EQ (marker().loadFileAsString(), "Talvo Lumora 3.0.23 [/VERYSILENT]\n");
        juce::String mode;
        // Octal 700: the owner may read, write and run the file, and nobody else has access. This
        // holds for the replaced stale file too, so the old file's mode is not carried over.
        EXPECT_EQ (TestSupport::runProcess ({ "stat", "-c", "%a", setupFile.getFullPathName() }, &mode), 0);
        EXPECT_EQ (mode.trim(), "700");

        // The downloads went without starting, and the queue is empty.
        ASSERT_TRUE (waitUntil ([this] { return log.contains ("gone:DownloadJob:1:1:0"); }, 20000));
        // Leaving the queue is not enough: a job could have run before it went, so no "run:" event
        // may appear.
        for (const auto& e : log.get())
            EXPECT_FALSE (e.startsWith ("run:")) << e;
        EXPECT_EQ (manager->getQueueSize(), 0);
    }
    else
    {
        // The third download was queued last, so the test waits for it to run before it looks at
        // the results.
        ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:DownloadJob:3"); }, 20000));
        EXPECT_EQ (quitRequests, 0);
        EXPECT_FALSE (marker().exists());
        // A download that has run keeps its queue entry, so the size is still 3.
        EXPECT_EQ (manager->getQueueSize(), 3) << "the downloads go on";
    }

    EXPECT_EQ (recorder.count ("error:" + outOfDate), c.told ? 1 : 0);
    // A failed update is said, once; it reaches the listeners as the downloads go on.
    const auto failureSaid = [this] { return recorder.count ("error:Update has failed to download"); };
    // The message arrives through the listeners some time later, so it is waited for where it is
    // due. The exact count after it also catches a second message, or one where none is due.
    if (c.told && ! c.started)
    {
        EXPECT_TRUE (waitUntil ([&] { return failureSaid() > 0; }, 20000));
    }
    EXPECT_EQ (failureSaid(), c.told && ! c.started ? 1 : 0);
    EXPECT_EQ (usersFile.loadFileAsString(), "the user's own");
    if (c.plant == Plant::link)
    {
        // The link itself must survive: the update fails rather than replacing it or writing to
        // its target.
        EXPECT_TRUE (setupFile.isSymbolicLink());
    }
    if (c.plant == Plant::folder)
    {
        EXPECT_TRUE (setupFile.isDirectory());
    }
}

// 2.9.99 is older than 3.0.22 because the first part decides, 2 < 3, whatever follows. In
// "redirects_within_https" each fault counts once: the first request gets a 302 with a relative
// location, the second a 307 with a full one, and the third the file. A redirect to plain HTTP
// fails after the user has been told, whereas an HTTP address in the offer itself is dropped
// before that.
const UpdateCase updateCases[] = {
    { "no_update_offered", false, {}, Plant::nothing, false, false },
    { "update_offered", true, {}, Plant::nothing, true, true },
    { "reply_not_json",
      true,
      { { "/update/*", R"({"body": "<html>maintenance</html>"})" } },
      Plant::nothing,
      false,
      false },
    { "setup_address_over_http",
      true,
      { { "/update/*", R"({"body": "{\"version\": \"3.0.23\", \"url_win\": \"http://127.0.0.1:9/setup.exe\"}"})" } },
      Plant::nothing,
      false,
      false },
    { "the_running_version_offered",
      true,
      { { "/update/*",
          R"({"body": "{\"version\": \"3.0.22\", \"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})" } },
      Plant::nothing,
      false,
      false },
    { "an_older_version_offered",
      true,
      { { "/update/*",
          R"({"body": "{\"version\": \"2.9.99\", \"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})" } },
      Plant::nothing,
      false,
      false },
    { "an_address_without_a_version",
      true,
      { { "/update/*", R"({"body": "{\"url_win\": \"$root/downloads/lumora-setup-3.0.23.exe\"}"})" } },
      Plant::nothing,
      false,
      false },
    { "setup_missing", true, { { "/downloads/*", R"({"status": 404})" } }, Plant::nothing, true, false },
    { "setup_cut_off_without_a_length",
      true,
      { { "/downloads/*", R"({"short": 1500})" } },
      Plant::nothing,
      true,
      false },
    { "setup_cut_off", true, { { "/downloads/*", R"({"reset": 100})" } }, Plant::nothing, true, false },
    { "setup_empty", true, { { "/downloads/*", R"({"body": ""})" } }, Plant::nothing, true, false },
    { "redirect_to_http",
      true,
      { { "/downloads/*", R"({"status": 302, "headers": {"location": "http://127.0.0.1:9/setup.exe"}})" } },
      Plant::nothing,
      true,
      false },
    { "redirects_within_https",
      true,
      { { "/downloads/*", R"({"status": 302, "count": 1,
                              "headers": {"location": "/downloads/lumora-setup-3.0.23.exe"}})" },
        { "/downloads/*", R"({"status": 307, "count": 1,
                              "headers": {"location": "$root/downloads/lumora-setup-3.0.23.exe"}})" } },
      Plant::nothing,
      true,
      true },
    { "stale_file_of_ours_replaced", true, {}, Plant::staleFile, true, true },
    { "planted_link_not_followed", true, {}, Plant::link, true, false },
    { "folder_in_the_way", true, {}, Plant::folder, true, false },
};

INSTANTIATE_TEST_SUITE_P (Table, SelfUpdate, ::testing::ValuesIn (updateCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SelfUpdateTest, AskedForWithThisVersionAndSystemOncePerBatch)
{
    queueThree();
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:DownloadJob:3"); }, 20000));

    // A download queued while the pool is busy adds no check; one queued after it ran empty begins a new batch.
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("gone:DownloadJob:3:0:0"); }, 20000));
    // The first run left product 1 in the queue, so its entry is removed before the product is
    // queued again.
    manager->leaveQueue (1, product::QueueEntryKind::download);
    manager->queueDownload (1, false);
    // Counts the runs, because a plain search for the event would already find the one from the
    // first batch.
    const auto runsOfFirst = [this]
    {
        const auto events = log.get();
        return std::count (events.begin(), events.end(), juce::String ("run:DownloadJob:1"));
    };
    ASSERT_TRUE (waitUntil ([&] { return runsOfFirst() == 2; }, 20000));

    const auto requests = service.requestLog ("/update/*")["requests"];
    // Four downloads were queued but only two checks made: one for the first three together and
    // one for the batch begun after the pool ran empty.
    ASSERT_EQ (requests.size(), 2);
    EXPECT_EQ (requests[0]["path"].toString(), "/update/3.0.22/");
    EXPECT_EQ (requests[0]["query"]["os"].toString(), "win");
    EXPECT_EQ (requests[0]["query"]["os-version"].toString(), "10.0.19045");
}

TEST_F (SelfUpdateTest, AStopEndsACheckThatHangs)
{
    ASSERT_TRUE (service.scriptFault ("/update/*", "delay=30000"));
    queueThree();
    // Makes sure that the stop meets a request under way and not a check that has yet to begin.
    ASSERT_TRUE (waitUntil ([] { return service.requestLog ("/update/*")["requests"].size() == 1; }, 20000));

    manager->stop();

    EXPECT_EQ (logLinesWith ("A job did not stop in time"), 0) << "the request was aborted, not waited for";
    // The downloads wait behind the check, and a stopped check must not release them.
    EXPECT_FALSE (log.contains ("run:DownloadJob:1"));
    EXPECT_EQ (quitRequests, 0);
}

TEST (UpdateResponse, OnlyAnObjectNamingAnAddressOffersAnUpdate)
{
    struct Case
    {
        const char* reply;
        const char* address; // what the parser returns
        // The address and the version are handled apart: a reply with an address but no version
        // still returns the address, only without a call. An empty version counts as a missing
        // one, and a version without an address is not passed on.
        const char* version; // what the callback gets; nullptr when it is not called
    };
    // The array and the bare address both contain a usable link, but only an object with "url_win"
    // is read as an offer. Text that is not JSON, and an empty reply, give an empty address.
    const Case cases[] = {
        { R"({"version": "3.0.23", "url_win": "https://a.test/s.exe"})", "https://a.test/s.exe", "3.0.23" },
        { R"({"url_win": "https://a.test/s.exe"})", "https://a.test/s.exe", nullptr },
        { R"({"version": "", "url_win": "https://a.test/s.exe"})", "https://a.test/s.exe", nullptr },
        { R"({"version": "3.0.23"})", "", nullptr },
        { R"(["https://a.test/s.exe"])", "", nullptr },
        { "https://a.test/s.exe", "", nullptr },
        { "", "", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reply);
        juce::StringArray versions;
        const auto address = AutoUpdater::parseUpdateResponse (c.reply, [&] (const auto& v) { versions.add (v); });
        EXPECT_EQ (address.toString (true), c.address);
        // Comparing the whole list also catches a callback that is called twice.
        EXPECT_EQ (versions, c.version != nullptr ? juce::StringArray (c.version) : juce::StringArray());
    }
}
