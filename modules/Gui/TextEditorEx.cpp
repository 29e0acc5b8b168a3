// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/TextEditorEx.h"

#include "Gui/IconTextEditor.h"
#include "Gui/LookAndFeel.h"

namespace Talvo
{
// Ties a JUCE text editor's font, indents and keyboard focus to its height, look-and-feel and the
// mouse. A press is noted in mouseDown, and mouseUp or mouseDoubleClick then grabs the focus, as
// focusOnDoubleClick and temporaryFocus decide. The focus callbacks keep hasFocus current and tell
// a direct parent that is an IconTextEditor. A desktop-wide listener, registered while the editor
// exists, gives the focus away on a press outside clickArea.
TextEditorEx::ClickoutSideListener::ClickoutSideListener (TextEditorEx& e) : editor (e)
{
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

TextEditorEx::ClickoutSideListener::~ClickoutSideListener()
{
    // The desktop holds a plain pointer to this listener, which would dangle without this call.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
{
    // An empty clickArea must not be called, so the editor's own screen bounds stand in for it.
    const auto area = editor.clickArea ? editor.clickArea() : editor.getScreenBounds();
    if (! area.contains (e.getScreenPosition()))
        editor.giveAwayKeyboardFocus();
}

TextEditorEx::TextEditorEx (const juce::String& componentName, juce::juce_wchar passwordCharacter)
    : juce::TextEditor (componentName, passwordCharacter)
{
    setSelectAllWhenFocused (true);
    setWantsKeyboardFocus (false);
    setJustification (juce::Justification::centredLeft);
    setBorder ({ 0, 0, 0, 0 });
    clickArea = [this] { return getScreenBounds(); };
}

TextEditorEx::~TextEditorEx() = default;

void TextEditorEx::reapplyFont()
{
    applyFontToAllText (getFont(), true);
}

void TextEditorEx::resized()
{
    juce::TextEditor::resized();

    // Integer arithmetic: a height of 40 gives a = 5, so a left indent of 7 and a top indent of 5.
    const auto a = (int) ((float) getHeight() * 0.125f);
    setIndents (a + a / 2, a);

    if (! isMultiLine() && autoFontSize)
        applyFontToAllText (getFont().withHeight ((float) getHeight() * 0.75f), true);
}

void TextEditorEx::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();

    if (! isMultiLine() && autoFontSize)
    {
        auto& lf = getLookAndFeel();
        const auto height = (float) getHeight() * 0.75f;
        if (auto* withFonts = dynamic_cast<LookAndFeelWithFonts*> (&lf))
            applyFontToAllText (withFonts->getFont (height), true);
        else
            applyFontToAllText (juce::Font (height), true);
    }

    applyKeyboardFocusRule();
}

void TextEditorEx::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    applyKeyboardFocusRule();
}

void TextEditorEx::applyKeyboardFocusRule()
{
    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    if (lf == nullptr)
        return;

    // Remembered once, before the line below overwrites the flag; read again later, it could
    // return our own true and the editor would never go back to refusing focus.
    if (! initialWantsFocus.has_value())
        initialWantsFocus = getWantsKeyboardFocus();
    setWantsKeyboardFocus (lf->isKeyboardFocusEnabled() || *initialWantsFocus);
}

void TextEditorEx::mouseDown (const juce::MouseEvent& e)
{
    mouseDownInside = e.eventComponent == this;
    juce::TextEditor::mouseDown (e);
}

void TextEditorEx::mouseUp (const juce::MouseEvent& e)
{
    if (! mouseDownInside)
        return;

    if (focusOnDoubleClick)
    {
        juce::TextEditor::mouseUp (e);
        return;
    }

    // Reached only with focusOnDoubleClick off; a release outside the editor does not focus it.
    if (temporaryFocus && ! getWantsKeyboardFocus() && hitTest (e.getPosition().x, e.getPosition().y))
    {
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        setWantsKeyboardFocus (false);
    }
}

void TextEditorEx::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! mouseDownInside)
        return;

    if (focusOnDoubleClick && ! hasFocus)
    {
        // JUCE gives the focus only to a component that wants it, so the flag is raised for the
        // grab; afterwards it stays up only without temporaryFocus.
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        setWantsKeyboardFocus (! temporaryFocus);
        return;
    }

    // Once the editor has the focus, a double click selects text as in JUCE.
    juce::TextEditor::mouseDoubleClick (e);
}

void TextEditorEx::focusGained (FocusChangeType cause)
{
    reapplyFont();
    juce::TextEditor::focusGained (cause);
    hasFocus = true;
    if (auto* frame = dynamic_cast<IconTextEditor*> (getParentComponent()))
        frame->focusGained (cause);
}

void TextEditorEx::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    hasFocus = false;
    setHighlightedRegion ({ 0, 0 });
    reapplyFont();
    if (auto* frame = dynamic_cast<IconTextEditor*> (getParentComponent()))
        frame->focusLost (cause);
}

void TextEditorEx::returnPressed()
{
    juce::TextEditor::returnPressed();
    juce::Component::unfocusAllComponents();
}

void TextEditorEx::escapePressed()
{
    juce::TextEditor::escapePressed();
    juce::Component::unfocusAllComponents();
}

juce::Rectangle<int> TextEditorEx::getCaretRectangleForCharIndex (int index) const
{
    const auto r = juce::TextEditor::getCaretRectangleForCharIndex (index);
    // A height of 30 becomes 28; below 15 the integer division gives 0 and the caret keeps its
    // full height.
    return r.withHeight (juce::jmax (0, r.getHeight() - r.getHeight() / 15));
}
} // namespace Talvo
