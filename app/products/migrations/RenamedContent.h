// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Moves content the maker renamed from its old place to its new one, and makes the user's preset lists follow.
    A folder (isFolder) moves file by file, keeping the paths below it, and is removed once empty; otherwise the
    one file moves. A file already present at its new place with the same bytes makes the old copy redundant, and it
    goes; one with other bytes (the user's edits) leaves both where they are. The lists "likes.csv", "history.csv" and
    "bookmarks.csv" in the user folder are rewritten for the ".fxp" presets that did move, and only when one of their
    lines changes. Source and target that are one place under two names (a link, a case-insensitive drive, a bind
    mount) move nothing: a change of case alone is made in place. Once shouldStop (when given) answers true, no further
    file moves (a later run moves the rest), but the lists still follow the files that did. The caller resolves both
    places (the checked resolver); any thread. */
void migrateRenamedContent (const juce::File& source, const juce::File& target, bool isFolder,
                            const juce::File& userFolder, const std::function<bool()>& shouldStop = {});
