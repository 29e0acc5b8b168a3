// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/FolderChecks.h"

#include "Core/FileUtilities.h"
#include "Core/FolderWalk.h"
#include "Core/SystemQueries.h"

// Answers questions about content folders by asking the disk each time; the write test may briefly
// create missing sub-folders to get its answer.
bool canWriteToLibraryFolder (const juce::File& folder)
{
    if (! Talvo::canWriteToFolder (folder))
        return false;

    for (const auto* name : librarySubFolders)
    {
        const auto child = folder.getChildFile (name);
        if (child.isDirectory())
        {
            // A sub-folder can have rights of its own, so a writable parent proves nothing here.
            if (! Talvo::canWriteToFolder (child))
                return false;
            continue;
        }

        // deleteFile is not recursive: files put there meanwhile survive, and a failed removal
        // leaves the answer unchanged.
        if (! Talvo::createFolder (child) || ! Talvo::canWriteToFolder (child))
            return false;
        (void) child.deleteFile();
    }
    return true;
}

bool isOnAvailableDrive (const juce::File& path)
{
    return Talvo::isOnPresentDrive (path);
}

bool isDriveRoot (const juce::File& folder)
{
    // JUCE gives "/" as its own parent, so no drive lookup is needed.
    if (folder.getParentDirectory() == folder)
        return true;
    const auto drive = Talvo::getDriveContaining (folder);
    return drive && drive->root == folder;
}

juce::int64 countFiles (const juce::File& folder)
{
    // An empty File would name the working folder.
    return folder.isDirectory() ? Talvo::countFiles (Talvo::pathOf (folder)) : 0;
}
