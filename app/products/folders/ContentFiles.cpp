// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/ContentFiles.h"

#include "Core/FileUtilities.h"
#include "Core/Logging.h"

juce::File childOf (const juce::File& folder, const juce::String& relativePath)
{
    auto base = folder.getFullPathName();
    if (! base.endsWithChar ('/')) // the root folder ends in one already
        base << '/';
    return juce::File (base + relativePath.trimCharactersAtStart ("/"));
}

bool copyFileKeepingTime (const juce::File& source, const juce::File& target)
{
    if (! source.copyFileTo (target))
        return false;

    if (! target.setLastModificationTime (source.getLastModificationTime()))
        Talvo::Logging::log ("Could not set the modification time of " + target.getFullPathName(), 3);
    return true;
}

MoveResult moveWithoutOverwriting (const juce::File& source, const juce::File& target)
{
    if (target.exists())
    {
        if (target.existsAsFile() && source.hasIdenticalContentTo (target))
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

    if (Talvo::createFolder (target.getParentDirectory()) && source.moveFileTo (target))
        return MoveResult::moved;

    Talvo::Logging::log ("Could not move " + source.getFullPathName() + " to " + target.getFullPathName(), 3);
    return MoveResult::failed;
}
