// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <unordered_map>

/** Path placeholders ("$tmp$", "$app$", "$pellar$", …) and the folders they stand for on this machine, with the
    one checked resolver through which every path from the service must pass. Keys compare case-sensitively.
    Every function may be called from any thread: jobs resolve paths while the message thread changes folders,
    and each call sees either the old folder or the new one. */
class PathPlaceholders
{
public:
    /** Maps the placeholder (with its "$" signs) to the folder's full path; "" marks a family without a place. */
    void set (const juce::String& placeholder, const juce::String& folder);

    /** The folder of the placeholder, or "" when it has none. */
    juce::String get (const juce::String& placeholder) const;

    bool contains (const juce::String& placeholder) const;

    void clear();

    /** The full path a service path names on this machine, or "" when it has no place here.
        The path must begin with a placeholder that is held and whose folder is set; what follows it must be empty
        or a relative path after one separator ("/" or "\"), with no ".." part, no drive or other absolute part and
        no control character, and it must stay inside the folder. Anything else resolves to "" and is logged,
        except a placeholder whose folder is "" (that family has no folder yet, which is no fault of the path).
        The bare placeholder resolves to the folder itself. Separators come out as "/". */
    juce::String resolve (const juce::String& path) const;

    /** True when the name can stand in a placeholder and a folder name: not empty, not ".", no leading "~",
        no separator, no "..", no "$", no control character. */
    static bool isSafeName (const juce::String& name);

    /** True when the text holds a separator, "..", "$" or a control character. */
    static bool hasUnsafeCharacters (const juce::String& text);

private:
    mutable std::mutex lock;
    std::unordered_map<juce::String, juce::String> folders;
};
