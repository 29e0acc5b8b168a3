// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a product's download on the message thread, and the toast that closes a batch of downloads.
#include "products/download/DownloadCompletion.h"
#include "products/ProductActions.h"

#include "Core/ToastHandler.h"

juce::String getDownloadCompleteText (const juce::StringArray& names)
{
    switch (names.size())
    {
        case 0: return {};
        case 1: return names[0] + " has completed downloading.";
        case 2: return names[0] + " and " + names[1] + " have completed downloading.";
        case 3: return names[0] + ", " + names[1] + " and 1 other have completed downloading.";
        default:
            return names[0] + ", " + names[1] + " and " + juce::String (names.size() - 2)
                   + " others have completed downloading.";
    }
}

void ProductManager::downloadFinished (int productId, bool cancelled, bool deleteAfter, bool failed)
{
    JUCE_ASSERT_MESSAGE_THREAD
    int queueSize = 0;
    {
        // The removal is queued in the same step as the entry goes: a verification asked for from a job thread
        // meanwhile would find the product idle and not yet being removed, and take its place.
        auto queue = downloadQueue.lock();
        if (! hasProduct (productId))
            return; // the catalogue was reloaded meanwhile

        queueSize = removeQueueEntry (queue, productId, product::QueueEntryKind::download);
        if (cancelled && deleteAfter)
            (void) deleteProduct (productId);
    }
    sendQueueSizeChange (queueSize);
    const auto& product = getProduct (productId);

    if (cancelled)
    {
        sendActionMessage (ProductAction::flashCancel + juce::String (productId));
    }
    else if (failed)
    {
        // Reported as "flash:failed:" when it failed; nothing new arrived to name or announce. The session still
        // ends with the batch, so that the next one counts its own files.
        downloadsEnded = true;
    }
    else
    {
        sendActionMessage (ProductAction::flashFinished + juce::String (productId));
        finishedNames.add (product.displayName);
        downloadsEnded = true;
        globalNotifications.sendNotification (
            "com.talvo." + juce::String::fromUTF8 (product.family.c_str()).toLowerCase() + ".new_content");
    }

    sendStateUpdate (productId);
    sendQueueSizeChange (getQueueSize());
    triggerAsyncUpdate();
    downloadSpeed = 0.0;
}

void ProductManager::showDownloadNotification()
{
    // Downloads enter the queue on the message thread only: none is marked with the session ended below.
    if (getQueueSize() > 0)
        return; // the names wait for the end of the batch

    if (notificationsEnabled)
        if (const auto text = getDownloadCompleteText (finishedNames); text.isNotEmpty())
            Talvo::ToastHandler::showToast ("Talvo Lumora", "Download Complete", text);

    if (downloadsEnded)
    {
        downloadsEnded = false;
        finishedNames.clear();
        downloadQueue.beginNextSession();
    }
}
