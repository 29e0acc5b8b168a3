// SPDX-License-Identifier: GPL-3.0-or-later
// The self-update check that runs ahead of each batch of downloads.
#include "products/update/AutoUpdater.h"
#include "products/ProductManager.h"

/** Asks the update service whether a newer Lumora is offered before the first download of a batch; when one is,
    tells the user, starts its setup program and, once that has started, cancels the downloads (the application
    is quitting). Every download of the batch waits behind it in the download pool. When no newer version is
    offered the downloads go ahead; when the offered one cannot be fetched whole, written or started, the user is
    told and the downloads go ahead too. */
class ProductManager::UpdateLumoraJob : public juce::ThreadPoolJob, private juce::Thread::Listener
{
public:
    explicit UpdateLumoraJob (ProductManager& owner)
        : juce::ThreadPoolJob ("UpdateLumoraJob"), productManager (&owner), updater (owner.root)
    {
        addListener (this);
    }

    ~UpdateLumoraJob() override { removeListener (this); }

    JobStatus runJob() override
    {
        if (! updater.checkForUpdates())
            return jobHasFinished;

        productManager->sendError ("Talvo Lumora is out of date and will now update.");

        // A moment to read the message before the application goes; a stop ends it at once.
        if (wakeUp.wait (1000) || shouldExit())
            return jobHasFinished;

        // Not started: the updater has logged why, and the downloads behind us go ahead.
        if (! updater.updateNow())
        {
            if (! shouldExit())
                productManager->sendError ("Update has failed to download");
            return jobHasFinished;
        }

        productManager->cancelAllDownloads (false);
        return jobHasFinished;
    }

private:
    // The pool asks us to stop from another thread: the request under way ends at once, and so does the pause.
    void exitSignalSent() override
    {
        updater.abort();
        wakeUp.signal();
    }

    ProductManager* const productManager; // outlives us: it drains its pools before it goes
    AutoUpdater updater;
    juce::WaitableEvent wakeUp;
};

std::unique_ptr<juce::ThreadPoolJob> ProductManager::createSelfUpdateJob()
{
    return std::make_unique<UpdateLumoraJob> (*this);
}
