// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ServiceTestBase.h"
#include "products/ProductTestSupport.h"

#include "Network/CurlManager.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "support/ReferenceService.h"

#include <atomic>
#include <filesystem>

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
/** The icon stamp of the demo catalogue's first publication. */
constexpr juce::int64 baseStamp = 1709294400;

/** Counts the calls of a callback and whether each ran with the message thread locked. */
struct CallbackProbe
{
    // The function holds a pointer to this probe, so the probe must outlive every request it is
    // given to. Several requests may share it; their calls add up.
    std::function<void()> callback()
    {
        return [this]
        {
            ++calls;
            // JUCE also counts the message thread itself as holding the lock, so a call from there
            // is not an offence.
            if (! juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager())
                ++callsUnlocked;
        };
    }

    // Atomic because a callback may run on another thread while the test polls the numbers.
    std::atomic<int> calls { 0 }, callsUnlocked { 0 };
};
} // namespace

//==============================================================================
/** A signed-in product manager that has loaded the demo catalogue, and a fetcher aimed at the same service. */
class MetadataTest : public TestSupport::WithReferenceService<ManagerTest>
{
protected:
    // The service is reset and the drives are set up before startRun, which already signs in and
    // loads the catalogue from them.
    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE (service.resetControl());

        useDriveCAlone();

        startRun();
    }

    void TearDown() override
    {
        metadata.reset(); // before the product manager, as the application does
        ManagerTest::TearDown();
        driveList.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    /** A run of the program: a product manager that signs in and loads the catalogue, then its fetcher. */
    void startRun()
    {
        // The fetcher was given the manager and the login of the previous run, so it has to go
        // before start() sets up the next one.
        metadata.reset();
        start();
        signIn();

        // Otherwise a dataLoaded recorded in an earlier run would end the wait below too soon.
        recorder.actions.clear();
        manager->refreshProducts();
        ASSERT_TRUE (waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000));
        // Many tests loop over the ids; with an empty catalogue they would pass without checking
        // anything.
        ASSERT_FALSE (manager->getProductIds().empty());
        // The families' first runs count as pending tasks too: let them end (without automatic updates), so that
        // what is pending afterwards is the fetcher's alone.
        manager->setAutoUpdate (false);
        // Tests compare the number of pending tasks with exact values, which works only from zero.
        ASSERT_TRUE (waitUntil ([this] { return ! manager->hasPendingTasks(); }, 20000));
        // Events are counted per run: tests that expect one "fileList:" event must not see those
        // of the catalogue load.
        recorder.events.clear();

        metadata = std::make_unique<Metadata> (*manager, *login, root());
    }

    void signIn() { ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login)); }

    /** Requests every product's list; true when all were queued, have been handled and have reached their products.
        A request's pending task ends once its list is cached: the list is read into the product afterwards, on the
        general pool. */
    [[nodiscard]] bool fetchAllProductLists()
    {
        bool allQueued = true;
        const auto ids = manager->getProductIds();
        // A request returns true when the cached list is current and false when it was queued,
        // hence the negation. It stands left of the &&, so it is made for every product even after
        // one turned out to be cached.
        for (const auto id : ids)
            allQueued = ! metadata->requestProductJson (manager->getProduct (id), {}) && allQueued;
        // The events are waited for last, because a task count of zero says that the lists are on
        // disk, not that the products have them.
        return allQueued && waitForPendingTasks()
               && waitUntil (
                   [&]
                   {
                       return std::all_of (ids.begin(), ids.end(),
                                           [this] (int id)
                                           { return recorder.count ("fileList:" + juce::String (id)) > 0; });
                   },
                   10000);
    }

    [[nodiscard]] bool waitForPendingTasks()
    {
        return waitUntil ([this] { return manager->getPendingTasks() == 0; }, 30000);
    }

    /** Requests the icon and waits for its callback: a barrier after which every earlier request has been handled,
        since requests are handed out in order. */
    [[nodiscard]] bool fetchIcon (const std::string& reference)
    {
        // The icon must be missing from the cache or older than its stamp. For a fresh one the
        // callback is dropped and this wait runs out.
        CallbackProbe probe;
        metadata->requestIcon (reference, probe.callback());
        return waitUntil ([&probe] { return probe.calls > 0; }, 20000);
    }

    /** The logged requests whose path matches the pattern. */
    static juce::Array<juce::var> requestsTo (const juce::String& pattern)
    {
        const auto log = service.requestLog (pattern);
        // A log without a request array counts as no requests, so callers can compare sizes
        // without a check of their own.
        if (const auto* requests = log["requests"].getArray())
            return *requests;
        return {};
    }

    /** The service's answer to a request with a session cookie of its own. */
    static juce::String serviceBody (const juce::String& path)
    {
        // This fetch is a request like any other and shows up in the log too, so tests must count
        // before or after it with care.
        return service.fetch (path, { "Cookie: " + service.sessionCookie() }).body;
    }

    static juce::File dataFile (const juce::String& path) { return Talvo::applicationDataFolder().getChildFile (path); }

    std::unique_ptr<Metadata> metadata;
};

//==============================================================================
TEST_F (MetadataTest, ProductListsAreCachedAndGiveEveryProductItsFirstStatus)
{
    const auto& ids = manager->getProductIds();
    for (const auto id : ids)
        ASSERT_EQ (manager->getProduct (id).status, product::Status::unknown) << "a fresh machine knows no status yet";

    // False means queued. No message loop runs inside this loop, so none of the requests can
    // finish before they are counted.
    for (const auto id : ids)
        EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (id), {}));
    EXPECT_EQ (manager->getPendingTasks(), (int) ids.size()) << "one pending task per product-list request";
    ASSERT_TRUE (waitForPendingTasks());

    // One batch: HTTP/2 streams on one connection, each with the session cookie and libcurl's own user agent.
    const auto requests = requestsTo ("/products/list/*");
    // One request for each product, no repeats.
    ASSERT_EQ (requests.size(), (int) ids.size());
    for (const auto& request : requests)
    {
        EXPECT_EQ (request["httpVersion"].toString(), "2.0");
        // Each is compared with the first, so equal values mean one shared connection.
        EXPECT_EQ (request["connection"], requests[0]["connection"]);
        EXPECT_TRUE (request["headers"]["cookie"].toString().contains ("lumora_session="));
        EXPECT_TRUE (request["headers"]["user-agent"].toString().startsWith ("curl/"));
    }

    // Loading (on the general pool) and verifying report on the message thread, in either order.
    EXPECT_TRUE (waitUntil (
        [&]
        {
            return std::all_of (ids.begin(), ids.end(),
                                [this] (int id) {
                                    return recorder.count ("state:" + juce::String (id)) > 0
                                           && recorder.count ("fileList:" + juce::String (id)) > 0;
                                });
        },
        10000));

    // The body fetched for comparison here adds to the request log, which is why the log was
    // checked earlier. Exactly one event of each kind shows that no list was loaded or verified
    // twice.
    for (const auto id : ids)
    {
        SCOPED_TRACE (id);
        const auto& product = manager->getProduct (id);
        const auto cached = dataFile ("cache/products/" + juce::String (id) + ".json");
        EXPECT_EQ (cached.loadFileAsString(), serviceBody ("/products/list/windows/" + juce::String (id) + ".json"))
            << "the reply is cached as it came";
        EXPECT_NE (product.status, product::Status::unknown);
        EXPECT_EQ (recorder.count ("fileList:" + juce::String (id)), 1);
        EXPECT_EQ (recorder.count ("state:" + juce::String (id)), 1);
    }
    // The list is known but none of its files are on the disk, so verifying can tell "not
    // installed" from "unknown".
    EXPECT_EQ (manager->getProduct (300101).status, product::Status::notInstalled) << "nothing is installed";
    EXPECT_FALSE (manager->getProduct (300101).files.empty());
    EXPECT_GT (manager->getProduct (300101).totalLength, 0);
}

TEST_F (MetadataTest, TheNextRunUsesTheCacheUntilAProductChanges)
{
    ASSERT_TRUE (fetchAllProductLists());

    // Tape Memories is installed as its first publication describes it.
    const auto& tape = manager->getProduct (300104);
    // With no files there would be nothing to install, and the verification below would say
    // nothing.
    ASSERT_FALSE (tape.files.empty());
    for (const auto& f : tape.files)
    {
        // The list names files by a placeholder such as $pellar$; the manager turns it into a
        // folder of this machine.
        const juce::File file (manager->expandPlaceholders (juce::String::fromUTF8 (f.name.c_str())));
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.create());
        // Gives the file its listed size without writing content: the new bytes read as zeros.
        // Reaching "installed" below therefore rests on presence, size and time, not on real data.
        std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) f.size);
        // A default time means that the list gave none. The time is set after the resize, which
        // would otherwise overwrite it with the present.
        if (f.modified != juce::Time())
        {
            ASSERT_TRUE (file.setLastModificationTime (f.modified));
        }
    }
    manager->verifyProduct (300104, false, false);
    ASSERT_TRUE (
        waitUntil ([this] { return manager->getProduct (300104).status == product::Status::installed; }, 10000));

    // The maker publishes Pellar 5.4.0 and Tape Memories 1.1.0; the program starts again.
    ASSERT_TRUE (service.setFixture ("catalogue", "updated"));
    // The fixture is switched first, so that this run loads the changed catalogue; the cached
    // lists of the first run stay on the disk.
    startRun();
    // The service's log reaches back over the first run, so the new requests start at this index.
    const auto before = requestsTo ("/products/list/*").size();

    // Collects the ids that had to be queued, in the order the catalogue gives them.
    juce::Array<int> fetched;
    for (const auto id : manager->getProductIds())
        if (! metadata->requestProductJson (manager->getProduct (id), {}))
            fetched.add (id);
    EXPECT_EQ (fetched, juce::Array<int> ({ 230447, 300104 })) << "only the products whose stamp changed";
    ASSERT_TRUE (waitForPendingTasks());

    const auto requests = requestsTo ("/products/list/*");
    ASSERT_EQ (requests.size(), before + 2);
    // The two new entries sit at before and before + 1, and the service saw them in the order they
    // were requested.
    EXPECT_EQ (requests[before]["path"].toString(), "/products/list/windows/230447.json");
    EXPECT_EQ (requests[before + 1]["path"].toString(), "/products/list/windows/300104.json");

    EXPECT_TRUE (
        waitUntil ([this] { return manager->getProduct (300104).status == product::Status::updateNeeded; }, 10000))
        << "the new product list makes the installed product outdated";
    // The stamp in the file just fetched matches the catalogue again, so nothing is queued.
    EXPECT_TRUE (metadata->requestProductJson (manager->getProduct (300104), {})) << "now cached";
}

TEST_F (MetadataTest, TheCachedStampIsReadAsTextWithoutParsing)
{
    const auto cached = Metadata::getProductListFile (300101);
    ASSERT_EQ (cached, dataFile ("cache/products/300101.json"));
    // Not const, because each case sets its own stamp on the product.
    auto& product = manager->getProduct (300101);
    // The cases' default stamp is this value; if the catalogue changed it, they would compare with
    // the wrong one.
    ASSERT_EQ (product.lastModification, "2024-03-01 12:00:00");

    struct Case
    {
        const char* name;
        const char* content; // nullptr: no file
        bool current;
        const char* productStamp = "2024-03-01 12:00:00";
    };
    // The value is the text between the next pair of quotes after the first last_modification and
    // its own closing quote. In the "junk" case that is 2024-03-01 12:00:00, so it matches
    // although the file is not JSON. An empty stamp stays empty instead of running on to the next
    // value, and upper and lower case differ, as Z and z show.
    const Case cases[] = {
        { "no_file", nullptr, false },
        { "empty_file", "", false },
        { "too_short_to_hold_a_stamp", "last_modification", false },
        { "no_key", R"({"files": [], "total_length": 0, "modified": "2024-03-01 12:00:00"})", false },
        { "other_stamp", R"({"last_modification": "2024-03-01 12:00:01"})", false },
        { "stamp_in_other_case", R"({"last_modification": "2024-03-01 12:00:00Z"})", false, "2024-03-01 12:00:00z" },
        { "empty_stamp", R"({"last_modification": "", "x": "2024-03-01 12:00:00"})", false },
        { "no_opening_quote", R"({"last_modification": 20240301})", false },
        { "no_closing_quote", R"({"last_modification": "2024-03-01 12:00:00)", false },
        { "same_stamp", R"({"last_modification": "2024-03-01 12:00:00", "files": []})", true },
        { "not_json_but_the_first_quoted_value_matches", R"(junk last_modification" : "2024-03-01 12:00:00" {{{)",
          true },
        { "only_the_first_occurrence_counts",
          R"({"last_modification": "2023-01-01", "last_modification": "2024-03-01 12:00:00"})", false },
    };

    int queued = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // deleteFile also succeeds when there is no file, so the first case works on a fresh
        // cache.
        ASSERT_TRUE (c.content == nullptr ? cached.deleteFile()
                                          : cached.getParentDirectory().createDirectory()
                                                && cached.replaceWithText (juce::String::fromUTF8 (c.content)));
        product.lastModification = c.productStamp;
        EXPECT_EQ (metadata->requestProductJson (product, {}), c.current);
        // Of the twelve cases two are current, so ten requests are queued at the end. The loop
        // runs no messages in between, so no reply can overwrite the file of a later case.
        queued += c.current ? 0 : 1;
        EXPECT_EQ (manager->getPendingTasks(), queued);
    }
    // Put back so that the last request compares the fetched list with the catalogue's real stamp.
    product.lastModification = "2024-03-01 12:00:00";

    // Everything queued before the message thread hands the requests out goes as one batch.
    ASSERT_TRUE (waitForPendingTasks());
    const auto requests = requestsTo ("/products/list/*");
    // All ten are for the same product, and each is sent: equal requests are not merged.
    ASSERT_EQ (requests.size(), queued);
    for (const auto& request : requests)
        EXPECT_EQ (request["connection"], requests[0]["connection"]);
    EXPECT_TRUE (metadata->requestProductJson (product, {})) << "the list fetched last is current";
}

//==============================================================================
TEST_F (MetadataTest, IconCacheNamesAndStamps)
{
    struct Case
    {
        const char* reference;
        const char* cacheName; // "" when refused
        juce::int64 stamp;
    };
    // The stamp is the number after the last underscore, read up to the first non-digit: 12abc
    // gives 12, nothing gives 0. The cached name is what stands before it, and a name that is no
    // SVG also loses its first part: 12_logo_123.png becomes logo.png. In _123.png that first part
    // is empty, which leaves 123.png without an underscore, and the extension is added again.
    // Names with "..", a backslash or a leading tilde are refused.
    const Case cases[] = {
        { "/images/a_b_123.svg", "a_b.svg", 123 },
        { "https://cdn.test/art/plugin_logo_123.SVG", "plugin_logo.SVG", 123 },
        { "https://cdn.test/art/12_logo_123.png", "logo.png", 123 },
        { "/images/icon_12abc.svg", "icon.svg", 12 },
        { "/images/logo_.svg", "logo.svg", 0 },
        { "/images/logo.svg", "logo.svg.svg", 0 }, // no stamp: never fetched
        { "/images/.._123.svg", "", 123 },
        { "/images/..\\..\\..\\evil_123.svg", "", 123 },
        { "https://cdn.test/5_..\\evil_123.png", "", 123 },
        { "/images/~root_123.svg", "", 123 },
        { "/images/nounderscore.png", "", 0 },
        { "/images/_123.png", "123.png.png", 123 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        // A refused name gives an empty File, which callers can test for; the stamp is still read
        // from the same reference.
        const auto file = Metadata::getIconCacheFile (c.reference);
        if (juce::String (c.cacheName).isEmpty())
            EXPECT_EQ (file, juce::File());
        else
            EXPECT_EQ (file, dataFile ("cache/images").getChildFile (c.cacheName));
        EXPECT_EQ (Metadata::getIconStamp (c.reference), c.stamp);
    }
}

TEST_F (MetadataTest, IconsAreFetchedOnlyWhenTheirStampIsNewerThanTheCache)
{
    const auto logo = manager->getProduct (230447).logo;
    // The stamp must be the known base value, because the cached file is dated against it further
    // down.
    ASSERT_EQ (logo, "/images/pellar_logo_" + std::to_string (baseStamp) + ".svg");
    const auto cached = dataFile ("cache/images/pellar_logo.svg");
    const auto expected = serviceBody (juce::String (logo));
    // Counted after serviceBody, whose own fetch of the logo is in the log as well.
    const auto baseline = requestsTo ("/images/pellar_logo_*").size();

    CallbackProbe probe;
    metadata->requestIcon (logo, probe.callback());
    ASSERT_TRUE (waitUntil ([&probe] { return probe.calls > 0; }, 20000));
    EXPECT_EQ (probe.callsUnlocked, 0) << "called with the message thread locked";
    // The file must be complete by the time the callback has run, since a caller will load the
    // icon from there.
    EXPECT_EQ (cached.loadFileAsString(), expected);

    const auto logged = requestsTo ("/images/pellar_logo_*");
    // Just one more than the baseline, so the entry at that index is the fetcher's own request.
    ASSERT_EQ (logged.size(), baseline + 1);
    // Icons carry the program's user agent, unlike the product lists, which go out with libcurl's.
    EXPECT_EQ (logged[baseline]["headers"]["user-agent"].toString(), "lumora/3.0.22");
    EXPECT_EQ (logged[baseline]["httpVersion"].toString(), "2.0");

    // Fresh now: nothing is queued, and the callback is dropped.
    metadata->requestIcon (logo, probe.callback());
    // A different icon serves as the barrier: once it has arrived, a request for the logo would
    // have been seen too.
    ASSERT_TRUE (fetchIcon (manager->getProduct (230447).appLogo));
    EXPECT_EQ (requestsTo ("/images/pellar_logo_*").size(), baseline + 1);
    // Still the one call from the first fetch, which shows that the second callback was dropped
    // and not run at once.
    EXPECT_EQ (probe.calls, 1);

    // A cached file older than the stamp is fetched again.
    ASSERT_TRUE (cached.setLastModificationTime (juce::Time ((baseStamp - 1) * 1000)));
    // juce::Time takes milliseconds while stamps are in seconds, so the file is now dated one
    // second before its stamp, the smallest difference that counts as old.
    metadata->requestIcon (logo, probe.callback());
    ASSERT_TRUE (waitUntil ([&probe] { return probe.calls > 1; }, 20000));
    EXPECT_EQ (requestsTo ("/images/pellar_logo_*").size(), baseline + 2);
    // The new file is dated at the stamp or later; otherwise it would be fetched again on every
    // request.
    EXPECT_GE (cached.getLastModificationTime().toMilliseconds() / 1000, baseStamp);

    // A full address is fetched as it stands, and a name that is no SVG loses its first part.
    const auto foundations = manager->getProduct (400201).logo;
    ASSERT_TRUE (juce::String (foundations).startsWith (root() + "/images/"));
    ASSERT_TRUE (fetchIcon (foundations));
    // serviceBody wants a path, so the root is cut off the full address.
    EXPECT_EQ (dataFile ("cache/images/corvane_foundations.svg").loadFileAsString(),
               serviceBody (juce::String (foundations).substring (root().length())));

    const auto screenshot = manager->getProduct (227757).screenshot;
    ASSERT_EQ (screenshot, "/images/12_corvane_screenshot_" + std::to_string (baseStamp) + ".png");
    ASSERT_TRUE (fetchIcon (screenshot));
    juce::MemoryBlock png;
    ASSERT_TRUE (dataFile ("cache/images/corvane_screenshot.png").loadFileAsData (png));
    // Eight bytes are compared next, so the file must be longer than that.
    ASSERT_GT (png.getSize(), 8u);
    EXPECT_EQ (std::memcmp (png.getData(), "\x89PNG\r\n\x1a\n", 8), 0) << "a PNG is cached as it came";
}

TEST_F (MetadataTest, RefusedIconReferencesAreNeitherFetchedNorWritten)
{
    // Twice the base stamp lies decades ahead, so none of these could be skipped for being fresh:
    // a missing request means that the reference was refused.
    const auto future = std::to_string (baseStamp * 2);
    // The first three fail by the name they would have in the cache, the last three by their
    // address. The two log counts below are three each for that reason.
    const std::string refused[] = {
        "/images/..\\..\\..\\evil_" + future + ".svg",
        "/images/.._" + future + ".svg",
        (root() + "/images/5_..\\..\\evil_" + juce::String (future) + ".png").toStdString(),
        "file:///etc/passwd_" + future + ".svg",
        "ftp://127.0.0.1/images/evil_" + future + ".svg",
        // Plain http like any other: the service's own host in the clear.
        (root().replace ("https://", "http://") + "/images/evil_" + juce::String (future) + ".svg").toStdString(),
    };

    CallbackProbe probe;
    for (const auto& reference : refused)
        metadata->requestIcon (reference, probe.callback());
    // Waiting for an accepted icon proves that the refused ones before it have been dealt with.
    ASSERT_TRUE (fetchIcon (manager->getProduct (230447).logo));

    EXPECT_EQ (probe.calls, 0);
    EXPECT_EQ (requestsTo ("/images/*").size(), 1) << "only the barrier's icon";
    EXPECT_EQ (logLinesWith ("Icon name refused"), 3);
    EXPECT_EQ (logLinesWith ("Icon address refused"), 3);
    // Searches the whole sandbox, not just the image folder, because a name with ".." would end up
    // outside it.
    EXPECT_TRUE (sandbox.find ("*evil*").isEmpty());
    EXPECT_TRUE (sandbox.find ("passwd*").isEmpty());
}

//==============================================================================
TEST_F (MetadataTest, FailedDownloadsAreLoggedAndLeaveTheCacheAsItWas)
{
    struct Case
    {
        const char* name;
        juce::var fault; // for the product list of 300101 and the Pellar logo
        const char* listLogged;
        const char* iconLogged;
    };
    // The var below takes over the released object, which is reference counted, so nothing deletes
    // it by hand.
    auto emptyBody = std::make_unique<juce::DynamicObject>();
    emptyBody->setProperty ("body", "");
    const Case cases[] = {
        { "empty_200_reply", juce::var (emptyBody.release()), "Failed to download json for: Pellar", "empty reply" },
        { "status_503_on_every_attempt", "status=503", "Failed to download json for: Pellar", "HTTP Error 503" },
    };

    auto& product = manager->getProduct (300101);
    const auto listFile = Metadata::getProductListFile (300101);
    const auto logo = manager->getProduct (230447).logo;
    const auto iconFile = Metadata::getIconCacheFile (logo);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a reset service, without the faults of the one before, and signs
        // in again before new ones are set.
        ASSERT_TRUE (service.resetControl());
        signIn();
        // Starts the log afresh: both cases expect the same line for the list, and each expects it
        // exactly once.
        Talvo::Logging::deleteInstance();
        for (const auto* path : { "/products/list/windows/300101.json", "/images/pellar_logo_*" })
            ASSERT_TRUE (service.scriptFault (path, c.fault));

        CallbackProbe probe;
        EXPECT_FALSE (metadata->requestProductJson (product, {}));
        metadata->requestIcon (logo, probe.callback());
        // This covers the list alone. An icon request has no pending task, so its end is seen by
        // its log line instead.
        ASSERT_TRUE (waitForPendingTasks()) << "a failed request gives its task back";
        // The full address is logged, although the reference held just the path.
        const auto iconLine = juce::String ("Failed to download: ") + c.iconLogged + " " + root() + logo;
        ASSERT_TRUE (waitUntil ([&iconLine] { return logLinesWith (iconLine) > 0; }, 20000));

        EXPECT_EQ (logLinesWith (c.listLogged), 1);
        // No file at all, not even an empty one, which a later request would otherwise find in the
        // cache.
        EXPECT_FALSE (listFile.exists());
        EXPECT_EQ (product.status, product::Status::unknown) << "no list, no verification";
        EXPECT_EQ (probe.calls, 0);
        EXPECT_FALSE (iconFile.exists());
        // One line for the whole request, however many attempts were made.
        EXPECT_EQ (logLinesWith (iconLine), 1);
    }
}

TEST_F (MetadataTest, APendingTaskComesBackWhenItsProductLeftTheCatalogue)
{
    // Two requests of one batch; the second stays under way long after the first has ended.
    ASSERT_TRUE (service.scriptFault ("/products/list/windows/300101.json", "delay=500x1"));
    // A minute is longer than any wait in this test, so the second request is sure to be still
    // open when the first one ends.
    ASSERT_TRUE (service.scriptFault ("/products/list/windows/300102.json", "delay=60000x1"));
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (300101), {}));
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (300102), {}));
    // Both must have reached the service before the reset, so that it happens while they are under
    // way.
    ASSERT_TRUE (waitUntil ([] { return requestsTo ("/products/list/*").size() == 2; }, 20000));

    // From here on the replies belong to ids that the manager no longer knows; the tasks must be
    // counted down all the same.
    manager->reset(); // a catalogue reload begins
    ASSERT_FALSE (manager->hasProduct (300101));
    EXPECT_TRUE (waitUntil ([this] { return manager->getPendingTasks() == 1; }, 20000))
        << "given back when its request ends, not with the batch";
    EXPECT_FALSE (Metadata::getProductListFile (300101).exists()) << "dropped without a trace";
    // A product that is gone is no failure, so nothing is logged about it.
    EXPECT_EQ (logLinesWith ("Failed to download json"), 0);

    // Destroying the fetcher aborts the slow request, and its task is given back before the
    // destructor returns.
    metadata.reset();
    EXPECT_EQ (manager->getPendingTasks(), 0);
}

//==============================================================================
TEST_F (MetadataTest, DestroyingTheFetcherStopsASlowBatchAtOnce)
{
    ASSERT_TRUE (service.scriptFault ("/images/*", "trickle=20"));
    ASSERT_TRUE (service.scriptFault ("/products/list/*", "trickle=20"));

    // Shared by all four requests and living on this stack, so a single late call would be
    // counted.
    CallbackProbe probe;
    metadata->requestIcon (manager->getProduct (230447).logo, probe.callback());
    metadata->requestIcon (manager->getProduct (227757).logo, probe.callback());
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (300101), probe.callback()));
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (227757), probe.callback()));
    // Stopping requests that had not started would prove nothing, so the test first waits until
    // the service has seen them.
    ASSERT_TRUE (waitUntil (
        [] { return requestsTo ("/images/*").size() == 2 && requestsTo ("/products/list/*").size() == 2; }, 20000))
        << "all four are under way";

    // Each body takes half a minute at this speed; the destructor must not wait for any of them.
    const auto started = juce::Time::getMillisecondCounter();
    metadata.reset();
    // The counter is unsigned, so the difference is right even if it wraps around in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);

    EXPECT_EQ (manager->getPendingTasks(), 0) << "the aborted requests gave their tasks back";
    EXPECT_EQ (probe.calls, 0);
    // Neither a finished nor a half-written file may remain: the next run would take it for a
    // cached one.
    EXPECT_TRUE (sandbox.find ("pellar_logo*").isEmpty());
    EXPECT_FALSE (Metadata::getProductListFile (300101).exists());
}

TEST_F (MetadataTest, DestroyingTheFetcherWhileACompletionWaitsForTheMessageThread)
{
    // The transfers end while this thread runs no message loop: their completions wait for the message-manager
    // lock until the destructor asks their thread to stop. The replies are held back until the loop has stopped.
    ASSERT_TRUE (service.scriptFault ("*", "delay=1500"));
    CallbackProbe probe;
    metadata->requestIcon (manager->getProduct (230447).logo, probe.callback());
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (300101), {}));
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (300102), {}));

    // With false it asks whether all three requests have reached the service, with true whether
    // the service has also finished answering them.
    const auto arrived = [] (bool completed)
    {
        auto requests = requestsTo ("/images/*");
        requests.addArray (requestsTo ("/products/list/*"));
        return requests.size() == 3
               && std::all_of (requests.begin(), requests.end(),
                               [completed] (const auto& r) { return ! completed || (bool) r["completed"]; });
    };
    // This wait runs the message loop, which hands the requests out; the next one must not run it,
    // so that the completions get stuck waiting for the lock.
    ASSERT_TRUE (waitUntil ([&arrived] { return arrived (false); }, 20000));
    ASSERT_TRUE (waitWithoutMessageLoop ([&arrived] { return arrived (true); }, 20000));

    // This thread is the one the completions wait for. If the destructor waited for them without
    // making them give up the lock, neither side could go on.
    metadata.reset();
    // The completions did not get to run, yet both list requests have returned their tasks.
    EXPECT_EQ (manager->getPendingTasks(), 0);
    EXPECT_EQ (probe.calls, 0);
    // The transfers themselves succeeded, but a reply is not written once its completion has been
    // called off.
    EXPECT_FALSE (Metadata::getIconCacheFile (manager->getProduct (230447).logo).exists());
    EXPECT_FALSE (Metadata::getProductListFile (300101).exists());

    // The lock requests the completions left behind find nobody when the message loop runs again.
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (waitUntil ([&drained] { return drained; }, 5000));
    // Checked again after the loop has run, because a leftover message could have called the probe
    // just now.
    EXPECT_EQ (probe.calls, 0);
}
