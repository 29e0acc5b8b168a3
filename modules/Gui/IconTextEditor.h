// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/TextEditorEx.h"

namespace Talvo
{
/** A TextEditorEx framed by a square icon cell on the left, with room for one more control at the right end (the
    sign-in dialog's reveal button). Message thread only. */
class IconTextEditor : public juce::Component, public juce::TextEditor::Listener
{
public:
    explicit IconTextEditor (const juce::String& iconKey);
    ~IconTextEditor() override;

    /** The side of the icon cell (and of the right-hand control's cell): the height. */
    virtual int getIconSize() const { return getHeight(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    TextEditorEx editor;
    juce::String iconKey;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
};
} // namespace Talvo
