// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ThreadStop.h"

namespace Talvo
{
bool stopThreadWithoutKilling (juce::Thread& thread, int patienceMs)
{
    // The flag is set before the wake-up, so a woken thread that checks it sees the request.
    thread.signalThreadShouldExit();
    thread.notify();
    if (thread.waitForThreadToExit (patienceMs))
        return true;
    (void) thread.waitForThreadToExit (-1);
    return false;
}
} // namespace Talvo
