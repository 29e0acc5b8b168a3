// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_QueueHeader.h"
#include "views/headers/DownloadControls.h"

#include "views/IconPaths.h"
#include "views/control/Controller.h"
#include "views/Palette.h"

// Registers itself with the progress formatter on construction, so each call of its client entry
// lands in updateProgress, which hands the bar and the button to showDownloadProgress. Painting
// asks the product manager on its own whether anything is queued and draws the text line only
// then. A click on the button goes through stopAllDownloads to the controller, with this header
// passed along as the component the request came from.
GUI_QueueHeader::GUI_QueueHeader (ProductManager& manager, ProgressFormatter& formatter, Controller& c)
    : productManager (manager), progressFormatter (formatter), controller (c)
{
    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (FocusContainerType::focusContainer);
    setSize (10, 40);

    addAndMakeVisible (title);

    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    addChildComponent (progressBar);

    cancelButton.background = juce::Colour (0x00000000);
    cancelButton.foreground = juce::Colour (0xffff662a);
    cancelButton.icon = IconPaths::clear;
    cancelButton.setSize (13, 13);
    cancelButton.onClick = [this] { stopAllDownloads(); };
    addChildComponent (cancelButton);

    progressFormatter.clients[this] = [this] { updateProgress(); };
}

GUI_QueueHeader::~GUI_QueueHeader()
{
    // The entry's callback captures this header, so it must be gone before the object is; the key
    // is the same pointer the constructor used.
    progressFormatter.clients.erase (this);
}

void GUI_QueueHeader::resized()
{
    const auto w = getWidth();
    title.setBounds (0, 0, 471, 40);
    progressBar.setBounds (130, 28, w - 220, 4);
    // Hangs off the bar's bounds, so the bar is placed first. At width 800 the bar spans x 130 to
    // 710, and the 13 px button ends at x 706 with its top at y 11, 4 px above the bar.
    cancelButton.setTopRightPosition (progressBar.getRight() - 4, progressBar.getY() - cancelButton.getHeight() - 4);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    if (! productManager.hasQueuedDownloads())
        return;

    const auto area = juce::Rectangle<int> (132, 0, getWidth() - 224, 26);
    drawDownloadingLine (g, *this, progressFormatter, area, Palette::text.withAlpha (0.6f));
}

void GUI_QueueHeader::updateProgress()
{
    showDownloadProgress (*this, productManager, progressFormatter, progressBar, cancelButton);
}

void GUI_QueueHeader::stopAllDownloads()
{
    controller.stopAllDownloads (*this);
}
