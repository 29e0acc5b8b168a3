// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/RenamedContent.h"

#include "products/folders/ItemMove.h"
#include "products/folders/MoveRecord.h"

#include "Core/AtomicFile.h"
#include "Core/Logging.h"

#include <vector>

using Talvo::EntryType;
using Talvo::Path;

namespace
{
struct MovedFile
{
    Path source, target;
};

/** One file or link to its new place, by the one rule of every move: a file the new place has with the same bytes
    makes this one redundant, one with other bytes (the user's edits, say) keeps both where they are. */
void moveRenamedFile (const Path& source, const Path& target, std::vector<MovedFile>& moved,
                      const std::function<bool()>& shouldStop, MigrationStaging& staging)
{
    ItemReport report;
    const auto temporaries = makeFolders (target.parent_path()) ? staging.folderFor (target) : Path();
    switch (moveItem (source, target, Collision::keepItem, report, shouldStop, temporaries))
    {
        // Only a file that did move takes the lists with it: one that stayed leaves the entries pointing at it.
        case ItemOutcome::moved:
        case ItemOutcome::sameEntry: moved.push_back ({ source, target }); break;
        case ItemOutcome::failed:
            Talvo::Logging::log ("Could not move " + Talvo::displayPath (source) + " to " + Talvo::displayPath (target),
                                 3);
            break;
        case ItemOutcome::redundant:
        case ItemOutcome::kept:
        case ItemOutcome::notMovable:
        case ItemOutcome::stopped: break;
    }
}

std::vector<MovedFile> moveRenamedFiles (const Path& source, const Path& target, bool isFolder,
                                         const std::function<bool()>& shouldStop)
{
    MigrationStaging staging;
    std::vector<MovedFile> moved;
    if (! isFolder)
    {
        if (const auto type = Talvo::entryType (source); type == EntryType::file || type == EntryType::link)
            moveRenamedFile (source, target, moved, shouldStop, staging);
        return moved;
    }

    if (Talvo::entryType (source) != EntryType::folder)
        return moved; // moved before

    std::vector<Path> files;
    (void) Talvo::walkFolder (source,
                              [&files] (const Talvo::FolderEntry& entry)
                              {
                                  if (entry.type == EntryType::file || entry.type == EntryType::link)
                                      files.push_back (entry.path);
                                  return Talvo::WalkStep::carryOn;
                              });
    for (const auto& file : files)
    {
        if (shouldStop != nullptr && shouldStop())
            return moved; // a later run moves the rest
        moveRenamedFile (file, target / Talvo::relativePathBelow (file, source), moved, shouldStop, staging);
    }

    // The folder goes once only the system's own litter is left; a linked folder is the user's.
    for (const auto* litter : { ".DS_Store", "Thumbs.db" })
        if (Talvo::entryType (source / litter) == EntryType::file)
            (void) Talvo::removeItem (source / litter);
    (void) Talvo::removeEmptyFolder (source);
    return moved;
}

/** How the lists name a preset: its path below the last "Presets" folder without ".fxp", closed by a quote. */
juce::String presetKey (const juce::File& file, juce::juce_wchar separator)
{
    auto path = file.getFullPathName();
    if (const auto presets = path.lastIndexOfIgnoreCase ("/Presets/"); presets >= 0)
        path = path.substring (presets + 9);
    if (const auto extension = path.indexOfIgnoreCase (".fxp"); extension >= 0)
        path = path.substring (0, extension);
    return path.replaceCharacter ('/', separator) + "\"";
}

/** Replaces every occurrence of the key where a path or path component begins (the line's start, or after a
    separator, quote, comma, semicolon or tab): "Old/a" must never rename "Gold/a". */
bool replaceKey (juce::String& line, const juce::String& oldKey, const juce::String& newKey)
{
    bool changed = false;
    for (auto at = line.indexOf (oldKey); at >= 0; at = line.indexOf (at, oldKey))
    {
        if (at > 0 && ! juce::String ("/\\\",;\t").containsChar (line[at - 1]))
        {
            ++at;
            continue;
        }

        line = line.replaceSection (at, oldKey.length(), newKey);
        at += newKey.length();
        changed = true;
    }
    return changed;
}

void rewritePresetLists (const juce::File& userFolder, const std::vector<MovedFile>& moved)
{
    // The plug-ins run as Windows programs and may write either separator.
    std::vector<std::pair<juce::String, juce::String>> keys;
    for (const auto& [sourcePath, targetPath] : moved)
    {
        // The lists are text: a name that is not UTF-8 has no entry in them.
        const auto sourceFile = Talvo::fileAt (sourcePath), targetFile = Talvo::fileAt (targetPath);
        if (! sourceFile || ! targetFile || ! sourceFile->hasFileExtension ("fxp"))
            continue;
        const auto &source = *sourceFile, &target = *targetFile;
        keys.emplace_back (presetKey (source, '/'), presetKey (target, '/'));
        if (const auto oldKey = presetKey (source, '\\'); oldKey != keys.back().first)
            keys.emplace_back (oldKey, presetKey (target, '\\'));
    }

    if (keys.empty() || userFolder == juce::File())
        return;

    for (const auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto file = userFolder.getChildFile (name);
        juce::StringArray lines;
        file.readLines (lines);

        bool changed = false;
        for (auto& line : lines)
            for (const auto& [oldKey, newKey] : keys)
                changed = replaceKey (line, oldKey, newKey) || changed;

        // Replaced as a whole: an interrupted write must not cost the user the list.
        if (changed && ! Talvo::replaceFileAtomically (file, lines.joinIntoString ("\n")))
            Talvo::Logging::log ("Write failed: " + file.getFullPathName(), 3);
    }
}
} // namespace

void migrateRenamedContent (const juce::File& source, const juce::File& target, bool isFolder,
                            const juce::File& userFolder, const std::function<bool()>& shouldStop)
{
    const auto from = Talvo::pathOf (source), to = Talvo::pathOf (target);

    // One place under two names (a link, a case-insensitive drive, a bind mount) would lose every file as "already at
    // its new place": a change of case alone is made in place, anything else is no move at all.
    if (source == target)
        return;
    if (isFolder ? Talvo::isSameFolder (from, to) : Talvo::isSameItem (from, to))
    {
        if (from.filename() != to.filename() && Talvo::isSameItem (from, to))
            (void) std::rename (from.c_str(), to.c_str());
        return;
    }

    // Also after a stop: a preset that moved is found at its old place no more, so its entries follow it now or
    // never.
    rewritePresetLists (userFolder, moveRenamedFiles (from, to, isFolder, shouldStop));
}
