// SPDX-License-Identifier: GPL-3.0-or-later
// The queue page's header over a stand-in queue: its progress widgets, its layout and the question that stops every
// download.
#include "views/headers/HostedHeaderSupport.h"

#include "views/control/Controller.h"
#include "views/headers/GUI_QueueHeader.h"

using namespace HeaderTests;
using namespace product;

class QueueHeaderTest : public HostedHeaderTest
{
protected:
    void SetUp() override
    {
        // Has to come first, since the objects built below dereference viewHost, manager and
        // formatter.
        HostedHeaderTest::SetUp();
        // A fatal assertion in the base only returns from the base's own SetUp, so without this
        // check the code below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        controller = std::make_unique<Controller> (*viewHost, *manager);
        header = std::make_unique<GUI_QueueHeader> (*manager, *formatter, *controller);
        // The pixel values in the layout test hold for this size only.
        header->setSize (1000, 40);
        host (*header);
        // The two states differ on purpose: product 1 would be a first install and product 2 an
        // update, which the stop test tells apart by what happens to their files.
        addProduct (1, Status::notInstalled);
        addProduct (2, Status::updateNeeded);
    }

    void TearDown() override
    {
        // Reverse order of construction: the header was given the controller, and both were given
        // objects that the base set up.
        header.reset();
        controller.reset();
        HostedHeaderTest::TearDown();
    }

    bool progressWidgetsShow() const { return header->progressBar.isVisible() && header->cancelButton.isVisible(); }
    // Not the plain negation of progressWidgetsShow(): with just one of the two widgets visible,
    // both functions return false.
    bool progressWidgetsHidden() const
    {
        return ! header->progressBar.isVisible() && ! header->cancelButton.isVisible();
    }

    /** Whether the header draws anything where its text line goes. */
    bool drawsTextLine()
    {
        // At width 1000 this spans x 132 to 908 and y 0 to 26, which leaves out the progress bar
        // starting at y 28.
        const auto image = header->createComponentSnapshot ({ 132, 0, header->getWidth() - 224, 26 }, false);
        // Alpha runs to 255, so pixels at 100 or below do not count as ink.
        return ! inkBounds (image, [] (juce::Colour p) { return p.getAlpha() > 100; }).isEmpty();
    }

    std::unique_ptr<Controller> controller;
    std::unique_ptr<GUI_QueueHeader> header;
};

TEST_F (QueueHeaderTest, LayoutAtWidthThousand)
{
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 471, 40), header->title.getBounds());
    // The bar ends at x 910, 90 short of the right edge. The button ends at x 906 and y 24, so it
    // sits above the bar and just inside its right end.
    EXPECT_EQ (juce::Rectangle<int> (130, 28, 780, 4), header->progressBar.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (893, 11, 13, 13), header->cancelButton.getBounds());
    EXPECT_EQ (juce::String ("Queue"), header->title.getText());
    EXPECT_EQ (juce::String ("queue"), header->getTitle());
    EXPECT_TRUE (header->isFocusContainer());
    EXPECT_EQ (juce::Colours::black.withAlpha (0.7f), header->progressBar.trackColour);
    EXPECT_EQ (juce::Colour (0xffff662a), header->cancelButton.foreground);
}

TEST_F (QueueHeaderTest, ProgressWidgetsShowExactlyWhileADownloadIsQueued)
{
    EXPECT_TRUE (progressWidgetsHidden()) << "an empty queue shows the title alone";
    EXPECT_FALSE (drawsTextLine());

    // A deep verification alone: the queue is not empty, yet nothing downloads. The general pool is held, so the
    // verification stays queued.
    standIn->addGeneralJob ("Blocker", ProductManager::JobKind::other, 0);
    // The blocker must be running before the verification is queued, otherwise the verification
    // could get the pool first.
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:Blocker:0"); }));
    manager->verifyProduct (2, true, false);
    ASSERT_TRUE (manager->isVerifying (2));
    EXPECT_EQ (1, manager->getQueueSize());
    EXPECT_TRUE (progressWidgetsHidden());
    EXPECT_FALSE (drawsTextLine());

    // A download joins: the line, the bar and the stop button appear.
    manager->queueDownload (1, false);
    ASSERT_TRUE (manager->hasQueuedDownloads());
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsShow(); }));
    EXPECT_TRUE (drawsTextLine());
    EXPECT_TRUE (savePageScreenshot ("queue-header-downloading"));

    // The download goes, the verification stays: hidden again.
    manager->cancelDownload (1, false);
    manager->downloadFinished (1, true, false); // what the download job posts as it goes
    ASSERT_TRUE (waitUntil ([this] { return ! manager->hasQueuedDownloads(); }));
    // The verification is still queued here, so hiding must depend on queued downloads and not on
    // the queue being empty.
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsHidden(); }));
    EXPECT_TRUE (manager->isVerifying (2));
    EXPECT_FALSE (drawsTextLine());
    // Opened only after the last check, as held jobs may move on from here and the verification
    // could end.
    standIn->jobGate.open();
}

TEST_F (QueueHeaderTest, ContinueEndsThePromptAndStopCancelsEveryDownload)
{
    settings.set ("/confirmDestructive", true);
    standIn->selfUpdateGate.open(); // the first download runs (and holds), the second waits behind it
    manager->queueDownload (1, false);
    manager->queueDownload (2, false);
    // Makes sure that stopping later meets one download that is running and one that is still
    // waiting.
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:DownloadJob:1"); }));
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsShow(); }));

    // Continue: the downloads go on and the speed is measured again.
    TestSupport::clickThroughPeer (header->cancelButton);
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Cancel"); }));
    EXPECT_EQ (juce::String ("Stop all downloads?"), viewHost->getDialog().getMessage());
    EXPECT_EQ (juce::StringArray ({ "Continue", "Stop" }), viewHost->getDialog().getButtonTexts());
    EXPECT_TRUE (manager->isStopPromptOpen()) << "the speed rests while the question is open";
    TestSupport::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "queue-header-question");
    // Buttons are indexed in the order of the texts checked above: 0 is Continue, 1 is Stop.
    TestSupport::clickThroughPeer (viewHost->getDialog().getDialogButton (0));
    // The old dialog must be gone before the button is clicked again, or the next wait for
    // "Cancel" could be met by this one.
    ASSERT_TRUE (waitUntil ([this] { return ! viewHost->getDialog().isShowing(); }));
    EXPECT_FALSE (manager->isStopPromptOpen());
    EXPECT_EQ (2, manager->getQueueSize());

    // Stop: the queue empties and each download is cancelled; what was being downloaded for the first time is
    // removed afterwards, the queued update keeps its files.
    TestSupport::clickThroughPeer (header->cancelButton);
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Cancel"); }));
    TestSupport::clickThroughPeer (viewHost->getDialog().getDialogButton (1));
    ASSERT_TRUE (waitUntil ([this] { return manager->getQueueSize() == 0; }));
    EXPECT_FALSE (manager->isStopPromptOpen());
    // The last field tells the two jobs apart: 1 for product 1, whose files are removed, and 0 for
    // product 2, whose files stay.
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("gone:DownloadJob:1:1:1"); }))
        << log.get().joinIntoString (", ");
    // Checked without a wait of its own, so it relies on this entry being logged by the time
    // product 1's is seen.
    EXPECT_TRUE (log.contains ("gone:DownloadJob:2:1:0")) << log.get().joinIntoString (", ");
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsHidden(); }));
}

TEST_F (QueueHeaderTest, AQuestionReplacedByAnotherDialogEndsThePrompt)
{
    manager->queueDownload (1, false);
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsShow(); }));
    TestSupport::clickThroughPeer (header->cancelButton);
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Cancel"); }));
    ASSERT_TRUE (manager->isStopPromptOpen());

    // Neither button of the question is pressed; the new dialog takes its place while the prompt
    // is still open.
    viewHost->showDialog ("Error", "Something else happened", "OK");
    ASSERT_TRUE (waitUntil ([this] { return dialogShows ("Error"); }));
    EXPECT_FALSE (manager->isStopPromptOpen()) << "else the speed would rest for good";
    // Losing the question must not count as Stop, so the download stays queued.
    EXPECT_EQ (1, manager->getQueueSize());
}

TEST_F (QueueHeaderTest, WithoutConfirmationStopActsAtOnce)
{
    settings.set ("/confirmDestructive", false);
    manager->queueDownload (1, false);
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsShow(); }));
    TestSupport::clickThroughPeer (header->cancelButton);
    // No dialog button is clicked in between, so the queue can only empty through the click on the
    // header itself.
    ASSERT_TRUE (waitUntil ([this] { return manager->getQueueSize() == 0; }));
    EXPECT_FALSE (manager->isStopPromptOpen());
    EXPECT_FALSE (viewHost->getDialog().isShowing());
}

TEST_F (QueueHeaderTest, ShiftClickFlipsThePromptWithoutAsking)
{
    manager->queueDownload (1, false);
    ASSERT_TRUE (waitUntil ([this] { return progressWidgetsShow(); }));
    // Screen coordinates, because xdotool moves the pointer of the whole display. They are taken
    // once, so both clicks need the header to stay where it is.
    const auto at = header->cancelButton.getScreenBounds().getCentre();
    const auto shiftClick = [at]
    {
        // Shift goes down before the click and up after it in a single command, so the modifier is
        // held during the click and does not leak into later input.
        return TestSupport::runOnDisplay ({}, { "xdotool", "mousemove", juce::String (at.x), juce::String (at.y),
                                                "keydown", "shift", "click", "1", "keyup", "shift" });
    };

    ASSERT_EQ (0, shiftClick());
    ASSERT_TRUE (waitUntil ([this] { return manager->isStopPromptOpen(); }));
    // The speed text is waited for separately, as it may change later than the flag.
    ASSERT_TRUE (waitUntil ([this] { return formatter->speedText == "-"; }, 2000));
    // The same gesture now has to close the prompt, which shows that it toggles rather than only
    // opens.
    ASSERT_EQ (0, shiftClick());
    ASSERT_TRUE (waitUntil ([this] { return ! manager->isStopPromptOpen(); }));
    EXPECT_FALSE (viewHost->getDialog().isShowing());
    EXPECT_EQ (1, manager->getQueueSize());
}
