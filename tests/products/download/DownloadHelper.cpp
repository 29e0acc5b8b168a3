// SPDX-License-Identifier: GPL-3.0-or-later
// The product manager's side of the download suite's fault tests that need a process of their own, run by the
// parent test with --gtest_filter and never on their own (this program is no test suite):
//
//   download_helper --gtest_filter=DownloadChild.DownloadsUntilKilled
//       Signs in, queues Tape Memories, prints "queued" and waits to be killed.
//   download_helper --gtest_filter=DownloadChild.DownloadsIntoAFolderItCannotWrite
//       Run as an unprivileged user: queues two products into LUMORA_TEST_LIBRARY, which it cannot write.
//
// Both run against the parent's service: LUMORA_TEST_SERVICE_ROOT, LUMORA_TEST_CA_FILE, LUMORA_TEST_USER and
// LUMORA_TEST_PASSWORD.
#include "products/download/DownloadTestSupport.h"
#include "products/folders/FolderTestSupport.h"

#include "Network/CurlManager.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace DownloadTests;
using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
juce::String action (const char* prefix, int id)
{
    return prefix + juce::String (id);
}

/** A run of the product manager in a child process of a fault test, in the folders its environment names,
    against the parent's service (LUMORA_TEST_SERVICE_ROOT, LUMORA_TEST_CA_FILE, LUMORA_TEST_USER and
    LUMORA_TEST_PASSWORD). */
struct ChildRun
{
    ChildRun()
    {
        manager.addActionListener (&recorder);
        manager.addListener (&recorder);
    }

    /** Signs in, loads the catalogue and fetches every product's list. */
    void signInAndLoadProducts()
    {
        Talvo::CurlManager::setExtraCaFile (juce::File (environment ("LUMORA_TEST_CA_FILE")));
        bool signedIn = false;
        login.loginWithCredentials (environment ("LUMORA_TEST_USER"), environment ("LUMORA_TEST_PASSWORD"), {},
                                    [&signedIn] (auto) { signedIn = true; });
        ASSERT_TRUE (waitUntil ([&signedIn] { return signedIn; }, 20000));
        ASSERT_EQ (login.getLastError(), "");
        manager.refreshProducts();
        ASSERT_TRUE (waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000));

        for (const auto id : manager.getProductIds())
            (void) metadata.requestProductJson (manager.getProduct (id), {});
        ASSERT_TRUE (waitUntil ([this] { return manager.getPendingTasks() == 0; }, 30000));
    }

    const juce::String root = environment ("LUMORA_TEST_SERVICE_ROOT");
    Talvo::ServerLogin login { Talvo::applicationDataFolder(), "lumora", root };
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    Recorder recorder; // outlives the manager, which still reports while it stops
    ProductManager manager { login, settings, root };
    Metadata metadata { manager, login, root };
};
} // namespace

/** A download that the parent ends with SIGKILL, in the parent's sandbox. */
TEST (DownloadChild, DownloadsUntilKilled)
{
    ChildRun run;
    ASSERT_NO_FATAL_FAILURE (run.signInAndLoadProducts());
    ASSERT_TRUE (verifyFromCachedList (run.manager, run.recorder, tapeMemories));
    ASSERT_EQ (run.manager.getProduct (tapeMemories).status, product::Status::notInstalled);

    run.manager.queueDownload (tapeMemories, false);
    std::puts ("queued");
    std::fflush (stdout);
    (void) waitUntil ([] { return false; }, 120000); // until killed
    ADD_FAILURE() << "not killed";
}

/** Two downloads into a library folder that the process's user cannot write, run as an unprivileged user in folders
    of its own; writes the action strings and log lines of the run to the JSON file LUMORA_TEST_REPORT names. */
TEST (DownloadChild, DownloadsIntoAFolderItCannotWrite)
{
    FolderTests::TestElevator declining; // asked for administrator rights to the folder, the user says no
    declining.accept = false;
    Talvo::ElevatedFileOperations::setElevator (&declining);
    const juce::ScopeGuard restoreElevator { [] { Talvo::ElevatedFileOperations::setElevator (nullptr); } };
    ChildRun run;
    ASSERT_NO_FATAL_FAILURE (run.signInAndLoadProducts());
    auto& manager = run.manager;
    manager.setAutoUpdate (false); // the new folder's verification would queue what the products require
    const auto family = juce::String::fromUTF8 (manager.getProduct (tapeMemories).family.c_str());
    manager.setLibraryFolder (family, juce::File (environment ("LUMORA_TEST_LIBRARY")), false);
    for (const auto id : { tapeMemories, essentials })
    {
        ASSERT_TRUE (verifyFromCachedList (manager, run.recorder, id)) << id;
        ASSERT_EQ (manager.getProduct (id).status, product::Status::notInstalled) << id;
    }

    manager.queueDownload (tapeMemories, false);
    manager.queueDownload (essentials, false);
    const auto& actions = run.recorder.actions;
    for (const auto id : { tapeMemories, essentials })
        ASSERT_TRUE (waitUntil (
            [&actions, id]
            {
                return actions.contains (action (ProductAction::flashCancel, id))
                       || actions.contains (action (ProductAction::flashFinished, id));
            },
            120000))
            << id;
    ASSERT_TRUE (waitUntil (
        [&manager]
        {
            return manager.getQueueSize() == 0 && manager.getProduct (tapeMemories).isIdle()
                   && manager.getProduct (essentials).isIdle();
        }));

    auto report = nlohmann::json { { "actions", nlohmann::json::array() }, { "log", nlohmann::json::array() } };
    for (const auto& a : actions)
        report["actions"].push_back (a.toStdString());
    for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
        report["log"].push_back (entry.text.toStdString());
    ASSERT_TRUE (juce::File (environment ("LUMORA_TEST_REPORT")).replaceWithText (juce::String (report.dump())));
}
