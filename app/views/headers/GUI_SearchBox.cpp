// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_SearchBox.h"

#include "views/IconPaths.h"
#include "views/Palette.h"

namespace
{
// Draws a search field and decides which products its text leaves visible. Typing and clearing
// take one path: the editor reports to textEditorTextChanged, which updates the clear button and
// passes the text on through onTextChanged. The filtering is static and keeps no state of the box,
// so it works from the manager, text and mode it is given. It runs in two passes, first the
// manager's own filter by mode, then a narrowing by name through matches.
juce::String withPlainSpaces (const juce::String& text)
{
    // 0xa0 is the no-break space. It is swapped one for one, so a name holding it is still found
    // by a text typed with an ordinary blank.
    return text.replaceCharacter (0xa0, ' ');
}
} // namespace

void GUI_SearchBox::ClearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto colour = Palette::controlForeground;
    if (highlighted || down)
        colour = colour.brighter (0.2f);
    g.setColour (colour);

    // The cross takes the magnifier's frame, so that both icons of the box come out the same size.
    const auto area = getLocalBounds().toFloat();
    g.fillPath (IconPaths::clear,
                IconPaths::search.getTransformToScaleToFit (area, true, juce::Justification::centred));
}

GUI_SearchBox::GUI_SearchBox()
{
    editor.setName ("search");
    editor.setDescription ("search");
    editor.setJustification (juce::Justification::centredLeft);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::textColourId, Palette::controlForeground);
    editor.setTextToShowWhenEmpty ("search all expansions", Palette::controlForeground.withAlpha (0.5f));
    editor.addListener (this);
    editor.setBounds (62, 10, 409, 27);
    addAndMakeVisible (editor);

    clearButton.setName ("clear search");
    clearButton.setButtonText ("search search");
    clearButton.setDescription ("search search");
    clearButton.setSize (20, 20);
    // The second argument asks for a change message, so clearing ends in textEditorTextChanged
    // like typing does: the button hides itself and the page hears the empty text.
    clearButton.onClick = [this] { editor.setText ({}, true); };
    // Added without being shown, since the editor starts empty; the first text change that leaves
    // text makes it visible.
    addChildComponent (clearButton);
}

GUI_SearchBox::~GUI_SearchBox()
{
    // The editor is a member and is destroyed after this body, so it is told to forget this
    // listener while both are still whole.
    editor.removeListener (this);
}

void GUI_SearchBox::paint (juce::Graphics& g)
{
    g.setColour (Palette::controlBackground);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    g.setColour (Palette::controlForeground);
    g.fillPath (IconPaths::search, IconPaths::search.getTransformToScaleToFit ({ 30.0f, 15.5f, 16.0f, 16.0f }, true,
                                                                               juce::Justification::centred));
}

void GUI_SearchBox::resized()
{
    clearButton.setTopRightPosition (getWidth() - 20, 15);
}

void GUI_SearchBox::textEditorTextChanged (juce::TextEditor&)
{
    const auto text = editor.getText();
    clearButton.setVisible (text.isNotEmpty());
    // The page may not have set a callback yet, and calling an empty std::function throws.
    if (onTextChanged)
        onTextChanged (text);
}

bool GUI_SearchBox::matches (const juce::String& displayName, const juce::String& searchText)
{
    // A plain search, not a pattern: a wildcard match of the typed text would give "*" and "?" a meaning and
    // take time that grows without bound with the number of "*" in it.
    return withPlainSpaces (displayName).containsIgnoreCase (withPlainSpaces (searchText));
}

void GUI_SearchBox::filterProducts (ProductManager& manager, const juce::String& searchText, int mode)
{
    JUCE_ASSERT_MESSAGE_THREAD

    manager.filterProducts ({}, mode); // the mode alone: the empty text matches every name
    if (searchText.isEmpty())
        return;

    for (const auto id : manager.getProductIds())
    {
        auto& product = manager.getProduct (id);
        // This pass only ever hides: a product the mode has already hidden stays hidden even when
        // its name matches, and its name is not compared at all.
        if (product.visible && ! matches (product.displayName, searchText))
            product.visible = false;
    }
}
