// SPDX-License-Identifier: GPL-3.0-or-later
// The spinner, the switch toggle, the drop shadow window and the disabled-alpha rule. The suite runs under its own
// Xvfb (no window manager): the animated widgets sit in a real desktop window and the shadow is a window itself.
#include "Gui/DesktopDropshadow.h"
#include "Gui/Disabler.h"
#include "Gui/IOSToggle.h"
#include "Gui/LookAndFeel.h"
#include "Gui/Spinner.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Talvo;
using TestSupport::waitUntil;
using Window = TestSupport::TestWindow; // a plain shown window: its visible children are showing

namespace
{
TEST (Spinner, ArcGrowsAndShrinksWithoutJumps)
{
    struct ArcCase
    {
        float deg, from, to;
    };
    const ArcCase cases[] = {
        { 0.0f, 0.0f, 22.5f },
        { 45.0f, 45.0f, 67.5f },
        { 89.999f, 89.999f, 112.499f },
        { 90.0f, 90.0f, 112.5f },
        { 135.0f, 135.0f, 315.0f },
        { 179.999f, 179.999f, 517.496f },
        { 180.0f, 180.0f, 517.5f },
        { 270.0f, 427.5f, 607.5f },
        // At the cycle's end, turned by 1.125 x 360 degrees, the arc is back at (0, 22.5) plus three full turns.
        { 360.0f, 1080.0f - 405.0f, 1102.5f - 405.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.deg);
        const auto [from, to] = Spinner::getArcAngles (c.deg);
        EXPECT_NEAR (c.from, from, 0.01f);
        EXPECT_NEAR (c.to, to, 0.01f);
    }
}

TEST (Spinner, RepaintsEveryTickWhileShowing)
{
    struct CountingSpinner : Spinner
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            Spinner::paint (g);
        }
        int paints = 0;
    };

    Window window;
    CountingSpinner spinner;
    spinner.setBounds (10, 10, 60, 60);
    window.addChildComponent (spinner);
    EXPECT_FALSE (spinner.isTimerRunning());

    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isTimerRunning());
    EXPECT_TRUE (waitUntil ([&] { return spinner.paints >= 3; })) << "the picture does not move";

    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isTimerRunning());
}

/** Remembers the knob's place after every tick. */
struct RecordingToggle : IOSToggle
{
    RecordingToggle() : IOSToggle ({}) {}
    void timerCallback() override
    {
        IOSToggle::timerCallback();
        seen.push_back (position);
    }
    std::vector<float> seen;
};

void expectPositions (const std::vector<float>& expected, const std::vector<float>& seen)
{
    ASSERT_EQ (expected.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR (expected[i], seen[i], 1.0e-5f) << "tick " << i;
}

TEST (IOSToggle, AHiddenToggleJumpsToItsEnd)
{
    RecordingToggle toggle;
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (1.0f, toggle.position);
    EXPECT_FALSE (toggle.isTimerRunning());

    toggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_EQ (0.0f, toggle.position);
    EXPECT_FALSE (toggle.isTimerRunning());
}

TEST (IOSToggle, AShownToggleSlidesInFiveTicksAndThenStops)
{
    Window window;
    RecordingToggle toggle;
    toggle.setBounds (10, 10, 60, 30);
    window.addAndMakeVisible (toggle);

    toggle.setState (juce::Button::buttonOver); // hovering moves nothing
    EXPECT_FALSE (toggle.isTimerRunning());

    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (0.0f, toggle.position);
    ASSERT_TRUE (waitUntil ([&] { return ! toggle.isTimerRunning(); }));
    expectPositions ({ 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }, toggle.seen);
    EXPECT_EQ (1.0f, toggle.position);

    toggle.seen.clear();
    toggle.setToggleState (false, juce::dontSendNotification);
    ASSERT_TRUE (waitUntil ([&] { return ! toggle.isTimerRunning(); }));
    expectPositions ({ 0.8f, 0.6f, 0.4f, 0.2f, 0.0f }, toggle.seen);
    EXPECT_EQ (0.0f, toggle.position);
}

TEST (IOSToggle, TurnsBackAtOnceWhenFlippedWhileMoving)
{
    Window window;
    RecordingToggle toggle;
    toggle.setBounds (10, 10, 60, 30);
    window.addAndMakeVisible (toggle);

    // Ticks by hand: the message loop is not pumped, so the timer's own ticks cannot come in between.
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.timerCallback();
    toggle.timerCallback();
    toggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (toggle.isTimerRunning());
    toggle.timerCallback();
    toggle.timerCallback();
    expectPositions ({ 0.2f, 0.4f, 0.2f, 0.0f }, toggle.seen);
    EXPECT_FALSE (toggle.isTimerRunning());
}

TEST (Disabler, DisabledWidgetsAreDimmedOnce)
{
    constexpr float alphaStep = 1.0f / 255; // a component keeps its alpha in 8 bits
    Disabler outer, inner;
    juce::Component panel, insideInner, insidePanel;
    outer.alphaFactor = 0.8f;
    outer.addAndMakeVisible (inner);
    outer.addAndMakeVisible (panel);
    inner.addAndMakeVisible (insideInner);
    panel.addAndMakeVisible (insidePanel);

    const auto apply = [&]
    {
        for (auto* c : { &insideInner, &insidePanel })
            applyDisabledAlpha (*c);
    };

    // A disabled widget in an enabled Disabler is dimmed itself.
    insideInner.setEnabled (false);
    insidePanel.setEnabled (false);
    apply();
    EXPECT_NEAR (0.5f, insideInner.getAlpha(), alphaStep);
    EXPECT_NEAR (0.5f, insidePanel.getAlpha(), alphaStep);
    EXPECT_EQ (1.0f, inner.getAlpha());

    // A plain disabled parent dims nothing itself, so its widgets still are.
    insidePanel.setEnabled (true);
    panel.setEnabled (false);
    apply();
    EXPECT_NEAR (0.5f, insidePanel.getAlpha(), alphaStep);

    // A disabled Disabler dims its subtree: the widgets inside keep alpha 1, and a Disabler inside a disabled one
    // is not dimmed a second time. The outer one dims itself by its own factor.
    insideInner.setEnabled (true);
    outer.setEnabled (false);
    apply();
    EXPECT_EQ (1.0f, insideInner.getAlpha());
    EXPECT_EQ (1.0f, insidePanel.getAlpha());
    EXPECT_EQ (1.0f, inner.getAlpha());
    EXPECT_NEAR (0.4f, outer.getAlpha(), alphaStep);

    outer.setEnabled (true);
    apply();
    EXPECT_EQ (1.0f, outer.getAlpha());
    EXPECT_NEAR (0.5f, insidePanel.getAlpha(), alphaStep) << "the plain panel is still disabled";
}

TEST (LookAndFeelHooks, TheLookAndFeelDecidesFocusDisabledAlphaToggleKnobAndMenuShadow)
{
    LookAndFeel lookAndFeel;
    lookAndFeel.disabledAlpha = 0.3f;
    lookAndFeel.keyboardFocusEnabled = [] { return true; };

    // Keyboard focus and the disabled alpha come from the look-and-feel.
    Window window;
    window.setLookAndFeel (&lookAndFeel);
    IOSToggle toggle ("switch");
    toggle.setWantsKeyboardFocus (false);
    window.addAndMakeVisible (toggle);
    EXPECT_TRUE (toggle.getWantsKeyboardFocus());
    lookAndFeel.keyboardFocusEnabled = [] { return false; };
    toggle.sendLookAndFeelChange();
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());

    juce::Component control;
    window.addAndMakeVisible (control);
    control.setEnabled (false);
    applyDisabledAlpha (control);
    EXPECT_NEAR (0.3f, control.getAlpha(), 1.0f / 255); // kept as a byte

    // The switch is drawn at the knob's place, not at the toggle state.
    const auto render = [&lookAndFeel] (juce::ToggleButton& button)
    {
        button.setSize (60, 30);
        juce::Image image (juce::Image::ARGB, 60, 30, true);
        juce::Graphics g (image);
        lookAndFeel.drawToggleButton (g, button, false, false);
        return image;
    };
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    juce::ToggleButton off, on;
    on.setToggleState (true, juce::dontSendNotification);
    IOSToggle moving ("moving");
    moving.setToggleState (true, juce::dontSendNotification);
    moving.position = 0.0f;
    EXPECT_TRUE (samePixels (render (moving), render (off)));
    moving.position = 1.0f;
    EXPECT_TRUE (samePixels (render (moving), render (on)));
    moving.position = 0.5f;
    EXPECT_FALSE (samePixels (render (moving), render (on)));

    // A popup menu's window gets a shadow that goes with it, where the desktop can show translucent windows; without
    // a compositor (as under this suite's Xvfb) it stays opaque, as JUCE made it, and gets none.
    const auto shadows = []
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            n += dynamic_cast<DesktopDropshadow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
        return n;
    };
    {
        Window menu;
        const auto translucent = juce::Desktop::canUseSemiTransparentWindows();
        menu.setOpaque (! translucent);
        lookAndFeel.preparePopupMenuWindow (menu);
        EXPECT_EQ (! translucent, menu.isOpaque());
        EXPECT_EQ (translucent ? 1 : 0, shadows());
    }
    EXPECT_EQ (0, shadows());
    window.setLookAndFeel (nullptr);
}

TEST (DesktopDropshadow, FollowsItsTargetAndGoesWithIt)
{
    juce::LookAndFeel_V4 lookAndFeel;
    auto target = std::make_unique<juce::Component>();
    target->setLookAndFeel (&lookAndFeel);
    target->setBounds (200, 150, 300, 200);
    target->addToDesktop (0);

    juce::Component::SafePointer<DesktopDropshadow> shadow (new DesktopDropshadow (*target));
    ASSERT_NE (nullptr, shadow->getPeer());
    EXPECT_EQ (0x406, shadow->getPeer()->getStyleFlags() & ~juce::ComponentPeer::windowIsSemiTransparent);
    EXPECT_TRUE (shadow->isAlwaysOnTop());
    EXPECT_EQ (&lookAndFeel, &shadow->getLookAndFeel());
    EXPECT_EQ (juce::Rectangle<int> (189, 139, 322, 222), shadow->getBounds());
    EXPECT_FALSE (shadow->isVisible()) << "shown before its target";

    target->setVisible (true);
    EXPECT_TRUE (shadow->isVisible());
    target->setBounds (50, 60, 100, 80);
    EXPECT_EQ (juce::Rectangle<int> (39, 49, 122, 102), shadow->getBounds());
    target->setVisible (false);
    EXPECT_FALSE (shadow->isVisible());
    target->setVisible (true);

    target->setLookAndFeel (nullptr);
    target.reset();
    EXPECT_EQ (nullptr, shadow.getComponent());
}

TEST (DesktopDropshadow, PaintsABlurredBoxReachingOnePixelBeyondTheTarget)
{
    juce::Component target;
    target.setBounds (300, 300, 100, 60);
    target.addToDesktop (0);
    target.setVisible (true);
    auto* shadow = new DesktopDropshadow (target); // goes with the target

    // 122 x 82 pixels; the box is (10, 10, 102, 62) before blurring, half-transparent black.
    const auto image = shadow->createComponentSnapshot (shadow->getLocalBounds());
    ASSERT_EQ (122, image.getWidth());
    ASSERT_EQ (82, image.getHeight());
    const auto alphaAt = [&] (int x, int y) { return (int) image.getPixelAt (x, y).getAlpha(); };

    EXPECT_EQ (0, image.getPixelAt (61, 41).getRed());
    EXPECT_NEAR (128, alphaAt (61, 41), 1) << "the middle";
    EXPECT_NEAR (128, alphaAt (25, 41), 1) << "a radius in from the edge";
    EXPECT_LE (alphaAt (0, 0), 1) << "the corner";

    // Along the middle row the edge at x = 10 is spread over a radius of 10 pixels each way.
    EXPECT_GT (alphaAt (9, 41), 40);
    EXPECT_LT (alphaAt (10, 41), 100);
    EXPECT_GT (alphaAt (4, 41), 5);
    EXPECT_LT (alphaAt (4, 41), alphaAt (9, 41));
    EXPECT_LT (alphaAt (10, 41), alphaAt (16, 41));
}
} // namespace

TEST (PopupMenuWindow, OpenedByARealClickIsAnOpaqueRoundedPanelWithoutADarkFrame)
{
    LookAndFeel lookAndFeel;
    struct Page : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::lightgrey); }
    } page;
    page.setSize (500, 400);
    juce::TextButton button ("Menu");
    button.setBounds (20, 20, 120, 30);
    page.addAndMakeVisible (button);
    bool chosen = false;
    button.onClick = [&]
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (&lookAndFeel); // a menu on the desktop draws with the default one otherwise
        menu.addItem ("Install", [] {});
        menu.addItem ("Verify", [] {});
        menu.addSeparator();
        menu.addItem ("Uninstall", [&] { chosen = true; });
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (button));
    };
    Window window (page, { 40, 40 }, &lookAndFeel);
    ASSERT_TRUE (window.waitUntilMapped());

    ASSERT_TRUE (TestSupport::xdotoolClick (button));
    juce::Component* menuWindow = nullptr;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &window && c->isShowing())
                    menuWindow = c;
            return menuWindow != nullptr;
        }));

    const auto area = menuWindow->getScreenBounds();
    const juce::Colour background = lookAndFeel.findColour (juce::PopupMenu::backgroundColourId);
    const auto translucent = juce::Desktop::canUseSemiTransparentWindows();
    juce::Image shot;
    // The menu reaches the screen a little after it opens: wait for its middle.
    ASSERT_TRUE (waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot ("popup_menu");
            return shot.isValid()
                   && TestSupport::near (background, shot.getPixelAt (area.getRight() - 12, area.getCentreY()));
        },
        15000));
    if (! translucent)
    {
        EXPECT_TRUE (menuWindow->isOpaque());
        EXPECT_TRUE (TestSupport::near (background, shot.getPixelAt (area.getX(), area.getY()), 8))
            << "an opaque menu paints its corners in its own colour";
        EXPECT_TRUE (
            TestSupport::near (juce::Colours::lightgrey, shot.getPixelAt (area.getRight() + 2, area.getBottom() + 2)))
            << "no shadow frame around it";
    }

    // A real click on an item chooses it.
    auto* item = menuWindow;
    ASSERT_TRUE (TestSupport::xdotoolClick (*item, juce::Point<int> (area.getWidth() / 2, area.getHeight() - 22)));
    EXPECT_TRUE (waitUntil ([&] { return chosen; })) << "see " << TestSupport::artefactFolder().getFullPathName();
}
