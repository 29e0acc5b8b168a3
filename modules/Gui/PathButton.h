// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** A button that draws an icon on an optional rounded background, in colours by toggle and mouse-over state taken
    from the colour ids below (defaults from the look-and-feel; a button or its parents may override them). Clicks
    reach the owner through onClick. Message thread only. */
class PathButton : public juce::Button
{
public:
    enum ColourIds
    {
        iconColourId = 0x3000300,                   ///< icon, toggle off
        iconHighlightedColourId = 0x3000301,        ///< icon, toggle off, mouse over
        backgroundColourId = 0x3000302,             ///< background, toggle off
        backgroundHighlightedColourId = 0x3000303,  ///< background, toggle off, mouse over
        iconOnColourId = 0x3000304,                 ///< icon, toggle on
        iconOnHighlightedColourId = 0x3000305,      ///< icon, toggle on, mouse over
        backgroundOnColourId = 0x3000306,           ///< background, toggle on
        backgroundOnHighlightedColourId = 0x3000307 ///< background, toggle on, mouse over
    };

    /** padding is a fraction of the height; with squareFit the drawn width equals the height. */
    PathButton (const juce::String& iconKey, float padding, bool squareFit);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void enablementChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    juce::String iconKey;
    float padding = 0.0f;
    bool squareFit = false;

private:
    void followKeyboardFocusSetting();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};
} // namespace Talvo
