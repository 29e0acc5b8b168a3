// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/control/DialogHost.h"

// Provides the dialog host's shorthand calls, which all end in the virtual showDialog that takes a
// whole request. Errors and confirmations pass through the overload with separate parts, which
// packs them into a request. A component added to a request is always listed for showing, and also
// stored as owned when the request must delete it.
void DialogHost::DialogRequest::addComponent (juce::Component* component, bool callerKeepsOwnership)
{
    components.push_back (component);
    if (! callerKeepsOwnership)
        ownedComponents.emplace_back (component);
}

int DialogHost::showDialog (const juce::String& title, const juce::String& text, const juce::String& captions,
                            ResultCallback callback, bool skip, const Placeholders& placeholders,
                            std::function<void()> onReplaced)
{
    DialogRequest request;
    request.title = title;
    request.text = text;
    request.captions = captions;
    request.callback = std::move (callback);
    request.skip = skip;
    request.placeholders = placeholders;
    request.onReplaced = std::move (onReplaced);
    // Moved, since the request's list of unique_ptr cannot be copied.
    return showDialog (std::move (request));
}

int DialogHost::showConfirmDialog (const juce::String& title, const juce::String& text, const juce::String& captions,
                                   ResultCallback callback, const char* settingsKey, const Placeholders& placeholders,
                                   std::function<void()> onReplaced)
{
    // A question turned off becomes skip = true, so the confirming caption must come last.
    return showDialog (title, text, captions, std::move (callback), ! shouldAsk (settingsKey), placeholders,
                       std::move (onReplaced));
}

void DialogHost::showError (const juce::String& text)
{
    showDialog ("Error", text, "OK");
}
