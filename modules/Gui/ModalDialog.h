// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/Modal.h"

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace Talvo
{
/** The dialog through which the program tells the user something or asks a question: a title, a message whose
    words between asterisks stand out in the accent colour, up to four buttons in the bottom row, optional components
    stacked under the message, and a result callback given the index of the pressed button (0 for the left-most).
    A message longer than the parent has room for is cut after its last whole line that fits. Return presses the
    right-most button; Escape presses the only one of a dialog with one. Message thread only. */
class ModalDialog : public Modal
{
public:
    /** A button of the bottom row, drawn by the look-and-feel's drawDialogButton. */
    class DialogButton : public juce::Button
    {
    public:
        DialogButton() : juce::Button ({}) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        juce::String iconKey;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogButton)
    };

    ModalDialog();
    ModalDialog (const juce::String& title, const juce::String& message, const juce::StringArray& captions);
    ~ModalDialog() override;

    /** Stores the trimmed title, message and captions (at most four: more are dropped and logged) and replaces the
        result callback. Laid out at the next show. */
    void setContent (const juce::String& title, const juce::String& message, const juce::StringArray& captions,
                     std::function<void (int)> resultCallback);

    /** Opens the dialog; the first button press hides it, clears the callback and then calls the given one. A
        callback that shows the dialog again from inside keeps its new callback. */
    void show (juce::Component& parent, std::function<void (int)> callback);

    /** Opens the dialog with the callback set by setContent, which must hide the dialog itself. */
    void show (juce::Component& parent) override;

    void hide() override;

    void setBorders (int x, int y);

    /** Adds a component under the message; owned (deleted by the dialog) unless the caller keeps it. */
    void addCustomComponent (juce::Component* component, bool callerKeepsOwnership);

    /** A combo box with the items (ids from 1), the first selected, added as an owned custom component. */
    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height);

    /** The first custom combo box of exactly that name, or null. */
    juce::ComboBox* getComboBox (const juce::String& name) const;

    /** An empty owned component 268 px wide. */
    juce::Component* addSpacer (int height);

    /** Takes a custom component off the dialog: hidden (so that it stops whatever it animates) and removed, or
        deleted when the dialog owns it. */
    void removeCustomComponent (juce::Component* component);
    void clearCustomComponents();

    /** Puts the parts in place and sizes the dialog for the parent it is shown on. */
    void layout();

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** The message cut at its asterisks: even tokens plain, odd tokens accented. Asterisks inside double quotes do
        not cut. */
    static juce::StringArray tokeniseMessage (const juce::String& message);

    std::function<void()> onLayout;

    const juce::String& getTitle() const { return title; }
    const juce::String& getMessage() const { return message; }
    const juce::StringArray& getButtonTexts() const { return buttonTexts; }
    DialogButton& getDialogButton (int index) { return dialogButtons[(size_t) index]; }
    const juce::TextLayout& getMessageLayout() const { return messageLayout; }
    bool hasResultCallback() const { return resultCallback != nullptr; }

    static constexpr juce::uint32 plainTextColour = 0xfff5f5f5;
    static constexpr juce::uint32 accentTextColour = 0xff1ab188;

private:
    void clickButton (int index);
    juce::Rectangle<int> messageSize() const;
    void takeOff (juce::Component*, bool owned);

    juce::String title, message;
    juce::StringArray buttonTexts;
    int borderX = 80, borderY = 80;
    std::function<void (int)> resultCallback;
    std::array<DialogButton, 4> dialogButtons;
    juce::TextLayout messageLayout;
    int shownMessageHeight = 0; // the whole lines of the message that fit the parent
    std::vector<std::pair<juce::Component*, bool>> customComponents; // (component, owned)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
};
} // namespace Talvo
