// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/cards/GUI_IconLoader.h"

#include "Gui/GridView.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <utility>
#include <vector>

class Controller;
class Metadata;
class ProgressFormatter;

/** One page of the content browser: a product family's page (the family's plug-in header, the expansion header
    with search, filter, sort and bulk actions, and a card per listed expansion, sorted), or the download-queue
    page (the queue header and a card per queued product, in queue order). It is the model of its grid and places
    the items itself: the headers fill a row each, the cards flow in rows below them. The page's header (expansion
    or queue header) scrolls with the content until it reaches the top and then stays pinned there, above the cards,
    which fade out in a band below it.

    The page names products by id and rebuilds its lists from the catalogue on every updateItems; item components
    are reused by class. Message thread only; the product manager, the formatter, the controller and the metadata
    fetcher must outlive it. */
class GUI_ContentArea : public juce::Component,
                        public Talvo::GridViewModel,
                        private ProductManager::Listener,
                        private juce::AsyncUpdater
{
public:
    GUI_ContentArea (ProductManager& productManager, ProgressFormatter& progressFormatter, Controller& controller,
                     Metadata& metadata, const juce::String& familyKey);

    /** Stops the icon renders first and leaves the product manager's listeners; the cards go before the icon
        loader. */
    ~GUI_ContentArea() override;

    /** Marks the page as the queue page (called once, before its first updateItems): its cards then fade out
        closer to the top, under the shorter queue header. */
    void setQueueMode (bool shouldBeQueuePage);

    /** Filters the catalogue, rebuilds the lists of main products and listed expansions, refreshes the grid and
        pins the header. Called after filterMode or sortMode change, on resizing, by the expansion header's search,
        filter and view controls, and (through the message loop) on the state changes that can change what the page
        lists. A call made while the grid refreshes its items (a card's binding can change a product's state at
        once) is put off until the refresh has ended. */
    void updateItems();

    void resized() override;

    /** On the queue page with an empty queue, the text that says so. */
    void paint (juce::Graphics&) override;

    //==================================================================================================================
    int getNumItems() override;
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    void gridWasScrolled() override;
    bool layoutItems() override;
    std::optional<std::pair<int, int>> getContentSize() override;

    //==================================================================================================================
    /** The number of grid items for lists of the sizes: the queue page has its header, the main products and the
        expansions; a family page its plug-in header (when it has main products), its expansion header (when the
        family has any expansions, listed or not) and a card per listed expansion. */
    static int countItems (bool queuePage, int numMain, int numExpansions, bool familyHasExpansions);

    /** One item as the layout sees it. */
    struct ItemBox
    {
        int width = 0, height = 0;
        bool isCard = false;
    };

    /** Where the items go: rows from x = 56, each item horizontalGap after the previous one, a new row when an item
        would pass limit. Icon-view card rows lie verticalGap - 20 below the row above; list-view card rows 5.
        The top of the item at pinnedIndex goes to headerY (left alone when there is no such item). */
    static std::vector<juce::Point<int>> placeItems (const std::vector<ItemBox>& items, int limit, int horizontalGap,
                                                     int verticalGap, bool iconView, int pinnedIndex, int& headerY);

    /** True when expansion a goes before b under the sort mode: 3 and 2 the newer release or purchase date first
        (then by name), any other by name in natural order ("Pack 2" before "Pack 10"), ignoring case, with no-break
        spaces read as blanks. Queue order (mode 4) is sortByQueuePosition's. */
    static bool compareExpansions (ProductManager& manager, int sortMode, int a, int b);

    /** Sorts the ids by their products' places in the download queue, as they stood when each was read (a product
        without an entry first), keeping the order of equal ones. Safe while jobs change the queue. */
    static void sortByQueuePosition (ProductManager& manager, juce::Array<int>& ids);

    /** What a page lists, taken from the catalogue after the products' visible flags have been set. */
    struct ItemLists
    {
        juce::Array<int> mainIds;      // catalogue order; on a family page whatever the filter
        juce::Array<int> expansionIds; // the visible ones, sorted
        bool hasExpansions = false;    // the family has at least one expansion
    };

    /** The lists of the family's products (every family's when the key is empty: the queue page), each product
        once. */
    static ItemLists collectItems (ProductManager& manager, const juce::String& familyKey, bool queuePage,
                                   int sortMode);

    //==================================================================================================================
    const juce::String& getFamilyKey() const { return familyKey; }
    bool isQueue() const { return isQueuePage; }
    const juce::Array<int>& getMainIds() const { return mainIds; }
    const juce::Array<int>& getExpansionIds() const { return expansionIds; }
    bool familyHasExpansions() const { return hasExpansions; }
    Talvo::GridView& getGrid() { return grid; }
    GUI_IconLoader& getIconLoader() { return iconLoader; }

    /** The family page's plug-in header, the expansion header or the queue header, once the grid has made them. */
    juce::Component* getPluginHeader() const { return pluginHeader.get(); }
    juce::Component* getPinnedHeader() const { return pinnedHeader.get(); }

    /** The text the queue page shows while the queue is empty. */
    static constexpr const char* emptyQueueText = "The download queue is currently empty.";

    int filterMode = 0; // a product::FilterMode; the queue page uses inProgress
    int sortMode = 1;   // 1 name, 2 purchase date, 3 release date, 4 queue position

private:
    /** Product notifications can arrive in the middle of a refresh of the grid (from a card being bound): the
        rebuild they ask for runs from the message loop, never inside the grid's own pass over its items. */
    void productStateChanged (int productId) override;
    void queueSizeChanged (int size) override;
    void handleAsyncUpdate() override;

    juce::Component* refreshItem (int index, bool isSelected, juce::Component* existing);
    juce::Component* refreshQueueItem (int index, bool isSelected, juce::Component* existing);
    juce::Component* refreshCard (int productId, bool isSelected, bool iconView, juce::Component* existing);

    /** The width the headers and list rows are measured from: the viewport's less its vertical scroll bar. */
    int getAvailableWidth() const;

    /** Icon view unless the expansion header's list-view toggle is on. */
    bool isIconView() const;

    /** Moves the pinned header's holder to the top of the visible area, or back to its laid-out place. */
    void pinHeader();

    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    Controller& controller;
    Metadata& metadata;
    const juce::String familyKey; // empty on the queue page
    bool isQueuePage = false;
    juce::Array<int> mainIds, expansionIds;
    bool hasExpansions = false;
    GUI_IconLoader iconLoader;
    Talvo::GridView grid { {}, nullptr };
    int headerY = 0;       // the pinned header's top in the content, from the last layout
    bool updating = false; // set while updateItems refreshes the grid: no pinning and no rebuild in between
    juce::WeakReference<juce::Component> pluginHeader, pinnedHeader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
