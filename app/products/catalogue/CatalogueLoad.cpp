// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue of owned products: its request and the load that fills the product manager.
#include "products/ProductActions.h"
#include "products/ProductManager.h"

#include <Core/Logging.h>
#include <Network/ServerLogin.h>

namespace
{
using Json = nlohmann::json;

/** The object's member, or null when it has none. A null container has no members; any other value where an
    object is needed throws like a value of the wrong type. */
const Json& member (const Json& container, const char* key)
{
    static const Json none;
    if (container.is_null())
        return none;
    if (! container.is_object())
        return container.at (key); // throws: the document is malformed here

    const auto found = container.find (key);
    return found != container.end() ? *found : none;
}

/** The family's name, or nothing when the catalogue gives none or one that cannot name folders and
    placeholders. */
std::optional<juce::String> familyName (const Json& root, const std::string& key)
{
    try
    {
        const auto name = juce::String::fromUTF8 (root.at ("familyNames").at (key).get<std::string>().c_str());
        if (PathPlaceholders::isSafeName (name))
            return name;
    }
    catch (const Json::exception&)
    {
    }
    return std::nullopt;
}
} // namespace

void ProductManager::refreshProducts()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto loadReply = [self = juce::WeakReference<ProductManager> (this)] (Talvo::DownloadManager::DownloadResult reply)
    {
        // Gone while the request was under way: nobody is left to fill.
        if (auto* manager = self.get())
            manager->loadCatalogue (std::move (reply));
    };
    serverLogin.serverGet (root + "/products/owned/", std::move (loadReply));
}

void ProductManager::loadCatalogue (Talvo::DownloadManager::DownloadResult reply)
{
    JUCE_ASSERT_MESSAGE_THREAD

    sendActionMessage (ProductAction::dataLoaded);
    if (! reply.ok)
        return;

    if (! readCatalogue (reply.data))
    {
        Talvo::Logging::log ("Error parsing product data", 4);
        return;
    }

    catalogueComplete = true;
    noProducts = families.empty();
    listeners.call ([] (Listener& l) { l.productsChanged(); });
}

bool ProductManager::readCatalogue (const juce::MemoryBlock& body)
{
    // Whatever was done before a fault stays done: families set up, products added.
    try
    {
        const auto* text = static_cast<const char*> (body.getData());
        const auto root = Json::parse (text, text + body.getSize());

        for (const auto& element : member (root, "families"))
        {
            const auto key = element.get<std::string>();
            const auto name = familyName (root, key);
            if (! name)
            {
                Talvo::Logging::log (juce::String::fromUTF8 (key.c_str()) + " is missing a family name", 4);
                continue;
            }

            addFamily (*name);

            const auto& records = member (member (root, "data"), key.c_str());
            for (const auto& category : member (member (root, "categories"), key.c_str()))
            {
                for (const auto& record : member (records, category.get<std::string>().c_str()))
                {
                    auto entry = product::readCatalogueEntry (record);
                    if (! entry)
                        return false;

                    // The family key becomes part of notification names and is matched against folders: an
                    // empty or "." key would name the folder above a family's own.
                    if (! PathPlaceholders::isSafeName (juce::String::fromUTF8 (entry->family.c_str())))
                    {
                        Talvo::Logging::log ("Product " + juce::String (entry->id) + " skipped: unusable family "
                                                 + juce::String::fromUTF8 (entry->family.c_str()).quoted(),
                                             4);
                        continue;
                    }

                    addProduct (product::Instance (std::move (*entry)));
                }
            }
        }

        for (const auto& download : member (root, "auto-downloads"))
            addAutoDownload (juce::String::fromUTF8 (download.at ("NAME").get<std::string>().c_str()),
                             juce::String::fromUTF8 (download.at ("URL").get<std::string>().c_str()));

        (void) createLibraryFolders(); // with administrator rights where needed; it reports what it could not do

        juce::StringArray deleteList;
        for (const auto& path : member (root, "delete-list"))
            deleteList.add (juce::String::fromUTF8 (path.get<std::string>().c_str()));
        if (! deleteList.isEmpty())
            queueDeleteFiles (std::move (deleteList));

        // Older Pellar and Corvane user content, brought up to date when these products are new enough.
        moveLegacyUserContent (230447);
        mergeUserContentFolders (230447);
        mergeUserContentFolders (227757);
        renameFxPresets (251439);
        renameTranceGatePresets (251439);

        scheduleAutoUpdates();

        for (const auto& entry : member (root, "rename-list"))
        {
            // "old > new", split at the first " > " and taken as they stand; entries without it are skipped.
            const auto text = juce::String::fromUTF8 (entry.get<std::string>().c_str());
            if (text.contains (" > "))
                migrateRenamedProducts (text.upToFirstOccurrenceOf (" > ", false, false),
                                        text.fromFirstOccurrenceOf (" > ", false, false));
        }

        return true;
    }
    catch (const Json::exception&)
    {
        return false;
    }
}
