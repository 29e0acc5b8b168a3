// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** The folders the program works in, derived from HOME and the XDG and Wine variables on every call,
    so that a test can point them elsewhere. Nothing else asks the system for these places.

    The Windows-side folders (shared documents, common application data, Program Files, Common Files)
    lie in the user's Wine prefix, so that Windows plug-ins run through Wine find their content. */
namespace KnownFolders
{
    /** $XDG_CONFIG_HOME, or ~/.config. */
    juce::File userApplicationData();

    /** The XDG desktop folder (XDG_DESKTOP_DIR or user-dirs.dirs), or ~/Desktop. */
    juce::File desktop();

    /** A folder private to the user (mode 0700, created when missing) under $XDG_CACHE_HOME (or ~/.cache):
        installers and scripts written here are safe from other users. Never a fixed name in a shared /tmp. */
    juce::File temporary();

    /** $WINEPREFIX, or ~/.wine. */
    juce::File winePrefix();

    /** The prefix's drive C: folder. */
    juce::File systemDrive();

    /** The prefix's public documents folder. */
    juce::File sharedDocuments();

    /** The prefix's ProgramData folder. */
    juce::File commonApplicationData();

    /** $ProgramFiles when set, else the prefix's Program Files folder. */
    juce::File programFiles();

    /** $CommonProgramFiles when set, else Program Files' Common Files folder. */
    juce::File commonFiles();

    /** $HOME (the file-system root when it is not an absolute path). */
    juce::File userHome();

    /** The user's personal folders of the XDG user directories (XDG_DOCUMENTS_DIR and the like, from the
        environment or user-dirs.dirs), or HOME's Documents, Music, Pictures and Videos. */
    juce::File documents();
    juce::File music();
    juce::File pictures();
    juce::File videos();

    /** The prefix's Windows folder, where Windows keeps its own files. */
    juce::File windowsFolder();

    /** $ProgramFiles(x86) when set, else the prefix's 32-bit Program Files folder. */
    juce::File programFilesX86();

    /** The top-level trees the system keeps for itself: programs (/usr, /bin, /sbin, /lib*, /opt), configuration
        (/etc), boot files (/boot), devices (/dev), kernel interfaces (/proc, /sys), variable data (/var) and the
        shared temporary folder (/tmp). The trees where drives are mounted (/mnt, /media) are not among them. */
    juce::Array<juce::File> systemTrees();

    /** Creates the folder with its parents and gives it mode 0700 (only the user may enter it).
        Returns false when the folder could not be made or its mode set. */
    [[nodiscard]] bool createPrivateFolder (const juce::File& folder);

    /** Gives an existing file mode 0600. Returns false on failure. */
    [[nodiscard]] bool makeFilePrivate (const juce::File& file);
} // namespace KnownFolders

/** The program's data folder, "Talvo/lumora" under the user's application data, created (mode 0700) on first use:
    settings, state, caches, account files, logs and crash dumps lie in it. */
juce::File applicationDataFolder();
} // namespace Talvo
