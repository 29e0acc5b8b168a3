// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/GridView.h"

#include <cmath>
#include <limits>

namespace Talvo
{
namespace
{
    /** The scrolled content: only a parent for the item components, invisible to keyboard and accessibility. */
    class IgnoredComponent : public juce::Component
    {
    public:
        IgnoredComponent() { setWantsKeyboardFocus (false); }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };

    bool isScrollKey (const juce::KeyPress& key)
    {
        for (auto code : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::leftKey,
                           juce::KeyPress::rightKey, juce::KeyPress::pageUpKey, juce::KeyPress::pageDownKey,
                           juce::KeyPress::homeKey, juce::KeyPress::endKey })
            if (key.isKeyCode (code))
                return true;

        return false;
    }

    juce::Colour backgroundOf (const juce::Component& grid)
    {
        return grid.findColour (juce::ListBox::backgroundColourId);
    }
} // namespace

//==============================================================================
class GridView::ItemComponent::ItemCellInterface : public juce::AccessibilityCellInterface
{
public:
    explicit ItemCellInterface (ItemComponent& c) : item (c) {}

    int getDisclosureLevel() const override { return 0; }
    const juce::AccessibilityHandler* getTableHandler() const override
    {
        return item.getOwner().getAccessibilityHandler();
    }

private:
    ItemComponent& item;
};

class GridView::ItemComponent::ItemAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit ItemAccessibilityHandler (ItemComponent& c)
        : juce::AccessibilityHandler (
            c, juce::AccessibilityRole::listItem, getListItemAccessibilityActions (c),
            { std::unique_ptr<juce::AccessibilityCellInterface> (new ItemCellInterface (c)) }),
          item (c)
    {
    }

    juce::String getTitle() const override
    {
        auto* model = item.getOwner().getModel();
        return model != nullptr ? model->getNameForItem (item.getItemIndex()) : juce::String();
    }

    juce::String getHelp() const override { return item.getTooltip(); }

    juce::AccessibleState getCurrentState() const override
    {
        auto& grid = item.getOwner();

        if (auto* model = grid.getModel(); model != nullptr && item.getItemIndex() >= model->getNumItems())
            return juce::AccessibleState().withIgnored();

        auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
        state = grid.multipleSelection ? state.withMultiSelectable() : state.withSelectable();
        return item.isItemSelected() ? state.withSelected() : state;
    }

private:
    ItemComponent& item;
};

//==============================================================================
GridView::ItemComponent::ItemComponent (GridView& o) : owner (o) {}

GridView::ItemComponent::~ItemComponent() = default;

void GridView::ItemComponent::update (int index, bool isSelected)
{
    if (index != itemIndex || isSelected != selected)
        repaint();

    itemIndex = index;
    selected = isSelected;

    auto* model = owner.getModel();

    if (model == nullptr)
        return;

    setMouseCursor (model->getMouseCursorForItem (index));
    modelComponent.reset (model->refreshComponentForItem (index, isSelected, modelComponent.release()));

    if (modelComponent != nullptr)
    {
        addAndMakeVisible (*modelComponent);
        setSize (modelComponent->getWidth(), modelComponent->getHeight());
        modelComponent->setTopLeftPosition (0, 0);
        setFocusContainerType (FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (FocusContainerType::none);
    }
}

void GridView::ItemComponent::resized()
{
    if (modelComponent != nullptr)
        modelComponent->setBounds (getLocalBounds());
}

juce::String GridView::ItemComponent::getTooltip()
{
    auto* model = owner.getModel();
    return model != nullptr ? model->getTooltipForItem (itemIndex) : juce::String();
}

std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
{
    return std::make_unique<ItemAccessibilityHandler> (*this);
}

//==============================================================================
GridView::GridViewport::GridViewport (GridView& o) : owner (o)
{
    setWantsKeyboardFocus (false);
    setViewedComponent (new IgnoredComponent(), true);
}

GridView::GridViewport::~GridViewport()
{
    // The item components are children of the content: they go before it does.
    itemComponents.clear();
}

GridView::ItemComponent* GridView::GridViewport::getItemComponent (int index) const
{
    return juce::isPositiveAndBelow (index, (int) itemComponents.size()) ? itemComponents[(size_t) index].get()
                                                                         : nullptr;
}

int GridView::GridViewport::indexOfItemComponent (const juce::Component* c) const
{
    for (size_t i = 0; i < itemComponents.size(); ++i)
        if (itemComponents[i].get() == c)
            return (int) i;

    return -1;
}

void GridView::GridViewport::updateContents()
{
    const auto count = (size_t) owner.numItems;

    if (itemComponents.size() > count)
        itemComponents.resize (count);

    while (itemComponents.size() < count)
    {
        itemComponents.push_back (std::make_unique<ItemComponent> (owner));
        getViewedComponent()->addAndMakeVisible (*itemComponents.back());
    }

    // Indexed afresh on every turn: a model may call back into the grid while it refreshes an item.
    for (int i = 0; i < (int) itemComponents.size(); ++i)
        itemComponents[(size_t) i]->update (i, owner.selectedItems.contains (i));
}

void GridView::GridViewport::updateLayout()
{
    updateContents();
    auto* model = owner.getModel();

    if (model == nullptr || ! model->layoutItems())
        flowItems();

    std::pair<int, int> size { 0, 0 };

    if (auto modelSize = model != nullptr ? model->getContentSize() : std::nullopt)
    {
        size = *modelSize;
    }
    else
    {
        for (auto& item : itemComponents)
        {
            size.first = std::max (size.first, item->getRight());
            size.second = std::max (size.second, item->getBottom());
        }
    }

    getViewedComponent()->setSize (size.first, size.second);
}

void GridView::GridViewport::flowItems()
{
    const auto availableWidth = getWidth() - getLookAndFeel().getDefaultScrollbarWidth();
    int x = 0, y = 0, rowBottom = 0;
    bool rowHasItems = false;

    for (auto& item : itemComponents)
    {
        // An item wider than the grid still starts on the first row: a row only breaks after an item.
        if (rowHasItems && x + item->getWidth() > availableWidth)
        {
            y = rowBottom + owner.verticalGap;
            x = 0;
            rowBottom = 0;
        }

        item->setTopLeftPosition (x, y);
        x += item->getWidth() + owner.horizontalGap;
        rowBottom = std::max (rowBottom, y + item->getHeight());
        rowHasItems = true;
    }
}

void GridView::GridViewport::paint (juce::Graphics& g)
{
    if (isOpaque())
        g.fillAll (backgroundOf (owner));
}

bool GridView::GridViewport::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers().withoutMouseButtons();
    const auto shiftOnly = mods == juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const auto plainEnough = mods == juce::ModifierKeys() || (owner.multipleSelection && shiftOnly);

    if (isScrollKey (key) && plainEnough)
        return owner.keyPressed (key);

    return juce::Viewport::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> GridView::GridViewport::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void GridView::GridViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (auto* model = owner.getModel())
        model->gridWasScrolled();

    startTimer (50);
}

void GridView::GridViewport::timerCallback()
{
    stopTimer();

    if (auto* handler = owner.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

//==============================================================================
GridView::GridView (const juce::String& name, GridViewModel* m) : juce::Component (name)
{
    viewport = std::make_unique<GridViewport> (*this);
    addAndMakeVisible (*viewport);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    colourChanged();

    model = m;
    modelAlive = m != nullptr ? m->getAliveToken() : std::weak_ptr<GridViewModel::Empty>();
}

GridView::~GridView()
{
    // The item components and the model's components they hold go first, without asking the model anything.
    viewport.reset();
}

void GridView::setModel (GridViewModel* newModel)
{
    if (newModel == getModel() && newModel == model)
        return;

    model = newModel;
    modelAlive = newModel != nullptr ? newModel->getAliveToken() : std::weak_ptr<GridViewModel::Empty>();
    repaint();
    updateContent();
}

GridViewModel* GridView::getModel() const
{
    return modelAlive.expired() ? nullptr : model;
}

void GridView::updateContent()
{
    hasDoneInitialUpdate = true;
    auto* m = getModel();
    numItems = m != nullptr ? std::max (0, m->getNumItems()) : 0;

    bool selectionChanged = false;

    if (! selectedItems.isEmpty() && selectedItems[selectedItems.size() - 1] >= numItems)
    {
        selectedItems.removeRange ({ numItems, std::numeric_limits<int>::max() });
        lastSelectedItem = selectedItems.isEmpty() ? -1 : selectedItems[0];
        selectionChanged = true;
    }

    viewport->updateLayout();
    viewport->resized();

    if (selectionChanged)
        notifySelectionChanged();
}

void GridView::notifySelectionChanged()
{
    if (auto* m = getModel())
        m->selectedItemsChanged (lastSelectedItem);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

GridView::GridViewport* GridView::getViewport() const noexcept
{
    return viewport.get();
}

juce::ScrollBar& GridView::getVerticalScrollBar() const noexcept
{
    return viewport->getVerticalScrollBar();
}

GridView::ItemComponent* GridView::getItemComponent (int index) const
{
    return viewport->getItemComponent (index);
}

juce::Component* GridView::getComponentForItem (int index) const
{
    auto* item = index < numItems ? getItemComponent (index) : nullptr;
    return item != nullptr ? item->getModelComponent() : nullptr;
}

//==============================================================================
void GridView::selectItemInternal (int index, bool dontScroll, bool deselectOthersFirst)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    if (selectedItems.contains (index) && ! (deselectOthersFirst && selectedItems.size() > 1))
        return;

    if (juce::isPositiveAndBelow (index, numItems))
    {
        if (deselectOthersFirst)
            selectedItems.clear();

        selectedItems.addRange ({ index, index + 1 });

        if (getWidth() == 0 || getHeight() == 0)
            dontScroll = true;

        viewport->updateContents();

        if (! dontScroll)
            scrollToEnsureItemIsOnscreen (index);

        lastSelectedItem = index;
        notifySelectionChanged();
    }
    else if (! selectedItems.isEmpty() && deselectOthersFirst)
    {
        selectedItems.clear();
        lastSelectedItem = -1;
        viewport->updateContents();
        notifySelectionChanged();
    }
}

void GridView::deselectItem (int index)
{
    if (! selectedItems.contains (index))
        return;

    selectedItems.removeRange ({ index, index + 1 });

    if (index == lastSelectedItem)
        lastSelectedItem = selectedItems.isEmpty() ? -1 : selectedItems[0];

    viewport->updateContents();
    notifySelectionChanged();
}

void GridView::selectRangeOfItems (int first, int last, bool dontScroll)
{
    if (multipleSelection && first != last)
    {
        const auto highest = std::max (numItems - 1, 0);
        first = juce::jlimit (0, highest, first);
        last = juce::jlimit (0, highest, last);
        selectedItems.addRange ({ std::min (first, last), std::max (first, last) + 1 });
        // Selected again just below, so that it becomes the last selected item and is reported.
        selectedItems.removeRange ({ last, last + 1 });
    }

    selectItemInternal (last, dontScroll, false);
}

void GridView::selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUp)
{
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
    {
        if (isItemSelected (index))
            deselectItem (index);
        else
            selectItemInternal (index, false, false);
    }
    else if (multipleSelection && mods.isShiftDown() && lastSelectedItem >= 0)
    {
        selectRangeOfItems (lastSelectedItem, index, false);
    }
    else if (mods.isPopupMenu() && isItemSelected (index))
    {
        // A right click on a selected item keeps the selection for the menu it opens.
    }
    else
    {
        selectItemInternal (index, false, ! (multipleSelection && ! isMouseUp && isItemSelected (index)));
    }
}

int GridView::findNeighbourItem (int index, Direction direction) const
{
    auto* current = getItemComponent (index);
    auto* m = getModel();

    if (current == nullptr || m == nullptr)
        return -1;

    auto centreOf = [this] (const ItemComponent& item)
    {
        const auto b = getLocalArea (&item, item.getLocalBounds());
        return juce::Point<int> (b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2);
    };

    const auto from = centreOf (*current);
    int best = -1, bestDistance = std::numeric_limits<int>::max();

    for (int i = 0; i < viewport->getNumItemComponents(); ++i)
    {
        if (i == index || ! m->isItemNavigable (i))
            continue;

        const auto to = centreOf (*getItemComponent (i));

        if (direction == Direction::up ? to.y >= from.y : to.y <= from.y)
            continue;

        const auto dx = (double) (to.x - from.x), dy = (double) (to.y - from.y);
        const auto distance = (int) std::sqrt (dx * dx + dy * dy);

        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }

    return best;
}

void GridView::scrollToEnsureItemIsOnscreen (int index)
{
    auto* item = getItemComponent (index);

    if (item == nullptr)
        return;

    const auto visible = viewport->getViewArea();
    const auto bounds = item->getBounds();

    if (visible.contains (bounds))
        return;

    if (bounds.getY() < visible.getY())
        viewport->setViewPosition (visible.getX(), bounds.getY());
    else if (bounds.getBottom() > visible.getBottom())
        viewport->setViewPosition (visible.getX(), bounds.getBottom() - visible.getHeight());
}

//==============================================================================
juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY)
{
    juce::Array<ItemComponent*> shown;
    juce::Rectangle<int> area;

    for (int i = items.size(); --i >= 0;)
    {
        if (auto* item = getItemComponent (items[i]))
        {
            const auto bounds = getLocalArea (item, item->getLocalBounds());

            if (! bounds.isEmpty())
            {
                area = area.getUnion (bounds);
                shown.add (item);
            }
        }
    }

    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    // An image needs at least one pixel: with nothing to show the drag goes without one.
    if (area.isEmpty())
        return {};

    const auto imageScale = getApproximateScaleFactorForComponent (this) * 2.0f;
    juce::Image image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) area.getWidth() * imageScale)),
                       std::max (1, juce::roundToInt ((float) area.getHeight() * imageScale)), true);

    for (auto* item : shown)
    {
        juce::Graphics g (image);
        g.setOrigin ((getLocalPoint (item, juce::Point<int>()) - area.getPosition()) * 2);
        const auto itemScale = getApproximateScaleFactorForComponent (item) * 2.0f;

        if (g.reduceClipRegion ((item->getLocalBounds().toFloat() * itemScale).getSmallestIntegerContainer()))
        {
            g.addTransform (juce::AffineTransform::scale (itemScale));
            g.beginTransparencyLayer (0.6f);
            item->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    }

    return { image, 2.0 };
}

void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& items,
                                 const juce::var& description, bool allowExternal)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);

    if (container == nullptr)
        return;

    int x = 0, y = 0;
    const auto image = createSnapshotOfItems (items, x, y);
    const auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).getPosition();
    container->startDragging (description, this, image, allowExternal, &offset, &e.source);
}

//==============================================================================
void GridView::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked())
        if (auto* m = getModel())
            m->backgroundClicked (e);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    if (auto& bar = viewport->getHorizontalScrollBar(); wheel.deltaX != 0.0f && bar.isVisible())
    {
        bar.mouseWheelMove (e, wheel);
        used = true;
    }

    if (auto& bar = viewport->getVerticalScrollBar(); wheel.deltaY != 0.0f && bar.isVisible())
    {
        bar.mouseWheelMove (e, wheel);
        used = true;
    }

    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    using juce::KeyPress;
    const auto extending = multipleSelection && lastSelectedItem >= 0 && key.getModifiers().isShiftDown();

    auto moveTo = [this, extending] (int target)
    {
        if (extending)
            selectRangeOfItems (lastSelectedItem, target, false);
        else
            selectItemInternal (target, false, true);
    };

    if (key.isKeyCode (KeyPress::upKey) || key.isKeyCode (KeyPress::downKey))
    {
        const auto target =
            findNeighbourItem (lastSelectedItem, key.isKeyCode (KeyPress::upKey) ? Direction::up : Direction::down);

        if (target >= 0)
            moveTo (target);
    }
    else if (key.isKeyCode (KeyPress::leftKey) || key.isKeyCode (KeyPress::rightKey))
    {
        const auto isLeft = key.isKeyCode (KeyPress::leftKey);
        const auto target = lastSelectedItem + (isLeft ? -1 : 1);
        auto* current = lastSelectedItem >= 0 ? getItemComponent (lastSelectedItem) : nullptr;
        auto* next = current != nullptr ? getItemComponent (target) : nullptr;

        if (next != nullptr && (isLeft ? next->getRight() <= current->getX() : next->getX() >= current->getRight()))
            moveTo (target);
    }
    else if (key.isKeyCode (KeyPress::pageUpKey))
    {
        moveTo (extending ? lastSelectedItem - 10 : std::max (0, lastSelectedItem - 10));
    }
    else if (key.isKeyCode (KeyPress::pageDownKey))
    {
        moveTo (extending ? lastSelectedItem + 10 : std::min (numItems - 1, std::max (0, lastSelectedItem) + 10));
    }
    else if (key.isKeyCode (KeyPress::homeKey))
    {
        moveTo (0);
    }
    else if (key.isKeyCode (KeyPress::endKey))
    {
        moveTo (numItems - 1);
    }
    else if (key.isKeyCode (KeyPress::returnKey) || key.isKeyCode (KeyPress::deleteKey)
             || key.isKeyCode (KeyPress::backspaceKey))
    {
        if (! isItemSelected (lastSelectedItem))
            return false;

        if (auto* m = getModel())
        {
            if (key.isKeyCode (KeyPress::returnKey))
                m->returnKeyPressed (lastSelectedItem);
            else
                m->deleteKeyPressed (lastSelectedItem);
        }
    }
    else if (multipleSelection && key == KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        selectRangeOfItems (0, std::numeric_limits<int>::max(), false);
    }
    else
    {
        return false;
    }

    return true;
}

bool GridView::keyStateChanged (bool isKeyDown)
{
    using juce::KeyPress;

    if (! isKeyDown)
        return false;

    for (auto code :
         { KeyPress::upKey, KeyPress::pageUpKey, KeyPress::downKey, KeyPress::pageDownKey, KeyPress::leftKey,
           KeyPress::rightKey, KeyPress::homeKey, KeyPress::endKey, KeyPress::returnKey })
        if (KeyPress::isKeyCurrentlyDown (code))
            return true;

    return false;
}

//==============================================================================
void GridView::visibilityChanged()
{
    viewport->updateLayout();
}

void GridView::parentHierarchyChanged()
{
    colourChanged();
}

void GridView::paint (juce::Graphics& g)
{
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (backgroundOf (*this));
}

void GridView::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void GridView::resized()
{
    viewport->setBounds (getLocalBounds().reduced (outlineThickness));
    viewport->setSingleStepSizes (20, 20);
    viewport->updateLayout();
}

void GridView::colourChanged()
{
    const auto opaque = backgroundOf (*this).isOpaque();
    setOpaque (opaque);
    viewport->setOpaque (opaque);
    repaint();
}

//==============================================================================
namespace
{
    class GridTableInterface : public juce::AccessibilityTableInterface
    {
    public:
        explicit GridTableInterface (GridView& g) : grid (g) {}

        int getNumRows() const override
        {
            auto* model = grid.getModel();
            return model != nullptr ? model->getNumItems() : 0;
        }

        int getNumColumns() const override { return 1; }
        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }
        const juce::AccessibilityHandler* getHeaderHandler() const override { return nullptr; }

        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            auto* item = grid.getItemComponent (row);
            return item != nullptr ? item->getAccessibilityHandler() : nullptr;
        }

        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            const auto index = indexOf (handler);

            if (index < 0)
                return juce::nullopt;

            return Span { index, 1 };
        }

        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override { return Span { 0, 1 }; }

        void showCell (const juce::AccessibilityHandler& handler) const override
        {
            grid.scrollToEnsureItemIsOnscreen (indexOf (handler));
        }

    private:
        int indexOf (const juce::AccessibilityHandler& handler) const
        {
            return grid.getViewport()->indexOfItemComponent (&handler.getComponent());
        }

        GridView& grid;
    };
} // namespace

std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::list, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<GridTableInterface> (*this) });
}
} // namespace Talvo
