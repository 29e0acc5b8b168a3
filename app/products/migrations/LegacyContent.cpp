// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/LegacyContent.h"

#include "products/folders/ContentFiles.h"
#include "products/folders/ItemMove.h"
#include "products/folders/MoveRecord.h"

#include "Core/FileUtilities.h"
#include "Core/Logging.h"

#include <algorithm>

using Talvo::EntryType;
using Talvo::Path;

namespace
{
/** Category codes of older preset names and the codes that replaced them. No new code is an old one, so a
    renamed file keeps its name on the next run. */
const std::pair<const char*, const char*> categoryCodeRenames[] = {
    { "FL", "WW" }, { "DS", "DL" }, { "BS", "BA" }, { "BT", "AR" }, { "CB", "BL" },
    { "DK", "DR" }, { "KB", "SY" }, { "VC", "VO" }, { "WB", "BA" },
};

/** Volume suffixes of older expansion folder names; no two overlap, so their order does not matter. */
const std::pair<const char*, const char*> volumeRenames[] = {
    { " Vol.1", "" },
    { "Vol.2", "2" },
    { "Vol.3", "3" },
};

const char* const userFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json",
                                      "user_tags.csv" };
const char* const userFileFolders[] = { "User presets", "User samples" };

bool stopRequested (const std::function<bool()>& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

juce::String withoutVolumeSuffix (juce::String name)
{
    for (const auto& [text, replacement] : volumeRenames)
        name = name.replace (text, replacement, true);
    return name;
}

bool isEmptyFolder (const juce::File& folder)
{
    return folder.isDirectory() && Talvo::listFolder (Talvo::pathOf (folder)).empty();
}

/** The entries of the folder of the type whose names are text (no other matches a name these rules look for),
    hidden ones left out unless asked for. */
juce::Array<juce::File> entriesOf (const juce::File& folder, EntryType type, bool withHidden = false)
{
    juce::Array<juce::File> found;
    for (const auto& entry : Talvo::listFolder (Talvo::pathOf (folder)))
        if (const auto file = Talvo::fileAt (entry.path);
            entry.type == type && file && (withHidden || ! file->getFileName().startsWithChar ('.')))
            found.add (*file);
    return found;
}

juce::Array<juce::File> visibleSubFolders (const juce::File& folder)
{
    return entriesOf (folder, EntryType::folder);
}

/** Gives the file its new name, never over another (Collision::keepItem): see ItemMove. */
void moveKeeping (const juce::File& file, const juce::File& target)
{
    ItemReport report;
    (void) moveItem (Talvo::pathOf (file), Talvo::pathOf (target), Collision::keepItem, report);
}

/** The legacy factory presets, out of their category folders into "Factory Presets"; the category folders go
    once empty. */
void moveFactoryPresets (const juce::File& presets, const std::function<bool()>& shouldStop)
{
    (void) Talvo::createFolder (presets.getChildFile ("Factory Presets"));

    // Most libraries lack most categories: each absent one is looked for once, not once per preset.
    juce::StringArray absent, found;
    for (const auto& entry : legacyFactoryPresetPaths())
    {
        if (stopRequested (shouldStop))
            return;

        const auto category = entry.upToFirstOccurrenceOf ("/", false, false);
        if (absent.contains (category))
            continue;
        if (! presets.getChildFile (category).isDirectory())
        {
            absent.add (category);
            continue;
        }
        found.addIfNotAlreadyThere (category);

        const auto isSl = entry.endsWithChar ('*');
        const auto sourceName = isSl ? entry.dropLastCharacters (1) : entry;
        const auto targetName = (isSl ? sourceName + " SL" : entry).fromFirstOccurrenceOf ("/", false, false);

        const auto source = presets.getChildFile (sourceName + ".fxp");
        if (source.existsAsFile())
            moveKeeping (source, presets.getChildFile ("Factory Presets/" + targetName + ".fxp"));
    }

    for (const auto& category : found)
    {
        // Only an emptied folder goes (the user's own files keep it); a linked folder is the user's.
        const auto folder = presets.getChildFile (category);
        if (! folder.isSymbolicLink())
            (void) folder.deleteFile();
    }
}

/** "Trance Vol.1" becomes "Trance", "Trance Vol.2" "Trance 2". */
void renameVolumeFolders (const juce::File& presets)
{
    for (const auto& folder : visibleSubFolders (presets))
    {
        const auto name = withoutVolumeSuffix (folder.getFileName());
        if (name == folder.getFileName() || name.trim().isEmpty())
            continue;

        const auto target = folder.getSiblingFile (name);
        if (target.exists() && ! isEmptyFolder (target))
        {
            Talvo::Logging::log (
                "Not renamed, " + target.getFullPathName() + " already exists: " + folder.getFullPathName(), 3);
            continue;
        }

        // An empty folder of the new name makes way; nothing else is ever replaced.
        (void) Talvo::removeEmptyFolder (Talvo::pathOf (target));
        if (! Talvo::renameWithoutReplacing (Talvo::pathOf (folder), Talvo::pathOf (target)))
            Talvo::Logging::log ("Could not move " + folder.getFullPathName() + " to " + target.getFullPathName(), 3);
    }
}

void renamePresetFiles (const juce::File& presets, const std::function<bool()>& shouldStop)
{
    for (const auto& folder : visibleSubFolders (presets))
    {
        for (const auto& file : entriesOf (folder, EntryType::file))
        {
            if (! file.hasFileExtension ("fxp"))
                continue;
            if (stopRequested (shouldStop))
                return;

            // A change of case alone is no new name: the plug-ins find presets ignoring case.
            const auto target = childOf (folder, currentPresetFileName (file.getFileName()));
            if (! target.getFullPathName().equalsIgnoreCase (file.getFullPathName()))
                moveKeeping (file, target);
        }
    }
}

void deleteLegacySkins (const juce::File& presets)
{
    const auto skins = presets.getParentDirectory().getChildFile ("Skins");
    for (const auto& name : legacySkinNames())
    {
        const auto archive = skins.getChildFile (name).withFileExtension ("zip");
        if (archive.existsAsFile())
            (void) archive.deleteFile();
    }
}

/** The legacy preset under its new name in the target folder, unless the name is too short to keep one. */
void convertPreset (const juce::File& file, const juce::File& targetFolder, const juce::String& baseName)
{
    if (baseName.isEmpty())
        return;

    const auto newFile = childOf (targetFolder, baseName + ".plrfxp");
    Talvo::Logging::log (file.getFullPathName() + " >> " + newFile.getFullPathName(), 2);
    moveKeeping (file, newFile);
}

/** The default preset sorts first among the converted ones. */
juce::String withDefaultFirst (const juce::String& baseName)
{
    return baseName == "Default" ? "0Default" : baseName;
}
} // namespace

//==============================================================================
const juce::StringArray& legacyFactoryPresetPaths()
{
    // Stand-in entries in the form of the maker's list. The real list, the 763 legacy factory presets of the
    // Pellar library in 16 category folders (six of them starred), is the maker's data and replaces these.
    static const juce::StringArray paths {
        "Arpeggios/BT Falling Stairs", "Arpeggios/BT Pulse Train*", "Bass/BS Deep Round",
        "Bass/BS Sub Floor*",          "Keys/KB Tine Piano",        "Pads/PD Glass Choir",
    };
    return paths;
}

const juce::StringArray& legacySkinNames()
{
    // Stand-in names in the form of the maker's: the seven legacy skins of the Pellar plug-in replace them.
    static const juce::StringArray names {
        "Classic [real]", "Carbon [real]", "Ivory [real]",   "Midnight [real]",
        "Slate [real]",   "Studio [real]", "Vintage [real]",
    };
    return names;
}

juce::String currentPresetFileName (const juce::String& fileName)
{
    if (fileName.length() < 2)
        return fileName;

    auto name = fileName.substring (0, 2).toUpperCase() + fileName.substring (2);

    if (name.startsWith ("XP"))
    {
        // "XP <pack> <code> <rest>": the pack moves into brackets after the category code.
        juce::StringArray words;
        words.addTokens (name.substring (3), " ", {});
        if (words.size() >= 3 && words[0].isNotEmpty() && words[1].isNotEmpty())
        {
            const auto pack = words[0];
            const auto code = words[1].toUpperCase();
            words.removeRange (0, 2);
            name = code + " [" + pack + "] " + words.joinIntoString (" ");
        }
    }

    if (name.startsWithIgnoreCase ("SYN "))
        name = "SY" + name.substring (3);
    else if (name.startsWithIgnoreCase ("DRM "))
        name = "DR" + name.substring (3);

    const auto code = name.substring (0, 2).toUpperCase();
    for (const auto& [from, to] : categoryCodeRenames)
    {
        if (code == from)
        {
            name = to + name.substring (2);
            break;
        }
    }

    if (name.matchesWildcard ("*(*BPM)*", false))
    {
        const auto close = name.lastIndexOfChar (')');
        name = name.substring (0, close) + name.substring (close + 1);
        const auto open = name.lastIndexOfChar ('(');
        name = name.substring (0, open) + name.substring (open + 1);
    }

    return name;
}

void cleanupLegacyPellarContent (const juce::String& presetsFolder, const std::function<bool()>& shouldStop)
{
    // A relative or empty text would name places below the working folder or the root.
    if (! juce::File::isAbsolutePath (presetsFolder))
        return;

    const juce::File presets (presetsFolder);

    moveFactoryPresets (presets, shouldStop);
    if (stopRequested (shouldStop))
        return;

    renameVolumeFolders (presets);
    renamePresetFiles (presets, shouldStop);
    if (stopRequested (shouldStop))
        return;

    deleteLegacySkins (presets);
}

//==============================================================================
void moveLegacyUserFiles (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop)
{
    const auto isOneOf = [] (const Path& name, const auto& names)
    {
        const auto text = Talvo::textOf (name);
        return text
               && std::any_of (std::begin (names), std::end (names),
                               [&text] (const char* n) { return text->equalsIgnoreCase (n); });
    };

    const auto from = Talvo::pathOf (source), to = Talvo::pathOf (target);
    std::vector<Path> files;
    (void) Talvo::walkFolder (from,
                              [&] (const Talvo::FolderEntry& entry)
                              {
                                  if (entry.type == EntryType::file
                                      && (isOneOf (entry.path.filename(), userFileNames)
                                          || isOneOf (entry.path.parent_path().filename(), userFileFolders)))
                                      files.push_back (entry.path);
                                  return Talvo::WalkStep::carryOn;
                              });

    MigrationStaging staging;
    for (const auto& file : files)
    {
        if (stopRequested (shouldStop))
            return;

        const auto destination = to / Talvo::relativePathBelow (file, from);
        Talvo::Logging::log ("Attempting to move user file: " + Talvo::displayPath (file) + " to "
                                 + Talvo::displayPath (destination),
                             2);

        if (! makeFolders (destination.parent_path()))
            Talvo::Logging::log ("Could not create folder: " + Talvo::displayPath (destination.parent_path()), 4);

        if (const auto there = Talvo::stampOf (destination);
            there && Talvo::entryType (destination) == EntryType::file && there->size == 0)
        {
            (void) Talvo::removeItem (destination);
            Talvo::Logging::log ("Destination already exists but is 0 bytes, replacing", 2);
        }
        else if (there)
        {
            Talvo::Logging::log (juce::String ("Destination already exists with size %d and date ")
                                         .replace ("%d", juce::String (there->size))
                                     + juce::Time (there->modifiedNs / 1000000).toString (true, true, true, false),
                                 4);
            continue;
        }

        // Across drives the source goes only once its copy is whole; a failed copy leaves it where it was.
        ItemReport report;
        const auto moved =
            moveItem (file, destination, Collision::keepItem, report, shouldStop, staging.folderFor (destination));
        if (moved == ItemOutcome::stopped)
            return;
        if (moved != ItemOutcome::moved)
            Talvo::Logging::log (
                "Could not move file: " + Talvo::displayPath (file) + " to " + Talvo::displayPath (destination), 4);
    }
}

//==============================================================================
const std::vector<FxPresetCode> fxPresetCodes {
    { "CH ", "chorus" },
    { "FL ", "flanger" },
    { "PH ", "phaser" },
    { "EN ", "ensemble" },
    { "DG ", "degrader" },
    { "DS ", "distortion" },
    { "AP ", "analog_phaser_a" },
    { "ST ", "stereo_widener" },
    { "RM ", "ringmod" },
    { "GA ", "gate" },
    { "CO ", "compressor" },
    { "TB ", "talkbox" },
    { "LM ", "limiter" },
    { "OD ", "overdrive" },
    { "NS ", "noise" },
    { "RZ ", "razor" },
    { "MA ", "magnetic" },
    { "WM ", "wide_mono" },
    { "FZ ", "fuzzer" },
    { "TU ", "tube" },
    { "WW ", "wah_wah" },
    { "RT ", "rotary" },
    { "ACH ", "analog_chorus" },
    { "AE1 ", "analog_ensemble_a" },
    { "AE2 ", "analog_ensemble_b" },
    { "AFL ", "analog_flanger" },
    { "AP2 ", "analog_phaser_b" },
    { "ACO ", "analog_compressor" },
    { "TOL ", "gain" },
    { "PUN ", "puncher" },
    { "ANA ", "analyzer" },
};

// ".analog_phaser a" (with a blank) and ".ring_mod" are the names older versions saved under, unlike the codes'
// effects; the folders follow whichever table matched.
const std::vector<const char*> fxPresetSuffixes {
    ".chorus",
    ".flanger",
    ".phaser",
    ".ensemble",
    ".degrader",
    ".distortion",
    ".analog_phaser a",
    ".stereo_widener",
    ".ring_mod",
    ".gate",
    ".compressor",
    ".talkbox",
    ".limiter",
    ".overdrive",
    ".noise",
    ".razor",
    ".magnetic",
    ".wide_mono",
    ".fuzzer",
    ".tube",
    ".wah_wah",
    ".rotary",
    ".analog_chorus",
    ".analog_ensemble_a",
    ".analog_ensemble_b",
    ".analog_flanger",
    ".analog_phaser_b",
    ".analog_compressor",
    ".gain",
    ".puncher",
    ".analyzer",
    ".eq",
    ".trancegate",
    ".filter",
    ".delay",
    ".reverb",
    ".impulse",
    ".glitch",
    ".otter",
    ".boost",
    ".follower",
    ".ducker",
    ".vinylizer",
    ".bucket_delay",
    ".vowel_filter",
    ".particle",
    ".hex_eq",
    ".shape",
};

void convertFxPresetsInFolder (const std::vector<FxPresetCode>& codes, const std::vector<const char*>& suffixes,
                               const juce::File& folder, const juce::String& prefix,
                               const std::function<bool()>& shouldStop)
{
    for (const auto& file : entriesOf (folder, EntryType::file, true))
    {
        if (stopRequested (shouldStop))
            return;

        if (file.hasFileExtension (".plfx;.insert"))
        {
            const auto name = file.getFileName();
            const auto blank = name.indexOfChar (' ');
            const auto code = blank < 0 ? name : name.substring (0, blank + 1);
            const auto found =
                std::find_if (codes.begin(), codes.end(), [&code] (const FxPresetCode& c) { return code == c.code; });
            if (found == codes.end())
                continue;

            // "CH Lush 1.2.plfx" is "Lush 1": the new name ends at its first ".".
            const auto baseName =
                file.getFileNameWithoutExtension().substring (code.length()).upToFirstOccurrenceOf (".", false, false);
            convertPreset (file, childOf (folder, prefix + found->effect), baseName);
        }
        else if (std::any_of (suffixes.begin(), suffixes.end(),
                              [&file] (const char* suffix) { return file.hasFileExtension (suffix); }))
        {
            const auto effect = file.getFileExtension().substring (1);
            convertPreset (file, childOf (folder, prefix + effect),
                           withDefaultFirst (file.getFileNameWithoutExtension()));
        }
    }
}

void convertTranceGatePresetsInFolder (const juce::File& folder, const juce::String& prefix,
                                       const std::function<bool()>& shouldStop)
{
    for (const auto& file : entriesOf (folder, EntryType::file, true))
    {
        if (stopRequested (shouldStop))
            return;
        if (file.hasFileExtension (".pltp"))
            convertPreset (file, childOf (folder, prefix + "trancegate"),
                           withDefaultFirst (file.getFileNameWithoutExtension()));
    }
}
