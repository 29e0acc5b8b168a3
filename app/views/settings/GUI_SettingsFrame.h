// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/JsonFile.h"
#include "Gui/GridView.h"
#include "products/ProductManager.h"
#include "views/control/Controller.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The settings page: one scrolling column of four rows, centred in the visible width with 35 px between them: the
    heading, "File Locations", "Content Locations" and "Advanced". The frame is the model of its own grid; the rows
    are made on the first grid update and kept while their index keeps its class, so the folder rows fill themselves
    only when they are new and follow later changes through their own callbacks. The grid is updated on every
    products-changed notification and when a content-folder move has finished, and also whenever a row has changed
    its own height (the content-locations row does when families or drives come and go), so that no row outgrows
    its place. Message thread only. */
class GUI_SettingsFrame : public juce::Component,
                          public Talvo::GridViewModel,
                          private ProductManager::Listener,
                          private juce::ComponentListener,
                          private juce::AsyncUpdater
{
public:
    /** The settings, the controller and the product manager must outlive the frame. */
    GUI_SettingsFrame (Talvo::JsonFile& settings, Controller& controller, ProductManager& productManager);
    ~GUI_SettingsFrame() override;

    int getNumItems() override { return numRows; }
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    /** Places the rows centred in the visible width, one below the other. */
    bool layoutItems() override;

    void resized() override;

    /** Runs the Default action of the content-folder lines of these families (exact keys), as their "Default"
        buttons do, one after the other; a key without a line is passed over. */
    void resetFamilyFolders (const juce::StringArray& familyKeys);

    Talvo::GridView& getGrid() noexcept { return grid; }

    /** Refreshes the rows from the product manager (also its own listener callback). */
    void productsChanged() override { grid.updateContent(); }

private:
    void taskStateChanged (Task, State, float) override;

    // A row that resized itself is laid out again once the current event has ended: never under the row itself.
    void componentMovedOrResized (juce::Component& row, bool wasMoved, bool wasResized) override;
    void handleAsyncUpdate() override;
    bool isAnyRowOutOfPlace() const;

    static constexpr int numRows = 4;

    Talvo::JsonFile& settings;
    Controller& controller;
    ProductManager& productManager;
    Talvo::GridView grid { {}, nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFrame)
};
