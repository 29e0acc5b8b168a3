// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** Fonts chosen by weight (300 light to 700 bold) on top of JUCE's look-and-feel. JUCE's juce::LookAndFeel has no
    such notion and is never changed, so the three font operations and the map of fonts by weight live in this
    intermediate class between juce::LookAndFeel_V4 and our look-and-feels; code that holds any juce::LookAndFeel
    reaches them through the free functions below, which answer JUCE's default font for other look-and-feels.

    The base versions resolve everything through getFontForWeight and fontsByWeight, empty here: a weight without
    an entry gets one holding a default juce::Font, so an empty map gives JUCE's default font at the asked height.
    Message thread only: the lookups insert entries. */
class LookAndFeelWithFonts : public juce::LookAndFeel_V4
{
public:
    /** The font of the weight at the height. */
    virtual juce::Font getFont (int weight, float height) { return getFontForWeight (weight, height); }

    /** The font of the default weight at the height; 400 here, subclasses choose their own. */
    virtual juce::Font getFont (float height) { return getFontForWeight (400, height); }

    /** The entry of fontsByWeight for the weight with its height replaced, inserting a default font when absent. */
    virtual juce::Font getFontForWeight (int weight, float height);

protected:
    juce::HashMap<int, juce::Font> fontsByWeight;
};

/** lookAndFeel.getFont (weight, height) when it is a LookAndFeelWithFonts, else JUCE's default font at the height. */
juce::Font getFont (juce::LookAndFeel& lookAndFeel, int weight, float height);

/** lookAndFeel.getFont (height) when it is a LookAndFeelWithFonts, else JUCE's default font at the height. */
juce::Font getFont (juce::LookAndFeel& lookAndFeel, float height);

/** lookAndFeel.getFontForWeight (weight, height) when it is a LookAndFeelWithFonts, else JUCE's default font at the
    height. */
juce::Font getFontForWeight (juce::LookAndFeel& lookAndFeel, int weight, float height);
} // namespace Talvo
