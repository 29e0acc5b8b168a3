// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo::SystemInfo
{
/** True when the process runs with administrator rights (effective uid 0). Any thread. */
bool isAdministrator();

/** When the file was made, in nanoseconds since 1970: its birth time where the file system records one, else its
    last modification time (JUCE's creation time is the status-change time here, which every chmod moves).
    0 when the file cannot be examined. Any thread. */
juce::int64 getCreationTimeNs (const juce::File& file);
} // namespace Talvo::SystemInfo
