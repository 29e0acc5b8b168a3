// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** Rewrites the whole file in place with the text (a file that does not exist is made, its folder is not),
    cutting off whatever remained of a longer earlier content. The options are those of
    juce::OutputStream::writeText; every caller writes UTF-8 without a byte-order mark or line-ending conversion.
    Returns true only when the text was written, the old tail cut off and the bytes handed to the system.
    An interruption can leave the file partly written: for files that must never be torn use
    replaceFileAtomically. Any thread. */
[[nodiscard]] bool overwriteFileWithText (const juce::File& file, const juce::String& text, bool asUTF16 = false,
                                          bool writeUTF16ByteOrderMark = false, const char* lineEndings = nullptr);

/** The same for bytes; a count of 0 leaves an empty file and succeeds. */
[[nodiscard]] bool overwriteFileWithData (const juce::File& file, const void* data, size_t numBytes);

/** The same for the whole block. */
[[nodiscard]] bool overwriteFileWithData (const juce::File& file, const juce::MemoryBlock& data);

/** Makes the folder with its missing parents. A folder that another process or thread makes at the same time,
    at any level, counts as made: true when the folder exists afterwards. Any thread. */
[[nodiscard]] bool createFolder (const juce::File& folder);

/** The folder with every symbolic link in the part of it that exists resolved, so that two names of one place
    compare equal; the folder as it is when its path cannot be read. Any thread. */
juce::File realFolder (const juce::File& folder);
} // namespace Talvo
