// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/ItemMove.h"

#include "Core/Logging.h"

#include <cerrno>
#include <fstream>
#include <set>

using Talvo::EntryType;
using Talvo::Path;
using Talvo::StopTest;

namespace
{
bool stopRequested (const StopTest& shouldStop)
{
    return shouldStop && shouldStop();
}

void log (const juce::String& what, const Path& path, int level = 3)
{
    Talvo::Logging::log (what + Talvo::displayPath (path), level);
}

/** Nothing stands at the path: not there, rather than out of reach (a path longer than the system reads, a drive that
    failed), which is no item to pass over. */
bool isGone (const Path& path)
{
    std::error_code error;
    (void) std::filesystem::symlink_status (path, error);
    return ! error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

/** Links that name the same place. */
bool sameLinkTarget (const Path& a, const Path& b)
{
    std::error_code errorA, errorB;
    const auto targetA = std::filesystem::read_symlink (a, errorA), targetB = std::filesystem::read_symlink (b, errorB);
    return ! errorA && ! errorB && targetA == targetB;
}

/** A different entry at the target that holds what the item holds: the item is redundant there. */
bool holdsTheSame (const Path& item, EntryType itemType, const Path& target, EntryType targetType)
{
    if (itemType != targetType)
        return false;
    if (itemType == EntryType::file)
        return haveSameBytes (item, target);
    return itemType == EntryType::link && sameLinkTarget (item, target);
}

ItemOutcome mergeFolder (const Path& folder, const Path& target, Collision collision, ItemReport& report,
                         const StopTest& shouldStop, const Path& temporaryFolder)
{
    auto outcome = ItemOutcome::moved;
    bool complete = false;
    for (const auto& child : Talvo::listFolder (folder, &complete))
    {
        if (stopRequested (shouldStop))
            return ItemOutcome::stopped;
        switch (moveItem (child.path, target / child.path.filename(), collision, report, shouldStop, temporaryFolder))
        {
            case ItemOutcome::stopped: return ItemOutcome::stopped;
            case ItemOutcome::failed: return ItemOutcome::failed;
            case ItemOutcome::kept:
            case ItemOutcome::notMovable: outcome = ItemOutcome::kept; break;
            case ItemOutcome::moved:
            case ItemOutcome::redundant:
            case ItemOutcome::sameEntry: break;
        }
    }
    if (! complete)
    {
        // What the listing could not show is still there, and would stay behind untold.
        log ("Could not read the whole folder ", folder, 4);
        if (report.failure.empty())
            report.failure = folder;
        return ItemOutcome::failed;
    }
    (void) Talvo::removeEmptyFolder (folder); // what stayed keeps it
    return outcome;
}

/** The item where nothing stands at the target. */
ItemOutcome moveToFreeTarget (const Path& item, EntryType type, const Path& target, ItemReport& report,
                              const StopTest& shouldStop, const Path& temporaryFolder)
{
    if (! makeFolders (target.parent_path()))
    {
        report.failure = item;
        log ("Could not make the folder for ", target, 4);
        return ItemOutcome::failed;
    }
    if (Talvo::renameWithoutReplacing (item, target))
        return ItemOutcome::moved;
    if (errno == EEXIST)
    {
        report.failure = item;
        log ("Could not move " + Talvo::displayPath (item) + " to ", target, 4);
        return ItemOutcome::failed;
    }

    // Another drive, or a folder the user may read but not change: the whole copy first, and only then the sources
    // that are still what was copied (those that cannot go stay, and are named).
    std::vector<CopiedSource> copied;
    if (! copyItemWhole (item, target, report, shouldStop, &copied, temporaryFolder))
    {
        (void) Talvo::removeItem (target);
        return stopRequested (shouldStop) ? ItemOutcome::stopped : ItemOutcome::failed;
    }
    const auto stayedBefore = report.stayed.size();
    removeCopiedSources (copied, type == EntryType::folder ? item : Path(), report);
    return report.stayed.size() == stayedBefore ? ItemOutcome::moved : ItemOutcome::kept;
}
} // namespace

ItemOutcome moveItem (const Path& item, const Path& target, Collision collision, ItemReport& report,
                      const StopTest& shouldStop, const Path& temporaryFolder)
{
    const auto type = Talvo::entryType (item);
    if (type == EntryType::none)
    {
        if (isGone (item))
            return ItemOutcome::moved; // gone meanwhile: nothing to carry
        log ("Could not read ", item, 4);
        if (report.failure.empty())
            report.failure = item;
        return ItemOutcome::failed;
    }
    if (type == EntryType::other)
    {
        // Never opened: a pipe would hold the move until a writer came.
        log ("Not a file or folder, left in place: ", item);
        report.notMovable.push_back (item);
        return ItemOutcome::notMovable;
    }

    const auto targetType = Talvo::entryType (target);
    if (targetType == EntryType::none)
        return moveToFreeTarget (item, type, target, report, shouldStop, temporaryFolder);

    // One entry under two spellings: a case-insensitive drive renames it in place, and nothing is deleted.
    if (Talvo::isSameItem (item, target))
    {
        if (item.filename() != target.filename())
            (void) std::rename (item.c_str(), target.c_str());
        return ItemOutcome::sameEntry;
    }

    if (type == EntryType::folder && targetType == EntryType::folder)
        return mergeFolder (item, target, collision, report, shouldStop, temporaryFolder);

    if (holdsTheSame (item, type, target, targetType))
    {
        if (Talvo::removeItem (item))
            return ItemOutcome::redundant;
        log ("Could not delete the duplicate ", item);
        report.stayed.push_back (item);
        return ItemOutcome::kept;
    }

    if (collision == Collision::keepItem)
    {
        log ("Not renamed, " + Talvo::displayPath (target) + " already exists: ", item);
        report.kept.push_back (item);
        return ItemOutcome::kept;
    }
    return moveToFreeTarget (item, type, freeNameFor (target), report, shouldStop, temporaryFolder);
}

bool copyItemWhole (const Path& source, const Path& target, ItemReport& report, const StopTest& shouldStop,
                    std::vector<CopiedSource>* copied, const Path& temporaryFolder)
{
    switch (Talvo::entryType (source))
    {
        case EntryType::file:
        case EntryType::link:
        {
            // Whole or not at all: an interrupted copy never leaves a torn file under the real name.
            Talvo::FileStamp stamp;
            std::uint32_t checksum = 0;
            const auto result = Talvo::copyFile (source, target, Talvo::ExistingTarget::keep, shouldStop,
                                                 temporaryFolder, &stamp, &checksum);
            if (result == Talvo::CopyResult::copied)
            {
                if (copied != nullptr)
                    copied->push_back ({ source, stamp, target, checksum });
                return true;
            }
            if (result == Talvo::CopyResult::notRegularFile) // swapped for a pipe meanwhile
            {
                report.notMovable.push_back (source);
                return true;
            }
            if (result != Talvo::CopyResult::stopped && report.failure.empty())
                report.failure = source;
            return false;
        }
        case EntryType::folder:
        {
            if (! makeFolders (target))
            {
                log ("Could not create ", target);
                if (report.failure.empty())
                    report.failure = source;
                return false;
            }
            bool complete = false;
            for (const auto& child : Talvo::listFolder (source, &complete))
            {
                if (stopRequested (shouldStop)
                    || ! copyItemWhole (child.path, target / child.path.filename(), report, shouldStop, copied,
                                        temporaryFolder))
                    return false;
            }
            if (! complete)
            {
                // A copy of what could be read is no copy of the folder.
                log ("Could not read the whole folder ", source, 4);
                if (report.failure.empty())
                    report.failure = source;
            }
            return complete;
        }
        case EntryType::other:
            log ("Not a file or folder, left in place: ", source);
            report.notMovable.push_back (source);
            return true;
        case EntryType::none:
            if (isGone (source))
                return true; // gone meanwhile
            log ("Could not read ", source, 4);
            if (report.failure.empty())
                report.failure = source;
            return false;
    }
    return false;
}

void removeCopiedSources (const std::vector<CopiedSource>& copied, const Path& top, ItemReport& report,
                          const StopTest& pace)
{
    // The copies' names on the disk before the only other copies go.
    std::set<Path> copiesFolders;
    for (const auto& source : copied)
        copiesFolders.insert (source.copy.parent_path());
    for (const auto& folder : copiesFolders)
        (void) Talvo::syncFolder (folder);

    for (const auto& [path, stamp, copy, checksum] : copied)
    {
        if (pace)
            (void) pace();
        if (! Talvo::isUnchangedSince (path, stamp, checksum))
        {
            log ("Changed since it was copied, so kept: ", path);
            report.stayed.push_back (path);
        }
        else if (std::error_code error; ! std::filesystem::remove (path, error))
        {
            log ("Could not remove after its copy: ", path);
            report.stayed.push_back (path);
        }
    }

    if (! top.empty())
        removeEmptiedFolders (top);
}

void removeEmptiedFolders (const Path& folder)
{
    // Inner folders first: the walk visits a folder before what it holds.
    std::vector<Path> folders;
    (void) Talvo::walkFolder (folder,
                              [&folders] (const Talvo::FolderEntry& entry)
                              {
                                  if (entry.type == EntryType::folder)
                                      folders.push_back (entry.path);
                                  return Talvo::WalkStep::carryOn;
                              });
    for (auto inner = folders.rbegin(); inner != folders.rend(); ++inner)
        (void) Talvo::removeEmptyFolder (*inner);
    (void) Talvo::removeEmptyFolder (folder);
}

bool haveSameBytes (const Path& a, const Path& b)
{
    std::error_code error;
    if (std::filesystem::file_size (a, error) != std::filesystem::file_size (b, error) || error)
        return false;

    std::ifstream streamA (a, std::ios::binary), streamB (b, std::ios::binary);
    if (! streamA || ! streamB)
        return false;
    std::vector<char> bufferA (64 * 1024), bufferB (bufferA.size());
    for (;;)
    {
        streamA.read (bufferA.data(), (std::streamsize) bufferA.size());
        streamB.read (bufferB.data(), (std::streamsize) bufferB.size());
        const auto count = streamA.gcount();
        if (count != streamB.gcount() || ! std::equal (bufferA.begin(), bufferA.begin() + count, bufferB.begin()))
            return false;
        if (count == 0 || ! streamA || ! streamB)
            return streamA.eof() && streamB.eof();
    }
}

Path freeNameFor (const Path& target)
{
    // The number goes before the extension; a name that ends in a bracketed number counts on from it.
    const auto name = target.filename().native(); // a copy: the file name is a temporary
    const auto dot = name.find_last_of ('.');
    const auto split = dot == std::string::npos || dot == 0 ? name.size() : dot;
    auto prefix = name.substr (0, split);
    const auto suffix = name.substr (split);

    int number = 1;
    if (const auto open = prefix.find_last_of ('(');
        open != std::string::npos && open > 0 && prefix.back() == ')' && open + 2 < prefix.size()
        && prefix.size() - open < 10 && prefix.find_first_not_of ("0123456789", open + 1) == prefix.size() - 1)
    {
        number = std::stoi (prefix.substr (open + 1, prefix.size() - open - 2));
        prefix.resize (open);
    }

    const auto limit = Talvo::nameLimitOf (target.parent_path());
    for (;;)
    {
        const auto counter = "(" + std::to_string (++number) + ")";
        auto stem = prefix;
        auto extension = suffix;
        if (counter.size() + extension.size() >= limit)
            extension.clear(); // an extension longer than a name may be
        if (stem.size() + counter.size() + extension.size() > limit)
        {
            // Cut at a character's first byte, so that a UTF-8 name stays UTF-8.
            auto length = limit - counter.size() - extension.size();
            while (length > 0 && (static_cast<unsigned char> (stem[length]) & 0xc0) == 0x80)
                --length;
            stem.resize (length);
        }
        const auto candidate = target.parent_path() / (stem + counter + extension);
        if (Talvo::entryType (candidate) == EntryType::none)
            return candidate;
    }
}

bool makeFolders (const Path& folder)
{
    std::error_code error;
    (void) std::filesystem::create_directories (folder, error);
    return Talvo::entryType (folder) == EntryType::folder
           || std::filesystem::is_directory (folder, error); // a link to a folder holds as well
}
