// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  Checks of content folders that the folder changes, the content-folder jobs and the application shell share.
    Each looks at the disk afresh and keeps no state. Any thread. */

/** The answer of a check over the families: the families whose folders fail it, in the families' order; ok is
    true exactly when there are none. */
struct FolderCheckResult
{
    bool ok = true;
    juce::StringArray families;
};

/** The sub-folders a plug-in writes into below every library folder, in the order they are tested. */
inline const char* const librarySubFolders[] = { "NKS", "Presets", "Samples", "Skins" };

/** True when files and folders can really be made in the folder (Talvo::canWriteToFolder) and in each of its
    librarySubFolders. A sub-folder that is missing is made for the test and removed again; one that was made and
    then fails the test stays, so that the user can see where the rights end. */
bool canWriteToLibraryFolder (const juce::File& folder);

/** True when the path lies on a drive that is present (Talvo::isOnPresentDrive): a folder on an unplugged drive
    fails, and so does a missing folder whose parent is not on a drive's file system (the empty mount point of a
    drive that is not mounted); a new folder beside the user's own folders passes. An empty File is on no
    drive. */
bool isOnAvailableDrive (const juce::File& path);

/** True for the file system's root and for the root of every drive (Talvo::getDriveInfos): folders that are
    never moved, filled with a library's children, or removed. */
bool isDriveRoot (const juce::File& folder);

/** The number of files (not folders) below the folder, recursively; symbolic links to folders are not
    followed. 0 for a folder that does not exist. */
juce::int64 countFiles (const juce::File& folder);
