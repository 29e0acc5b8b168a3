// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/download/FirstRunJobs.h"

// Overlapping jobs of one family are counted, so after two enters the first leave brings 2 to 1
// and hasAny stays true.
void FirstRunJobs::enter (const juce::String& family)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++counts[family];
}

void FirstRunJobs::leave (const juce::String& family)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Erasing at zero matters because hasAny looks for the key, not its count.
    if (--counts[family] <= 0)
        counts.erase (family);
}

bool FirstRunJobs::hasAny (const juce::String& family) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return counts.count (family) > 0;
}
