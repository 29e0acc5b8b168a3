// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/TextEditorEx.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The search field of a family page's expansion header: a one-line editor on a rounded translucent box with a
    magnifier icon, and a clear button that shows while there is text. Every change of the text reaches the page
    through onTextChanged. The text is plain text: it is looked for as it stands (see matches), so no character
    and no length of text has a meaning of its own or can fail. Message thread only. */
class GUI_SearchBox : public juce::Component, public juce::TextEditor::Listener
{
public:
    /** The small cross that empties the search. */
    class ClearButton : public juce::TextButton
    {
    public:
        ClearButton() = default;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClearButton)
    };

    GUI_SearchBox();
    ~GUI_SearchBox() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the clear button exactly while there is text, then tells the page. */
    void textEditorTextChanged (juce::TextEditor&) override;

    /** True when the display name holds the search text, ignoring case, with no-break spaces read as blanks on
        both sides. Every character stands for itself ("*", "?", "(" and "\\" too); an empty search matches every
        name. */
    static bool matches (const juce::String& displayName, const juce::String& searchText);

    /** The page's product filter with the search text taken as plain text: the product manager sets every
        product's visible flag by the mode, then a product whose name does not hold the text (matches) is hidden
        as well. Nobody is notified. Message thread. */
    static void filterProducts (ProductManager& manager, const juce::String& searchText, int mode);

    std::function<void (const juce::String&)> onTextChanged; // set by the page
    Talvo::TextEditorEx editor;
    ClearButton clearButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SearchBox)
};
