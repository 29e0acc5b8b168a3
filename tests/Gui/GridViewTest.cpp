// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/GridView.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace
{
using Talvo::GridView;
using Pos = juce::Point<int>;

/** Makes plain components of a chosen size per item and records what the grid tells it. */
class TestModel : public Talvo::GridViewModel
{
public:
    // The grid reads this through getNumItems, so a test can change it at any time, but the item
    // components follow only once updateContent or setModel runs.
    int count = 0;
    juce::Rectangle<int> defaultSize { 0, 0, 100, 50 };
    // Sizes of single items by index; an item without an entry gets defaultSize, 100 x 50.
    std::map<int, juce::Rectangle<int>> sizes;
    std::set<int> nullItems, notNavigable;
    std::map<int, Pos> ownPositions; // placed by the model itself when not empty
    // While this is empty, the grid sizes its content to the items. A value replaces that size at
    // the next updateContent.
    std::optional<std::pair<int, int>> contentSize;

    // These counters only go up and are not reset between steps, so a test that needs the effect
    // of one step takes the value before it and compares.
    int componentsMade = 0, refreshes = 0, scrolls = 0;
    std::vector<int> selectionReports, returnKeys, deleteKeys, clicks;
    // Needed only when ownPositions is filled, because layoutItems then goes through it. The
    // models made inside single tests leave it null and leave ownPositions empty.
    GridView* grid = nullptr;

    int getNumItems() override { return count; }

    // Ownership passes through this call: the model receives the item's present component, or null
    // if there is none, and must hand it back, or delete it and return something else. What it
    // returns belongs to the grid, which deletes it when the item goes away.
    juce::Component* refreshComponentForItem (int index, bool, juce::Component* existing) override
    {
        ++refreshes;

        if (nullItems.count (index) != 0)
        {
            // Returning null gives up the component, so it has to be freed here or it would leak.
            // Deleting a null pointer does nothing, which covers an item that never had one.
            delete existing;
            return nullptr;
        }

        auto* c = existing;

        if (c == nullptr)
        {
            c = new juce::Component();
            ++componentsMade;
        }

        const auto size = sizes.count (index) != 0 ? sizes[index] : defaultSize;
        // The size is set on a reused component as well as on a new one, because the grid's layout
        // works from it and a test may have changed the size since the last refresh.
        c->setSize (size.getWidth(), size.getHeight());
        return c;
    }

    bool isItemNavigable (int index) override { return notNavigable.count (index) == 0; }
    void selectedItemsChanged (int last) override { selectionReports.push_back (last); }
    void returnKeyPressed (int last) override { returnKeys.push_back (last); }
    void deleteKeyPressed (int last) override { deleteKeys.push_back (last); }
    void gridWasScrolled() override { ++scrolls; }
    void itemClicked (int index, const juce::MouseEvent&) override { clicks.push_back (index); }

    bool layoutItems() override
    {
        // False leaves the placing to the grid's own flow; true tells it that the items already
        // stand where they should.
        if (ownPositions.empty())
            return false;

        // The position goes to the grid's holder around the item, not to the component made above.
        // Each index in ownPositions must be an item the grid already holds, as the result is used
        // without a null check.
        for (auto& [index, position] : ownPositions)
            grid->getItemComponent (index)->setTopLeftPosition (position);

        return true;
    }

    std::optional<std::pair<int, int>> getContentSize() override { return contentSize; }
};

// Shared setup for the tests. A test usually fills the model, sets gaps and width, and then calls
// setModel, which builds and places the items at once, so positions can be read straight after it.
class GridViewTest : public ::testing::Test
{
protected:
    /** Sizes the grid so that the built-in flow has exactly `available` pixels for a row. */
    void setAvailableWidth (int available, int height = 400)
    {
        // The flow keeps room for a vertical scrollbar, so its width is added on top. It is asked
        // of the look and feel rather than written as a number, which keeps the expected positions
        // exact whatever that width is.
        grid.setSize (available + grid.getLookAndFeel().getDefaultScrollbarWidth(), height);
    }

    std::vector<Pos> positions() const
    {
        std::vector<Pos> result;

        for (int i = 0; i < grid.getNumItems(); ++i)
            result.push_back (grid.getItemComponent (i)->getPosition());

        return result;
    }

    std::vector<int> selection() const
    {
        std::vector<int> result;
        // The set yields indices in ascending order, whatever order they were selected in:
        // selecting 7, 2, 5 reads back as 2, 5, 7. A vector lets the tests compare it with a plain
        // list.
        const auto& s = grid.getSelectedItems();

        for (int i = 0; i < s.size(); ++i)
            result.push_back (s[i]);

        return result;
    }

    /** Ten items of 100 x 50 in rows of four, 10 pixels apart both ways: rows at y 0, 60 and 120. */
    void makeFourColumns()
    {
        model.count = 10;
        grid.horizontalGap = grid.verticalGap = 10;
        // Four items and three gaps take 4 * 100 + 3 * 10 = 430, so a fifth does not fit. The rows
        // hold items 0 to 3, 4 to 7, and 8 and 9, and the content ends at 120 + 50 = 170.
        setAvailableWidth (430);
        grid.setModel (&model);
    }

    TestModel model;
    // Declared after the model so that it is destroyed first and the model outlives it. It starts
    // without a model, and each test attaches one when its settings are ready.
    GridView grid { "grid", nullptr };

    void SetUp() override { model.grid = &grid; }
};

struct FlowCase
{
    const char* name;
    // The width left for items once the scrollbar has its share; it may be negative, for a grid
    // narrower than its scrollbar.
    int available, horizontalGap, verticalGap;
    std::vector<juce::Rectangle<int>> sizes;
    std::vector<Pos> expected;
    std::pair<int, int> contentSize;
};

TEST_F (GridViewTest, FlowsItemsIntoRowsThatFitTheWidth)
{
    using Sizes = std::vector<juce::Rectangle<int>>;
    using Places = std::vector<Pos>;
    const Sizes three { { 100, 50 }, { 100, 50 }, { 100, 50 } };

    // Three items need 3 * 100 + 2 * 10 = 320. At 319 the third wraps to y = 50 + 20 = 70, and the
    // content shrinks to 210 x 120, with no gap counted after the last item or row. A row's height
    // comes from its tallest item, so the next starts at 80 + 5 = 85. An item too wide for any row
    // still takes the current one when that is empty, so the first stays at y 0 and no blank row
    // appears.
    const FlowCase cases[] = {
        { "three fit exactly", 320, 10, 20, three, { { 0, 0 }, { 110, 0 }, { 220, 0 } }, { 320, 50 } },
        { "one pixel short wraps", 319, 10, 20, three, { { 0, 0 }, { 110, 0 }, { 0, 70 } }, { 210, 120 } },
        { "row as tall as its tallest",
          210,
          10,
          5,
          Sizes { { 100, 50 }, { 100, 80 }, { 100, 30 } },
          Places { { 0, 0 }, { 110, 0 }, { 0, 85 } },
          { 210, 115 } },
        { "pages' gaps of 35",
          600,
          35,
          35,
          Sizes { { 250, 100 }, { 250, 100 }, { 250, 100 } },
          Places { { 0, 0 }, { 285, 0 }, { 0, 135 } },
          { 535, 235 } },
        { "first item wider than the grid",
          50,
          10,
          20,
          Sizes { { 100, 40 }, { 30, 30 } },
          Places { { 0, 0 }, { 0, 60 } },
          { 100, 90 } },
        { "no width at all", -5, 0, 3, Sizes { { 10, 10 }, { 10, 10 } }, Places { { 0, 0 }, { 0, 13 } }, { 10, 23 } },
        { "no items", 300, 10, 10, {}, {}, { 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new model and grid for each case, so no component, size or gap carries over from the
        // one before.
        TestModel flowModel;
        flowModel.count = (int) c.sizes.size();

        for (size_t i = 0; i < c.sizes.size(); ++i)
            flowModel.sizes[(int) i] = c.sizes[i];

        GridView flowGrid ("flow", nullptr);
        flowGrid.horizontalGap = c.horizontalGap;
        flowGrid.verticalGap = c.verticalGap;
        // The available width can be -5, and a scrollbar narrower than 5 pixels would then give a
        // negative total, hence the lower limit of 0.
        flowGrid.setSize (std::max (0, c.available + flowGrid.getLookAndFeel().getDefaultScrollbarWidth()), 100);
        flowGrid.setModel (&flowModel);

        std::vector<Pos> placed;

        // The fixture's positions() reads the shared grid, so the local one is walked here.
        for (int i = 0; i < flowGrid.getNumItems(); ++i)
            placed.push_back (flowGrid.getItemComponent (i)->getPosition());

        EXPECT_EQ (c.expected, placed);
        auto* content = flowGrid.getViewport()->getViewedComponent();
        EXPECT_EQ (c.contentSize, std::make_pair (content->getWidth(), content->getHeight()));
    }
}

TEST_F (GridViewTest, ModelPlacesItemsItselfAndSetsTheContentSize)
{
    model.count = 2;
    // Item 0 reaches from (40, 300) to (140, 350), beyond item 1 in both directions. The content
    // starts at the origin, so it becomes 140 x 350 rather than the 100 pixels the item itself is
    // wide.
    model.ownPositions = { { 0, { 40, 300 } }, { 1, { 5, 7 } } };
    setAvailableWidth (500);
    grid.setModel (&model);

    EXPECT_EQ ((std::vector<Pos> { { 40, 300 }, { 5, 7 } }), positions());
    auto* content = grid.getViewport()->getViewedComponent();
    EXPECT_EQ (juce::Rectangle<int> (140, 350), content->getLocalBounds()) << "the bounding box of the items";

    model.contentSize = std::make_pair (900, 1000);
    grid.updateContent();
    EXPECT_EQ (juce::Rectangle<int> (900, 1000), content->getLocalBounds());
}

TEST_F (GridViewTest, PoolFollowsTheCountAndReusesComponents)
{
    model.count = 3;
    setAvailableWidth (1000);
    grid.setModel (&model);
    // A SafePointer turns null when its component is deleted, so the deletion can be observed
    // without touching freed memory. The raw pointer to the first item is only compared.
    juce::Component::SafePointer<juce::Component> third (grid.getComponentForItem (2));
    auto* first = grid.getComponentForItem (0);
    ASSERT_NE (nullptr, third.getComponent());
    EXPECT_EQ (3, model.componentsMade);

    model.count = 2;
    grid.updateContent();
    EXPECT_EQ (nullptr, third.getComponent()) << "the component of a removed item is deleted";
    EXPECT_EQ (first, grid.getComponentForItem (0)) << "refreshing reuses the item's component";
    EXPECT_EQ (3, model.componentsMade);
    EXPECT_EQ (nullptr, grid.getComponentForItem (2));
    EXPECT_EQ (nullptr, grid.getComponentForItem (-1));

    // The count grows without the owner telling the grid: nothing new is reachable until it does.
    model.count = 5;
    EXPECT_EQ (nullptr, grid.getComponentForItem (4));
    grid.updateContent();
    EXPECT_NE (nullptr, grid.getComponentForItem (4));
    EXPECT_EQ (3 + 3, model.componentsMade) << "the two kept items made nothing new";

    // Detaching the model empties the grid straight away, with no updateContent needed.
    grid.setModel (nullptr);
    EXPECT_EQ (0, grid.getNumItems());
    EXPECT_EQ (0, grid.getViewport()->getNumItemComponents());
}

TEST_F (GridViewTest, NullComponentLeavesAnEmptyHolderOfItsFormerSize)
{
    model.count = 2;
    setAvailableWidth (1000);
    grid.setModel (&model);
    ASSERT_TRUE (grid.getItemComponent (1)->isFocusContainer());

    model.nullItems = { 1 };
    grid.updateContent();
    auto* holder = grid.getItemComponent (1);
    EXPECT_EQ (nullptr, grid.getComponentForItem (1));
    // No gap is set in this test, so item 1 starts where item 0 ends, at x 100. The holder keeps
    // these bounds, so losing a component does not move the items after it.
    EXPECT_EQ (juce::Rectangle<int> (100, 0, 100, 50), holder->getBounds());
    // A holder counts as a focus container only while it has a component inside.
    EXPECT_FALSE (holder->isFocusContainer());

    model.nullItems = { 2 };
    model.count = 3;
    grid.updateContent();
    EXPECT_EQ (0, grid.getItemComponent (2)->getWidth()) << "a new holder without a component has no size";
}

TEST_F (GridViewTest, ShrinkingCountDropsSelectedIndicesAndReportsIt)
{
    grid.multipleSelection = true;
    model.count = 10;
    setAvailableWidth (1000);
    grid.setModel (&model);

    // With the second argument true the view does not scroll. With the third false the item joins
    // the selection, while true drops the others first.
    for (int i : { 7, 2, 5 })
        grid.selectItemInternal (i, true, false);

    ASSERT_EQ ((std::vector<int> { 2, 5, 7 }), selection());
    // Forgets the reports of the three selections above, so that what follows counts only those
    // caused by the shrinking.
    model.selectionReports.clear();

    // Indices 0 to 3 remain, so 5 and 7 leave the selection in one report. The last selected item
    // was 5, and 2 takes over as the one still there.
    model.count = 4;
    grid.updateContent();
    EXPECT_EQ ((std::vector<int> { 2 }), selection());
    EXPECT_EQ (2, grid.getLastSelectedItem());
    EXPECT_EQ ((std::vector<int> { 2 }), model.selectionReports);

    model.count = 0;
    grid.updateContent();
    EXPECT_TRUE (selection().empty());
    EXPECT_EQ (-1, grid.getLastSelectedItem());
    EXPECT_EQ ((std::vector<int> { 2, -1 }), model.selectionReports);

    grid.updateContent();
    EXPECT_EQ (2u, model.selectionReports.size()) << "an unchanged selection is not reported";
}

TEST_F (GridViewTest, SelectionRules)
{
    model.count = 5;
    setAvailableWidth (1000);
    grid.setModel (&model);

    // Multiple selection is off here, so the item replaces the others even though the third
    // argument does not ask for it.
    grid.selectItemInternal (3, false, false);
    EXPECT_EQ ((std::vector<int> { 3 }), selection()) << "single selection replaces";
    grid.selectItemInternal (1, false, false);
    EXPECT_EQ ((std::vector<int> { 1 }), selection());
    EXPECT_TRUE (grid.getItemComponent (1)->isItemSelected());
    EXPECT_FALSE (grid.getItemComponent (3)->isItemSelected());

    model.selectionReports.clear();
    const auto refreshes = model.refreshes;
    grid.selectItemInternal (1, false, true);
    EXPECT_TRUE (model.selectionReports.empty()) << "the only selected item again: nothing happens";
    EXPECT_EQ (refreshes, model.refreshes);

    grid.selectItemInternal (5, false, true);
    EXPECT_TRUE (selection().empty()) << "an index past the end clears the selection";
    EXPECT_EQ ((std::vector<int> { -1 }), model.selectionReports);

    grid.multipleSelection = true;
    grid.selectItemInternal (0, false, false);
    // Shift selects from the last selected item, 0, up to and including the one given. The
    // selection was empty before 0 was chosen, so nothing else is in it.
    grid.selectItemsBasedOnModifierKeys (3, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), false);
    EXPECT_EQ ((std::vector<int> { 0, 1, 2, 3 }), selection());
    EXPECT_EQ (3, grid.getLastSelectedItem());

    grid.selectItemsBasedOnModifierKeys (2, juce::ModifierKeys (juce::ModifierKeys::commandModifier), false);
    EXPECT_EQ ((std::vector<int> { 0, 1, 3 }), selection()) << "Ctrl flips one item";

    grid.selectItemsBasedOnModifierKeys (1, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), false);
    EXPECT_EQ ((std::vector<int> { 0, 1, 3 }), selection()) << "a right click on a selected item keeps all";

    grid.selectItemsBasedOnModifierKeys (1, {}, true);
    EXPECT_EQ ((std::vector<int> { 1 }), selection()) << "a plain click selects that item alone";

    grid.deselectItem (1);
    EXPECT_TRUE (selection().empty());
    EXPECT_EQ (-1, grid.getLastSelectedItem());
}

struct KeyCase
{
    const char* name;
    int start; // -1: nothing selected
    juce::KeyPress key;
    // What keyPressed must return. It can be true without any move, as when the left key is
    // pressed on a row's first item.
    bool used;
    std::vector<int> expected;
};

TEST_F (GridViewTest, KeysMoveTheSelectionAcrossTheGrid)
{
    using juce::KeyPress;
    auto withShift = [] (int code) { return KeyPress (code, juce::ModifierKeys::shiftModifier, 0); };

    // Rows are 0 to 3, 4 to 7 and 8 to 9. Item 6 stands at x 220 and the last row has items at x 0
    // and 110, so down picks 9, the nearer one. Left and right stop at the row's ends instead of
    // going on to the next row. The view is 400 high and the content 170, so a page covers all the
    // rows.
    const KeyCase cases[] = {
        { "up with nothing selected", -1, KeyPress (KeyPress::upKey), true, {} },
        { "down with nothing selected", -1, KeyPress (KeyPress::downKey), true, {} },
        { "left with nothing selected", -1, KeyPress (KeyPress::leftKey), true, {} },
        { "right with nothing selected", -1, KeyPress (KeyPress::rightKey), true, {} },
        { "page up with nothing selected", -1, KeyPress (KeyPress::pageUpKey), true, { 0 } },
        { "page down with nothing selected", -1, KeyPress (KeyPress::pageDownKey), true, { 9 } },
        { "home", 5, KeyPress (KeyPress::homeKey), true, { 0 } },
        { "end", 5, KeyPress (KeyPress::endKey), true, { 9 } },
        { "return with nothing selected", -1, KeyPress (KeyPress::returnKey), false, {} },
        { "delete with nothing selected", -1, KeyPress (KeyPress::deleteKey), false, {} },
        { "up", 5, KeyPress (KeyPress::upKey), true, { 1 } },
        { "down", 5, KeyPress (KeyPress::downKey), true, { 9 } },
        { "down to the nearest in a short row", 6, KeyPress (KeyPress::downKey), true, { 9 } },
        { "down from the last row", 9, KeyPress (KeyPress::downKey), true, { 9 } },
        { "left", 5, KeyPress (KeyPress::leftKey), true, { 4 } },
        { "right", 5, KeyPress (KeyPress::rightKey), true, { 6 } },
        { "left on a row's first item", 4, KeyPress (KeyPress::leftKey), true, { 4 } },
        { "right on a row's last item", 3, KeyPress (KeyPress::rightKey), true, { 3 } },
        { "page up", 8, KeyPress (KeyPress::pageUpKey), true, { 0 } },
        { "page down", 1, KeyPress (KeyPress::pageDownKey), true, { 9 } },
        { "shift without multiple selection", 5, withShift (KeyPress::rightKey), true, { 6 } },
        { "unknown key", 5, KeyPress ('x'), false, { 5 } },
    };

    makeFourColumns();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The third argument drops what the previous case left selected, and a start of -1 is no
        // valid index, so it leaves nothing selected.
        grid.selectItemInternal (c.start, true, true);
        ASSERT_EQ (c.start, grid.getLastSelectedItem());

        EXPECT_EQ (c.used, grid.keyPressed (c.key));
        EXPECT_EQ (c.expected, selection());
    }
}

TEST_F (GridViewTest, ShiftAndCtrlKeysExtendTheSelection)
{
    using juce::KeyPress;
    grid.multipleSelection = true;
    makeFourColumns();

    grid.selectItemInternal (5, true, true);
    // Page down reaches 9 from 5, and shift takes in everything between, including items in other
    // columns.
    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::pageDownKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ ((std::vector<int> { 5, 6, 7, 8, 9 }), selection()) << "the range stops at the last item";
    EXPECT_EQ (9, grid.getLastSelectedItem());

    grid.selectItemInternal (2, true, true);
    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::pageUpKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ ((std::vector<int> { 0, 1, 2 }), selection());
    EXPECT_EQ (0, grid.getLastSelectedItem());

    grid.selectItemInternal (3, true, true);
    // Cleared so that Ctrl+A can be shown to send one report for the whole selection, not one for
    // each item.
    model.selectionReports.clear();
    EXPECT_TRUE (grid.keyPressed (KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ ((std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }), selection()) << "Ctrl+A selects every item";
    EXPECT_EQ (9, grid.getLastSelectedItem());
    EXPECT_EQ ((std::vector<int> { 9 }), model.selectionReports);

    // With single selection the grid does not use Ctrl+A, so keyPressed returns false and leaves
    // the key to others.
    grid.multipleSelection = false;
    grid.selectItemInternal (3, true, true);
    EXPECT_FALSE (grid.keyPressed (KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));

    // A scroll key with Ctrl is the viewport's own; a plain one reaches the grid through it.
    EXPECT_TRUE (grid.getViewport()->keyPressed (KeyPress (KeyPress::rightKey)));
    EXPECT_EQ ((std::vector<int> { 3 }), selection()) << "3 ends its row";
    grid.selectItemInternal (5, true, true);
    EXPECT_TRUE (grid.getViewport()->keyPressed (KeyPress (KeyPress::rightKey)));
    EXPECT_EQ ((std::vector<int> { 6 }), selection());
    // What the viewport returns is left unchecked; the point is that the selection stays at 6.
    grid.getViewport()->keyPressed (KeyPress (KeyPress::rightKey, juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ ((std::vector<int> { 6 }), selection());
}

TEST_F (GridViewTest, ReturnAndDeleteGoToTheModelForTheSelectedItem)
{
    using juce::KeyPress;
    makeFourColumns();
    grid.selectItemInternal (4, true, true);

    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::returnKey)));
    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::deleteKey)));
    // Backspace counts as delete, which is why the model records item 4 twice.
    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::backspaceKey)));
    EXPECT_EQ ((std::vector<int> { 4 }), model.returnKeys);
    EXPECT_EQ ((std::vector<int> { 4, 4 }), model.deleteKeys);
}

/** A press (or release) of the left button in the middle of the component, without any movement. */
juce::MouseEvent clickOn (juce::Component& c)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The press position and time equal the current ones, the click count is 1 and the last
    // argument says the mouse was not dragged, so a release built this way ends a still click. The
    // component is both the event's target and its origin.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             centre,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             centre,
             now,
             1,
             false };
}

TEST_F (GridViewTest, ClickSelectsOnPressOrOnReleaseWhenThePressMayScroll)
{
    makeFourColumns();
    auto* item = grid.getItemComponent (2);
    item->mouseDown (clickOn (*item));
    EXPECT_EQ ((std::vector<int> { 2 }), selection());
    item->mouseUp (clickOn (*item));
    EXPECT_EQ ((std::vector<int> { 2 }), model.clicks) << "one click, on the press";

    // Once any press may turn into a scroll, selecting has to wait for a release without a drag.
    // Otherwise starting to scroll would change the selection.
    grid.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    item = grid.getItemComponent (5);
    item->mouseDown (clickOn (*item));
    EXPECT_EQ ((std::vector<int> { 2 }), selection()) << "the press may start a scroll";
    item->mouseUp (clickOn (*item));
    EXPECT_EQ ((std::vector<int> { 5 }), selection());
    EXPECT_EQ ((std::vector<int> { 2, 5 }), model.clicks);

    item = grid.getItemComponent (7);
    item->setEnabled (false);
    // The mode is still the one that selects on release, so both events are sent to show that
    // neither has an effect.
    item->mouseDown (clickOn (*item));
    item->mouseUp (clickOn (*item));
    EXPECT_EQ ((std::vector<int> { 5 }), selection()) << "a disabled item ignores the mouse";
}

TEST_F (GridViewTest, UpAndDownSkipItemsThatAreNotNavigableAndTieToTheLowerIndex)
{
    // Item 2 sits centred below items 0 and 1: both above at the same distance.
    model.count = 4;
    // The items' centres are (250, 25), (50, 25), (150, 125) and (150, 325). Seen from item 2,
    // items 0 and 1 are both 100 pixels across and 100 up, and index 0 wins although it is listed
    // first at the right.
    model.ownPositions = { { 0, { 200, 0 } }, { 1, { 0, 0 } }, { 2, { 100, 100 } }, { 3, { 100, 300 } } };
    setAvailableWidth (500);
    grid.setModel (&model);

    grid.selectItemInternal (2, true, true);
    ASSERT_TRUE (grid.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (0, grid.getLastSelectedItem());

    // This is asked of the model at each search, so no updateContent is needed. The item a search
    // starts from may itself be not navigable, as 2 is here.
    model.notNavigable = { 0, 2 };
    EXPECT_EQ (1, grid.findNeighbourItem (2, GridView::Direction::up));
    EXPECT_EQ (3, grid.findNeighbourItem (1, GridView::Direction::down)) << "item 2 is passed over";
    EXPECT_EQ (-1, grid.findNeighbourItem (3, GridView::Direction::down));
    EXPECT_EQ (-1, grid.findNeighbourItem (9, GridView::Direction::down));
}

TEST_F (GridViewTest, SelectingScrollsTheItemIntoViewVertically)
{
    makeFourColumns();
    // The width is unchanged, so there are still four columns; only the height drops, leaving y 0
    // to 120 visible.
    setAvailableWidth (430, 120); // content 170 high: the last row lies partly below
    auto* viewport = grid.getViewport();
    ASSERT_EQ (0, viewport->getViewPositionY());
    const auto scrollsBefore = model.scrolls;

    grid.selectItemInternal (9, true, true);
    EXPECT_EQ (0, viewport->getViewPositionY()) << "told not to scroll";

    // The second row spans y 60 to 110, inside the visible 0 to 120.
    grid.selectItemInternal (5, false, true);
    EXPECT_EQ (0, viewport->getViewPositionY()) << "already wholly visible";

    grid.selectItemInternal (9, false, true);
    // The view moves just far enough: with the last row ending at 170 and 120 pixels visible, the
    // offset is 50.
    EXPECT_EQ (170 - 120, viewport->getViewPositionY()) << "its bottom meets the visible bottom";
    EXPECT_EQ (0, viewport->getViewPositionX());
    EXPECT_GT (model.scrolls, scrollsBefore) << "the model hears about the scroll";

    grid.selectItemInternal (1, false, true);
    EXPECT_EQ (0, viewport->getViewPositionY()) << "its top meets the visible top";

    GridView unsized ("unsized", &model);
    unsized.updateContent();
    unsized.selectItemInternal (9, false, true);
    EXPECT_EQ (0, unsized.getViewport()->getViewPositionY()) << "a grid without a size never scrolls";
}

TEST_F (GridViewTest, ModelDestroyedWhileAttachedCountsAsNone)
{
    // Held by pointer so that it can be destroyed before the grid that uses it.
    auto owned = std::make_unique<TestModel>();
    owned->count = 3;
    GridView local ("local", owned.get());
    local.setSize (300, 300);
    local.updateContent();
    ASSERT_EQ (3, local.getNumItems());

    // No setModel (nullptr) comes first: the grid itself must notice that the model is gone. The
    // next updateContent then removes the three items.
    owned.reset();
    EXPECT_EQ (nullptr, local.getModel());
    local.updateContent();
    EXPECT_EQ (0, local.getNumItems());
    EXPECT_FALSE (local.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
}

TEST_F (GridViewTest, ExposesAnAccessibleListOfItems)
{
    grid.multipleSelection = true;
    makeFourColumns();
    // JUCE creates accessibility handlers only for components inside a native window, so without
    // this the handler would be null.
    grid.addToDesktop (0);
    grid.setVisible (true);

    auto* handler = grid.getAccessibilityHandler();
    ASSERT_NE (nullptr, handler);
    auto* table = handler->getTableInterface();
    ASSERT_NE (nullptr, table);
    EXPECT_EQ (10, table->getNumRows());
    // To assistive tools the grid is a list with one row per item, although it shows four items
    // side by side.
    EXPECT_EQ (1, table->getNumColumns());

    auto* row = table->getRowHandler (3);
    ASSERT_NE (nullptr, row);
    // The row's handler belongs to the grid's holder, not to the component the model made.
    EXPECT_EQ (grid.getItemComponent (3), &row->getComponent());
    // Titles count from 1 while rows count from 0.
    EXPECT_EQ (juce::String ("Item 4"), row->getTitle());
    ASSERT_TRUE (table->getRowSpan (*row).hasValue());
    EXPECT_EQ (3, table->getRowSpan (*row)->begin);
    EXPECT_EQ (handler, row->getCellInterface()->getTableHandler());
    EXPECT_TRUE (row->getCurrentState().isMultiSelectable());
    EXPECT_FALSE (row->getCurrentState().isSelected());

    // The action changes the same selection that mouse and keys use, and the row's state is read
    // from it afterwards.
    ASSERT_TRUE (row->getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_EQ ((std::vector<int> { 3 }), selection());
    EXPECT_TRUE (row->getCurrentState().isSelected());

    // The model grows before the owner updates the grid: rows without an item have no handler.
    model.count = 12;
    // The row count comes from the model, whereas handlers come from the ten holders the grid has
    // built, so the two differ until updateContent.
    EXPECT_EQ (12, table->getNumRows());
    EXPECT_EQ (nullptr, table->getRowHandler (11));

    grid.removeFromDesktop();
}
} // namespace
