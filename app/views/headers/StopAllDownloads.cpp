// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/StopAllDownloads.h"

#include <shell/MainComponent.h>

// Flips the stop prompt and returns when Shift is held; otherwise begins it, asks the question and
// leaves ending it to one of two callbacks, one for an answer and one for a question that was
// replaced.
void stopAllDownloads (juce::Component& header, ProductManager& productManager)
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isStopPromptOpen())
            productManager.endStopPrompt();
        else
            productManager.beginStopPrompt();
        return;
    }

    if (MainComponent::findFor (&header) == nullptr)
        return;

    // Begun before the question is asked, so that even an answer given at once finds the prompt
    // open and ends it.
    productManager.beginStopPrompt();
    // The answer may come after the header went (a page rebuilt meanwhile): it holds the manager, not the header.
    const auto manager = juce::WeakReference<ProductManager> (&productManager);
    MainComponent::showConfirmDialogFor (
        &header, "Cancel", "Stop all downloads?", " Continue | Stop ",
        [manager] (int index)
        {
            if (manager == nullptr)
                return;
            manager->endStopPrompt();
            // Index 1 is "Stop", the second button; any other answer only ends the prompt.
            if (index == 1)
                manager->cancelAllDownloads (true);
        },
        "/confirmDestructive", {},
        [manager]
        {
            if (manager != nullptr)
                manager->endStopPrompt();
        });
}
