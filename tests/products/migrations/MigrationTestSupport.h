// SPDX-License-Identifier: GPL-3.0-or-later
// What the content-migration suites share: files made and compared in a sandbox, and a product manager fed with
// small catalogues.
#pragma once

#include "products/ProductTestSupport.h"

#include "Core/FileUtilities.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>

namespace MigrationTests
{
/** Writes the text into the file, making its folders (a job of the manager may be making the same ones). */
inline juce::File makeFile (const juce::File& file, const juce::String& text = "content")
{
    EXPECT_TRUE (Talvo::createFolder (file.getParentDirectory())) << file.getFullPathName();
    EXPECT_TRUE (file.replaceWithText (text)) << file.getFullPathName();
    return file;
}

/** Every file and folder below the root by relative path (folders end in "/"), with the files' contents. */
inline std::map<juce::String, juce::String> snapshot (const juce::File& root)
{
    std::map<juce::String, juce::String> entries;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto path = entry.getFile().getRelativePathFrom (root);
        if (entry.isDirectory())
            entries[path + "/"] = {};
        else
            entries[path] = entry.getFile().loadFileAsString();
    }
    return entries;
}

/** A sandbox of its own and a fresh log for tests of the migrations' file functions. */
class FolderTest : public ::testing::Test
{
protected:
    void SetUp() override { Talvo::Logging::deleteInstance(); }
    void TearDown() override { Talvo::Logging::deleteInstance(); }

    juce::File folder (const juce::String& relativePath) const { return sandbox.root().getChildFile (relativePath); }

    TestSupport::Sandbox sandbox;
};

/** One product record of a test catalogue. */
struct CatalogueProduct
{
    int id;
    const char* family; // "PELLAR" or "CORVANE"
    const char* version;
};

/** A product manager that loads catalogues of the Pellar and Corvane families, whose library folders lie in the
    sandbox, and whose user folders lie below the user-content root. */
class CatalogueTest : public ProductTests::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        for (const juce::String family : { "Pellar", "Corvane" })
        {
            auto s = familySettings (family);
            s.set ("/library_folder", library (family).getFullPathName());
            ASSERT_TRUE (s.save());
        }
        start();
    }

    juce::File library (const juce::String& family) const { return sandbox.root().getChildFile (family + " library"); }

    /** The folder older versions kept a family's user content in, beside its settings file. */
    static juce::File oldSharedFolder (const juce::String& family)
    {
        return Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo/" + family.toLowerCase());
    }

    juce::File userFolder (const juce::String& family) const { return userRoot().getChildFile (family.toLowerCase()); }

    /** Empties the product manager and loads a catalogue of the products and the rename list, as the application
        does on each sign-in, and waits until the migrations it queued have run. */
    void load (std::initializer_list<CatalogueProduct> products, const std::vector<std::string>& renames = {})
    {
        manager->reset();
        ASSERT_NO_FATAL_FAILURE (loadCatalogue (products, renames));
        ASSERT_TRUE (ProductTests::settleGeneralPool (*manager)) << "the migrations did not end";
    }

    /** As load, with the general pool held from before the catalogue arrives until the returned gate opens: the
        migrations wait in the queue. */
    std::shared_ptr<juce::WaitableEvent> loadBehindHeldPool (std::initializer_list<CatalogueProduct> products,
                                                             const std::vector<std::string>& renames = {})
    {
        manager->reset();
        auto gate = ProductTests::holdGeneralPool (*manager);
        loadCatalogue (products, renames);
        return gate;
    }

    /** The flag as the settings file on disk holds it, once the saves in the background are there (loading the
        settings again waits for them). */
    bool savedFlag (const juce::String& key)
    {
        settings.load();
        return Talvo::JsonFile (settings.getFile()).get (key, false);
    }

private:
    void loadCatalogue (std::initializer_list<CatalogueProduct> products, const std::vector<std::string>& renames)
    {
        nlohmann::json catalogue = { { "families", nlohmann::json::array() },
                                     { "familyNames", { { "PELLAR", "Pellar" }, { "CORVANE", "Corvane" } } },
                                     { "rename-list", renames } };
        for (const auto* family : { "PELLAR", "CORVANE" })
        {
            catalogue["families"].push_back (family);
            catalogue["categories"][family] = { "main" };
            catalogue["data"][family]["main"] = nlohmann::json::array();
        }
        for (const auto& p : products)
            catalogue["data"][p.family]["main"].push_back ({ { "PRODUCT_ID", std::to_string (p.id) },
                                                             { "FAMILY", p.family },
                                                             { "CATEGORY", "main" },
                                                             { "STATUS", "" },
                                                             { "DISPLAY_NAME", "Product" },
                                                             { "LAST_MODIFICATION", "" },
                                                             { "VERSION", p.version } });

        const auto text = catalogue.dump();
        Talvo::DownloadManager::DownloadResult reply;
        reply.ok = true;
        reply.data.append (text.data(), text.size());
        const auto changes = recorder.count ("productsChanged");
        manager->loadCatalogue (std::move (reply));
        ASSERT_EQ (recorder.count ("productsChanged"), changes + 1) << "the catalogue did not load";
    }
};
} // namespace MigrationTests
