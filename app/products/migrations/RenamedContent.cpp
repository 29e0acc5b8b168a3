// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/RenamedContent.h"

#include "products/folders/ContentFiles.h"

#include "Core/AtomicFile.h"
#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"

#include <vector>

namespace
{
struct MovedFile
{
    juce::File source, target;
};

void moveRenamedFile (const juce::File& source, const juce::File& target, std::vector<MovedFile>& moved,
                      const std::function<bool()>& shouldStop)
{
    if (target.existsAsFile())
    {
        (void) source.deleteFile();
        return;
    }

    // Only a file that did move takes the lists with it: a failed move leaves the entries pointing at it, and across
    // drives the source goes only once its copy is whole.
    if (Talvo::createFolder (target.getParentDirectory())
        && Talvo::moveFile (source, target, Talvo::ExistingTarget::keep, shouldStop) == Talvo::CopyResult::copied)
        moved.push_back ({ source, target });
    else
        Talvo::Logging::log ("Could not move " + source.getFullPathName() + " to " + target.getFullPathName(), 3);
}

std::vector<MovedFile> moveRenamedFiles (const juce::File& source, const juce::File& target, bool isFolder,
                                         const std::function<bool()>& shouldStop)
{
    std::vector<MovedFile> moved;
    if (! isFolder)
    {
        if (source.existsAsFile())
            moveRenamedFile (source, target, moved, shouldStop);
        return moved;
    }

    if (! source.isDirectory())
        return moved; // moved before

    for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        if (shouldStop != nullptr && shouldStop())
            return moved; // a later run moves the rest
        if (file.existsAsFile())
            moveRenamedFile (file, childOf (target, file.getRelativePathFrom (source)), moved, shouldStop);
    }

    // The folder goes once only the system's own litter is left; a linked folder is the user's.
    for (const auto* litter : { ".DS_Store", "Thumbs.db" })
        (void) source.getChildFile (litter).deleteFile();
    if (! source.isSymbolicLink())
        (void) source.deleteFile();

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
    for (const auto& [source, target] : moved)
    {
        if (! source.hasFileExtension ("fxp"))
            continue;
        keys.emplace_back (presetKey (source, '/'), presetKey (target, '/'));
        if (const auto oldKey = presetKey (source, '\\'); oldKey != keys.back().first)
            keys.emplace_back (oldKey, presetKey (target, '\\'));
    }

    if (keys.empty() || userFolder == juce::File())
        return;

    for (const auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto file = childOf (userFolder, name);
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
    // The same place under two names would delete every file as "already at its new place".
    if (source == target)
        return;

    // Also after a stop: a preset that moved is found at its old place no more, so its entries follow it now or
    // never.
    rewritePresetLists (userFolder, moveRenamedFiles (source, target, isFolder, shouldStop));
}
