// SPDX-License-Identifier: GPL-3.0-or-later
// Removing products and files: which products can be removed, the removal of an installed product (its files, the
// plug-in its installer put in place and the folders left empty) with the progress animation it begins with, and
// the deletion of the catalogue's delete list.
#include "products/Jobs.h"
#include "products/folders/PluginLocations.h"
#include "products/ProductActions.h"

#include "Core/FileStatus.h"
#include "Core/Logging.h"
#include "Network/FileSink.h"

#include <filesystem>
#include <map>
#include <set>

namespace
{
bool isInstaller (const juce::String& name)
{
    return name.endsWithIgnoreCase (".exe");
}

/** A key that one file has under all of its spellings but case: its folder with every link followed, in lower case,
    and its name in lower case. Files with one key are compared by identity (Talvo::isSameItem). */
juce::String identityKey (const juce::String& path)
{
    std::error_code error;
    const auto folder =
        std::filesystem::weakly_canonical (Talvo::pathOf (juce::File (path).getParentDirectory()), error);
    const auto name = juce::File (path).getFileName();
    if (error)
        return path.toLowerCase();
    return (Talvo::textOf (folder).value_or (path) + "/" + name).toLowerCase();
}

/** The files other products list, to be found by identity: a link, a case-insensitive drive or a bind mount gives
    one file several spellings. */
class FilesOfOthers
{
public:
    void add (const juce::String& path, int productId) { byKey[identityKey (path)].push_back ({ path, productId }); }

    /** The products that list the file at the path (one of them is enough to keep it). */
    std::set<int> holdersOf (const juce::String& path) const
    {
        std::set<int> holders;
        const auto found = byKey.find (identityKey (path));
        if (found == byKey.end())
            return holders;
        for (const auto& [other, id] : found->second)
            if (other == path
                || Talvo::isSameItem (Talvo::pathOf (juce::File (other)), Talvo::pathOf (juce::File (path))))
                holders.insert (id);
        return holders;
    }

private:
    std::map<juce::String, std::vector<std::pair<juce::String, int>>> byKey;
};

/** Calls the function on the message thread, unless the product manager is gone by then. */
void postToManager (ProductManager& manager, std::function<void (ProductManager&)> function)
{
    (void) juce::MessageManager::callAsync (
        [self = juce::WeakReference<ProductManager> (&manager), function]
        {
            if (auto* m = self.get())
                function (*m);
        });
}
} // namespace

//==============================================================================
void ProductManager::animateTaskProgress (product::Instance& product, int durationMs, int queueState)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    const auto previousState = product.queueState;
    product.queueState = queueState;
    sendStateUpdate (product.id);
    product.taskProgress = 0;

    for (int step = 1; step <= 20; ++step)
    {
        const auto fraction = step / 20.0;
        const auto now = juce::Time::getCurrentTime();
        if (isProgressDue (fraction, product.taskProgress, product.lastProgressTime, now))
        {
            product.lastProgressTime = now;
            product.taskProgress = fraction;
            sendProgressUpdate (product.id);
        }

        // Each step's fraction is shown no sooner than its share of the duration.
        const auto shortfall = fraction * durationMs - (juce::Time::getMillisecondCounterHiRes() - start);
        if (shortfall > 0)
            juce::Thread::sleep ((int) std::ceil (shortfall));
    }

    product.queueState = previousState;
    sendStateUpdate (product.id);
}

bool ProductManager::isBeingRemoved (int productId) const
{
    return removals.isUnderWay (productId);
}

bool ProductManager::deleteProduct (int productId)
{
    const auto& product = getProduct (productId);
    Talvo::Logging::log ("Deleting product: " + product.displayName, 3);

    if (product.status < product::Status::notInstalled || ! product.isIdle() || isBeingRemoved (productId))
        return false;

    auto job = createDeleteProductJob (productId);
    if (job == nullptr)
        return false;

    generalPool.addJob (job.release(), true);
    return true;
}

void ProductManager::queueDeleteFiles (juce::StringArray paths)
{
    if (auto job = createDeleteFilesJob (std::move (paths)))
        generalPool.addJob (job.release(), true);
}

bool ProductManager::isRemovable (int productId) const
{
    const auto found = products.find (productId);
    if (found == products.end())
        return false;

    if (! found->second.isInstalled())
        return false;

    for (const auto parent : found->second.parents)
        if (const auto p = products.find (parent); p != products.end() && p->second.isInstalled())
            return false;
    return true;
}

//==============================================================================
/** Uninstalls one product. The product counts as being removed (isBeingRemoved) from the job's construction until
    it has set the product's final state, or until it goes without having run. */
class ProductManager::DeleteProductJob : public ProductJob
{
public:
    DeleteProductJob (ProductManager& owner, int product)
        : ProductJob ("DeleteProductJob", owner, JobKind::other, product)
    {
        manager->removals.begin (productId);
        takeOtherProducts();
    }

    ~DeleteProductJob() override { endRemoval(); }

    JobStatus runJob() override
    {
        if (! manager->hasProduct (productId))
            return jobHasFinished;

        // What the walk needs is taken by value: the elevation prompt of a plug-in's removal may stay open for
        // as long as the user likes, and the record is looked up again only to write the outcome.
        const auto generation = manager->fileLists.getGeneration();
        const auto quotedName = manager->getProduct (productId).displayName.quoted();
        const PluginInstallInfo plugin { juce::String (manager->getProduct (productId).family),
                                         manager->getProduct (productId).displayName, manager->getVst2Folder() };

        // Without a file list nothing would be deleted, and the product would still be marked not installed.
        if (! hasFileList())
        {
            reportMissingFileList (generation, quotedName);
            return jobHasFinished;
        }

        manager->animateTaskProgress (manager->getProduct (productId), 333, product::QueueState::removing);

        const auto names = takeFileNames();
        const juce::File libraryFolder (manager->getFamilyFolder (plugin.family));
        const auto walk = deleteListedFiles (names, plugin);
        removeEmptiedFolders (walk.folders, libraryFolder);

        // A reset while the prompt was open has replaced the records: the files are what they are, and the next
        // catalogue's verification tells their state.
        if (! isCurrent (generation))
        {
            endRemoval();
            return jobHasFinished;
        }

        finish (walk, quotedName);
        return jobHasFinished;
    }

private:
    /** What the walk over the listed files did. */
    struct Walk
    {
        std::set<juce::String> folders; // the folders that held listed files
        juce::StringArray left;         // what could not be deleted: listed files and plug-in files
        std::set<int> sharers;          // other products that list a file of ours, or are judged by our plug-in
        bool interrupted = false;       // stopped before the end of the list
    };

    /** Another product whose files must stay: installed, or in the queue (it may be on its way in). */
    struct OtherProduct
    {
        int id;
        juce::String pluginName; // the base name of the family's plug-in files
        bool hasInstaller;       // judged by the plug-in its installer puts in place
        std::vector<juce::String> names;
    };

    /** The other products' lists as they are now; on the message thread, where the lists are replaced. */
    void takeOtherProducts()
    {
        for (const auto id : manager->getProductIds())
        {
            if (id == productId || ! manager->hasProduct (id))
                continue;
            const auto& other = manager->getProduct (id);
            if (! other.isInstalled() && other.isIdle())
                continue;

            OtherProduct taken { id, capitaliseFamilyName (juce::String::fromUTF8 (other.family.c_str())), false, {} };
            for (const auto& file : other.files)
            {
                taken.names.push_back (juce::String::fromUTF8 (file.name.c_str()));
                taken.hasInstaller = taken.hasInstaller || isInstaller (taken.names.back());
            }
            otherProducts.push_back (std::move (taken));
        }
    }

    /** The files the other products list, where they resolve to now. */
    FilesOfOthers resolveFilesOfOthers() const
    {
        FilesOfOthers files;
        for (const auto& other : otherProducts)
            for (const auto& name : other.names)
                if (! isInstaller (name))
                    if (const auto path = manager->expandPlaceholders (name); path.isNotEmpty())
                        files.add (path, other.id);
        return files;
    }

    /** True when the product has a file list, the cached one applied when it had none. */
    bool hasFileList() { return ! manager->getProduct (productId).files.empty() || loadCachedFileList(); }

    void reportMissingFileList (int generation, const juce::String& quotedName)
    {
        endRemoval();
        // Stopped while the list was on its way: whoever stopped us is going, nobody waits for a report.
        if (shouldExit() || ! isCurrent (generation))
            return;

        manager->sendError ("Unable to delete " + quotedName + ": its file list is not available.");
        manager->sendActionMessage (ProductAction::flashDelete + juce::String (productId));
    }

    /** The listed names, taken once: the walk must not follow a list replaced meanwhile. */
    std::vector<juce::String> takeFileNames() const
    {
        std::vector<juce::String> names;
        for (const auto& file : manager->getProduct (productId).files)
            names.push_back (juce::String::fromUTF8 (file.name.c_str()));
        return names;
    }

    /** Deletes the listed files that no other product lists, with what an interrupted download of them left, and
        uninstalls the plug-in in place of its installer unless another product is judged by it; until asked to
        stop. */
    Walk deleteListedFiles (const std::vector<juce::String>& names, const PluginInstallInfo& plugin)
    {
        Walk walk;
        const auto filesOfOthers = resolveFilesOfOthers();
        std::vector<juce::File> deleted;
        for (const auto& name : names)
        {
            if (shouldExit())
            {
                walk.interrupted = true;
                break;
            }

            if (isInstaller (name))
            {
                uninstallPluginUnlessShared (plugin, walk);
                continue;
            }

            const auto path = manager->expandPlaceholders (name);
            if (path.isEmpty())
                continue; // refused by the resolver, or its family has no folder: nothing of it lies here

            walk.folders.insert (path.upToLastOccurrenceOf ("/", false, false));
            const juce::File file (path);
            if (const auto holders = filesOfOthers.holdersOf (path); ! holders.empty())
            {
                walk.sharers.insert (holders.begin(), holders.end());
                continue;
            }

            deleted.push_back (file);
            if (file.existsAsFile() && ! file.deleteFile())
            {
                Talvo::Logging::log ("Could not delete " + path, 3);
                walk.left.add (path);
            }
        }

        // A download of the product cut off with its process left these; no download of it runs now.
        if (const auto removed = Talvo::FileSink::removeLeftovers (deleted); removed > 0)
            Talvo::Logging::log (juce::String (removed) + " unfinished downloads removed", 2);
        return walk;
    }

    /** Uninstalls the family's plug-in, unless another product lists an installer of the family: that product is
        judged by the same plug-in files. */
    void uninstallPluginUnlessShared (const PluginInstallInfo& plugin, Walk& walk)
    {
        auto shared = false;
        for (const auto& other : otherProducts)
        {
            if (other.hasInstaller && other.pluginName == plugin.baseName)
            {
                walk.sharers.insert (other.id);
                shared = true;
            }
        }
        if (! shared)
            walk.left.addArray (uninstallPlugin (plugin, [this] { return shouldExit(); }));
    }

    /** Only the folders that held listed files, and only when empty; never the library folder itself, which the
        family keeps even when a product's files lay straight in it, and never a link the user made to a folder
        elsewhere (that folder is not ours, and a link that stays empty is the user's to remove). */
    static void removeEmptiedFolders (const std::set<juce::String>& folders, const juce::File& libraryFolder)
    {
        for (const auto& folder : folders)
        {
            const juce::File emptied (folder);
            if (emptied != libraryFolder && ! emptied.isSymbolicLink() && emptied.isDirectory())
                (void) Talvo::removeEmptyFolder (Talvo::pathOf (emptied));
        }
    }

    /** Sets the product's state from what is left, and ends the removal: a failed or interrupted removal is
        re-checked by a quick verification. */
    void finish (const Walk& walk, const juce::String& quotedName)
    {
        const auto failed = ! walk.left.isEmpty();
        if (failed)
            manager->sendError ("Unable to delete all files in " + quotedName + ". These stayed:\n"
                                + namesOf (walk.left));

        const auto isIncomplete = failed || walk.interrupted;
        auto& product = manager->getProduct (productId);
        if (isIncomplete)
        {
            product.status = product::Status::updateNeeded;
        }
        else
        {
            product.status = product::Status::notInstalled;
            product.completion = 0;
        }

        endRemoval();
        manager->sendStateUpdate (productId);
        manager->sendActionMessage (ProductAction::flashDelete + juce::String (productId));

        // Whatever stayed is judged by a verification: this product's, and the state of each product that shares
        // its files or its plug-in.
        auto toVerify = walk.sharers;
        if (isIncomplete)
            toVerify.insert (productId);
        if (! toVerify.empty())
            postToManager (*manager,
                           [toVerify] (ProductManager& m)
                           {
                               for (const auto id : toVerify)
                                   m.verifyProduct (id, false, false);
                           });
    }

    /** The paths, one a line: the first few, then how many more. */
    static juce::String namesOf (const juce::StringArray& paths)
    {
        constexpr int shown = 5;
        juce::StringArray lines;
        for (int i = 0; i < juce::jmin (shown, paths.size()); ++i)
            lines.add (paths[i]);
        if (paths.size() > shown)
            lines.add ("and " + juce::String (paths.size() - shown) + " more");
        return lines.joinIntoString ("\n");
    }

    /** Applies the cached file list, when there is one, and waits for it; true when the product has files then. */
    bool loadCachedFileList()
    {
        const auto cached = getCachedFileListFile (productId);
        if (! cached.existsAsFile()
            || ! manager->updateFileList (productId, cached.loadFileAsString(), FileListSource::cachedCopy)
            || ! manager->waitForFileList (productId))
            return false;
        return ! manager->getProduct (productId).files.empty();
    }

    /** True while the catalogue we began with is loaded and still holds our product. */
    bool isCurrent (int generation) const
    {
        return manager->fileLists.getGeneration() == generation && manager->hasProduct (productId);
    }

    void endRemoval()
    {
        if (std::exchange (removalEnded, true))
            return;

        manager->removals.end (productId);
    }

    bool removalEnded = false;
    std::vector<OtherProduct> otherProducts; // taken when the removal is queued
};

//==============================================================================
/** Deletes the files the catalogue's delete list names. Each path passes the checked resolver; only files are
    deleted, never folders (so never a library root), and failures are left for the next catalogue load. */
class ProductManager::DeleteFilesJob : public juce::ThreadPoolJob
{
public:
    DeleteFilesJob (ProductManager& owner, juce::StringArray pathsToDelete)
        : juce::ThreadPoolJob ("DeleteFilesJob"), manager (owner), paths (std::move (pathsToDelete))
    {
    }

    JobStatus runJob() override
    {
        for (const auto& path : paths)
        {
            const auto expanded = manager.expandPlaceholders (path);
            if (expanded.isEmpty())
                continue;

            const juce::File file (expanded);
            if (file.existsAsFile())
                (void) file.deleteFile();
        }
        return jobHasFinished;
    }

private:
    ProductManager& manager;
    const juce::StringArray paths;
};

//==============================================================================
std::unique_ptr<juce::ThreadPoolJob> ProductManager::createDeleteProductJob (int productId)
{
    return std::make_unique<Registered<DeleteProductJob>> (*this, productId);
}

std::unique_ptr<juce::ThreadPoolJob> ProductManager::createDeleteFilesJob (juce::StringArray paths)
{
    return std::make_unique<DeleteFilesJob> (*this, std::move (paths));
}
