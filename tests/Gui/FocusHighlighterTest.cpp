// SPDX-License-Identifier: GPL-3.0-or-later
// The focus ring follows real keyboard focus in a desktop window, so the suite runs under its own Xvfb.
#include "Gui/FocusHighlighter.h"
#include "Gui/LookAndFeel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Talvo;
using TestSupport::waitUntil;

namespace
{
class FocusHighlighterTest : public ::testing::Test
{
protected:
    FocusHighlighterTest()
    {
        window.setLookAndFeel (&lookAndFeel);
        window.setBounds (100, 100, 400, 300);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~FocusHighlighterTest() override { window.setLookAndFeel (nullptr); }

    /** A focusable button 100 x 30 at (50, 20) of the parent (the window when none is given). */
    juce::TextButton& addButton (juce::Component* parent = nullptr)
    {
        auto* b = new juce::TextButton();
        buttons.add (b);
        b->setBounds (50, 20, 100, 30);
        (parent != nullptr ? *parent : window).addAndMakeVisible (b);
        return *b;
    }

    /** Gives the component the keyboard focus, once the window can take it, and lets the ring's update arrive. */
    static bool focus (juce::Component& c)
    {
        return waitUntil (
            [&]
            {
                c.grabKeyboardFocus();
                return c.hasKeyboardFocus (false);
            });
    }

    bool ringAt (juce::Component& parent, juce::Rectangle<int> bounds)
    {
        return waitUntil (
            [&]
            {
                return highlighter.isVisible() && highlighter.getParentComponent() == &parent
                       && highlighter.getBounds() == bounds;
            });
    }

    /** Counts the notifications of watched components reaching it. */
    struct CountingHighlighter : FocusHighlighter
    {
        void componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized) override
        {
            ++notifications;
            FocusHighlighter::componentMovedOrResized (c, wasMoved, wasResized);
        }
        int notifications = 0;
    };

    Talvo::LookAndFeel lookAndFeel;
    juce::Component window;
    juce::OwnedArray<juce::Component> buttons; // declared after the window: deleted before it
    CountingHighlighter highlighter;           // last: goes first, while everything it watches still exists
};

TEST_F (FocusHighlighterTest, FollowsTheFocusWithTheInsetsOfItsProperties)
{
    struct Case
    {
        const char* property;
        int value;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { nullptr, 0, { 39, 9, 122, 52 } },    { "focusLeft", 5, { 34, 9, 127, 52 } },
        { "focus", 0, { 42, 12, 116, 46 } },   { "focusBottom", -60, { 39, 9, 122, 0 } },
        { "focusTop", 4, { 39, 5, 122, 56 } }, { "focusRight", 2, { 39, 9, 124, 52 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.property != nullptr ? c.property : "none");
        auto& button = addButton();
        if (c.property != nullptr)
            button.getProperties().set (c.property, c.value);
        ASSERT_TRUE (focus (button));
        EXPECT_TRUE (ringAt (window, c.bounds));
    }

    // Moving the focused component, or an ancestor, moves the ring with it.
    auto& holder = *buttons.add (new juce::Component());
    holder.setBounds (0, 0, 300, 200);
    window.addAndMakeVisible (holder);
    auto& nested = addButton (&holder);
    ASSERT_TRUE (focus (nested));
    EXPECT_TRUE (ringAt (window, { 39, 9, 122, 52 }));
    nested.setBounds (60, 25, 80, 20);
    EXPECT_EQ (juce::Rectangle<int> (49, 14, 102, 42), highlighter.getBounds());
    holder.setTopLeftPosition (10, 5);
    EXPECT_EQ (juce::Rectangle<int> (59, 19, 102, 42), highlighter.getBounds());

    // Inside a scrolling area the ring belongs to the viewport and follows the content as it scrolls.
    juce::Viewport viewport;
    juce::Component content;
    content.setSize (300, 600);
    viewport.setViewedComponent (&content, false);
    viewport.setBounds (0, 0, 300, 200);
    window.addAndMakeVisible (viewport);
    auto& scrolled = addButton (&content);
    scrolled.setTopLeftPosition (50, 120);
    ASSERT_TRUE (focus (scrolled));
    EXPECT_TRUE (ringAt (viewport, { 39, 109, 122, 52 }));
    viewport.setViewPosition (0, 100);
    EXPECT_EQ (juce::Rectangle<int> (39, 9, 122, 52), highlighter.getBounds());
    scrolled.giveAwayKeyboardFocus();
    EXPECT_TRUE (waitUntil ([&] { return ! highlighter.isVisible(); }));
}

TEST_F (FocusHighlighterTest, ComponentsThatOptOutOrCannotShowItLeaveTheRingHidden)
{
    auto& plain = addButton();

    auto& optedOut = addButton();
    optedOut.getProperties().set ("enableFocusHighlighter", false);
    auto& options = addButton();
    options.setName ("Options");
    auto* editor = buttons.add (new juce::TextEditor());
    editor->setBounds (50, 60, 100, 24);
    window.addAndMakeVisible (editor);

    for (auto* c : { static_cast<juce::Component*> (&optedOut), static_cast<juce::Component*> (&options), editor })
    {
        SCOPED_TRACE (c == editor ? "text editor" : c->getName().toStdString());
        ASSERT_TRUE (focus (plain));
        ASSERT_TRUE (ringAt (window, { 39, 9, 122, 52 }));
        ASSERT_TRUE (focus (*c));
        EXPECT_TRUE (waitUntil ([&] { return ! highlighter.isVisible(); }));
    }

    // Disabling or hiding the focused component, or focus going nowhere, hides the ring too; a disabled
    // highlighter stays where it was and catches up when enabled again.
    ASSERT_TRUE (focus (plain));
    ASSERT_TRUE (ringAt (window, { 39, 9, 122, 52 }));
    plain.setVisible (false);
    EXPECT_FALSE (highlighter.isVisible());
    plain.setVisible (true);
    ASSERT_TRUE (focus (plain));
    ASSERT_TRUE (ringAt (window, { 39, 9, 122, 52 }));
    highlighter.setEnabled (false);
    plain.setTopLeftPosition (60, 20);
    EXPECT_EQ (juce::Rectangle<int> (39, 9, 122, 52), highlighter.getBounds());
    // The catching up is synchronous, but the X server may still be delivering the window's focus changes from the
    // grabs above: a late focus-out empties the focus for a moment, and the focus-in that follows gives it back.
    highlighter.setEnabled (true);
    EXPECT_TRUE (waitUntil ([&] { return highlighter.getBounds() == juce::Rectangle<int> (49, 9, 122, 52); }))
        << highlighter.getBounds().toString();
    plain.giveAwayKeyboardFocus();
    EXPECT_TRUE (waitUntil ([&] { return ! highlighter.isVisible(); }));
    plain.setTopLeftPosition (80, 20); // no longer watched
    EXPECT_EQ (juce::Rectangle<int> (49, 9, 122, 52), highlighter.getBounds());
}

TEST_F (FocusHighlighterTest, FocusedComponentDeletedWhileHighlightedIsLetGo)
{
    auto& holder = *buttons.add (new juce::Component());
    holder.setBounds (0, 0, 300, 200);
    window.addAndMakeVisible (holder);
    auto& button = addButton (&holder);
    ASSERT_TRUE (focus (button));
    ASSERT_TRUE (ringAt (window, { 39, 9, 122, 52 }));

    buttons.removeObject (&button);
    holder.setTopLeftPosition (10, 10); // still watched: updates with the deleted component read as nothing
    EXPECT_FALSE (highlighter.isVisible());

    // With the tracked component gone its ancestors are let go as well, and stay so once the focus change arrives.
    EXPECT_TRUE (waitUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == nullptr; }));
    const auto notifications = highlighter.notifications;
    holder.setTopLeftPosition (20, 20);
    EXPECT_EQ (notifications, highlighter.notifications);
    EXPECT_FALSE (highlighter.isVisible());
}

TEST_F (FocusHighlighterTest, DrawsTheRingsInTheMarginAroundTheComponent)
{
    auto& button = addButton();
    ASSERT_TRUE (focus (button));
    ASSERT_TRUE (ringAt (window, { 39, 9, 122, 52 }));

    const auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, highlighter.getWidth(), highlighter.getHeight(), true);
        juce::Graphics g (image);
        highlighter.paintEntireComponent (g, false);
        return image;
    };

    highlighter.setColour (FocusHighlighter::outerRingColourId, juce::Colours::red);
    highlighter.setColour (FocusHighlighter::innerRingColourId, juce::Colours::lime);
    struct Sample
    {
        int x, y;
        juce::uint32 argb;
    };
    const Sample samples[] = {
        { 2, 26, 0 },            // outside every ring
        { 5, 26, 0xffff0000 },   // outer ring, 4 to 8 px in
        { 8, 26, 0xff6495ed },   // main ring, 8 to 10 px in, in the look-and-feel's cornflower blue
        { 9, 26, 0xff6495ed },   //
        { 60, 9, 0xff6495ed },   // and along the top
        { 112, 26, 0xff6495ed }, // and the right side
        { 10, 26, 0xff00ff00 },  // inner ring, 10 to 12 px in, on the component's edge
        { 61, 26, 0 },           // over the component itself
    };
    const auto image = render();
    for (const auto& s : samples)
    {
        SCOPED_TRACE (juce::String (s.x) + ", " + juce::String (s.y));
        EXPECT_EQ (s.argb, image.getPixelAt (s.x, s.y).getARGB());
    }

    // Only the module's look-and-feel draws it, and only while the highlighter is enabled.
    highlighter.setEnabled (false);
    EXPECT_EQ (0u, render().getPixelAt (8, 26).getARGB());
    highlighter.setEnabled (true);
    juce::LookAndFeel_V4 other;
    highlighter.setLookAndFeel (&other);
    EXPECT_EQ (0u, render().getPixelAt (8, 26).getARGB());
    highlighter.setLookAndFeel (nullptr);
}
} // namespace
