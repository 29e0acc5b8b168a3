// SPDX-License-Identifier: GPL-3.0-or-later
// The installer job: a downloaded installer runs silently, one at a time, once no plug-in of its family is running;
// its success is recorded in the family's settings and brings the family's content up to date, and a verification
// of the product follows either way.
#include "products/Jobs.h"
#include "products/folders/PluginLocations.h"
#include "products/ProductActions.h"

#include "Core/ChildProcess.h"
#include "Core/JsonFile.h"
#include "Core/Logging.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
/** How an installer's run ended. */
enum class InstallerRun
{
    succeeded,
    failed,   // it did not start, or exited with another code than 0
    abandoned // the job was asked to stop first; the installer runs on by itself
};

/** The installers let go while they still ran, by product: a product's next installer waits for its earlier one,
    which would otherwise write the same files beside it. Any installer thread. */
class EarlierInstallers
{
public:
    void add (int productId, Talvo::ChildProcess::Released installer)
    {
        const std::lock_guard<std::mutex> held (lock);
        // Those that have ended since are dropped on the way.
        running.erase (
            std::remove_if (running.begin(), running.end(), [] (const auto& e) { return ! e.second.isRunning(); }),
            running.end());
        running.emplace_back (productId, std::move (installer));
    }

    /** The product's installers that still run, to wait for. */
    std::vector<Talvo::ChildProcess::Released> of (int productId) const
    {
        const std::lock_guard<std::mutex> held (lock);
        std::vector<Talvo::ChildProcess::Released> found;
        for (const auto& [id, installer] : running)
            if (id == productId && installer.isRunning())
                found.push_back (installer);
        return found;
    }

private:
    mutable std::mutex lock;
    std::vector<std::pair<int, Talvo::ChildProcess::Released>> running;
};

EarlierInstallers& earlierInstallers()
{
    static EarlierInstallers installers; // installers are the process's children, whichever manager started them
    return installers;
}

/** Waits, asking the stop test every 250 ms, until no installer of the product that an earlier job let go still
    runs; false when asked to stop first. The name is the install name, for the log. */
bool waitForEarlierInstallers (int productId, const juce::String& name, const std::function<bool()>& shouldStop)
{
    for (const auto& earlier : earlierInstallers().of (productId))
    {
        Talvo::Logging::log ("Waiting for an earlier installer of " + name + " to end", 3);
        while (! earlier.waitForExit (250))
        {
            if (shouldStop())
            {
                Talvo::Logging::log ("Stopped waiting for the earlier installer of " + name, 3);
                return false;
            }
        }
    }
    return true;
}

/** Runs the installer with its switches, each argument a string of its own (paths hold blanks), and waits for it,
    asking the stop test every 250 ms. The installer gets its run bit first: a download does not carry it. An
    installer abandoned on a stop runs on; the next one of the product waits for it. */
InstallerRun runInstallerProcess (int productId, const juce::File& installer, bool silent,
                                  const juce::StringArray& extraArguments, const std::function<bool()>& shouldStop)
{
    if (! installer.existsAsFile())
        Talvo::Logging::log ("Installer is missing: " + installer.getFullPathName(), 4);
    else if (! installer.setExecutePermission (true))
        Talvo::Logging::log ("Could not make the installer executable: " + installer.getFullPathName(), 3);

    juce::StringArray arguments (installer.getFullPathName());
    if (silent)
        arguments.addArray ({ "/verysilent", "/sp-" });
    arguments.addArray (extraArguments);

    Talvo::ChildProcess process;
    if (! process.start (arguments)) // its output goes nowhere
        return InstallerRun::failed;

    while (! process.waitForExit (250))
    {
        if (shouldStop())
        {
            Talvo::Logging::log ("Stopped waiting for the installer " + installer.getFileName(), 3);
            earlierInstallers().add (productId, process.release());
            return InstallerRun::abandoned;
        }
    }
    // An installer ended by a signal counts as failed, whatever it had done by then.
    return process.getExitCode() == 0 ? InstallerRun::succeeded : InstallerRun::failed;
}

/** The display name without its trailing digits (a blank before them stays), a blank and the version. */
juce::String installName (const product::Instance& product)
{
    return product.displayName.trimCharactersAtEnd ("0123456789") + " " + juce::String (product.version);
}
} // namespace

/** Runs one downloaded installer for the product. */
class ProductManager::StartInstallerJob : public ProductJob
{
public:
    StartInstallerJob (ProductManager& owner, int product, const juce::File& installerFile)
        : ProductJob ("StartInstallerJob", owner, JobKind::other, product), installer (installerFile)
    {
    }

    JobStatus runJob() override
    {
        if (! manager->hasProduct (productId))
            return jobHasFinished;

        // What the job needs of the record, taken now: the message thread owns it.
        const auto& product = manager->getProduct (productId);
        const auto name = installName (product);
        const auto family = juce::String (product.family);
        const auto version = juce::String (product.version);
        const auto vst2Folder = manager->getVst2Folder();

        if (manager->isPluginRunning (family))
        {
            manager->sendError (name + " is currently running. Please exit your DAW before installing.");
            manager->verifyProduct (productId, true, false);
            return jobHasFinished;
        }

        manager->sendActionMessage (ProductAction::installStart + name);

        juce::StringArray extra;
        if (productId != kelvorProductId)
            extra.add ("/DIR=" + vst2Folder.quoted());

        const auto shouldStop = [this] { return shouldExit(); };
        const auto run = waitForEarlierInstallers (productId, name, shouldStop)
                             ? runInstallerProcess (productId, installer, manager->silentInstall, extra, shouldStop)
                             : InstallerRun::abandoned;
        manager->sendActionMessage (ProductAction::installFinished);

        if (run == InstallerRun::abandoned)
            return jobHasFinished; // the product manager is stopping

        if (run == InstallerRun::succeeded)
        {
            writeFamilySettings (family, vst2Folder, version);
            // Each posts itself to the message thread, which owns the records and the application settings.
            manager->moveLegacyUserContent (productId);
            manager->mergeUserContentFolders (productId);
            manager->renameFxPresets (productId);
            manager->renameTranceGatePresets (productId);
        }
        else
        {
            manager->verifyProduct (productId, true, false);
            manager->sendError (name + " failed to install.");
        }

        if (! shouldExit())
            postToManager ([id = productId] (ProductManager& m) { m.verifyProduct (id, false, false); });
        return jobHasFinished;
    }

    const juce::File installer;

private:
    /** Records the VST2 folder and the installed version in the family's settings file, which the family's
        plug-ins read, through the manager's document of it: saved in the background, in order with its other
        changes. */
    void writeFamilySettings (const juce::String& family, const juce::String& vst2Folder, const juce::String& version)
    {
        postToManager (
            [family, vst2Folder, version] (ProductManager& m)
            {
                m.setFamilySetting (family, "/vst2path", vst2Folder);
                m.setFamilySetting (family, "/version", version);
            });
    }

    /** Calls the function on the message thread, unless the product manager is gone by then. */
    void postToManager (std::function<void (ProductManager&)> function)
    {
        (void) juce::MessageManager::callAsync (
            [self = juce::WeakReference<ProductManager> (manager), function]
            {
                if (auto* m = self.get())
                    function (*m);
            });
    }
};

void ProductManager::startInstaller (const juce::File& installer, int productId)
{
    installerPool.addJob (new Registered<StartInstallerJob> (*this, productId, installer), true);
}
