// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Cover.h"

#include "Gui/LookAndFeelWithFonts.h"
#include "Gui/Spinner.h"

namespace Talvo
{
Cover::Cover() : AnimationTimer (static_cast<juce::Component&> (*this))
{
    addAndMakeVisible (spinner);
    startTimerHz (60);
}

void Cover::coveringChanged()
{
    if (isCovering())
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr || focused == this || ! getParentComponent()->isParentOf (focused))
            return;

        focusBeneath = focused;
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        return;
    }

    setWantsKeyboardFocus (false);
    if (auto* beneath = focusBeneath.getComponent())
    {
        // Hiding the cover has the framework pass its focus on inside the parent's tree; anywhere else, someone has
        // moved the focus on purpose meanwhile.
        focusBeneath = nullptr;
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* parent = getParentComponent();
        const auto inParentTree =
            parent != nullptr && focused != nullptr
            && (focused == parent || parent->isParentOf (focused) || focused->isParentOf (parent));
        const auto focusStayedHere = focused == nullptr || focused == this || inParentTree;
        if (focusStayedHere && beneath->isShowing())
            beneath->grabKeyboardFocus();
    }
}

void Cover::resized()
{
    const auto a = juce::jmax (0, getWidth() - 240);
    const auto b = juce::jmax (0, getHeight() - 240);
    const auto m = juce::jmin (a, b);
    spinner.setBounds (a / 2 - m / 2 + 120, b / 2 - m / 2 + 80, m, m);
}

void Cover::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    juce::Path fill;
    fill.addRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerRadius, cornerRadius, false, false, true,
                              true);
    g.setColour (backgroundColour);
    g.fillPath (fill);

    g.setColour (foregroundColour);
    g.setFont (getFont (getLookAndFeel(), 24.0f));
    g.drawMultiLineText (text, 80, height - 80, width - 160, juce::Justification::centred, 0.0f);
}

void Cover::Spinner::paint (juce::Graphics& g)
{
    const auto innerWidth = (float) juce::jmax (0, getWidth() - 30);
    const auto innerHeight = (float) juce::jmax (0, getHeight() - 30);
    const auto centreX = 15.0f + innerWidth / 2;
    const auto centreY = 15.0f + innerHeight / 2;
    const auto deg = (int) ((juce::Time::getMillisecondCounter() / 10) % 360);
    const auto [from, to] = Talvo::Spinner::getArcAngles ((float) deg);
    const auto toRadians = juce::MathConstants<float>::pi / 180.0f;

    juce::Path arc;
    arc.addCentredArc (centreX, centreY, innerWidth / 2, innerHeight / 2, 0.0f, from * toRadians, to * toRadians, true);
    arc.applyTransform (
        juce::AffineTransform::rotation ((float) deg * juce::MathConstants<float>::pi / 160.0f, centreX, centreY));
    g.setColour (cover.foregroundColour);
    g.strokePath (arc, juce::PathStrokeType (30.0f));
}
} // namespace Talvo
