// SPDX-License-Identifier: GPL-3.0-or-later
// Content families: their settings files, library and user folders, placeholders, deep-verified flags and the
// bytes installed of each.
#include "products/ProductManager.h"

#include "Core/FileUtilities.h"
#include "Core/FolderWalk.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"

#include <algorithm>
#include <mutex>

namespace
{
/** A folder named in a settings file or the registry. Only an absolute path names one: juce::File would read
    anything else relative to the working folder. */
juce::File folderFromSetting (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool isPellar (const juce::String& family)
{
    return family.equalsIgnoreCase ("Pellar");
}

juce::String placeholderOf (const juce::String& family)
{
    return "$" + family.toLowerCase() + "$";
}

/** The folders the families' settings files name as the product managers hold them, by file and key: the readers
    on other threads go by these, not by a file whose latest save may still be on its way. */
struct HeldFolders
{
    std::mutex lock;
    std::map<juce::String, std::map<juce::String, juce::String>> byFile;

    static HeldFolders& get()
    {
        static HeldFolders held;
        return held;
    }

    void setAll (const Talvo::JsonFile& document)
    {
        for (const auto* key : keys)
            set (document.getFile(), key, document.get (key, juce::String()));
    }

    void set (const juce::File& file, const juce::String& key, const juce::String& value)
    {
        const std::lock_guard<std::mutex> guard (lock);
        byFile[file.getFullPathName()][key] = value;
    }

    /** Once the file holds every save asked of it and no manager holds it. */
    void forget (const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard (lock);
        byFile.erase (file.getFullPathName());
    }

    juce::String read (const juce::File& file, const juce::String& key)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (const auto found = byFile.find (file.getFullPathName()); found != byFile.end())
                if (const auto value = found->second.find (key); value != found->second.end())
                    return value->second;
        }
        return Talvo::JsonFile (file).get (key, juce::String());
    }

    static constexpr const char* keys[] = { "/user_folder", "/library_folder" };
};

bool isFolderKey (const juce::String& key)
{
    return key == HeldFolders::keys[0] || key == HeldFolders::keys[1];
}

/** How the log describes the current user's rights on a folder. */
juce::String describeAccess (const juce::File& folder)
{
    static const char* const texts[] = { "no access at all",
                                         "list only (no read or write access)",
                                         "write only (no list or read)",
                                         "list / write (no read access)",
                                         "read only (no list or write)",
                                         "list / read (no write access)",
                                         "read / write (no list access)",
                                         "normal" };
    const auto rights = folder == juce::File() ? 0 : Talvo::getAccessRights (folder);
    return texts[rights & (Talvo::accessRead | Talvo::accessWrite | Talvo::accessExecute)];
}
} // namespace

std::vector<LibraryRootCandidate> getLibraryRootCandidates()
{
    std::vector<LibraryRootCandidate> candidates;
    for (const auto& drive : Talvo::getDriveInfos())
    {
        // Content must stay reachable: nothing that may be unplugged, unmounted or emptied on restart.
        const auto isLocalDisk = drive.kind == Talvo::DriveKind::fixed || drive.kind == Talvo::DriveKind::unknown;
        if (isLocalDisk && drive.root.isDirectory())
            candidates.push_back ({ drive.root.getChildFile ("Talvo").getFullPathName(), drive.freeBytes });
    }

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const auto& a, const auto& b) { return a.freeBytes > b.freeBytes; });
    return candidates;
}

juce::int64 getFolderSize (const juce::File& folder)
{
    // Files only: a folder's own size on Linux is its directory block, which Windows never counts.
    return folder == juce::File() ? 0 : Talvo::sizeOfFiles (Talvo::pathOf (folder));
}

//==============================================================================
juce::File ProductManager::getFamilySettingsFile (const juce::String& family)
{
    return Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo/" + family.toLowerCase() + "/settings.json");
}

juce::File ProductManager::getUserFolder (const juce::String& family)
{
    return folderFromSetting (HeldFolders::get().read (getFamilySettingsFile (family), "/user_folder"));
}

juce::File ProductManager::getLibraryFolder (const juce::String& family)
{
    return folderFromSetting (
        Talvo::resolvePath (HeldFolders::get().read (getFamilySettingsFile (family), "/library_folder")));
}

void ProductManager::FamilySettingsDeleter::operator() (Talvo::JsonFile* familySettings) const
{
    const auto file = familySettings->getFile();
    delete familySettings; // waits for its saves
    HeldFolders::get().forget (file);
}

Talvo::JsonFile& ProductManager::familySettingsOf (const juce::String& family)
{
    auto& document = familySettings[family.toLowerCase()];
    if (document == nullptr)
    {
        document.reset (new Talvo::JsonFile (getFamilySettingsFile (family)));
        HeldFolders::get().setAll (*document);
    }
    return *document;
}

void ProductManager::setFamilySetting (const juce::String& family, const juce::String& key, const juce::String& value)
{
    auto& document = familySettingsOf (family);
    document.set (key, value);
    if (isFolderKey (key))
        HeldFolders::get().set (document.getFile(), key, value);
    document.saveInBackground();
}

juce::String ProductManager::getFamilyFolder (const juce::String& family) const
{
    return placeholders.get (placeholderOf (family));
}

juce::File ProductManager::getDefaultLibraryFolder (const juce::String& family, bool besideOthers) const
{
    const auto name = family + " library";

    if (besideOthers)
    {
        for (const auto& other : families)
        {
            if (other == family)
                continue;
            if (const auto folder = getLibraryFolder (other); folder.isDirectory())
                return folder.getParentDirectory().getChildFile (name);
        }
    }

    const auto candidates = getLibraryRootCandidates();
    return candidates.empty() ? juce::File() : juce::File (candidates.front().path).getChildFile (name);
}

void ProductManager::addFamily (const juce::String& family)
{
    JUCE_ASSERT_MESSAGE_THREAD

    families.push_back (family);
    std::stable_sort (families.begin(), families.end(),
                      [] (const auto& a, const auto& b) { return a.compareIgnoreCase (b) < 0; });

    // The file as it stands now, once every save asked of it has been written: a family added again may have been
    // changed by others in between.
    auto& document = familySettingsOf (family);
    document.load();
    HeldFolders::get().setAll (document);

    // Without a user-content root there is no user folder to derive (and no drive root to create one in).
    if (juce::File::isAbsolutePath (userFolder))
    {
        const auto expected = juce::File (userFolder).getChildFile (family.toLowerCase());
        if (folderFromSetting (document.get ("/user_folder", juce::String())) != expected)
        {
            if (! Talvo::createFolder (expected))
                Talvo::Logging::log ("Could not create the user folder " + expected.getFullPathName(), 3);
            setFamilySetting (family, "/user_folder", expected.getFullPathName());
        }
    }

    auto library = folderFromSetting (document.get ("/library_folder", juce::String()));

    if (library == juce::File() && isPellar (family))
    {
        library = folderFromSetting (Talvo::readRegistryString ("Talvo", "Pellar", "ContentPath", {}));
        if (library != juce::File())
        {
            setFamilySetting (family, "/library_folder", library.getFullPathName());
        }
    }

    if (library == juce::File())
        setLibraryFolder (family, getDefaultLibraryFolder (family, true), false);

    Talvo::Logging::log (
        "Family: " + family + " @ " + library.getFullPathName().quoted() + " : " + describeAccess (library), 2);

    if (library != juce::File())
    {
        placeholders.set (placeholderOf (family), library.getFullPathName());
        if (isPellar (family))
            queueLegacyPellarCleanup();
    }

    listeners.call ([&family] (Listener& l) { l.familyAdded (family); });
}

void ProductManager::setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders)
{
    const auto path = folder.getFullPathName();

    setFamilySetting (family, "/library_folder", path);

    if (isPellar (family) && ! Talvo::writeRegistryString ("Talvo", "Pellar", "ContentPath", path.toStdString()))
        Talvo::Logging::log ("Could not write the Pellar content path to the registry", 3);

    placeholders.set (placeholderOf (family), path);

    if (createFolders)
        (void) createLibraryFolders(); // it reports what it could not create

    // What the family's products have in the new folder decides their state, and what is missing is fetched.
    for (const auto& [id, product] : products)
        if (product.belongsTo (family))
            verifyProduct (id, true, true);

    // Every remembered file again, also those outside this family's folder: a name resolves when its body arrives.
    for (const auto& [name, url] : autoDownloads)
        runAutoDownload (name, url);

    // Content already in the new folder is recognised by the family's first run.
    queueFirstRun (family);

    listeners.call ([] (Listener& l) { l.foldersChanged(); });
}

bool ProductManager::isDeepVerified (const juce::String& family)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (familySettingsOf (family).get ("/deep_verified", false))
        return true;
    return deepVerified[family];
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    // Asked to stop while waiting: the pool is being drained on the message thread, which must not wait for us.
    // A pool job is asked to stop through itself, not through its pool's thread.
    std::optional<juce::MessageManagerLock> messageThread;
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        messageThread.emplace (job);
    else
        messageThread.emplace (juce::Thread::getCurrentThread());
    if (! messageThread->lockWasGained())
        return;

    auto& document = familySettingsOf (family);
    document.set ("/deep_verified", true);
    deepVerified[family] = true; // kept for this run even when the file cannot be saved
    document.saveInBackground();
}

juce::int64 ProductManager::getInstalledSize (const juce::String& family) const
{
    juce::int64 size = 0;
    for (const auto& [id, product] : products)
        if (product.belongsTo (family)) // the record's key ("PELLAR") against the family's name ("Pellar")
            size += (juce::int64) ((double) product.totalLength * product.completion);
    return size;
}

void ProductManager::reset()
{
    JUCE_ASSERT_MESSAGE_THREAD

    ++catalogueResets;
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0.0;
    removeAllJobs();
    forgetFileListsInFlight();

    finishedNames.clear();
    autoDownloads.clear();
    families.clear();
    placeholders.clear();
    products.clear();
    productIds.clear();
    catalogueComplete = false;
    noProducts = false;
    setFixedPlaceholders();

    listeners.call ([] (Listener& l) { l.productsChanged(); });
}
