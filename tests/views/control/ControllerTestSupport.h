// SPDX-License-Identifier: GPL-3.0-or-later
// The controller of a dialog host in a test window of this process, whose product manager is signed in to the
// reference service with the demo catalogue: the fixture that the views' controller cases and the shell's version
// history cases share, each with a host of its own.
#pragma once

#include "products/ProductTestSupport.h"

#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "views/GUI_LookAndFeel.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"
#include "views/ViewTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace ControllerTests
{
using TestSupport::waitUntil;
using ViewTests::drainMessageLoop;

/** What the product manager was asked to do, as far as it shows: "download:<id>" and "verify:<id>" for entries
    that joined the queue since the last clear, "cancel:<id>" for downloads that ended cancelled and "remove:<id>"
    for removals asked for (the product manager logs each one). */
class CallRecorder : private ProductManager::Listener, private juce::ActionListener
{
public:
    explicit CallRecorder (ProductManager& m) : manager (m)
    {
        manager.addListener (this);
        manager.addActionListener (this);
        clear();
    }

    ~CallRecorder() override
    {
        manager.removeListener (this);
        manager.removeActionListener (this);
    }

    void clear()
    {
        calls.clear();
        alreadyQueued = queueEntries();
        logMark = Talvo::Logging::getInstance()->getEntries().size();
    }

    /** Everything seen since the last clear, sorted. */
    juce::StringArray observed()
    {
        snapshot();
        auto all = calls;
        const auto entries = Talvo::Logging::getInstance()->getEntries();
        for (int i = logMark; i < entries.size(); ++i)
            for (const auto id : manager.getProductIds())
                if (entries[i].text == "Deleting product: " + manager.getProduct (id).displayName)
                    all.addIfNotAlreadyThere ("remove:" + juce::String (id));
        all.sort (false);
        return all;
    }

private:
    void queueSizeChanged (int) override { snapshot(); }

    void actionListenerCallback (const juce::String& message) override
    {
        if (message.startsWith ("flash:cancel:"))
            calls.addIfNotAlreadyThere ("cancel:" + message.fromLastOccurrenceOf (":", false, false));
    }

    juce::StringArray queueEntries() const
    {
        juce::StringArray entries;
        for (const auto id : manager.getProductIds())
            if (manager.getQueueIndex (id) >= 0)
                entries.add ((manager.isVerifying (id) ? "verify:" : "download:") + juce::String (id));
        return entries;
    }

    void snapshot()
    {
        for (const auto& entry : queueEntries())
            if (! alreadyQueued.contains (entry))
                calls.addIfNotAlreadyThere (entry);
    }

    ProductManager& manager;
    juce::StringArray calls, alreadyQueued;
    int logMark = 0;
};

inline juce::StringArray callsFrom (const char* text)
{
    auto calls = juce::StringArray::fromTokens (text, " ", {});
    calls.removeEmptyStrings();
    calls.sort (false);
    return calls;
}

/** The version-history dialog open now, which is not the host's message dialog. */
inline Talvo::ModalDialog* openHistoryDialog (const juce::String& title)
{
    for (auto* modal : Talvo::Modal::openModals)
        if (auto* dialog = dynamic_cast<Talvo::ModalDialog*> (modal); dialog != nullptr && dialog->getTitle() == title)
            return dialog;
    return nullptr;
}

template <class Type>
inline Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
    return nullptr;
}
/** The host (a ViewTests::ViewTestHost or the main component) in a window, signed in as the demo account with its
    catalogue loaded and every product missing; downloads stay where a case left them. */
template <class Host>
class ControllerFixture : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        ViewTests::aimAt (service);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        // Drive C: alone, with room for everything: every family's library folder lies on it.
        const auto drive = Talvo::KnownFolders::systemDrive();
        ASSERT_TRUE (drive.createDirectory());
        const auto list = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (list.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                           + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        drives = std::make_unique<TestSupport::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());

        ASSERT_NO_FATAL_FAILURE (openSignedIn());
        ASSERT_TRUE (waitUntil ([this] { return ! manager().getFamilies().empty(); }, 20000));
        manager().setAutoUpdate (false);
        ASSERT_NO_FATAL_FAILURE (settle());

        // An empty library: every family's folder exists, and every product is missing but the one that needs a
        // newer Windows and the one without files.
        for (const auto& family : manager().getFamilies())
            ASSERT_TRUE (juce::File (manager().getFamilyFolder (family)).createDirectory());
        for (const auto id : manager().getProductIds())
            manager().getProduct (id).status = id == 300105   ? product::Status::needsNewerWindows
                                               : id == 300108 ? product::Status::notAvailable
                                                              : product::Status::notInstalled;

        // Downloads stay where a case left them: their file lists do not arrive while it looks, nor does the wait for
        // them run out, however long a loaded machine takes over the case.
        manager().fileListTimeoutMs = 600000;
        ASSERT_TRUE (service.scriptFault ("/products/urls/*", "delay=600000"));
        recorder = std::make_unique<CallRecorder> (manager());
    }

    void TearDown() override
    {
        recorder.reset();
        window.reset();
        main.reset();
        drives.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Makes the host in the window, signs in as the demo account and has the product manager load the catalogue. */
    virtual void openSignedIn() = 0;

    ProductManager& manager() { return main->getProductManager(); }
    Controller& controller() { return main->getController(); }

    /** Waits until no job is left and the message dialog is closed (the first run shows one). */
    void settle()
    {
        ASSERT_TRUE (waitUntil ([this] { return ! manager().hasPendingTasks(); }, 30000));
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        ASSERT_TRUE (waitUntil ([this] { return ! main->getDialog().isShowing(); }, 10000));
    }

    /** Stops all work, lets what it posted arrive and forgets it. */
    void stopEverything()
    {
        main->hideDialog();
        manager().stop();
        ASSERT_NO_FATAL_FAILURE (settle());
        ASSERT_TRUE (waitUntil (
            [this]
            {
                for (const auto id : manager().getProductIds())
                    if (! manager().getProduct (id).isIdle())
                        return false;
                return true;
            },
            30000)); // a stopped verification of a whole product winds down slowly on a loaded machine
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        recorder->clear();
    }

    bool dialogShows (const juce::String& title) const
    {
        return main->getDialog().isShowing() && main->getDialog().getTitle() == title;
    }

    /** Queues the product's download and waits until it runs (its file list is held back by the service). */
    void startDownload (int id)
    {
        manager().queueDownload (id, false);
        ASSERT_TRUE (waitUntil ([this, id]
                                { return manager().getProduct (id).queueState == product::QueueState::downloading; }));
        recorder->clear();
    }

    TestSupport::Sandbox sandbox;
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    std::unique_ptr<TestSupport::ScopedEnvironment> drives;
    std::unique_ptr<Host> main;
    std::unique_ptr<TestSupport::TestWindow> window;
    std::unique_ptr<CallRecorder> recorder;
};
} // namespace ControllerTests
