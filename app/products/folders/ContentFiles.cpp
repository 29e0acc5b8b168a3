// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/ContentFiles.h"

#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"

#include <cstdio>
#include <filesystem>

juce::File childOf (const juce::File& folder, const juce::String& relativePath)
{
    auto base = folder.getFullPathName();
    if (! base.endsWithChar ('/')) // the root folder ends in one already
        base << '/';
    return juce::File (base + relativePath.trimCharactersAtStart ("/"));
}

EntryType entryType (const juce::File& item)
{
    std::error_code error;
    switch (std::filesystem::symlink_status (item.getFullPathName().toStdString(), error).type())
    {
        case std::filesystem::file_type::not_found: return EntryType::none;
        case std::filesystem::file_type::regular: return EntryType::file;
        case std::filesystem::file_type::directory: return EntryType::folder;
        case std::filesystem::file_type::symlink: return EntryType::link;
        default: return error ? EntryType::none : EntryType::other;
    }
}

MoveResult moveWithoutOverwriting (const juce::File& source, const juce::File& target)
{
    if (target.exists())
    {
        if (entryType (target) == EntryType::file && entryType (source) == EntryType::file
            && source.hasIdenticalContentTo (target))
        {
            if (source.deleteFile())
                return MoveResult::duplicateRemoved;

            Talvo::Logging::log ("Could not delete the duplicate " + source.getFullPathName(), 3);
            return MoveResult::failed;
        }

        Talvo::Logging::log (
            "Not renamed, " + target.getFullPathName() + " already exists: " + source.getFullPathName(), 3);
        return MoveResult::keptBoth;
    }

    if (Talvo::createFolder (target.getParentDirectory())
        && Talvo::moveFile (source, target, Talvo::ExistingTarget::keep) == Talvo::CopyResult::copied)
        return MoveResult::moved;

    Talvo::Logging::log ("Could not move " + source.getFullPathName() + " to " + target.getFullPathName(), 3);
    return MoveResult::failed;
}

bool copyItemWhole (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop)
{
    switch (entryType (source))
    {
        // Whole or not at all: an interrupted copy never leaves a torn file under the real name.
        case EntryType::file:
        case EntryType::link:
            return Talvo::copyFile (source, target, Talvo::ExistingTarget::keep, shouldStop)
                   == Talvo::CopyResult::copied;
        case EntryType::folder:
        {
            if (! Talvo::createFolder (target))
            {
                Talvo::Logging::log ("Could not create " + target.getFullPathName(), 3);
                return false;
            }
            bool copied = true;
            for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                            juce::File::FollowSymlinks::no))
            {
                if (shouldStop && shouldStop())
                    return false;
                copied = copyItemWhole (child, childOf (target, child.getFileName()), shouldStop) && copied;
            }
            return copied;
        }
        case EntryType::none:
        case EntryType::other: break;
    }
    Talvo::Logging::log ("Not a file or folder that can be copied: " + source.getFullPathName(), 4);
    return false;
}
