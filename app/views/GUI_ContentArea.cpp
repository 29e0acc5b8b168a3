// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/GUI_ContentArea.h"

#include "views/headers/GUI_ExpHeader.h"
#include "views/headers/GUI_PluginHeader.h"
#include "views/cards/GUI_ProductCard.h"
#include "views/headers/GUI_QueueHeader.h"

#include "Gui/LookAndFeelWithFonts.h"
#include "views/Palette.h"

#include <algorithm>
#include <unordered_set>

namespace
{
constexpr int rowStart = 56;       // x of every row's first item
constexpr int headerInset = 84;    // headers and list rows are this much narrower than the available width
constexpr int rowEndInset = 28;    // no item of a row may end closer than this to the available width's end
constexpr int itemGap = 35;        // between items of a row and between rows
constexpr int iconRowOverlap = 20; // icon-view card rows close up by this much
constexpr int listRowGap = 5;      // between list-view rows
constexpr int scrollBarThickness = 12;
constexpr int expansionHeaderTop = 267; // where the expansion header lies below a plug-in header
constexpr int queueFadeStart = 40;      // the queue header is lower than the expansion header

/** Reuses the existing component when it is a T; otherwise deletes it and makes a new T. */
template <typename T, typename... Args>
T* reuseOrMake (juce::Component* existing, bool& made, Args&... args)
{
    if (auto* same = dynamic_cast<T*> (existing))
    {
        made = false;
        return same;
    }
    delete existing;
    made = true;
    return new T (args...);
}

juce::String sortName (const product::Instance& p)
{
    return p.displayName.replaceCharacter (juce::juce_wchar (0xa0), ' ');
}
} // namespace

//======================================================================================================================
GUI_ContentArea::GUI_ContentArea (ProductManager& manager, ProgressFormatter& formatter, Controller& c, Metadata& m,
                                  const juce::String& family)
    : productManager (manager), progressFormatter (formatter), controller (c), metadata (m), familyKey (family),
      iconLoader (manager, m)
{
    grid.setTitle ("content");
    grid.setDescription ("content");
    setFocusContainerType (FocusContainerType::focusContainer);
    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (scrollBarThickness);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    grid.horizontalGap = itemGap;
    grid.verticalGap = itemGap;
    grid.setModel (this);
    addAndMakeVisible (grid);
    productManager.addListener (this);
}

GUI_ContentArea::~GUI_ContentArea()
{
    iconLoader.stopJobs();
    productManager.removeListener (this);
}

void GUI_ContentArea::setQueueMode (bool shouldBeQueuePage)
{
    isQueuePage = shouldBeQueuePage;
    if (isQueuePage)
        grid.getViewport()->getProperties().set ("fadeStart", queueFadeStart);
}

//======================================================================================================================
void GUI_ContentArea::updateItems()
{
    if (updating)
    {
        triggerAsyncUpdate();
        return;
    }

    juce::String searchText;
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (pinnedHeader.get()))
        searchText = header->searchBox.editor.getText();

    // The search text is plain text: no character in it is a pattern.
    GUI_SearchBox::filterProducts (productManager, searchText, filterMode);

    auto lists = collectItems (productManager, familyKey, isQueuePage, sortMode);
    mainIds = std::move (lists.mainIds);
    expansionIds = std::move (lists.expansionIds);
    hasExpansions = lists.hasExpansions;

    updating = true;
    grid.updateContent();
    grid.repaint();
    updating = false;

    pinHeader();
}

GUI_ContentArea::ItemLists GUI_ContentArea::collectItems (ProductManager& manager, const juce::String& family,
                                                          bool queuePage, int sortMode)
{
    ItemLists lists;
    std::unordered_set<int> taken; // the catalogue may name a product twice: it gets one card
    for (const auto id : manager.getProductIds())
    {
        if (! manager.hasProduct (id) || ! taken.insert (id).second)
            continue;

        const auto& p = manager.getProduct (id);
        if (family.isNotEmpty() && ! p.belongsTo (family))
            continue;

        if (p.category == "exp")
        {
            lists.hasExpansions = true;
            if (p.visible)
                lists.expansionIds.add (id);
        }
        else if (p.category == "main" && (! queuePage || p.visible))
        {
            lists.mainIds.add (id);
        }
    }

    // Stable sorts: products the sort cannot tell apart keep their catalogue order from one refresh to the next.
    if (sortMode == 4)
        sortByQueuePosition (manager, lists.expansionIds);
    else
        std::stable_sort (lists.expansionIds.begin(), lists.expansionIds.end(),
                          [&manager, sortMode] (int a, int b) { return compareExpansions (manager, sortMode, a, b); });
    return lists;
}

void GUI_ContentArea::sortByQueuePosition (ProductManager& manager, juce::Array<int>& ids)
{
    // Pool threads take entries out of the queue while the page sorts. A comparison that read the live queue could
    // answer a pair both ways, and the sort would then step outside the list: each position is read once, and the
    // copy is sorted. A product that left the queue meanwhile (-1) goes first; the page is rebuilt when the queue
    // changes.
    std::vector<std::pair<int, int>> positions; // (queue position, id)
    positions.reserve ((size_t) ids.size());
    for (const auto id : ids)
        positions.emplace_back (manager.getQueueIndex (id), id);

    std::stable_sort (positions.begin(), positions.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < ids.size(); ++i)
        ids.set (i, positions[(size_t) i].second);
}

bool GUI_ContentArea::compareExpansions (ProductManager& manager, int sortMode, int a, int b)
{
    const auto& pa = manager.getProduct (a);
    const auto& pb = manager.getProduct (b);
    if (sortMode == 2 || sortMode == 3)
    {
        const auto dateA = juce::String (sortMode == 3 ? pa.releaseDate : pa.purchaseDate);
        const auto dateB = juce::String (sortMode == 3 ? pb.releaseDate : pb.purchaseDate);
        if (dateA != dateB)
            return dateA.compare (dateB) > 0; // year-month-day: the newer date first
    }
    return sortName (pa).compareNatural (sortName (pb), false) < 0;
}

//======================================================================================================================
void GUI_ContentArea::resized()
{
    grid.setBounds (getLocalBounds());
    updateItems();
}

void GUI_ContentArea::paint (juce::Graphics& g)
{
    if (! isQueuePage || grid.getNumItems() != 1)
        return;

    g.setFont (Talvo::getFont (getLookAndFeel(), 500, 14.0f));
    g.setColour (Palette::text);
    g.drawText (emptyQueueText, getLocalBounds(), juce::Justification::centred, true);
}

void GUI_ContentArea::productStateChanged (int)
{
    // Under "all" nothing a state change does alters the lists: the cards repaint themselves.
    if (filterMode != product::FilterMode::all)
        triggerAsyncUpdate();
}

void GUI_ContentArea::queueSizeChanged (int)
{
    if (isQueuePage)
        triggerAsyncUpdate();
}

void GUI_ContentArea::handleAsyncUpdate()
{
    updateItems();
}

//======================================================================================================================
int GUI_ContentArea::countItems (bool queuePage, int numMain, int numExpansions, bool familyHasExpansions)
{
    if (queuePage)
        return 1 + numMain + numExpansions;
    if (numMain > 0)
        return familyHasExpansions ? numExpansions + 2 : 1;
    return familyHasExpansions ? numExpansions + 1 : 0;
}

int GUI_ContentArea::getNumItems()
{
    return countItems (isQueuePage, mainIds.size(), expansionIds.size(), hasExpansions);
}

int GUI_ContentArea::getAvailableWidth() const
{
    return grid.getViewport()->getWidth() - grid.getVerticalScrollBar().getWidth();
}

bool GUI_ContentArea::isIconView() const
{
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (pinnedHeader.get()))
        return header->viewButton.iconViewButton.getToggleState();
    return true;
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    return isQueuePage ? refreshQueueItem (index, isSelected, existing) : refreshItem (index, isSelected, existing);
}

juce::Component* GUI_ContentArea::refreshItem (int index, bool isSelected, juce::Component* existing)
{
    const auto w = getAvailableWidth();
    const auto k = index + (mainIds.isEmpty() && hasExpansions ? 1 : 0); // without main products, no plug-in header

    if (k == 0)
    {
        bool made = false;
        auto* header = reuseOrMake<GUI_PluginHeader> (existing, made, controller, productManager, metadata);
        pluginHeader = header;
        header->update (mainIds, isSelected);
        header->setSize (w - headerInset, header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    if (k == 1)
    {
        bool made = false;
        auto* header = reuseOrMake<GUI_ExpHeader> (existing, made, productManager, progressFormatter, controller);
        if (made)
        {
            header->searchBox.onTextChanged = [this] (const juce::String&) { updateItems(); };
            header->viewButton.iconViewButton.onClick = [this] { updateItems(); };
            header->viewButton.listViewButton.onClick = [this] { updateItems(); };
            header->onFilterChanged = [this] (int filter, int sort)
            {
                filterMode = filter;
                sortMode = sort;
                updateItems();
            };
        }
        pinnedHeader = header;
        header->setSize (w - headerInset, header->getHeight());
        header->setAlwaysOnTop (true);
        header->productIds = expansionIds;
        return header;
    }

    return refreshCard (expansionIds[k - 2], isSelected, isIconView(), existing);
}

juce::Component* GUI_ContentArea::refreshQueueItem (int index, bool isSelected, juce::Component* existing)
{
    if (index == 0)
    {
        bool made = false;
        auto* header = reuseOrMake<GUI_QueueHeader> (existing, made, productManager, progressFormatter, controller);
        pinnedHeader = header;
        header->setSize (getAvailableWidth() - headerInset, header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    const auto i = index - 1;
    const auto id = i < mainIds.size() ? mainIds[i] : expansionIds[i - mainIds.size()];
    return refreshCard (id, isSelected, true, existing); // the queue header has no view toggle
}

juce::Component* GUI_ContentArea::refreshCard (int productId, bool isSelected, bool iconView, juce::Component* existing)
{
    bool made = false;
    auto* card = reuseOrMake<GUI_ProductCard> (existing, made, productManager, controller, iconLoader);
    card->setProduct (productId, isSelected, iconView);
    // A list row ends where the headers end: as wide as the row limit, from x = 56 it would run past the page's
    // right edge by 28 pixels and bring up a horizontal scroll bar.
    if (! iconView)
        card->setSize (getAvailableWidth() - headerInset, card->getHeight());
    return card;
}

//======================================================================================================================
std::vector<juce::Point<int>> GUI_ContentArea::placeItems (const std::vector<ItemBox>& items, int limit,
                                                           int horizontalGap, int verticalGap, bool iconView,
                                                           int pinnedIndex, int& headerY)
{
    std::vector<juce::Point<int>> positions;
    positions.reserve (items.size());

    int x = rowStart, y = 0, rowBottom = 0;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (x + item.width > limit)
        {
            const auto previousIsCard = i > 0 && items[i - 1].isCard;
            if (iconView)
                y = rowBottom + verticalGap - (previousIsCard ? iconRowOverlap : 0);
            else
                y = rowBottom + (previousIsCard ? listRowGap : verticalGap);
            x = rowStart;
            rowBottom = 0;
        }

        if ((int) i == pinnedIndex)
            headerY = y;

        positions.emplace_back (x, y);
        x += item.width + horizontalGap;
        rowBottom = std::max (rowBottom, y + item.height);
    }
    return positions;
}

bool GUI_ContentArea::layoutItems()
{
    const auto n = grid.getNumItems();
    std::vector<ItemBox> items;
    items.reserve ((size_t) n);

    int pinnedIndex = -1;
    for (int i = 0; i < n; ++i)
    {
        auto* holder = grid.getItemComponent (i);
        auto* component = grid.getComponentForItem (i);
        if (component != nullptr && component == pinnedHeader.get())
            pinnedIndex = i;
        items.push_back ({ holder != nullptr ? holder->getWidth() : 0, holder != nullptr ? holder->getHeight() : 0,
                           dynamic_cast<GUI_ProductCard*> (component) != nullptr });
    }

    const auto positions = placeItems (items, getAvailableWidth() - rowEndInset, grid.horizontalGap, grid.verticalGap,
                                       isIconView(), pinnedIndex, headerY);
    for (int i = 0; i < n; ++i)
        if (auto* holder = grid.getItemComponent (i))
            holder->setTopLeftPosition (positions[(size_t) i]);

    pinHeader();
    return true;
}

std::optional<std::pair<int, int>> GUI_ContentArea::getContentSize()
{
    int width = 0, height = 0;
    for (int i = 0; i < grid.getNumItems(); ++i)
    {
        if (auto* holder = grid.getItemComponent (i))
        {
            width = std::max (width, holder->getRight());
            height = std::max (height, holder->getBottom());
        }
    }

    // Room enough below the last card that the expansion header can always be scrolled up to the top.
    if (! isQueuePage && hasExpansions)
        height = std::max (height, grid.getHeight() + expansionHeaderTop);

    return std::make_pair (width, height);
}

void GUI_ContentArea::gridWasScrolled()
{
    pinHeader();
}

void GUI_ContentArea::pinHeader()
{
    if (updating || pinnedHeader == nullptr)
        return;

    // The grid moves the holder that carries the header, not the header itself.
    auto* holder = pinnedHeader->getParentComponent();
    if (holder == nullptr)
        return;

    holder->setTopLeftPosition (holder->getX(), std::max (grid.getViewport()->getViewPositionY(), headerY));
    holder->setAlwaysOnTop (true);
    holder->toFront (false);
}
