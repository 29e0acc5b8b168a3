// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileUtilities.h"
#include "Core/SystemQueries.h"

#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <algorithm>
#include <cstdlib>

namespace Talvo
{
namespace
{
    // The answer whenever the override is unset, empty or malformed, so callers of getOSVersion
    // always get three numbers.
    const char* const emulatedWindowsVersion = "10.0.19045";

    /** Drives after the first must be larger than this to be offered for content (3 GB in decimal units). */
    constexpr juce::int64 minimumDriveBytes = 3000000000LL;
} // namespace

bool canWriteToSharedFolder()
{
    const auto folder = KnownFolders::sharedDocuments().getChildFile ("Talvo");
    (void) createFolder (folder); // a failure shows in the probe
    return canWriteToFolder (folder);
}

juce::String resolvePath (const juce::String& path)
{
    return path;
}

juce::String getOSVersion()
{
    const char* value = std::getenv ("LUMORA_WINDOWS_VERSION");
    if (value == nullptr || *value == 0)
        return emulatedWindowsVersion;

    const auto text = juce::String::fromUTF8 (value).trim();
    auto parts = juce::StringArray::fromTokens (text, ".", "");
    // Empty tokens are kept by the split, so "10..19045" has three parts and fails on the empty
    // one. Nine digits at most keep each part within an int: 999999999 fits, while ten digits
    // could overflow getIntValue below.
    const bool valid =
        parts.size() == 3
        && std::all_of (parts.begin(), parts.end(),
                        [] (const juce::String& part)
                        { return part.isNotEmpty() && part.length() <= 9 && part.containsOnly ("0123456789"); });
    if (! valid)
    {
        Logging::log ("LUMORA_WINDOWS_VERSION is not major.minor.build: " + text, 3);
        return emulatedWindowsVersion;
    }

    for (auto& part : parts)
        part = juce::String (part.getIntValue()); // "010" reads as 10
    return parts.joinIntoString (".");
}

int getNumDrives()
{
    // Counts small drives too, so this can exceed the size of getDrives().
    return getDriveInfos().size();
}

juce::Array<DriveEntry> getDrives()
{
    juce::Array<DriveEntry> drives;
    // The list is empty only for the first drive, which therefore skips the size test. A later
    // drive of exactly 3000000000 bytes, or of unreadable size (0), is left out.
    for (const auto& drive : getDriveInfos())
        if (drives.isEmpty() || drive.totalBytes > minimumDriveBytes)
            drives.add ({ drive.root, drive.label.isNotEmpty() ? drive.label : juce::String ("Local Disk") });
    return drives;
}

std::optional<DriveInfo> getDriveContaining (const juce::File& path)
{
    std::optional<DriveInfo> found;
    for (const auto& drive : getDriveInfos())
    {
        const bool inside = path == drive.root || path.isAChildOf (drive.root);
        // A deeper root replaces a shallower one whatever the list order: with roots /a and /a/b,
        // the path /a/b/c gives /a/b. Of two equal roots the first stays.
        if (inside && (! found || drive.root.isAChildOf (found->root)))
            found = drive;
    }
    return found;
}
} // namespace Talvo
