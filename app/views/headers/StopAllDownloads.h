// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** What a header's stop-all button does. With Shift held it only rests or resumes the speed display (the stop
    prompt). Otherwise it begins the stop prompt and asks "Stop all downloads?" through the main component above the
    header (skipped when "/confirmDestructive" is off); any answer, and a replacement of the question, ends the
    prompt, and "Stop" cancels every download. Outside a main component nothing is asked and nothing begun: a prompt
    that no answer ends would rest the speed display for good. Message thread only. */
void stopAllDownloads (juce::Component& header, ProductManager& productManager);
