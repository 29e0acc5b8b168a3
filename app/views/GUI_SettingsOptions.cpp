// SPDX-License-Identifier: GPL-3.0-or-later
#include "GUI_SettingsOptions.h"

#include <Gui/LookAndFeelWithFonts.h>
#include <shell/Palette.h>

#include <functional>

namespace
{
//======================================================================================================================
// The look the settings page's panel rows share: a rounded panel, the title at the top left, and the content area
// below the title, inside a 30 px margin.
void paintSettingsRow (juce::Graphics& g, juce::Component& row, const juce::String& title)
{
    const int w = row.getWidth(), h = row.getHeight();
    g.setColour (Palette::settingsPanel);
    g.fillRoundedRectangle (row.getLocalBounds().toFloat(), 8.0f);

    g.setColour (Palette::text);
    g.setFont (Talvo::getFont (row.getLookAndFeel(), 400, 24.0f));
    // The clamps keep the title's size from going negative while the row is smaller than its
    // margins, as at the initial width of 0.
    g.drawText (title, juce::Rectangle<int> (30, 15, std::max (0, w - 60), std::min (std::max (0, h - 60), 24)),
                juce::Justification::centredLeft, true);
}

juce::Rectangle<int> settingsRowContent (const juce::Component& row)
{
    // The margin takes 30 px on each side and the title 24 more, so the content starts at y 54 and
    // is 84 px shorter than the row.
    auto area = row.getLocalBounds().reduced (30);
    area.removeFromTop (24);
    return area;
}
//======================================================================================================================

struct Option
{
    const char* key;
    const char* caption;
    std::function<void (ProductManager&, bool)> apply; // empty: only the setting
};

// Paired by index with the toggles in the constructor: entry i describes toggle i, so a new option
// needs a toggle at the same position. The click handlers keep references into this array, which
// stay valid because it has static storage.
const Option options[] = {
    { "/confirmDestructive", "Confirm delete and cancel actions", {} },
    { "/notifications", "Show notifications on download completion",
      [] (ProductManager& m, bool on) { m.setNotifications (on); } },
    { "/autoupdate", "Automatically update products", [] (ProductManager& m, bool on) { m.setAutoUpdate (on); } },
};

constexpr int switchHeight = 20, switchGap = 15;
} // namespace

GUI_SettingsOptions::GUI_SettingsOptions (Talvo::JsonFile& settings, ProductManager& productManager)
{
    toggles.addArray ({ &confirmToggle, &notificationsToggle, &autoUpdateToggle });

    setTitle ("advanced");
    setDescription ("advanced");
    setFocusContainerType (FocusContainerType::focusContainer);

    for (int i = 0; i < toggles.size(); ++i)
    {
        auto& toggle = *toggles[i];
        const auto& option = options[i];

        const bool on = settings.get (option.key, true);
        toggle.setToggleState (on, juce::dontSendNotification);
        // The stored value also goes to the product manager, so that both agree before the first
        // click.
        if (option.apply)
            option.apply (productManager, on);

        toggle.setButtonText (option.caption);
        // JUCE flips a toggle before it calls onClick, so the state read here is the new one. The
        // settings and the product manager are captured by reference and must outlive this
        // component.
        toggle.onClick = [&toggle, &settings, &productManager, &option]
        {
            const bool value = toggle.getToggleState();
            settings.set (option.key, value);
            (void)settings.save(); // a failure keeps the new value for this run, unsaved
            if (option.apply)
                option.apply (productManager, value);
        };
        addAndMakeVisible (toggle);
    }

    // Three switches give 3 * 35 + 69 = 174 px. Less the 84 px that settingsRowContent takes off,
    // 90 remain: three switches of 20 and the two gaps between them.
    setSize (0, toggles.size() * (switchHeight + switchGap) + 69);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    paintSettingsRow (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    auto area = settingsRowContent (*this);
    for (auto* toggle : toggles)
    {
        toggle->setBounds (area.removeFromTop (switchHeight));
        area.removeFromTop (switchGap);
    }
}
