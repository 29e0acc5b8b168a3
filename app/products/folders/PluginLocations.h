// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  Where the maker's plug-ins are installed, for each plug-in format; whether they are there, which version they
    carry, and their removal. The Windows folders they use lie in the Wine prefix (Talvo::KnownFolders), so that
    the plug-ins run through Wine find them; the variables "ProgramFiles", "CommonProgramFiles" and
    "CommonProgramFiles(x86)" name them instead when they hold absolute paths.

    Nothing here keeps state: every call reads the disk and the registry afresh. A missing variable, registry value
    or version resource gives an empty path or version, never an error. Any thread. */

/** The sibling application Kelvor: it installs a program, not plug-ins. */
constexpr int kelvorProductId = 35000;

/** A plug-in product as the install-location functions see it; made for one use. */
struct PluginInstallInfo
{
    /** baseName follows from the family. */
    PluginInstallInfo (const juce::String& family, const juce::String& displayName, const juce::String& vst2Folder);

    juce::String family;      // the product's family key
    juce::String displayName; // the product's display name
    juce::String baseName;    // the plug-in files' name without extension: capitaliseFamilyName (family)
    juce::String vst2Folder;  // the VST2 plug-in folder in use
};

/** One installed plug-in file that tells a product's installed version. */
struct PluginFileInfo
{
    bool exists = false;  // the file (or bundle folder) is there
    juce::String type;    // "APP", "AAX", "VST" or "VST3"
    juce::String version; // "major.minor.build" from its version resource; "" when it has none or is absent
    juce::File file;      // where it belongs; an empty File when that place is unknown (no VST2 folder set)
};

/** The family with its first character in upper case and the rest in lower case: "PELLAR" gives "Pellar".
    The maker's plug-in files are named so. */
juce::String capitaliseFamilyName (const juce::String& family);

/** Every place a plug-in file of the product may have been installed to, in this order: the VST2 folder, the
    registered VST2 folder (getVst2FolderFromRegistry), "VstPlugins" in Program Files, the legacy host format's
    two files and the 32-bit AAX bundle in Common Files (x86), the VST3 file or bundle and the AAX bundle in
    Common Files. A VST2 folder that is not an absolute path gives no entry, and a base name that cannot name a
    file gives no entries at all: a candidate is always a full path, since uninstallPlugin deletes them. */
juce::StringArray getPluginCandidatePaths (const PluginInstallInfo& info);

/** The VST2 folder registered on the machine ("HKEY_LOCAL_MACHINE\Software\VST\VSTPluginsPath"), when it is an
    existing folder holding the Pellar plug-in ("pellar.dll", in any case); otherwise an empty File. */
juce::File getVst2FolderFromRegistry();

/** True when any candidate path exists, as a file or a folder (bundles are folders). */
bool isPluginInstalled (const PluginInstallInfo& info);

/** For Kelvor (kelvorProductId), whether its program exists as a file; for any other product, isPluginInstalled. */
bool isProductBinaryInstalled (int productId, const PluginInstallInfo& info);

/** Kelvor's program: "Talvo/Kelvor/Kelvor.exe" in Program Files. */
juce::File getKelvorProgram();

/** The files that decide the product's installed version. Kelvor (a display name containing "Kelvor", in any
    case): its program, type "APP". Any other product, in this order: "AAX", the file inside the AAX bundle (not
    for a display name containing "Editor"); "VST", the file in the VST2 folder; "VST3", the VST3 file, or the
    file inside a VST3 bundle (not for the display name "PELLAR2"). */
juce::Array<PluginFileInfo> getInstalledPluginFiles (const PluginInstallInfo& info);

/** The version of the first existing entry of getInstalledPluginFiles; "" when none exists. */
juce::String getInstalledPluginVersion (const PluginInstallInfo& info);

/** Deletes every existing candidate path, and Kelvor's program for Kelvor (a display name containing "Kelvor", in
    any case): directly where the user may, and the rest through one elevated batch, which shows the elevation
    prompt only when something is left for it. Blocks until the batch has run, prompt included, or until the stop
    test, when given, turns true; a declined prompt, a stop or a failed batch leaves the files where they are
    (logged). Returns the paths still there afterwards. Never on the message thread. */
juce::StringArray uninstallPlugin (const PluginInstallInfo& info, const std::function<bool()>& shouldStop = {});
