// SPDX-License-Identifier: GPL-3.0-or-later
// Animations tick only while what they animate is showing: the timer itself, whichever part of the tree hides, and
// every animated widget of the module. The suite runs under its own Xvfb: the components sit in real desktop windows.
#include "Gui/AnimationTimer.h"
#include "Gui/Caret.h"
#include "Gui/Cover.h"
#include "Gui/IOSToggle.h"
#include "Gui/LookAndFeel.h"
#include "Gui/Spinner.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Talvo;
using TestSupport::waitUntil;
using Window = TestSupport::TestWindow;

namespace
{
/** A component animated by a counting timer, two parents deep in a window. */
struct Tree
{
    // The Component base stands first because bases are built in the order they are listed, so the
    // timer receives a reference to a component that already exists.
    struct Animated : juce::Component, AnimationTimer
    {
        // The cast picks the Component base, since *this is an AnimationTimer just as well.
        Animated() : AnimationTimer (static_cast<juce::Component&> (*this)) {}
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    };

    // Builds the chain window, outer, inner, animated, with each link visible, so that any one of
    // them can be the reason the component stops showing.
    Tree()
    {
        outer.setBounds (0, 0, 200, 150);
        inner.setBounds (10, 10, 100, 100);
        animated.setBounds (10, 10, 20, 20);
        window.addAndMakeVisible (outer);
        outer.addAndMakeVisible (inner);
        inner.addAndMakeVisible (animated);
    }

    /** Whether ticks arrive now, through the message loop. */
    bool ticksArrive()
    {
        // Counting from here leaves out earlier ticks, so a timer that has since paused cannot
        // pass on its old count.
        const auto before = animated.ticks;
        return waitUntil ([&] { return animated.ticks >= before + 2; });
    }

    // Members are destroyed in reverse order, so animated goes first and the window last. Each
    // JUCE component leaves its parent as it is destroyed.
    Window window;
    juce::Component outer, inner;
    Animated animated;
};

// One way to make the animated component stop showing, with its exact reverse. After show the tree
// must be showing again, because the test expects the timer to resume.
struct HidingCase
{
    const char* name;
    // Both get the tree as an argument because the table is static, while each test builds a tree
    // of its own.
    std::function<void (Tree&)> hide, show;
    bool toldAtOnce = true; // false: nobody is told, and the timer finds out at its next tick
};

// The rows climb from the component's own flag to the desktop. In the last one every visible flag
// stays set and no parent changes; the component stops showing only because its window has no
// native peer.
const HidingCase hidingCases[] = {
    { "own_flag", [] (Tree& t) { t.animated.setVisible (false); }, [] (Tree& t) { t.animated.setVisible (true); } },
    { "parent_hidden", [] (Tree& t) { t.inner.setVisible (false); }, [] (Tree& t) { t.inner.setVisible (true); } },
    { "grandparent_hidden", [] (Tree& t) { t.outer.setVisible (false); }, [] (Tree& t) { t.outer.setVisible (true); } },
    { "window_hidden", [] (Tree& t) { t.window.setVisible (false); }, [] (Tree& t) { t.window.setVisible (true); } },
    { "taken_from_its_parent", [] (Tree& t) { t.inner.removeChildComponent (&t.animated); },
      [] (Tree& t) { t.inner.addAndMakeVisible (t.animated); } },
    { "parent_taken_from_the_window", [] (Tree& t) { t.outer.removeChildComponent (&t.inner); },
      [] (Tree& t) { t.outer.addAndMakeVisible (t.inner); } },
    { "window_off_the_desktop", [] (Tree& t) { t.window.removeFromDesktop(); },
      [] (Tree& t) { t.window.addToDesktop (0); }, false },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HidingCase. Without it a failure would print the parameter's raw bytes.
void PrintTo (const HidingCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnimationTimerHiding : public ::testing::TestWithParam<HidingCase>
{
};

TEST_P (AnimationTimerHiding, TicksOnlyWhileTheComponentShows)
{
    const auto& c = GetParam();
    Tree tree;
    tree.animated.startTimerHz (60);
    // These two are assertions because a timer that never ran would pass the checks for a pause
    // below.
    ASSERT_TRUE (tree.animated.isTimerRunning());
    ASSERT_TRUE (tree.ticksArrive());

    c.hide (tree);
    // Where a callback announces the change, the timer must have paused by the time hide returns.
    // Otherwise the message loop has to run until the next tick notices.
    if (c.toldAtOnce)
        EXPECT_FALSE (tree.animated.isTimerRunning()) << "a hidden animation ticks on";
    else
        EXPECT_TRUE (waitUntil ([&] { return ! tree.animated.isTimerRunning(); })) << "a hidden animation ticks on";
    const auto ticksHidden = tree.animated.ticks;
    EXPECT_TRUE (tree.animated.isTimerStarted()) << "hiding is a pause, not a stop";

    // Resuming is checked with no wait in every case, including the window put back on the
    // desktop.
    c.show (tree);
    EXPECT_TRUE (tree.animated.isTimerRunning()) << "shown again, it does not resume";
    EXPECT_TRUE (tree.ticksArrive());
    EXPECT_LE (ticksHidden, tree.animated.ticks);

    // Stopped while showing, the timer loses its started state too, which is what tells a stop
    // from a pause.
    tree.animated.stopTimer();
    EXPECT_FALSE (tree.animated.isTimerRunning());
    EXPECT_FALSE (tree.animated.isTimerStarted());
}

INSTANTIATE_TEST_SUITE_P (Table, AnimationTimerHiding, ::testing::ValuesIn (hidingCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (AnimationTimer, StartedOffScreenItWaitsAndFollowsItsNewParents)
{
    // The tree is declared before loose, so loose is destroyed first and leaves whatever parent it
    // has in there.
    Tree tree;
    Tree::Animated loose;
    loose.setBounds (0, 0, 20, 20);
    loose.startTimerHz (60);
    EXPECT_TRUE (loose.isTimerStarted());
    EXPECT_FALSE (loose.isTimerRunning()) << "nothing shows it";

    // Into a parent that is not on screen yet, which then goes into the window.
    auto parent = std::make_unique<juce::Component>();
    parent->setBounds (0, 0, 50, 50);
    parent->addAndMakeVisible (loose);
    EXPECT_FALSE (loose.isTimerRunning());
    // Only the parent is moved here. The parent of loose stays the same, so the timer has to
    // notice a change further up the chain.
    tree.outer.addAndMakeVisible (*parent);
    EXPECT_TRUE (loose.isTimerRunning());

    // Moved elsewhere: the old parents no longer count, the new ones do.
    tree.inner.addAndMakeVisible (loose);
    // Adding loose to inner took it out of this parent, so hiding it must change nothing.
    parent->setVisible (false);
    EXPECT_TRUE (loose.isTimerRunning()) << "its former parent still decides";
    tree.inner.setVisible (false);
    EXPECT_FALSE (loose.isTimerRunning());
    tree.inner.setVisible (true);
    EXPECT_TRUE (loose.isTimerRunning());

    // A parent deleted under it leaves it parentless and still.
    parent->addAndMakeVisible (loose);
    // The parent was hidden above, so loose cannot run in it until it is shown again.
    parent->setVisible (true);
    EXPECT_TRUE (loose.isTimerRunning());
    // A JUCE component detaches its children when destroyed and does not delete them, so loose
    // lives on and can be added elsewhere.
    parent.reset();
    EXPECT_EQ (nullptr, loose.getParentComponent());
    EXPECT_FALSE (loose.isTimerRunning());
    tree.inner.addAndMakeVisible (loose);
    EXPECT_TRUE (loose.isTimerRunning());
}

//======================================================================================================================
/** The look-and-feel's caret inside the editor, or null. */
Caret* caretOf (juce::Component& editor)
{
    // Searches depth first, because a TextEditor keeps its caret below its viewport and not as a
    // direct child. A caret of another class fails the cast and leaves the result null.
    for (auto* child : editor.getChildren())
    {
        if (auto* caret = dynamic_cast<Caret*> (child))
            return caret;
        if (auto* caret = caretOf (*child))
            return caret;
    }
    return nullptr;
}

/** One animated widget of the module, made inside a panel of a shown window and set going. */
struct Animated
{
    std::unique_ptr<juce::Component> widget;
    // The lambdas hold a raw pointer to the widget, so they may be called only while widget is
    // alive. Moving this struct is harmless, as the widget stays where it is on the heap.
    std::function<bool()> isTicking;
    std::function<void()> goAgain = [] {}; // what a user does to set it going again once it shows (often nothing)
};

struct WidgetCase
{
    const char* name;
    // Must return the widget already ticking, since the test checks that before it hides anything.
    std::function<Animated (juce::Component& panel)> make;
};

template <typename Widget>
Animated animate (std::unique_ptr<Widget> widget, juce::Component& panel, juce::Rectangle<int> bounds)
{
    widget->setBounds (bounds);
    panel.addAndMakeVisible (*widget);
    // Taken before the move below, which empties the unique_ptr. It also keeps the concrete type,
    // as Component has no isTimerRunning.
    auto* w = widget.get();
    return { std::move (widget), [w] { return w->isTimerRunning(); } };
}

const WidgetCase widgetCases[] = {
    { "spinner",
      [] (juce::Component& panel) {
          return animate (std::make_unique<Spinner>(), panel, { 0, 0, 100, 8 });
      } },
    { "busy_cover",
      [] (juce::Component& panel) { return animate (std::make_unique<Cover>(), panel, panel.getLocalBounds()); } },
    { "switch_while_it_slides",
      [] (juce::Component& panel)
      {
          auto animated = animate (std::make_unique<IOSToggle> ("switch"), panel, { 0, 0, 60, 30 });
          // The slide begins with this change of state. Its goAgain stays empty, so a slide paused
          // by hiding must carry on by itself.
          static_cast<IOSToggle&> (*animated.widget).setToggleState (true, juce::dontSendNotification);
          return animated;
      } },
    { "caret_of_the_focused_editor",
      [] (juce::Component& panel)
      {
          auto editor = std::make_unique<juce::TextEditor>();
          editor->setBounds (0, 0, 150, 24);
          panel.addAndMakeVisible (*editor);
          auto* e = editor.get();
          // Used twice: to start the caret, and again as goAgain, because a hidden editor loses
          // the keyboard focus and does not regain it by being shown.
          const auto focus = [e] { EXPECT_TRUE (TestSupport::giveFocus (*e)); };
          focus();
          // JUCE's own caret would blink on, unseen, for the editor's whole life.
          return Animated { std::move (editor), [e] { return caretOf (*e) != nullptr && caretOf (*e)->isBlinking(); },
                            focus };
      } },
};

void PrintTo (const WidgetCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnimatedWidgets : public ::testing::TestWithParam<WidgetCase>
{
protected:
    // A fixture member outlives the window made in the test body, which uses it until it is
    // destroyed.
    LookAndFeel lookAndFeel;
};

TEST_P (AnimatedWidgets, AnimateOnlyWhileShowing)
{
    Window window ({ 100, 100, 400, 300 }, &lookAndFeel);
    // X11 cannot focus a window that is not yet viewable, so the caret case depends on this wait.
    ASSERT_TRUE (window.waitUntilMapped());
    juce::Component panel;
    panel.setBounds (0, 0, 400, 300);
    window.addAndMakeVisible (panel);
    auto animated = GetParam().make (panel);
    EXPECT_TRUE (animated.isTicking());

    panel.setVisible (false);
    EXPECT_FALSE (animated.isTicking()) << "animates inside a hidden parent";
    // The window is hidden before the panel is shown, so the widget never shows in between. A
    // timer that looked only at its parent would start here.
    window.setVisible (false);
    panel.setVisible (true);
    EXPECT_FALSE (animated.isTicking()) << "animates in a hidden window";

    window.setVisible (true);
    // Comes after the window is shown, since a hidden editor cannot take the focus.
    animated.goAgain();
    EXPECT_TRUE (animated.isTicking()) << "shown again, it stays still";

    // This only detaches the widget; animated still owns it, so isTicking remains valid.
    panel.removeChildComponent (animated.widget.get());
    EXPECT_FALSE (animated.isTicking()) << "animates out of its parent";
}

INSTANTIATE_TEST_SUITE_P (Table, AnimatedWidgets, ::testing::ValuesIn (widgetCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Caret, BlinksWhileItsEditorHasTheFocusAndRestsOtherwise)
{
    LookAndFeel lookAndFeel;
    Window window ({ 100, 100, 400, 100 }, &lookAndFeel);
    ASSERT_TRUE (window.waitUntilMapped());
    juce::TextEditor first, second;
    first.setBounds (0, 0, 150, 24);
    second.setBounds (0, 40, 150, 24);
    window.addAndMakeVisible (first);
    window.addAndMakeVisible (second);
    // Text is set before the caret is looked up, and the focus arrives only later, so typing alone
    // must not start the blinking.
    first.setText ("typed");

    auto* caret = caretOf (first);
    ASSERT_NE (nullptr, caret);
    ASSERT_NE (nullptr, caretOf (second));
    EXPECT_FALSE (caret->isBlinking()) << "an editor without the focus";
    EXPECT_FALSE (caret->isVisible());

    ASSERT_TRUE (TestSupport::giveFocus (first));
    EXPECT_TRUE (caret->isBlinking());
    EXPECT_TRUE (caret->isVisible()) << "shown at once";
    // Blinking switches the component's visibility, so waiting for hidden and then for visible
    // sees one full cycle.
    EXPECT_TRUE (waitUntil ([&] { return ! caret->isVisible(); })) << "it does not blink";
    EXPECT_TRUE (waitUntil ([&] { return caret->isVisible(); }));

    // Both editors share a window, so focusing the second takes the focus from the first, whose
    // caret must rest hidden whatever phase it was in.
    ASSERT_TRUE (TestSupport::giveFocus (second));
    EXPECT_FALSE (caret->isBlinking());
    EXPECT_FALSE (caret->isVisible());
    EXPECT_TRUE (caretOf (second)->isBlinking());
}
} // namespace
