// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class DialogHost;

/** Where a user's request about a product becomes a call of the product manager: the cards, the headers' menus and
    stop buttons and the settings page's rows call it. It asks through its dialog host where a request needs a
    confirmation and acts on the answer. Message thread only; the host and the product manager outlive it.

    The operations are virtual so that views can be tested against a recording controller. */
class Controller
{
public:
    Controller (DialogHost& host, ProductManager& productManager);
    virtual ~Controller() = default;

    virtual void download (int productId);
    virtual void deleteProduct (int productId);
    virtual void deepVerify (int productId);
    virtual void versionHistory (int productId);
    virtual void cancelDownload (int productId);
    virtual void showError (const juce::String& message);
    virtual void moveFamilyFolder (juce::String familyKey, juce::String folderPath);
    virtual void setFamilyFolder (juce::String familyKey, juce::String folderPath);

    /** Before a family's library folder changes: cancels the queued downloads, keeping what they have written. */
    virtual void cancelQueuedDownloads();

    /** The settings page's file locations: the folder becomes the product manager's user-content or VST2 folder; when
        moving, the files follow on a job, after which whenDone runs. */
    virtual void setUserFolder (const juce::String& folder, bool move, std::function<void()> whenDone = {});
    virtual void setVst2Folder (const juce::String& folder, bool move, std::function<void()> whenDone = {});

    /** The settings page's "Move" of the user folder: refused while a plug-in of a family is running (the error
        names the family); otherwise chooseFolder runs, to let the user choose where the content goes. The answer
        comes later, on the message thread: once the row that asked has gone, nothing happens. */
    virtual void beginUserFolderMove (juce::Component& row, std::function<void()> chooseFolder);

    /** The folder the user content goes into for the folder the user chose: the chosen one when its name says
        "User Content", else its sub-folder "Talvo User Content"; made here. A folder that cannot be made is
        reported and gives no folder (a null File). */
    virtual juce::File makeUserContentFolder (const juce::File& chosen);

    /** Whether the VST2 plug-ins may go into the chosen folder: not when it is, or lies inside, a family's library
        folder (by path or by where links lead), which is reported. */
    virtual bool acceptsVst2Folder (const juce::File& chosen);

    /** What a header's stop-all button does. With Shift held it only rests or resumes the speed display (the stop
        prompt). Otherwise it begins the stop prompt and asks "Stop all downloads?" (skipped when
        "/confirmDestructive" is off); any answer, and a replacement of the question, ends the prompt, and "Stop"
        cancels every download. Pressed on a header outside any dialog host nothing is asked and nothing begun: a
        prompt that no answer ends would rest the speed display for good. */
    virtual void stopAllDownloads (juce::Component& header);

    /** The expansion header's bulk actions, over the ids it lists (in its order) when the action begins. Each asks at
        most once for the whole batch, naming how many products it touches: the development warning of a single
        product when the batch holds products in development (always shown), otherwise a question that
        "/confirmDestructive" turns off. Install All asks only the development warning: installing destroys nothing.
        A batch that touches nothing asks nothing. */
    virtual void installAll (juce::Array<int> productIds);
    virtual void updateAll (juce::Array<int> productIds);
    virtual void verifyAll (juce::Array<int> productIds);
    virtual void uninstallAll (juce::Array<int> productIds);

protected:
    DialogHost& host;
    ProductManager& productManager;

private:
    /** Install All and Update All: the products missing or outdated and not queued, the update warning for those in
        development, and otherwise, when asked for, the skippable question. */
    void downloadAll (const juce::Array<int>& productIds, bool askFirst);

    /** Asks once for a batch: the warning when there is one (products in development), else the question unless
        the user turned confirmations off or the action asks nothing; then the answer, the last index for yes. */
    void askForBatch (const juce::String& title, const juce::String& warning, const juce::String& question,
                      const juce::String& captions, bool askFirst, std::function<void (int)> onAnswer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
