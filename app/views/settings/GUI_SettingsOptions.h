// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/JsonFile.h"
#include "Gui/IOSToggle.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The "Advanced" row of the settings page: three switches, each bound to an application setting that defaults to on.
    The settings are read once, when the row is made, and handed to the product manager where it keeps a flag; a click
    writes the setting, saves the file at once and updates the product manager's flag. A failed save is not reported:
    the switch and the flag keep the new value for this run. Message thread only. */
class GUI_SettingsOptions : public juce::Component
{
public:
    /** The settings file and the product manager must outlive the row. */
    GUI_SettingsOptions (Talvo::JsonFile& settings, ProductManager& productManager);

    void paint (juce::Graphics&) override;
    void resized() override;

    Talvo::IOSToggle confirmToggle { {} };       ///< "/confirmDestructive": the destructive questions are asked
    Talvo::IOSToggle notificationsToggle { {} }; ///< "/notifications": a toast when the queue has emptied
    Talvo::IOSToggle autoUpdateToggle { {} };    ///< "/autoupdate": installed products are updated by themselves

    juce::Array<Talvo::IOSToggle*> toggles; ///< the three switches, top to bottom

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsOptions)
};
