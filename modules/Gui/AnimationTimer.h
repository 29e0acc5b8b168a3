// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Talvo
{
/** The timer of a component's animation, used in place of juce::Timer: it ticks only while the component it
    animates is showing on screen (the component and all its parents visible, the outermost one on the desktop and
    not minimised). Between startTimer and stopTimer the ticks pause whenever the component stops showing, whichever
    of its parents was hidden, removed or taken off the desktop, and resume when it shows again; so a hidden
    animation never wakes the program.

    While started it listens to the component and its parents; a tick that finds the component no longer showing
    (a window taken off the desktop tells nobody) pauses instead. Message thread only. The component must outlive
    the timer: derive the component from it, or make the timer a member of it. */
class AnimationTimer : private juce::ComponentListener
{
public:
    explicit AnimationTimer (juce::Component& animated);
    ~AnimationTimer() override;

    /** Called on every tick, only while the component is showing. */
    virtual void timerCallback() = 0;

    /** Asks for a tick every intervalMs (at least 1) until stopTimer. As with juce::Timer, starting again counts the
        interval afresh from now. */
    void startTimer (int intervalMs);

    /** startTimer with 1000 / ticksPerSecond ms; 0 or less stops. */
    void startTimerHz (int ticksPerSecond);

    /** Asks for no more ticks. */
    void stopTimer();

    /** True while the ticks come: started, and the component showing. */
    bool isTimerRunning() const noexcept;

    /** True between startTimer and stopTimer, also while the ticks wait for the component to show. */
    bool isTimerStarted() const noexcept { return intervalMs > 0; }

private:
    class Ticker;

    void componentVisibilityChanged (juce::Component&) override { update(); }
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    /** Listens to the component and exactly its present parents (none when stopped). */
    void watchParents();

    /** Runs or pauses the ticks by whether the timer is started and the component showing. */
    void update();

    juce::Component& component;
    std::unique_ptr<Ticker> ticker;
    int intervalMs = 0; // 0: stopped
    std::vector<juce::Component*> watched;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnimationTimer)
};
} // namespace Talvo
