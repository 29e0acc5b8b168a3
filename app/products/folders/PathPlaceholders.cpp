// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/PathPlaceholders.h"

#include "Core/Logging.h"

namespace
{
bool isSeparator (juce::juce_wchar c)
{
    return c == '/' || c == '\\';
}

bool isControlCharacter (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f;
}

juce::String refuse (const juce::String& path, const char* reason)
{
    Talvo::Logging::log ("Path from the service refused (" + juce::String (reason) + "): " + path, 3);
    return {};
}
} // namespace

void PathPlaceholders::set (const juce::String& placeholder, const juce::String& folder)
{
    const std::lock_guard<std::mutex> guard (lock);
    folders[placeholder] = folder;
}

juce::String PathPlaceholders::get (const juce::String& placeholder) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = folders.find (placeholder);
    return found != folders.end() ? found->second : juce::String();
}

bool PathPlaceholders::contains (const juce::String& placeholder) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return folders.count (placeholder) > 0;
}

void PathPlaceholders::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    folders.clear();
}

bool PathPlaceholders::hasUnsafeCharacters (const juce::String& text)
{
    for (auto c : text)
        if (isSeparator (c) || c == '$' || isControlCharacter (c))
            return true;

    return text.contains ("..");
}

bool PathPlaceholders::isSafeName (const juce::String& name)
{
    // "." would name the parent folder itself, and a leading "~" makes juce::File read a name as a home folder.
    return name.isNotEmpty() && name != "." && ! name.startsWithChar ('~') && ! hasUnsafeCharacters (name);
}

juce::String PathPlaceholders::resolve (const juce::String& path) const
{
    const auto end = path.startsWithChar ('$') ? path.indexOfChar (1, '$') : -1;
    if (end < 0)
        return refuse (path, "no placeholder at its start");

    const auto placeholder = path.substring (0, end + 1);
    juce::String folderPath;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = folders.find (placeholder);
        if (found == folders.end())
            return refuse (path, "unknown placeholder");
        folderPath = found->second;
    }

    if (folderPath.isEmpty())
        return {};

    const juce::File folder (folderPath);
    auto rest = path.substring (end + 1);

    // "$pellar$x" would name a sibling of the folder, "$pellar$//x" an absolute path.
    if (rest.isNotEmpty() && ! isSeparator (rest[0]))
        return refuse (path, "no separator after the placeholder");
    if (rest.length() > 1 && isSeparator (rest[1]))
        return refuse (path, "absolute part");

    juce::StringArray parts;
    parts.addTokens (rest, "/\\", {});
    juce::String relative;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return refuse (path, "\"..\"");
        // A drive letter or device name ("C:") is absolute on Windows and never part of a file name there.
        if (part.containsChar (':'))
            return refuse (path, "absolute part");
        for (auto c : part)
            if (isControlCharacter (c))
                return refuse (path, "control character");

        relative << "/" << part;
    }

    if (relative.isEmpty())
        return folder.getFullPathName();

    auto base = folder.getFullPathName();
    if (base.endsWithChar ('/')) // the root folder
        base = base.dropLastCharacters (1);

    // Joined as text: juce::File::getChildFile would read a first part such as "~x" as an absolute path.
    const juce::File resolved (base + relative);
    if (! resolved.isAChildOf (folder))
        return refuse (path, "outside its folder");

    return resolved.getFullPathName();
}
