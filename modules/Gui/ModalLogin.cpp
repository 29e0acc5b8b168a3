// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/ModalLogin.h"

#include "Core/DataUtilities.h"
#include "Core/LoggingWindow.h"
#include "Gui/Icons.h"
#include "Gui/LookAndFeel.h"

namespace Talvo
{
namespace
{
    const juce::Colour errorColour { 0xffff3525 };
    const juce::Colour cornflower { 0xff6495ed };
    const juce::juce_wchar bullet = 0x2022;

    /** The error box shows at most this many lines: with them the dialog still fits a small screen. */
    constexpr int maximumErrorLines = 5;

    /** The text laid out as the error box shows it, for lines of the width. */
    juce::GlyphArrangement layOutError (const juce::String& text, int width)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addJustifiedText (juce::Font (20.0f), text, 8.0f, 20.0f, (float) (width - 16),
                                 juce::Justification::horizontallyJustified);
        return glyphs;
    }

    int countLines (juce::GlyphArrangement glyphs) // JUCE reads a glyph only through a non-const arrangement
    {
        int lines = 0;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            if (i == 0 || glyphs.getGlyph (i).getBaselineY() != glyphs.getGlyph (i - 1).getBaselineY())
                ++lines;
        return lines;
    }

    /** The first n characters of the text, its trailing blanks dropped, and an ellipsis. */
    juce::String beginningOf (const juce::String& text, int n)
    {
        return text.substring (0, n).trimEnd() + juce::String::charToString ((juce::juce_wchar) 0x2026);
    }
} // namespace

ModalLogin::ErrorBox::ErrorBox()
{
    setWantsKeyboardFocus (true);
}

void ModalLogin::ErrorBox::setErrorText (const juce::String& text, int width)
{
    // A service's error may be of any length. It is cut before it is laid out, and one that still needs more lines
    // than the box shows ends with an ellipsis on its last line: the dialog keeps its controls on the screen.
    auto shown = cutToShownLength (text);
    glyphs = layOutError (shown, width);
    if (countLines (glyphs) > maximumErrorLines)
    {
        // The longest beginning that fits with the ellipsis: the ellipsis alone does, the whole text does not.
        int fits = 0, tooLong = shown.length();
        while (tooLong - fits > 1)
        {
            const auto n = (fits + tooLong) / 2;
            if (countLines (layOutError (beginningOf (shown, n), width)) <= maximumErrorLines)
                fits = n;
            else
                tooLong = n;
        }
        shown = beginningOf (shown, fits);
        glyphs = layOutError (shown, width);
    }

    setText (shown, juce::dontSendNotification);
    errorText = shown;
}

float ModalLogin::ErrorBox::getTextBottom() const
{
    return errorText.isEmpty() ? 0.0f : juce::jmax (0.0f, glyphs.getBoundingBox (0, -1, true).getBottom());
}

void ModalLogin::ErrorBox::paint (juce::Graphics& g)
{
    if (errorText.isEmpty())
        return;

    g.setColour (errorColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    g.setColour (errorColour.interpolatedWith (juce::Colours::black, 0.93f));
    glyphs.draw (g);
}

void ModalLogin::SubmitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawDialogButton (g, *this, highlighted, down, iconKey);
}

ModalLogin::RevealButton::RevealButton() : shownIconKey (IconKeys::solidEye), hiddenIconKey (IconKeys::solidEyeSlash)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
{
    auto* login = findParentComponentOfClass<ModalLogin>();
    const auto background = login != nullptr ? login->backgroundColour : juce::Colour (48, 48, 56);
    const auto m = (float) juce::jmin (getWidth(), getHeight());
    const auto shown = getToggleState();
    auto area = getLocalBounds().toFloat().reduced ((shown ? 0.23f : 0.2f) * m);
    g.setColour (background.contrasting (0.7f));
    g.fillPath (getIconPath (shown ? shownIconKey : hiddenIconKey, area, juce::RectanglePlacement::centred, 0.0f));
}

ModalLogin::ModalLogin (int width)
    : dialogWidth (width), fieldWidth (width - 160), emailField (IconKeys::solidUser),
      passwordField (IconKeys::solidLock)
{
    const auto b = backgroundColour;
    for (auto* field : { &emailField, &passwordField })
    {
        auto& editor = field->editor;
        editor.setName (field == &emailField ? "Email" : "Password");
        editor.setColour (juce::TextEditor::backgroundColourId, b.darker (0.3f));
        editor.setColour (juce::TextEditor::textColourId, b.contrasting (0.7f));
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, cornflower);
        editor.setColour (juce::TextEditor::highlightColourId, cornflower);
        editor.setColour (juce::CaretComponent::caretColourId, cornflower);
        editor.setColour (juce::TextEditor::highlightedTextColourId, b.darker (0.2f));
        editor.setSelectAllWhenFocused (false);
        editor.setEscapeAndReturnKeysConsumed (false); // Return reaches the dialog
        editor.focusOnDoubleClick = false;
        editor.temporaryFocus = false;
        editor.setWantsKeyboardFocus (true);
    }
    passwordField.editor.setPasswordCharacter (bullet);

    submitButton.setWantsKeyboardFocus (true);
    submitButton.iconKey = IconKeys::loginKey;
    submitButton.addListener (this);
    setTitle ("Login Dialog");
    setDescription ("Login Dialog");
    emailField.editor.setTitle ("email");
    passwordField.editor.setTitle ("password");

    revealButton.onClick = [this] { reveal(); };
    passwordField.addAndMakeVisible (revealButton);

    saveLogButton.setButtonText ("Save log file to Desktop");
    saveLogButton.onClick = [this] { saveLog(); };

    addAndMakeVisible (emailField);
    addAndMakeVisible (passwordField);
    addChildComponent (errorBox);
    addChildComponent (saveLogButton);
    addAndMakeVisible (submitButton);
    busyCover.setBounds (0, 0, dialogWidth, 580);
    addChildComponent (busyCover);

    submitButton.setSize (0, 35);
    buttons.add (&submitButton);
    setSize (dialogWidth, 580);
}

ModalLogin::~ModalLogin()
{
    submitButton.removeListener (this);
}

void ModalLogin::show (juce::Component& parentComponent)
{
    Modal::show (parentComponent);
    passwordField.editor.setText ({}, false);
    (emailField.editor.isEmpty() ? emailField.editor : passwordField.editor).grabKeyboardFocus();
}

void ModalLogin::grabInitialFocus()
{
    if (errorBox.getText().isNotEmpty())
        errorBox.grabKeyboardFocus();
    else
        (emailField.editor.isEmpty() ? emailField.editor : passwordField.editor).grabKeyboardFocus();
}

void ModalLogin::setError (const juce::String& text)
{
    errorBox.setErrorText (text, fieldWidth);
    auto height = 580;

    if (text.isNotEmpty())
    {
        const auto boxHeight = (int) errorBox.getTextBottom() + 4;
        errorBox.setBounds (80, 490, fieldWidth, boxHeight);
        errorBox.setVisible (true);
        saveLogButton.setBounds (80, errorBox.getBottom() + 10, 200, 30);
        saveLogButton.setVisible (true);
        height = boxHeight + 610;
    }
    else
    {
        errorBox.setBounds ({});
        errorBox.setVisible (false);
        saveLogButton.setBounds ({});
        saveLogButton.setVisible (false);
    }

    centreWithSize (dialogWidth, height);
}

void ModalLogin::paint (juce::Graphics& g)
{
    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    if (lf != nullptr)
        lf->drawModalBackground (g, *this, wrapper.cornerRadius);

    // Each part only where the repainted area reaches it: the busy cover repaints its arc 60 times a second.
    juce::Rectangle<float> iconArea ((float) (dialogWidth / 2 - 75), 95.0f, 150.0f, 150.0f);
    if (g.clipRegionIntersects (iconArea.getSmallestIntegerContainer()))
    {
        g.setColour (backgroundColour.interpolatedWith (juce::Colours::white, 0.3f));
        g.fillPath (getIconPath (IconKeys::loginUserCircle, iconArea, juce::RectanglePlacement::centred, 0.0f));
    }

    g.setColour (backgroundColour.contrasting (0.5f));
    g.setFont (Talvo::getFont (getLookAndFeel(), 20.0f));
    for (auto* child : getChildren())
    {
        if (auto* field = dynamic_cast<IconTextEditor*> (child))
        {
            const juce::Rectangle<int> label (field->getX(), field->getY() - 24, field->getWidth(), 24);
            if (g.clipRegionIntersects (label))
                g.drawText (field->editor.getName(), label, juce::Justification::topLeft, false);
        }
    }
}

void ModalLogin::resized()
{
    Modal::resized();
    emailField.setBounds (80, 300, fieldWidth, 50);
    passwordField.setBounds (80, 400, fieldWidth, 50);
}

bool ModalLogin::keyPressed (const juce::KeyPress& key)
{
    if (submitButton.isEnabled() && key.getKeyCode() == juce::KeyPress::returnKey)
    {
        buttonClicked (&submitButton);
        return true;
    }
    return false;
}

void ModalLogin::enablementChanged()
{
    const auto enabled = isEnabled();
    busyCover.text = busyText;
    busyCover.foregroundColour = accentColour;
    busyCover.backgroundColour = coverBackground;
    busyCover.cornerRadius = wrapper.cornerRadius;
    busyCover.setVisible (! enabled);

    if (enabled && isShowing())
        grabInitialFocus();
}

void ModalLogin::buttonClicked (juce::Button*)
{
    if (! isValidEmail (emailField.editor.getText()))
    {
        setError ("You must enter a valid email address");
        return;
    }
    if (! isValidPassword (passwordField.editor.getText()))
    {
        setError ("You must enter a valid password");
        return;
    }

    setEnabled (false);
    setError ({});
    if (onSubmit)
        onSubmit();
}

bool ModalLogin::isValidEmail (const juce::String& text)
{
    // The answers of the pattern ".+?@.+?\..{2,}" matched in full against the UTF-8 bytes, without a backtracking
    // matcher (which recurses per character and overflows the stack on a long pasted text): "." matches no line
    // break, so there is none; some "@" at i >= 1 and a dot at j with i + 2 <= j <= n - 3. The first such "@"
    // leaves the widest room for the dot.
    const auto* bytes = text.toRawUTF8();
    const auto n = (int) text.getNumBytesAsUTF8();
    int at = -1;

    for (int k = 0; k < n; ++k)
    {
        const auto c = bytes[k];
        if (c == '\n' || c == '\r')
            return false;
        if (c == '@' && k >= 1 && at < 0)
            at = k;
    }

    if (at < 0)
        return false;

    for (int j = at + 2; j <= n - 3; ++j)
        if (bytes[j] == '.')
            return true;
    return false;
}

void ModalLogin::reveal()
{
    auto& editor = passwordField.editor;
    const auto password = editor.getText();
    editor.setText ({}, false);
    editor.setPasswordCharacter (revealButton.getToggleState() ? 0 : '*');
    editor.setText (password, false);
    editor.moveCaretToEnd (false);
    editor.grabKeyboardFocus();
}

void ModalLogin::saveLog()
{
    getLogWindow (*this).saveSupportInfo();
}
} // namespace Talvo
