// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** The mouse handling shared by the item holders of our list-like views: click and modifier selection, clicks
    deferred to mouse-up when the press may start a scroll, double clicks and drag starts.

    ItemType derives from this class and offers getOwner(), getItemIndex() and isItemSelected(); its owner offers
    getModel(), getViewport(), getSelectedItems(), selectItemsBasedOnModifierKeys(), startDragAndDrop() and the
    public flag selectOnMouseDown. Message thread only. */
template <typename ItemType>
class ComponentWithListItemMouseBehaviours : public juce::Component
{
public:
    void mouseDown (const juce::MouseEvent& e) override
    {
        isDragging = isDraggingToScroll = selectOnMouseUp = false;

        if (! isEnabled())
            return;

        auto& owner = item().getOwner();

        if (owner.selectOnMouseDown && ! item().isItemSelected() && ! viewportWouldScrollOnDrag (e))
            selectAndClick (e, false);
        else
            selectOnMouseUp = true;
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (isEnabled() && selectOnMouseUp && ! isDragging && ! isDraggingToScroll)
            selectAndClick (e, true);
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (! isEnabled())
            return;

        if (auto* model = item().getOwner().getModel())
            model->itemDoubleClicked (item().getItemIndex(), e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! isEnabled())
            return;

        auto& owner = item().getOwner();

        if (auto* model = owner.getModel(); model != nullptr && e.mouseWasDraggedSinceMouseDown() && ! isDragging)
        {
            juce::SparseSet<int> items;

            if (owner.selectOnMouseDown || item().isItemSelected())
                items = owner.getSelectedItems();
            else
                items.addRange ({ item().getItemIndex(), item().getItemIndex() + 1 });

            if (! items.isEmpty())
            {
                const auto description = model->getDragSourceDescription (items);

                if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
                {
                    isDragging = true;
                    owner.startDragAndDrop (e, items, description, model->mayDragToExternalWindows());
                }
            }
        }

        if (! isDraggingToScroll)
            if (auto* viewport = owner.getViewport())
                isDraggingToScroll = viewport->isCurrentlyScrollingOnDrag();
    }

protected:
    bool isDragging = false, isDraggingToScroll = false, selectOnMouseUp = false;

private:
    ItemType& item() { return static_cast<ItemType&> (*this); }

    bool viewportWouldScrollOnDrag (const juce::MouseEvent& e)
    {
        auto* viewport = item().getOwner().getViewport();

        if (viewport == nullptr)
            return false;

        using Mode = juce::Viewport::ScrollOnDragMode;
        const auto mode = viewport->getScrollOnDragMode();
        return mode == Mode::all || (mode == Mode::nonHover && ! e.source.canHover());
    }

    void selectAndClick (const juce::MouseEvent& e, bool isMouseUp)
    {
        auto& owner = item().getOwner();
        const auto index = item().getItemIndex();
        owner.selectItemsBasedOnModifierKeys (index, e.mods, isMouseUp);

        if (auto* model = owner.getModel())
            model->itemClicked (index, e);
    }
};

/** The accessibility actions of a list item: focus scrolls it into view and makes it the only selected item,
    press does that and then acts as the Return key on the list, toggle flips its selection. */
template <typename ItemType>
juce::AccessibilityActions getListItemAccessibilityActions (ItemType& itemToWrap)
{
    auto focus = [&itemToWrap]
    {
        auto& owner = itemToWrap.getOwner();
        owner.scrollToEnsureItemIsOnscreen (itemToWrap.getItemIndex());
        owner.selectItemInternal (itemToWrap.getItemIndex(), false, true);
    };

    auto press = [&itemToWrap, focus]
    {
        focus();
        itemToWrap.getOwner().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    auto toggle = [&itemToWrap]
    {
        auto& owner = itemToWrap.getOwner();
        const auto index = itemToWrap.getItemIndex();

        if (itemToWrap.isItemSelected())
            owner.deselectItem (index);
        else
            owner.selectItemInternal (index, false, false);
    };

    return juce::AccessibilityActions()
        .addAction (juce::AccessibilityActionType::focus, std::move (focus))
        .addAction (juce::AccessibilityActionType::press, std::move (press))
        .addAction (juce::AccessibilityActionType::toggle, std::move (toggle));
}
} // namespace Talvo
