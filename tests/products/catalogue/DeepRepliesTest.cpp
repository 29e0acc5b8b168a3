// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of reply the program reads, given a member nested 100,000 deep and handed to the reader that takes it
// in: refused with one log line naming it before anything recursive (serialising, copying) touches it, nothing of
// it used, written or cached, and the program goes on. The same reply without that member is taken in, so the depth
// alone is what is refused.
#include "support/ServiceTestBase.h"
#include "products/ProductTestSupport.h"

#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Network/CrashReporter.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "products/update/AutoUpdater.h"
#include "support/ReferenceService.h"

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
constexpr int tapeMemories = 300104;

/** The object with a first member "deep", an array nested 100,000 deep: well-formed JSON, only too deep. */
juce::String withDeepMember (const juce::String& object)
{
    const auto text = object.trimStart();
    jassert (text.startsWithChar ('{') && ! text.substring (1).trimStart().startsWithChar ('}'));
    constexpr int depth = 100000;
    return "{\"deep\": " + juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth) + ", "
           + text.substring (1);
}

/** Every file below the data folder with its size and checksum: whatever a reply's body could have left. Not the log,
    nor the cookies, which follow the reply's headers. */
juce::StringArray dataFolderFiles()
{
    const auto folder = Talvo::applicationDataFolder();
    juce::StringArray files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
    {
        juce::MemoryBlock bytes;
        if (! f.isAChildOf (folder.getChildFile ("log")) && ! f.getFileName().startsWith ("cookies_")
            && f.loadFileAsData (bytes))
            files.add (f.getRelativePathFrom (folder) + " " + juce::String (bytes.getSize()) + " "
                       + juce::String::toHexString ((juce::int64) Talvo::calculateCrc32c (bytes)));
    }
    files.sort (false);
    return files;
}

/** The lines of the log that hold the text, display names read with plain spaces for their no-break ones. */
int logLinesNaming (const juce::String& text)
{
    int n = 0;
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        n += entry.text.replaceCharacter (juce::juce_wchar (0xa0), ' ').contains (text) ? 1 : 0;
    return n;
}
} // namespace

/** A signed-in product manager with the demo catalogue loaded and a fetcher of product lists, on the suite's
    service. Its members are open to the table's functions. */
class DeepReplies : public TestSupport::WithReferenceService<ManagerTest>
{
public:
    struct Kind
    {
        const char* name;
        const char* refused;                                   // the log line that names the refused reply
        juce::String (*usualReply) (DeepReplies&);             // as the service sends it
        void (*offer) (DeepReplies&, const juce::String&);     // puts it where its reader finds it, unless null
        bool (*isTakenIn) (DeepReplies&, const juce::String&); // runs the reader: true when it took the reply in
    };

    using ManagerTest::login;
    using ManagerTest::manager;
    using WithReferenceService::service;

    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE (service.resetControl());
        useDriveCAlone();
        start();
        ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login));
        ASSERT_TRUE (loadCatalogue());
        ASSERT_TRUE (manager->hasProduct (tapeMemories));
        manager->setAutoUpdate (false); // what is pending from now on is the fetcher's alone
        ASSERT_TRUE (waitUntil ([this] { return ! manager->hasPendingTasks(); }, 20000));
        // The load's migrations end on the general pool and save the settings on the file's own thread: all of it on
        // disk before a case takes stock of the data folder.
        ASSERT_TRUE (settleGeneralPool (*manager));
        ASSERT_TRUE (settings.save());
        metadata = std::make_unique<Metadata> (*manager, *login, root());
        Talvo::Logging::deleteInstance();
    }

    void TearDown() override
    {
        metadata.reset();
        ManagerTest::TearDown();
        driveList.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    /** Loads the catalogue afresh, as a new sign-in does; true once its reply has been handled. */
    [[nodiscard]] bool loadCatalogue()
    {
        manager->reset();
        recorder.actions.clear();
        manager->refreshProducts();
        return waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000);
    }

    static juce::String serviceBody (const juce::String& path)
    {
        return service.fetch (path, { "Cookie: " + service.sessionCookie() }).body;
    }

    static juce::File cachedList() { return ProductManager::getCachedFileListFile (tapeMemories); }

    /** The product's file list applied from the text, as its reader does; true when it was accepted and applied. */
    bool applies (const juce::String& text, ProductManager::FileListSource source)
    {
        const auto applied = recorder.count ("fileList:" + juce::String (tapeMemories));
        return manager->updateFileList (tapeMemories, text, source)
               && waitUntil ([&] { return recorder.count ("fileList:" + juce::String (tapeMemories)) > applied; });
    }

    std::unique_ptr<Metadata> metadata;
};

const DeepReplies::Kind replyKinds[] = {
    { "sign_in", "Refused a reply from the account service",
      [] (DeepReplies&)
      { return DeepReplies::service.post ("/login/lumora/", "username=demo%40talvo.test&password=lumora-demo").body; },
      [] (DeepReplies&, const juce::String& reply)
      { ASSERT_TRUE (DeepReplies::service.serveBody ("/login/*", reply)); },
      [] (DeepReplies& t, const juce::String&)
      {
          bool done = false;
          t.login->loginWithCredentials ("demo@talvo.test", "lumora-demo", {}, [&done] (auto) { done = true; });
          return waitUntil ([&done] { return done; }, 20000) && t.login->getLastError().empty();
      } },
    { "product_list", "Refused the product list of Tape Memories",
      [] (DeepReplies&) { return DeepReplies::serviceBody ("/products/list/windows/300104.json"); },
      [] (DeepReplies&, const juce::String& reply)
      {
          ASSERT_TRUE (DeepReplies::service.serveBody ("/products/list/windows/300104.json", reply));
          (void) DeepReplies::cachedList().deleteFile();
      },
      [] (DeepReplies& t, const juce::String&)
      {
          EXPECT_FALSE (t.metadata->requestProductJson (t.manager->getProduct (tapeMemories), {}));
          return waitUntil ([&t] { return t.manager->getPendingTasks() == 0; }, 30000)
                 && DeepReplies::cachedList().existsAsFile();
      } },
    { "file_list", "Refused the file list of product 300104",
      [] (DeepReplies&) { return DeepReplies::serviceBody ("/products/urls/3.0.22/windows/300104/"); }, nullptr,
      [] (DeepReplies& t, const juce::String& reply)
      { return t.applies (reply, ProductManager::FileListSource::productJob); } },
    { "file_list_kept_as_the_cached_copy", "Refused the file list of product 300104",
      [] (DeepReplies&) { return DeepReplies::serviceBody ("/products/urls/3.0.22/windows/300104/"); },
      [] (DeepReplies&, const juce::String&) { (void) DeepReplies::cachedList().deleteFile(); },
      [] (DeepReplies& t, const juce::String& reply)
      {
          t.manager->writeCachedFileList (tapeMemories, reply);
          return DeepReplies::cachedList().existsAsFile();
      } },
    { "cached_copy_read_back", "Refused the cached file list of product 300104",
      [] (DeepReplies&) { return DeepReplies::serviceBody ("/products/list/windows/300104.json"); },
      [] (DeepReplies&, const juce::String& reply)
      {
          ASSERT_TRUE (DeepReplies::cachedList().getParentDirectory().createDirectory());
          ASSERT_TRUE (DeepReplies::cachedList().replaceWithText (reply));
      },
      [] (DeepReplies& t, const juce::String&) {
          return t.applies (DeepReplies::cachedList().loadFileAsString(), ProductManager::FileListSource::cachedCopy);
      } },
    { "update_offer", "Refused an update reply",
      [] (DeepReplies&)
      { return juce::String (R"({"version": "3.1.0", "url_win": "https://127.0.0.1:9/setup.exe"})"); },
      nullptr,
      [] (DeepReplies&, const juce::String& reply)
      { return ! AutoUpdater::parseUpdateResponse (reply, {}).isEmpty(); } },
    { "crash_upload_answer", "Refused a reply from the crash-report service",
      [] (DeepReplies&) { return juce::String (R"({"status": "success"})"); }, nullptr,
      [] (DeepReplies&, const juce::String& reply)
      { return Talvo::CrashReporter::isSuccessReply (reply.toStdString()); } },
    { "catalogue", "Refused the catalogue", [] (DeepReplies&) { return DeepReplies::serviceBody ("/products/owned/"); },
      [] (DeepReplies&, const juce::String& reply)
      { ASSERT_TRUE (DeepReplies::service.serveBody ("/products/owned/", reply)); },
      [] (DeepReplies& t, const juce::String&) { return t.loadCatalogue() && ! t.manager->getProductIds().empty(); } },
};

void PrintTo (const DeepReplies::Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

class DeepReplyKinds : public DeepReplies, public ::testing::WithParamInterface<DeepReplies::Kind>
{
};

TEST_P (DeepReplyKinds, AreRefusedWithOneLogLineAndNothingOfThemKept)
{
    const auto& kind = GetParam();
    const auto usual = kind.usualReply (*this);
    ASSERT_TRUE (usual.trimStart().startsWithChar ('{')) << usual;
    const auto deep = withDeepMember (usual);

    if (kind.offer != nullptr)
    {
        ASSERT_NO_FATAL_FAILURE (kind.offer (*this, deep));
    }
    const auto filesBefore = dataFolderFiles();
    EXPECT_FALSE (kind.isTakenIn (*this, deep));
    EXPECT_EQ (1, logLinesNaming (kind.refused)) << "one line names the refused reply";
    EXPECT_EQ (filesBefore.joinIntoString ("\n"), dataFolderFiles().joinIntoString ("\n")) << "nothing was kept";

    // The same reply without its deep member goes in as ever: the depth alone was refused, and the reader still
    // works.
    if (kind.offer != nullptr)
    {
        ASSERT_NO_FATAL_FAILURE (kind.offer (*this, usual));
    }
    EXPECT_TRUE (kind.isTakenIn (*this, usual));
    EXPECT_EQ (1, logLinesNaming (kind.refused));
}

INSTANTIATE_TEST_SUITE_P (EveryKind, DeepReplyKinds, ::testing::ValuesIn (replyKinds),
                          [] (const auto& info) { return std::string (info.param.name); });
