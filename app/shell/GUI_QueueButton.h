// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/control/ProgressFormatter.h"
#include "views/widgets/GUI_ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's download-queue entry: its icon and caption, the number of queue entries in a badge, the session's
    downloaded size and percentage, and a thin bar with the session's progress. Everything it shows comes from the
    ProgressFormatter, whose refresh call repaints it. The sidebar sets its toggle state; a click only reports.
    Message thread only; the formatter must outlive it. */
class GUI_QueueButton : public juce::TextButton
{
public:
    /** Registers with the formatter's clients; the destructor takes the entry away again. */
    GUI_QueueButton (ProgressFormatter& formatter, const juce::String& caption);
    ~GUI_QueueButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The session's progress, copied from the formatter at each refresh. At (12, 40), 125 x 2. */
    GUI_ProgressBar progressBar;

private:
    ProgressFormatter& formatter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueButton)
};
