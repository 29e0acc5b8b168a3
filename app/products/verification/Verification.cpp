// SPDX-License-Identifier: GPL-3.0-or-later
// Product verification: the engine that compares a product's files with its file list, the clean-up of its preset
// folder, the verify request and the minimum-Windows test.
#include "products/verification/Verification.h"
#include "products/folders/PluginLocations.h"

#include "Core/DataUtilities.h"
#include "Core/FileStatus.h"
#include "Core/FolderWalk.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "Network/FileSink.h"

#include <filesystem>
#include <set>
#include <unordered_set>

namespace
{
/** What one check found a listed file to be. */
enum class Finding
{
    ok,
    okDateNotSet, // deep: good content, but a wrong modification time could not be put right
    missing,
    sizeMismatch,
    dateMismatch,
    readFailed,
    contentMismatch,
    stopped // the stop test turned true in the middle of the file's content
};

bool isOk (Finding finding)
{
    return finding == Finding::ok || finding == Finding::okDateNotSet;
}

/** Present but wrong; a missing file is not broken. */
bool isBroken (Finding finding)
{
    return ! isOk (finding) && finding != Finding::missing;
}
} // namespace

/** The counters of one engine run, logged at its end under their labels. */
struct ProductManager::VerifyStats
{
    int missing = 0;         // absent, below a folder known to be absent, or an installer whose plug-in is not there
    int sizeMismatch = 0;    // another size on disk; installed plug-in files incomplete or of another version
    int dateMismatch = 0;    // quick: modification time 3 s or more away from the list's
    int readFailed = 0;      // deep: the content could not be read in full
    int contentMismatch = 0; // deep: another CRC-32C
    int dateSetFailed = 0;   // deep: a good file whose modification time could not be put right

    void count (Finding finding)
    {
        switch (finding)
        {
            case Finding::missing: ++missing; break;
            case Finding::sizeMismatch: ++sizeMismatch; break;
            case Finding::dateMismatch: ++dateMismatch; break;
            case Finding::readFailed: ++readFailed; break;
            case Finding::contentMismatch: ++contentMismatch; break;
            case Finding::okDateNotSet: ++dateSetFailed; break;
            case Finding::ok:
            case Finding::stopped: break;
        }
    }

    void log (const juce::String& displayName) const
    {
        logCount (displayName, "Files missing", missing);
        logCount (displayName, "Size mismatch", sizeMismatch);
        logCount (displayName, "Date mismatch", dateMismatch);
        logCount (displayName, "File content read failed", readFailed);
        logCount (displayName, "Content mismatch", contentMismatch);
        logCount (displayName, "Date set failed", dateSetFailed);
    }

    static void logCount (const juce::String& displayName, const char* label, int count)
    {
        if (count > 0)
            Talvo::Logging::log (displayName + ": " + label + ": " + juce::String (count), 4);
    }
};

namespace
{
/** How much of a file a deep verification reads at a time. The chunk stays in the processor's cache between the
    read that fills it and the checksum that reads it (chunks of 256 KiB to 1 MiB run fastest here), and memory
    stays the same whatever the size of the file. */
constexpr int chunkSize = 512 * 1024;

/** A modification time this far from the listed one, or farther, is wrong. Less is left alone: file systems keep
    times as coarse as 2 s. */
constexpr juce::int64 timeToleranceMs = 3000;

juce::String textOf (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.c_str());
}

bool isInstaller (const product::Filesystem::File& f)
{
    return textOf (f.name).endsWithIgnoreCase (".exe");
}

bool isTimeWrong (const product::Filesystem::File& f, juce::Time onDisk)
{
    return f.modified != juce::Time() && std::abs ((onDisk - f.modified).inMilliseconds()) >= timeToleranceMs;
}

enum class Content
{
    matches,
    differs,
    unreadable, // not all of the expected bytes could be read
    stopped
};

/** Reads the file's first `size` bytes chunk by chunk into the buffer and compares their CRC-32C. */
Content checkContent (const juce::File& file, juce::int64 size, int crc32c, char* buffer,
                      const ProductManager::StopTest& shouldStop)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return Content::unreadable;

    juce::uint32 crc = 0;
    for (juce::int64 done = 0; done < size;)
    {
        if (shouldStop && shouldStop())
            return Content::stopped;

        const auto wanted = (int) std::min<juce::int64> (chunkSize, size - done);
        const auto got = in.read (buffer, wanted);
        if (got <= 0)
            return Content::unreadable; // the file shrank, or the read failed

        crc = Talvo::calculateCrc32c (crc, buffer, (juce::uint64) got);
        done += got;
    }

    return crc == (juce::uint32) crc32c ? Content::matches : Content::differs;
}

/** True when the folder lies strictly below the root once every symbolic link on both paths is followed: a link
    inside the root that points elsewhere leads out of it. */
bool isStrictlyInside (const juce::File& folder, const juce::File& root)
{
    std::error_code error;
    const auto realFolder = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    if (error)
        return false;
    const auto realRoot = std::filesystem::canonical (root.getFullPathName().toStdString(), error);
    if (error)
        return false;

    const auto [r, f] = std::mismatch (realRoot.begin(), realRoot.end(), realFolder.begin(), realFolder.end());
    return r == realRoot.end() && f != realFolder.end();
}

/** An installer is judged by the plug-in files it installs. */
Finding checkInstalledPlugins (const product::Instance& product, const juce::String& vst2Folder)
{
    const PluginInstallInfo info (textOf (product.family), product.displayName, vst2Folder);
    if (! isProductBinaryInstalled (product.id, info))
        return Finding::missing;

    // Every plug-in file it installs is there, at the version the catalogue names (none: nothing to tell).
    const auto installed = getInstalledPluginFiles (info);
    const auto isCurrent = [&product] (const PluginFileInfo& p)
    { return p.exists && Talvo::isInstalledVersionCurrent (p.version.toStdString(), product.version); };
    return std::all_of (installed.begin(), installed.end(), isCurrent) ? Finding::ok : Finding::sizeMismatch;
}

/** Judges the listed files of one product other than its installers, one at a time. Remembers the folders it found
    absent: their other files need no look-up. */
class ListedFileCheck
{
public:
    ListedFileCheck (bool deepCheck, const ProductManager::StopTest& stopTest)
        : deep (deepCheck), shouldStop (stopTest), buffer (deepCheck ? chunkSize : 0)
    {
    }

    /** Judges the listed file at the path its name resolves to (empty: it has no place here), and records its size
        on disk when it is there. */
    Finding check (product::Filesystem::File& f, const juce::String& path)
    {
        const auto folderKey = path.upToLastOccurrenceOf ("/", false, false);
        if (missingFolders.count (folderKey) > 0)
            return Finding::missing;

        const juce::File file (path);
        const auto status = path.isEmpty() ? Talvo::FileStatus() : Talvo::getFileStatus (file);
        if (! status.isFile)
        {
            if (path.isEmpty() || ! file.getParentDirectory().isDirectory())
                missingFolders.insert (folderKey);
            return Finding::missing;
        }

        f.actualSize = status.size;
        if (f.actualSize != f.size)
            return Finding::sizeMismatch;

        if (deep)
            return checkContentAndTime (f, file, status.modified);

        return isTimeWrong (f, status.modified) ? Finding::dateMismatch : Finding::ok;
    }

private:
    /** The content decides; a good file's wrong modification time is put right. */
    Finding checkContentAndTime (const product::Filesystem::File& f, const juce::File& file, juce::Time onDisk)
    {
        switch (checkContent (file, f.size, f.crc32c, buffer.get(), shouldStop))
        {
            case Content::stopped: return Finding::stopped;
            case Content::unreadable: return Finding::readFailed;
            case Content::differs: return Finding::contentMismatch;
            case Content::matches: break;
        }

        if (isTimeWrong (f, onDisk) && ! file.setLastModificationTime (f.modified))
            return Finding::okDateNotSet;
        return Finding::ok;
    }

    const bool deep;
    const ProductManager::StopTest& shouldStop;
    juce::HeapBlock<char> buffer; // deep only: one chunk of content
    std::unordered_set<juce::String> missingFolders;
};

void addToResult (ProductManager::VerifyResult& result, Finding finding, juce::int64 listedSize)
{
    if (isBroken (finding))
        ++result.filesBroken;

    if (isOk (finding))
    {
        result.bytesOk += listedSize;
        ++result.filesOk;
    }
}

/** The share of the product's listed bytes the run has been through. */
double progressFraction (const product::Instance& product, juce::int64 bytesProcessed)
{
    return product.totalLength > 0 ? std::min (1.0, (double) bytesProcessed / (double) product.totalLength) : 1.0;
}

/** Stores the product's task progress and posts it, when it is due. */
void postProgressIfDue (ProductManager& manager, product::Instance& product, double fraction)
{
    const auto now = juce::Time::getCurrentTime();
    if (! isProgressDue (fraction, product.taskProgress, product.lastProgressTime, now))
        return;

    product.lastProgressTime = now;
    product.taskProgress = fraction;
    manager.sendProgressUpdate (product.id);
}

/** A verification the user watches takes about a second, however fast the disk: its progress is seen. Waits until
    the seconds since the start catch up with the fraction done, or until the event is signalled. */
void paceToOneSecond (double startMs, double fraction, juce::WaitableEvent& pause)
{
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;
    if (elapsed < fraction)
        pause.wait ((int) ((fraction - elapsed) * 1000.0));
}
} // namespace

//==============================================================================
void ProductManager::removeStrayPresets (const product::Instance& product) const
{
    // Deleting what a list does not name is only safe with the whole, current list: a cached or partly read one
    // would take the user's files for strays. The product's own files may still be missing: that is no reason.
    if (product.inDevelopment || ! product.fileListFetched)
        return;

    const auto libraryPath = getFamilyFolder (textOf (product.family));
    if (! juce::File::isAbsolutePath (libraryPath))
        return;

    std::set<juce::File> listed;
    juce::File presetFolder;
    for (const auto& f : product.files)
    {
        const auto path = expandPlaceholders (textOf (f.name));
        if (path.isEmpty())
            return; // a file with no place here: the list is not this machine's whole picture

        const juce::File file (path);
        listed.insert (file);
        if (presetFolder == juce::File() && file.hasFileExtension ("plr"))
            presetFolder = file.getParentDirectory();
    }

    // Never the library folder itself, which holds every other product of the family, and nothing outside it.
    if (presetFolder == juce::File() || ! presetFolder.isDirectory()
        || ! isStrictlyInside (presetFolder, juce::File (libraryPath)))
        return;

    // A listed file's download in progress is no stray: its temporary file is the download's to keep or remove.
    const auto isDownloadOfListed = [&listed] (const juce::File& file)
    {
        return std::any_of (listed.begin(), listed.end(),
                            [&file] (const juce::File& l)
                            {
                                return Talvo::FileSink::isTemporaryName (file.getFileName(), l.getFileName())
                                       && file.getParentDirectory() == l.getParentDirectory();
                            });
    };
    for (const auto& entry : Talvo::listFolder (Talvo::pathOf (presetFolder)))
    {
        // A link counts as what it names; a name that is not UTF-8 is in no file list.
        std::error_code error;
        if (! std::filesystem::is_regular_file (entry.path, error))
            continue;
        const auto file = Talvo::fileAt (entry.path);
        if (file
            && (listed.count (*file) != 0
                || (file->getFileName().contains (".partial-") && isDownloadOfListed (*file))))
            continue;
        (void) Talvo::removeItem (entry.path); // a file that stays is found again by the next verification
    }
}

ProductManager::VerifyResult ProductManager::verifyFiles (product::Instance& product, bool deep, bool quiet,
                                                          const StopTest& shouldStop, juce::WaitableEvent* wakeUp)
{
    product.taskProgress = 0;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    removeStrayPresets (product);

    VerifyResult result;
    VerifyStats stats;
    ListedFileCheck listedFileCheck (deep, shouldStop);
    juce::WaitableEvent neverSignalled;
    auto& pause = wakeUp != nullptr ? *wakeUp : neverSignalled;
    juce::int64 bytesProcessed = 0;

    for (auto& f : product.files)
    {
        if (shouldStop && shouldStop())
            break;

        const auto finding = isInstaller (f) ? checkInstalledPlugins (product, getVst2Folder())
                                             : listedFileCheck.check (f, expandPlaceholders (textOf (f.name)));
        if (finding == Finding::stopped)
            break; // this file is left as it was, like the ones after it

        stats.count (finding);
        addToResult (result, finding, f.size);
        f.ok = isOk (finding);

        bytesProcessed += f.size;
        if (quiet)
            continue;

        const auto fraction = progressFraction (product, bytesProcessed);
        postProgressIfDue (*this, product, fraction);
        if (deep)
            paceToOneSecond (startMs, fraction, pause);
    }

    stats.log (product.displayName);
    return result;
}

//==============================================================================
void ProductManager::verifyProduct (int productId, bool deep, bool updateAfterVerify)
{
    if (! hasProduct (productId))
        return;

    auto& product = getProduct (productId);
    bool hasFolder = true;
    std::optional<int> queueSize;
    {
        // Under the lock: the installer job asks from its own thread, and a product is in the queue at most once.
        auto queue = downloadQueue.lock();
        if (! product.isIdle() || isBeingRemoved (productId))
            return;

        const auto folder = getFamilyFolder (textOf (product.family));
        hasFolder = juce::File::isAbsolutePath (folder) && juce::File (folder).isDirectory();
        if (! hasFolder)
            product.status = product::Status::notInstalled;
        else if (deep)
            queueSize = addQueueEntry (queue, productId, product::QueueEntryKind::verify);
    }

    // The listeners are told without the lock: they read the queue again.
    if (! hasFolder)
    {
        sendStateUpdate (productId);
        return;
    }
    if (queueSize)
        sendQueueSizeChange (*queueSize);

    generalPool.addJob (new Registered<VerifyJob> (this, productId, deep, updateAfterVerify), true);
}

//==============================================================================
juce::String getWindowsVersionName()
{
    const auto parts = juce::StringArray::fromTokens (Talvo::getOSVersion(), ".", "");
    const auto major = parts[0].getIntValue(), minor = parts[1].getIntValue(), build = parts[2].getIntValue();

    // Windows 11 still calls itself 10.0; its builds begin at 22000.
    if (major == 10 && minor == 0)
        return build >= 22000 ? "11" : "10";

    struct Release
    {
        int major, minor;
        const char* name;
    };
    static constexpr Release releases[] = { { 5, 0, "5.0" }, { 5, 1, "5.1" }, { 5, 2, "5.1" }, { 6, 0, "6" },
                                            { 6, 1, "7" },   { 6, 2, "8.0" }, { 6, 3, "8.1" } };
    for (const auto& r : releases)
        if (r.major == major && r.minor == minor)
            return r.name;

    return "12";
}

bool isWindowsVersionSupported (const juce::String& minWindows)
{
    return Talvo::compareVersions (minWindows.toStdString(), getWindowsVersionName().toStdString()) >= 0;
}
