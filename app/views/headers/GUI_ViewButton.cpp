// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_ViewButton.h"

#include "views/IconPaths.h"

namespace
{
// Shows two icon toggles side by side on a rounded strip and leaves it to JUCE's radio group to
// switch one off when the other goes on. The group works among children of the same parent, so
// several of these pairs can share the number. Each toggle paints itself from its own toggle
// state, while the outer component only draws the strip and divides its width.
constexpr int radioGroup = 1;
const juce::Colour strip { 0xff13161b };
const juce::Colour buttonFill { 0xff191f26 };
const juce::Colour iconColour { 0xffb5b7c4 };
} // namespace

void GUI_ViewButton::GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (buttonFill);
    if (getToggleState())
        g.fillRoundedRectangle (bounds, 1.1f);
    if (highlighted || down)
    {
        g.setColour (buttonFill.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 1.1f);
    }

    g.setColour (iconColour.withAlpha (getToggleState() ? 1.0f : 0.21f));
    const auto area = bounds.withSizeKeepingCentre (14.0f, 14.0f);
    g.fillPath (icon, icon.getTransformToScaleToFit (area, true, juce::Justification::centred));
}

GUI_ViewButton::GUI_ViewButton() : iconViewButton (IconPaths::gridView), listViewButton (IconPaths::listView)
{
    for (auto [button, name] : { std::pair<GUI_Button*, const char*> { &iconViewButton, "icon view" },
                                 std::pair<GUI_Button*, const char*> { &listViewButton, "list view" } })
    {
        button->setName (name);
        button->setDescription (name);
        button->setClickingTogglesState (true);
        // In a radio group a click turns a toggle on but never off, so clicking the active view
        // leaves it active.
        button->setRadioGroupId (radioGroup);
        addAndMakeVisible (*button);
    }
    // Set silently, as this is the starting state and not a choice by the user.
    iconViewButton.setToggleState (true, juce::dontSendNotification);
    setSize (75, 26);
}

void GUI_ViewButton::paint (juce::Graphics& g)
{
    g.setColour (strip);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
}

void GUI_ViewButton::resized()
{
    const int innerWidth = juce::jmax (0, getWidth() - 6);
    const int innerHeight = juce::jmax (0, getHeight() - 6);
    // At the default 75 by 26 the inner area is 69 by 20 and each half is 33 wide: icon view
    // covers x 3 to 36, list view x 39 to 72. The list button is placed from the right edge, so an
    // odd spare pixel widens the gap between them.
    const int half = juce::jmax (0, (innerWidth - 3) / 2); // a strip too narrow for both leaves them empty

    const int iconWidth = juce::jmin (innerWidth, half);
    iconViewButton.setBounds (3, 3, iconWidth, innerHeight);

    const int listWidth = juce::jmin (innerWidth - iconWidth, half);
    listViewButton.setBounds (innerWidth + 3 - listWidth, 3, listWidth, innerHeight);
}
