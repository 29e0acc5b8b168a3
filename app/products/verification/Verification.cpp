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
#include <map>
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
    listingChanged, // quick: the list names another checksum than the content on disk was made with
    stopped         // the stop test turned true in the middle of the file's content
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
    int contentMismatch = 0; // deep, or a file read earlier: another CRC-32C
    int listingChanged = 0;  // quick: listed with another CRC-32C than its content was fetched or read with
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
            case Finding::listingChanged: ++listingChanged; break;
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
        logCount (displayName, "Listing changed", listingChanged);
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

/** Reads the file's first `size` bytes chunk by chunk into the buffer and compares their CRC-32C, which it leaves in
    `found` once all of them were read. */
Content checkContent (const juce::File& file, juce::int64 size, int crc32c, char* buffer,
                      const ProductManager::StopTest& shouldStop, juce::uint32& found)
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

    found = crc;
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

/** True when the folder is reached from the root without a link, and lies on the root's file system with no other
    file system or folder mounted on the way: then what it holds was put there through the root. */
bool isOwnFolder (const juce::File& folder, const juce::File& root)
{
    for (auto f = folder; f != root && f != f.getParentDirectory(); f = f.getParentDirectory())
        if (f.isSymbolicLink() || Talvo::isMountPoint (f))
            return false;
    return Talvo::getFileSystemId (folder) == Talvo::getFileSystemId (root);
}

/** The listed files that lie in one folder, found by identity: a link, a case-insensitive drive or a bind mount
    gives a folder or a file several spellings. */
class ListedInFolder
{
public:
    ListedInFolder (const juce::File& folder, const std::vector<juce::File>& listed)
    {
        std::map<juce::String, bool> isThisFolder; // by parent path, asked once each
        const auto target = Talvo::pathOf (folder);
        for (const auto& file : listed)
        {
            const auto parent = file.getParentDirectory().getFullPathName();
            auto known = isThisFolder.find (parent);
            if (known == isThisFolder.end())
                known = isThisFolder
                            .emplace (parent, parent == folder.getFullPathName()
                                                  || Talvo::isSameFolder (Talvo::pathOf (juce::File (parent)), target))
                            .first;
            if (! known->second)
                continue;

            names.insert (file.getFileName());
            const auto path = target / Talvo::pathOf (file).filename();
            if (const auto stamp = Talvo::stampOf (path))
                items.insert ({ stamp->device, stamp->inode });
            spellings.push_back (path);
        }
    }

    /** True when the entry of the folder is a listed file under any of its spellings. */
    bool lists (const Talvo::Path& entry) const
    {
        if (const auto name = Talvo::textOf (entry.filename()); name && names.count (*name) != 0)
            return true;
        if (const auto stamp = Talvo::stampOf (entry); stamp && items.count ({ stamp->device, stamp->inode }) != 0)
            return true;
        return std::any_of (spellings.begin(), spellings.end(),
                            [&entry] (const Talvo::Path& listed) { return Talvo::isSameItem (listed, entry); });
    }

    /** True for the temporary file of a listed file's download in progress: it is the download's to keep or
        remove. */
    bool isDownloadOfListed (const Talvo::Path& entry) const
    {
        const auto name = Talvo::textOf (entry.filename());
        return name && name->contains (".partial-")
               && std::any_of (names.begin(), names.end(),
                               [&name] (const juce::String& listed)
                               { return Talvo::FileSink::isTemporaryName (*name, listed); });
    }

private:
    std::set<juce::String> names;
    std::set<std::pair<std::uint64_t, std::uint64_t>> items;
    std::vector<Talvo::Path> spellings;
};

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
    absent: their other files need no look-up.

    What a check learns of a file's content stays in its record: the CRC-32C it was read with, and whether it could
    not be read. A quick check takes size and time as proof only where nothing says otherwise: a file found wrong
    before, or listed with another checksum than its content was fetched or read with, is wrong; and with
    readUnknown, a file whose content was never read or fetched is read once. */
class ListedFileCheck
{
public:
    ListedFileCheck (bool deepCheck, bool readUnknownContent, const ProductManager::StopTest& stopTest)
        : deep (deepCheck), readUnknown (readUnknownContent), shouldStop (stopTest),
          buffer (deepCheck || readUnknownContent ? chunkSize : 0)
    {
    }

    /** True once a check has changed what the records know of any content. */
    bool hasLearned() const { return learned; }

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

        if (isTimeWrong (f, status.modified))
            return Finding::dateMismatch;
        if (f.foundWrong)
            return Finding::contentMismatch;
        if (f.isListingChanged())
            return Finding::listingChanged;
        if (readUnknown && f.installedCrc32c == product::Filesystem::File::unknownCrc)
            return readContent (f, file);
        return Finding::ok;
    }

private:
    /** The content decides; a good file's wrong modification time is put right. */
    Finding checkContentAndTime (product::Filesystem::File& f, const juce::File& file, juce::Time onDisk)
    {
        if (const auto finding = readContent (f, file); finding != Finding::ok)
            return finding;

        if (isTimeWrong (f, onDisk) && ! file.setLastModificationTime (f.modified))
            return Finding::okDateNotSet;
        return Finding::ok;
    }

    /** Reads the content and keeps what it was found to be in the record. */
    Finding readContent (product::Filesystem::File& f, const juce::File& file)
    {
        juce::uint32 found = 0;
        const auto content = checkContent (file, f.size, f.crc32c, buffer.get(), shouldStop, found);
        if (content == Content::stopped)
            return Finding::stopped;

        const auto known = content == Content::unreadable ? product::Filesystem::File::unknownCrc : (juce::int64) found;
        learned = learned || known != f.installedCrc32c.load();
        f.installedCrc32c = known;
        f.foundWrong = content == Content::unreadable;

        switch (content)
        {
            case Content::unreadable: return Finding::readFailed;
            case Content::differs: return Finding::contentMismatch;
            case Content::matches:
            case Content::stopped: break;
        }
        return Finding::ok;
    }

    const bool deep, readUnknown;
    const ProductManager::StopTest& shouldStop;
    juce::HeapBlock<char> buffer; // deep only: one chunk of content
    std::unordered_set<juce::String> missingFolders;
    bool learned = false;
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

    std::vector<juce::File> listed;
    juce::File presetFolder;
    for (const auto& f : product.files)
    {
        const auto path = expandPlaceholders (textOf (f.name));
        if (path.isEmpty())
            return; // a file with no place here: the list is not this machine's whole picture

        const juce::File file (path);
        listed.push_back (file);
        if (presetFolder == juce::File() && file.hasFileExtension ("plr"))
            presetFolder = file.getParentDirectory();
    }

    // Never the library folder itself, which holds every other product of the family, nothing outside it, and no
    // folder that is not the product's own: one reached through a link, or another file system or folder mounted
    // there, holds what is not ours.
    if (presetFolder == juce::File() || ! presetFolder.isDirectory()
        || ! isStrictlyInside (presetFolder, juce::File (libraryPath))
        || ! isOwnFolder (presetFolder, juce::File (libraryPath)))
        return;

    // What another product that is installed, or on its way in, lists is no stray either. Their lists may be
    // replaced meanwhile: the names are copied while they stay.
    std::vector<juce::String> namesOfOthers;
    {
        const auto hold = fileLists.holdLists();
        for (const auto id : productIds)
        {
            const auto other = products.find (id);
            if (id == product.id || other == products.end()
                || (! other->second.isInstalled() && other->second.isIdle()))
                continue;
            for (const auto& f : other->second.files)
                namesOfOthers.push_back (textOf (f.name));
        }
    }
    for (const auto& name : namesOfOthers)
        if (const auto path = expandPlaceholders (name); path.isNotEmpty())
            listed.emplace_back (path);
    const ListedInFolder inFolder (presetFolder, listed);

    for (const auto& entry : Talvo::listFolder (Talvo::pathOf (presetFolder)))
    {
        // A link counts as what it names; a name that is not UTF-8 is in no file list.
        std::error_code error;
        if (! std::filesystem::is_regular_file (entry.path, error))
            continue;
        if (inFolder.lists (entry.path) || inFolder.isDownloadOfListed (entry.path))
            continue;
        (void) Talvo::removeItem (entry.path); // a file that stays is found again by the next verification
    }
}

ProductManager::VerifyResult ProductManager::verifyFiles (product::Instance& product, bool deep, bool quiet,
                                                          const StopTest& shouldStop, juce::WaitableEvent* wakeUp,
                                                          bool readUnknownContent)
{
    product.taskProgress = 0;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    removeStrayPresets (product);

    VerifyResult result;
    VerifyStats stats;
    ListedFileCheck listedFileCheck (deep, readUnknownContent, shouldStop);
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
    if (listedFileCheck.hasLearned())
        FileListsInFlight::writeInstalled (product.id, product.files);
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
