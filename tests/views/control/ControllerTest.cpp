// SPDX-License-Identifier: GPL-3.0-or-later
// The controller of a main component in a test window of this process, whose product manager is signed in to the
// reference service with the demo catalogue: which requests ask first, what each answer has the product manager do,
// the version history and the folder calls.
#include "products/ProductTestSupport.h"

#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "views/GUI_LookAndFeel.h"
#include "shell/MainComponent.h"
#include "shell/RuntimeSettings.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include "shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

using TestSupport::waitUntil;

using ShellTestSupport::drainMessageLoop;
using ShellTestSupport::FrameCounter;

namespace
{
/** What the product manager was asked to do, as far as it shows: "download:<id>" and "verify:<id>" for entries
    that joined the queue since the last clear, "cancel:<id>" for downloads that ended cancelled and "remove:<id>"
    for removals asked for (the product manager logs each one). */
class CallRecorder : private ProductManager::Listener, private juce::ActionListener
{
public:
    explicit CallRecorder (ProductManager& m) : manager (m)
    {
        manager.addListener (this);
        manager.addActionListener (this);
        clear();
    }

    ~CallRecorder() override
    {
        manager.removeListener (this);
        manager.removeActionListener (this);
    }

    void clear()
    {
        calls.clear();
        alreadyQueued = queueEntries();
        logMark = Talvo::Logging::getInstance()->getEntries().size();
    }

    /** Everything seen since the last clear, sorted. */
    juce::StringArray observed()
    {
        snapshot();
        auto all = calls;
        const auto entries = Talvo::Logging::getInstance()->getEntries();
        for (int i = logMark; i < entries.size(); ++i)
            for (const auto id : manager.getProductIds())
                if (entries[i].text == "Deleting product: " + manager.getProduct (id).displayName)
                    all.addIfNotAlreadyThere ("remove:" + juce::String (id));
        all.sort (false);
        return all;
    }

private:
    void queueSizeChanged (int) override { snapshot(); }

    void actionListenerCallback (const juce::String& message) override
    {
        if (message.startsWith ("flash:cancel:"))
            calls.addIfNotAlreadyThere ("cancel:" + message.fromLastOccurrenceOf (":", false, false));
    }

    juce::StringArray queueEntries() const
    {
        juce::StringArray entries;
        for (const auto id : manager.getProductIds())
            if (manager.getQueueIndex (id) >= 0)
                entries.add ((manager.isVerifying (id) ? "verify:" : "download:") + juce::String (id));
        return entries;
    }

    void snapshot()
    {
        for (const auto& entry : queueEntries())
            if (! alreadyQueued.contains (entry))
                calls.addIfNotAlreadyThere (entry);
    }

    ProductManager& manager;
    juce::StringArray calls, alreadyQueued;
    int logMark = 0;
};

juce::StringArray callsFrom (const char* text)
{
    auto calls = juce::StringArray::fromTokens (text, " ", {});
    calls.removeEmptyStrings();
    calls.sort (false);
    return calls;
}

/** The version-history dialog open now, which is not the main component's message dialog. */
Talvo::ModalDialog* openHistoryDialog (const juce::String& title)
{
    for (auto* modal : Talvo::Modal::openModals)
        if (auto* dialog = dynamic_cast<Talvo::ModalDialog*> (modal); dialog != nullptr && dialog->getTitle() == title)
            return dialog;
    return nullptr;
}

template <class Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
    return nullptr;
}
} // namespace

class ControllerTest : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        setServiceRoot (service.rootAddress());
        ShellTestSupport::aimRuntimeSettingsAt (service);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        // Drive C: alone, with room for everything: every family's library folder lies on it.
        const auto drive = Talvo::KnownFolders::systemDrive();
        ASSERT_TRUE (drive.createDirectory());
        const auto list = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (list.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                           + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        drives = std::make_unique<TestSupport::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());

        settings.set ("/eula_version", StartUpChain::eulaVersion());
        main = std::make_unique<MainComponent> (settings);
        ASSERT_NO_FATAL_FAILURE (ShellTestSupport::showUpToSignIn (*main, window, lookAndFeel));
        ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (main->getServerLogin()));
        main->actionListenerCallback ("hide_login");
        main->actionListenerCallback ("load_data");
        ASSERT_TRUE (waitUntil ([this] { return ! manager().getFamilies().empty(); }, 20000));
        manager().setAutoUpdate (false);
        ASSERT_NO_FATAL_FAILURE (settle());

        // An empty library: every family's folder exists, and every product is missing but the one that needs a
        // newer Windows and the one without files.
        for (const auto& family : manager().getFamilies())
            ASSERT_TRUE (juce::File (manager().getFamilyFolder (family)).createDirectory());
        for (const auto id : manager().getProductIds())
            manager().getProduct (id).status = id == 300105   ? product::Status::needsNewerWindows
                                               : id == 300108 ? product::Status::notAvailable
                                                              : product::Status::notInstalled;

        // Downloads stay where a case left them: their file lists do not arrive while it looks.
        ASSERT_TRUE (service.scriptFault ("/products/urls/*", "delay=60000"));
        recorder = std::make_unique<CallRecorder> (manager());
    }

    void TearDown() override
    {
        recorder.reset();
        window.reset();
        main.reset();
        drives.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    ProductManager& manager() { return main->getProductManager(); }
    Controller& controller() { return main->getController(); }

    /** Waits until no job is left and the message dialog is closed (the first run shows one). */
    void settle()
    {
        ASSERT_TRUE (waitUntil ([this] { return ! manager().hasPendingTasks(); }, 30000));
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }, 10000));
    }

    /** Stops all work, lets what it posted arrive and forgets it. */
    void stopEverything()
    {
        main->hideDialog();
        manager().stop();
        ASSERT_NO_FATAL_FAILURE (settle());
        ASSERT_TRUE (waitUntil (
            [this]
            {
                for (const auto id : manager().getProductIds())
                    if (! manager().getProduct (id).isIdle())
                        return false;
                return true;
            },
            30000)); // a stopped verification of a whole product winds down slowly on a loaded machine
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        recorder->clear();
    }

    bool dialogShows (const juce::String& title) const
    {
        return main->getDialog().isShowing() && main->getDialog().getTitle() == title;
    }

    /** Queues the product's download and waits until it runs (its file list is held back by the service). */
    void startDownload (int id)
    {
        manager().queueDownload (id, false);
        ASSERT_TRUE (waitUntil ([this, id]
                                { return manager().getProduct (id).queueState == product::QueueState::downloading; }));
        recorder->clear();
    }

    TestSupport::Sandbox sandbox;
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    std::unique_ptr<TestSupport::ScopedEnvironment> drives;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestSupport::TestWindow> window;
    std::unique_ptr<CallRecorder> recorder;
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
    int status;
    bool downloading; // its download queued and running first
};

struct RequestCase
{
    const char* name;
    Request request;
    ProductSetup product;
    const char* title;    // the question; nullptr: none, the request goes straight to the product manager
    const char* text;     // its message; nullptr: checked elsewhere
    const char* captions; // as shown, joined by "|"
    bool skippable;       // by "/confirmDestructive" false, which then answers with the last button
    const char* first;    // what the product manager does: the direct call, or the answer of the first button
    const char* second;   // the answer of the second button
};

void PrintTo (const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControllerRequests : public ControllerTest, public ::testing::WithParamInterface<RequestCase>
{
protected:
    void prepare (const ProductSetup& setup)
    {
        auto& product = manager().getProduct (setup.id);
        product.category = setup.category != nullptr ? std::string (setup.category) : catalogueCategory;
        product.inDevelopment = setup.inDevelopment;
        product.status = setup.status;
        if (setup.downloading)
        {
            ASSERT_NO_FATAL_FAILURE (startDownload (setup.id));
        }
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
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        settings.set ("/confirmDestructive", confirm);
        ASSERT_NO_FATAL_FAILURE (prepare (c.product));

        const bool asks = c.title != nullptr && (confirm || ! c.skippable);
        send (c.request, c.product.id);

        const char* expected = c.first;
        if (asks)
        {
            ASSERT_TRUE (waitUntil ([&] { return dialogShows (c.title); })) << "no question";
            if (c.text != nullptr)
            {
                EXPECT_EQ (juce::String::fromUTF8 (c.text), main->getDialog().getMessage());
            }
            EXPECT_EQ (juce::String (c.captions), main->getDialog().getButtonTexts().joinIntoString ("|"));
            EXPECT_EQ (c.request == Request::cancel, manager().isStopPromptOpen());
            TestSupport::clickThroughPeer (main->getDialog().getDialogButton (button));
            ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
            expected = button == 0 ? c.first : c.second;
        }
        else
        {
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
            if (c.title != nullptr)
                expected = c.second; // skipped: the confirming button
        }

        const auto calls = callsFrom (expected);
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
        EXPECT_FALSE (manager().isStopPromptOpen()) << "the stop prompt outlived its question";
    }

    std::string catalogueCategory;
};

TEST_P (ControllerRequests, AskWhereNeededAndActOnTheAnswer)
{
    const auto& c = GetParam();
    catalogueCategory = manager().getProduct (c.product.id).category;

    if (c.title == nullptr)
    {
        for (const bool confirm : { true, false })
        {
            ASSERT_NO_FATAL_FAILURE (run (c, confirm, -1));
        }
        return;
    }
    for (const int button : { 0, 1 })
    {
        ASSERT_NO_FATAL_FAILURE (run (c, true, button));
    }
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

struct BulkCase
{
    const char* name;
    Bulk action;
    bool confirm;                // "/confirmDestructive"
    std::vector<int> listed;     // the expansion header's list, in its order
    std::vector<int> developing; // those of them in development
    const char* title;           // the one question; nullptr: none, the batch goes straight to the product manager
    const char* text;
    const char* captions; // as shown, joined by "|"
    const char* calls;    // what the product manager is asked to do: at once, or on the confirming answer
};

void PrintTo (const BulkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControllerBulk : public ControllerTest, public ::testing::WithParamInterface<BulkCase>
{
protected:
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
        const int status = c.action == Bulk::uninstallAll ? product::Status::installed
                           : c.action == Bulk::verifyAll  ? product::Status::notInstalled
                                                          : product::Status::updateNeeded;
        for (const auto id : c.listed)
        {
            auto& product = manager().getProduct (id);
            product.status = status;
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
            if (button == 0)
                TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                           "controller-bulk-" + juce::String (c.name));
            TestSupport::clickThroughPeer (main->getDialog().getDialogButton (button));
            ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
            expected = button == 1 ? c.calls : "";
        }
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        EXPECT_FALSE (main->getDialog().isShowing()) << "asked (again): " << main->getDialog().getTitle();

        const auto calls = callsFrom (expected);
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
const char* const uninstallDevelopment = "1 of these 3 products is under development. Are you sure you want to "
                                         "uninstall them? This will delete files you are working on.";
const char* const verifyDevelopment = "1 of these 3 products is in development. Are you sure you want to verify "
                                      "them? This may overwrite files you are working on.";
const char* const updateDevelopment = "1 of these 3 products is in development. Are you sure you want to update "
                                      "them? This may overwrite files you are working on.";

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

INSTANTIATE_TEST_SUITE_P (Table, ControllerBulk, ::testing::ValuesIn (bulkCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ControllerTest, BulkActionsOfNothingAskNothing)
{
    // Not in the catalogue, busy, or nothing the action applies to.
    ASSERT_NO_FATAL_FAILURE (startDownload (300102));
    manager().getProduct (300104).status = product::Status::installed;
    settings.set ("/confirmDestructive", true);
    controller().verifyAll ({ 99, 300102 });
    controller().updateAll ({ 99, 300104 });
    controller().installAll ({ 300104 });
    controller().uninstallAll ({ 99, 300101 }); // not installed: nothing to remove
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
        if (product.family == "PELLAR" && product.category == "exp" && product.status == product::Status::notInstalled)
            product.status = product::Status::installed;
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        for (const auto id : missing)
            manager().getProduct (id).status = product::Status::notInstalled;
        manager().getProduct (missing[0]).totalLength = c.first;
        manager().getProduct (missing[1]).totalLength = c.second;

        controller().download (230447);
        ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Install All?"); }));
        EXPECT_EQ ("Do you want to install all expansions for *Pellar*?\n\nThis would require an additoinal *"
                       + juce::String (c.size) + "* of space for *2* expansions.",
                   main->getDialog().getMessage());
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
    for (int attempt = 0; attempt < 20 && ! caught; ++attempt)
    {
        ASSERT_NO_FATAL_FAILURE (stopEverything());
        manager().verifyProduct (id, true, false);
        if (! manager().isVerifying (id))
            continue; // done already: try again
        caught = true;
        controller().cancelDownload (id);
        EXPECT_FALSE (manager().isVerifying (id)) << "the verification goes on";
        EXPECT_FALSE (manager().isStopPromptOpen());
    }
    ASSERT_TRUE (caught) << "every verification was over before it could be stopped";

    // A quick verification running (queue state 3) is stopped the same way.
    ASSERT_NO_FATAL_FAILURE (stopEverything());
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

    const auto ask = [this, id]
    {
        controller().cancelDownload (id);
        EXPECT_TRUE (manager().isStopPromptOpen());
        return waitUntil ([this] { return dialogShows ("Cancel"); });
    };

    // Replaced by another message before it was answered.
    ASSERT_TRUE (ask());
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "controller-cancel");
    main->errorOccurred ("Something failed");
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
    EXPECT_FALSE (manager().isStopPromptOpen()) << "replaced";
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));

    // Hidden unanswered.
    ASSERT_TRUE (ask());
    main->hideDialog();
    EXPECT_FALSE (manager().isStopPromptOpen()) << "hidden";

    // Answered "Continue": the download goes on.
    ASSERT_TRUE (ask());
    TestSupport::clickThroughPeer (main->getDialog().getDialogButton (0));
    ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }));
    EXPECT_FALSE (manager().isStopPromptOpen()) << "answered";
    EXPECT_EQ (product::QueueState::downloading, (int) manager().getProduct (id).queueState);

    // An answered question's replacement function has run its course: a later dialog leaves a new prompt alone.
    manager().beginStopPrompt();
    main->showDialog ("Other", "Another question", "OK");
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Other"); }));
    EXPECT_TRUE (manager().isStopPromptOpen());
    manager().endStopPrompt();
}

//======================================================================================================================
TEST_F (ControllerTest, VersionHistoryArrivesAsMarkdownWithoutFreezingTheWindow)
{
    FrameCounter counter;
    counter.setBounds (0, 0, 40, 40);
    main->addAndMakeVisible (counter);

    const juce::String history = "# Glass Horizons\n## 1.0.0\n- First release\n---\nThanks for listening.";
    ASSERT_TRUE (service.scriptFault ("/version/*", juce::JSON::parse (R"({"delay": 2000, "count": 1, "body": )"
                                                                       + juce::JSON::toString (history) + "}")));
    const auto started = juce::Time::getMillisecondCounter();
    controller().versionHistory (300103);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u) << "the request blocked the message thread";
    const int framesBefore = counter.frames;

    ASSERT_TRUE (waitUntil ([] { return openHistoryDialog ("Version History") != nullptr; }, 15000));
    EXPECT_GT (counter.frames - framesBefore, 30) << "the window stopped painting while the host was late";
    main->removeChildComponent (&counter);

    auto* dialog = openHistoryDialog ("Version History");
    EXPECT_EQ (juce::StringArray ({ "OK" }), dialog->getButtonTexts());
    auto* viewer = findChild<Talvo::MarkdownViewerComponent> (*dialog);
    ASSERT_NE (nullptr, viewer);
    EXPECT_EQ (history, viewer->getContent().text);
    const auto& style = viewer->getContent().style;
    EXPECT_EQ (juce::Colours::white.withAlpha (0.7f), style.heading2Colour);
    EXPECT_EQ (juce::Colours::white.withAlpha (0.5f), style.ruleColour);
    EXPECT_EQ (juce::Colour (0xff57c6f6), style.heading1Colour);
    EXPECT_FLOAT_EQ (18.0f, style.textHeight);
    EXPECT_FLOAT_EQ (8.0f, style.cornerRadius);
    EXPECT_EQ (window->getWidth() - 400, viewer->getWidth());
    ASSERT_TRUE (waitUntil ([viewer] { return viewer->getContent().getPlainText().contains ("First release"); }));
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "controller-history");

    const auto requests = service.requestLog ("/version/")["requests"];
    ASSERT_EQ (1, requests.size());
    EXPECT_EQ (juce::String ("POST"), requests[0]["method"].toString());
    EXPECT_EQ (juce::String ("family=pellar&version=1.0.0"), requests[0]["body"].toString());

    TestSupport::clickThroughPeer (dialog->getDialogButton (0));
    EXPECT_TRUE (waitUntil ([] { return openHistoryDialog ("Version History") == nullptr; }));
}

TEST_F (ControllerTest, VersionHistoryWithoutAnAnswerShowsTheConnectionError)
{
    const std::pair<const char*, juce::var> faults[] = {
        { "empty_page", juce::JSON::parse (R"({"body": "", "count": 1})") },
        { "error_status", "status=503x1" },
        { "connection_reset", "reset=0x1" },
    };
    for (const auto& [name, fault] : faults)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (service.scriptFault ("/version/*", fault));
        controller().versionHistory (35000);
        ASSERT_TRUE (waitUntil ([] { return openHistoryDialog ("Error") != nullptr; }, 10000));
        auto* dialog = openHistoryDialog ("Error");
        EXPECT_EQ (juce::String ("Can not connect to *talvo.com*."), dialog->getMessage());
        EXPECT_EQ (juce::StringArray ({ "OK" }), dialog->getButtonTexts());
        EXPECT_EQ (nullptr, findChild<Talvo::MarkdownViewerComponent> (*dialog));
        if (juce::String (name) == "empty_page")
            TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                       "controller-history-error");
        TestSupport::clickThroughPeer (dialog->getDialogButton (0));
        ASSERT_TRUE (waitUntil ([] { return openHistoryDialog ("Error") == nullptr; }));
    }
    EXPECT_EQ (3, service.requestLog ("/version/")["requests"].size());
}

TEST_F (ControllerTest, ShowErrorShowsTheTextWithOneButton)
{
    controller().showError ("No write access to library folder: \n/x");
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
        const auto mark = Talvo::Logging::getInstance()->getEntries().size();
        controller().setFamilyFolder (c.family, c.path);

        EXPECT_EQ (juce::File (c.folder).getFullPathName(), ProductManager::getLibraryFolder (c.key).getFullPathName());
        EXPECT_TRUE (juce::File (c.folder).isDirectory()) << "not made";
        const auto entries = Talvo::Logging::getInstance()->getEntries();
        juce::StringArray lines;
        for (int i = mark; i < entries.size(); ++i)
            if (entries[i].text.startsWith ("Family: "))
                lines.add (entries[i].text);
        EXPECT_EQ (juce::StringArray ({ "Family: " + juce::String (c.key) + " @ " + c.folder + " : RW" }), lines);
        ASSERT_NO_FATAL_FAILURE (settle());
    }
    EXPECT_TRUE (juce::File (base).getChildFile ("Win\\Style\\Lib\\").isDirectory());

    // No absolute path, no folder: neither the root nor a folder below the working directory.
    for (const char* path : { "", "relative/folder" })
    {
        SCOPED_TRACE (path);
        controller().setFamilyFolder ("PELLAR", path);
        EXPECT_EQ (juce::File (base + "/Pellar two").getFullPathName(),
                   ProductManager::getLibraryFolder ("PELLAR").getFullPathName());
    }
}

TEST_F (ControllerTest, MoveFamilyFolderMovesTheContentToTheNormalisedFolder)
{
    const auto target = sandbox.root().getChildFile ("Moved\\Pellar");
    ASSERT_TRUE (target.createDirectory());
    const auto before = ProductManager::getLibraryFolder ("PELLAR");
    ASSERT_TRUE (before.isDirectory());
    ASSERT_TRUE (before.getChildFile ("Presets/Mine.plr").create());

    controller().moveFamilyFolder ("PELLAR:library", target.getFullPathName() + "//");
    ASSERT_TRUE (waitUntil ([&] { return ProductManager::getLibraryFolder ("PELLAR") == target; }, 30000));
    ASSERT_NO_FATAL_FAILURE (settle());
    EXPECT_TRUE (target.getChildFile ("Presets/Mine.plr").existsAsFile());
    EXPECT_EQ (target.getFullPathName(), manager().getFamilyFolder ("PELLAR"));
}
