// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The file at the relative path below the folder. Joined as text: juce::File::getChildFile would read a path that
    begins with "~" (a user's own folder or file may be named so) as one below a home folder. Any thread. */
juce::File childOf (const juce::File& folder, const juce::String& relativePath);
