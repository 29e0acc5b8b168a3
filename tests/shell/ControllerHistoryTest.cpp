// SPDX-License-Identifier: GPL-3.0-or-later
// The version history a product's controller asks for, shown by the main component: fetched off the message thread
// from the version-history host and shown as markdown in the documents' style, or the connection error.
#include "views/control/ControllerTestSupport.h"

#include "shell/MainComponent.h"
#include "shell/ShellTestSupport.h"

using namespace ControllerTests;
using ShellTestSupport::FrameCounter;

/** The controller of the main component, whose start-up chain waits at the sign-in (put away) while the test signs
    in and loads the catalogue as the sign-in would. */
class ControllerTest : public ControllerFixture<MainComponent>
{
protected:
    // Prepares everything in the order the component needs: the service address and the accepted
    // agreement version are in the settings before the component is built from them. Sign-in then
    // goes straight through the component's own login object, not the dialog, so the two action
    // messages at the end are sent by hand to put the dialog away and load the catalogue.
    void openSignedIn() override
    {
        ShellTestSupport::aimRuntimeSettingsAt (service);
        settings.set ("/eula_version", StartUpChain::eulaVersion());
        main = std::make_unique<MainComponent> (settings);
        ASSERT_NO_FATAL_FAILURE (ShellTestSupport::showUpToSignIn (*main, window, lookAndFeel));
        ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (main->getServerLogin()));
        main->actionListenerCallback ("hide_login");
        main->actionListenerCallback ("load_data");
    }
};

//======================================================================================================================
TEST_F (ControllerTest, VersionHistoryArrivesAsMarkdownWithoutFreezingTheWindow)
{
    FrameCounter counter;
    counter.setBounds (0, 0, 40, 40);
    main->addAndMakeVisible (counter);

    const juce::String history = "# Glass Horizons\n## 1.0.0\n- First release\n---\nThanks for listening.";
    // JSON::toString quotes the text and escapes its line breaks, so it can stand as the body
    // value. The delay of 2000 is twice the 1000 ms allowed for the call below, so a call that
    // waited for the reply would overshoot.
    ASSERT_TRUE (service.scriptFault ("/version/*", juce::JSON::parse (R"({"delay": 2000, "count": 1, "body": )"
                                                                       + juce::JSON::toString (history) + "}")));
    const TestSupport::WorkingTime call;
    controller().versionHistory (300103);
    EXPECT_LT (call.elapsedMs(), 1000.0) << "the request blocked the message thread";
    // The baseline is taken once the call has returned, so the difference counts only frames
    // painted while the reply is outstanding.
    const int framesBefore = counter.frames;

    ASSERT_TRUE (waitUntil ([] { return openHistoryDialog ("Version History") != nullptr; }, 15000));
    EXPECT_GT (counter.frames - framesBefore, 30) << "the window stopped painting while the host was late";
    // Taken out before the window is drawn for the artefact, which would otherwise show the
    // counter.
    main->removeChildComponent (&counter);

    auto* dialog = openHistoryDialog ("Version History");
    EXPECT_EQ (juce::StringArray ({ "OK" }), dialog->getButtonTexts());
    auto* viewer = findChild<Talvo::MarkdownViewerComponent> (*dialog);
    ASSERT_NE (nullptr, viewer);
    // This is the raw markdown as sent; the plain text further down is what is left after parsing,
    // and is waited for separately.
    EXPECT_EQ (history, viewer->getContent().text);
    const auto& style = viewer->getContent().style;
    EXPECT_EQ (juce::Colours::white.withAlpha (0.7f), style.heading2Colour);
    EXPECT_EQ (juce::Colours::white.withAlpha (0.5f), style.ruleColour);
    EXPECT_EQ (juce::Colour (0xff57c6f6), style.heading1Colour);
    EXPECT_FLOAT_EQ (18.0f, style.textHeight);
    EXPECT_FLOAT_EQ (8.0f, style.cornerRadius);
    // The width follows the window: one 1200 wide gives a viewer of 800.
    EXPECT_EQ (window->getWidth() - 400, viewer->getWidth());
    ASSERT_TRUE (waitUntil ([viewer] { return viewer->getContent().getPlainText().contains ("First release"); }));
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "controller-history");

    // Exactly one request means no retry during the delay. The call passed only a product id, so
    // the family and version in the body have to be looked up from it.
    const auto requests = service.requestLog ("/version/")["requests"];
    ASSERT_EQ (1, requests.size());
    EXPECT_EQ (juce::String ("POST"), requests[0]["method"].toString());
    EXPECT_EQ (juce::String ("family=pellar&version=1.0.0"), requests[0]["body"].toString());

    TestSupport::clickThroughPeer (dialog->getDialogButton (0));
    EXPECT_TRUE (waitUntil ([] { return openHistoryDialog ("Version History") == nullptr; }));
}

TEST_F (ControllerTest, VersionHistoryWithoutAnAnswerShowsTheConnectionError)
{
    // Three ways to get no usable history. An empty body counts as a failure just like an error
    // status or a dropped connection.
    const std::pair<const char*, juce::var> faults[] = {
        { "empty_page", juce::JSON::parse (R"({"body": "", "count": 1})") },
        { "error_status", "status=503x1" },
        { "connection_reset", "reset=0x1" },
    };
    for (const auto& [name, fault] : faults)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (service.scriptFault ("/version/*", fault));
        controller().versionHistory (35000);
        ASSERT_TRUE (waitUntil ([] { return openHistoryDialog ("Error") != nullptr; }, 10000));
        auto* dialog = openHistoryDialog ("Error");
        EXPECT_EQ (juce::String ("Can not connect to *talvo.com*."), dialog->getMessage());
        EXPECT_EQ (juce::StringArray ({ "OK" }), dialog->getButtonTexts());
        EXPECT_EQ (nullptr, findChild<Talvo::MarkdownViewerComponent> (*dialog));
        // The message is the same for all three faults, so one picture is enough.
        if (juce::String (name) == "empty_page")
            TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()),
                                       "controller-history-error");
        TestSupport::clickThroughPeer (dialog->getDialogButton (0));
        // The dialog must be gone before the next pass, or its wait for an "Error" dialog would be
        // met at once by this old one.
        ASSERT_TRUE (waitUntil ([] { return openHistoryDialog ("Error") == nullptr; }));
    }
    // One request for each of the three faults: a failed fetch is reported, not repeated.
    EXPECT_EQ (3, service.requestLog ("/version/")["requests"].size());
}
