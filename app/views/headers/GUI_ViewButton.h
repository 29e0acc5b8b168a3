// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The pair of toggles that switch a content page between icon view and list view: two icon buttons in radio group
    1 on a dark rounded strip, so exactly one is on; the icon view starts on. The page reads the icon-view button's
    toggle state and sets both buttons' click callbacks. Message thread only. */
class GUI_ViewButton : public juce::Component
{
public:
    /** One toggle: an icon, bright while on and faint while off, on a dark rounded fill while on. */
    class GUI_Button : public juce::TextButton
    {
    public:
        explicit GUI_Button (const juce::Path& iconPath) : icon (iconPath) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::Path icon;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Button)
    };

    GUI_ViewButton();

    void paint (juce::Graphics&) override;
    void resized() override;

    GUI_Button iconViewButton;
    GUI_Button listViewButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ViewButton)
};
