// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>

/*  Questions about the system that the rest of the program asks: file versions, access rights, writable
    folders, the Windows version, drives and registry values. Every function is synchronous, keeps no state
    of its own and may be called from any thread. None of them reports an error: a missing thing gives the
    neutral answer (an empty version, 0 rights, false, the default value).

    Registry values live in one JSON file per hive, an object from key path ("Software\Talvo\Pellar", no
    trailing backslash) to an object of named string values: HKEY_CURRENT_USER in the user's configuration
    folder, "Talvo/registry/HKEY_CURRENT_USER.json" (other programs of the user read it too), and the read-only
    HKEY_LOCAL_MACHINE in "Talvo/registry/HKEY_LOCAL_MACHINE.json" of the first system configuration folder
    ($XDG_CONFIG_DIRS, else /etc/xdg) that has one.

    Seams, read from the environment on every call:
      LUMORA_WINDOWS_VERSION  "major.minor.build" reported by getOSVersion instead of 10.0.19045
      LUMORA_DRIVES           a JSON file listing the drives (see getDriveInfos) instead of the Wine prefix's
      LUMORA_REGISTRY_HKLM    the JSON file read as HKEY_LOCAL_MACHINE instead of the system-wide one */

namespace Talvo
{
//==============================================================================
// Files and folders

/** The version in the file's version resource as "major.minor.build" (the fourth number is left out), or ""
    for a file that is not a Windows binary with a version resource. A damaged file gives "". */
juce::String getFileVersion (const juce::String& path);

/** Bits of getAccessRights. */
enum AccessRights
{
    accessExecute = 1, // for a folder: it may be entered
    accessWrite = 2,
    accessRead = 4,
    accessExists = 8,
    accessAll = 15
};

/** The current user's rights on the path, checked with the effective user and groups; 0 when the path does
    not exist (or cannot be reached), 15 for full access. */
int getAccessRights (const juce::File& path);

/** True when the folder exists, the user has full access to it, and a new file and a new folder can really be
    made in it and removed again. The probe names are fresh ones, made exclusively, so nothing the user
    already has there is ever touched. */
bool canWriteToFolder (const juce::File& folder);

/** canWriteToFolder of "Talvo" in the shared documents folder, which is created first when it is missing. */
bool canWriteToSharedFolder();

/** The path, unchanged: the one place where a stored library path could be mapped before use. */
juce::String resolvePath (const juce::String& path);

//==============================================================================
// System

/** The Windows version the program presents itself as, "major.minor.build": 10.0.19045, or the value of
    LUMORA_WINDOWS_VERSION when that holds three numbers joined by dots. */
juce::String getOSVersion();

//==============================================================================
// Drives

/** What a drive is, as far as the system can tell. */
enum class DriveKind
{
    unknown,
    fixed,
    removable,
    network,
    optical,
    ram
};

/** One drive: Wine's drive letters, the first being C: (the prefix's drive_c). */
struct DriveInfo
{
    juce::File root;
    juce::String label;         // the volume label; may be empty
    juce::int64 totalBytes = 0; // 0 when the volume cannot be read
    juce::int64 freeBytes = 0;  // free space the user may fill
    juce::int64 volumeId = 0;   // the same for every drive on one volume; 0 when unknown
    DriveKind kind = DriveKind::unknown;
};

/** Every drive, C: first. From the Wine prefix: C: is its drive_c (created when missing), then, in letter
    order, every further letter of its dosdevices folder whose target is an existing folder the user may
    create folders in (so a content folder on any listed drive needs no administrator rights).

    With LUMORA_DRIVES set, the drives come from that JSON file instead, in its order: an array of objects
    with "root" (an absolute path) and optionally "label", "size", "free", "id" (numbers) and "kind" ("fixed",
    "removable", "network", "optical", "ram", "unknown"; default "fixed"); a missing size, free space or id is
    read from the root's volume when it exists. */
juce::Array<DriveInfo> getDriveInfos();

/** The number of drives (getDriveInfos), without any filter. */
int getNumDrives();

/** A drive offered as a content location: its root and its label. */
using DriveEntry = std::pair<juce::File, juce::String>;

/** The drives to offer as content locations, in order: the first always, each further one only when its volume
    is larger than 3,000,000,000 bytes. An empty label becomes "Local Disk". */
juce::Array<DriveEntry> getDrives();

/** The id of the file system that holds the path (its device number): of the path itself or, for a path that does
    not exist yet, of its nearest existing parent folder. Two paths with equal ids lie on one file system; 0 when
    none can be read. */
juce::int64 getFileSystemId (const juce::File& path);

/** True when a file system, or a folder from elsewhere (a bind mount), is mounted at the folder: what it holds was
    not put there through its parent. Links are not followed. Any thread. */
bool isMountPoint (const juce::File& folder);

/** The drive whose root holds the path (the deepest such root), or nothing. */
std::optional<DriveInfo> getDriveContaining (const juce::File& path);

/** True when the path lies on a drive that is present: inside the root of a drive of the list (getDriveInfos)
    while that root is there; for a folder the user picked elsewhere, when it exists (its file system is mounted)
    or when its parent exists on the file system of a drive of the list. Never merely because its parent exists:
    that may be the empty mount point of a drive that is not mounted. */
bool isOnPresentDrive (const juce::File& path);

//==============================================================================
// Registry values

/** Writes a string value under HKEY_CURRENT_USER, key "Software\<company>\<product>\", creating the key.
    Returns true when the value was stored. Other processes of the user see it at once. */
bool writeRegistryString (const std::string& company, const std::string& product, const std::string& valueName,
                          const std::string& value);

/** Reads a string value written by writeRegistryString, or the default when the key or value is absent. */
std::string readRegistryString (const std::string& company, const std::string& product, const std::string& valueName,
                                const std::string& defaultValue);

/** Reads the string value named by a full path such as "HKEY_LOCAL_MACHINE\Software\VST\VSTPluginsPath"
    (hives HKEY_CURRENT_USER / HKCU and HKEY_LOCAL_MACHINE / HKLM; the last part is the value's name), or the
    default when it is absent. HKEY_LOCAL_MACHINE is read-only here. */
juce::String readRegistryValue (const juce::String& valuePath, const juce::String& defaultValue = {});
} // namespace Talvo
