// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_SettingsPaths.h"

#include "views/settings/FolderPicker.h"
#include "views/settings/GUI_BusyCover.h"

#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Gui/LookAndFeelWithFonts.h"
#include "views/control/Controller.h"
#include "views/Palette.h"

//======================================================================================================================
void SettingsRowStyle::paint (juce::Graphics& g, juce::Component& row, const juce::String& title)
{
    const auto w = row.getWidth(), h = row.getHeight();

    // The panel goes first, as the title is drawn on top of it.
    g.setColour (Palette::settingsPanel);
    g.fillRoundedRectangle (row.getLocalBounds().toFloat(), 8.0f);

    g.setColour (Palette::text);
    g.setFont (Talvo::getFont (row.getLookAndFeel(), 400, (float) titleHeight));
    // Width and height are clamped so that a small row never yields a negative rectangle. A row 70
    // px high leaves the title 10 px, and one of 60 or less leaves it none.
    g.drawText (title,
                juce::Rectangle<int> (margin, titleTop, juce::jmax (0, w - 2 * margin),
                                      juce::jmin (juce::jmax (0, h - 2 * margin), titleHeight)),
                juce::Justification::centredLeft, true);
}

juce::Rectangle<int> SettingsRowStyle::contentArea (juce::Rectangle<int> rowBounds)
{
    // A row of 650 x 169 shrinks to 590 x 109 and then loses 24 px at the top, which leaves 590 x
    // 85 starting at (30, 54).
    auto area = rowBounds.reduced (margin);
    area.removeFromTop (titleHeight);
    return area;
}

void SettingsRowStyle::setUpAccessibility (juce::Component& row, const juce::String& text)
{
    row.setTitle (text);
    row.setDescription (text);
    row.setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
}

//======================================================================================================================
namespace
{
/** The folder a setting names, or the default when it names none. A value that is no absolute path would be read
    relative to whatever the working folder is: it counts as none. */
juce::File storedFolder (const Talvo::JsonFile& settings, const char* key, const juce::File& defaultFolder)
{
    // A missing setting yields the default's path, so it passes through the same check as a stored
    // one.
    const auto value = settings.get (juce::String (key), defaultFolder.getFullPathName());
    if (juce::File::isAbsolutePath (value))
        return juce::File (value);

    Talvo::Logging::log (juce::String ("Ignoring the setting ") + key + ", which is no absolute path: " + value, 3);
    return defaultFolder;
}

const juce::String movingUserContent = "Moving the user content, please wait a moment.";
const juce::String movingPlugins = "Moving the VST2 plug-ins, please wait a moment.";
} // namespace

//======================================================================================================================
GUI_SettingsPaths::GUI_Path::GUI_Path (GUI_SettingsPaths& ownerRow, const juce::String& lineName)
    : owner (ownerRow), name (lineName)
{
    nameLabel.setText (name, juce::dontSendNotification);
    pathLabel.setColour (juce::Label::textColourId, Palette::text.withAlpha (0.5f));

    addAndMakeVisible (nameLabel);
    addAndMakeVisible (pathLabel);
    addAndMakeVisible (moveButton);
    addAndMakeVisible (defaultButton);
}

void GUI_SettingsPaths::GUI_Path::resized()
{
    auto area = getLocalBounds();
    // At the usual height of 35 px the labels take 17 px each and leave a band of 1 px. The
    // button, 26 px high, is centred on that band and so overlaps both labels, from about y 5 to
    // 31.
    nameLabel.setBounds (area.removeFromTop (17));
    pathLabel.setBounds (area.removeFromBottom (17));

    // What remains between the labels is the buttons' band; a line narrower than the button centres it.
    moveButton.setBounds (area.removeFromRight (87).withSizeKeepingCentre (87, 26));
    defaultButton.setBounds (moveButton.getBounds().translated (-102, 0));

    // The path label spans the line, under the buttons: a long path's text ends before them instead of running on
    // beneath them.
    auto border = pathLabel.getBorderSize();
    // With a width of 590 the right border is 590 - 401 + 15 = 204, so the text stops at 386, 15
    // px before "Default". A larger border that the label already has is kept.
    border.setRight (juce::jmax (border.getRight(), getWidth() - defaultButton.getX() + 15));
    pathLabel.setBorderSize (border);
}

void GUI_SettingsPaths::GUI_Path::showFolder (const juce::String& folder)
{
    // An empty path is kept apart, because adding a separator to it would show a lone separator as
    // if it were a folder.
    pathLabel.setText (folder.isEmpty() ? juce::String() : juce::File::addTrailingSeparator (folder),
                       juce::dontSendNotification);
}

//======================================================================================================================
GUI_SettingsPaths::GUI_SettingsPaths (Talvo::JsonFile& settingsFile, Controller& c, ProductManager& manager)
    : settings (settingsFile), controller (c), productManager (manager)
{
    SettingsRowStyle::setUpAccessibility (*this, "paths");

    // The controller has to be called before the label is filled, since the label reads the folder
    // back from the product manager.
    controller.setUserFolder (storedFolder (settings, "/userpath", defaultUserFolder()).getFullPathName(), false);
    userRow.showFolder (productManager.userFolder);
    // The handlers may capture the row directly: the buttons are its members and cannot outlive
    // it.
    userRow.moveButton.onClick = [this] { moveUserFolder(); };
    userRow.defaultButton.onClick = [this] { resetUserFolder(); };
    addAndMakeVisible (userRow);

    controller.setVst2Folder (storedFolder (settings, "/vst2path", defaultVst2Folder()).getFullPathName(), false);
    vst2Row.showFolder (productManager.vst2Folder);
    vst2Row.moveButton.onClick = [this] { moveVst2Folder(); };
    vst2Row.defaultButton.onClick = [this] { resetVst2Folder(); };
    addAndMakeVisible (vst2Row);

    // The row has no height until refreshPaths() runs, which the frame does once for each row it
    // makes.
    setSize (0, 0);
}

juce::File GUI_SettingsPaths::defaultUserFolder()
{
    return Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo").getChildFile ("User Content");
}

juce::File GUI_SettingsPaths::defaultVst2Folder()
{
    return Talvo::KnownFolders::programFiles().getChildFile ("VSTPlugins");
}

void GUI_SettingsPaths::refreshPaths()
{
    userRow.showFolder (productManager.userFolder);
    vst2Row.showFolder (productManager.vst2Folder);
    // The width of 0 is replaced by the frame when it sizes the new row; only the height is meant
    // to last.
    setSize (0, rowHeight);
}

void GUI_SettingsPaths::paint (juce::Graphics& g)
{
    SettingsRowStyle::paint (g, *this, "File Locations");
}

void GUI_SettingsPaths::resized()
{
    // At 169 px the content area is 85 high, just enough for two lines of 35 and the gap of 15.
    auto area = SettingsRowStyle::contentArea (getLocalBounds());
    userRow.setBounds (area.removeFromTop (35));
    area.removeFromTop (15);
    vst2Row.setBounds (area.removeFromTop (35));
}

std::function<void()> GUI_SettingsPaths::coverUntilDone (const juce::String& text)
{
    // The files move on a job (a copy to another drive, an elevation prompt): meanwhile the page keeps painting under
    // the cover, and nothing else can be started from it. Afterwards the labels show where the product manager's
    // folders are: a move that did not end whole changed nothing.
    return [cover = GUI_BusyCover::over (*this, text),
            safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)]() mutable
    {
        // The cover is released before the row is looked at, so it goes away even when the row was
        // deleted during the move. Resetting a captured value is why the lambda is mutable.
        cover.reset();
        if (safeThis != nullptr)
        {
            // The labels were set to the target before the move began, so they are read again from
            // the product manager, which undoes that if the folder did not change.
            safeThis->userRow.showFolder (safeThis->productManager.userFolder);
            safeThis->vst2Row.showFolder (safeThis->productManager.vst2Folder);
        }
    };
}

//======================================================================================================================
void GUI_SettingsPaths::moveUserFolder()
{
    // Called only while the row lives; the folder is chosen later, when the row may be gone (the page rebuilds
    // its rows).
    controller.beginUserFolderMove (
        *this,
        [safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)]
        {
            // A path that is not absolute cannot serve as a starting point for the picker, so the
            // default folder takes its place.
            const auto current = juce::File::isAbsolutePath (safeThis->productManager.userFolder)
                                     ? juce::File (safeThis->productManager.userFolder)
                                     : defaultUserFolder();
            // The choice arrives in the callback, not when this call returns, so nothing after it
            // may rely on a chosen folder.
            FolderPicker::chooseFolderAsync ("Set user data folder", current,
                                             [safeThis] (const juce::File& chosen)
                                             {
                                                 // The safe pointer turns null when the row is
                                                 // deleted, and the choice is then dropped.
                                                 if (safeThis != nullptr)
                                                     safeThis->applyChosenUserFolder (chosen);
                                             });
        });
}

void GUI_SettingsPaths::applyChosenUserFolder (const juce::File& chosen)
{
    // An empty file means there is no folder to apply: label and product manager stay as they are.
    if (chosen == juce::File())
        return;

    // The folder used from here on is the one the controller returns, not the chosen one. An empty
    // result ends the action before the label or the files are touched.
    const auto target = controller.makeUserContentFolder (chosen);
    if (target == juce::File())
        return;

    // The label shows the target ahead of the move; the function from coverUntilDone() corrects it
    // afterwards if need be.
    userRow.showFolder (target.getFullPathName());
    // The cover is already up when the controller is called, because arguments are evaluated
    // before the call.
    controller.setUserFolder (target.getFullPathName(), true, coverUntilDone (movingUserContent));
}

void GUI_SettingsPaths::resetUserFolder()
{
    // No picker and no makeUserContentFolder() are involved: the default path is itself the
    // target.
    const auto target = defaultUserFolder().getFullPathName();
    userRow.showFolder (target);
    controller.setUserFolder (target, true, coverUntilDone (movingUserContent));
}

//======================================================================================================================
void GUI_SettingsPaths::moveVst2Folder()
{
    // Unlike the user line, this one opens the picker without asking the controller first; the
    // controller judges the chosen folder instead.
    const auto current = juce::File::isAbsolutePath (productManager.vst2Folder) ? juce::File (productManager.vst2Folder)
                                                                                : defaultVst2Folder();
    FolderPicker::chooseFolderAsync (
        "Set VST2 folder", current,
        [safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)] (const juce::File& chosen)
        {
            if (safeThis != nullptr)
                safeThis->applyChosenVst2Folder (chosen);
        });
}

void GUI_SettingsPaths::applyChosenVst2Folder (const juce::File& chosen)
{
    // The empty file is tested first, so the controller is only asked about a real choice. A
    // refused folder leaves the label unchanged.
    if (chosen == juce::File() || ! controller.acceptsVst2Folder (chosen))
        return;

    // The chosen folder is itself the target here; no subfolder is made for the plug-ins.
    vst2Row.showFolder (chosen.getFullPathName());
    controller.setVst2Folder (chosen.getFullPathName(), true, coverUntilDone (movingPlugins));
}

void GUI_SettingsPaths::resetVst2Folder()
{
    // The default folder skips acceptsVst2Folder() and goes to the controller directly, under the
    // same cover as a chosen one.
    const auto target = defaultVst2Folder().getFullPathName();
    vst2Row.showFolder (target);
    controller.setVst2Folder (target, true, coverUntilDone (movingPlugins));
}
