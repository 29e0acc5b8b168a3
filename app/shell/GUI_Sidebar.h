// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/GUI_QueueButton.h"

#include "Core/JsonFile.h"
#include "products/ProductManager.h"

#include <functional>
#include <optional>

/** The sidebar's settings entry: a cog and the caption "Settings". The sidebar sets its toggle state; a click only
    reports. */
class GUI_SettingsButton : public juce::TextButton
{
public:
    GUI_SettingsButton();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsButton)
};

/** The navigation column on the left of the main window: the maker's logo, one entry per product family and, at the
    bottom, the download queue (with the session's progress) and the settings. Choosing an entry asks the owner to
    show its page; only when the page did change does the highlight move and, for a family, is the family remembered
    under "/ui/selectedFamily". After every catalogue change the family entries are rebuilt and the remembered family
    is chosen again (the first one when the catalogue no longer holds it).

    Entry indexes: 0 and above are positions in ProductManager::getFamilies, -1 the download queue, -2 the settings.
    Message thread only; the settings, the product manager and the formatter must outlive it. */
class GUI_Sidebar : public juce::Component, private juce::AsyncUpdater, private ProductManager::Listener
{
public:
    /** Shows the page of an entry index; returns whether the page changed (false: it was refused and the page
        shown before stays). */
    using SelectionCallback = std::function<bool (int index)>;

    /** A family's entry: its name in the sidebar's colours on the entry background. The button text is the whole
        name, which the selection stores; what is painted (and read out) is the name cut to the shown length once,
        since a name from the catalogue may be of any length and every paint lays out what it draws. */
    class GUI_SidebarButton : public juce::TextButton
    {
    public:
        explicit GUI_SidebarButton (const juce::String& family);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        const juce::String& getCaption() const { return caption; }

    private:
        const juce::String caption;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SidebarButton)
    };

    /** The queue and settings entries exist at once; the family entries come with the first catalogue change. */
    GUI_Sidebar (Talvo::JsonFile& settings, ProductManager& productManager, ProgressFormatter& formatter,
                 SelectionCallback onSelect);
    ~GUI_Sidebar() override;

    /** Asks the owner for the entry's page; when it changed, highlights that entry alone and, for a family, stores
        its name under "/ui/selectedFamily" and saves the settings at once. A refused selection leaves highlight and
        settings as they were. */
    void selectItem (int index);

    /** Highlights the entry of the page the owner shows, however that page was chosen (a selection here, or the
        owner's own choice); stores nothing. */
    void pageShown (int index);

    /** The index of the page the owner last accepted, or nothing before the first accepted selection. */
    std::optional<int> getSelectedIndex() const { return selectedIndex; }

    int getNumFamilyEntries() const { return familyButtons.size(); }
    GUI_SidebarButton* getFamilyEntry (int position) const { return familyButtons[position]; }
    GUI_QueueButton& getQueueEntry() { return queueButton; }
    GUI_SettingsButton& getSettingsEntry() { return settingsButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void productsChanged() override { triggerAsyncUpdate(); } // the catalogue was emptied or loaded
    void handleAsyncUpdate() override;

    /** Replaces the family entries with one per family of the product manager, the first highlighted. */
    void build();

    /** Highlights the entry of the selected index alone (none before a selection, or when it has no entry). */
    void showSelection();

    Talvo::JsonFile& settings;
    ProductManager& productManager;
    ProgressFormatter& formatter;
    juce::OwnedArray<GUI_SidebarButton> familyButtons;
    GUI_QueueButton queueButton;
    GUI_SettingsButton settingsButton;
    SelectionCallback onSelect;
    std::optional<int> selectedIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Sidebar)
};

/** Fills a sidebar entry's background, a rounded rectangle over the whole entry: the selected fill while its toggle
    state is on, the same at half its alpha while the mouse is over it or presses it, else the resting colour (which
    may be transparent). Returns the colour it filled with. */
juce::Colour paintSidebarEntryBackground (juce::Graphics&, const juce::Button&, bool highlighted, bool down,
                                          float cornerSize, juce::Colour restingColour);
