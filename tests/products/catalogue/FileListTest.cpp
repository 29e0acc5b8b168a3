// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ServiceTestBase.h"
#include "products/QueueTestSupport.h"

#include "Network/CurlInputStream.h"
#include "Network/CurlManager.h"
#include "support/ReferenceService.h"

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
/** Runs the message loop until everything posted so far has been delivered. */
void drainMessages()
{
    // Async callbacks run in posting order, so once this one has run, whatever was queued before
    // it has run too.
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    // A failed assertion here leaves just this helper; the calling test goes on and fails at its
    // own checks.
    ASSERT_TRUE (waitUntil ([&drained] { return drained; }));
}

// The list most tests start from. Its name and its total of 7 are what they look for to tell
// whether it is still in place or has been replaced.
const char* const oneFile = R"({"files": [{"NAME": "$pellar$/old.plr", "SIZE": 7, "CRC32C": 1}], "total_length": 7})";

/** Asks for a file list from its own product job and waits for it, as the download job does; logs
    "waited:<applied>:<files seen>". Tells the test when the list is on its way. */
class ListJob : public ProductManager::ProductJob
{
public:
    // The text is copied into the job, but the log and the event are kept by reference and must
    // outlive it.
    ListJob (ProductManager& owner, int product, const juce::String& list, EventLog& eventLog,
             juce::WaitableEvent& sent)
        : ProductJob ("DownloadJob", owner, ProductManager::JobKind::download, product), text (list), log (eventLog),
          posted (sent)
    {
    }

    // Shows both outcomes of a wait in one log line: "waited:1:2" for a list of two files in
    // place, "waited:0:0" when the wait ended without it.
    JobStatus runJob() override
    {
        // This returns once the text has been read and accepted; the product gets the list later,
        // on the message thread. A refused text gives false, and the && below then skips the wait.
        const auto accepted = manager->updateFileList (productId, text, ProductManager::FileListSource::productJob);
        // Signalled after the update call, so a test that wakes up here knows the list has already
        // been posted. It is signalled for a refused text as well, so the test is not left
        // hanging.
        posted.signal();
        const auto applied = accepted && manager->waitForFileList (productId);
        // The files are counted after the wait, so the number is what the job itself would find in
        // the product at that moment.
        log.add ("waited:" + juce::String ((int) applied) + ":"
                 + juce::String ((int) manager->getProduct (productId).files.size()));
        return jobHasFinished;
    }

private:
    const juce::String text;
    EventLog& log;
    juce::WaitableEvent& posted;
};
} // namespace

// Tests of reading, refusing, applying and caching file lists. Most go through applyList, which
// pairs the call with the event that reports the list as applied.
class FileLists : public StandInTest
{
protected:
    /** Applies the text as the product's own job would and waits for the list to be in place. */
    void applyList (int productId, const juce::String& text)
    {
        // Counted beforehand because a product may get several lists in one test: with one event
        // already recorded, the wait below is for the second.
        const auto before = recorder.count ("fileList:" + juce::String (productId));
        ASSERT_TRUE (manager->updateFileList (productId, text, ProductManager::FileListSource::productJob));
        // Waiting also runs the message loop, without which the posted list would not be applied.
        ASSERT_TRUE (waitUntil ([&] { return recorder.count ("fileList:" + juce::String (productId)) > before; }));
        // The flag must be down by the time the event is seen, so a listener may start work on the
        // list at once.
        EXPECT_FALSE (manager->getProduct (productId).updatingFileList);
    }
};

TEST_F (FileLists, TheServiceFormatIsRead)
{
    auto& p = addProduct (1, product::Status::notInstalled);
    // The address keys are ragged on purpose. They are read as leading decimals: " -2" skips the
    // blank, "12abc" stops at 12, and "abc" has no digits and becomes 0. The files mix both cases
    // of the extension and of the marker.
    applyList (1, R"({
        "urls": { "101": "https://x/nksf", "202": "https://x/system", "4294967295": "https://x/kept",
                  " -2": "https://x/b", "12abc": "https://x/twelve", "abc": "https://x/zero" },
        "files": [
            { "NAME": "$pellar$/NKS/Foo.nksf", "SIZE": 1, "CRC32C": 101 },
            { "NAME": "$pellar$/$nks_system$/x.ogg", "SIZE": 1, "CRC32C": 202 },
            { "NAME": "$pellar$/NKS/Upper.NKSF", "SIZE": 1, "CRC32C": 303 },
            { "NAME": "$pellar$/$NKS_SYSTEM$/kept.ogg", "SIZE": 5, "CRC32C": 4294967295, "MTIME": "2024-03-01" },
            { "NAME": "$pellar$/Presets/b.plr", "SIZE": 7, "CRC32C": -2, "MTIME": "2024-03-01T12:30:15.250Z" },
            { "NAME": "$pellar$/Presets/c.plr", "SIZE": 9, "CRC32C": 3 }
        ],
        "total_length": 21 })");

    // Six files go in and three come out: Foo.nksf and Upper.NKSF go by their extension in either
    // case, x.ogg by the lower-case marker in its path. The rest keep their order.
    ASSERT_EQ (p.files.size(), 3u) << "native-instrument presets and their system files are never listed";
    EXPECT_EQ (p.files[0].name, "$pellar$/$NKS_SYSTEM$/kept.ogg") << "the marker is matched in its own case";
    // 4294967295 is 2^32 - 1, which has the same 32 bits as -1 in a signed int.
    EXPECT_EQ (p.files[0].crc32c, -1);
    // juce::Time counts months from 0, so 2 is March; the last argument, false, makes the fields
    // UTC instead of local time.
    EXPECT_EQ (p.files[0].modified, juce::Time (2024, 2, 1, 0, 0, 0, 0, false)) << "a date alone is its start, UTC";
    EXPECT_EQ (p.files[1].crc32c, -2);
    EXPECT_EQ (p.files[1].size, 7);
    EXPECT_EQ (p.files[1].modified, juce::Time (2024, 2, 1, 12, 30, 15, 250, false));
    EXPECT_EQ (p.files[2].modified, juce::Time()) << "no MTIME";
    for (const auto& f : p.files)
    {
        // What the document does not supply starts at zero or false for each file.
        EXPECT_EQ (f.actualSize, 0);
        EXPECT_FALSE (f.ok);
        EXPECT_EQ (f.downloaded, 0);
        EXPECT_EQ (f.session, 0);
    }

    // Unsigned and signed decimals of one checksum are one key; the dropped files keep their addresses.
    EXPECT_EQ (p.urls, (std::unordered_map<int, std::string> { { 101, "https://x/nksf" },
                                                               { 202, "https://x/system" },
                                                               { -1, "https://x/kept" },
                                                               { -2, "https://x/b" },
                                                               { 12, "https://x/twelve" },
                                                               { 0, "https://x/zero" } }));
    // The value comes from "total_length" and here equals 5 + 7 + 9, the sizes of the three files
    // that were kept.
    EXPECT_EQ (p.totalLength, 21);

    // A list without "total_length" keeps the one before; without "urls" the addresses are gone.
    applyList (1, R"({"files": []})");
    EXPECT_TRUE (p.files.empty());
    EXPECT_TRUE (p.urls.empty());
    // Still 21 with no files left, so the total is not summed up from the list.
    EXPECT_EQ (p.totalLength, 21);
}

// A refused text must leave the product as if the call had not been made: same files, same total,
// flag down and no event. An installed product with a known list is the starting point, so that
// any change shows.
TEST_F (FileLists, RefusedDocumentsChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool logged; // a document of the wrong shape is a fault worth a log line
    };
    // The first four have no object at the top or cannot be parsed, and are turned down without a
    // log line. The others are objects with a member that is missing or of the wrong type. The
    // .nksf case shows that types are checked even for a file that would be left out of the list
    // anyway.
    const Case cases[] = {
        { "empty", "", false },
        { "not_json", "{\"files\": [", false },
        { "an_array", "[]", false },
        { "null", "null", false },
        { "a_name_not_text", R"({"files": [{"NAME": 5, "SIZE": 1, "CRC32C": 1}]})", true },
        { "no_name", R"({"files": [{"SIZE": 1, "CRC32C": 1}]})", true },
        { "a_size_as_text", R"({"files": [{"NAME": "$pellar$/a", "SIZE": "1", "CRC32C": 1}]})", true },
        { "a_size_as_boolean", R"({"files": [{"NAME": "$pellar$/a", "SIZE": true, "CRC32C": 1}]})", true },
        { "no_checksum", R"({"files": [{"NAME": "$pellar$/a", "SIZE": 1}]})", true },
        { "a_time_as_number", R"({"files": [{"NAME": "$pellar$/a", "SIZE": 1, "CRC32C": 1, "MTIME": 5}]})", true },
        { "a_hidden_file_of_the_wrong_type", R"({"files": [{"NAME": "$pellar$/a.nksf", "SIZE": "x", "CRC32C": 1}]})",
          true },
        { "an_element_not_an_object", R"({"files": [1]})", true },
        { "files_not_an_array", R"({"files": {"NAME": "$pellar$/a", "SIZE": 1, "CRC32C": 1}})", true },
        { "an_address_not_text", R"({"urls": {"1": 5}})", true },
        { "urls_not_an_object", R"({"urls": ["https://x"]})", true },
        { "a_total_as_text", R"({"total_length": "7"})", true },
    };

    auto& p = addProduct (1, product::Status::installed);
    applyList (1, oneFile);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Log lines and events pile up over the cases, so each case compares with the counts taken
        // just before it.
        const auto logLines = logLinesWith ("File list of product 1 refused");
        const auto events = recorder.events.size();

        // The refusal is known to the caller at once, from the return value, without waiting for
        // the message thread.
        EXPECT_FALSE (manager->updateFileList (1, c.text, ProductManager::FileListSource::productJob));
        // If a list had been posted in spite of the refusal, it would arrive here, before the
        // checks below.
        drainMessages();

        EXPECT_EQ (recorder.events.size(), events) << "no fileListUpdated";
        EXPECT_FALSE (p.updatingFileList);
        // Fatal, because the next line reads the first element.
        ASSERT_EQ (p.files.size(), 1u);
        EXPECT_EQ (p.files[0].name, "$pellar$/old.plr");
        EXPECT_EQ (p.totalLength, 7);
        EXPECT_EQ (logLinesWith ("File list of product 1 refused"), logLines + (c.logged ? 1 : 0));
    }
}

TEST_F (FileLists, ACachedListWaitsUntilTheProductIsIdle)
{
    auto& p = addProduct (1, product::Status::updateNeeded);
    applyList (1, oneFile);
    // Any list from the cache that is applied now would swap the files under the job that is
    // working with them.
    p.queueState = product::QueueState::downloading; // its download job works with the list

    const auto newer = R"({"files": [{"NAME": "$pellar$/new.plr", "SIZE": 9, "CRC32C": 2}], "total_length": 9})";
    // True means that the document was well formed, not that it will be applied: the checks below
    // find the old list and a lowered flag.
    EXPECT_TRUE (manager->updateFileList (1, newer, ProductManager::FileListSource::cachedCopy));
    drainMessages();
    EXPECT_EQ (p.files[0].name, "$pellar$/old.plr");
    EXPECT_FALSE (p.updatingFileList);
    // The one event belongs to applyList above; the list held back added none.
    EXPECT_EQ (recorder.count ("fileList:1"), 1);

    // The same text from the product's own job is applied although the product is still
    // downloading, so the source decides, not the content.
    applyList (1, newer); // the list its own job asked for
    EXPECT_EQ (p.files[0].name, "$pellar$/new.plr");

    p.queueState = product::QueueState::idle;
    EXPECT_TRUE (manager->updateFileList (1, oneFile, ProductManager::FileListSource::cachedCopy));
    // The name changes back from new.plr to old.plr, which shows that the cached source works once
    // the product is idle.
    EXPECT_TRUE (waitUntil ([&p] { return p.files[0].name == "$pellar$/old.plr"; }));
}

TEST_F (FileLists, AListReadBeforeAResetIsNeverApplied)
{
    addProduct (1, product::Status::notInstalled);
    // No message loop runs between this call and the reset, so the list is certain to be still on
    // its way.
    ASSERT_TRUE (manager->updateFileList (1, oneFile, ProductManager::FileListSource::productJob));
    // The flag is up from acceptance until the list has been dealt with.
    EXPECT_TRUE (manager->getProduct (1).updatingFileList);

    manager->reset(); // before the list reaches the message thread
    // The same id is used again on purpose: a late list that was matched by id alone would land in
    // this new product.
    auto& again = addProduct (1, product::Status::notInstalled);
    drainMessages();

    EXPECT_TRUE (again.files.empty());
    EXPECT_FALSE (again.updatingFileList);
    EXPECT_EQ (recorder.count ("fileList:1"), 0);
}

TEST_F (FileLists, AJobWaitsForItsListAndGivesUpWhenAskedToStop)
{
    const auto twoFiles = R"({"files": [{"NAME": "$pellar$/a", "SIZE": 1, "CRC32C": 1},
                                        {"NAME": "$pellar$/b", "SIZE": 1, "CRC32C": 2}]})";
    addProduct (1, product::Status::notInstalled);
    juce::WaitableEvent posted;
    standIn->addGeneralJob (new ProductManager::Registered<ListJob> (*manager, 1, twoFiles, log, posted));
    // The job blocks on its own thread while this wait runs the message loop that delivers its
    // list. Both are needed for the job to finish.
    EXPECT_TRUE (waitUntil ([this] { return log.contains ("waited:1:2"); })) << "the list is in place when it returns";

    // The message thread is held until the stop: the list cannot arrive while the job waits.
    addProduct (2, product::Status::notInstalled);
    // A new event, because the first was signalled and not waited for: it is still set and would
    // let the next wait return at once.
    juce::WaitableEvent secondPosted;
    standIn->addGeneralJob (new ProductManager::Registered<ListJob> (*manager, 2, twoFiles, log, secondPosted));
    // This blocks the thread without running its message loop, so the list stays queued and the
    // job stays in its wait.
    ASSERT_TRUE (secondPosted.wait (TestSupport::hangBoundMs));
    // Stopping must end the job's wait without the list. The log line is there when this returns,
    // as the next check needs.
    manager->stop();
    EXPECT_TRUE (log.contains ("waited:0:0"));
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);

    drainMessages(); // the list still arrives, for a product that is idle
    // Giving up the wait does not withdraw the list: it was accepted, and it is applied when the
    // loop runs again.
    EXPECT_EQ (manager->getProduct (2).files.size(), 2u);
    EXPECT_FALSE (manager->getProduct (2).updatingFileList);
}

//==============================================================================
TEST_F (FileLists, TheCachedCopyHasNoAddressesAndIsReadBack)
{
    addProduct (1, product::Status::installed);
    const auto reply = juce::String::fromUTF8 (u8R"({ "urls": { "5": "https://x/5" },
               "files": [ { "NAME": "$pellar$/Presets/Ünïcödé.plr", "SIZE": 3, "CRC32C": 5, "MTIME": "2024-03-01" } ],
               "total_length": 3 })");

    manager->loadCachedFileList (1);
    // Without a file there is nothing to read, so no job is queued and no event will follow.
    EXPECT_EQ (standIn->generalPoolJobs(), 0) << "no cached copy yet";

    // The whole reply goes in, but the addresses are left out of what is stored; the checks on the
    // parsed file confirm it.
    manager->writeCachedFileList (1, reply);
    const auto cached = ProductManager::getCachedFileListFile (1);
    EXPECT_EQ (cached, Talvo::applicationDataFolder().getChildFile ("cache/products/1.json"));
    const auto text = cached.loadFileAsString();
    // The reply's name contains no blank, so a blank or line break in the file could come only
    // from its formatting.
    EXPECT_FALSE (text.containsAnyOf (" \n")) << "compact";
    const auto stored = nlohmann::json::parse (text.toStdString());
    EXPECT_FALSE (stored.contains ("urls"));
    EXPECT_EQ (stored["total_length"], 3);
    EXPECT_EQ (stored["files"][0]["NAME"], u8"$pellar$/Presets/Ünïcödé.plr");

    manager->loadCachedFileList (1);
    // Exactly one event: the earlier attempt without a file gave none, and writing the cache does
    // not touch the product.
    ASSERT_TRUE (waitUntil ([this] { return recorder.count ("fileList:1") == 1; }));
    const auto& p = manager->getProduct (1);
    ASSERT_EQ (p.files.size(), 1u);
    // The name is held as UTF-8 bytes. juce::String's plain char constructor expects ASCII, so the
    // accented letters need fromUTF8 on both sides.
    EXPECT_EQ (juce::String::fromUTF8 (p.files[0].name.c_str()),
               juce::String::fromUTF8 (u8"$pellar$/Presets/Ünïcödé.plr"));
    EXPECT_TRUE (p.urls.empty());
    EXPECT_EQ (p.totalLength, 3);

    // An unreadable reply must not cost the good copy from before.
    manager->writeCachedFileList (1, "not json");
    EXPECT_EQ (cached.loadFileAsString(), text) << "kept";

    // A directory in the file's place makes the write fail whatever rights the user has.
    ASSERT_TRUE (cached.deleteFile() && cached.createDirectory());
    manager->writeCachedFileList (1, reply);
    // The failure is reported once, with the path, and does not reach the caller as an error.
    EXPECT_EQ (logLinesWith ("Write failed: " + cached.getFullPathName()), 1);
}

//==============================================================================
/** File lists as the account service sends them. */
class ServiceFileLists : public TestSupport::WithReferenceService<FileLists>
{
protected:
    // The base fixture comes first because the sign-in below dereferences login.
    void SetUp() override
    {
        FileLists::SetUp();
        ASSERT_TRUE (service.resetControl());

        // Fatal assertions inside the helper end just the helper; the wrapper makes them end the
        // set-up as well.
        ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login));
    }

    juce::String root() const override { return service.rootAddress(); }

    /** The product's file list as the download job asks for it, with the account's cookie. */
    juce::String requestFileList (int productId)
    {
        Talvo::CurlInputStream stream (
            juce::URL (service.rootAddress() + "/products/urls/3.0.22/windows/" + juce::String (productId) + "/"),
            false);
        stream.withExtraHeaders (login->getCookieHeader()).withConnectionTimeout (5000);
        auto text = stream.readEntireStreamAsString();
        // Not fatal, since ASSERT macros cannot be used in a function that returns a value. The
        // text is returned either way.
        EXPECT_EQ (stream.getStatusCode(), 200);
        return text;
    }
};

TEST_F (ServiceFileLists, EveryListedFileFindsItsAddress)
{
    for (const auto id : { 300102, 300104, 300107 })
    {
        SCOPED_TRACE (id);
        // The reply is parsed a second time here, independently of the manager, to serve as the
        // expected result.
        const auto reply = requestFileList (id);
        const auto document = nlohmann::json::parse (reply.toStdString());
        auto& p = addProduct (id, 2);

        applyList (id, reply);

        // Index into the applied list; it moves on for files that should be listed, while the loop
        // walks the whole document.
        size_t listed = 0;
        for (const auto& element : document["files"])
        {
            // The same rule as the manager's: the extension counts in any case, the marker in
            // lower case alone.
            const auto name = element["NAME"].get<std::string>();
            if (juce::String (name).endsWithIgnoreCase (".nksf") || name.find ("$nks_system$") != std::string::npos)
                continue;

            // Fatal, so that a list that is too short ends the test instead of being read past its
            // end.
            ASSERT_LT (listed, p.files.size());
            const auto& file = p.files[listed++];
            EXPECT_EQ (file.name, name);
            EXPECT_EQ (file.size, element["SIZE"].get<juce::int64>());
            // Checked before at(), which throws for a missing key.
            ASSERT_EQ (p.urls.count (file.crc32c), 1u) << name;
            EXPECT_TRUE (juce::String (p.urls.at (file.crc32c)).startsWith (service.rootAddress() + "/files/"));

            // A time is read as the service wrote it; a date alone is that day's start in UTC.
            if (! element.contains ("MTIME"))
                EXPECT_EQ (file.modified, juce::Time()) << name;
            else if (const auto text = element["MTIME"].get<std::string>(); text.size() == 10)
                EXPECT_EQ (file.modified,
                           juce::Time (std::stoi (text.substr (0, 4)), std::stoi (text.substr (5, 2)) - 1,
                                       std::stoi (text.substr (8, 2)), 0, 0, 0, 0, false))
                    << name;
            else
                EXPECT_NE (file.modified, juce::Time()) << name;
        }
        // The loop looks at files the document names; this catches extra ones at the end of the
        // applied list.
        EXPECT_EQ (listed, p.files.size());
        EXPECT_EQ (p.totalLength, document["total_length"].get<juce::int64>());
    }
}

TEST_F (ServiceFileLists, TheCachedCopyGivesTheSameListWithoutAddresses)
{
    const auto reply = requestFileList (300102);
    auto& p = addProduct (300102, product::Status::installed);
    applyList (300102, reply);
    // A copy, not a reference: the product's own list is cleared below.
    const auto fromService = p.files;
    ASSERT_FALSE (fromService.empty());

    manager->writeCachedFileList (300102, reply);
    // Files and total are wiped so that what is found later must have come from the cache. The
    // addresses are left in place, to see that loading removes them.
    p.files.clear();
    p.totalLength = 0;
    manager->loadCachedFileList (300102);
    // The first event came from applyList, the second is the cached list.
    ASSERT_TRUE (waitUntil ([this] { return recorder.count ("fileList:300102") == 2; }));

    ASSERT_EQ (p.files.size(), fromService.size());
    for (size_t i = 0; i < p.files.size(); ++i)
    {
        EXPECT_EQ (p.files[i].name, fromService[i].name);
        EXPECT_EQ (p.files[i].crc32c, fromService[i].crc32c);
        EXPECT_EQ (p.files[i].modified, fromService[i].modified);
    }
    EXPECT_TRUE (p.urls.empty());
    EXPECT_GT (p.totalLength, 0);
}
