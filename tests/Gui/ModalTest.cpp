// SPDX-License-Identifier: GPL-3.0-or-later
// The modal overlay: its button row, the backdrop that keeps every click and key from what lies beneath, the focus it
// gives back, its snapshot and shadow, and the look-and-feel's drawing of panels and dialog buttons. The suite runs
// under its own Xvfb: clicks on the backdrop come through the X server.
#include "Gui/Modal.h"
#include "Core/LoggingWindow.h"
#include "Gui/LookAndFeel.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Talvo;
using TestSupport::TestWindow;
using TestSupport::waitUntil;

namespace
{
/** A modal with a row of plain buttons of one height. */
struct RowModal : Modal
{
    RowModal (int count, int buttonHeight)
    {
        for (int i = 0; i < count; ++i)
        {
            auto* b = row.add (new juce::TextButton ("b" + juce::String (i)));
            b->setSize (0, buttonHeight);
            addAndMakeVisible (b);
            buttons.add (b);
        }
    }
    juce::OwnedArray<juce::TextButton> row;
};

/** What the modal is shown on: a button and a field, counting what reaches them. */
struct Backdrop : juce::Component
{
    Backdrop()
    {
        setSize (1113, 1000);
        button.setBounds (20, 20, 120, 40);
        button.onClick = [this] { ++clicks; };
        field.setBounds (20, 900, 300, 40);
        addAndMakeVisible (button);
        addAndMakeVisible (field);
        setWantsKeyboardFocus (true);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (backgroundColour);
        g.setColour (juce::Colours::orange);
        g.fillRect (200, 200, 700, 600);
    }
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return true;
    }
    juce::TextButton button { "Beneath" };
    juce::TextEditor field;
    juce::Colour backgroundColour = juce::Colours::darkslateblue;
    int clicks = 0, keys = 0;
};

/** The overlay's picture at a point of the parent: the picture may be smaller than the parent (wide blurs). */
juce::Colour pictured (const Modal& modal, juce::Point<int> p)
{
    const auto& picture = modal.wrapper.snapshot;
    const auto scale = (float) picture.getWidth() / (float) modal.wrapper.getWidth();
    return picture.getPixelAt ((int) ((float) p.x * scale), (int) ((float) p.y * scale));
}

/** Whether the picture covers the parent's area, at the parent's size or at half of it. */
bool picturesTheParent (const Modal& modal, juce::Rectangle<int> parent)
{
    const auto& picture = modal.wrapper.snapshot;
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 1; };
    return picture.getBounds() == parent
           || (near (picture.getWidth(), parent.getWidth() / 2) && near (picture.getHeight(), parent.getHeight() / 2));
}

class ModalOverlay : public ::testing::Test
{
protected:
    ModalOverlay() { EXPECT_TRUE (window.waitUntilMapped()); }
    ~ModalOverlay() override { EXPECT_TRUE (Modal::openModals.isEmpty()); }

    LookAndFeel lookAndFeel;
    Backdrop backdrop;
    TestWindow window { backdrop, { 20, 20 }, &lookAndFeel };
};

TEST (ModalButtonRow, ButtonsShareTheRowAboveTheBottomMargin)
{
    struct RowCase
    {
        int buttons, width, height, buttonHeight;
        int firstX, top, lastRight, rowHeight;
    };
    const RowCase cases[] = {
        { 1, 238, 200, 35, 36, 129, 202, 35 }, // exactly wide enough for one 166 px button
        { 1, 237, 200, 35, 36, 129, 201, 35 }, // one pixel short: the button fills the inner width
        { 1, 300, 200, 35, 67, 129, 233, 35 }, // wider: centred, (228 - 166) / 2 in
        { 2, 400, 300, 35, 36, 229, 364, 35 }, // narrower than 2 x 177 - 11 + 72: they share the inner width
        { 4, 769, 300, 35, 36, 229, 733, 35 }, // 4 x 177 - 11 + 72: 166 px each, edge to edge
        { 4, 800, 300, 35, 51, 229, 748, 35 }, // wider: centred
        { 4, 500, 300, 35, 36, 229, 464, 35 }, // narrow: four equal shares of 428
        { 3, 600, 100, 35, 40, 36, 560, 28 },  // inner height 28: the row is clipped to it
        { 1, 300, 60, 35, 67, 36, 233, 0 },    // no inner height at all
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.buttons) + " buttons in " + juce::String (c.width) + "x"
                      + juce::String (c.height));
        RowModal modal (c.buttons, c.buttonHeight);
        modal.setSize (c.width, c.height);

        const auto& first = *modal.row.getFirst();
        const auto& last = *modal.row.getLast();
        EXPECT_EQ (c.firstX, first.getX());
        EXPECT_EQ (c.lastRight, last.getRight());
        for (auto* b : modal.row)
        {
            EXPECT_EQ (c.top, b->getY());
            EXPECT_EQ (c.rowHeight, b->getHeight());
            EXPECT_NEAR (first.getWidth(), b->getWidth(), 1) << "equal shares";
            EXPECT_EQ (b == &last, (bool) b->getProperties()["defaultButton"]) << "only the last is the default";
        }
        for (int i = 1; i < c.buttons; ++i)
            EXPECT_NEAR (11, modal.row[i]->getX() - modal.row[i - 1]->getRight(), 1) << "11 px gaps";
    }
}

TEST_F (ModalOverlay, RealClickOnTheBackdropReachesNothingBeneath)
{
    RowModal modal (1, 35);
    modal.setSize (400, 300);
    modal.show (backdrop);

    struct Counter : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
        int downs = 0;
    } counter;
    modal.wrapper.addMouseListener (&counter, false);

    // The button beneath sits outside the panel, on the backdrop.
    ASSERT_FALSE (modal.getScreenBounds().contains (backdrop.button.getScreenBounds().getCentre()));
    ASSERT_TRUE (TestSupport::xdotoolClick (backdrop.button));
    EXPECT_TRUE (waitUntil ([&] { return counter.downs == 1; })) << "the click never reached the overlay";
    EXPECT_EQ (0, backdrop.clicks);
    modal.wrapper.removeMouseListener (&counter);

    // With the modal gone, the same click works: the check above could fail.
    modal.hide();
    ASSERT_TRUE (TestSupport::xdotoolClick (backdrop.button));
    EXPECT_TRUE (waitUntil ([&] { return backdrop.clicks == 1; }));
}

TEST_F (ModalOverlay, KeysStopAtTheModal)
{
    ASSERT_TRUE (TestSupport::giveFocus (backdrop));
    TestSupport::pressKeyThroughPeer (backdrop, juce::KeyPress ('a', {}, 'a'));
    ASSERT_EQ (1, backdrop.keys) << "a key reaches the backdrop while no modal is shown";

    Modal modal;
    modal.setSize (400, 300);
    modal.show (backdrop);
    ASSERT_TRUE (modal.hasKeyboardFocus (false));
    for (const auto& key : { juce::KeyPress ('a', {}, 'a'), juce::KeyPress (juce::KeyPress::escapeKey),
                             juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::tabKey) })
        TestSupport::pressKeyThroughPeer (backdrop, key);
    EXPECT_EQ (1, backdrop.keys);
    modal.hide();
}

TEST_F (ModalOverlay, FocusGoesBackToWhereItWasWhenTheFirstModalOpened)
{
    struct FocusCase
    {
        const char* name;
        bool second;        // a second modal opens over the first
        bool deleteFocused; // the remembered component is deleted while the modal is open
    };
    const FocusCase cases[] = { { "one modal", false, false },
                                { "second over the first", true, false },
                                { "remembered component deleted", false, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto field = std::make_unique<juce::TextEditor>();
        field->setBounds (400, 900, 200, 40);
        backdrop.addAndMakeVisible (*field);
        ASSERT_TRUE (TestSupport::giveFocus (*field));

        Modal first, second;
        first.setSize (400, 300);
        second.setSize (300, 200);
        first.show (backdrop);
        EXPECT_TRUE (first.hasKeyboardFocus (false));

        if (c.second)
        {
            second.show (backdrop);
            EXPECT_TRUE (second.hasKeyboardFocus (false));
            EXPECT_EQ (2, Modal::openModals.size());
            second.hide();
            EXPECT_FALSE (field->hasKeyboardFocus (false)) << "the second modal restores nothing";
        }

        if (c.deleteFocused)
            field.reset();

        first.hide();
        if (field != nullptr)
        {
            EXPECT_TRUE (field->hasKeyboardFocus (false));
        }
        EXPECT_TRUE (Modal::openModals.isEmpty());
        EXPECT_EQ (nullptr, first.getShownParent());
        EXPECT_FALSE (first.wrapper.snapshot.isValid()) << "the snapshot is released";
    }
}

TEST_F (ModalOverlay, ShowingAgainListsOnceAndBringsTheOverlayToTheFront)
{
    Modal modal, other;
    modal.setSize (400, 300);
    other.setSize (300, 200);
    modal.show (backdrop);
    other.show (backdrop);
    modal.show (backdrop);
    EXPECT_EQ (2, Modal::openModals.size());
    EXPECT_EQ (&modal.wrapper, backdrop.getChildren().getLast());
    EXPECT_EQ (backdrop.getLocalBounds(), modal.wrapper.getBounds());
    EXPECT_EQ (backdrop.getLocalBounds().getCentre(), modal.getBounds().getCentre());

    other.hide();
    modal.hide();
    EXPECT_TRUE (Modal::openModals.isEmpty());
    EXPECT_EQ (-1, backdrop.getIndexOfChildComponent (&modal.wrapper));
}

TEST_F (ModalOverlay, ParentResizeTakesANewSnapshotAndAMoveDoesNot)
{
    Modal modal;
    modal.setSize (400, 300);
    modal.show (backdrop);
    ASSERT_TRUE (modal.wrapper.snapshot.isValid());
    EXPECT_TRUE (picturesTheParent (modal, backdrop.getLocalBounds()));
    // A new picture would show the page's new colour.
    const auto picturedCorner = [&] { return pictured (modal, { 1050, 950 }); };
    const auto before = picturedCorner();
    backdrop.backgroundColour = juce::Colours::darkred;

    backdrop.setTopLeftPosition (5, 5);
    EXPECT_EQ (before, picturedCorner()) << "a move keeps the picture";

    backdrop.setSize (1100, 990);
    EXPECT_NE (before, picturedCorner());
    backdrop.setSize (900, 700);
    EXPECT_TRUE (picturesTheParent (modal, { 900, 700 }));
    EXPECT_EQ (juce::Rectangle<int> (900, 700), modal.wrapper.getBounds());
    EXPECT_EQ (juce::Point<int> (450, 350), modal.getBounds().getCentre());
    modal.hide();

    backdrop.setSize (1113, 1000);
    EXPECT_FALSE (modal.wrapper.snapshot.isValid()) << "a hidden modal follows nothing";
    backdrop.backgroundColour = juce::Colours::darkslateblue;
}

TEST_F (ModalOverlay, BackdropIsTheBlurredTintedParentWithAShadowUnderThePanel)
{
    Modal modal;
    modal.setName ("Panel");
    modal.setSize (400, 300);
    modal.show (backdrop);

    const auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f);
    TestSupport::saveArtefact (image, "modal_overlay");
    const juce::Colour tint = juce::Colour (48, 48, 56).withAlpha (0.5f);
    const auto expect = [&] (juce::Colour beneath) { return beneath.overlaidWith (tint); };

    // Far from any edge of the orange block and of the panel: the blurred colour is the plain one, tinted.
    EXPECT_TRUE (TestSupport::near (expect (juce::Colours::darkslateblue), image.getPixelAt (1050, 950), 4));
    EXPECT_TRUE (TestSupport::near (expect (juce::Colours::orange), image.getPixelAt (250, 260), 4));
    // The orange block's edge at x 200 is blurred: halfway between the colours.
    const auto edge = image.getPixelAt (200, 260);
    EXPECT_GT (edge.getRed(), expect (juce::Colours::darkslateblue).getRed() + 20);
    EXPECT_LT (edge.getRed(), expect (juce::Colours::orange).getRed() - 20);
    // Under the panel's bottom edge the shadow darkens the backdrop; the panel itself is its own colour.
    const auto panel = modal.getBounds();
    const auto belowPanel = image.getPixelAt (panel.getCentreX(), panel.getBottom() + 8);
    EXPECT_LT (belowPanel.getBrightness(), expect (juce::Colours::orange).getBrightness() - 0.1f);
    EXPECT_EQ (modal.backgroundColour, image.getPixelAt (panel.getCentreX(), panel.getCentreY()));
    EXPECT_EQ (modal.accentColour, image.getPixelAt (panel.getX() + 300, panel.getY() + 5)) << "the header band";

    // The shadow is composed once and kept, but follows every change of the panel: a shorter panel has its shadow
    // under its new bottom edge, and none is left under the old one.
    modal.setSize (400, 200);
    const auto shorter = modal.getBounds();
    const auto again = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f);
    EXPECT_LT (again.getPixelAt (shorter.getCentreX(), shorter.getBottom() + 8).getBrightness(),
               expect (juce::Colours::orange).getBrightness() - 0.1f);
    EXPECT_TRUE (TestSupport::near (expect (juce::Colours::orange),
                                    again.getPixelAt (panel.getCentreX(), panel.getBottom() + 40), 4));
    modal.hide();
}

TEST_F (ModalOverlay, ASecondModalBlursTheFirstIntoItsBackdrop)
{
    Modal first, second;
    first.setSize (600, 500);
    second.setSize (200, 100);
    first.show (backdrop);
    second.show (backdrop);

    // The middle of the first panel, well inside it, shows in the second one's picture as the panel's colour, tinted.
    const auto p = first.getBounds().getCentre() + juce::Point<int> (0, 150);
    EXPECT_TRUE (TestSupport::near (first.backgroundColour.overlaidWith (juce::Colour (48, 48, 56).withAlpha (0.5f)),
                                    pictured (second, p), 4));
    EXPECT_TRUE (first.isVisible()) << "the first panel is shown again after the snapshot";
    second.hide();
    first.hide();
}

TEST (ModalAccessibility, IsADialogWindowWithoutActions)
{
    Modal modal;
    auto handler = modal.createAccessibilityHandler();
    ASSERT_NE (nullptr, handler);
    EXPECT_EQ (juce::AccessibilityRole::dialogWindow, handler->getRole());
    EXPECT_EQ (nullptr, handler->getValueInterface());
    EXPECT_EQ (nullptr, handler->getTextInterface());
    EXPECT_FALSE (handler->getActions().contains (juce::AccessibilityActionType::press));
    EXPECT_FALSE ((bool) modal.getProperties()["enableFocusHighlighter"]);
    EXPECT_TRUE (modal.getWantsKeyboardFocus());
}

TEST (DialogButtonDrawing, DefaultAccentOnlyWhileEnabledAndRadiusSixOutsideAModal)
{
    LookAndFeel lookAndFeel;
    struct PlainButton : juce::Button
    {
        PlainButton() : juce::Button ("OK") {}
        void paintButton (juce::Graphics&, bool, bool) override {}
    };
    struct DrawCase
    {
        const char* name;
        bool isDefault, enabled, insideModal;
        juce::uint32 fill;
    };
    const juce::Colour panel (48, 48, 56);
    const DrawCase cases[] = {
        { "default", true, true, true, 0xff1ab188 },
        { "default disabled", true, false, true, panel.brighter (0.1f).getARGB() },
        { "plain", false, true, true, panel.brighter (0.2f).getARGB() },
        { "outside any modal", true, true, false, 0xff1ab188 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Modal modal;
        PlainButton button;
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, 166, 35);
        button.getProperties().set ("defaultButton", c.isDefault);
        button.setEnabled (c.enabled);
        if (c.insideModal)
            modal.addAndMakeVisible (button);

        juce::Image image (juce::Image::ARGB, 166, 35, true);
        juce::Graphics g (image);
        lookAndFeel.drawDialogButton (g, button, false, false, {});
        EXPECT_EQ (juce::Colour (c.fill), image.getPixelAt (3, 17)) << "left edge, away from the text";
        EXPECT_TRUE (image.getPixelAt (0, 0).isTransparent()) << "rounded corner";
        EXPECT_EQ (juce::Colour (c.fill), image.getPixelAt (6, 6)) << "inside a 6 px corner";
        button.setLookAndFeel (nullptr);
    }
}

TEST (LogWindowOfAComponent, IsMadeOnceWithTheComponentsLookAndFeelFont)
{
    TestSupport::Sandbox sandbox;
    LookAndFeel lookAndFeel;
    juce::Component c;
    c.setLookAndFeel (&lookAndFeel);
    auto& window = getLogWindow (c);
    EXPECT_EQ (&window, &getLogWindow (c));
    EXPECT_NE (nullptr, dynamic_cast<LookAndFeel*> (&window.getLookAndFeel())) << "a look-and-feel of the module";
    c.setLookAndFeel (nullptr);
    Logging::deleteInstance(); // the window goes now, while JUCE's timer thread still runs
}
} // namespace
