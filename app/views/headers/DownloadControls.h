// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductManager.h"
#include "views/control/ProgressFormatter.h"
#include "views/widgets/GUI_ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The download controls that the expansion and queue headers share: the line that reports the queue, its bar, and
// the stop-all button (whose press the controller handles).

/** The line above the bar while downloads are queued: "Downloading  " and the downloaded size, then the total, the
    time left and the speed in the dimmed colour, bottom-left in the area. */
void drawDownloadingLine (juce::Graphics& g, juce::Component& header, const ProgressFormatter& formatter,
                          juce::Rectangle<int> area, juce::Colour dimmed);

/** Shows the bar and the stop-all button exactly while downloads are queued, sets the bar to the formatter's
    progress, and repaints the header for its line. */
void showDownloadProgress (juce::Component& header, const ProductManager& productManager,
                           const ProgressFormatter& formatter, GUI_ProgressBar& bar, juce::Component& stopButton);
