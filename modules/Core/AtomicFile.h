// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** Replaces the file's content as one step: the bytes go to a sibling temporary file, which is flushed to the
    disk and renamed over the target. A reader (or a crash) sees the old content or the new, never a torn or
    empty one. The new file keeps the old one's mode, or gets `newFileMode` when there was none.
    Returns false, leaving the old file as it was, when any step fails. Any thread. */
[[nodiscard]] bool replaceFileAtomically (const juce::File& target, const void* data, size_t size,
                                          int newFileMode = 0644);

/** The same for text, written as UTF-8 without a byte-order mark. */
[[nodiscard]] bool replaceFileAtomically (const juce::File& target, const juce::String& text, int newFileMode = 0644);
} // namespace Talvo
