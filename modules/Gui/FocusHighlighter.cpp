// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/FocusHighlighter.h"

#include "Gui/LookAndFeel.h"

namespace Talvo
{
FocusHighlighter::FocusHighlighter()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

FocusHighlighter::~FocusHighlighter()
{
    stopWatching();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusHighlighter::globalFocusChanged (juce::Component* focused)
{
    if (! isEnabled())
        return;

    if (focused != nullptr)
    {
        if (focused->getParentComponent() == nullptr)
        {
            if (auto* parent = getParentComponent())
                parent->removeChildComponent (this);
        }
        else
            place (*focused);
    }

    setVisible (shouldShowFor (focused));

    // A tracked component that was deleted reads as nothing: its ancestors are still watched and must be let go.
    if (focused != trackedComponent.get() || (focused == nullptr && ! watchedComponents.isEmpty()))
        watch (focused);
}

void FocusHighlighter::place (juce::Component& focused)
{
    auto* container = focused.getParentComponent();

    for (auto* c = container; c != nullptr; c = c->getParentComponent())
    {
        container = c;

        if (dynamic_cast<juce::Viewport*> (c) != nullptr)
            break;
    }

    if (getParentComponent() != container)
        container->addChildComponent (this);

    toFront (false);

    const auto area = container->getLocalArea (&focused, focused.getLocalBounds());
    const auto& properties = focused.getProperties();
    const int gap = properties.getWithDefault ("focus", 3);
    const int left = properties.getWithDefault ("focusLeft", 0);
    const int right = properties.getWithDefault ("focusRight", 0);
    const int top = properties.getWithDefault ("focusTop", 0);
    const int bottom = properties.getWithDefault ("focusBottom", 0);

    const auto extent = [] (int size, int gapTimesTwo, int before, int after)
    { return juce::jmax (0, juce::jmax (0, juce::jmax (0, size + gapTimesTwo + 16) + before) + after); };

    setBounds (area.getX() - (gap + left + 8), area.getY() - (gap + top + 8),
               extent (area.getWidth(), 2 * gap, left, right), extent (area.getHeight(), 2 * gap, top, bottom));
}

bool FocusHighlighter::shouldShowFor (juce::Component* focused)
{
    if (focused == nullptr)
        return false;

    if (auto* dragContainer = juce::DragAndDropContainer::findParentDragContainerFor (focused))
        if (dragContainer->isDragAndDropActive())
            return false;

    return focused->isVisible() && focused->isEnabled() && ! focused->isOnDesktop()
           && focused->getTopLevelComponent() == getTopLevelComponent() && focused->getName() != "Options"
           && static_cast<bool> (focused->getProperties().getWithDefault ("enableFocusHighlighter", true))
           && dynamic_cast<juce::TextEditor*> (focused) == nullptr; // text editors outline themselves
}

void FocusHighlighter::watch (juce::Component* focused)
{
    stopWatching();
    trackedComponent = focused;

    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
    {
        c->addComponentListener (this);
        watchedComponents.add (c);
    }
}

void FocusHighlighter::stopWatching()
{
    for (auto& watched : watchedComponents)
        if (auto* c = watched.get())
            c->removeComponentListener (this);

    watchedComponents.clear();
}

void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool)
{
    update();
}

void FocusHighlighter::componentVisibilityChanged (juce::Component&)
{
    update();
}

void FocusHighlighter::componentEnablementChanged (juce::Component&)
{
    update();
}

void FocusHighlighter::enablementChanged()
{
    if (isEnabled())
        globalFocusChanged (getCurrentlyFocusedComponent());
}

void FocusHighlighter::paint (juce::Graphics& g)
{
    auto& lookAndFeel = getLookAndFeel();

    if (dynamic_cast<Talvo::LookAndFeel*> (&lookAndFeel) == nullptr || ! isEnabled())
        return;

    bool specified = lookAndFeel.isColourSpecified (outerRingColourId);

    for (juce::Component* c = this; c != nullptr && ! specified; c = c->getParentComponent())
        specified = c->isColourSpecified (outerRingColourId);

    if (! specified)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto ring = [&] (int colourId, float inset, float cornerSize, float thickness)
    {
        juce::Rectangle<float> area (inset, inset, juce::jmax (0.0f, w - 2 * inset), juce::jmax (0.0f, h - 2 * inset));
        drawRoundedOutline (g, area, cornerSize, findColour (colourId, true), thickness, allCorners);
    };

    ring (outerRingColourId, 4.0f, 8.5f, 4.0f);
    ring (innerRingColourId, 10.0f, 3.0f, 2.0f);
    ring (ringColourId, 8.0f, 5.0f, 2.0f);
}
} // namespace Talvo
