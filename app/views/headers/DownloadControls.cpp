// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/DownloadControls.h"

#include "Gui/LookAndFeelWithFonts.h"
#include "views/Palette.h"

// Draws and refreshes the queue's progress display from state held elsewhere. The text is rebuilt
// from the formatter's ready-made strings on each paint, while visibility comes from the product
// manager's queue, so both functions keep nothing between calls.
void drawDownloadingLine (juce::Graphics& g, juce::Component& header, const ProgressFormatter& formatter,
                          juce::Rectangle<int> area, juce::Colour dimmed)
{
    auto& lf = header.getLookAndFeel();
    const auto small = Talvo::getFont (lf, 400, 10.0f);
    juce::AttributedString line;
    line.setJustification (juce::Justification::bottomLeft);
    line.append ("Downloading  ", Talvo::getFont (lf, 500, 14.0f), Palette::text);
    line.append (formatter.downloadedText, small, Palette::text);
    line.append (" - " + formatter.totalText + " // ", small, dimmed);
    line.append (formatter.remainingText, small, dimmed);
    line.append (" // " + formatter.speedText, small, dimmed);
    line.draw (g, area.toFloat());
}

// Reads the queue from the product manager rather than the formatter's queueSize, which holds the
// value of the last computation. Both widgets share one flag and so appear and vanish together.
void showDownloadProgress (juce::Component& header, const ProductManager& productManager,
                           const ProgressFormatter& formatter, GUI_ProgressBar& bar, juce::Component& stopButton)
{
    const auto downloading = productManager.hasQueuedDownloads();
    stopButton.setVisible (downloading);
    bar.setVisible (downloading);
    bar.progress = formatter.progress;
    bar.repaint();
    header.repaint();
}
