// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads from end to end without a window: sign-in, catalogue, product lists, a queued expansion downloaded,
// verified and installed, a main product's installer downloaded and run; and the faults of the service on that way.
//
// The suite starts its own reference service, unless LUMORA_TEST_SERVICE_ROOT and LUMORA_TEST_CA_FILE name a
// running instance (signed in with LUMORA_TEST_USER and LUMORA_TEST_PASSWORD); the faults need our own instance.
#include "products/download/DownloadTestSupport.h"
#include "products/folders/FolderTestSupport.h"

#include "Core/ChildProcess.h"
#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Version.h"
#include "Network/CurlManager.h"
#include "products/download/DownloadCompletion.h"
#include "products/catalogue/Metadata.h"
#include "products/folders/PluginLocations.h"
#include "products/ProductActions.h"
#include "support/PrivateSessionBus.h"
#include "support/ReferenceService.h"
#include "support/ScopedMount.h"

using namespace DownloadTests;
using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
bool usesExternalService()
{
    return environment ("LUMORA_TEST_SERVICE_ROOT").isNotEmpty() && environment ("LUMORA_TEST_CA_FILE").isNotEmpty();
}

juce::String action (const char* prefix, int id)
{
    return prefix + juce::String (id);
}

/** The object with a first member nested 100,000 deep: well-formed, readable as ever but for its depth. */
juce::String withDeepMember (const juce::String& object)
{
    constexpr int depth = 100000;
    return "{\"deep\": " + juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth) + ", "
           + object.trimStart().substring (1);
}
} // namespace

//==============================================================================
class DownloadTest : public ManagerTest
{
protected:
    static void SetUpTestSuite()
    {
        // The closing toasts go to a notification service of the suite's own, on a bus of its own.
        ASSERT_TRUE (toastBus.start());
        if (usesExternalService())
        {
            Talvo::CurlManager::setExtraCaFile (juce::File (environment ("LUMORA_TEST_CA_FILE")));
            return;
        }
        ASSERT_TRUE (service.start());
        Talvo::CurlManager::setExtraCaFile (service.caFile());
    }

    static void TearDownTestSuite()
    {
        Talvo::CurlManager::setExtraCaFile ({});
        service.stop();
        toastBus.stop();
    }

    void SetUp() override
    {
        ManagerTest::SetUp();
        toastBus.server.clearCalls();
        if (! usesExternalService())
        {
            ASSERT_TRUE (service.resetControl());
        }

        useDriveCAlone();

        start();
        signIn();
        manager->refreshProducts();
        ASSERT_TRUE (waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000));
        ASSERT_TRUE (manager->hasProduct (tapeMemories));

        // The product lists tell the products' states.
        metadata = std::make_unique<Metadata> (*manager, *login, root());
        for (const auto id : manager->getProductIds())
            (void) metadata->requestProductJson (manager->getProduct (id), {});
        ASSERT_TRUE (waitUntil ([this] { return manager->getPendingTasks() == 0; }, 30000));
        ASSERT_TRUE (waitUntil (
            [this] { return product().status == product::Status::notInstalled && product().isIdle(); }, 20000));
        recorder.actions.clear();
        recorder.events.clear();
    }

    void TearDown() override
    {
        metadata.reset();
        ManagerTest::TearDown();
        driveList.reset();
    }

    juce::String root() const override
    {
        return usesExternalService() ? environment ("LUMORA_TEST_SERVICE_ROOT") : service.rootAddress();
    }

    void signIn()
    {
        const auto user = usesExternalService() ? environment ("LUMORA_TEST_USER") : juce::String ("demo@talvo.test");
        const auto password =
            usesExternalService() ? environment ("LUMORA_TEST_PASSWORD") : juce::String ("lumora-demo");
        bool signedIn = false;
        login->loginWithCredentials (user, password, {}, [&signedIn] (auto) { signedIn = true; });
        ASSERT_TRUE (waitUntil ([&signedIn] { return signedIn; }, 20000));
        ASSERT_EQ (login->getLastError(), "");
    }

    product::Instance& product (int id = tapeMemories) { return manager->getProduct (id); }

    /** Queues the download and waits for its completion. */
    [[nodiscard]] bool download (int id = tapeMemories)
    {
        manager->queueDownload (id, false);
        return waitUntil ([this, id] { return hasEnded (id); }, 120000);
    }

    /** True once the product's download has ended: "flash:finished:" or "flash:cancel:", or "flash:failed:" with
        the product idle again (only the completion makes a downloaded product idle). */
    bool hasEnded (int id)
    {
        return recorder.actions.contains (action (ProductAction::flashFinished, id))
               || recorder.actions.contains (action (ProductAction::flashCancel, id))
               || (recorder.actions.contains (action (ProductAction::flashFailed, id)) && product (id).isIdle());
    }

    /** The product's action strings in order. */
    juce::StringArray actionsOf (int id) const
    {
        juce::StringArray found;
        for (const auto& a : recorder.actions)
            if (a.endsWith (":" + juce::String (id)))
                found.add (a);
        return found;
    }

    /** Every listed file lies under its name with its size, CRC-32C and (when listed) time. */
    void expectFilesInPlace (const product::Instance& p)
    {
        ASSERT_FALSE (p.files.empty());
        for (const auto& file : p.files)
        {
            SCOPED_TRACE (file.name);
            const juce::File onDisk (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str())));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (onDisk.loadFileAsData (bytes));
            EXPECT_EQ ((juce::int64) bytes.getSize(), file.size);
            EXPECT_EQ (Talvo::calculateCrc32c (bytes), (juce::uint32) file.crc32c);
            if (file.modified != juce::Time())
            {
                EXPECT_EQ (onDisk.getLastModificationTime().toMilliseconds() / 1000,
                           file.modified.toMilliseconds() / 1000);
            }
        }
    }

    /** No temporary sibling is left beside the product's files. */
    void expectNoPartialFiles (const product::Instance& p)
    {
        for (const auto& file : p.files)
        {
            const juce::File onDisk (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str())));
            for (const auto& entry :
                 onDisk.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.partial-*"))
                ADD_FAILURE() << entry.getFullPathName();
        }
    }

    /** The Notify calls the notification service has received, once at least one has. */
    static juce::Array<juce::var> shownToasts()
    {
        (void) waitUntil ([] { return ! toastBus.server.calls ("Notify").isEmpty(); });
        return toastBus.server.calls ("Notify");
    }

    inline static TestSupport::ReferenceService service;
    inline static TestSupport::PrivateSessionBus toastBus;
    std::unique_ptr<Metadata> metadata;
};

/** Faults need our own service's control endpoint. */
class DownloadFaultTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        if (usesExternalService())
            GTEST_SKIP() << "needs: the suite's own service, the only one where faults are scripted";
        DownloadTest::SetUp();
    }

    /** Kills a second process in the middle of Tape Memories' download, with a preset half-received and others in
        place, and starts this run again from the catalogue: the product verified from its cached list, automatic
        updates off. The folder of the half-received preset. */
    void killADownloadMidway (juce::File& presetFolder)
    {
        // One file crawls once, so that the process dies with it half-received while others are in place.
        ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "trickle=2000x1"));

        Talvo::ChildProcess child;
        {
            const ScopedEnvironment serviceRoot ("LUMORA_TEST_SERVICE_ROOT", service.rootAddress());
            const ScopedEnvironment ca ("LUMORA_TEST_CA_FILE", service.caFile().getFullPathName());
            const ScopedEnvironment user ("LUMORA_TEST_USER", "demo@talvo.test");
            const ScopedEnvironment password ("LUMORA_TEST_PASSWORD", "lumora-demo");
            ASSERT_TRUE (child.start (
                juce::StringArray { TestSupport::binaryFolder().getChildFile ("download_helper").getFullPathName(),
                                    "--gtest_filter=DownloadChild.DownloadsUntilKilled" },
                Talvo::ChildProcess::Output::capturedWithErrors));
        }

        // The product's list is the parent's too: both share the sandbox's data folder.
        const juce::File presets (manager->expandPlaceholders ("$pellar$/Presets/Tape Memories"));
        // The crawling file is the list's first; its half-received copy, not a quick file's passing one, must be there.
        const auto list = service.fetch ("/products/urls/3.0.22/windows/300104/", { login->getCookieHeader().trim() });
        ASSERT_EQ (list.status, 200);
        const auto crawling = juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (
            nlohmann::json::parse (list.body.toStdString())["files"][0]["NAME"].get<std::string>().c_str())));
        ASSERT_EQ (crawling.getParentDirectory(), presets);
        const auto partialAndWhole = [&presets, &crawling]
        {
            return ! presets.findChildFiles (juce::File::findFiles, false, crawling.getFileName() + ".partial-*")
                         .isEmpty()
                   && presets.getNumberOfChildFiles (juce::File::findFiles, "*.plr") > 0;
        };
        ASSERT_TRUE (waitUntil (partialAndWhole, 60000)) << child.readAllOutput (0);
        ASSERT_TRUE (child.kill()); // SIGKILL: nothing of the child's runs any more
        (void) child.waitForExit (TestSupport::hangBoundMs);

        // A restart: a new run signs in, loads the catalogue and the product lists (no automatic updates, which would
        // fetch the rest).
        start();
        manager->setAutoUpdate (false);
        signIn();
        manager->refreshProducts();
        ASSERT_TRUE (waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000));
        metadata = std::make_unique<Metadata> (*manager, *login, root());
        for (const auto id : manager->getProductIds())
            (void) metadata->requestProductJson (manager->getProduct (id), {});
        ASSERT_TRUE (waitUntil ([this] { return manager->getPendingTasks() == 0; }, 30000));
        ASSERT_TRUE (verifyFromCachedList (*manager, recorder, tapeMemories));
        presetFolder = presets;
    }
};

//==============================================================================
TEST_F (DownloadTest, AnExpansionIsDownloadedVerifiedAndInstalled)
{
    const auto sessionBefore = manager->getSessionNumber();
    ASSERT_TRUE (download());

    const juce::StringArray expected { action (ProductAction::flashQueued, tapeMemories),
                                       action (ProductAction::flashDownload, tapeMemories),
                                       action (ProductAction::flashFinished, tapeMemories) };
    EXPECT_EQ (actionsOf (tapeMemories), expected);

    const auto& p = product();
    EXPECT_EQ (p.status, product::Status::installed);
    EXPECT_EQ (p.queueState, product::QueueState::idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    expectFilesInPlace (p);
    expectNoPartialFiles (p);
    EXPECT_EQ (logLinesWith (p.displayName + ": Download completed successfully"), 1);
    EXPECT_EQ (logLinesWith ("Download Attempt 2"), 0);

    // The cached copy of the list carries no addresses.
    const auto cached = ProductManager::getCachedFileListFile (tapeMemories);
    ASSERT_TRUE (cached.existsAsFile());
    EXPECT_FALSE (cached.loadFileAsString().contains ("\"urls\""));

    // The closing toast ran once the queue had emptied: a new download session began.
    EXPECT_TRUE (waitUntil ([&] { return manager->getSessionNumber() == sessionBefore + 1; }));
    EXPECT_EQ (manager->getDownloadSpeed(), 0.0);

    // It reached the desktop once, titled as the application shows it, naming the product as the catalogue spells
    // it (its "_" a no-break space).
    const auto toasts = shownToasts();
    ASSERT_EQ (toasts.size(), 1);
    EXPECT_EQ (toasts[0]["app_name"].toString(), juce::String ("Talvo Lumora"));
    EXPECT_EQ (toasts[0]["summary"].toString(), juce::String ("Download Complete"));
    EXPECT_EQ (toasts[0]["body"].toString(),
               juce::String (juce::CharPointer_UTF8 ("Tape\xc2\xa0Memories has completed downloading.")));
}

TEST_F (DownloadTest, AMainProductsInstallerIsDownloadedRunAndTheProductEndsInstalled)
{
    constexpr int editor = 251439; // installer only
    ASSERT_TRUE (waitUntil (
        [this] { return product (editor).status == product::Status::notInstalled && product (editor).isIdle(); },
        20000));

    // A VST2 folder of the sandbox, with a blank as the defaults have; the stand-in logs its arguments there.
    const auto vst2 = sandbox.root().getChildFile ("VST Plugins");
    ASSERT_TRUE (vst2.createDirectory());
    manager->setVst2Folder (vst2.getFullPathName(), false, {});
    const auto standInLog = sandbox.root().getChildFile ("installer arguments.log");
    const ScopedEnvironment logVariable ("LUMORA_STANDIN_LOG", standInLog.getFullPathName());

    const auto& p = product (editor);
    const auto name = p.displayName + " " + juce::String (p.version);
    ASSERT_TRUE (download (editor));
    ASSERT_TRUE (waitUntil (
        [&] { return p.status == product::Status::installed && p.isIdle() && manager->getQueueSize() == 0; }, 30000))
        << p.status;

    // The installer arrived whole and ran once, silently, with the VST2 folder as its target.
    ASSERT_FALSE (p.files.empty());
    for (const auto& file : p.files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str())))
                         .loadFileAsData (bytes));
        EXPECT_EQ (Talvo::calculateCrc32c (bytes), (juce::uint32) file.crc32c);
    }
    EXPECT_EQ ("Pellar Editor 5.3.8 [/verysilent] [/sp-] [/DIR=\"" + vst2.getFullPathName() + "\"]\n",
               standInLog.loadFileAsString());

    const auto start = recorder.actions.indexOf (ProductAction::installStart + name);
    const auto finished = recorder.actions.indexOf (ProductAction::installFinished);
    EXPECT_GE (start, 0) << recorder.actions.joinIntoString (", ");
    EXPECT_GT (finished, start);
    juce::StringArray installActions;
    for (const auto& a : recorder.actions)
        if (a.startsWith ("install:"))
            installActions.add (a);
    const juce::StringArray oneRun { ProductAction::installStart + name,
                                     juce::String (ProductAction::installFinished) };
    EXPECT_EQ (installActions, oneRun);
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFailed, editor)));
    EXPECT_EQ (recorder.count ("error:" + name + " failed to install."), 0);

    // The family's plug-ins learn where the VST2 library lies and which version is installed, once the file's own
    // writer has saved it.
    const auto family = juce::String (p.family);
    EXPECT_TRUE (waitUntil (
        [&]
        { return ManagerTest::familySettings (family).get ("/version", juce::String()) == juce::String (p.version); },
        20000));
    const auto familySettings = ManagerTest::familySettings (family);
    EXPECT_EQ (familySettings.get ("/vst2path", juce::String()), vst2.getFullPathName());
    EXPECT_EQ (familySettings.get ("/version", juce::String()), juce::String (p.version));

    // The stand-in placed the plug-in files (an editor has no AAX bundle), each of the product's version.
    const auto files = getInstalledPluginFiles ({ juce::String (p.family), p.displayName, manager->vst2Folder });
    juce::StringArray installed;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.type);
        if (! file.exists)
            continue;
        installed.add (file.type);
        EXPECT_EQ (file.version, juce::String (p.version)) << file.file.getFullPathName();
    }
    EXPECT_EQ (installed, juce::StringArray ({ "VST", "VST3" }));
    EXPECT_TRUE (vst2.getChildFile ("Pellar.dll").existsAsFile());
    EXPECT_EQ (p.status, product::Status::installed);
}

//==============================================================================
/** How a product file comes to be stale while its size and time still look right: the cases' names. */
class StaleFileTest : public DownloadFaultTest, public ::testing::WithParamInterface<const char*>
{
protected:
    product::Filesystem::File* listedFile (const juce::String& ending)
    {
        for (auto& file : product().files)
            if (juce::String::fromUTF8 (file.name.c_str()).endsWith (ending))
                return &file;
        return nullptr;
    }

    juce::File onDisk (const product::Filesystem::File& file)
    {
        return juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str())));
    }
};

TEST_P (StaleFileTest, IsFetchedAgainAndOnlyThenIsTheProductInstalled)
{
    ASSERT_TRUE (download());
    ASSERT_EQ (product().status, product::Status::installed);
    const juce::String how (GetParam());

    juce::String stale;
    if (how == "a_byte_changed_found_by_the_deep_check")
    {
        // One byte of a sample with a listed time changes; its size and time stay.
        stale = "Noise/wow.wav";
        const auto* file = listedFile (stale);
        ASSERT_NE (file, nullptr);
        const auto path = onDisk (*file);
        const auto time = path.getLastModificationTime();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (path.loadFileAsData (bytes));
        static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x10;
        ASSERT_TRUE (path.replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (path.setLastModificationTime (time));

        Talvo::Logging::deleteInstance();
        manager->verifyProduct (tapeMemories, true, false);
        ASSERT_TRUE (waitUntil (
            [this] { return product().status == product::Status::updateNeeded && product().isIdle(); }, 20000));
        EXPECT_EQ (logLinesWith (product().displayName + ": Content mismatch: 1"), 1);
    }
    else
    {
        // The maker publishes new bytes for a sample of the same size, listed without a time.
        stale = "Noise/hiss.wav";
        ASSERT_TRUE (service.setFixture ("catalogue", "updated"));
        product().status = product::Status::updateNeeded; // as the product list of the newer version tells
        if (how == "its_listing_changed_with_no_checksum_kept")
        {
            // As installed by a run that kept no checksums: the check reads the content.
            for (auto& file : product().files)
                file.installedCrc32c = product::Filesystem::File::unknownCrc;
            ASSERT_TRUE (juce::File (ProductManager::getCachedFileListFile (tapeMemories)
                                         .getFullPathName()
                                         .replace (".json", ".installed.json"))
                             .deleteFile());
        }
    }

    recorder.actions.clear();
    const auto fetchesBefore = service.requestLog ("/files/*")["requests"].size();
    ASSERT_TRUE (download());

    EXPECT_EQ (product().status, product::Status::installed);
    const auto* file = listedFile (stale);
    ASSERT_NE (file, nullptr);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (onDisk (*file).loadFileAsData (bytes));
    EXPECT_EQ (Talvo::calculateCrc32c (bytes), (juce::uint32) file->crc32c) << "the stale bytes stayed";
    expectFilesInPlace (product());
    EXPECT_GT (service.requestLog ("/files/*")["requests"].size(), fetchesBefore);

    // A later check judges it by what was fetched: the product stays installed.
    verifyFromCachedList (*manager, recorder, tapeMemories);
    EXPECT_EQ (product().status, product::Status::installed);
}

INSTANTIATE_TEST_SUITE_P (Table, StaleFileTest,
                          ::testing::Values ("a_byte_changed_found_by_the_deep_check", "its_listing_changed",
                                             "its_listing_changed_with_no_checksum_kept"),
                          [] (const auto& info) { return std::string (info.param); });

TEST (DownloadCompleteText, NamesTheFirstTwoAndCountsTheRest)
{
    const struct
    {
        juce::StringArray names;
        const char* text;
    } cases[] = {
        { {}, "" },
        { { "A" }, "A has completed downloading." },
        { { "A", "B" }, "A and B have completed downloading." },
        { { "A", "B", "C" }, "A, B and 1 other have completed downloading." },
        { { "A", "B", "C", "D" }, "A, B and 2 others have completed downloading." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.names.joinIntoString (","));
        EXPECT_EQ (getDownloadCompleteText (c.names), c.text);
    }
}

//==============================================================================
TEST_F (DownloadFaultTest, TheFileListAddressAndTheUserAgentCarryTheApplicationsVersion)
{
    ASSERT_TRUE (download());

    const auto lists = service.requestLog ("/products/urls/*")["requests"];
    ASSERT_EQ (lists.size(), 1);
    EXPECT_EQ (lists[0]["path"].toString(),
               juce::String ("/products/urls/") + Talvo::applicationVersion + "/windows/300104/");

    const auto files = service.requestLog ("/files/*")["requests"];
    ASSERT_GT (files.size(), 0);
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ (files[i]["headers"]["user-agent"].toString(), juce::String ("lumora/") + Talvo::applicationVersion)
            << files[i]["path"].toString();
}

TEST_F (DownloadFaultTest, AWrongChecksumOnceIsFetchedAgainInTheNextRound)
{
    ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "corrupt,count=1"));
    ASSERT_TRUE (download());

    EXPECT_EQ (logLinesWith ("wrong crc: "), 1);
    EXPECT_EQ (logLinesWith ("Download Attempt 2"), 1);
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)));
    EXPECT_EQ (product().status, product::Status::installed);
    expectFilesInPlace (product());
    expectNoPartialFiles (product());
}

TEST_F (DownloadFaultTest, AlwaysAWrongChecksumFailsAfterFiveRounds)
{
    ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "corrupt"));
    ASSERT_TRUE (download());

    EXPECT_EQ (logLinesWith ("wrong crc: "), 5);
    EXPECT_EQ (logLinesWith ("Download Attempt 5"), 1);
    EXPECT_TRUE (
        waitUntil ([this] { return recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)); }));
    EXPECT_TRUE (recorder.events.contains ("error:Failed to download \"" + product().displayName + "\"."));
    EXPECT_EQ (logLinesWith (product().displayName + ": Download completed successfully"), 0);
    EXPECT_NE (product().status, product::Status::installed);

    // The file with the wrong bytes never stands under its name.
    const auto& broken = product().files.front();
    EXPECT_FALSE (juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (broken.name.c_str()))).exists());
    expectNoPartialFiles (product());
}

TEST_F (DownloadFaultTest, AForbiddenFileEndsTheDownloadAtOnce)
{
    ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "status=403"));
    ASSERT_TRUE (download());

    EXPECT_EQ (logLinesWith (product().displayName + ": Failed to download"), 1);
    EXPECT_EQ (logLinesWith ("Download Attempt 2"), 0);
    EXPECT_EQ (service.requestLog ("/files/*/300104/0/*")["requests"].size(), 1) << "no retry";
    EXPECT_TRUE (
        waitUntil ([this] { return recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)); }));
    EXPECT_NE (product().status, product::Status::installed);
}

/** A download of Tape Memories that fails, queued in one batch with one of Pellar Essentials that arrives. */
struct FailureCase
{
    const char* name;
    const char* path;  // scripted there
    const char* fault; // the fault, or the body served instead of the list
    bool isBody = false;
    int listTimeoutMs = 30000;
    const char* logged = ""; // a line of the failure
};

void PrintTo (const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadFailureTest : public DownloadFaultTest, public ::testing::WithParamInterface<FailureCase>
{
};

// A failure is reported as one and is no completion: no "flash:finished:", no success line, and the closing toast
// names only what did arrive.
TEST_P (DownloadFailureTest, IsReportedAndLeftOutOfTheClosingToast)
{
    const auto& c = GetParam();
    const auto& arrives = product (essentials);
    ASSERT_TRUE (
        waitUntil ([&] { return arrives.status == product::Status::notInstalled && arrives.isIdle(); }, 20000));
    if (c.isBody)
        ASSERT_TRUE (service.serveBody (c.path, c.fault, 0));
    else
        ASSERT_TRUE (service.scriptFault (c.path, c.fault));
    manager->fileListTimeoutMs = c.listTimeoutMs;

    // One batch: both are queued before either can end.
    const auto sessionBefore = manager->getSessionNumber();
    manager->queueDownload (tapeMemories, false);
    manager->queueDownload (essentials, false);
    for (const auto id : { tapeMemories, essentials })
        ASSERT_TRUE (waitUntil ([&] { return hasEnded (id); }, 120000)) << id;
    ASSERT_TRUE (waitUntil ([&] { return manager->getSessionNumber() == sessionBefore + 1; }));

    const juce::StringArray failedActions { action (ProductAction::flashQueued, tapeMemories),
                                            action (ProductAction::flashDownload, tapeMemories),
                                            action (ProductAction::flashFailed, tapeMemories) };
    EXPECT_EQ (actionsOf (tapeMemories).joinIntoString (", "), failedActions.joinIntoString (", "));
    EXPECT_NE (product().status, product::Status::installed);
    EXPECT_EQ (logLinesWith (product().displayName + ": Download completed successfully"), 0);
    EXPECT_GE (logLinesWith (c.logged), 1) << c.logged;
    EXPECT_EQ (arrives.status, product::Status::installed);
    EXPECT_TRUE (recorder.actions.contains (action (ProductAction::flashFinished, essentials)));

    const auto toasts = shownToasts();
    ASSERT_EQ (toasts.size(), 1);
    EXPECT_EQ (toasts[0]["summary"].toString(), juce::String ("Download Complete"));
    EXPECT_EQ (toasts[0]["body"].toString(), juce::String ("Pellar Essentials has completed downloading."));
}

const FailureCase failureCases[] = {
    { "file_forbidden", "/files/*/300104/0/*", "status=403", false, 30000, ": Failed to download" },
    { "list_unauthorised", "/products/urls/*/300104/", "status=401", false, 30000, "file list request answered 401" },
    { "list_server_error", "/products/urls/*/300104/", "status=500", false, 30000, "file list request answered 500" },
    { "list_cut_off", "/products/urls/*/300104/", "reset=20", false, 30000, "file list request answered" },
    { "list_not_a_list", "/products/urls/*/300104/", "{\"urls\": {}}", true, 30000, "file list not readable" },
    // The limit holds for every list of the batch: the other product's must arrive well within it under load.
    { "list_too_slow", "/products/urls/*/300104/", "trickle=20", false, 6000, "file list request timed out" },
};

INSTANTIATE_TEST_SUITE_P (Table, DownloadFailureTest, ::testing::ValuesIn (failureCases),
                          [] (const auto& info) { return std::string (info.param.name); });

/** How a download is ended from outside while its file list trickles in. */
class DownloadStopTest : public DownloadFaultTest, public ::testing::WithParamInterface<const char*>
{
};

// Ending a download while its file list trickles in ends the request at once: the call returns without waiting for
// the job's time-out, the job is not left running, and the download is a cancel, never a failure or a completion.
// So is the download queued behind it that a stop takes away before it ran.
TEST_P (DownloadStopTest, DuringATricklingFileListReturnsPromptly)
{
    const juce::String how (GetParam());
    const auto list = service.fetch ("/products/urls/3.0.22/windows/300104/", { login->getCookieHeader().trim() });
    ASSERT_EQ (list.status, 200);
    ASSERT_GT (list.body.getNumBytesAsUTF8(), 3000) << "the trickle would end within the wait";
    ASSERT_TRUE (service.scriptFault ("/products/urls/*/300104/", "trickle=200"));
    ASSERT_TRUE (waitUntil (
        [this]
        { return product (essentials).status == product::Status::notInstalled && product (essentials).isIdle(); }));

    manager->queueDownload (tapeMemories, false);
    manager->queueDownload (essentials, false);
    ASSERT_TRUE (
        waitUntil ([this] { return service.requestLog ("/products/urls/*/300104/")["requests"].size() > 0; }, 20000));
    ASSERT_TRUE (
        waitUntil ([this] { return recorder.actions.contains (action (ProductAction::flashDownload, tapeMemories)); }));
    ASSERT_FALSE (hasEnded (tapeMemories));

    const TestSupport::WorkingTime call;
    if (how == "cancel")
        manager->cancelDownload (tapeMemories, false);
    else if (how == "stop")
        manager->stop();
    else
        manager->reset();
    const auto elapsed = call.elapsedMs();

    // Well below the 5 s a stop waits for a job before it logs that the job did not stop in time.
    EXPECT_LT (elapsed, 3000.0);
    EXPECT_EQ (logLinesWith ("did not stop in time"), 0);

    if (how == "reset")
    {
        // Whatever the jobs posted on their way out arrives before this, and finds no product to report on.
        bool drained = false;
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        ASSERT_TRUE (waitUntil ([&drained] { return drained; }));
        EXPECT_FALSE (manager->hasProduct (tapeMemories));
        EXPECT_EQ (logLinesWith ("Download completed successfully"), 0);
        const juce::StringArray told { action (ProductAction::flashQueued, tapeMemories),
                                       action (ProductAction::flashQueued, essentials),
                                       action (ProductAction::flashDownload, tapeMemories) };
        EXPECT_EQ (recorder.actions.joinIntoString (", "), told.joinIntoString (", "));
        return;
    }

    ASSERT_TRUE (waitUntil ([this] { return hasEnded (tapeMemories) && hasEnded (essentials); }, 120000));
    EXPECT_TRUE (recorder.actions.contains (action (ProductAction::flashCancel, tapeMemories)));
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)));
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFinished, tapeMemories)));
    EXPECT_EQ (logLinesWith (product().displayName + ": Download completed successfully"), 0);
    EXPECT_TRUE (product().isIdle());

    if (how == "stop")
    {
        EXPECT_TRUE (recorder.actions.contains (action (ProductAction::flashCancel, essentials)));
        EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFinished, essentials)));
        EXPECT_EQ (manager->getQueueSize(), 0);

        // Downloaded again on its own, it is all the next toast names.
        recorder.actions.clear();
        ASSERT_TRUE (download (essentials));
    }
    EXPECT_TRUE (recorder.actions.contains (action (ProductAction::flashFinished, essentials)));

    // The closing toast names only what arrived: the ended download is no part of it.
    const auto toasts = shownToasts();
    ASSERT_EQ (toasts.size(), 1);
    EXPECT_EQ (toasts[0]["body"].toString(), juce::String ("Pellar Essentials has completed downloading."));
}

INSTANTIATE_TEST_SUITE_P (Table, DownloadStopTest, ::testing::Values ("cancel", "stop", "reset"),
                          [] (const auto& info) { return std::string (info.param); });

TEST_F (DownloadFaultTest, AnInstallerWithoutAddressIsMissingAndTheDownloadFails)
{
    constexpr int editor = 251439; // installer only
    ASSERT_TRUE (waitUntil (
        [this] { return product (editor).status == product::Status::notInstalled && product (editor).isIdle(); },
        20000));

    // The list as the service sends it, without any address.
    auto reply = service.fetch ("/products/urls/3.0.22/windows/251439/", { login->getCookieHeader().trim() });
    ASSERT_EQ (reply.status, 200);
    auto document = nlohmann::json::parse (reply.body.toStdString());
    ASSERT_FALSE (document["urls"].empty());
    document["urls"] = nlohmann::json::object();
    ASSERT_TRUE (service.serveBody ("/products/urls/*/251439/", document.dump(), 0));

    ASSERT_TRUE (download (editor));

    const auto& p = product (editor);
    ASSERT_EQ (p.files.size(), 1u);
    EXPECT_EQ (logLinesWith ("Download URL missing for: " + juce::String::fromUTF8 (p.files.front().name.c_str())), 5);
    EXPECT_EQ (logLinesWith ("Download Attempt 5"), 1);
    EXPECT_TRUE (recorder.events.contains ("error:Failed to download \"" + p.displayName + "\"."));
    EXPECT_TRUE (recorder.actions.contains (action (ProductAction::flashFailed, editor)));
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFinished, editor)));
    EXPECT_EQ (logLinesWith (p.displayName + ": Download completed successfully"), 0);
    for (const auto& a : recorder.actions)
        EXPECT_FALSE (a.startsWith (ProductAction::installStart)) << a;
    EXPECT_NE (p.status, product::Status::installed);
}

TEST_F (DownloadFaultTest, PassingFaultsAreRetriedWithinTheRound)
{
    const struct
    {
        const char* fault;
        int requests; // of the faulted file
    } cases[] = { { "status=503x3", 4 }, { "reset=1000,count=1", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        ASSERT_TRUE (service.resetControl()); // ends the sessions too
        signIn();
        ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", c.fault));
        recorder.actions.clear();
        ASSERT_TRUE (download());

        EXPECT_EQ (logLinesWith ("Download Attempt 2"), 0);
        EXPECT_EQ (service.requestLog ("/files/*/300104/0/*")["requests"].size(), c.requests);
        EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)));
        EXPECT_EQ (product().status, product::Status::installed);
        expectFilesInPlace (product());
        expectNoPartialFiles (product());

        // Again from nothing for the next case.
        for (const auto& file : product().files)
            (void) juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str()))).deleteFile();
        manager->verifyProduct (tapeMemories, false, false);
        ASSERT_TRUE (waitUntil (
            [this] { return product().status == product::Status::notInstalled && product().isIdle(); }, 20000));
        Talvo::Logging::deleteInstance();
    }
}

TEST_F (DownloadFaultTest, ARefusedFileListChangesNothing)
{
    ASSERT_TRUE (service.scriptFault ("/products/urls/*", "status=500"));
    const auto filesBefore = product().files.size();
    const auto cached = ProductManager::getCachedFileListFile (tapeMemories);
    const auto cachedBefore = cached.loadFileAsString();
    ASSERT_TRUE (download());

    const juce::StringArray expected { action (ProductAction::flashQueued, tapeMemories),
                                       action (ProductAction::flashDownload, tapeMemories),
                                       action (ProductAction::flashFailed, tapeMemories) };
    EXPECT_EQ (actionsOf (tapeMemories), expected);
    EXPECT_EQ (product().files.size(), filesBefore);
    EXPECT_EQ (cached.loadFileAsString(), cachedBefore);
}

// Lists that serialising or copying would follow down 100,000 levels, past the end of a thread's stack: each is
// refused with a line naming it as it arrives, nothing of either is cached, and the download fails as with any
// unreadable list while the program goes on.
TEST_F (DownloadFaultTest, ListsNestedTooDeeplyAreRefusedAndNothingOfThemIsCached)
{
    const auto productListPath = "/products/list/windows/" + juce::String (tapeMemories) + ".json";
    const auto fileListPath =
        juce::String ("/products/urls/") + Talvo::applicationVersion + "/windows/" + juce::String (tapeMemories) + "/";
    const auto productList = service.fetch (productListPath, { login->getCookieHeader().trim() });
    const auto fileList = service.fetch (fileListPath, { login->getCookieHeader().trim() });
    ASSERT_EQ (200, productList.status);
    ASSERT_EQ (200, fileList.status);
    ASSERT_TRUE (service.serveBody (productListPath, withDeepMember (productList.body), 0));
    ASSERT_TRUE (service.serveBody (fileListPath, withDeepMember (fileList.body), 0));

    // The product list fetched afresh, as on a machine that has none cached yet.
    const auto cached = ProductManager::getCachedFileListFile (tapeMemories);
    ASSERT_TRUE (cached.deleteFile());
    Talvo::Logging::deleteInstance();
    EXPECT_FALSE (metadata->requestProductJson (product(), {}));
    ASSERT_TRUE (waitUntil ([this] { return manager->getPendingTasks() == 0; }, 30000));
    EXPECT_EQ (1, logLinesWith ("Refused the product list of " + product().displayName));
    EXPECT_FALSE (cached.exists());

    const auto filesBefore = product().files.size();
    ASSERT_TRUE (download());
    const juce::StringArray expected { action (ProductAction::flashQueued, tapeMemories),
                                       action (ProductAction::flashDownload, tapeMemories),
                                       action (ProductAction::flashFailed, tapeMemories) };
    EXPECT_EQ (actionsOf (tapeMemories), expected);
    EXPECT_EQ (1, logLinesWith ("Refused the file list of " + product().displayName));
    EXPECT_FALSE (cached.exists()) << "nothing of either list was cached";
    EXPECT_EQ (product().files.size(), filesBefore) << "the product kept its list";
    EXPECT_NE (product().status, product::Status::installed);
    EXPECT_EQ (0, service.requestLog ("/files/*")["requests"].size()) << "no file was asked for";
}

TEST_F (DownloadFaultTest, ACancelDuringATransferStopsIt)
{
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=50"));
    manager->queueDownload (tapeMemories, false);
    ASSERT_TRUE (waitUntil ([this] { return service.requestLog ("/files/*")["requests"].size() > 0; }, 20000));

    manager->cancelDownload (tapeMemories, false);
    EXPECT_EQ (logLinesWith ("A job did not stop in time"), 0);
    ASSERT_TRUE (
        waitUntil ([this] { return recorder.actions.contains (action (ProductAction::flashCancel, tapeMemories)); }));
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)));
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFinished, tapeMemories)));
    EXPECT_EQ (product().queueState, product::QueueState::idle);
    expectNoPartialFiles (product());
}

TEST_F (DownloadFaultTest, AFileWithoutAddressFailsAfterFiveRounds)
{
    // The list as the service sends it, less the address of its first file.
    auto reply = service.fetch ("/products/urls/3.0.22/windows/300104/", { login->getCookieHeader().trim() });
    ASSERT_EQ (reply.status, 200);
    auto document = nlohmann::json::parse (reply.body.toStdString());
    const auto firstName = document["files"][0]["NAME"].get<std::string>();
    const auto firstCrc = document["files"][0]["CRC32C"];
    auto& urls = document["urls"];
    for (auto it = urls.begin(); it != urls.end(); ++it)
    {
        // The keys are the checksums in decimal, signed or unsigned.
        const auto key = std::stoll (it.key());
        if ((juce::uint32) key == (juce::uint32) firstCrc.get<juce::int64>())
        {
            urls.erase (it);
            break;
        }
    }
    ASSERT_TRUE (service.serveBody ("/products/urls/*", document.dump(), 0));
    ASSERT_TRUE (download());

    EXPECT_EQ (logLinesWith ("Download URL missing for: " + juce::String (firstName)), 5);
    EXPECT_TRUE (
        waitUntil ([this] { return recorder.actions.contains (action (ProductAction::flashFailed, tapeMemories)); }));
    EXPECT_NE (product().status, product::Status::installed);
}

TEST_F (DownloadFaultTest, AKilledDownloadLeavesNoTornFile)
{
    juce::File presets;
    killADownloadMidway (presets);
    ASSERT_FALSE (HasFatalFailure());

    EXPECT_NE (product().status, product::Status::installed) << "not installed";
    ASSERT_FALSE (product().files.empty());
    int whole = 0;
    for (const auto& file : product().files)
    {
        SCOPED_TRACE (file.name);
        const juce::File onDisk (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str())));
        if (! onDisk.existsAsFile())
            continue;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (onDisk.loadFileAsData (bytes));
        EXPECT_EQ ((juce::int64) bytes.getSize(), file.size);
        EXPECT_EQ (Talvo::calculateCrc32c (bytes), (juce::uint32) file.crc32c);
        ++whole;
    }
    EXPECT_GT (whole, 0);
    EXPECT_LT (whole, (int) product().files.size());

    // The next download takes away what the killed one left half-received, and completes the product.
    ASSERT_FALSE (presets.findChildFiles (juce::File::findFiles, false, "*.partial-*").isEmpty());
    ASSERT_TRUE (download());
    EXPECT_EQ (product().status, product::Status::installed);
    expectFilesInPlace (product());
    expectNoPartialFiles (product());
    EXPECT_EQ (logLinesWith ("unfinished downloads removed"), 1);
}

TEST_F (DownloadFaultTest, ARemovalAfterAKilledDownloadLeavesNothingOfIt)
{
    juce::File presets;
    killADownloadMidway (presets);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_FALSE (presets.findChildFiles (juce::File::findFiles, false, "*.partial-*").isEmpty());

    ASSERT_TRUE (manager->deleteProduct (tapeMemories));
    ASSERT_TRUE (waitUntil (
        [this] { return recorder.actions.contains (action (ProductAction::flashDelete, tapeMemories)); }, 60000));

    EXPECT_EQ (product().status, product::Status::notInstalled);
    EXPECT_EQ (sandbox.find ("*.partial-*").size(), 0);
    EXPECT_FALSE (presets.exists()) << "the folder its files and temporaries held";
}

TEST_F (DownloadFaultTest, AFullDriveIsReportedAsFull)
{
    // The drive has room for the product when the download begins; something else fills it while one file crawls.
    const auto drive =
        TestSupport::ScopedMount::tmpfs (Talvo::KnownFolders::systemDrive().getChildFile ("Small drive"), "4m");
    if (drive.folder == juce::File())
        GTEST_SKIP() << drive.reason;
    manager->setLibraryFolder ("Pellar", drive.folder, false);
    ASSERT_TRUE (waitUntil ([this] { return manager->getPendingTasks() == 0; }, 30000));
    ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "trickle=2000x1"));

    manager->queueDownload (tapeMemories, false);
    ASSERT_TRUE (waitUntil (
        [&drive] { return ! drive.folder.findChildFiles (juce::File::findFiles, true, "*.partial-*").isEmpty(); },
        60000))
        << recorder.events.joinIntoString (", ");
    {
        juce::FileOutputStream filler (drive.folder.getChildFile ("filler"));
        ASSERT_TRUE (filler.openedOk());
        const juce::MemoryBlock block (64 * 1024, true);
        while (filler.write (block.getData(), block.getSize()) && filler.getPosition() < (8 << 20))
            filler.flush();
    }
    ASSERT_TRUE (waitUntil ([this] { return hasEnded (tapeMemories); }, 120000));

    juce::StringArray reports;
    for (const auto& a : recorder.actions)
        if (a.startsWith (ProductAction::permissionError))
            reports.add (a);
    const auto folder = drive.folder.getFullPathName();
    const juce::StringArray expected { ProductAction::permissionError + folder + ":Failed to download *"
                                       + product().displayName + "*.\n\nThe drive that holds *" + folder
                                       + "* is full.\n\nFree some space on it and try again." };
    EXPECT_EQ (reports, expected) << recorder.actions.joinIntoString ("\n");
}

TEST_F (DownloadFaultTest, AFolderThatCannotBeWrittenCancelsEveryQueuedDownload)
{
    // The downloads run as nobody, in a child process with folders of its own; the library folder is root's.
    const auto own = sandbox.root().getChildFile ("nobody");
    const auto home = own.getChildFile ("home");
    const auto systemDrive = home.getChildFile (".wine/drive_c");
    ASSERT_TRUE (systemDrive.createDirectory());
    ASSERT_TRUE (own.getChildFile ("tmp").createDirectory());
    const auto drives = own.getChildFile ("drives.json");
    ASSERT_TRUE (drives.replaceWithText ("[{\"root\": " + juce::JSON::toString (systemDrive.getFullPathName())
                                         + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
    const auto ca = own.getChildFile ("ca.pem"); // the service's own folder is open to root alone
    ASSERT_TRUE (service.caFile().copyFileTo (ca));
    const auto report = own.getChildFile ("report.json");
    juce::String output;
    ASSERT_EQ (0, TestSupport::runProcess ({ "chown", "-R", "65534:65534", own.getFullPathName() }, &output)) << output;

    const auto library = systemDrive.getChildFile ("Locked library");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_EQ (0, TestSupport::runProcess ({ "chmod", "0755", library.getFullPathName() }, &output)) << output;

    const juce::StringArray command { "setpriv",
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      "--",
                                      "env",
                                      "HOME=" + home.getFullPathName(),
                                      "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                      "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName(),
                                      "XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName(),
                                      "TMPDIR=" + own.getChildFile ("tmp").getFullPathName(),
                                      "WINEPREFIX=" + home.getChildFile (".wine").getFullPathName(),
                                      "LUMORA_DRIVES=" + drives.getFullPathName(),
                                      "LUMORA_TEST_SERVICE_ROOT=" + service.rootAddress(),
                                      "LUMORA_TEST_CA_FILE=" + ca.getFullPathName(),
                                      "LUMORA_TEST_USER=demo@talvo.test",
                                      "LUMORA_TEST_PASSWORD=lumora-demo",
                                      "LUMORA_TEST_LIBRARY=" + library.getFullPathName(),
                                      "LUMORA_TEST_REPORT=" + report.getFullPathName(),
                                      sandbox.programForOtherUsers ("download_helper").getFullPathName(),
                                      "--gtest_filter=DownloadChild.DownloadsIntoAFolderItCannotWrite" };
    ASSERT_EQ (0, TestSupport::runProcess (command, &output, 300000)) << output;

    const auto document = nlohmann::json::parse (report.loadFileAsString().toStdString(), nullptr, false);
    ASSERT_TRUE (document.is_object()) << output;
    const auto texts = [&document] (const char* key)
    {
        juce::StringArray found;
        for (const auto& item : document.value (key, nlohmann::json::array()))
            found.add (item.is_string() ? juce::String::fromUTF8 (item.get<std::string>().c_str()) : juce::String());
        return found;
    };
    const auto actions = texts ("actions");
    juce::StringArray permissionErrors;
    for (const auto& a : actions)
        if (a.startsWith (ProductAction::permissionError))
            permissionErrors.add (a);
    const auto log = texts ("log");

    const auto folder = library.getFullPathName();
    const juce::StringArray expected { ProductAction::permissionError + folder + ":Failed to download *"
                                       + product().displayName + "*.\n\nTalvo Lumora can not create files in *" + folder
                                       + "*.\n\nEnsure you have write access to this folder and try again." };
    EXPECT_EQ (permissionErrors, expected) << actions.joinIntoString ("\n");

    // The download logged its failure for one of the product's files in the library folder.
    ASSERT_FALSE (product().files.empty());
    juce::StringArray fileFailures;
    for (const auto& file : product().files)
        fileFailures.add ("Write failed: " + juce::String::fromUTF8 (file.name.c_str()).replace ("$pellar$", folder));
    EXPECT_TRUE (std::any_of (log.begin(), log.end(),
                              [&fileFailures] (const auto& line) { return fileFailures.contains (line); }))
        << log.joinIntoString ("\n");
    for (const auto id : { tapeMemories, essentials })
    {
        SCOPED_TRACE (id);
        EXPECT_TRUE (actions.contains (action (ProductAction::flashCancel, id)));
        EXPECT_FALSE (actions.contains (action (ProductAction::flashFinished, id)));
    }
    EXPECT_EQ (library.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    EXPECT_EQ (sandbox.find ("*.partial-*").size(), 0);
}

TEST_F (DownloadFaultTest, ANameOutsideTheLibraryIsAWriteFailureWithNothingWritten)
{
    // The list as the service sends it, its first file renamed to climb out of the library folder.
    auto reply = service.fetch ("/products/urls/3.0.22/windows/300104/", { login->getCookieHeader().trim() });
    ASSERT_EQ (reply.status, 200);
    auto document = nlohmann::json::parse (reply.body.toStdString());
    const std::string escaping = "$pellar$/../../Escaped.plr";
    document["files"][0]["NAME"] = escaping;
    ASSERT_TRUE (service.serveBody ("/products/urls/*", document.dump(), 0));

    ASSERT_TRUE (download());

    EXPECT_EQ (logLinesWith ("Write failed: " + juce::String (escaping)), 1);
    EXPECT_TRUE (recorder.actions.contains (action (ProductAction::flashCancel, tapeMemories)));
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFinished, tapeMemories)));
    const juce::File library (manager->expandPlaceholders ("$pellar$"));
    for (const auto& folder : { library.getParentDirectory(), library.getParentDirectory().getParentDirectory() })
        EXPECT_FALSE (folder.getChildFile ("Escaped.plr").exists()) << folder.getFullPathName();
    EXPECT_EQ (service.requestLog ("/files/*/300104/0/*")["requests"].size(), 0) << "nothing fetched for it";
}

TEST_F (DownloadFaultTest, AnInstallerIsHandedOverOnlyWithItsChecksumRight)
{
    const auto hasInstallStart = [this]
    {
        for (const auto& a : recorder.actions)
            if (a.startsWith (ProductAction::installStart))
                return true;
        return false;
    };
    constexpr int editor = 251439; // installer only
    ASSERT_TRUE (waitUntil (
        [this] { return product (editor).status == product::Status::notInstalled && product (editor).isIdle(); },
        20000));

    ASSERT_TRUE (service.scriptFault ("/files/*/251439/*", "corrupt"));
    ASSERT_TRUE (download (editor));
    EXPECT_EQ (logLinesWith ("wrong crc: "), 5);
    EXPECT_FALSE (hasInstallStart()) << "nothing runs a wrong installer";
    EXPECT_TRUE (
        waitUntil ([this] { return recorder.actions.contains (action (ProductAction::flashFailed, editor)); }));
    EXPECT_EQ (logLinesWith (product (editor).displayName + ": Download completed successfully"), 0);
    for (const auto& file : product (editor).files)
        EXPECT_FALSE (juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str()))).exists());

    // Whole, it is put in place and handed over once.
    ASSERT_TRUE (service.resetControl());
    signIn();
    recorder.actions.clear();
    Talvo::Logging::deleteInstance();
    ASSERT_TRUE (waitUntil ([this] { return product (editor).isIdle(); }));
    ASSERT_TRUE (download (editor));
    EXPECT_TRUE (waitUntil (hasInstallStart)) << "handed over to the installer";
    EXPECT_FALSE (recorder.actions.contains (action (ProductAction::flashFailed, editor)));
    for (const auto& file : product (editor).files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (manager->expandPlaceholders (juce::String::fromUTF8 (file.name.c_str())))
                         .loadFileAsData (bytes));
        EXPECT_EQ (Talvo::calculateCrc32c (bytes), (juce::uint32) file.crc32c);
    }
}
