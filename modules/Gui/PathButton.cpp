// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/PathButton.h"

#include "Gui/Disabler.h"
#include "Gui/Icons.h"
#include "Gui/LookAndFeel.h"

namespace Talvo
{
// Draws an icon button whose colours follow its toggle, mouse-over and enabled states, looked up
// afresh at each paint. Keyboard focus starts off, then follows the look-and-feel's setting
// whenever the look-and-feel or the parent hierarchy changes.
PathButton::PathButton (const juce::String& key, float p, bool square)
    : juce::Button ({}), iconKey (key), padding (p), squareFit (square)
{
    setWantsKeyboardFocus (false);
    repaint();
}

void PathButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto h = (float) getHeight();
    // With squareFit the drawing keeps to a square at the left edge, however wide the button is.
    const auto w = squareFit ? h : (float) getWidth();
    const auto on = getToggleState();
    const auto colourOf = [&] (int id)
    {
        const auto colour = findColour (id, true);
        return isEnabled() ? colour : greyed (colour);
    };

    const auto background = colourOf (on ? (highlighted ? backgroundOnHighlightedColourId : backgroundOnColourId)
                                         : (highlighted ? backgroundHighlightedColourId : backgroundColourId));
    if (! background.isTransparent())
    {
        // A corner is round only when neither edge meeting there is connected: a button joined on
        // its left loses both left corners.
        const auto round = [this] (juce::Button::ConnectedEdgeFlags a, juce::Button::ConnectedEdgeFlags b)
        { return (getConnectedEdgeFlags() & (a | b)) == 0; };
        juce::Path shape;
        shape.addRoundedRectangle (0.0f, 0.0f, w, h, h / 2.0f, h / 2.0f, round (ConnectedOnLeft, ConnectedOnTop),
                                   round (ConnectedOnRight, ConnectedOnTop), round (ConnectedOnLeft, ConnectedOnBottom),
                                   round (ConnectedOnRight, ConnectedOnBottom));
        g.setColour (background);
        g.fillPath (shape);
    }

    // At height 40 and padding 0.25, p is 10 and a square button's icon gets 20 x 20 at (10, 10).
    const auto p = padding * h;
    juce::Rectangle<float> area (p, p, juce::jmax (0.0f, w - 2.0f * p), juce::jmax (0.0f, h - 2.0f * p));
    g.setColour (colourOf (on ? (highlighted ? iconOnHighlightedColourId : iconOnColourId)
                              : (highlighted ? iconHighlightedColourId : iconColourId)));
    g.fillPath (getIconPath (iconKey, area, juce::RectanglePlacement::centred, 0.0f));
}

void PathButton::enablementChanged()
{
    juce::Button::enablementChanged();
    applyDisabledAlpha (*this);
}

void PathButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    followKeyboardFocusSetting();
}

void PathButton::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    // The look-and-feel is inherited from the parents, so a new parent can bring another setting.
    followKeyboardFocusSetting();
}

void PathButton::followKeyboardFocusSetting()
{
    // Under another kind of look-and-feel the last setting stays.
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lf->isKeyboardFocusEnabled());
}
} // namespace Talvo
