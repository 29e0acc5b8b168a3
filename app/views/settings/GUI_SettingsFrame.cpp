// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_SettingsFrame.h"
#include "views/settings/GUI_SettingsFamilies.h"
#include "views/settings/GUI_SettingsHeader.h"
#include "views/settings/GUI_SettingsOptions.h"
#include "views/settings/GUI_SettingsPaths.h"

namespace
{
/** The first component of the class below the parent: its children in order first, then each child's descendants
    in turn by the same rule. */
template <class ComponentClass>
ComponentClass* findDescendant (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<ComponentClass*> (child))
            return found;
    for (auto* child : parent.getChildren())
        if (auto* found = findDescendant<ComponentClass> (*child))
            return found;
    return nullptr;
}

// The grid's gap settings and layoutItems() share this distance, which also goes above the first
// row.
constexpr int rowGap = 35;
constexpr int widestRow = 650;
constexpr int gridWidthForWidestRow = 670; // narrower grids give their rows 20 px less than themselves
} // namespace

GUI_SettingsFrame::GUI_SettingsFrame (Talvo::JsonFile& s, Controller& c, ProductManager& m)
    : settings (s), controller (c), productManager (m)
{
    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (12);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.horizontalGap = rowGap;
    grid.verticalGap = rowGap;

    grid.setModel (this);
    addAndMakeVisible (grid);
    productManager.addListener (this);
}

GUI_SettingsFrame::~GUI_SettingsFrame()
{
    // No notification may reach a half-destroyed frame; the grid then goes before the model it shows.
    productManager.removeListener (this);
    // Drops a layout check that a row's resize has queued but that has not run yet.
    cancelPendingUpdate();
    // The rows still hold the frame as their listener, so they are detached before the members and
    // bases go. An index may have no row yet, hence the null check.
    for (int i = 0; i < getNumItems(); ++i)
        if (auto* row = grid.getComponentForItem (i))
            row->removeComponentListener (this);
}

juce::Component* GUI_SettingsFrame::refreshComponentForItem (int index, bool, juce::Component* existing)
{
    // Makes the row of the index's class, unless the existing one already is one; only a new folder row fills itself.
    const auto reuseOrMake = [this, existing] (auto make, auto fill) -> juce::Component*
    {
        using Row = std::remove_pointer_t<decltype (make())>;
        // The cast gives null both for no component and for one of another class, so both cases go
        // on to make a new row.
        if (auto* row = dynamic_cast<Row*> (existing))
            return row;
        // A component that is not reused must be freed here, because only the returned one goes
        // back to the grid. Deleting null does nothing.
        delete existing;
        auto* row = make();
        // Filling comes before listening, so the height that a new row gives itself here does not
        // queue a layout check.
        fill (*row);
        row->addComponentListener (this);
        return row;
    };
    const auto nothing = [] (auto&) {};

    juce::Component* row = nullptr;
    switch (index)
    {
        case 0: row = reuseOrMake ([] { return new GUI_SettingsHeader(); }, nothing); break;
        case 1:
            row = reuseOrMake ([this] { return new GUI_SettingsPaths (settings, controller, productManager); },
                               [] (GUI_SettingsPaths& paths) { paths.refreshPaths(); });
            break;
        case 2:
            row = reuseOrMake ([this] { return new GUI_SettingsFamilies (controller, productManager); },
                               [] (GUI_SettingsFamilies& families) { families.rebuild(); });
            break;
        case 3:
            row = reuseOrMake ([this] { return new GUI_SettingsOptions (settings, productManager); }, nothing);
            break;
        // An index outside 0 to 3 has no row, and whatever was there is deleted rather than handed
        // back.
        default: delete existing; return nullptr;
    }

    // Only the width is set; the height stays the row's own. A grid of 600 px gives 580, one of
    // 669 gives 649, and from 670 on it stays 650. Below 20 px the result is held at 0.
    const int g = grid.getWidth();
    row->setSize (std::max (0, g < gridWidthForWidestRow ? g - 20 : widestRow), row->getHeight());
    return row;
}

bool GUI_SettingsFrame::layoutItems()
{
    // The middle of the width left beside the scroll bar. With 812 px and a bar of 12, half is
    // 400, and a row of 650 starts at 75.
    const int half = (grid.getViewport()->getWidth() - getLookAndFeel().getDefaultScrollbarWidth()) / 2;
    int bottom = 0;
    for (int i = 0; i < getNumItems(); ++i)
    {
        auto* row = grid.getComponentForItem (i);
        auto* holder = row != nullptr ? row->getParentComponent() : nullptr;
        if (holder == nullptr)
            continue;
        // The holder is moved, not the row inside it. The first one lands at 35; if it is 74 high,
        // its bottom is 109 and the next starts at 144.
        holder->setTopLeftPosition (half - row->getWidth() / 2, grid.verticalGap + bottom);
        bottom = std::max (bottom, holder->getBottom());
    }
    return true;
}

void GUI_SettingsFrame::resized()
{
    grid.setBounds (getLocalBounds());
}

void GUI_SettingsFrame::taskStateChanged (Task task, State state, float)
{
    if (task == Task::moveContentFolder && state == State::finished)
        grid.updateContent();
}

void GUI_SettingsFrame::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Triggers that arrive before the message loop gets to run are merged into one check. Pure
    // moves need none.
    if (wasResized)
        triggerAsyncUpdate(); // the frame's own resizing of a row ends up here too: the check below tells them apart
}

void GUI_SettingsFrame::handleAsyncUpdate()
{
    // Without this check, a resize made by the update itself would ask for yet another update.
    if (isAnyRowOutOfPlace())
        grid.updateContent();
}

bool GUI_SettingsFrame::isAnyRowOutOfPlace() const
{
    // A row is in place when it fills its parent exactly from the top left corner. One that grew
    // from 169 to 300 px inside a parent of 169 is reported.
    for (int i = 0; i < numRows; ++i)
        if (auto* row = grid.getComponentForItem (i);
            row != nullptr && row->getParentComponent() != nullptr
            && row->getParentComponent()->getLocalBounds() != row->getBounds())
            return true;
    return false;
}

void GUI_SettingsFrame::resetFamilyFolders (const juce::StringArray& familyKeys)
{
    // The row is missing until the grid has made it; the call then does nothing.
    auto* families = findDescendant<GUI_SettingsFamilies> (*this);
    if (families == nullptr)
        return;

    // Keys are gathered first, so familyLines is no longer being walked when the reset starts.
    // Lines A, B, C with keys C, A, X give A, C.
    juce::StringArray lines; // in the order of the lines
    for (auto* line : families->familyLines)
        if (familyKeys.contains (line->getFamily()))
            lines.add (line->getFamily());
    families->resetToDefaults (lines);
}
