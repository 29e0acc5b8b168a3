// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Talvo
{
/** The module's single-line text editor: its font and indents follow its height, it gives up the keyboard focus
    when the user clicks anywhere outside it or presses Return or Escape, and how a click gives it the focus is
    configurable (focusOnDoubleClick, temporaryFocus). Message thread only. */
class TextEditorEx : public juce::TextEditor
{
public:
    /** Hears every mouse-down of the application and takes the focus from the editor when it lands outside the
        editor's click area. */
    class ClickoutSideListener : public juce::MouseListener
    {
    public:
        explicit ClickoutSideListener (TextEditorEx& e);
        ~ClickoutSideListener() override;
        void mouseDown (const juce::MouseEvent&) override;

    private:
        TextEditorEx& editor;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickoutSideListener)
    };

    explicit TextEditorEx (const juce::String& componentName = {}, juce::juce_wchar passwordCharacter = 0);
    ~TextEditorEx() override;

    void resized() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void returnPressed() override;
    void escapePressed() override;

    /** The caret a little shorter than the line: height less height / 15. */
    juce::Rectangle<int> getCaretRectangleForCharIndex (int index) const override;

    /** In screen coordinates; a click outside it takes the focus from the editor. The editor's own bounds unless
        an owner sets something else. */
    std::function<juce::Rectangle<int>()> clickArea;

    bool autoFontSize = true;       ///< a single-line editor's font is 0.75 of its height
    bool focusOnDoubleClick = true; ///< a double click starts editing; a single click only does what JUCE does
    bool temporaryFocus = true;     ///< a click focuses the editor without making it want the focus for good

private:
    void applyKeyboardFocusRule();
    void reapplyFont();

    ClickoutSideListener clickOutside { *this };
    bool hasFocus = false;
    bool mouseDownInside = false;
    std::optional<bool> initialWantsFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
};

} // namespace Talvo
