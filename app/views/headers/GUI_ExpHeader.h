// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/widgets/GUI_Button.h"
#include "views/headers/GUI_HeaderText.h"
#include "views/widgets/GUI_ProgressBar.h"
#include "views/headers/GUI_SearchBox.h"
#include "views/headers/GUI_ViewButton.h"

#include "products/ProductManager.h"
#include "views/control/ProgressFormatter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Controller;

//======================================================================================================================
/** The header of a family page's expansions: the title, a search box, the filter and sort menu, the bulk-action menu
    and the view toggle (kept hidden: the pages show icon view), and, while downloads are queued, the session's
    progress line and bar with a button that stops all downloads.

    The page copies the ids it lists into productIds; the bulk actions hand a copy of them to the controller, which
    asks where a single product would be asked (once for the batch) and acts. Stopping all downloads asks first
    (unless "/confirmDestructive" is off), and a Shift-click on that button just rests or resumes the speed display.
    Filter and sort choices go to the page through onFilterChanged and are kept nowhere else. Message thread only. */
class GUI_ExpHeader : public juce::Component
{
public:
    /** Registers with the formatter for progress; the formatter, the manager and the controller must outlive the
        header. */
    GUI_ExpHeader (ProductManager& productManager, ProgressFormatter& progressFormatter, Controller& controller);
    ~GUI_ExpHeader() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Opens the filter and sort menu below the filter button; a choice stores its mode and calls onFilterChanged. */
    void showFilterMenu();

    /** Opens the bulk-action menu below the menu button. */
    void showBulkMenu();

    /** The two menus as showFilterMenu and showBulkMenu open them; each item carries its action. */
    juce::PopupMenu createFilterMenu();
    juce::PopupMenu createBulkMenu();

    /** The bulk actions, each over a copy of productIds taken when it starts, through the controller. */
    void installAll();
    void updateAll();
    void verifyAll();
    void uninstallAll();

    /** The stop button's action. With Shift held, only rests or resumes the speed display (the product manager's
        stop prompt); otherwise asks "Stop all downloads?" through the controller and, on "Stop", cancels all
        downloads. The prompt ends with the answer, and also when the question is replaced or hidden unanswered. */
    void stopAllDownloads();

    /** The progress widgets follow the queue: shown exactly while downloads are queued, the bar at the session's
        progress. The formatter calls it after each recomputation. */
    void updateProgress();

    /** The right edge of the view toggle for a header of the width: that of the last whole column of icon cards
        (which start at the header's left and advance by 172), or 20 short of the width below six columns. */
    static int viewButtonRight (int width);

    std::function<void (int filter, int sort)> onFilterChanged; // set by the page

private:
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    Controller& controller;

public:
    juce::Array<int> productIds; // the expansions the page lists, in display order

    GUI_HeaderText title { "Expansions" };
    GUI_SearchBox searchBox;
    GUI_Button filterButton { "Filter" };
    GUI_Button menuButton { "menu" };
    GUI_ViewButton viewButton;
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

    int filter = 0; // the filter mode ticked in the menu
    int sort = 1;   // the sort mode ticked in the menu

private:
    void chooseFilter (int newFilter);
    void chooseSort (int newSort);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ExpHeader)
};
