// SPDX-License-Identifier: GPL-3.0-or-later
// The product manager's content migrations: the work lies in LegacyContent, RenamedContent and UserContentCopy;
// here it is tied to the catalogue's products, the families' folders and the application settings.
#include "products/folders/FolderChecks.h"
#include "products/migrations/LegacyContent.h"
#include "products/ProductManager.h"
#include "products/migrations/RenamedContent.h"
#include "products/folders/UserContentCopy.h"

#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <initializer_list>

namespace
{
struct MigrationRule
{
    const char* family; // the catalogue's family key
    const char* minimumVersion;
};

/** The product's family key when a rule names its family and its version reaches the rule's minimum; "" for any
    other product and for an id outside the catalogue. */
juce::String qualifyingFamily (ProductManager& manager, int productId, std::initializer_list<MigrationRule> rules)
{
    if (! manager.hasProduct (productId))
        return {};

    const auto& product = manager.getProduct (productId);
    for (const auto& rule : rules)
        if (product.family == rule.family && Talvo::compareVersions (rule.minimumVersion, product.version) >= 0)
            return rule.family;
    return {};
}

/** Where older versions kept a family's content and user files, beside its settings file. */
juce::File oldSharedContentFolder (const juce::String& family)
{
    return Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo").getChildFile (family.toLowerCase());
}

/** Queues the migration's walk on the general pool unless the flag prefix + family in lower case is set in the
    settings. Once the walk has run whole, also when some files stayed where they were (the log tells of them), the
    flag is set and the settings saved by their own writer; a walk stopped or removed before it ran (a catalogue
    reset, a quit) leaves the flag unset, and the next catalogue load runs it again: each step finds done what was
    done. Message thread. */
void runOncePerFamily (ProductManager& manager, Talvo::JsonFile& settings, const char* flagPrefix,
                       const juce::String& family, std::function<void (const ProductManager::StopTest&)> walk)
{
    if (family.isEmpty())
        return;

    const juce::String flag = flagPrefix + family.toLowerCase();
    if (settings.get (flag, false))
        return;

    // The settings outlive the manager, which reports only while it lives.
    manager.runMigrationAsync (std::move (walk),
                               [&settings, flag] (bool completed)
                               {
                                   if (! completed)
                                       return;
                                   settings.set (flag, true);
                                   settings.saveInBackground();
                               });
}

/** The conversion on the library's "FX Presets" and on the user folder's "User presets", where the converted
    presets go below "FX Presets/". */
void convertPresetFolders (const juce::String& family,
                           const std::function<void (const juce::File&, const juce::String&)>& convert)
{
    if (const auto library = ProductManager::getLibraryFolder (family); library != juce::File())
        convert (library.getChildFile ("FX Presets"), "");
    if (const auto user = ProductManager::getUserFolder (family); user != juce::File())
        convert (user.getChildFile ("User presets"), "FX Presets/");
}

/** False on the message thread. Elsewhere (the installer job) the call is posted to the message thread, which
    owns the product records, the application settings and the general pool's queue, and true is returned; a call
    that finds the product manager gone is dropped. Calls posted from one thread keep their order. */
template <typename Call>
bool postedToMessageThread (ProductManager& manager, Call call)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return false;

    (void) juce::MessageManager::callAsync (
        [self = juce::WeakReference<ProductManager> (&manager), call]
        {
            if (auto* m = self.get())
                call (*m);
        });
    return true;
}
} // namespace

//==============================================================================
class ProductManager::CleanupPellarContentJob : public juce::ThreadPoolJob
{
public:
    explicit CleanupPellarContentJob (const juce::String& folder)
        : juce::ThreadPoolJob ("CleanupPellarContentJob"), presetsFolder (folder)
    {
    }

    JobStatus runJob() override
    {
        // Asked to stop, it leaves the rest to the clean-up of the next catalogue load.
        cleanupLegacyPellarContent (presetsFolder, [this] { return shouldExit(); });
        return jobHasFinished;
    }

private:
    const juce::String presetsFolder; // the library folder followed by "/Presets/"
};

void ProductManager::queueLegacyPellarCleanup()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A library on a drive that is not there has no legacy content to clean, and the clean-up's folders would
    // make the drive's root appear where it is mounted: the missing drive would then pass for a present one.
    if (const auto library = expandPlaceholders ("$pellar$");
        juce::File::isAbsolutePath (library) && isOnAvailableDrive (juce::File (library)))
        generalPool.addJob (new CleanupPellarContentJob (library + "/Presets/"), true);
}

//==============================================================================
void ProductManager::moveLegacyUserContent (int productId)
{
    if (postedToMessageThread (*this, [productId] (ProductManager& m) { m.moveLegacyUserContent (productId); }))
        return;

    if (qualifyingFamily (*this, productId, { { "PELLAR", "4.5.0" } }).isEmpty())
        return;

    Talvo::Logging::log ("Installing Pellar 4.5.0 or later, moving user content to new folder", 2);

    // Without a user-content root there is no place to move to.
    if (! juce::File::isAbsolutePath (userFolder))
        return;

    // The family's user folder as it is when the walk has its turn: a user-content move may have changed it by then.
    runMigrationAsync (
        [] (const StopTest& shouldStop)
        {
            if (const auto target = getUserFolder ("PELLAR"); target != juce::File())
                moveLegacyUserFiles (oldSharedContentFolder ("PELLAR"), target, shouldStop);
        },
        {});
}

void ProductManager::mergeUserContentFolders (int productId)
{
    if (postedToMessageThread (*this, [productId] (ProductManager& m) { m.mergeUserContentFolders (productId); }))
        return;

    const auto family = qualifyingFamily (*this, productId, { { "PELLAR", "4.5.5" }, { "CORVANE", "2.0.5" } });
    runOncePerFamily (*this, settings, "/merge/", family,
                      [family] (const StopTest&)
                      {
                          mergeHashNamedFolders (oldSharedContentFolder (family));
                          if (const auto user = getUserFolder (family); user != juce::File())
                              mergeHashNamedFolders (user);
                      });
}

void ProductManager::renameFxPresets (int productId)
{
    if (postedToMessageThread (*this, [productId] (ProductManager& m) { m.renameFxPresets (productId); }))
        return;

    const auto family = qualifyingFamily (*this, productId, { { "PELLAR", "5.3.0" } });
    runOncePerFamily (*this, settings, "/rename/", family,
                      [family] (const StopTest& shouldStop)
                      {
                          convertPresetFolders (family,
                                                [&shouldStop] (const juce::File& folder, const juce::String& prefix) {
                                                    convertFxPresetsInFolder (fxPresetCodes, fxPresetSuffixes, folder,
                                                                              prefix, shouldStop);
                                                });
                      });
}

void ProductManager::renameTranceGatePresets (int productId)
{
    if (postedToMessageThread (*this, [productId] (ProductManager& m) { m.renameTranceGatePresets (productId); }))
        return;

    const auto family = qualifyingFamily (*this, productId, { { "PELLAR", "5.3.7" } });
    runOncePerFamily (*this, settings, "/rename_tg/", family,
                      [family] (const StopTest& shouldStop)
                      {
                          convertPresetFolders (family,
                                                [&shouldStop] (const juce::File& folder, const juce::String& prefix)
                                                { convertTranceGatePresetsInFolder (folder, prefix, shouldStop); });
                      });
}

void ProductManager::migrateRenamedProducts (const juce::String& oldPath, const juce::String& newPath)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Both are the service's paths: one the resolver refuses, or of a family without a folder, moves nothing.
    const auto source = expandPlaceholders (oldPath);
    const auto target = expandPlaceholders (newPath);
    if (source.isEmpty() || target.isEmpty())
        return;

    // The family whose preset lists follow is the old path's placeholder.
    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    runMigrationAsync ([from = juce::File (source), to = juce::File (target), isFolder = oldPath.endsWithChar ('/'),
                        family] (const StopTest& shouldStop)
                       { migrateRenamedContent (from, to, isFolder, getUserFolder (family), shouldStop); },
                       {});
}

void ProductManager::runMigrationAsync (std::function<void (const StopTest&)> walk,
                                        std::function<void (bool completed)> whenDone)
{
    runFolderJobAsync (
        [this, walk = std::move (walk)] (const StopTest& shouldStop)
        {
            if (const auto turn = folderMover.takeTurn (FolderTurns::Work::migration, shouldStop))
                walk (shouldStop);
        },
        std::move (whenDone));
}
