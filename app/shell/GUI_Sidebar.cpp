// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/GUI_Sidebar.h"

#include "views/IconPaths.h"
#include "views/Palette.h"

#include "Core/DataUtilities.h"
#include "Core/Logging.h"
#include "Gui/LookAndFeelWithFonts.h"

#include <algorithm>
#include <iterator>

namespace
{
// Lists the product families above a queue and a settings entry and keeps the highlight on the
// page the owner shows. A click hands an index to selectItem, which asks the owner through
// onSelect and moves the selection only if it agrees; pageShown moves it without asking. Both end
// in showSelection, which derives the toggle states from selectedIndex. After a catalogue change,
// handleAsyncUpdate rebuilds the family entries first and then selects the stored family again.
constexpr int radioGroup = 1;
// Negative, so that neither this nor the settings index can meet a family's position, which counts
// from 0.
constexpr int queueIndex = -1;
constexpr int settingsIndex = -2;
const juce::String selectedFamilyKey { "/ui/selectedFamily" };
} // namespace

// The toggle state comes before hovering, so a selected entry keeps the full fill under the mouse.
// A transparent result paints nothing. The colour used is returned for callers that draw in it on
// top, as the queue button's badge does.
juce::Colour paintSidebarEntryBackground (juce::Graphics& g, const juce::Button& button, bool highlighted, bool down,
                                          float cornerSize, juce::Colour restingColour)
{
    auto colour = restingColour;
    if (button.getToggleState())
        colour = Palette::buttonFill;
    else if (highlighted || down)
        colour = Palette::buttonFill.withMultipliedAlpha (0.5f);

    if (! colour.isTransparent())
    {
        g.setColour (colour);
        g.fillRoundedRectangle (button.getLocalBounds().toFloat(), cornerSize);
    }
    return colour;
}

//==============================================================================
GUI_Sidebar::GUI_SidebarButton::GUI_SidebarButton (const juce::String& family)
    : juce::TextButton (family), caption (Talvo::cutToShownLength (family))
{
    setTitle (caption); // the accessible name is the painted one
}

void GUI_Sidebar::GUI_SidebarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintSidebarEntryBackground (g, *this, highlighted, down, 5.0f, juce::Colours::transparentBlack);
    g.setColour (Palette::sidebarText);
    g.setFont (Talvo::getFont (getLookAndFeel(), 600, 14.0f));
    // The width is held at 0 or more: an entry narrower than its two 15 px margins would otherwise
    // get a negative one.
    g.drawText (caption, juce::Rectangle<int> (15, 0, juce::jmax (0, getWidth() - 30), getHeight()),
                juce::Justification::centredLeft, false);
}

//==============================================================================
GUI_SettingsButton::GUI_SettingsButton() : juce::TextButton ("Settings")
{
    setToggleable (true);
}

void GUI_SettingsButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), middle = (float) getHeight() / 2.0f;
    paintSidebarEntryBackground (g, *this, highlighted, down, 5.0f, juce::Colours::transparentBlack);
    g.setColour (Palette::sidebarText);
    g.fillPath (IconPaths::settings,
                IconPaths::settings.getTransformToScaleToFit (10.0f, middle - 10.0f, 20.0f, 20.0f, true));
    g.setFont (Talvo::getFont (getLookAndFeel(), 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, middle - 10.0f, w - 40.0f, 20.0f),
                juce::Justification::centredLeft, false);
}

//==============================================================================
GUI_Sidebar::GUI_Sidebar (Talvo::JsonFile& settingsToUse, ProductManager& manager, ProgressFormatter& formatterToUse,
                          SelectionCallback selectionCallback)
    : settings (settingsToUse), productManager (manager), formatter (formatterToUse),
      queueButton (formatterToUse, "Queued..."), onSelect (std::move (selectionCallback))
{
    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (FocusContainerType::focusContainer);

    // Toggleable, but a click does not toggle them: selectItem alone sets every entry's toggle state, once the
    // owner has accepted the page. A toggling click would light the entry up before that and report a click of the
    // entry it turned off.
    for (auto* entry : std::initializer_list<juce::Button*> { &queueButton, &settingsButton })
    {
        entry->setRadioGroupId (radioGroup, juce::sendNotification);
        entry->setToggleable (true);
        addAndMakeVisible (entry);
    }
    queueButton.onClick = [this] { selectItem (queueIndex); };
    settingsButton.onClick = [this] { selectItem (settingsIndex); };

    productManager.addListener (this);
}

GUI_Sidebar::~GUI_Sidebar()
{
    productManager.removeListener (this);
}

void GUI_Sidebar::handleAsyncUpdate()
{
    // Must come first: selectItem looks the family up among the buttons made here.
    build();

    // A family the catalogue no longer holds, or none stored, falls back to the first entry. With no family at all
    // the owner still hears index 0 (its page of an empty catalogue); nothing is highlighted or stored then.
    const auto stored = settings.get (selectedFamilyKey, juce::String());
    const auto& families = productManager.getFamilies();
    const auto found = std::find (families.begin(), families.end(), stored);
    // The position in the list is the index: with the third family stored this selects 2.
    selectItem (found != families.end() && stored.isNotEmpty() ? (int) std::distance (families.begin(), found) : 0);
}

void GUI_Sidebar::build()
{
    familyButtons.clear();

    const auto& families = productManager.getFamilies();
    for (size_t i = 0; i < families.size(); ++i)
    {
        auto* entry = familyButtons.add (new GUI_SidebarButton (families[i]));
        // Lit only for now, and before the entry has a parent, so no other entry is turned off by
        // it. The selectItem call after the build sets the final states.
        entry->setToggleState (i == 0, juce::dontSendNotification);
        entry->setRadioGroupId (radioGroup, juce::sendNotification);
        entry->setToggleable (true);
        const auto position = (int) i;
        entry->onClick = [this, position] { selectItem (position); };
        addAndMakeVisible (entry);
    }
    // The sidebar's own size has not changed, so nothing else would place the new entries.
    resized();
}

// Takes a family's position, queueIndex or settingsIndex. The callback's true means that the page
// was accepted; a missing callback counts as a refusal.
void GUI_Sidebar::selectItem (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (onSelect != nullptr);

    // The callback may delete this sidebar, so no member is touched after it until the pointer has
    // been checked.
    juce::Component::SafePointer<GUI_Sidebar> self (this);
    const auto changed = onSelect != nullptr && onSelect (index);
    if (self == nullptr)
        return;

    if (changed)
    {
        selectedIndex = index;
        // Keeps out the two negative indices, and index 0 when there is no family and so no button
        // to read.
        if (juce::isPositiveAndBelow (index, familyButtons.size()))
        {
            // The button's text is the full family, unlike the caption, which may be cut;
            // handleAsyncUpdate compares it with the catalogue's families.
            settings.set (selectedFamilyKey, familyButtons[index]->getButtonText());
            settings.saveInBackground();
        }
    }
    // Also after a refusal: a rebuild may have highlighted an entry whose page is not the one shown.
    showSelection();
}

// For a page change that did not start here: the owner is not asked again, and the stored family
// stays as it was.
void GUI_Sidebar::pageShown (int index)
{
    selectedIndex = index;
    showSelection();
}

void GUI_Sidebar::showSelection()
{
    // Before the first accepted page there is no index, and every entry is off.
    const auto isSelected = [this] (int index) { return selectedIndex.has_value() && *selectedIndex == index; };
    // Sent without notification, so that setting the states does not count as clicks and lead back
    // into selectItem.
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setToggleState (isSelected (i), juce::dontSendNotification);
    queueButton.setToggleState (isSelected (queueIndex), juce::dontSendNotification);
    settingsButton.setToggleState (isSelected (settingsIndex), juce::dontSendNotification);
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    // No background: the window draws the sidebar band behind it.
    g.setColour (Palette::sidebarText);
    g.fillPath (IconPaths::logoMark, IconPaths::logoMark.getTransformToScaleToFit (59.0f, 42.0f, 49.0f, 49.0f, true));
    g.fillPath (IconPaths::logoWordmark,
                IconPaths::logoWordmark.getTransformToScaleToFit (59.0f, 94.64f, 50.0f, 14.36f, true));
}

void GUI_Sidebar::resized()
{
    const auto h = getHeight();
    // Entries 39 high every 44 px leave gaps of 5; the third one starts at 145 + 88 = 233.
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setBounds (11, 145 + 44 * i, 146, 39);
    // Measured from the bottom edge: at a height of 600 the queue entry spans 471 to 538 and the
    // settings entry 543 to 582. A long family list is not kept clear of them.
    queueButton.setBounds (11, h - 129, 146, 67);
    settingsButton.setBounds (11, h - 57, 146, 39);
}
