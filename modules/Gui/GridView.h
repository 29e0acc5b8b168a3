// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/ListItemBehaviours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Talvo
{
/** What a GridView shows: the number of items, a component per item, and the answers to the grid's questions.
    Every call comes on the message thread. */
class GridViewModel
{
public:
    /** The record behind the alive token: a grid notices through it that its model has gone. */
    struct Empty
    {
    };

    GridViewModel() = default;
    virtual ~GridViewModel() = default;

    virtual int getNumItems() = 0;

    /** Returns the component that shows the item: `existing` updated, or a new one (then `existing`, when not null,
        must be deleted here). Null leaves the item's place empty. The grid owns what is returned. */
    virtual juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) = 0;

    virtual juce::String getNameForItem (int index) { return "Item " + juce::String (index + 1); }
    virtual bool isItemNavigable (int /*index*/) { return true; }
    virtual void itemClicked (int /*index*/, const juce::MouseEvent&) {}
    virtual void itemDoubleClicked (int /*index*/, const juce::MouseEvent&) {}
    virtual void backgroundClicked (const juce::MouseEvent&) {}
    virtual void selectedItemsChanged (int /*lastSelectedIndex*/) {}
    virtual void deleteKeyPressed (int /*lastSelectedIndex*/) {}
    virtual void returnKeyPressed (int /*lastSelectedIndex*/) {}
    virtual void gridWasScrolled() {}

    /** A void var (or an empty string) means the items cannot be dragged. */
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>& /*items*/) { return {}; }
    virtual bool mayDragToExternalWindows() { return true; }
    virtual juce::String getTooltipForItem (int /*index*/) { return {}; }
    virtual juce::MouseCursor getMouseCursorForItem (int /*index*/) { return juce::MouseCursor::NormalCursor; }

    /** Return true after placing the item components yourself (GridView::getComponentForItem()); false lets the
        grid flow them into rows. */
    virtual bool layoutItems() { return false; }

    /** The size of the scrolled content (width, height); nothing means the bounding box of the items. */
    virtual std::optional<std::pair<int, int>> getContentSize() { return std::nullopt; }

    std::weak_ptr<Empty> getAliveToken() const { return aliveToken; }

private:
    const std::shared_ptr<Empty> aliveToken = std::make_shared<Empty>();
    JUCE_DECLARE_NON_COPYABLE (GridViewModel)
};

/** A scrolling grid of one component per item, made by a GridViewModel: the items flow into rows (or the model
    places them), with a selection that follows the mouse and the keyboard, exposed as an accessible list.
    Colours: juce::ListBox::backgroundColourId and juce::ListBox::outlineColourId. Message thread only. */
class GridView : public juce::Component, public juce::SettableTooltipClient
{
public:
    class GridViewport;
    class ItemComponent;

    /** The model may be null and is not owned: it must outlive its attachment or be detached with setModel (null).
        A model destroyed while attached counts as no model. */
    GridView (const juce::String& name, GridViewModel* model);
    ~GridView() override;

    /** Attaches a model (or none) and rebuilds the items. */
    void setModel (GridViewModel* newModel);
    /** The attached model, or null (also once it has been destroyed). */
    GridViewModel* getModel() const;

    /** Re-reads the model: item count, item components, layout; drops selected indices that no longer exist.
        Call it whenever the items change. */
    virtual void updateContent();

    /** The image dragged for these items, with its top-left in grid coordinates in imageX and imageY. */
    virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY);

    GridViewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;

    /** The model's component of the item, or null (also for an index outside 0 .. item count - 1). */
    juce::Component* getComponentForItem (int index) const;
    /** The holder of the item's component, or null for an index outside the pool. */
    ItemComponent* getItemComponent (int index) const;

    int getNumItems() const noexcept { return numItems; }
    const juce::SparseSet<int>& getSelectedItems() const noexcept { return selectedItems; }
    bool isItemSelected (int index) const { return selectedItems.contains (index); }
    int getLastSelectedItem() const noexcept { return lastSelectedItem; }

    void selectItemInternal (int index, bool dontScroll, bool deselectOthersFirst);
    void deselectItem (int index);
    void selectRangeOfItems (int first, int last, bool dontScroll);
    void selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUp);

    enum class Direction
    {
        up,
        down
    };

    /** The navigable item nearest to the centre of item `index` strictly above or below it, or -1. */
    int findNeighbourItem (int index, Direction direction) const;

    /** Scrolls vertically just enough to show the whole item, when it is not wholly visible. */
    void scrollToEnsureItemIsOnscreen (int index);

    void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items, const juce::var& description,
                           bool allowExternal);

    int horizontalGap = 0, verticalGap = 0;
    bool multipleSelection = false, alwaysFlipSelection = false, selectOnMouseDown = true;
    int outlineThickness = 0;

    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void colourChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void notifySelectionChanged();
    void updateItems();

    GridViewModel* model = nullptr;
    std::weak_ptr<GridViewModel::Empty> modelAlive;
    std::unique_ptr<GridViewport> viewport;
    juce::SparseSet<int> selectedItems;
    int numItems = 0;
    int lastSelectedItem = -1;
    bool hasDoneInitialUpdate = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};

/** Holds one item's component at the item's place in the grid. */
class GridView::ItemComponent : public juce::TooltipClient,
                                public ComponentWithListItemMouseBehaviours<GridView::ItemComponent>
{
public:
    explicit ItemComponent (GridView& owner);
    ~ItemComponent() override;

    /** Stores the index and selection and has the model refresh (or make) the item's component. */
    void update (int index, bool selected);

    GridView& getOwner() const noexcept { return owner; }
    int getItemIndex() const noexcept { return itemIndex; }
    bool isItemSelected() const noexcept { return selected; }
    juce::Component* getModelComponent() const noexcept { return modelComponent.get(); }

    void resized() override;
    juce::String getTooltip() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    class ItemAccessibilityHandler;
    class ItemCellInterface;

    GridView& owner;
    int itemIndex = -1;
    bool selected = false;
    std::unique_ptr<juce::Component> modelComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ItemComponent)
};

/** Scrolls the content that holds every item component and lays the items out. */
class GridView::GridViewport : public juce::Viewport, private juce::Timer
{
public:
    explicit GridViewport (GridView& owner);
    ~GridViewport() override;

    /** Refreshes the item pool, then places the items and sizes the content. */
    void updateLayout();
    /** Makes the pool hold one item component per item and refreshes every item. */
    void updateContents();

    int getNumItemComponents() const noexcept { return (int) itemComponents.size(); }
    ItemComponent* getItemComponent (int index) const;
    /** The index of the item component, or -1. */
    int indexOfItemComponent (const juce::Component*) const;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

private:
    void timerCallback() override;
    void flowItems();

    GridView& owner;
    std::vector<std::unique_ptr<ItemComponent>> itemComponents;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridViewport)
};
} // namespace Talvo
