// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/DesktopDropshadow.h"

#include "Gui/ImageEffects.h"

namespace Talvo
{
namespace
{
    constexpr int margin = 11; // the shadow reaches this far beyond its target on every side
} // namespace

DesktopDropshadow::DesktopDropshadow (juce::Component& t) : target (t)
{
    setLookAndFeel (&target.getLookAndFeel());
    setInterceptsMouseClicks (false, false);
    addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                  | juce::ComponentPeer::windowIgnoresKeyPresses);
    setAlwaysOnTop (true);
    setTransform (juce::AffineTransform::scale (target.getDesktopScaleFactor()));

    target.addComponentListener (this);
    followTarget();
    toBehind (&target);
    // A target not shown yet gets its shadow when it shows, never before.
    setVisible (target.isVisible());
}

DesktopDropshadow::~DesktopDropshadow()
{
    target.removeComponentListener (this);
    setLookAndFeel (nullptr);
}

void DesktopDropshadow::followTarget()
{
    setBounds (target.getBounds().expanded (margin));
}

void DesktopDropshadow::paint (juce::Graphics& g)
{
    juce::Image image (juce::Image::ARGB, getWidth(), getHeight(), true);
    {
        juce::Graphics shadow (image);
        shadow.setColour (juce::Colours::black.withAlpha (0.5f));
        shadow.fillRoundedRectangle (10.0f, 10.0f, (float) juce::jmax (0, getWidth() - 20),
                                     (float) juce::jmax (0, getHeight() - 20), 4.0f);
    }
    gin::stackBlurImage (image, 10);
    g.drawImage (image, getLocalBounds().toFloat());
}

void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool)
{
    followTarget();
}

void DesktopDropshadow::componentBroughtToFront (juce::Component&)
{
    toBehind (&target);
}

void DesktopDropshadow::componentVisibilityChanged (juce::Component&)
{
    setVisible (target.isVisible());
}

void DesktopDropshadow::componentBeingDeleted (juce::Component&)
{
    delete this;
}
} // namespace Talvo
