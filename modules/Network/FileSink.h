// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Talvo
{
/** Streams a download to disk without ever showing a half-written file under its real name.

    The bytes go to a temporary sibling of the target ("<name>.partial-XXXXXX" in the target's folder, made new and
    never through a link) that appears at the first write; the byte count and the CRC-32C follow every write, so
    memory does not grow with the file. The caller checks them and commits (the file gets its modification time and
    is renamed over the target) or discards; whatever is not committed is removed when the sink goes.

    One thread at a time. */
class FileSink
{
public:
    explicit FileSink (const juce::File& target);
    ~FileSink();

    const juce::File& getTarget() const noexcept { return target; }

    /** The temporary file while one exists, otherwise File(). */
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** Appends bytes. False once anything has failed (the folder cannot be written, the disk is full); a failed
        sink accepts nothing more until restart(). */
    [[nodiscard]] bool write (const void* data, size_t size);

    /** Forgets what was written, for a new attempt from the first byte: the temporary file is emptied, the count
        and the CRC-32C start again. False when the file cannot be emptied. */
    [[nodiscard]] bool restart();

    juce::int64 getBytesWritten() const noexcept { return bytesWritten; }
    juce::uint32 getCrc32c() const noexcept { return crc; }
    bool hasFailed() const noexcept { return failed; }

    /** Puts the bytes under the target's name: writes out what is buffered, sets the modification time (none for
        Time()) and renames over the target in one step, replacing a file (or a link) of that name. It does not wait
        for the disk. On false the temporary file is gone and the target is as it was. */
    [[nodiscard]] bool commit (juce::Time modificationTime);

    /** Removes the temporary file; the target is never touched. */
    void discard();

    /** Removes what sinks of a process that died left beside these targets: their temporary files, never a target or
        anything else. Each folder is read once. Only while no sink of these targets is alive. Returns how many went. */
    static int removeLeftovers (const std::vector<juce::File>& targets);

    /** True when a file of this name could be the temporary file of a sink for a target of the other name. */
    static bool isTemporaryName (const juce::String& name, const juce::String& targetName);

private:
    bool open();
    bool flushBuffer();
    void fail();

    const juce::File target;
    juce::File temporary;
    int descriptor = -1;
    std::vector<char> buffer; // collects network-sized pieces into few large writes
    size_t buffered = 0;
    juce::int64 bytesWritten = 0;
    juce::uint32 crc = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileSink)
};
} // namespace Talvo
