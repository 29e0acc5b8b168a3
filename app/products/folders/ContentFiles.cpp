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

bool isRegularFile (const juce::File& item)
{
    std::error_code error;
    return std::filesystem::symlink_status (item.getFullPathName().toStdString(), error).type()
           == std::filesystem::file_type::regular;
}

MoveResult moveWithoutOverwriting (const juce::File& source, const juce::File& target)
{
    if (target.exists())
    {
        if (isRegularFile (target) && isRegularFile (source) && source.hasIdenticalContentTo (target))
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

bool copyItemWhole (const juce::File& source, const juce::File& target)
{
    std::error_code error;
    if (std::filesystem::symlink_status (source.getFullPathName().toStdString(), error).type()
        != std::filesystem::file_type::directory)
        return Talvo::copyFile (source, target, Talvo::ExistingTarget::keep) == Talvo::CopyResult::copied;

    if (! Talvo::createFolder (target))
    {
        Talvo::Logging::log ("Could not create " + target.getFullPathName(), 3);
        return false;
    }
    bool copied = true;
    for (const auto& child :
         source.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        copied = copyItemWhole (child, childOf (target, child.getFileName())) && copied;
    return copied;
}
