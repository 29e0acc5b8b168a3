// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/DataUtilities.h"

#include <time.h>

namespace Talvo
{
juce::uint64 getUptimeMilliseconds()
{
    // CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, keeps counting while the system is suspended.
    timespec now {};
    if (::clock_gettime (CLOCK_BOOTTIME, &now) != 0)
        return 0;
    return (juce::uint64) now.tv_sec * 1000 + (juce::uint64) now.tv_nsec / 1000000;
}
} // namespace Talvo
