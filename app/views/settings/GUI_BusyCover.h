// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/Cover.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The busy cover the settings rows lay over the page while a job they started runs (a folder measured, files
    moved, an elevation prompt awaited): it covers the settings page that holds the row, or the dialog host's
    component (the main component) when the row lies on no page, follows its size, and shows a turning arc with the text
   beneath it. While it covers, clicks and keys stop at it, so nothing else is started meanwhile; the page keeps
   painting. It goes with the object. Message thread only. */
class GUI_BusyCover : public Talvo::Cover
{
public:
    /** A cover over the page that holds the component, shown at once; null when the component lies on no page. Shared,
        so that the answer of a job can hold it until it has run. */
    static std::shared_ptr<GUI_BusyCover> over (juce::Component& component, const juce::String& text);

    GUI_BusyCover (juce::Component& page, const juce::String& text);
    ~GUI_BusyCover() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void parentSizeChanged() override;

    /** The arc's size, at most. */
    static constexpr int spinnerSize = 140;

private:
    juce::Component::SafePointer<juce::Component> page;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_BusyCover)
};
