// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against a service whose product list and file list of one product each carry a member nested
// 100,000 deep, which serialising or copying would follow past the end of a thread's stack: the program refuses
// both with a line naming them, keeps neither, lets the download of that product fail and goes on running.
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace TestSupport;
using namespace RoadSupport;

namespace
{
/** The object with a first member nested 100,000 deep: well-formed, readable as ever but for its depth. */
juce::String withDeepMember (const juce::String& object)
{
    constexpr int depth = 100000;
    return "{\"deep\": " + juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth) + ", "
           + object.trimStart().substring (1);
}

using DeepListsRoad = ServiceRoad;
} // namespace

TEST_F (DeepListsRoad, AProductWhoseListsNestTooDeeplyFailsToDownloadAndTheProgramGoesOn)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", "Pellar"));
    const auto card = waitForCard (app, "Tape Memories download");
    ASSERT_TRUE (card) << app.screenshot ("deep-lists-failed").getFullPathName();
    const auto cachedList = app.dataFolder().getChildFile ("cache/products/300104.json");
    const auto listBefore = cachedList.loadFileAsString();
    ASSERT_TRUE (listBefore.isNotEmpty()) << "the card's product list was not fetched";

    // From now on both lists of the product come nested too deeply.
    const juce::String productListPath ("/products/list/windows/300104.json"),
        fileListPath ("/products/urls/3.0.22/windows/300104/");
    const auto cookie = "Cookie: " + service.sessionCookie();
    const auto productList = service.fetch (productListPath, { cookie });
    const auto fileList = service.fetch (fileListPath, { cookie });
    ASSERT_EQ (200, productList.status);
    ASSERT_EQ (200, fileList.status);
    ASSERT_TRUE (service.serveBody (productListPath, withDeepMember (productList.body), 0));
    ASSERT_TRUE (service.serveBody (fileListPath, withDeepMember (fileList.body), 0));

    const auto logHas = [] (AppHarness& a, const juce::String& text)
    { return logText (a).replaceCharacter (juce::juce_wchar (0xa0), ' ').contains (text); };

    ASSERT_TRUE (app.click (card->getCentre()));
    const auto refused = [&] { return logHas (app, "Refused the file list of Tape Memories"); };
    app.waitUntil ([&] { return refused() || ! app.isRunning(); }, 60000);
    ASSERT_TRUE (app.isRunning()) << "the program ended with " << app.waitForExit().value_or (-1) << "\n"
                                  << app.output();
    ASSERT_TRUE (refused()) << logText (app);

    // The download ends as failed: the card offers it again, and the program is still there to show it.
    ASSERT_TRUE (app.waitUntil ([&] { return logHas (app, "Tape Memories: file list not readable"); }, 20000));
    ASSERT_TRUE (waitForCard (app, "Tape Memories download", 30000))
        << app.screenshot ("deep-lists-failed").getFullPathName();
    EXPECT_TRUE (app.isRunning());
    settledShot (app, "deep-lists-1-download-failed");
    EXPECT_EQ (listBefore, cachedList.loadFileAsString()) << "the cached list was replaced";
    EXPECT_EQ (0, service.requestLog ("/files/*")["requests"].size()) << "a file was asked for";
    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit()) << app.output();

    // Next time, with no cached list, the card's product list is fetched: refused and not kept, the card shows the
    // state the last run left.
    ASSERT_TRUE (cachedList.deleteFile());
    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start ({}, serviceEnvironment()));
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (again)); // the stored cookies sign in
    ASSERT_TRUE (again.waitUntil ([&] { return logHas (again, "Refused the product list of Tape Memories"); }, 30000))
        << logText (again);
    const auto cardAgain = waitForCard (again, "Tape Memories download");
    ASSERT_TRUE (cardAgain) << again.screenshot ("deep-lists-failed").getFullPathName();
    settledShot (again, "deep-lists-2-product-list-refused", *cardAgain);
    EXPECT_FALSE (cachedList.exists()) << "the refused list was cached";
    EXPECT_TRUE (again.isRunning());
    again.sendSignal (SIGTERM);
    EXPECT_EQ (std::optional<int> (0), again.waitForExit()) << again.output();
}
