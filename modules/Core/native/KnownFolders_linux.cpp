// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/KnownFolders.h"

#include "Core/FileUtilities.h"

#include <cstdlib>
#include <sys/stat.h>

namespace Talvo
{
namespace
{
    juce::String environment (const char* name)
    {
        // An unset variable and an empty one both come back as an empty string. That is never an
        // absolute path, so callers that test with isAbsolutePath go on to their fallback.
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    juce::File home()
    {
        // A missing or relative HOME gives the root folder, so every path built on this one is
        // still absolute.
        const auto value = environment ("HOME");
        return juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File ("/");
    }

    /** An XDG base variable, when it holds an absolute path, else HOME's child. */
    juce::File xdgFolder (const char* variable, const char* fallback)
    {
        const auto value = environment (variable);
        return juce::File::isAbsolutePath (value) ? juce::File (value) : home().getChildFile (fallback);
    }

    /** Reads a folder (XDG_DESKTOP_DIR and the like) from user-dirs.dirs; its value may begin with "$HOME". */
    juce::File fromUserDirs (const juce::String& key)
    {
        // The file is looked for in the configuration folder, so XDG_CONFIG_HOME moves it too. If
        // it cannot be read, no lines are added and the loop below finds nothing.
        const auto file = KnownFolders::userApplicationData().getChildFile ("user-dirs.dirs");
        juce::StringArray lines;
        file.readLines (lines);

        for (auto line : lines)
        {
            line = line.trim();
            // The "=" is part of the match, so a longer key that merely begins with this one is
            // passed over, as is a line commented out with "#".
            if (! line.startsWith (key + "="))
                continue;

            // With HOME at /home/me, the line XDG_MUSIC_DIR="$HOME/Audio" gives $HOME/Audio once
            // unquoted; dropping the five characters of "$HOME" leaves /Audio, and the result is
            // /home/me/Audio.
            auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            if (value.startsWith ("$HOME"))
                value = home().getFullPathName() + value.substring (5);
            // A value that is still relative does not end the search: a later line with the same
            // key may supply the folder.
            if (juce::File::isAbsolutePath (value))
                return juce::File (value);
        }
        // The default File means "not found"; userDirectory compares against it to choose its
        // fallback.
        return {};
    }

    /** A user directory: its variable when it holds an absolute path, else user-dirs.dirs, else HOME's child. */
    juce::File userDirectory (const char* key, const char* fallback)
    {
        const auto value = environment (key);
        if (juce::File::isAbsolutePath (value))
            return juce::File (value);

        const auto fromFile = fromUserDirs (key);
        return fromFile != juce::File() ? fromFile : home().getChildFile (fallback);
    }
} // namespace

namespace KnownFolders
{
    juce::File userApplicationData()
    {
        return xdgFolder ("XDG_CONFIG_HOME", ".config");
    }

    juce::File desktop()
    {
        return userDirectory ("XDG_DESKTOP_DIR", "Desktop");
    }
    juce::File userHome()
    {
        return home();
    }
    juce::File documents()
    {
        return userDirectory ("XDG_DOCUMENTS_DIR", "Documents");
    }
    juce::File music()
    {
        return userDirectory ("XDG_MUSIC_DIR", "Music");
    }
    juce::File pictures()
    {
        return userDirectory ("XDG_PICTURES_DIR", "Pictures");
    }
    juce::File videos()
    {
        return userDirectory ("XDG_VIDEOS_DIR", "Videos");
    }

    juce::File temporary()
    {
        // Every call makes sure the folder exists and sets its mode again. The path is returned
        // even when that fails, so a caller learns of it only on using the folder.
        const auto folder = xdgFolder ("XDG_CACHE_HOME", ".cache").getChildFile ("Talvo/lumora/tmp");
        (void) createPrivateFolder (folder);
        return folder;
    }

    juce::File winePrefix()
    {
        const auto value = environment ("WINEPREFIX");
        return juce::File::isAbsolutePath (value) ? juce::File (value) : home().getChildFile (".wine");
    }

    juce::File systemDrive()
    {
        return winePrefix().getChildFile ("drive_c");
    }
    juce::File sharedDocuments()
    {
        return systemDrive().getChildFile ("users/Public/Documents");
    }
    juce::File commonApplicationData()
    {
        return systemDrive().getChildFile ("ProgramData");
    }

    juce::File programFiles()
    {
        // A Windows-style value such as C:\Program Files is not absolute here, so it is ignored in
        // favour of the folder on the prefix's drive.
        const auto value = environment ("ProgramFiles");
        return juce::File::isAbsolutePath (value) ? juce::File (value) : systemDrive().getChildFile ("Program Files");
    }

    juce::File windowsFolder()
    {
        return systemDrive().getChildFile ("windows");
    }

    juce::File programFilesX86()
    {
        const auto value = environment ("ProgramFiles(x86)");
        return juce::File::isAbsolutePath (value) ? juce::File (value)
                                                  : systemDrive().getChildFile ("Program Files (x86)");
    }

    juce::Array<juce::File> systemTrees()
    {
        juce::Array<juce::File> trees;
        // Fixed paths, listed whether or not they exist on this system.
        for (const auto* path : { "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
                                  "/proc", "/sbin", "/sys", "/tmp", "/usr", "/var" })
            trees.add (juce::File (path));
        return trees;
    }

    juce::File commonFiles()
    {
        // The fallback goes through programFiles(), so an absolute ProgramFiles moves this folder
        // as well.
        const auto value = environment ("CommonProgramFiles");
        return juce::File::isAbsolutePath (value) ? juce::File (value) : programFiles().getChildFile ("Common Files");
    }

    bool createPrivateFolder (const juce::File& folder)
    {
        if (! createFolder (folder))
            return false;
        // The mode is set on a folder that already existed too, and a failure here returns false
        // although the folder is there.
        return ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU) == 0;
    }

    bool makeFilePrivate (const juce::File& file)
    {
        return ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0;
    }
} // namespace KnownFolders

juce::File applicationDataFolder()
{
    const auto folder = KnownFolders::userApplicationData().getChildFile ("Talvo/lumora");
    // Only a missing folder is created and made private; one already there keeps its mode, unlike
    // in temporary().
    if (! folder.isDirectory())
        (void) KnownFolders::createPrivateFolder (folder);
    return folder;
}
} // namespace Talvo
