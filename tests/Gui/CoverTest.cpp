// SPDX-License-Identifier: GPL-3.0-or-later
// The busy cover: where its arc sits, what it paints, what it keeps from the view beneath and when its timer ends.
// The suite runs under its own Xvfb: the view and its cover sit in a real desktop window, and the mouse, the wheel and
// the keys arrive through the window's peer as a user's would.
#include "Gui/Cover.h"
#include "Gui/LookAndFeel.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Talvo;
using TestSupport::waitUntil;
using Window = TestSupport::TestWindow;

namespace
{
/** A view with a button and a text field that records what reaches the view itself, with a cover laid over it. */
struct CoveredView : juce::Component
{
    explicit CoveredView (Cover& coverOnTop)
    {
        setBounds (0, 0, 1013, 580);
        button.setBounds (20, 20, 100, 30);
        button.onClick = [this] { ++clicks; };
        editor.setBounds (20, 100, 200, 30);
        addAndMakeVisible (button);
        addAndMakeVisible (editor);
        coverOnTop.setBounds (getLocalBounds());
        addChildComponent (coverOnTop);
    }

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return true;
    }

    juce::TextButton button { "Go" };
    juce::TextEditor editor;
    int clicks = 0, wheels = 0, keys = 0;
};

struct CountingCover : Cover
{
    void timerCallback() override
    {
        ++ticks;
        Cover::timerCallback();
    }
    int ticks = 0;
};

/** A character and Return, a click and a wheel turn at the button and the text field, as a user would give them. */
void operate (CoveredView& view)
{
    auto* peer = view.getPeer();
    ASSERT_NE (nullptr, peer);
    // The keys first: the click would take the focus to the button.
    peer->handleKeyPress (juce::KeyPress ('x', {}, 'x'));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    const auto at = view.button.getBounds().getCentre().toFloat();
    const auto now = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;
    peer->handleMouseEvent (Source::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                            Source::defaultPressure, Source::defaultOrientation, now);
    peer->handleMouseEvent (Source::InputSourceType::mouse, at, {}, Source::defaultPressure, Source::defaultOrientation,
                            now + 10);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    peer->handleMouseWheel (Source::InputSourceType::mouse, view.editor.getBounds().getCentre().toFloat(), now + 20,
                            wheel);
}

TEST (BusyCover, ArcIsCentredFortyPixelsAboveTheMiddle)
{
    struct LayoutCase
    {
        int width, height;
        juce::Rectangle<int> spinner;
    };
    const LayoutCase cases[] = {
        { 1013, 580, { 336, 80, 340, 340 } }, // the sign-in dialog's
        { 400, 300, { 170, 80, 60, 60 } },
        { 240, 600, { 120, 260, 0, 0 } },
        { 900, 200, { 450, 80, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        Cover cover;
        cover.setSize (c.width, c.height);
        EXPECT_EQ (c.spinner, cover.spinner.getBounds());
    }
}

TEST (BusyCover, KeepsTheViewBeneathFromInputWhileShownAndGivesItBack)
{
    Cover cover;
    CoveredView view (cover);
    Window window (view);
    view.editor.grabKeyboardFocus();
    ASSERT_TRUE (view.editor.hasKeyboardFocus (false));

    cover.setVisible (true);
    EXPECT_FALSE (view.editor.hasKeyboardFocus (false));
    operate (view);
    EXPECT_EQ (0, view.clicks);
    EXPECT_EQ (0, view.wheels);
    EXPECT_EQ (0, view.keys) << "Return would submit the covered form again";
    EXPECT_EQ (juce::String(), view.editor.getText());

    cover.setVisible (false);
    EXPECT_TRUE (view.editor.hasKeyboardFocus (false)) << "the focus does not go back where it was";
    operate (view);
    EXPECT_EQ (1, view.clicks);
    EXPECT_EQ (1, view.wheels);
    EXPECT_EQ (juce::String ("x"), view.editor.getText());
}

TEST (BusyCover, TurnsOnlyWhileItShows)
{
    CountingCover cover;
    auto view = std::make_unique<CoveredView> (cover);
    Window window (*view);
    EXPECT_FALSE (cover.isTimerRunning()) << "a hidden cover ticks";

    cover.setVisible (true); // its owner only shows it
    EXPECT_TRUE (waitUntil ([&] { return cover.ticks >= 3; })) << "the arc does not turn";

    cover.setVisible (false);
    EXPECT_FALSE (cover.isTimerRunning()) << "a hidden cover keeps ticking";

    // Shown, but over a view that is hidden.
    cover.setVisible (true);
    view->setVisible (false);
    EXPECT_FALSE (cover.isTimerRunning()) << "a cover over a hidden view keeps ticking";
    view->setVisible (true);
    EXPECT_TRUE (cover.isTimerRunning());

    // The covered view goes first, its cover still shown.
    view.reset();
    EXPECT_EQ (nullptr, cover.getParentComponent());
    EXPECT_FALSE (cover.isTimerRunning());
}

TEST (BusyCover, PaintsFillArcAndCentredLinesAtTheirPlaces)
{
    LookAndFeel lookAndFeel;
    Cover cover;
    cover.setLookAndFeel (&lookAndFeel);
    cover.cornerRadius = 20.0f;
    cover.text = "Signing in\n\nPlease wait";
    cover.setSize (1013, 580);
    const auto image = cover.createComponentSnapshot (cover.getLocalBounds(), true, 1.0f);
    cover.setLookAndFeel (nullptr);

    const auto isForeground = [&] (int x, int y) { return image.getPixelAt (x, y).getRed() > 0x90; };
    const auto expectColour = [&] (juce::Colour expected, int x, int y)
    {
        SCOPED_TRACE (juce::String (x) + ", " + juce::String (y));
        const auto actual = image.getPixelAt (x, y);
        EXPECT_NEAR (expected.getAlpha(), actual.getAlpha(), 2);
        if (expected.getAlpha() > 0)
        {
            EXPECT_NEAR (expected.getRed(), actual.getRed(), 2);
        }
    };

    // Square top corners, rounded bottom ones, the arc's centre left unpainted.
    const juce::Colour background (0xe0404040);
    expectColour (background, 1, 1);
    expectColour (background, 1011, 1);
    expectColour ({}, 1, 578);
    expectColour ({}, 1011, 578);
    expectColour (background, 506, 250);

    // The arc: a stroke along the circle of radius 155 round (506, 250), between 22.5 and 337.5 degrees long.
    int onArc = 0;
    for (int degree = 0; degree < 360; ++degree)
    {
        const auto angle = juce::degreesToRadians ((float) degree);
        onArc += isForeground (506 + juce::roundToInt (155.0f * std::sin (angle)),
                               250 - juce::roundToInt (155.0f * std::cos (angle)));
    }
    EXPECT_GE (onArc, 20);
    EXPECT_LE (onArc, 340);

    // Three lines of 24 px from the baseline 80 px above the bottom, the middle one empty, each centred between
    // x = 80 and x = 933.
    const auto rowsHaveText = [&] (int top, int bottom, int& left, int& right)
    {
        left = 1013, right = -1;
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < 1013; ++x)
                if (isForeground (x, y))
                    left = juce::jmin (left, x), right = juce::jmax (right, x);
        return right >= 0;
    };
    int left = 0, right = 0;
    ASSERT_TRUE (rowsHaveText (482, 500, left, right)) << "no first line above y = 500";
    EXPECT_NEAR (506.5, (left + right) / 2.0, 3.0);
    EXPECT_FALSE (rowsHaveText (509, 526, left, right)) << "the empty line is not kept";
    ASSERT_TRUE (rowsHaveText (530, 548, left, right)) << "no third line above y = 548";
    EXPECT_NEAR (506.5, (left + right) / 2.0, 3.0);
}
} // namespace
