// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/Spinner.h"

/** Stands where a family page will appear while the catalogue is being fetched: one centred line of text with a
    busy bar under it. The first time it is hidden it logs how long the start-up took. Message thread only. */
class GUI_LoadingScreen : public juce::Component
{
public:
    GUI_LoadingScreen();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Logs "Start up time: …ms" each time the screen is hidden, measured from its construction. */
    void visibilityChanged() override;

    /** The text shown: the empty catalogue's, or the one of a catalogue on its way. */
    juce::String getText() const;

    Talvo::Spinner spinner;
    double startTime = 0;    ///< when construction ended; never reset
    bool noProducts = false; ///< set when the catalogue turned out to be empty; only changes the text
    bool failed = false;     ///< set when the catalogue could not be loaded; only changes the text

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
