// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/*  Bringing older Pellar content into the current layout and names: the library's legacy factory presets,
    volume folders, category codes and skins, the user files of older versions, and the older FX and trance-gate
    presets. Free functions on folders, callable from any thread and without a window. Their renames never replace
    an existing file (moveItem, ItemMove.h); only the user-file move replaces empty files. */

/** The legacy factory presets of the Pellar library: a category folder, "/", and a preset name that begins with a
    two-letter category code in capitals and a blank. An entry ending in "*" is moved with " SL" added. */
const juce::StringArray& legacyFactoryPresetPaths();

/** The skins of older Pellar plug-ins, each ending in " [real]"; their ".zip" archives in "Skins" are removed. */
const juce::StringArray& legacySkinNames();

/** The current name of a preset file of the library: expansion presets get their pack name in brackets after the
    category code ("xp Pack01 ba Lead.fxp" is "BA [Pack01] Lead.fxp"), "SYN " and "DRM " become "SY " and
    "DR ", old category codes their new ones, and a bracketed BPM part loses its brackets. A name too short for
    a rule keeps its form; a current name comes back unchanged. */
juce::String currentPresetFileName (const juce::String& fileName);

/** Brings a Pellar library's presets folder (the library folder followed by "/Presets/") into the current
    layout: legacy factory presets into "Factory Presets" (created when missing, with the presets folder), their
    emptied category folders removed, volume suffixes dropped from folder names, preset files renamed to
    currentPresetFileName, the legacy skin archives beside it deleted. Anything absent is skipped; a second run
    changes nothing. Returns early once shouldStop (when given) answers true. Any thread. */
void cleanupLegacyPellarContent (const juce::String& presetsFolder, const std::function<bool()>& shouldStop = {});

/** Moves the user files of older Pellar versions from the source folder (the old shared content folder) to the
    same places below the target: "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json" and
    "user_tags.csv" from any depth, and the files directly in folders named "User presets" or "User samples".
    A destination that holds data keeps it and the source stays (logged each time); an empty one is replaced. Returns
    early once shouldStop (when given) answers true; a later run moves the rest. */
void moveLegacyUserFiles (const juce::File& source, const juce::File& target,
                          const std::function<bool()>& shouldStop = {});

/** A legacy FX preset's name code (the first characters of the file name, ending in one blank) and its effect. */
struct FxPresetCode
{
    const char* code;
    const char* effect;
};

/** The name codes of legacy FX presets, looked up exactly. */
extern const std::vector<FxPresetCode> fxPresetCodes;

/** The extensions of legacy FX presets saved under their effect's name, in the order they are tried. */
extern const std::vector<const char*> fxPresetSuffixes;

/** Converts the legacy FX presets directly in the folder into "<prefix><effect>/<name>.plrfxp" below it: files
    ".plfx" or ".insert" whose name begins with a code of the code table, and files with an extension of the
    suffix table. Other files, and an existing preset of the new name, are left alone. Returns early once shouldStop
    (when given) answers true; a later run converts the rest. */
void convertFxPresetsInFolder (const std::vector<FxPresetCode>& codes, const std::vector<const char*>& suffixes,
                               const juce::File& folder, const juce::String& prefix,
                               const std::function<bool()>& shouldStop = {});

/** Converts the legacy trance-gate presets (".pltp") directly in the folder into
    "<prefix>trancegate/<name>.plrfxp" below it; "Default" becomes "0Default". Returns early once shouldStop (when
    given) answers true. */
void convertTranceGatePresetsInFolder (const juce::File& folder, const juce::String& prefix,
                                       const std::function<bool()>& shouldStop = {});
