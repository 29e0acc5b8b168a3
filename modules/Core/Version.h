// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The build passes the project's version to every target that links the core.
#ifndef LUMORA_VERSION
#error "LUMORA_VERSION must come from the build"
#endif

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace Talvo
{
/** The application's version, as the service addresses, the batch downloads' user agent, the crash reports and
    the log give it. */
inline constexpr const char* applicationVersion = LUMORA_VERSION;

/** How many parts of a version are read at most; later ones are ignored. */
inline constexpr int maximumVersionParts = 8;

/** The numbers of a version text, part by part, each as large as the text says (Windows file versions have 16-bit
    parts, a service may use more): blanks and one "v" or "V" in front are skipped, then a number, then each further
    number that follows one separating character ("5.3.264", "10_2-7"); reading ends at anything else, so a suffix
    such as "-beta" is left out. Nothing when no number begins the text or a part does not fit in 64 bits. */
std::optional<std::vector<juce::uint64>> parseVersion (const std::string& text);

/** Compares two versions part by part as numbers, absent parts counting as 0 ("3.0" equals "3.0.0", "5.3.264" is
    newer than "5.3.8"): positive when b is newer, 0 when both are the same, negative when a is newer. A text that
    does not parse counts as 0 and is named in the log, once per text. */
int compareVersions (const std::string& a, const std::string& b);

/** Whether something installed at the given version is the one the catalogue names. A catalogue version that does
    not parse cannot be compared, and asking for it again would never end: what is installed stands, and the text is
    named in the log once. An installed version that does not parse is not the one named. */
bool isInstalledVersionCurrent (const std::string& installed, const std::string& wanted);
} // namespace Talvo
