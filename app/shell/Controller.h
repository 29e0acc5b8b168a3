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

protected:
    MainComponent& host;
    ProductManager& productManager;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
