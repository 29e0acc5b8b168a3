// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Talvo
{
/** An exclusive lock on a file of the user's own, held by this process until the object goes (or the process
    ends, whichever comes first). Other users' files never take part: the lock file lives in the user's private
    data folder, is made with mode 0600 and is never reached through a link. */
class InstanceLock
{
public:
    ~InstanceLock();

    /** Tries once, without waiting, to lock the file (made when missing). Null when another process holds it, the
        path is a link or no plain file, or the file cannot be opened. Any thread. */
    static std::unique_ptr<InstanceLock> tryToAcquire (const juce::File& lockFile);

private:
    explicit InstanceLock (int descriptorToOwn) : descriptor (descriptorToOwn) {}
    const int descriptor;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
} // namespace Talvo
