// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileUtilities.h"

#include <filesystem>
#include <system_error>

namespace Talvo
{
namespace
{
    template <typename WriteFunction>
    bool overwrite (const juce::File& file, WriteFunction&& write)
    {
        juce::FileOutputStream stream (file, 16384);
        if (! stream.openedOk() || ! stream.setPosition (0))
            return false;

        const bool written = write (stream);

        // A tail left over from a longer earlier content would corrupt the file, so a failed cut is a failure;
        // so is a buffer that never reached the system.
        const bool truncated = stream.truncate().wasOk();
        stream.flush();
        return written && truncated && stream.getStatus().wasOk();
    }
} // namespace

bool createFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();
    if (parent == folder || ! createFolder (parent))
        return false;

    // juce::File::createDirectory fails on a folder that appeared since it looked; the folder is what counts.
    return folder.createDirectory().wasOk() || folder.isDirectory();
}

juce::File realFolder (const juce::File& folder)
{
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical (folder.getFullPathName().toStdString(), error);
    return error ? folder : juce::File (juce::String::fromUTF8 (real.string().c_str()));
}

bool overwriteFileWithText (const juce::File& file, const juce::String& text, bool asUTF16,
                            bool writeUTF16ByteOrderMark, const char* lineEndings)
{
    return overwrite (file, [&] (juce::OutputStream& out)
                      { return out.writeText (text, asUTF16, writeUTF16ByteOrderMark, lineEndings); });
}

bool overwriteFileWithData (const juce::File& file, const void* data, size_t numBytes)
{
    return overwrite (file, [&] (juce::OutputStream& out) { return numBytes == 0 || out.write (data, numBytes); });
}

bool overwriteFileWithData (const juce::File& file, const juce::MemoryBlock& data)
{
    return overwriteFileWithData (file, data.getData(), data.getSize());
}
} // namespace Talvo
