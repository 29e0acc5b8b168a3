// SPDX-License-Identifier: GPL-3.0-or-later
// The headers as a page holds them: inside a dialog host (which asks their questions) in a window, over a stand-in
// product manager whose queue and jobs a test controls, with the reference service behind both.
#pragma once

#include "products/QueueTestSupport.h"
#include "views/ViewTestHost.h"
#include "views/headers/HeaderTestSupport.h"

#include "support/ServiceTestBase.h"
#include "views/GUI_LookAndFeel.h"
#include "views/control/ProgressFormatter.h"

namespace HeaderTests
{
/** A dialog host in a window; a stand-in product manager with the Pellar and Corvane families on one roomy drive,
    and a progress formatter over it. A header under test goes into `page`, a child of the host drawn on the content
    background, in front. */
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

        ViewTests::aimAt (service);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        viewHost->setSize (1200, 520);
        window = std::make_unique<TestSupport::TestWindow> (*viewHost, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    /** The stand-in manager and its account session talk to the reference service. */
    juce::String root() const override { return service.rootAddress(); }

    void TearDown() override
    {
        page.reset();
        window.reset();
        viewHost.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        formatter.reset();
        StandInTest::TearDown();
        drives.reset();
    }

    /** Puts the header on a page inside the host, at the page's top left with a margin. */
    void host (juce::Component& header)
    {
        page = std::make_unique<Backdrop> (header);
        viewHost->addAndMakeVisible (*page);
        page->toFront (false);
    }

    bool dialogShows (const juce::String& title) const
    {
        return viewHost->getDialog().isShowing() && viewHost->getDialog().getTitle() == title;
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
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<TestSupport::TestWindow> window;
    std::unique_ptr<Backdrop> page;
};
} // namespace HeaderTests
