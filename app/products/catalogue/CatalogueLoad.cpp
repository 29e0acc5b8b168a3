// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue of owned products: its request and the load that fills the product manager.
#include "products/ProductActions.h"
#include "products/ProductManager.h"

#include "Core/Logging.h"
#include "Network/JsonReply.h"
#include "Network/ServerLogin.h"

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

/** Reads one entry of a list in the catalogue. An entry that cannot be read is skipped and logged: one bad entry
    must not keep the rest of the catalogue from the user. */
template <typename Read>
void readEntry (const char* what, const Json& entry, Read&& read)
{
    try
    {
        if (read())
            return;
    }
    catch (const Json::exception&)
    {
    }
    Talvo::Logging::log (
        juce::String ("Catalogue entry skipped: ") + what + " "
            + juce::String::fromUTF8 (entry.dump (-1, ' ', false, Json::error_handler_t::replace).c_str())
                  .substring (0, 200),
        4);
}

/** Adds the product the record describes, unless its family key is unusable; false when the record cannot be
    read. */
bool addProductRecord (ProductManager& manager, const Json& record)
{
    auto entry = product::readCatalogueEntry (record);
    if (! entry)
        return false;

    // The family key becomes part of notification names and is matched against folders: an empty or "." key
    // would name the folder above a family's own.
    if (! PathPlaceholders::isSafeName (juce::String::fromUTF8 (entry->family.c_str())))
    {
        Talvo::Logging::log ("Product " + juce::String (entry->id) + " skipped: unusable family "
                                 + juce::String::fromUTF8 (entry->family.c_str()).quoted(),
                             4);
        return true;
    }

    manager.addProduct (product::Instance (std::move (*entry)));
    return true;
}

/** Adds the family's products, category by category; a record that cannot be read is skipped. Throws where the
    lists themselves are not what they must be. */
void addFamilyProducts (ProductManager& manager, const Json& root, const std::string& key)
{
    const auto& records = member (member (root, "data"), key.c_str());
    for (const auto& category : member (member (root, "categories"), key.c_str()))
        for (const auto& record : member (records, category.get<std::string>().c_str()))
            readEntry ("product", record, [&] { return addProductRecord (manager, record); });
}

/** Sets up each named family and adds its products; a family without a usable name is skipped. */
void addFamilies (ProductManager& manager, const Json& root)
{
    for (const auto& element : member (root, "families"))
    {
        const auto key = element.get<std::string>();
        const auto name = familyName (root, key);
        if (! name)
        {
            Talvo::Logging::log (juce::String::fromUTF8 (key.c_str()) + " is missing a family name", 4);
            continue;
        }

        manager.addFamily (*name);
        addFamilyProducts (manager, root, key);
    }
}

void addAutoDownloads (ProductManager& manager, const Json& root)
{
    for (const auto& download : member (root, "auto-downloads"))
        readEntry ("automatic download", download,
                   [&]
                   {
                       manager.addAutoDownload (
                           juce::String::fromUTF8 (download.at ("NAME").get<std::string>().c_str()),
                           juce::String::fromUTF8 (download.at ("URL").get<std::string>().c_str()));
                       return true;
                   });
}

void queueDeleteList (ProductManager& manager, const Json& root)
{
    juce::StringArray deleteList;
    for (const auto& path : member (root, "delete-list"))
        readEntry ("in the delete list", path,
                   [&]
                   {
                       deleteList.add (juce::String::fromUTF8 (path.get<std::string>().c_str()));
                       return true;
                   });
    if (! deleteList.isEmpty())
        manager.queueDeleteFiles (std::move (deleteList));
}

/** Older Pellar and Corvane user content, brought up to date when these products are new enough. */
void migrateUserContent (ProductManager& manager)
{
    manager.moveLegacyUserContent (230447);
    manager.mergeUserContentFolders (230447);
    manager.mergeUserContentFolders (227757);
    manager.renameFxPresets (251439);
    manager.renameTranceGatePresets (251439);
}

/** Queues the moves of the catalogue's rename list; an entry that is not a text is skipped. */
void migrateRenameList (ProductManager& manager, const Json& root)
{
    for (const auto& entry : member (root, "rename-list"))
        readEntry ("in the rename list", entry,
                   [&]
                   {
                       // "old > new", split at the first " > " and taken as they stand; entries without it are
                       // skipped.
                       const auto text = juce::String::fromUTF8 (entry.get<std::string>().c_str());
                       if (text.contains (" > "))
                           manager.migrateRenamedProducts (text.upToFirstOccurrenceOf (" > ", false, false),
                                                           text.fromFirstOccurrenceOf (" > ", false, false));
                       return true;
                   });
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
    {
        sendActionMessage (ProductAction::catalogueFailed);
        return;
    }

    if (! readCatalogue (reply.data))
    {
        Talvo::Logging::log ("Error parsing product data", 4);
        sendActionMessage (ProductAction::catalogueFailed);
        return;
    }

    catalogueComplete = true;
    noProducts = families.empty();
    listeners.call ([] (Listener& l) { l.productsChanged(); });
}

bool ProductManager::readCatalogue (const juce::MemoryBlock& body)
{
    const auto root = Talvo::parseJsonReply (body, "the catalogue");
    if (root.is_discarded())
        return false;

    // Whatever was done before a fault stays done: families set up, products added.
    try
    {
        addFamilies (*this, root);
        addAutoDownloads (*this, root);
        (void) createLibraryFolders(); // with administrator rights where needed; it reports what it could not do
        queueDeleteList (*this, root);
        migrateUserContent (*this);
        // The moves go on the general pool ahead of the first runs, which verify content at its new place.
        migrateRenameList (*this, root);
        scheduleAutoUpdates();
        return true;
    }
    catch (const Json::exception&)
    {
        return false;
    }
}
