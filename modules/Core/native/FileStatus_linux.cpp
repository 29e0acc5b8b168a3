// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileStatus.h"

#include <sys/stat.h>

namespace Talvo
{
FileStatus getFileStatus (const juce::File& file)
{
    FileStatus status;
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
    {
        status.isFile = true;
        status.size = (juce::int64) info.st_size;
        status.modified = juce::Time ((juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000);
    }
    return status;
}
} // namespace Talvo
