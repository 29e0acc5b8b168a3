// SPDX-License-Identifier: GPL-3.0-or-later
// The headers as a page holds them: inside a main component (which asks their questions) in a window, over a
// stand-in product manager whose queue and jobs a test controls, with the reference service behind both.
#pragma once

#include "products/QueueTestSupport.h"
#include "shell/ShellTestSupport.h"
#include "views/headers/HeaderTestSupport.h"

#include "products/ApplicationServices.h"
#include "shell/MainComponent.h"
#include "views/control/ProgressFormatter.h"
#include "shell/RuntimeSettings.h"
#include "support/ServiceTestBase.h"

namespace HeaderTests
{
/** A main component, signed out and waiting at its sign-in prompt (which is hidden), in a window; a stand-in product
    manager with the Pellar and Corvane families on one roomy drive, and a progress formatter over it. A header
    under test goes into `page`, a child of the main component drawn on the content background, in front. */
class HostedHeaderTest : public TestSupport::WithReferenceService<ProductTests::StandInTest>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        drivesFile = sandbox.root().getChildFile ("drives.json");
        const auto drive = sandbox.root().getChildFile ("C");
        ASSERT_TRUE (drive.createDirectory());
        ASSERT_TRUE (drivesFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                                 + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        drives = std::make_unique<ProductTests::ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());

        StandInTest::SetUp();
        manager->addFamily ("Pellar");
        manager->addFamily ("Corvane");
        for (const auto* family : { "Pellar", "Corvane" })
            ASSERT_TRUE (juce::File (manager->getFamilyFolder (family)).createDirectory());
        ASSERT_NO_FATAL_FAILURE (settleFirstRuns());
        formatter = std::make_unique<ProgressFormatter> (*manager);

        setServiceRoot (service.rootAddress());
        ShellTestSupport::aimRuntimeSettingsAt (service);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        settings.set ("/eula_version", StartUpChain::eulaVersion());
        main = std::make_unique<MainComponent> (settings);
        main->setSize (1200, 520);
        ASSERT_NO_FATAL_FAILURE (ShellTestSupport::showUpToSignIn (*main, window, lookAndFeel));
        main->actionListenerCallback ("hide_login");
        ASSERT_TRUE (waitUntil ([this] { return ! main->getLoginDialog().isShowing(); }, 10000));
    }

    /** The stand-in manager and its account session talk to the reference service. */
    juce::String root() const override { return service.rootAddress(); }

    void TearDown() override
    {
        page.reset();
        window.reset();
        main.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        formatter.reset();
        StandInTest::TearDown();
        drives.reset();
    }

    /** Puts the header on a page inside the main component, at the page's top left with a margin. */
    void host (juce::Component& header)
    {
        page = std::make_unique<Backdrop> (header);
        main->addAndMakeVisible (*page);
        page->toFront (false);
    }

    bool dialogShows (const juce::String& title) const
    {
        return main->getDialog().isShowing() && main->getDialog().getTitle() == title;
    }

    /** A screenshot of the page as the X server shows it. */
    [[nodiscard]] bool savePageScreenshot (const juce::String& name, int differingAllowed = 10)
    {
        return saveScreenshotOf (*page, name, differingAllowed);
    }

    juce::File drivesFile;
    std::unique_ptr<ProductTests::ScopedEnvironment> drives;
    std::unique_ptr<ProgressFormatter> formatter;
    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestSupport::TestWindow> window;
    std::unique_ptr<Backdrop> page;
};
} // namespace HeaderTests
