// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/control/MessageDialog.h"

MessageDialog::MessageDialog (juce::Component& coverToUse) : cover (coverToUse) {}

MessageDialog::~MessageDialog()
{
    if (shownDialog != nullptr)
        takeOffDialog (*shownDialog);
}

int MessageDialog::showDialog (DialogRequest request)
{
    const auto safe = juce::WeakReference<MessageDialog> (this);

    if (request.skip)
    {
        const auto lastIndex = juce::StringArray::fromTokens (request.captions, "|", {}).size() - 1;
        juce::MessageManager::callAsync (
            [safe, callback = std::move (request.callback), lastIndex]
            {
                if (safe != nullptr && callback)
                    callback (lastIndex);
            });
        return 0;
    }

    // Shared: the posted call is copied, the components it may own are not.
    const auto number = ++latestDialog;
    juce::MessageManager::callAsync (
        [safe, number, shared = std::make_shared<DialogRequest> (std::move (request))]
        {
            if (safe != nullptr)
                safe->presentDialog (number, shared);
        });
    return number;
}

void MessageDialog::presentDialog (int number, std::shared_ptr<DialogRequest> request)
{
    // Replaced or ended before it could show: whoever waits on its answer learns that none comes.
    if (number != latestDialog)
    {
        if (request->onReplaced)
            request->onReplaced();
        return;
    }

    // The dialog shown now is answered never.
    if (auto replaced = std::exchange (shownDialog, nullptr))
    {
        takeOffDialog (*replaced);
        if (replaced->onReplaced)
            replaced->onReplaced();
    }

    auto message = request->text;
    for (const auto& [key, value] : request->placeholders)
        message = message.replace ("{" + key + "}", value);

    shownDialog = request;
    shownDialogNumber = number;
    dialog.setBorders (request->borderX, request->borderY);
    for (auto* component : request->components)
        dialog.addCustomComponent (component, true);
    dialog.onLayout = request->onLayout;
    dialog.setContent (request->title, message, juce::StringArray::fromTokens (request->captions, "|", {}),
                       [this, number] (int index) { answerDialog (number, index); });
    dialog.show (cover);
}

void MessageDialog::answerDialog (int number, int index)
{
    if (shownDialog == nullptr || shownDialogNumber != number)
        return;

    // Kept until the callback has returned: it may still read what it put on the dialog.
    const auto answered = endShownDialog();
    if (answered->callback)
        answered->callback (index);
}

std::shared_ptr<MessageDialog::DialogRequest> MessageDialog::endShownDialog()
{
    auto ended = std::exchange (shownDialog, nullptr);
    dialog.hide();
    takeOffDialog (*ended);
    return ended;
}

void MessageDialog::takeOffDialog (const DialogRequest& request)
{
    dialog.onLayout = nullptr;
    for (auto* component : request.components)
        dialog.removeCustomComponent (component);
}

void MessageDialog::hideDialog (int request)
{
    if (request == 0 || request != latestDialog)
        return;

    ++latestDialog; // its show, when still on its way, is dropped
    if (shownDialog == nullptr || shownDialogNumber != request)
        return;

    const auto hidden = endShownDialog();
    if (hidden->onReplaced)
        hidden->onReplaced();
}
