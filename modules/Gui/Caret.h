// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/AnimationTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** The text caret the module's look-and-feel gives every text editor. It looks and blinks as JUCE's own (shown on
    every move, then 380 ms on and 380 ms off), but its timer runs only while its editor has the keyboard focus and
    is showing on screen: JUCE's keeps blinking, invisibly, for as long as its editor lives. Message thread only. */
class Caret : public juce::CaretComponent
{
public:
    /** keyFocusOwner: the editor whose focus the caret follows; without one the caret stays shown and still. */
    explicit Caret (juce::Component* keyFocusOwner);

    void setCaretPosition (const juce::Rectangle<int>& characterArea) override;

    /** True while the blink timer runs. */
    bool isBlinking() const noexcept { return blink.isTimerRunning(); }

    static constexpr int blinkMs = 380;

private:
    /** Ticks while the editor shows: the caret hides itself every other tick, so it cannot be what the timer
        watches. */
    class Blink final : public AnimationTimer
    {
    public:
        Blink (Caret& c, juce::Component& watched) : AnimationTimer (watched), caret (c) {}
        void timerCallback() override { caret.setVisible (caret.shouldBeShown() && ! caret.isVisible()); }

    private:
        Caret& caret;
    };

    bool shouldBeShown() const;

    juce::Component* const owner;
    Blink blink;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Caret)
};
} // namespace Talvo
