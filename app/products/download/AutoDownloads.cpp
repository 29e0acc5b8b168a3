// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic downloads: single files the catalogue names, fetched and put into place outside the download queue.
#include "products/ProductManager.h"

#include "Core/AtomicFile.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"

void ProductManager::addAutoDownload (const juce::String& name, const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_THREAD
    autoDownloads.emplace_back (name, url);
    runAutoDownload (name, url);
}

void ProductManager::runAutoDownload (juce::String name, juce::String url)
{
    // No account cookie: the files are public. The download manager's transfers end before we go (stop() and the
    // destructor cancel them), so no completion finds us gone.
    (void) downloadManager.startAsyncDownload (url, {},
                                               [this, name] (Talvo::DownloadManager::DownloadResult result)
                                               {
                                                   // A failed transfer has been logged by the download manager.
                                                   if (result.ok)
                                                       writeAutoDownload (name, result.data);
                                               });
}

void ProductManager::writeAutoDownload (const juce::String& name, const juce::MemoryBlock& data)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Resolved now, not when the transfer began: the family's folder may have moved meanwhile. A name the resolver
    // refuses has been logged by it and resolves to "".
    const auto path = expandPlaceholders (name);
    if (path.isEmpty() || ! Talvo::canWriteToFolder (juce::File (path).getParentDirectory()))
    {
        Talvo::Logging::log ("Write failed: " + path + ". Folder does not exist or is not writeable.", 4);
        return;
    }

    if (! Talvo::replaceFileAtomically (juce::File (path), data.getData(), data.getSize()))
        Talvo::Logging::log ("Write failed: " + path, 4);
}
