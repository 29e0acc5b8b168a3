// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/IconTextEditor.h"

#include "Gui/Icons.h"

namespace Talvo
{
// Paints a frame and icon around a text editor, in colours looked up from the editor itself. The
// constructor makes the editor child 0; layout and text changes treat child 1, if present, as the
// right-hand control. Child order therefore matters, and adding that control does not itself run
// the layout.
IconTextEditor::IconTextEditor (const juce::String& key) : iconKey (key)
{
    editor.temporaryFocus = false;
    // A click on the icon cell focuses the editor (mouseDown): it must not count as a click outside it.
    editor.clickArea = [this] { return getScreenBounds(); };
    editor.setWantsKeyboardFocus (true);
    editor.addListener (this);
    addAndMakeVisible (editor);
}

IconTextEditor::~IconTextEditor()
{
    editor.removeListener (this);
}

void IconTextEditor::paint (juce::Graphics& g)
{
    g.fillAll (editor.findColour (juce::TextEditor::backgroundColourId));

    if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (juce::Rectangle<float> (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f), 2.0f);
    }

    const auto s = (float) getIconSize();
    // A cell of side 30 gives an 18 by 18 square at (6, 6). It is a named variable because
    // getIconPath writes the reduced bounds back into it.
    juce::Rectangle<float> area (0.2f * s, 0.2f * s, 0.6f * s, 0.6f * s);
    g.setColour (editor.findColour (juce::TextEditor::textColourId));
    g.fillPath (getIconPath (iconKey, area, juce::RectanglePlacement::centred, 0.0f));
}

void IconTextEditor::resized()
{
    const auto s = getIconSize();
    const auto w = getWidth();
    auto* extra = getNumChildComponents() > 1 ? getChildComponent (1) : nullptr;
    // At 200 by 30 with a second control, the editor gets x 30, width 140 and height 26; both jmax
    // calls keep tiny sizes from going negative.
    editor.setBounds (s, 2, juce::jmax (0, w - (extra != nullptr ? 2 * s : s)), juce::jmax (s, 4) - 4);
    if (extra != nullptr)
        extra->setBounds (w - s, 0, s, s);
}

void IconTextEditor::mouseDown (const juce::MouseEvent&)
{
    editor.grabKeyboardFocus();
}

void IconTextEditor::focusGained (FocusChangeType)
{
    repaint();
}

void IconTextEditor::focusLost (FocusChangeType)
{
    repaint();
}

void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
{
    if (getNumChildComponents() > 1)
        getChildComponent (1)->repaint();
}
} // namespace Talvo
