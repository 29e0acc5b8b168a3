// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/widgets/GUI_Button.h"
#include "views/headers/GUI_HeaderText.h"
#include "views/widgets/GUI_ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;
class ProductManager;
class ProgressFormatter;

/** The first item of the download-queue page: the heading "Queue" and, while a download is queued, a line of the
    session's progress texts, a thin progress bar and a button that stops every download after a question.
    Message thread only; the product manager, the progress formatter and the controller must outlive it. */
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ProductManager& productManager, ProgressFormatter& progressFormatter, Controller& controller);

    /** Leaves the formatter's clients before anything else goes. */
    ~GUI_QueueHeader() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Called by the formatter after each recomputation of its texts: the progress widgets show exactly while
        the queue holds a download (verifications alone do not count). */
    void updateProgress();

    /** The stop button's click, through the controller. With Shift held, only the stop prompt's flag flips (the
        speed rests while it is set); otherwise "Stop all downloads?" is asked ("/confirmDestructive" can skip it)
        and "Stop" cancels every download, removing what was being downloaded for the first time. The prompt ends
        with the answer, and also when another dialog replaces the question. */
    void stopAllDownloads();

    GUI_HeaderText title { "Queue" };
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

private:
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    Controller& controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueHeader)
};
