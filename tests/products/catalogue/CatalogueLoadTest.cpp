// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ServiceTestBase.h"
#include "products/ProductTestSupport.h"

#include "Network/CurlManager.h"
#include "products/ProductActions.h"
#include "support/ReferenceService.h"

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
/** The demo catalogue's products in catalogue order: families, then categories, then records. */
const std::vector<int> demoIds { 230447, 251439, 300101, 300102, 300103, 300104, 300105, 300106,
                                 300107, 300108, 227757, 400201, 400202, 400203, 35000 };

const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0xa0);

/** A catalogue record with every required key. */
juce::String record (int id, const char* family, const char* extra = "")
{
    return juce::String (R"({"PRODUCT_ID": ")") + juce::String (id) + R"(", "FAMILY": ")" + family
           + R"(", "CATEGORY": "exp", "STATUS": "RELEASED", "DISPLAY_NAME": "P)" + juce::String (id)
           + R"(", "LAST_MODIFICATION": "2024-03-01 12:00:00")" + extra + "}";
}

/** A catalogue of two families with three products each; `corvaneData` replaces the Corvane family's data. */
juce::String twoFamilies (const juce::String& corvaneData, const juce::String& extraRoot = {})
{
    return R"({"families": ["PELLAR", "CORVANE"], "familyNames": {"PELLAR": "Pellar", "CORVANE": "Corvane"},
               "categories": {"PELLAR": ["exp"], "CORVANE": ["exp"]},
               "data": {"PELLAR": {"exp": [)"
           + record (1, "PELLAR") + "," + record (2, "PELLAR") + "]}, \"CORVANE\": " + corvaneData + "}" + extraRoot
           + "}";
}

juce::String corvaneRecords (const char* secondExtra = "", const char* secondFamily = "CORVANE")
{
    return "{\"exp\": [" + record (11, "CORVANE") + "," + record (12, secondFamily, secondExtra) + ","
           + record (13, "CORVANE") + "]}";
}
} // namespace

class CatalogueLoad : public TestSupport::WithReferenceService<ManagerTest>
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE (service.resetControl());

        useDriveCAlone();

        start();
        signIn();
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        driveList.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    void signIn() { ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login)); }

    /** Requests the catalogue as the application does (reset, stop, refresh) and waits until its reply was
        loaded: "data_loaded" is delivered after the load has run. */
    [[nodiscard]] bool load()
    {
        manager->reset();
        manager->stop();
        recorder.events.clear();
        recorder.actions.clear();
        manager->refreshProducts();
        return waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000);
    }

    /** The next catalogue reply carries this body instead of the real one. */
    static void serveCatalogue (const juce::String& body)
    {
        ASSERT_TRUE (service.serveBody ("/products/owned/", body));
    }

    juce::File defaultLibrary (const juce::String& family) const
    {
        return Talvo::KnownFolders::systemDrive().getChildFile ("Talvo/" + family + " library");
    }

    juce::StringArray familiesAdded() const
    {
        juce::StringArray added;
        for (const auto& e : recorder.events)
            if (e.startsWith ("familyAdded:"))
                added.add (e.fromFirstOccurrenceOf (":", false, false));
        return added;
    }
};

TEST_F (CatalogueLoad, DemoCatalogue)
{
    ASSERT_TRUE (load());

    EXPECT_EQ (recorder.actions, juce::StringArray ({ "data_loaded" }));
    EXPECT_EQ (recorder.events,
               juce::StringArray ({ "foldersChanged", "familyAdded:Pellar", "foldersChanged", "familyAdded:Corvane",
                                    "foldersChanged", "familyAdded:Kelvor", "productsChanged" }));
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Corvane", "Kelvor", "Pellar" }));
    EXPECT_EQ (manager->getProductIds(), demoIds);
    EXPECT_FALSE (manager->noProducts);

    const auto& kelvor = manager->getProduct (35000);
    EXPECT_EQ (kelvor.family, "KELVOR");
    EXPECT_TRUE (kelvor.belongsTo ("Kelvor"));
    EXPECT_EQ (kelvor.primaryColour, juce::Colour (80, 82, 84));
    EXPECT_EQ (kelvor.status, product::Status::unknown) << "no state was saved";

    const auto& pellar = manager->getProduct (230447);
    EXPECT_EQ (pellar.version, "5.3.8");
    EXPECT_EQ (pellar.primaryColour.getARGB(), 0xffff5500u);
    EXPECT_EQ (pellar.purchaseDate, "2022-02-14");
    EXPECT_EQ (manager->getProduct (251439).displayName, "Pellar" + nbsp + "Editor");
    EXPECT_EQ (manager->getProduct (300104).displayName, "Tape" + nbsp + "Memories");
    EXPECT_EQ (manager->getProduct (300101).purchaseDate, "2023-09-01");
    EXPECT_TRUE (manager->getProduct (300101).free);
    EXPECT_EQ (manager->getProduct (300101).parents, (std::vector<int> { 230447 }));
    EXPECT_TRUE (manager->getProduct (300103).inDevelopment);
    EXPECT_EQ (manager->getProduct (300106).requirements, (std::vector<int> { 300101 }));
    EXPECT_EQ (manager->getProduct (300108).version, "1.0.0");

    // Each family went to its default folder on drive C:, and its paths resolve there.
    for (const juce::String family : { "Pellar", "Corvane", "Kelvor" })
        EXPECT_EQ (manager->getFamilyFolder (family), defaultLibrary (family).getFullPathName());
    EXPECT_EQ (manager->expandPlaceholders ("$corvane$/Presets/Factory/Init.cvp"),
               defaultLibrary ("Corvane").getChildFile ("Presets/Factory/Init.cvp").getFullPathName());

    // The request went out once, with the account's session cookie.
    const auto log = service.requestLog ("/products/owned/");
    ASSERT_EQ (log["requests"].size(), 1);
    EXPECT_EQ (log["requests"][0]["method"].toString(), "GET");
    EXPECT_TRUE (juce::JSON::toString (log["requests"][0]["headers"]).contains ("lumora_session="));
}

TEST_F (CatalogueLoad, ReloadStartsFromAnEmptyProductManager)
{
    ASSERT_TRUE (load());
    ASSERT_TRUE (load());
    EXPECT_EQ (manager->getProductIds(), demoIds);
    EXPECT_EQ (manager->getFamilies().size(), 3u);
}

//==============================================================================
struct FailureCase
{
    const char* name;
    std::function<void()> serve; // what the service answers
    bool completes;              // the load ends with productsChanged
    std::vector<int> ids;        // the products read, in order
    std::vector<juce::String> families;
    const char* logged; // an error line that must appear once ("" for none)
};

TEST_F (CatalogueLoad, Failures)
{
    const auto body = [] (juce::String text) { return [text] { serveCatalogue (text); }; };
    const auto fixture = [] (const char* variant)
    { return [variant] { ASSERT_TRUE (service.setFixture ("catalogue", variant)); }; };
    const auto status503 = [] { ASSERT_TRUE (service.scriptFault ("/products/owned/", "status=503x1")); };
    const std::vector<int> demoWithoutGhost = demoIds;

    const FailureCase cases[] = {
        { "reply_not_ok", status503, false, {}, {}, "" },
        { "not_json", fixture ("malformed"), false, {}, {}, "Error parsing product data" },
        // A bad entry is skipped; the rest of the catalogue is read.
        { "record_of_a_wrong_type_part_way",
          body (twoFamilies (corvaneRecords (R"(, "FREE": "yes")"))),
          true,
          { 1, 2, 11, 13 },
          { "Corvane", "Pellar" },
          "Catalogue entry skipped: product {" },
        { "record_without_a_required_key",
          body (twoFamilies (R"({"exp": [{"PRODUCT_ID": "11"}, )" + record (12, "CORVANE") + "]}")),
          true,
          { 1, 2, 12 },
          { "Corvane", "Pellar" },
          "Catalogue entry skipped: product {" },
        { "array_where_an_object_is_needed",
          body (twoFamilies ("[" + record (11, "CORVANE") + "]")),
          false,
          { 1, 2 },
          { "Corvane", "Pellar" },
          "Error parsing product data" },
        { "delete_list_element_not_a_string",
          body (twoFamilies (corvaneRecords(), R"(, "delete-list": ["$pellar$/a", 5])")),
          true,
          { 1, 2, 11, 12, 13 },
          { "Corvane", "Pellar" },
          "Catalogue entry skipped: in the delete list 5" },
        { "auto_download_without_address",
          body (twoFamilies (corvaneRecords(), R"(, "auto-downloads": [{"NAME": "$pellar$/a"}])")),
          true,
          { 1, 2, 11, 12, 13 },
          { "Corvane", "Pellar" },
          "Catalogue entry skipped: automatic download {\"NAME\":\"$pellar$/a\"}" },
        { "auto_download_without_name",
          body (twoFamilies (corvaneRecords(), R"(, "auto-downloads": [{"URL": "/auto/a"}])")),
          true,
          { 1, 2, 11, 12, 13 },
          { "Corvane", "Pellar" },
          "Catalogue entry skipped: automatic download {\"URL\":\"/auto/a\"}" },
        { "rename_list_element_not_a_string",
          body (twoFamilies (corvaneRecords(), R"(, "rename-list": [null])")),
          true,
          { 1, 2, 11, 12, 13 },
          { "Corvane", "Pellar" },
          "Catalogue entry skipped: in the rename list null" },
        { "family_without_a_name",
          fixture ("missing-family-name"),
          true,
          demoWithoutGhost,
          { "Corvane", "Kelvor", "Pellar" },
          "GHOST is missing a family name" },
        { "family_name_that_leaves_its_folder",
          body (R"({"families": ["EVIL", "PELLAR"], "familyNames": {"EVIL": "../Evil", "PELLAR": "Pellar"},
                    "categories": {"EVIL": ["exp"], "PELLAR": ["exp"]},
                    "data": {"EVIL": {"exp": [)"
                + record (66, "EVIL") + R"(]}, "PELLAR": {"exp": [)" + record (1, "PELLAR") + "]}}}"),
          true,
          { 1 },
          { "Pellar" },
          "EVIL is missing a family name" },
        { "record_family_with_a_separator",
          body (twoFamilies (corvaneRecords ("", "CORVANE/../x"))),
          true,
          { 1, 2, 11, 13 },
          { "Corvane", "Pellar" },
          "Product 12 skipped" },
        { "record_family_empty",
          body (twoFamilies (corvaneRecords ("", ""))),
          true,
          { 1, 2, 11, 13 },
          { "Corvane", "Pellar" },
          "Product 12 skipped" },
        { "record_family_dot",
          body (twoFamilies (corvaneRecords ("", "."))),
          true,
          { 1, 2, 11, 13 },
          { "Corvane", "Pellar" },
          "Product 12 skipped" },
        { "rename_and_delete_lists_as_sent", fixture ("base"), true, demoIds, { "Corvane", "Kelvor", "Pellar" }, "" },
        { "empty_object", fixture ("empty"), true, {}, {}, "" },
        { "null_document", body ("null"), true, {}, {}, "" },
        { "same_product_under_two_categories",
          body (R"({"families": ["PELLAR"], "familyNames": {"PELLAR": "Pellar"},
                    "categories": {"PELLAR": ["main", "exp"]},
                    "data": {"PELLAR": {"main": [)"
                + record (230447, "PELLAR") + R"(], "exp": [)" + record (230447, "PELLAR", R"(, "VERSION": "2.0.0")")
                + "]}}}"),
          true,
          { 230447, 230447 },
          { "Pellar" },
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.resetControl()); // ends the session too
        signIn();
        Talvo::Logging::deleteInstance();
        c.serve();

        ASSERT_TRUE (load());
        // "data_loaded" first, whatever the reply holds; a load that did not complete says so after it.
        EXPECT_EQ (recorder.actions, c.completes ? juce::StringArray ({ "data_loaded" })
                                                 : juce::StringArray ({ "data_loaded", "catalogue:failed" }));
        EXPECT_EQ (recorder.count ("productsChanged"), c.completes ? 1 : 0);
        EXPECT_EQ (manager->getProductIds(), c.ids);
        EXPECT_EQ (manager->getFamilies(), c.families);
        const auto errors = logLinesWith ("Error parsing product data") + logLinesWith ("missing a family name")
                            + logLinesWith ("skipped: unusable family") + logLinesWith ("Catalogue entry skipped");
        EXPECT_EQ (errors, juce::String (c.logged).isEmpty() ? 0 : 1);
        if (juce::String (c.logged).isNotEmpty())
        {
            EXPECT_EQ (logLinesWith (c.logged), 1);
        }
        EXPECT_EQ (manager->noProducts, c.completes && c.families.empty());
    }

    // The record read last under an id is the one kept.
    EXPECT_EQ (manager->getProduct (230447).version, "2.0.0");
}

TEST_F (CatalogueLoad, StopAbandonsARequestInFlight)
{
    // The first request is held back and then abandoned; the second one is held back longer, so the first reply
    // would have arrived before it had it not been abandoned.
    ASSERT_TRUE (service.scriptFault ("/products/owned/", "delay=200x1"));
    ASSERT_TRUE (service.scriptFault ("/products/owned/", "delay=1500x1"));

    manager->refreshProducts();
    manager->stop();
    ASSERT_TRUE (load());
    EXPECT_EQ (recorder.actions, juce::StringArray ({ "data_loaded" }));
    EXPECT_EQ (recorder.count ("productsChanged"), 1);
}

//==============================================================================
class KnownStates : public CatalogueLoad
{
protected:
    juce::var savedStates() const
    {
        return juce::JSON::parse (Talvo::applicationDataFolder().getChildFile ("lastKnownState.json"));
    }

    /** The saved element of the product, or a void var. */
    juce::var savedState (int id) const
    {
        const auto states = savedStates();
        for (int i = 0; i < states.size(); ++i)
            if ((int) states[i]["id"] == id)
                return states[i];
        return {};
    }

    static void giveFiles (product::Instance& product, std::initializer_list<const char*> names)
    {
        for (const auto* name : names)
        {
            product::Filesystem::File file;
            file.name = name;
            product.files.push_back (file);
        }
    }

    /** A new run of the program: a new product manager, signed in, that has loaded the catalogue. */
    void restartAndLoad()
    {
        start();
        ASSERT_TRUE (load());
    }
};

TEST_F (KnownStates, SurviveARestart)
{
    ASSERT_TRUE (load());

    const auto pellarLibrary = defaultLibrary ("Pellar"), corvaneLibrary = defaultLibrary ("Corvane");
    for (const auto& file :
         { pellarLibrary.getChildFile ("Presets/Factory/Init.FXP"),
           pellarLibrary.getChildFile ("Samples/Essentials/Layers/a.plr"),
           pellarLibrary.getChildFile ("Presets/Later/b.fxp"), corvaneLibrary.getChildFile ("Presets/c.fxp"),
           corvaneLibrary.getChildFile ("Samples/d.plr") })
        ASSERT_TRUE (file.create());

    auto& pellar = manager->getProduct (230447);
    pellar.status = product::Status::installed;
    pellar.completion = 1.0;
    giveFiles (pellar, { "$tmp$/Talvo/Pellar_5.3.8_Setup.exe", "$pellar$/Presets/Factory/Init.FXP",
                         "$pellar$/Samples/Essentials/Layers/a.plr" });

    auto& corvane = manager->getProduct (227757);
    corvane.status = product::Status::installed;
    corvane.completion = 1.0;
    giveFiles (corvane, { "$corvane$/Presets/c.fxp", "$corvane$/Samples/d.plr" });

    auto& essentials = manager->getProduct (300101);
    essentials.status = product::Status::updateNeeded;
    essentials.completion = 0.25;
    // Its first preset is not on disk: no preset folder is recorded, although a later one exists.
    giveFiles (essentials, { "$pellar$/Presets/Missing/x.fxp", "$pellar$/Presets/Later/b.fxp" });

    // Pellar's samples go away between the runs.
    ASSERT_TRUE (pellarLibrary.getChildFile ("Samples").deleteRecursively());

    // Families whose first run is done: otherwise it would verify the products after the load and change the
    // very states under test, whenever its job gets there first.
    for (const auto& family : manager->getFamilies())
    {
        auto settingsFile = familySettings (family);
        settingsFile.set ("/deep_verified", true);
        ASSERT_TRUE (settingsFile.save());
    }
    restartAndLoad();

    const auto saved = savedState (230447);
    EXPECT_EQ ((int) saved["status"], 3);
    EXPECT_EQ ((double) saved["completion"], 1.0);
    EXPECT_EQ (saved["presetFolder"].toString(), pellarLibrary.getChildFile ("Presets/Factory").getFullPathName());
    EXPECT_FALSE (saved.hasProperty ("sampleFolder")) << "its file was gone when the states were saved";
    EXPECT_FALSE (savedState (300101).hasProperty ("presetFolder"));
    EXPECT_EQ (savedState (227757)["sampleFolder"].toString(),
               corvaneLibrary.getChildFile ("Samples").getFullPathName());
    EXPECT_EQ (savedStates().size(), (int) demoIds.size());

    EXPECT_EQ (manager->getProduct (230447).status, product::Status::installed);
    EXPECT_EQ (manager->getProduct (230447).completion, 1.0);
    EXPECT_EQ (manager->getProduct (300101).status, product::Status::updateNeeded);
    EXPECT_EQ (manager->getProduct (300101).completion, 0.25);
    EXPECT_EQ (manager->getProduct (227757).status, product::Status::installed);
    EXPECT_EQ (manager->getProduct (300102).status, product::Status::unknown);
}

TEST_F (KnownStates, AVanishedFolderMeansNotInstalled)
{
    ASSERT_TRUE (load());
    const auto samples = defaultLibrary ("Corvane").getChildFile ("Samples");
    ASSERT_TRUE (samples.getChildFile ("d.plr").create());

    auto& corvane = manager->getProduct (227757);
    corvane.status = product::Status::installed;
    corvane.completion = 1.0;
    giveFiles (corvane, { "$corvane$/Samples/d.plr" });

    start(); // the states are saved with the sample folder
    ASSERT_TRUE (samples.deleteRecursively());
    ASSERT_TRUE (load());

    EXPECT_EQ (manager->getProduct (227757).status, product::Status::notInstalled);
    EXPECT_EQ (manager->getProduct (227757).completion, 0.0);
}

TEST_F (KnownStates, RunsWithoutACompleteCatalogueKeepThePreviousStates)
{
    ASSERT_TRUE (load());
    manager->getProduct (227757).status = product::Status::installed;
    manager->getProduct (227757).completion = 1.0;

    // A run that never loads a catalogue, and one whose load breaks off.
    start();
    manager->stop();
    start();
    ASSERT_TRUE (service.setFixture ("catalogue", "malformed"));
    ASSERT_TRUE (load());
    ASSERT_TRUE (service.setFixture ("catalogue", "base"));

    restartAndLoad();
    EXPECT_EQ (manager->getProduct (227757).status, product::Status::installed);
    EXPECT_EQ (manager->getProduct (227757).completion, 1.0);
}

TEST_F (KnownStates, UnreadableStateFileStartsEveryProductUnknown)
{
    for (const char* text : { "not json", "{\"id\": 230447, \"status\": 3}", "[{\"id\": \"x\"}, 5]" })
    {
        SCOPED_TRACE (text);
        manager.reset(); // it would save its own states on the way out
        ASSERT_TRUE (Talvo::applicationDataFolder().getChildFile ("lastKnownState.json").replaceWithText (text));
        start();
        ASSERT_TRUE (load());
        for (const auto id : demoIds)
            EXPECT_EQ (manager->getProduct (id).status, product::Status::unknown);
    }
}
