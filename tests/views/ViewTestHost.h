// SPDX-License-Identifier: GPL-3.0-or-later
// What hosts a view under test as the program's main component hosts it: the one message dialog over it, the
// questions the settings turned off, and the engine the views act on, aimed at a reference service.
#pragma once

#include "support/ReferenceService.h"
#include "support/TestSupport.h"

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/CurlManager.h"
#include "Network/ServerLogin.h"
#include "products/ApplicationServices.h"
#include "products/ProductManager.h"
#include "products/catalogue/Metadata.h"
#include "views/Palette.h"
#include "views/control/Controller.h"
#include "views/control/DialogHost.h"
#include "views/control/MessageDialog.h"
#include "views/control/ProgressFormatter.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace ViewTests
{
/** The account service is the reference service, trusted through its CA file, as the run-time settings of a program
    started against it would say. */
inline void aimAt (const TestSupport::ReferenceService& service)
{
    setServiceRoot (service.rootAddress());
    Talvo::CurlManager::setExtraCaFile (service.caFile());
}

/** Lets everything posted so far run: a call posted now runs after them. */
inline void drainMessageLoop()
{
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&done] { return done; }));
}

/** A dialog host with the program's message dialog and the engine built as the main component builds it: the
    account session on the service root in effect (see aimAt), a product manager on the settings, its progress
    texts, the metadata and a controller that asks here. Version histories are only recorded. Message thread only. */
class ViewTestHost : public juce::Component, public DialogHost
{
public:
    explicit ViewTestHost (Talvo::JsonFile& settingsToUse)
        : settings (settingsToUse), serverLogin (Talvo::applicationDataFolder(), "lumora", serviceRoot()),
          productManager (serverLogin, settings), progressFormatter (productManager),
          metadata (productManager, serverLogin), controller (*this, productManager)
    {
        setOpaque (true);
    }

    /** Stops the product manager first, so that no job reaches a member on its way out. */
    ~ViewTestHost() override { productManager.stop(); }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

    using DialogHost::showDialog;
    int showDialog (DialogRequest request) override { return messageDialog.showDialog (std::move (request)); }
    bool shouldAsk (const char* settingsKey) const override
    {
        return settingsKey == nullptr || *settingsKey == 0 || settings.get (settingsKey, true);
    }
    juce::Component& getDialogComponent() override { return *this; }
    Talvo::MarkdownViewerComponent::Style documentStyle() override { return {}; }
    void showVersionHistory (const juce::String& family, const juce::String& version,
                             const Talvo::MarkdownViewerComponent::Style&) override
    {
        versionHistories.add (family + " " + version);
    }

    void hideDialog (int request) { messageDialog.hideDialog (request); }
    void hideDialog() { messageDialog.hideDialog(); }
    Talvo::ModalDialog& getDialog() { return messageDialog.getDialog(); }

    ProductManager& getProductManager() { return productManager; }
    ProgressFormatter& getProgressFormatter() { return progressFormatter; }
    Metadata& getMetadata() { return metadata; }
    Talvo::ServerLogin& getServerLogin() { return serverLogin; }
    Controller& getController() { return controller; }

    juce::StringArray versionHistories; ///< each asked for as "family version"

private:
    Talvo::JsonFile& settings;
    Talvo::ServerLogin serverLogin;
    ProductManager productManager;
    ProgressFormatter progressFormatter;
    Metadata metadata;
    Controller controller;
    MessageDialog messageDialog { *this };
};
} // namespace ViewTests
