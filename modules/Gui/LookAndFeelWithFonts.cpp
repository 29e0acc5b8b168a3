// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/LookAndFeelWithFonts.h"

namespace Talvo
{
// A missing weight is added by getReference, so even a lookup may change the map. withHeight
// returns a copy: the stored font keeps its own height.
juce::Font LookAndFeelWithFonts::getFontForWeight (int weight, float height)
{
    return fontsByWeight.getReference (weight).withHeight (height);
}

namespace
{
    // Null for a look-and-feel of another class, which sends the callers below to their fallback.
    LookAndFeelWithFonts* withFonts (juce::LookAndFeel& lookAndFeel)
    {
        return dynamic_cast<LookAndFeelWithFonts*> (&lookAndFeel);
    }
} // namespace

juce::Font getFont (juce::LookAndFeel& lookAndFeel, int weight, float height)
{
    if (auto* l = withFonts (lookAndFeel))
        return l->getFont (weight, height);

    return juce::Font().withHeight (height);
}

juce::Font getFont (juce::LookAndFeel& lookAndFeel, float height)
{
    // A virtual call: the subclass, not this function, picks the default weight.
    if (auto* l = withFonts (lookAndFeel))
        return l->getFont (height);

    return juce::Font().withHeight (height);
}

juce::Font getFontForWeight (juce::LookAndFeel& lookAndFeel, int weight, float height)
{
    if (auto* l = withFonts (lookAndFeel))
        return l->getFontForWeight (weight, height);

    return juce::Font().withHeight (height);
}
} // namespace Talvo
