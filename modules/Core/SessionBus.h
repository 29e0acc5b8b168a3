// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo::SessionBus
{
/** The address of the desktop session's bus: the one the session names, or its usual socket in the user's runtime
    folder when that is there; empty when there is none. Never a D-Bus library's own search, which without an address
    launches a bus of its own (dbus-launch --autolaunch, which needs only an X display) that outlives the program. */
juce::String address();

/** Where the session has no bus, names one that every D-Bus library refuses at once, for this process and all it
    starts: nothing run without an address (JUCE's own gsettings queries at start-up, whatever those start) then
    launches a bus that outlives us. address() still says there is none. Call first in main, while the process has
    a single thread: it changes the environment. */
void forbidAutolaunch();
} // namespace Talvo::SessionBus
