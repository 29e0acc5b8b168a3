// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <products/ProductManager.h>
#include <shell/ProgressFormatter.h>
#include <views/widgets/GUI_ProgressBar.h>

#include <juce_gui_basics/juce_gui_basics.h>

// The download controls that the expansion and queue headers share: the line that reports the queue, its bar, and
// the stop-all button.

/** The line above the bar while downloads are queued: "Downloading  " and the downloaded size, then the total, the
    time left and the speed in the dimmed colour, bottom-left in the area. */
void drawDownloadingLine (juce::Graphics& g, juce::Component& header, const ProgressFormatter& formatter,
                          juce::Rectangle<int> area, juce::Colour dimmed);

/** Shows the bar and the stop-all button exactly while downloads are queued, sets the bar to the formatter's
    progress, and repaints the header for its line. */
void showDownloadProgress (juce::Component& header, const ProductManager& productManager,
                           const ProgressFormatter& formatter, GUI_ProgressBar& bar, juce::Component& stopButton);

/** What a header's stop-all button does. With Shift held it only rests or resumes the speed display (the stop
    prompt). Otherwise it begins the stop prompt and asks "Stop all downloads?" through the main component above the
    header (skipped when "/confirmDestructive" is off); any answer, and a replacement of the question, ends the
    prompt, and "Stop" cancels every download. Outside a main component nothing is asked and nothing begun: a prompt
    that no answer ends would rest the speed display for good. Message thread only. */
void stopAllDownloads (juce::Component& header, ProductManager& productManager);
