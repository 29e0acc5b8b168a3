// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/MarkdownViewerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

/** What shows the program's one message dialog, as the views and the controller see it: the component that holds
    them (the main component) implements it, and a view finds it with
    `findParentComponentOfClass<DialogHost>()`. Message thread only. */
class DialogHost
{
public:
    using Placeholders = std::unordered_map<juce::String, juce::String>;
    using ResultCallback = std::function<void (int buttonIndex)>;

    /** One dialog of the message dialog, with everything that belongs to it alone: the components stacked under its
        text are on the dialog only while this dialog shows, and its layout function runs only then. Whatever ends
        the dialog (an answer, a hide, a later dialog that replaces it) takes them away with it; the ones the request
        owns are deleted with it. */
    struct DialogRequest
    {
        juce::String title, text;
        juce::String captions; // split at "|"; empty: no buttons
        ResultCallback callback;
        bool skip = false; // nothing is shown: the callback gets the last index, still from a posted call
        Placeholders placeholders;
        std::function<void()> onReplaced; // runs instead of the callback when the dialog ends unanswered
        int borderX = 80, borderY = 80;
        std::function<void()> onLayout; // at the start of each layout, while this dialog shows

        /** Adds a component under the text; the request deletes it at its end unless the caller keeps it. */
        void addComponent (juce::Component* component, bool callerKeepsOwnership);

        std::vector<juce::Component*> components; // in order, kept and owned alike
        std::vector<std::unique_ptr<juce::Component>> ownedComponents;
    };

    virtual ~DialogHost() = default;

    /** Shows the one message dialog, from a call posted to the message loop: a title, a markdown text with "{key}"
        placeholders, captions split at "|" (empty: no buttons) and a callback given the pressed button's index.
        Skipped, nothing is shown and the callback gets the last index, still from the posted call. A dialog
        replaced before it is answered never calls its callback; onReplaced runs instead (also when the dialog is
        hidden unanswered), so that whoever waits on the answer can end its wait. Returns the request's number, by
        which the host can end this dialog (0 for a skipped one). */
    virtual int showDialog (DialogRequest request) = 0;

    /** showDialog with a request of these parts. */
    int showDialog (const juce::String& title, const juce::String& text, const juce::String& captions,
                    ResultCallback callback = {}, bool skip = false, const Placeholders& placeholders = {},
                    std::function<void()> onReplaced = {});

    /** False when the user turned off the question that the settings key (such as "/confirmDestructive") stands
        for; true for no key. */
    virtual bool shouldAsk (const char* settingsKey) const = 0;

    /** showDialog, skipped when shouldAsk says no: the callback then gets the last, confirming index. */
    int showConfirmDialog (const juce::String& title, const juce::String& text, const juce::String& captions,
                           ResultCallback callback, const char* settingsKey, const Placeholders& placeholders = {},
                           std::function<void()> onReplaced = {});

    /** "Error" with the text and "OK". */
    void showError (const juce::String& text);

    /** The component the host's dialogs cover, on which a view shows a dialog of its own. */
    virtual juce::Component& getDialogComponent() = 0;

    /** The markdown style of the host's documents. */
    virtual Talvo::MarkdownViewerComponent::Style documentStyle() = 0;

    /** Fetches the history of a family's version and shows it as markdown in the style when it arrives. */
    virtual void showVersionHistory (const juce::String& family, const juce::String& version,
                                     const Talvo::MarkdownViewerComponent::Style& style) = 0;
};
