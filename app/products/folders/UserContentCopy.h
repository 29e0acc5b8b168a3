// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"

/*  Folders named by a 32-character key, as older versions kept user content per account, merged up into the
    folder that holds them. Any thread; reports through the log only. */

/** Copies every file below the folder's direct sub-folders whose names are exactly 32 characters long up into
    the folder, at the same path below it; a file already there is replaced only by a strictly newer one. Nothing
    is moved or deleted. */
void mergeHashNamedFolders (const juce::File& folder);

/** Merges the data folder's 32-character sub-folders into it (mergeHashNamedFolders) once per installation:
    unless "/movedUserContent" in the application settings is true, it merges and then sets that flag and saves
    the settings, whatever the copy achieved. Message thread, while the application starts. */
void copyLegacyUserContent (Talvo::JsonFile& settings, const juce::File& dataFolder = Talvo::applicationDataFolder());
