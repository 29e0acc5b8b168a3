// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/AnimationTimer.h"

#include <algorithm>

namespace Talvo
{
class AnimationTimer::Ticker : public juce::Timer
{
public:
    explicit Ticker (AnimationTimer& o) : owner (o) {}

    void timerCallback() override
    {
        if (owner.component.isShowing())
            owner.timerCallback();
        else
            stopTimer(); // taken off the desktop: no listener heard of it, and nobody would see the tick
    }

private:
    AnimationTimer& owner;
};

AnimationTimer::AnimationTimer (juce::Component& animated)
    : component (animated), ticker (std::make_unique<Ticker> (*this))
{
}

AnimationTimer::~AnimationTimer()
{
    intervalMs = 0;
    watchParents();
    ticker->stopTimer();
}

void AnimationTimer::startTimer (int newIntervalMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    intervalMs = std::max (1, newIntervalMs);
    watchParents();
    if (component.isShowing())
        ticker->startTimer (intervalMs);
    else
        ticker->stopTimer();
}

void AnimationTimer::startTimerHz (int ticksPerSecond)
{
    if (ticksPerSecond > 0)
        startTimer (1000 / ticksPerSecond);
    else
        stopTimer();
}

void AnimationTimer::stopTimer()
{
    JUCE_ASSERT_MESSAGE_THREAD
    intervalMs = 0;
    watchParents();
    update();
}

bool AnimationTimer::isTimerRunning() const noexcept
{
    return ticker->isTimerRunning();
}

void AnimationTimer::componentParentHierarchyChanged (juce::Component&)
{
    watchParents();
    update();
}

void AnimationTimer::componentBeingDeleted (juce::Component& deleted)
{
    // A parent goes: its removal of its children tells the component next, and the parents are watched again then.
    deleted.removeComponentListener (this);
    watched.erase (std::remove (watched.begin(), watched.end(), &deleted), watched.end());
    if (&deleted == &component)
        ticker->stopTimer();
}

void AnimationTimer::watchParents()
{
    std::vector<juce::Component*> chain;
    if (isTimerStarted())
        for (auto* c = &component; c != nullptr; c = c->getParentComponent())
            chain.push_back (c);

    // Only the differences: this may run inside the listener calls of a watched component.
    for (auto* c : watched)
        if (std::find (chain.begin(), chain.end(), c) == chain.end())
            c->removeComponentListener (this);
    for (auto* c : chain)
        if (std::find (watched.begin(), watched.end(), c) == watched.end())
            c->addComponentListener (this);
    watched = std::move (chain);
}

void AnimationTimer::update()
{
    if (! isTimerStarted() || ! component.isShowing())
        ticker->stopTimer();
    else if (! ticker->isTimerRunning())
        ticker->startTimer (intervalMs);
}
} // namespace Talvo
