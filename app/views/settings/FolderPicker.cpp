// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/FolderPicker.h"

namespace
{
FolderPicker::StandIn& standInSlot()
{
    static FolderPicker::StandIn standIn;
    return standIn;
}
} // namespace

void FolderPicker::chooseFolderAsync (const juce::String& title, const juce::File& initialFolder, Callback callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto& standIn = standInSlot())
    {
        standIn (title, initialFolder, std::move (callback));
        return;
    }

    auto chooser = std::make_shared<juce::FileChooser> (title, initialFolder, juce::String(), true);

    // The completion callback holds the chooser: JUCE takes the callback out of the chooser before calling it, so
    // the chooser ends with the callback, after it has run.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [chooser, callback = std::move (callback)] (const juce::FileChooser& finished)
                          {
                              if (callback)
                                  callback (finished.getResult());
                          });
}

void FolderPicker::setStandIn (StandIn standIn)
{
    JUCE_ASSERT_MESSAGE_THREAD
    standInSlot() = std::move (standIn);
}
