// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/JsonFile.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Controller;

/** The look of the settings page's panel rows ("File Locations", "Content Locations", "Advanced"): a rounded panel,
    a title at its top left and a content area below the title, 30 px in from every edge, from which the row's
    children take their places one below the other (each take clamped to what is left, so a short row gives its
    last children less height, down to 0). Message thread only. */
namespace SettingsRowStyle
{
inline constexpr int margin = 30;      ///< around the title and the content area
inline constexpr int titleTop = 15;    ///< the title's top edge
inline constexpr int titleHeight = 24; ///< the title's height, taken from the top of the content area too

/** Fills the row's bounds as the panel and draws the title in the row's look-and-feel. */
void paint (juce::Graphics&, juce::Component& row, const juce::String& title);

/** What is left of the row's bounds for its children: reduced by the margin, less the title's height at the top. */
juce::Rectangle<int> contentArea (juce::Rectangle<int> rowBounds);

/** Makes the row a focus container with the text as its accessible title and description. */
void setUpAccessibility (juce::Component& row, const juce::String& text);
} // namespace SettingsRowStyle

//======================================================================================================================
/** The "File Locations" row of the settings page: the user-content folder and the VST2 plug-in folder, each a line
    with its path and the buttons "Move" and "Default". It hands the chosen folders through the controller to the
    product manager, which moves the files on a job while the busy cover lies over the page and, once they have moved,
    stores the folders in the application settings ("/userpath", "/vst2path"). The folders are chosen through
   FolderPicker. The product manager holds the folders; the labels show what was last applied. Message thread only. */
class GUI_SettingsPaths : public juce::Component
{
public:
    /** One folder: its name above, its path below (ending in a separator), "Default" and "Move" at the right. */
    class GUI_Path : public juce::Component
    {
    public:
        GUI_Path (GUI_SettingsPaths& owner, const juce::String& name);

        void resized() override;

        /** Shows the folder's full path with one trailing separator (nothing for no folder). */
        void showFolder (const juce::String& folder);

        GUI_SettingsPaths& owner;
        const juce::String name;
        juce::Label nameLabel;
        juce::Label pathLabel;
        juce::TextButton moveButton { "Move" };
        juce::TextButton defaultButton { "Default" };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Path)
    };

    /** Reads both stored folders (the defaults when there are none) and gives them to the product manager without
        moving anything. All three must outlive the row. */
    GUI_SettingsPaths (Talvo::JsonFile& settings, Controller& controller, ProductManager& productManager);

    /** Both path labels from the product manager's folders; the row's own size becomes 0 x 169 (the page sets the
        width). */
    void refreshPaths();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The default folders: "Talvo/User Content" in the shared documents folder, and "VSTPlugins" in Program
        Files (both in the Wine prefix). */
    static juce::File defaultUserFolder();
    static juce::File defaultVst2Folder();

    /** The row's own height once refreshPaths() has run. */
    static constexpr int rowHeight = 169;

    Talvo::JsonFile& settings;
    Controller& controller;
    ProductManager& productManager;
    GUI_Path userRow { *this, "User Folder" };
    GUI_Path vst2Row { *this, "VST2 Folder" };

private:
    /** Move of the user line: the controller refuses it while a plug-in of a family runs; else a folder is chosen
        and the user content moves into the folder the controller makes for it. */
    void moveUserFolder();
    void applyChosenUserFolder (const juce::File& chosen);
    void resetUserFolder();

    /** Move of the VST2 line: a folder is chosen and, when the controller accepts it (no family's library folder),
        the plug-ins move there. */
    void moveVst2Folder();
    void applyChosenVst2Folder (const juce::File& chosen);
    void resetVst2Folder();

    /** Lays the busy cover with the text over the page until the returned function has run (or gone); when it runs,
        the labels show the product manager's folders again. */
    std::function<void()> coverUntilDone (const juce::String& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsPaths)
};
