// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** Asks the thread to stop, wakes its wait, and waits until it has ended, however long that takes. The toolkit's
    stopThread kills a thread still running when its time is up, which leaves the locks it holds taken and the
    memory it uses freed under it; every wait of our threads gives way to the stop, so one that is late is slow, not
    stuck. Returns false (once the thread has ended) when that took longer than patienceMs, for the caller to log. */
bool stopThreadWithoutKilling (juce::Thread& thread, int patienceMs);
} // namespace Talvo
