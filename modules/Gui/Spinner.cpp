// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Spinner.h"

namespace Talvo
{
// Draws the busy indicator afresh from the clock at each paint: the constructor starts the 60 Hz
// timer and sets default colours, the timer's tick asks for a repaint, and paint() turns the time
// into a position in a 3.6-second cycle. No animation state is kept between paints, so late or
// dropped ticks leave the cycle's pace unchanged.
Spinner::Spinner() : AnimationTimer (static_cast<juce::Component&> (*this))
{
    startTimerHz (60);
    setColour (arcColourId, juce::Colour (0xffff8040));
    setColour (trackColourId, juce::Colour (0xdd000000));
}

// The pieces join without a jump: at 90 degrees both give 90 to 112.5, at 180 both give 180 to
// 517.5.
std::pair<float, float> Spinner::getArcAngles (float deg)
{
    const auto phase = deg / 360.0f;
    if (phase < 0.25f)
        return { deg, deg + 22.5f };
    if (phase < 0.5f)
        return { deg, 4.5f * deg - 292.5f };
    return { 2.75f * deg - 315.0f, deg + 337.5f };
}

void Spinner::paint (juce::Graphics& g)
{
    // One degree lasts ten milliseconds, so deg runs from 0 to 359.
    const auto deg = (int) ((juce::Time::getMillisecondCounter() / 10) % 360);
    const auto t = thickness;
    const auto area = getLocalBounds().toFloat();
    // Half a stroke is taken off each side so that the stroke's outer edge stays within the
    // bounds.
    const juce::Rectangle<float> inner (area.getX() + t / 2, area.getY() + t / 2,
                                        juce::jmax (0.0f, area.getWidth() - t),
                                        juce::jmax (0.0f, area.getHeight() - t));

    juce::Path track, arc;
    if (inner.getWidth() >= 2 * inner.getHeight())
    {
        const auto y = inner.getCentreY();
        track.startNewSubPath (inner.getX(), y);
        track.lineTo (inner.getRight(), y);
        arc.startNewSubPath (inner.getX(), y);
        arc.lineTo (inner.getX() + deg / 360.0f * inner.getWidth(), y);
    }
    else
    {
        const auto centre = inner.getCentre();
        const auto [from, to] = getArcAngles ((float) deg);
        const auto toRadians = juce::MathConstants<float>::pi / 180.0f;
        track.addEllipse (inner);
        arc.addCentredArc (centre.x, centre.y, inner.getWidth() / 2, inner.getHeight() / 2, 0.0f, from * toRadians,
                           to * toRadians, true);
        arc.applyTransform (juce::AffineTransform::rotation (deg * 1.125f * toRadians, centre.x, centre.y));
    }

    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (findColour (trackColourId));
    g.strokePath (track, stroke);
    g.setColour (findColour (arcColourId));
    g.strokePath (arc, stroke);
}
} // namespace Talvo
