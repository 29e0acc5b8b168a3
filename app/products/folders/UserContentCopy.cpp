// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/UserContentCopy.h"

#include "products/folders/ItemMove.h"
#include "products/folders/MoveRecord.h"

#include "Core/Logging.h"

using Talvo::EntryType;
using Talvo::Path;

void mergeHashNamedFolders (const juce::File& folder)
{
    const auto root = Talvo::pathOf (folder);
    MigrationStaging staging;
    for (const auto& keyFolder : Talvo::listFolder (root))
    {
        const auto name = Talvo::textOf (keyFolder.path.filename());
        if (keyFolder.type != EntryType::folder || ! name || name->length() != 32)
            continue;

        std::vector<Path> files;
        (void) Talvo::walkFolder (keyFolder.path,
                                  [&files] (const Talvo::FolderEntry& entry)
                                  {
                                      if (entry.type == EntryType::file)
                                          files.push_back (entry.path);
                                      return Talvo::WalkStep::carryOn;
                                  });
        for (const auto& file : files)
        {
            const auto target = root / Talvo::relativePathBelow (file, keyFolder.path);
            const auto description = Talvo::displayPath (file) + " to " + Talvo::displayPath (target);
            (void) makeFolders (target.parent_path()); // a failure shows as a failed copy

            // The newer file wins; a copy keeps the source's time, as a copy on Windows does, so an equal time means
            // the file was copied (a fresh time would make any first copy the newest). A copy that fails leaves the
            // target as it was.
            const auto source = Talvo::stampOf (file), there = Talvo::stampOf (target);
            if (there && Talvo::entryType (target) == EntryType::file && source
                && source->modifiedNs / 1000000 <= there->modifiedNs / 1000000)
                Talvo::Logging::log ("No need to copy " + description, 2);
            else if (Talvo::copyFile (file, target, Talvo::ExistingTarget::replace, {}, staging.folderFor (target))
                     == Talvo::CopyResult::copied)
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
