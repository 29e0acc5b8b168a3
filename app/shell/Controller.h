// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

/** Where a user's request about a product becomes a call of the product manager: the cards, the family header's
    menus and the settings page's content rows call it. It asks through the main component's dialogs where a request
    needs a confirmation and acts on the answer. Message thread only; it lives as long as the main component.

    The operations are virtual so that views can be tested against a recording controller. */
class Controller
{
public:
    Controller (MainComponent& host, ProductManager& productManager);
    virtual ~Controller() = default;

    virtual void download (int productId);
    virtual void deleteProduct (int productId);
    virtual void deepVerify (int productId);
    virtual void versionHistory (int productId);
    virtual void cancelDownload (int productId);
    virtual void showError (const juce::String& message);
    virtual void moveFamilyFolder (juce::String familyKey, juce::String folderPath);
    virtual void setFamilyFolder (juce::String familyKey, juce::String folderPath);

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
    MainComponent& host;
    ProductManager& productManager;

private:
    /** Install All and Update All: the products missing or outdated and not queued, the update warning for those in
        development, and otherwise, when asked for, the skippable question. */
    void downloadAll (const juce::Array<int>& productIds, bool askFirst);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
