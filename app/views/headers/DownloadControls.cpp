// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/DownloadControls.h"

#include <Gui/LookAndFeelWithFonts.h>
#include <shell/MainComponent.h>
#include <shell/Palette.h>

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

void stopAllDownloads (juce::Component& header, ProductManager& productManager)
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isStopPromptOpen())
            productManager.endStopPrompt();
        else
            productManager.beginStopPrompt();
        return;
    }

    if (MainComponent::findFor (&header) == nullptr)
        return;

    productManager.beginStopPrompt();
    // The answer may come after the header went (a page rebuilt meanwhile): it holds the manager, not the header.
    const auto manager = juce::WeakReference<ProductManager> (&productManager);
    MainComponent::showConfirmDialogFor (
        &header, "Cancel", "Stop all downloads?", " Continue | Stop ",
        [manager] (int index)
        {
            if (manager == nullptr)
                return;
            manager->endStopPrompt();
            if (index == 1)
                manager->cancelAllDownloads (true);
        },
        "/confirmDestructive", {},
        [manager]
        {
            if (manager != nullptr)
                manager->endStopPrompt();
        });
}
