// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/IOSToggle.h"
#include "Gui/LookAndFeel.h"

#include <cmath>

namespace Talvo
{
IOSToggle::IOSToggle (const juce::String& name)
    : juce::ToggleButton (name), AnimationTimer (static_cast<juce::Component&> (*this))
{
}

void IOSToggle::buttonStateChanged()
{
    const auto target = getToggleState() ? 1.0f : 0.0f;
    if (position == target)
        return;

    if (isShowing())
        startTimerHz (60);
    else
        position = target; // nobody would see it move
}

void IOSToggle::timerCallback()
{
    position = juce::jlimit (0.0f, 1.0f, position + (getToggleState() ? 0.2f : -0.2f));
    // Five steps of 0.2 can miss an end by a rounding error, which would cost a sixth tick: land on it exactly.
    if (position < 1.0e-4f || position > 1.0f - 1.0e-4f)
    {
        position = std::round (position);
        stopTimer();
    }
    repaint();
}
void IOSToggle::lookAndFeelChanged()
{
    juce::ToggleButton::lookAndFeelChanged();
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lookAndFeel->isKeyboardFocusEnabled());
}

void IOSToggle::parentHierarchyChanged()
{
    juce::ToggleButton::parentHierarchyChanged();
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lookAndFeel->isKeyboardFocusEnabled());
}

} // namespace Talvo
