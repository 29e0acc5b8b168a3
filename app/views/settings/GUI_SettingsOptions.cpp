// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_SettingsOptions.h"
#include "views/settings/GUI_SettingsPaths.h" // the panel rows' shared style

#include <functional>

namespace
{
// Describes one switch; the constructor pairs each entry with a toggle.
struct Option
{
    const char* key;
    const char* caption;
    std::function<void (ProductManager&, bool)> apply; // empty: only the setting
};

// The order must match that of the toggles array, since both are read with the same index. Static
// storage keeps the entries alive for the click handlers, which hold references to them.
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

    SettingsRowStyle::setUpAccessibility (*this, "advanced");

    for (int i = 0; i < toggles.size(); ++i)
    {
        auto& toggle = *toggles[i];
        const auto& option = options[i];

        // A setting that is not stored counts as on.
        const bool on = settings.get (option.key, true);
        toggle.setToggleState (on, juce::dontSendNotification);
        // Calling an empty std::function would throw, and the first option has none.
        if (option.apply)
            option.apply (productManager, on);

        toggle.setButtonText (option.caption);
        toggle.onClick = [&toggle, &settings, &productManager, &option]
        {
            const bool value = toggle.getToggleState();
            settings.set (option.key, value);
            settings.saveInBackground(); // a failure keeps the new value for this run, unsaved
            if (option.apply)
                option.apply (productManager, value);
        };
        addAndMakeVisible (toggle);
    }

    // Three switches give 3 * 35 + 69 = 174 px. Less the 84 px for margins and title, that leaves
    // 90: three switches of 20 and the two gaps between them.
    setSize (0, toggles.size() * (switchHeight + switchGap) + 69);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    SettingsRowStyle::paint (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    // At full height the switches start at y 54, 89 and 124, the last ending 30 px above the
    // bottom edge.
    auto area = SettingsRowStyle::contentArea (getLocalBounds());
    for (auto* toggle : toggles)
    {
        toggle->setBounds (area.removeFromTop (switchHeight));
        area.removeFromTop (switchGap);
    }
}
