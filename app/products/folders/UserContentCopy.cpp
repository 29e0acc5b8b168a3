// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/UserContentCopy.h"

#include "products/folders/ContentFiles.h"

#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"

void mergeHashNamedFolders (const juce::File& folder)
{
    for (const auto& keyFolder :
         folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (keyFolder.getFileName().length() != 32)
            continue;

        for (const auto& file :
             keyFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            const auto target = childOf (folder, file.getRelativePathFrom (keyFolder));
            const auto description = file.getFullPathName() + " to " + target.getFullPathName();
            (void) Talvo::createFolder (target.getParentDirectory()); // a failure shows as a failed copy

            // The newer file wins; a copy keeps the source's time, as a copy on Windows does, so an equal time means
            // the file was copied (a fresh time would make any first copy the newest). A copy that fails leaves the
            // target as it was.
            if (target.existsAsFile() && file.getLastModificationTime() <= target.getLastModificationTime())
                Talvo::Logging::log ("No need to copy " + description, 2);
            else if (Talvo::copyFile (file, target, Talvo::ExistingTarget::replace) == Talvo::CopyResult::copied)
                Talvo::Logging::log ("Copy " + description, 2);
            else
                Talvo::Logging::log ("Copy failed " + description, 4);
        }
    }
}

void copyLegacyUserContent (Talvo::JsonFile& settings, const juce::File& dataFolder)
{
    if (settings.get ("/movedUserContent", false))
        return;

    mergeHashNamedFolders (dataFolder);

    // Done once, also when a file could not be copied: it stays where it was and the log tells of it.
    settings.set ("/movedUserContent", true);
    if (! settings.save())
        Talvo::Logging::log ("Failed to save: " + settings.getFile().getFullPathName(), 3);
}
