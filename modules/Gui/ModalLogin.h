// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/Cover.h"
#include "Gui/IconTextEditor.h"
#include "Gui/Modal.h"

#include <functional>

namespace Talvo
{
/** The account sign-in dialog: a user icon, an e-mail and a password field, a button that reveals the password, a
    submit button, an error box with a button that saves the support information to the Desktop, and a busy cover
    while the owner's sign-in request runs. The dialog checks the form of the fields itself; the request is the
    owner's (onSubmit), which reports failures through setError and enables the dialog again when it has ended: the
    dialog is busy exactly while it is disabled. Message thread only. */
class ModalLogin : public Modal, public juce::Button::Listener
{
public:
    /** The error text in a red box, laid out justified for the fields' width, in at most five lines: a longer text
        is cut and ends with an ellipsis, and the label's text is what the box shows. Takes the keyboard focus so that
        a screen reader reads the error. */
    class ErrorBox : public juce::Label
    {
    public:
        ErrorBox();
        void setErrorText (const juce::String& text, int width);
        void paint (juce::Graphics&) override;

        /** The bottom of the laid-out text, white space included; 0 without text. */
        float getTextBottom() const;

        juce::String errorText;
        juce::GlyphArrangement glyphs;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ErrorBox)
    };

    /** A button drawn as the dialog buttons are, with an optional icon. */
    class SubmitButton : public juce::Button
    {
    public:
        SubmitButton() : juce::Button ({}) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        juce::String iconKey;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubmitButton)
    };

    /** Shows or hides the password; never takes the keyboard focus. */
    class RevealButton : public juce::ToggleButton
    {
    public:
        RevealButton();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        juce::String shownIconKey, hiddenIconKey;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RevealButton)
    };

    explicit ModalLogin (int dialogWidth);
    ~ModalLogin() override;

    /** Opens the dialog with the password cleared; the focus goes to the password when an e-mail is there. */
    void show (juce::Component& parent) override;
    void grabInitialFocus() override;

    /** Shows the error under the fields, or clears it with an empty text; the dialog grows or shrinks with it. */
    void setError (const juce::String& text);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void enablementChanged() override;
    void buttonClicked (juce::Button*) override;

    /** Whether the text has the form of an e-mail address: something, "@", something, a dot, two or more of
        anything, on one line. One pass over the UTF-8 bytes, so any length answers at once. */
    static bool isValidEmail (const juce::String&);
    static bool isValidPassword (const juce::String& password) { return password.length() >= 8; }

    std::function<void()> onSubmit;
    juce::Colour coverBackground { 0xe0404040 };
    const int dialogWidth;
    const int fieldWidth;
    juce::String busyText;
    ErrorBox errorBox;
    IconTextEditor emailField;
    IconTextEditor passwordField;
    RevealButton revealButton;
    SubmitButton submitButton;
    SubmitButton saveLogButton;
    Cover busyCover;

private:
    void reveal();
    void saveLog();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
};
} // namespace Talvo
