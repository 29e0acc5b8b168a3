// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/PluginLocations.h"

#include "products/folders/PathPlaceholders.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/FolderWalk.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"

#include <algorithm>

namespace
{
/** The folder an environment variable names when it holds an absolute path, else the fallback: a relative value
    would be read against the working folder. */
juce::File folderFromEnvironment (const char* variable, const juce::File& fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    return juce::File::isAbsolutePath (value) ? juce::File (value) : fallback;
}

/** The 32-bit programs' Common Files folder, as a 64-bit Wine prefix lays it out. */
juce::File commonFilesX86()
{
    return folderFromEnvironment ("CommonProgramFiles(x86)",
                                  Talvo::KnownFolders::systemDrive().getChildFile ("Program Files (x86)/Common Files"));
}

/** The file at the relative path below the folder; an empty File when the folder is not an absolute path or the
    product's base name cannot name a file (it comes from the catalogue, and the result may be deleted). */
juce::File pluginFile (const juce::String& folder, const juce::String& baseName, const juce::String& relativePath)
{
    if (! juce::File::isAbsolutePath (folder) || ! PathPlaceholders::isSafeName (baseName))
        return {};
    return juce::File (folder).getChildFile (relativePath);
}

PluginFileInfo describe (const juce::String& type, const juce::File& file)
{
    const auto exists = file != juce::File() && file.exists();
    return { exists, type, exists ? Talvo::getFileVersion (file.getFullPathName()) : juce::String(), file };
}
} // namespace

PluginInstallInfo::PluginInstallInfo (const juce::String& familyKey, const juce::String& name,
                                      const juce::String& folder)
    : family (familyKey), displayName (name), baseName (capitaliseFamilyName (familyKey)), vst2Folder (folder)
{
}

juce::String capitaliseFamilyName (const juce::String& family)
{
    return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();
}

juce::StringArray getPluginCandidatePaths (const PluginInstallInfo& info)
{
    const auto& name = info.baseName;
    if (! PathPlaceholders::isSafeName (name))
        return {};

    juce::StringArray paths;
    const auto addUnlessListed = [&paths] (const juce::File& file)
    {
        if (file != juce::File())
            paths.addIfNotAlreadyThere (file.getFullPathName());
    };
    const auto add = [&paths] (const juce::File& file) { paths.add (file.getFullPathName()); };

    addUnlessListed (pluginFile (info.vst2Folder, name, name + ".dll"));
    if (const auto registered = getVst2FolderFromRegistry(); registered != juce::File())
        add (registered.getChildFile (name + ".dll"));
    addUnlessListed (Talvo::KnownFolders::programFiles().getChildFile ("VstPlugins/" + name + ".dll"));

    const auto x86 = commonFilesX86();
    add (x86.getChildFile ("Digidesign/DAE/Plug-Ins/" + name + ".dpm"));
    add (x86.getChildFile ("Digidesign/DAE/Plug-Ins/" + name + ".dpm.rsr"));
    add (x86.getChildFile ("Avid/Audio/Plug-Ins/" + name + ".aaxplugin"));

    const auto common = Talvo::KnownFolders::commonFiles();
    add (common.getChildFile ("VST3/" + name + ".vst3"));
    add (common.getChildFile ("Avid/Audio/Plug-Ins/" + name + ".aaxplugin"));
    return paths;
}

juce::File getVst2FolderFromRegistry()
{
    const auto path = Talvo::readRegistryValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath");
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
        return {};

    // Only a folder the Pellar plug-in was installed to counts. Windows names files without regard to case, and
    // its installer writes "Pellar.dll".
    const juce::File folder (path);
    for (const auto& entry : Talvo::listFolder (Talvo::pathOf (folder)))
        if (const auto name = Talvo::textOf (entry.path.filename()); name && name->equalsIgnoreCase ("pellar.dll"))
            return folder;
    return {};
}

bool isPluginInstalled (const PluginInstallInfo& info)
{
    const auto paths = getPluginCandidatePaths (info);
    return std::any_of (paths.begin(), paths.end(),
                        [] (const juce::String& path) { return juce::File (path).exists(); });
}

juce::File getKelvorProgram()
{
    return Talvo::KnownFolders::programFiles().getChildFile ("Talvo/Kelvor/Kelvor.exe");
}

bool isProductBinaryInstalled (int productId, const PluginInstallInfo& info)
{
    return productId == kelvorProductId ? getKelvorProgram().existsAsFile() : isPluginInstalled (info);
}

juce::Array<PluginFileInfo> getInstalledPluginFiles (const PluginInstallInfo& info)
{
    if (info.displayName.containsIgnoreCase ("Kelvor"))
        return { describe ("APP", getKelvorProgram()) };

    const auto& name = info.baseName;
    const auto common = Talvo::KnownFolders::commonFiles().getFullPathName();
    juce::Array<PluginFileInfo> files; // in ascending type order

    if (! info.displayName.containsIgnoreCase ("Editor"))
    {
        const auto inBundle = "Avid/Audio/Plug-Ins/" + name + ".aaxplugin/Contents/x64/" + name + ".aaxplugin";
        files.add (describe ("AAX", pluginFile (common, name, inBundle)));
    }

    files.add (describe ("VST", pluginFile (info.vst2Folder, name, name + ".dll")));

    if (! info.displayName.equalsIgnoreCase ("PELLAR2"))
    {
        // A bundle's version lies in the binary inside it.
        auto vst3 = pluginFile (common, name, "VST3/" + name + ".vst3");
        if (vst3.isDirectory())
            vst3 = vst3.getChildFile ("Contents/x86_64-win/" + name + ".vst3");
        files.add (describe ("VST3", vst3));
    }
    return files;
}

juce::String getInstalledPluginVersion (const PluginInstallInfo& info)
{
    for (const auto& file : getInstalledPluginFiles (info))
        if (file.exists)
            return file.version;
    return {};
}

juce::StringArray uninstallPlugin (const PluginInstallInfo& info, const std::function<bool()>& shouldStop)
{
    // Written before it is known whether anything needs the rights: the prompt may follow at once.
    Talvo::Logging::log ("Requesting admin access to uninstall plugin", 3);

    auto paths = getPluginCandidatePaths (info);
    if (info.displayName.containsIgnoreCase ("Kelvor"))
        paths.add (getKelvorProgram().getFullPathName());

    Talvo::ElevatedFileOperations operations;
    for (const auto& path : paths)
        if (juce::File (path).exists())
            operations.deleteItem (juce::File (path));

    if (const auto result = operations.execute (true, shouldStop); result != Talvo::ElevatedFileOperations::done)
        Talvo::Logging::log (
            "Plug-in files of " + info.baseName + " were left in place (result " + juce::String (result) + ")", 3);

    juce::StringArray left;
    for (const auto& path : paths)
        if (juce::File (path).exists() || juce::File (path).isSymbolicLink())
            left.add (path);
    return left;
}
