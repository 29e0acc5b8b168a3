// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_ExpHeader.h"
#include "views/headers/DownloadControls.h"

#include "views/control/Controller.h"
#include "views/IconPaths.h"
#include "views/Palette.h"

//======================================================================================================================
namespace
{
// Lays out a page header, builds its menus and passes the user's choices on. Menu items reach the
// header through safe pointers and end in chooseFilter, chooseSort or a bulk action, which call
// the page's callback or the controller. Progress arrives the other way: the formatter calls
// updateProgress, which sets the widgets and repaints, and paint then draws the text line from the
// formatter's strings.
const juce::Colour dimText = juce::Colour (0xffacbdd5).withAlpha (0.6f);
} // namespace

GUI_ExpHeader::GUI_ExpHeader (ProductManager& manager, ProgressFormatter& formatter, Controller& c)
    : productManager (manager), progressFormatter (formatter), controller (c)
{
    setTitle ("expansions");
    setDescription ("expansions");
    setFocusContainerType (FocusContainerType::focusContainer);
    // Runs resized() at once with a width of 10, which is why the widths computed there are
    // clamped at 0.
    setSize (10, 101);

    menuButton.icon = IconPaths::menu;
    for (auto* child : std::initializer_list<juce::Component*> { &title, &searchBox, &filterButton, &menuButton })
        addAndMakeVisible (child);

    // The view toggle stays hidden: the pages show icon view only.
    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    // Alpha 0: the button has no visible background, only its icon.
    cancelButton.background = juce::Colour (0x00000000);
    cancelButton.foreground = juce::Colour (0xffff662a);
    cancelButton.icon = IconPaths::clear;
    // resized() only positions this button, so its size has to be set here.
    cancelButton.setSize (13, 13);
    // Added without being made visible: updateProgress() shows the bar and the cancel button when
    // needed, and nothing here shows the view toggle.
    for (auto* child : std::initializer_list<juce::Component*> { &viewButton, &progressBar, &cancelButton })
        addChildComponent (child);

    // Capturing this is enough for the three buttons, as they are members and go with the header.
    filterButton.onClick = [this] { showFilterMenu(); };
    menuButton.onClick = [this] { showBulkMenu(); };
    cancelButton.onClick = [this] { stopAllDownloads(); };

    progressFormatter.clients[this] = [this] { updateProgress(); };
    updateProgress(); // a header made while downloads run shows them at once
}

GUI_ExpHeader::~GUI_ExpHeader()
{
    // The registered function holds a plain pointer to this header, so it must be gone before the
    // header is.
    progressFormatter.clients.erase (this);
}

//======================================================================================================================
void GUI_ExpHeader::paint (juce::Graphics& g)
{
    if (! productManager.hasQueuedDownloads())
        return;

    // Sits just above the bar: at width 1000 the text spans 232 to 908 and the bar 230 to 910.
    // Below 324 the area is empty instead of negative.
    const auto area = juce::Rectangle<int> (232, 0, juce::jmax (0, getWidth() - 324), 26);
    drawDownloadingLine (g, *this, progressFormatter, area, dimText);
}

// Column n ends at n * 172 - 35, so a loop value of columns tests the end of column columns - 1.
// Width 1100 starts at 8: 7 * 172 - 35 = 1169 is too far, then 7 gives 997, which fits. Dividing
// by 137 starts high enough for five or more card columns, and counting down to below 6 ends the
// loop: width 800 starts at 5 and returns 780.
int GUI_ExpHeader::viewButtonRight (int width)
{
    for (int columns = width / 137;; --columns)
    {
        if (columns < 6)
            return width - 20;
        if (const auto x = (columns - 1) * 172 - 35; x <= width)
            return x;
    }
}

// Each control is placed from the edges of earlier ones, so the order matters: the search box ends
// at 472, the filter button spans 482 to 567 and the menu button 577 to 624.
void GUI_ExpHeader::resized()
{
    const auto w = getWidth();
    title.setBounds (0, 0, 471, 40);
    searchBox.setBounds (0, 54, 472, 47);
    filterButton.setBounds (searchBox.getRight() + 10, 54, 85, 47);
    menuButton.setBounds (filterButton.getRight() + 10, 54, 47, 47);

    viewButton.setTopLeftPosition (viewButtonRight (w) - viewButton.getWidth(),
                                   filterButton.getBottom() - viewButton.getHeight());

    progressBar.setBounds (230, 28, juce::jmax (0, w - 320), 4);
    // Right edge 4 inside the bar's end, bottom edge 4 above the bar: with a height of 13 the top
    // is at 28 - 13 - 4 = 11.
    cancelButton.setTopRightPosition (progressBar.getRight() - 4, progressBar.getY() - cancelButton.getHeight() - 4);
}

void GUI_ExpHeader::updateProgress()
{
    showDownloadProgress (*this, productManager, progressFormatter, progressBar, cancelButton);
}

//======================================================================================================================
juce::PopupMenu GUI_ExpHeader::createFilterMenu()
{
    // The header may go (a catalogue change rebuilds the pages) while its menu is open.
    const auto safe = juce::Component::SafePointer<GUI_ExpHeader> (this);
    const auto filterItem = [safe] (int mode)
    {
        return [safe, mode]
        {
            if (safe != nullptr)
                safe->chooseFilter (mode);
        };
    };
    const auto sortItem = [safe] (int mode)
    {
        return [safe, mode]
        {
            if (safe != nullptr)
                safe->chooseSort (mode);
        };
    };

    // Built anew for each opening, so the ticks show the current modes. The mode numbers are not
    // in display order: "New" passes 6, and with the default sort the page gets onFilterChanged
    // (6, 1).
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem ("Owned", true, filter == 0, filterItem (0));
    menu.addItem ("Installed", true, filter == 1, filterItem (1));
    menu.addSeparator();
    menu.addItem ("New", true, filter == 6, filterItem (6));
    menu.addItem ("Free", true, filter == 5, filterItem (5));
    menu.addItem ("Not installed", true, filter == 2, filterItem (2));
    menu.addItem ("Outdated", true, filter == 3, filterItem (3));
    menu.addSeparator();
    menu.addItem ("Alphabetical", true, sort == 1, sortItem (1));
    menu.addItem ("Purchase Date", true, sort == 2, sortItem (2));
    menu.addItem ("Release Date", true, sort == 3, sortItem (3));
    return menu;
}

void GUI_ExpHeader::showFilterMenu()
{
    createFilterMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&filterButton));
}

// The mode is stored before the page is told, and choosing the ticked mode again still calls the
// page.
void GUI_ExpHeader::chooseFilter (int newFilter)
{
    filter = newFilter;
    if (onFilterChanged)
        onFilterChanged (filter, sort);
}

void GUI_ExpHeader::chooseSort (int newSort)
{
    sort = newSort;
    if (onFilterChanged)
        onFilterChanged (filter, sort);
}

juce::PopupMenu GUI_ExpHeader::createBulkMenu()
{
    const auto safe = juce::Component::SafePointer<GUI_ExpHeader> (this);
    // Takes a member function, so one helper serves all four actions. The action reads productIds
    // when the item is chosen, not when the menu opens.
    const auto item = [safe] (void (GUI_ExpHeader::*action)())
    {
        return [safe, action]
        {
            if (safe != nullptr)
                (safe.getComponent()->*action)();
        };
    };

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem ("Install All", true, false, item (&GUI_ExpHeader::installAll));
    menu.addItem ("Update All", true, false, item (&GUI_ExpHeader::updateAll));
    menu.addSeparator();
    menu.addItem ("Verify All", true, false, item (&GUI_ExpHeader::verifyAll));
    menu.addItem ("Uninstall All", true, false, item (&GUI_ExpHeader::uninstallAll));
    return menu;
}

void GUI_ExpHeader::showBulkMenu()
{
    // Returns at once; the chosen item's action runs later from the message loop.
    createBulkMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
}

//======================================================================================================================
void GUI_ExpHeader::installAll()
{
    controller.installAll (productIds);
}

void GUI_ExpHeader::updateAll()
{
    controller.updateAll (productIds);
}

void GUI_ExpHeader::verifyAll()
{
    controller.verifyAll (productIds);
}

void GUI_ExpHeader::uninstallAll()
{
    controller.uninstallAll (productIds);
}

void GUI_ExpHeader::stopAllDownloads()
{
    controller.stopAllDownloads (*this);
}
