// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/catalogue/FileListsInFlight.h"

#include "Core/AtomicFile.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Network/JsonReply.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

// Counts one more list on its way to the product. Each call needs one matching leave: with two
// lists in flight the count is 2, the first leave makes it 1 and the flag stays up, the second
// makes it 0 and lowers it.
void FileListsInFlight::enter (int productId, product::Instance& product)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++inFlight[productId];
    product.updatingFileList = true;
}

// A null product means it no longer exists; its count is still taken down, only the flag is left
// out.
void FileListsInFlight::leave (int productId, product::Instance* product)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // An id without a count starts at 0 here, drops to -1 and is erased again, so no stray
        // entry remains.
        if (--inFlight[productId] <= 0)
        {
            inFlight.erase (productId);
            if (product != nullptr)
                product->updatingFileList = false;
        }
    }
    // Waits for different products share this condition, so all are woken and each tests its own
    // product's flag.
    applied.notify_all();
}

// Raising the generation makes applyFileList turn away lists read earlier. It returns before
// calling leave, so they cannot lower counts begun afterwards.
void FileListsInFlight::forgetAll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const std::lock_guard<std::mutex> guard (lock);
        inFlight.clear();
        ++generation;
    }
    applied.notify_all();
}

// True once no list is pending, false when the job was told to stop first. Must not run on the
// message thread: the flag is lowered there, so the wait would block what it waits for.
bool FileListsInFlight::waitUntilApplied (const product::Instance& product)
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

    // Wakes the wait below when the job is asked to stop.
    struct StopListener : juce::Thread::Listener
    {
        explicit StopListener (FileListsInFlight& l) : lists (l) {}

        void exitSignalSent() override
        {
            {
                const std::lock_guard<std::mutex> guard (lists.lock); // no wake-up lost between test and wait
            }
            lists.applied.notify_all();
        }

        FileListsInFlight& lists;
    };

    StopListener stopListener (*this);
    // A stop requested before this registration is still noticed, as the wait tests shouldExit
    // before it first sleeps.
    if (job != nullptr)
        job->addListener (&stopListener);

    bool isApplied = false;
    {
        std::unique_lock<std::mutex> guard (lock);
        applied.wait (guard, [&] { return ! product.updatingFileList || (job != nullptr && job->shouldExit()); });
        isApplied = ! product.updatingFileList;
    }

    // The listener lives on this stack frame, so it must be removed before returning, and with the
    // lock released, since exitSignalSent takes it too.
    if (job != nullptr)
        job->removeListener (&stopListener);
    return isApplied;
}

//==============================================================================
juce::File FileListsInFlight::getCacheFile (int productId)
{
    return Talvo::applicationDataFolder().getChildFile ("cache/products/" + juce::String (productId) + ".json");
}

// A reply that is not a JSON object leaves any earlier copy untouched. Applying the stored copy
// empties the product's urls, as it holds none.
void FileListsInFlight::writeCache (int productId, const juce::String& reply)
{
    using Json = nlohmann::json;
    auto document = Talvo::parseJsonReply (reply, "the file list of product " + juce::String (productId));
    if (! document.is_object())
        return;

    document.erase ("urls"); // addresses are asked for afresh with every download
    std::string text;
    try
    {
        text = document.dump(); // compact; throws on text that is not valid UTF-8
    }
    catch (const Json::exception&)
    {
        return;
    }

    const auto file = getCacheFile (productId);
    if (! Talvo::createFolder (file.getParentDirectory())
        || ! Talvo::replaceFileAtomically (file, text.data(), text.size()))
        Talvo::Logging::log ("Write failed: " + file.getFullPathName(), 4);
}

//==============================================================================
namespace
{
juce::File installedChecksumsFile (int productId)
{
    return Talvo::applicationDataFolder().getChildFile ("cache/products/" + juce::String (productId)
                                                        + ".installed.json");
}
} // namespace

// A missing or unreadable file gives an empty map, meaning nothing is known of the content on
// disk.
FileListsInFlight::InstalledChecksums FileListsInFlight::readInstalled (int productId)
{
    InstalledChecksums checksums;
    const auto file = installedChecksumsFile (productId);
    if (! file.existsAsFile())
        return checksums;

    const auto document = Talvo::parseJsonReply (file.loadFileAsString(),
                                                 "the installed checksums of product " + juce::String (productId));
    if (! document.is_object())
        return checksums;

    // A bad value drops only its own entry: 4294967295 is kept as a positive 64-bit number,
    // 4294967296 and -1 are left out.
    for (const auto& [name, crc] : document.items())
        if (crc.is_number_unsigned() && crc.get<juce::uint64>() <= 0xffffffffu)
            checksums[name] = (juce::int64) crc.get<juce::uint64>();
    return checksums;
}

void FileListsInFlight::writeInstalled (int productId, const std::vector<product::Filesystem::File>& files)
{
    nlohmann::json document = nlohmann::json::object();
    // The atomic is loaded once, so the value tested is the value written.
    for (const auto& f : files)
        if (const auto crc = f.installedCrc32c.load(); crc != product::Filesystem::File::unknownCrc)
            document[f.name] = (juce::uint64) crc;

    const auto file = installedChecksumsFile (productId);
    // With nothing known the old file must go, or readInstalled would bring back outdated
    // checksums.
    if (document.empty())
    {
        (void) file.deleteFile();
        return;
    }

    std::string text;
    try
    {
        text = document.dump();
    }
    catch (const nlohmann::json::exception&)
    {
        return; // a name that is not UTF-8 cannot be listed, nor kept
    }

    if (! Talvo::createFolder (file.getParentDirectory())
        || ! Talvo::replaceFileAtomically (file, text.data(), text.size()))
        Talvo::Logging::log ("Write failed: " + file.getFullPathName(), 4);
}
