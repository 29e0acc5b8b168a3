// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/verification/Verification.h"

#include "Core/Logging.h"

namespace
{
/** Asks for the downloads on the message thread, unless the product manager is gone by then. */
void requestDownloads (ProductManager* manager, std::vector<int> productIds)
{
    // Dropped silently when the message loop has gone: nobody is left to download for.
    (void) juce::MessageManager::callAsync (
        [self = juce::WeakReference<ProductManager> (manager), productIds = std::move (productIds)]
        {
            if (auto* m = self.get())
                for (const auto id : productIds)
                    m->queueDownload (id, false);
        });
}
} // namespace

ProductManager::VerifyJob::VerifyJob (ProductManager* owner, int id, bool isDeep, bool updateAfterVerify)
    : ProductJob ("VerifyJob", *owner, JobKind::verify, id), deep (isDeep), updateAfter (updateAfterVerify)
{
    addListener (this);
}

ProductManager::VerifyJob::~VerifyJob()
{
    removeListener (this);
}

bool ProductManager::VerifyJob::isBesideDownload() const
{
    // The download's own verification, which runs inline on its thread, is the one that may.
    if (host != nullptr && manager->jobRegistry.contains (host, JobKind::download, productId))
        return false;

    // Asked now, not when we were queued: the download's file list would replace the one we walk.
    if (! manager->downloadQueue.holdsDownload (productId)
        && manager->jobRegistry.forEach (JobKind::download, productId, [] (ProductJob&) {}) == 0)
        return false;

    Talvo::Logging::log ("Verification of " + manager->getProduct (productId).displayName + " left to its download", 2);
    return true;
}

bool ProductManager::VerifyJob::shouldStop() const
{
    return shouldExit() || (host != nullptr && host->shouldExit());
}

void ProductManager::VerifyJob::setQueueState (product::Instance& product, int state)
{
    // Under the queue lock: a download entering meanwhile sets its own state, which stays.
    auto queue = manager->downloadQueue.lock();
    if (! queue.holdsDownload (productId))
        product.queueState = state;
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyJob::runJob()
{
    // Run inline by another job: a stop request to that job ends this verification as well.
    if (auto* current = getCurrentThreadPoolJob(); current != this && current != nullptr)
    {
        host = current;
        host->addListener (this);
    }

    // A product that is gone (the catalogue was reset meanwhile) is not verified: writing into the shared empty
    // record would show its results on every unknown product.
    std::vector<int> downloads;
    if (manager->hasProduct (productId))
    {
        manager->runningVerifications.enter (productId);
        if (! isBesideDownload())
            downloads = verify (manager->getProduct (productId));
        manager->runningVerifications.leave (productId);
    }

    std::optional<int> queueSize;
    {
        // A download that holds the product keeps its entry and its queue state; then we hold no entry.
        auto queue = manager->downloadQueue.lock();
        if (! queue.holdsDownload (productId))
            queueSize = manager->removeQueueEntry (queue, productId, product::QueueEntryKind::verify);
    }
    if (queueSize)
        manager->sendQueueSizeChange (*queueSize);
    manager->sendStateUpdate (productId);

    // Only now: a download asked for while our own entry was still queued would find the product busy.
    if (! downloads.empty())
        requestDownloads (manager, std::move (downloads));

    if (host != nullptr)
    {
        host->removeListener (this);
        host = nullptr;
    }
    return jobHasFinished;
}

std::vector<int> ProductManager::VerifyJob::verify (product::Instance& product)
{
    // A list being replaced is never examined half-built.
    if (! manager->waitForFileList (productId))
        return {};

    if (! product.minWindows.empty()
        && ! isWindowsVersionSupported (juce::String::fromUTF8 (product.minWindows.c_str())))
    {
        Talvo::Logging::log (product.displayName + " is incompativle with your OS Version", 4);
        product.status = product::Status::needsNewerWindows;
        product.completion = 0;
        return {};
    }

    juce::int64 sizeSum = 0;
    for (const auto& f : product.files)
        sizeSum += f.size;
    const auto numFiles = (int) product.files.size();

    if (product.totalLength == 0)
    {
        Talvo::Logging::log (product.displayName + " is not available", 4);
        product.status = product::Status::notAvailable;
        product.completion = 0;
        return {};
    }

    if (deep)
    {
        setQueueState (product, product::QueueState::verifying);
        manager->sendStateUpdate (productId);
    }

    // Nothing was there before: no progress worth showing.
    const auto quiet = product.status == product::Status::notInstalled;
    const auto result = manager->verifyFiles (
        product, deep, quiet, [this] { return shouldStop(); }, &wakeUp);

    product.completion = sizeSum > 0 ? (double) result.bytesOk / (double) sizeSum : 0.0;

    if (result.bytesOk != sizeSum)
        Talvo::Logging::log (product.displayName + ": Total length incorrect: " + juce::String (result.bytesOk) + " vs "
                                 + juce::String (sizeSum),
                             4);
    if (result.filesBroken != 0)
        Talvo::Logging::log (product.displayName + ": Files broken: " + juce::String (result.filesBroken), 4);

    // Nothing found at all: not installed. Something found, but not all of it right: an update is needed.
    auto status =
        result.filesOk > 0 || result.filesBroken > 0 ? product::Status::installed : product::Status::notInstalled;

    // Only an installed product needs its requirements: a library move verifies every product of the family, and
    // must not download what the user never installed.
    std::vector<int> downloads;
    const auto followUp = updateAfter && manager->autoUpdateEnabled && ! shouldStop();
    if (followUp && status == product::Status::installed)
    {
        for (const auto id : product.requirements)
        {
            if (! manager->hasProduct (id))
                continue;
            if (const auto required = manager->getProduct (id).status;
                required == product::Status::notInstalled || required == product::Status::updateNeeded)
                downloads.push_back (id);
        }
    }

    if (status == product::Status::installed
        && (result.filesOk < numFiles || result.bytesOk != sizeSum || result.filesBroken != 0))
    {
        status = product::Status::updateNeeded;
        if (followUp)
            downloads.push_back (productId);
    }
    product.status = status;
    return downloads;
}
