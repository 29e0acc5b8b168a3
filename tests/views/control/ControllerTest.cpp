// SPDX-License-Identifier: GPL-3.0-or-later
// The controller of a dialog host in a test window of this process, whose product manager is signed in to the
// reference service with the demo catalogue: which requests ask first, what each answer has the product manager do,
// and the folder calls.
#include "views/control/ControllerTestSupport.h"

using namespace ControllerTests;

// Drives the controller through a mapped window and compares the calls the recorder observed on
// the product manager with those each case expects. A run stops earlier work, sets the setting and
// the product states, clears the recorder, sends the request, clicks an answer if a question
// shows, and then waits for the calls. Two parameterised suites feed tables through such a run,
// one for single products and one for batches. The remaining tests are separate scenarios for
// message texts, the stop prompt and the library folders. They share the settings, the host and
// its product manager, so state has to be put in place before each request.
class ControllerTest : public ControllerFixture<ViewTests::ViewTestHost>
{
protected:
    // The order matters: the window wraps the host, so the host and its size come first, and
    // signing in waits until the window is mapped. A fatal failure returns from here and leaves
    // the later steps undone.
    void openSignedIn() override
    {
        main = std::make_unique<ViewTests::ViewTestHost> (settings);
        main->setSize (1113, 1113); // the main window's
        window = std::make_unique<TestSupport::TestWindow> (*main, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
        ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (main->getServerLogin()));

        // The catalogue loaded afresh, as after the program's sign-in.
        manager().reset();
        manager().stop();
        manager().refreshProducts();
    }
};

//======================================================================================================================
enum class Request
{
    download,
    uninstall,
    verify,
    cancel
};

/** How a case leaves its product before the request. */
struct ProductSetup
{
    int id;
    const char* category; // nullptr: as the catalogue has it
    bool inDevelopment;
    // The table uses 2 for a product that is not installed and 4 for one with an update; the
    // download cases expect different questions for the two.
    int status;
    bool downloading; // its download queued and running first
};

// One request, the product state it meets and the expected outcome. A null title means that no
// question is expected whatever the setting; then captions and second are unused and first holds
// the direct calls.
struct RequestCase
{
    const char* name;
    Request request;
    ProductSetup product;
    const char* title;    // the question; nullptr: none, the request goes straight to the product manager
    const char* text;     // its message; nullptr: checked elsewhere
    const char* captions; // as shown, joined by "|"
    bool skippable;       // by "/confirmDestructive" false, which then answers with the last button
    // An empty string means that no call may be seen, as for "Keep" in the uninstall cases. The
    // string lists calls such as "cancel:300102 remove:300102", separated by blanks.
    const char* first;    // what the product manager does: the direct call, or the answer of the first button
    const char* second;   // the answer of the second button
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// reports. Without it the parameter would be printed as raw bytes.
void PrintTo (const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControllerRequests : public ControllerTest, public ::testing::WithParamInterface<RequestCase>
{
protected:
    // Writes the setup straight into the product manager's own entry, so it holds until something
    // else changes it. The ASSERT below returns from this function only, which is why callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    void prepare (const ProductSetup& setup)
    {
        auto& product = manager().getProduct (setup.id);
        // A null category puts the catalogue's value back, so an override such as "Main" does not
        // depend on what an earlier run left behind.
        product.category = setup.category != nullptr ? std::string (setup.category) : catalogueCategory;
        product.inDevelopment = setup.inDevelopment;
        product.status = setup.status;
        // The download starts after the status is set: the two cancel cases differ in status 2 or
        // 4, and only the first expects the files to be removed as well.
        if (setup.downloading)
        {
            ASSERT_NO_FATAL_FAILURE (startDownload (setup.id));
        }
        // Clearing comes last, so that whatever the setup itself made the recorder observe is not
        // counted as an effect of the request.
        recorder->clear();
    }

    void send (Request request, int id)
    {
        switch (request)
        {
            case Request::download: controller().download (id); break;
            case Request::uninstall: controller().deleteProduct (id); break;
            case Request::verify: controller().deepVerify (id); break;
            case Request::cancel: controller().cancelDownload (id); break;
        }
    }

    /** One request with the setting as given; a question is answered with the button. */
    void run (const RequestCase& c, bool confirm, int button)
    {
        SCOPED_TRACE (juce::String (confirm ? "confirming" : "not confirming") + ", button " + juce::String (button));
        // Ends what the previous run of the same case started; a download still in the queue would
        // change how the next request is handled.
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        settings.set ("/confirmDestructive", confirm);
        ASSERT_NO_FATAL_FAILURE (prepare (c.product));

        // Three outcomes follow from this. Without a title nothing is asked. With a title and
        // confirm true the question comes. With confirm false it comes only if the case is not
        // skippable: uninstalling 300102 goes ahead, while uninstalling 300103 in development
        // still asks.
        const bool asks = c.title != nullptr && (confirm || ! c.skippable);
        send (c.request, c.product.id);

        const char* expected = c.first;
        if (asks)
        {
            // The question may appear only after the message loop has run, so the test waits for
            // its title instead of looking once.
            ASSERT_TRUE (waitUntil ([&] { return dialogShows (c.title); })) << "no question";
            // The "Install All?" cases leave the text null because their message contains sizes
            // and a count; InstallAllNamesTheMissingSizeWithoutAZeroDecimal checks that text.
            if (c.text != nullptr)
            {
                EXPECT_EQ (juce::String::fromUTF8 (c.text), main->getDialog().getMessage());
            }
            EXPECT_EQ (juce::String (c.captions), main->getDialog().getButtonTexts().joinIntoString ("|"));
            // While its question is up, a cancel request must hold the product manager's stop
            // prompt open, and the other requests must leave it closed. The check has to come
            // before the click, which ends the prompt.
            EXPECT_EQ (c.request == Request::cancel, manager().isStopPromptOpen());
            TestSupport::clickThroughPeer (main->getDialog().getDialogButton (button));
            ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
            // Button 0 is the left caption and button 1 the right one. For "Keep|Uninstall" that
            // makes button 0 expect no call and button 1 expect the removal. The -1 of cases
            // without a title does not get here.
            expected = button == 0 ? c.first : c.second;
        }
        else
        {
            // A question could still be waiting in the message loop, so the loop is drained before
            // its absence is checked.
            ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
            // The product manager may report a refusal of its own; the controller asks nothing.
            if (c.title != nullptr)
            {
                EXPECT_FALSE (dialogShows (c.title)) << "asked";
            }
            else
            {
                EXPECT_FALSE (main->getDialog().isShowing()) << "asked: " << main->getDialog().getTitle();
            }
            // With the question skipped, the request must act as if the confirming button had been
            // clicked. For "uninstall_asks_unless_turned_off" that is "remove:300102", not the
            // empty first.
            if (c.title != nullptr)
                expected = c.second; // skipped: the confirming button
        }

        const auto calls = callsFrom (expected);
        // Waits until each expected call has been seen, in whatever order and with others in
        // between. An empty expectation is met at once, so it proves nothing by itself; the
        // comparison further down does.
        ASSERT_TRUE (waitUntil (
            [&]
            {
                const auto seen = recorder->observed();
                for (const auto& call : calls)
                    if (! seen.contains (call))
                        return false;
                return true;
            }))
            << "expected " << calls.joinIntoString (" ") << ", seen " << recorder->observed().joinIntoString (" ");
        // Gives a surplus call time to arrive. The wait above stops as soon as the expected ones
        // are there, and only the comparison of the whole lists after this drain reveals an extra
        // one.
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        EXPECT_EQ (calls, recorder->observed());
        EXPECT_FALSE (manager().isStopPromptOpen()) << "the stop prompt outlived its question";
    }

    // The category as it was before the first run changed it; prepare() falls back on it.
    std::string catalogueCategory;
};

TEST_P (ControllerRequests, AskWhereNeededAndActOnTheAnswer)
{
    const auto& c = GetParam();
    // Must be read before the first run, since prepare() overwrites the product's category.
    catalogueCategory = manager().getProduct (c.product.id).category;

    // No question is expected under either setting, so both are tried with -1 for "no button" and
    // must lead to the same calls.
    if (c.title == nullptr)
    {
        for (const bool confirm : { true, false })
        {
            ASSERT_NO_FATAL_FAILURE (run (c, confirm, -1));
        }
        return;
    }
    // With the setting on, both answers are tried, each from a freshly prepared product.
    for (const int button : { 0, 1 })
    {
        ASSERT_NO_FATAL_FAILURE (run (c, true, button));
    }
    // With the setting off one run is enough, and it expects second either way: a skippable
    // question is left out and counts as confirmed, while any other is still shown and answered
    // with button 1.
    ASSERT_NO_FATAL_FAILURE (run (c, false, 1));
}

// Pellar 230447 and Kelvor 35000 are main products; Kelvor's family has no expansions. 300101 and 300102 are
// Pellar expansions (300106 requires 300101), 300103 is in development. After the first run every Pellar expansion
// is missing but 300105 (it needs a newer Windows) and 300108 (it has no files).
const char* const allPellarExpansions =
    "download:230447 download:300101 download:300102 download:300104 download:300106 download:300107";

const RequestCase requestCases[] = {
    { "expansion_downloads_with_its_requirements", Request::download, ProductSetup { 300106, nullptr, false, 2, false },
      nullptr, nullptr, nullptr, false, "download:300106 download:300101", nullptr },
    { "expansion_update_downloads", Request::download, ProductSetup { 300102, nullptr, false, 4, false }, nullptr,
      nullptr, nullptr, false, "download:300102", nullptr },
    { "expansion_in_development_downloads_when_not_installed", Request::download,
      ProductSetup { 300103, nullptr, true, 2, false }, nullptr, nullptr, nullptr, false, "download:300103", nullptr },
    { "expansion_in_development_asks_before_its_update", Request::download,
      ProductSetup { 300103, nullptr, true, 4, false }, "Update",
      "\"Glass Horizons\" is in development. Are you sure you want to update? This may overwrite files you are "
      "working on.",
      "Stop|I understand", false, "", "download:300103" },
    { "main_update_downloads", Request::download, ProductSetup { 230447, nullptr, false, 4, false }, nullptr, nullptr,
      nullptr, false, "download:230447", nullptr },
    { "main_in_development_update_downloads", Request::download, ProductSetup { 230447, nullptr, true, 4, false },
      nullptr, nullptr, nullptr, false, "download:230447", nullptr },
    { "main_with_missing_expansions_offers_them", Request::download, ProductSetup { 230447, nullptr, false, 2, false },
      "Install All?", nullptr, "Install required|Install all", false, "download:230447", allPellarExpansions },
    { "main_in_development_offers_them_too", Request::download, ProductSetup { 230447, nullptr, true, 2, false },
      "Install All?", nullptr, "Install required|Install all", false, "download:230447", allPellarExpansions },
    { "main_without_expansions_downloads", Request::download, ProductSetup { 35000, nullptr, false, 2, false }, nullptr,
      nullptr, nullptr, false, "download:35000", nullptr },
    { "category_other_than_exactly_main_is_no_main", Request::download,
      ProductSetup { 230447, "Main", false, 2, false }, nullptr, nullptr, nullptr, false, "download:230447", nullptr },

    { "uninstall_asks_unless_turned_off", Request::uninstall, ProductSetup { 300102, nullptr, false, 2, false },
      "Uninstall", "Are you sure you want to uninstall \"Neon Drift\"?", "Keep|Uninstall", true, "", "remove:300102" },
    { "main_uninstall_asks_unless_turned_off", Request::uninstall, ProductSetup { 35000, nullptr, false, 2, false },
      "Uninstall", "Are you sure you want to uninstall \"Kelvor\"?", "Keep|Uninstall", true, "", "remove:35000" },
    { "uninstall_in_development_always_asks", Request::uninstall, ProductSetup { 300103, nullptr, true, 2, false },
      "Uninstall",
      "This product is under development. Are you sure you want to uninstall \"Glass Horizons\"? This will delete "
      "files you are working on.",
      "Stop|I understand", false, "", "remove:300103" },
    { "main_in_development_uninstall_always_asks", Request::uninstall, ProductSetup { 230447, nullptr, true, 2, false },
      "Uninstall",
      "This product is under development. Are you sure you want to uninstall \"Pellar\"? This will delete files you "
      "are working on.",
      "Stop|I understand", false, "", "remove:230447" },

    { "expansion_verifies_at_once", Request::verify, ProductSetup { 300102, nullptr, false, 2, false }, nullptr,
      nullptr, nullptr, false, "verify:300102", nullptr },
    { "main_in_development_verifies_at_once", Request::verify, ProductSetup { 230447, nullptr, true, 2, false },
      nullptr, nullptr, nullptr, false, "verify:230447", nullptr },
    { "expansion_in_development_asks_before_verifying", Request::verify,
      ProductSetup { 300103, nullptr, true, 2, false }, "Verify",
      "\"Glass Horizons\" is in development. Are you sure you want to verify? This may overwrite files you are "
      "working on.",
      "Stop|I understand", false, "", "verify:300103" },

    // A first download cancelled: the product manager also removes what it wrote.
    { "download_cancel_asks_unless_turned_off", Request::cancel, ProductSetup { 300102, nullptr, false, 2, true },
      "Cancel", "Stop downloading \"Neon Drift\"?", "Continue|Stop", true, "", "cancel:300102 remove:300102" },
    { "update_cancel_keeps_the_installed_files", Request::cancel, ProductSetup { 300102, nullptr, false, 4, true },
      "Cancel", "Stop downloading \"Neon Drift\"?", "Continue|Stop", true, "", "cancel:300102" },
};

// The case names become part of the test names, so they have to be unique within the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Table, ControllerRequests, ::testing::ValuesIn (requestCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================================
enum class Bulk
{
    installAll,
    updateAll,
    verifyAll,
    uninstallAll
};

// One batch request under one value of the setting. Unlike a RequestCase it carries the setting
// itself, so a batch that behaves differently without confirmation needs two entries.
struct BulkCase
{
    const char* name;
    Bulk action;
    bool confirm;                // "/confirmDestructive"
    std::vector<int> listed;     // the expansion header's list, in its order
    // A subset of listed; run() looks up each listed id here, so an id that stands only in this
    // list has no effect.
    std::vector<int> developing; // those of them in development
    const char* title;           // the one question; nullptr: none, the batch goes straight to the product manager
    const char* text;
    const char* captions; // as shown, joined by "|"
    // The same string serves the batch that asks nothing and the one that is confirmed; on button
    // 0 run() expects an empty list instead.
    const char* calls;    // what the product manager is asked to do: at once, or on the confirming answer
};

void PrintTo (const BulkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControllerBulk : public ControllerTest, public ::testing::WithParamInterface<BulkCase>
{
protected:
    // Copies the ids into the JUCE array the controller takes, in the order of the table. The
    // controller gets the list itself, with no filtering here of ids it should leave out.
    void send (Bulk action, const std::vector<int>& listed)
    {
        const juce::Array<int> ids (listed.data(), (int) listed.size());
        switch (action)
        {
            case Bulk::installAll: controller().installAll (ids); break;
            case Bulk::updateAll: controller().updateAll (ids); break;
            case Bulk::verifyAll: controller().verifyAll (ids); break;
            case Bulk::uninstallAll: controller().uninstallAll (ids); break;
        }
    }

    /** The batch with the listed products installed (uninstall), missing (verify) or outdated (install, update); a
        question is answered with the button. */
    void run (const BulkCase& c, int button)
    {
        SCOPED_TRACE ("button " + juce::String (button));
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        settings.set ("/confirmDestructive", c.confirm);
        // Each action needs a status it applies to, or the batch would be empty and nothing would
        // be asked. Installing uses outdated products on purpose: that is what brings up the
        // "Update" warning for one in development.
        const int status = c.action == Bulk::uninstallAll ? product::Status::installed
                           : c.action == Bulk::verifyAll  ? product::Status::notInstalled
                                                          : product::Status::updateNeeded;
        for (const auto id : c.listed)
        {
            auto& product = manager().getProduct (id);
            product.status = status;
            // Assigned for every listed product, true or false, so the flag does not depend on the
            // catalogue: 300103 counts as in development only where the case says so.
            product.inDevelopment = std::find (c.developing.begin(), c.developing.end(), id) != c.developing.end();
        }
        recorder->clear();

        send (c.action, c.listed);
        const char* expected = c.calls;
        if (c.title != nullptr)
        {
            ASSERT_TRUE (waitUntil ([&] { return dialogShows (c.title); })) << "no question";
            EXPECT_EQ (juce::String (c.text), main->getDialog().getMessage());
            EXPECT_EQ (juce::String (c.captions), main->getDialog().getButtonTexts().joinIntoString ("|"));
            // Taken before the click, while the question is still visible, and for one button
            // only, since both runs show the same dialog.
            if (button == 0)
                TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                           "controller-bulk-" + juce::String (c.name));
            TestSupport::clickThroughPeer (main->getDialog().getDialogButton (button));
            ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
            // Refusing must stop the whole batch, including the products that are not in
            // development: "Stop" for 300102, 300103 and 300104 expects no call, not the two plain
            // ones.
            expected = button == 1 ? c.calls : "";
        }
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        // Checked after a drain and after the answer, so a second question, for instance one per
        // product, would be caught here. For a case without a title it is the proof that nothing
        // was asked.
        EXPECT_FALSE (main->getDialog().isShowing()) << "asked (again): " << main->getDialog().getTitle();

        const auto calls = callsFrom (expected);
        // As in the single requests, this waits for the expected calls to be present, and the
        // equality after the next drain rules out additional ones.
        ASSERT_TRUE (waitUntil (
            [&]
            {
                const auto seen = recorder->observed();
                for (const auto& call : calls)
                    if (! seen.contains (call))
                        return false;
                return true;
            }))
            << "expected " << calls.joinIntoString (" ") << ", seen " << recorder->observed().joinIntoString (" ");
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        EXPECT_EQ (calls, recorder->observed());
    }
};

TEST_P (ControllerBulk, AsksOnceForTheBatchWhereOneProductWouldBeAsked)
{
    const auto& c = GetParam();
    // The setting is fixed by the case and there is no button to vary, so a single run covers it.
    if (c.title == nullptr)
    {
        ASSERT_NO_FATAL_FAILURE (run (c, -1));
        return;
    }
    for (const int button : { 0, 1 })
    {
        ASSERT_NO_FATAL_FAILURE (run (c, button));
    }
}

// 300102 "Neon Drift", 300103 "Glass Horizons" and 300104 "Tape_Memories" are Pellar expansions without
// requirements.
const std::vector<int> twoPlain { 300102, 300104 }, withDevelopment { 300102, 300103, 300104 }, glass { 300103 };
// These three texts belong to withDevelopment with glass: one product of three is in development,
// which gives the singular "is" but the plural "them". A batch of one or one wholly in development
// has its own wording in the table.
const char* const uninstallDevelopment = "1 of these 3 products is under development. Are you sure you want to "
                                         "uninstall them? This will delete files you are working on.";
const char* const verifyDevelopment = "1 of these 3 products is in development. Are you sure you want to verify "
                                      "them? This may overwrite files you are working on.";
const char* const updateDevelopment = "1 of these 3 products is in development. Are you sure you want to update "
                                      "them? This may overwrite files you are working on.";

// The vectors are copied into the table during dynamic initialisation, which follows the order of
// definition within a file, so twoPlain, withDevelopment and glass have to stay above it. Cases
// with "unconfirmed" in their name set the setting to false: a plain batch then asks nothing,
// while one with a product in development asks just the same.
const BulkCase bulkCases[] = {
    { "uninstall_all_asks_once",
      Bulk::uninstallAll,
      true,
      twoPlain,
      {},
      "Uninstall",
      "Are you sure you want to uninstall 2 products?",
      "Keep|Uninstall",
      "remove:300102 remove:300104" },
    { "uninstall_all_unconfirmed",
      Bulk::uninstallAll,
      false,
      twoPlain,
      {},
      nullptr,
      nullptr,
      nullptr,
      "remove:300102 remove:300104" },
    { "uninstall_all_in_development", Bulk::uninstallAll, true, withDevelopment, glass, "Uninstall",
      uninstallDevelopment, "Stop|I understand", "remove:300102 remove:300103 remove:300104" },
    { "uninstall_all_in_development_unconfirmed", Bulk::uninstallAll, false, withDevelopment, glass, "Uninstall",
      uninstallDevelopment, "Stop|I understand", "remove:300102 remove:300103 remove:300104" },
    { "uninstall_one_in_development", Bulk::uninstallAll, false, glass, glass, "Uninstall",
      "This product is under development. Are you sure you want to uninstall it? This will delete files you are "
      "working on.",
      "Stop|I understand", "remove:300103" },

    { "verify_all_asks_once",
      Bulk::verifyAll,
      true,
      twoPlain,
      {},
      "Verify",
      "Are you sure you want to verify 2 products?",
      "Stop|Verify",
      "verify:300102 verify:300104" },
    { "verify_all_unconfirmed",
      Bulk::verifyAll,
      false,
      twoPlain,
      {},
      nullptr,
      nullptr,
      nullptr,
      "verify:300102 verify:300104" },
    { "verify_all_in_development", Bulk::verifyAll, true, withDevelopment, glass, "Verify", verifyDevelopment,
      "Stop|I understand", "verify:300102 verify:300103 verify:300104" },
    { "verify_all_in_development_unconfirmed", Bulk::verifyAll, false, withDevelopment, glass, "Verify",
      verifyDevelopment, "Stop|I understand", "verify:300102 verify:300103 verify:300104" },

    { "update_all_asks_once",
      Bulk::updateAll,
      true,
      twoPlain,
      {},
      "Update",
      "Are you sure you want to update 2 products?",
      "Stop|Update",
      "download:300102 download:300104" },
    { "update_all_unconfirmed",
      Bulk::updateAll,
      false,
      twoPlain,
      {},
      nullptr,
      nullptr,
      nullptr,
      "download:300102 download:300104" },
    { "update_all_in_development", Bulk::updateAll, true, withDevelopment, glass, "Update", updateDevelopment,
      "Stop|I understand", "download:300102 download:300103 download:300104" },
    { "update_all_in_development_unconfirmed", Bulk::updateAll, false, withDevelopment, glass, "Update",
      updateDevelopment, "Stop|I understand", "download:300102 download:300103 download:300104" },
    { "update_all_of_two_in_development", Bulk::updateAll, false, twoPlain, twoPlain, "Update",
      "These 2 products are in development. Are you sure you want to update them? This may overwrite files you are "
      "working on.",
      "Stop|I understand", "download:300102 download:300104" },

    // Installing destroys nothing: only the development warning of an update.
    { "install_all_asks_nothing",
      Bulk::installAll,
      true,
      twoPlain,
      {},
      nullptr,
      nullptr,
      nullptr,
      "download:300102 download:300104" },
    { "install_all_in_development", Bulk::installAll, true, withDevelopment, glass, "Update", updateDevelopment,
      "Stop|I understand", "download:300102 download:300103 download:300104" },
    { "install_all_in_development_unconfirmed", Bulk::installAll, false, withDevelopment, glass, "Update",
      updateDevelopment, "Stop|I understand", "download:300102 download:300103 download:300104" },
};

// Each table entry becomes a separate test with its own fixture, so a failing batch does not stop
// the others.
INSTANTIATE_TEST_SUITE_P (Table, ControllerBulk, ::testing::ValuesIn (bulkCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ControllerTest, BulkActionsOfNothingAskNothing)
{
    // Not in the catalogue, busy, or nothing the action applies to.
    ASSERT_NO_FATAL_FAILURE (startDownload (300102));
    // Installed means neither outdated nor missing, which leaves updateAll and installAll nothing
    // to do for this product.
    manager().getProduct (300104).status = product::Status::installed;
    settings.set ("/confirmDestructive", true);
    // 99 is not in the catalogue and 300102 is busy downloading. An id that does not apply has to
    // be dropped before the question is composed, or the user would be asked about an empty batch.
    controller().verifyAll ({ 99, 300102 });
    controller().updateAll ({ 99, 300104 });
    controller().installAll ({ 300104 });
    controller().uninstallAll ({ 99, 300101 }); // not installed: nothing to remove
    // Both checks below are about absence, so a question or a call still under way must get its
    // chance to show first.
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_FALSE (main->getDialog().isShowing()) << "asked: " << main->getDialog().getTitle();
    EXPECT_EQ (juce::StringArray(), recorder->observed());
}

//======================================================================================================================
TEST_F (ControllerTest, InstallAllNamesTheMissingSizeWithoutAZeroDecimal)
{
    // Two Pellar expansions left to install, of the sizes given; every other one is installed.
    struct SizeCase
    {
        juce::int64 first, second;
        const char* size;
    };
    // The two lengths are added and shown in decimal units. 1200000000 + 800000000 gives exactly 2
    // GB, without ".0". 999000 + 999 is 999999, still below a million and therefore in kB, and
    // then rounds up to 1000. 300 + 200 stays below a thousand and has a blank but no unit after
    // it.
    const SizeCase cases[] = {
        { 1200000000, 800000000, "2 GB" },
        { 1000000000, 500000000, "1.5 GB" },
        { 1000000000, 30000000, "1 GB" }, // 1.03 GB to one decimal
        { 999000, 999, "1000 kB" },       // the unit is chosen before rounding
        { 300, 200, "500 " },
    };

    const int missing[] = { 300101, 300102 };
    for (const auto id : manager().getProductIds())
    {
        auto& product = manager().getProduct (id);
        // Only missing expansions are changed, so the others keep their status. The loop also
        // hides the two under test, which each case below sets back to missing; that keeps the
        // count in the message at 2.
        if (product.family == "PELLAR" && product.category == "exp" && product.status == product::Status::notInstalled)
            product.status = product::Status::installed;
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        // Set anew for each case, after stopEverything() and before the request, since the
        // question counts what is missing at that moment.
        for (const auto id : missing)
            manager().getProduct (id).status = product::Status::notInstalled;
        manager().getProduct (missing[0]).totalLength = c.first;
        manager().getProduct (missing[1]).totalLength = c.second;

        controller().download (230447);
        ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Install All?"); }));
        EXPECT_EQ ("Do you want to install all expansions for *Pellar*?\n\nThis would require an additoinal *"
                       + juce::String (c.size) + "* of space for *2* expansions.",
                   main->getDialog().getMessage());
        // The comparison goes through juce::String because size is a plain character pointer, and
        // comparing it with a literal would compare addresses.
        if (juce::String (c.size) == "2 GB")
            TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                       "controller-install-all");
    }
}

TEST_F (ControllerTest, AProductOnlyVerifyingIsStoppedWithoutAQuestion)
{
    const int id = 300102;
    auto& product = manager().getProduct (id);

    // A deep verification waiting in the queue, or running: the product is in the queue as a verification.
    bool caught = false;
    // The verification may be over before the test looks at it, so up to 20 attempts are made to
    // catch one in the queue.
    for (int attempt = 0; attempt < 20 && ! caught; ++attempt)
    {
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        manager().verifyProduct (id, true, false);
        if (! manager().isVerifying (id))
            continue; // done already: try again
        caught = true;
        // The effect is checked directly after the call, without draining the message loop: the
        // verification must be gone when cancelDownload() returns.
        controller().cancelDownload (id);
        EXPECT_FALSE (manager().isVerifying (id)) << "the verification goes on";
        EXPECT_FALSE (manager().isStopPromptOpen());
    }
    // Without this the test would pass even if all attempts had come too late and nothing had been
    // cancelled.
    ASSERT_TRUE (caught) << "every verification was over before it could be stopped";

    // A quick verification running (queue state 3) is stopped the same way.
    ASSERT_NO_FATAL_FAILURE (stopEverything());
    // The state is set by hand, so no timing is involved, and it is put back to idle afterwards
    // because nothing else here would end it.
    product.queueState = product::QueueState::verifying;
    controller().cancelDownload (id);
    EXPECT_FALSE (manager().isStopPromptOpen());
    product.queueState = product::QueueState::idle;

    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_FALSE (main->getDialog().isShowing()) << "asked: " << main->getDialog().getTitle();
}

TEST_F (ControllerTest, TheStopPromptEndsWithItsQuestionHoweverTheQuestionEnds)
{
    const int id = 300102;
    ASSERT_NO_FATAL_FAILURE (startDownload (id));

    // The prompt must be open as soon as cancelDownload() returns, while the dialog is waited for.
    // The lambda returns whether the question appeared and is used three times on the same
    // download, which works only as long as none of the endings cancels it.
    const auto ask = [this, id]
    {
        controller().cancelDownload (id);
        EXPECT_TRUE (manager().isStopPromptOpen());
        return waitUntil ([this] { return dialogShows ("Cancel"); });
    };

    // Replaced by another message before it was answered.
    ASSERT_TRUE (ask());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "controller-cancel");
    main->showError ("Something failed");
    // The prompt is checked once the error is visible, because by then the question has certainly
    // been replaced.
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
    EXPECT_FALSE (manager().isStopPromptOpen()) << "replaced";
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));

    // Hidden unanswered.
    ASSERT_TRUE (ask());
    // Nobody clicks here, so the prompt has to end through the hiding itself, and without waiting
    // for the message loop.
    main->hideDialog();
    EXPECT_FALSE (manager().isStopPromptOpen()) << "hidden";

    // Answered "Continue": the download goes on.
    ASSERT_TRUE (ask());
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
    EXPECT_FALSE (manager().isStopPromptOpen()) << "answered";
    // The download has to have survived all three questions, as none of them was answered with
    // "Stop".
    EXPECT_EQ (product::QueueState::downloading, (int) manager().getProduct (id).queueState);

    // An answered question's replacement function has run its course: a later dialog leaves a new prompt alone.
    manager().beginStopPrompt();
    main->showDialog ("Other", "Another question", "OK");
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Other"); }));
    EXPECT_TRUE (manager().isStopPromptOpen());
    // No question belongs to this prompt, so the test has to end it itself.
    manager().endStopPrompt();
}

//======================================================================================================================
TEST_F (ControllerTest, ShowErrorShowsTheTextWithOneButton)
{
    controller().showError ("No write access to library folder: \n/x");
    // The title "Error" comes from the host, as the caller passes only the text; the line break
    // inside the text must be kept.
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
    EXPECT_EQ (juce::String ("No write access to library folder: \n/x"), main->getDialog().getMessage());
    EXPECT_EQ (juce::StringArray ({ "OK" }), main->getDialog().getButtonTexts());
}

//======================================================================================================================
TEST_F (ControllerTest, SetFamilyFolderCutsTheKeyAndEndsThePathWithOneSlash)
{
    const auto base = sandbox.root().getChildFile ("Libraries").getFullPathName();
    ASSERT_TRUE (juce::File (base).createDirectory()); // a chosen folder's parent exists
    struct FolderCase
    {
        const char* family;
        juce::String path;   // as the settings page hands it over
        const char* key;     // the family the product manager hears of
        juce::String folder; // the folder it gets, as logged
    };
    // The key is cut at the first colon: "CORVANE:a:b" gives "CORVANE", where a cut at the last
    // would leave "CORVANE:a". The paths come with no slash, one or three at the end, and each
    // must reach the product manager with exactly one.
    const FolderCase cases[] = {
        { "PELLAR", base + "/Pellar", "PELLAR", base + "/Pellar/" },
        { "PELLAR:user", base + "/Pellar two///", "PELLAR", base + "/Pellar two/" },
        { "CORVANE:a:b", base + "/Corvane/", "CORVANE", base + "/Corvane/" },
        // On this system a backslash is part of a name, never a separator.
        { "KELVOR", base + "/Win\\Style\\Lib\\", "KELVOR", base + "/Win\\Style\\Lib\\/" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The log keeps the entries of earlier cases, so its size is noted before the call and
        // only later entries are searched.
        const auto mark = Talvo::Logging::getInstance()->getEntries().size();
        controller().setFamilyFolder (c.family, c.path);

        // juce::File drops trailing slashes, so this comparison shows that the right folder was
        // set but not how its path ended. The log line below checks the slash.
        EXPECT_EQ (juce::File (c.folder).getFullPathName(), ProductManager::getLibraryFolder (c.key).getFullPathName());
        EXPECT_TRUE (juce::File (c.folder).isDirectory()) << "not made";
        const auto entries = Talvo::Logging::getInstance()->getEntries();
        juce::StringArray lines;
        for (int i = mark; i < entries.size(); ++i)
            if (entries[i].text.startsWith ("Family: "))
                lines.add (entries[i].text);
        // Comparing whole lists also requires that the call logged a single "Family: " line, so a
        // folder set twice would fail.
        EXPECT_EQ (juce::StringArray ({ "Family: " + juce::String (c.key) + " @ " + c.folder + " : RW" }), lines);
        ASSERT_NO_FATAL_FAILURE (settle());
    }
    EXPECT_TRUE (juce::File (base).getChildFile ("Win\\Style\\Lib\\").isDirectory());

    // No absolute path, no folder: neither the root nor a folder below the working directory.
    for (const char* path : { "", "relative/folder" })
    {
        SCOPED_TRACE (path);
        controller().setFamilyFolder ("PELLAR", path);
        // "Pellar two" is what the second case above left for this family, so this check depends
        // on that table: another PELLAR row after it would change the expected folder.
        EXPECT_EQ (juce::File (base + "/Pellar two").getFullPathName(),
                   ProductManager::getLibraryFolder ("PELLAR").getFullPathName());
    }
}

TEST_F (ControllerTest, MoveFamilyFolderMovesTheContentToTheNormalisedFolder)
{
    // On this system this is one folder whose name contains a backslash, so the move would miss it
    // if the controller turned backslashes into slashes.
    const auto target = sandbox.root().getChildFile ("Moved\\Pellar");
    ASSERT_TRUE (target.createDirectory());
    // Read before the move, since the same call returns the new folder afterwards.
    const auto before = ProductManager::getLibraryFolder ("PELLAR");
    ASSERT_TRUE (before.isDirectory());
    // create() also makes the missing "Presets" folder, so the move has a nested file to carry
    // over.
    ASSERT_TRUE (before.getChildFile ("Presets/Mine.plr").create());

    // Both clean-ups are needed at once: the part after the colon must go from the key, and the
    // two slashes from the path.
    controller().moveFamilyFolder ("PELLAR:library", target.getFullPathName() + "//");
    // The move may finish after the call has returned, so the new folder is waited for with a
    // longer limit, and settle() follows before the file is looked for.
    ASSERT_TRUE (waitUntil ([&] { return ProductManager::getLibraryFolder ("PELLAR") == target; }, 30000));
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_TRUE (target.getChildFile ("Presets/Mine.plr").existsAsFile());
    // Compares the text of the path, so a slash left at the end would show here although the
    // juce::File comparison above ignores it.
    EXPECT_EQ (target.getFullPathName(), manager().getFamilyFolder ("PELLAR"));
}
