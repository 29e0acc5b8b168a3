// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>

/** What every GUI suite uses to put components on a real X server and operate them: a desktop window, clicks and
    keys through JUCE's event path (the window's peer, as the X events would arrive) or through the X server itself
    (xdotool), and screenshots (ImageMagick's import) saved as test artefacts in one folder. The X helpers act on
    the process's own display (the suite's Xvfb) unless given another one, such as the display of a program under
    test (AppHarness). Message thread (the test's own) only. */
namespace TestSupport
{
/** A borderless window on the desktop, shown. Holding a component, it takes the component's size and puts it at
    its origin; the look-and-feel, when given, is set on the window for the whole tree and reset on destruction. */
class TestWindow : public juce::Component
{
public:
    explicit TestWindow (juce::Rectangle<int> screenBounds = { 100, 100, 300, 200 },
                         juce::LookAndFeel* lookAndFeel = nullptr);
    explicit TestWindow (juce::Component& content, juce::Point<int> position = { 50, 50 },
                         juce::LookAndFeel* lookAndFeel = nullptr);
    ~TestWindow() override;

    /** Waits until the X server has mapped the window and JUCE sees it showing, so that real clicks reach it. */
    [[nodiscard]] bool waitUntilMapped();

    /** How often the window has painted a part of itself. */
    int getNumPaints() const { return paints; }

private:
    void paintOverChildren (juce::Graphics&) override { ++paints; } // last in every paint of any part of the window

    static int counter;
    int paints = 0;
    JUCE_DECLARE_NON_COPYABLE (TestWindow)
};

/** Waits until the X server has mapped the desktop window of exactly this name and JUCE sees it showing. */
[[nodiscard]] bool waitUntilMapped (juce::Component& desktopWindow);

/** Gives the component the keyboard focus once its window can take it (the X server focuses the window a little
    after asking); returns whether it has it. */
[[nodiscard]] bool giveFocus (juce::Component&);

/** A left click (press and release) at a point of the component, or its centre, given to the window's peer as the X
    events would arrive: the whole JUCE path runs, hit testing, focus and global mouse listeners included. */
void clickThroughPeer (juce::Component& target, std::optional<juce::Point<int>> local = {},
                       juce::ModifierKeys modifiers = {}, bool doubleClick = false);

/** A key press given to the peer of the component's window: it reaches the focused component, then its parents. */
void pressKeyThroughPeer (juce::Component& anyInWindow, const juce::KeyPress& key);

/** Runs a command to its end with DISPLAY set to the display for it alone (left as it is when empty); its exit
    code, or -1. */
int runOnDisplay (const juce::String& display, const juce::StringArray& arguments, juce::String* output = nullptr);

/** A real left click through the X server at a screen point; returns whether xdotool ran. The click arrives
    later, through the message loop: wait for its effect. */
[[nodiscard]] bool xdotoolClick (juce::Point<int> screenPosition, const juce::String& display = {});

/** A real left click at a point of the component (its centre when none is given). */
[[nodiscard]] bool xdotoolClick (const juce::Component& target, std::optional<juce::Point<int>> local = {});

/** A real drag with the left button, through a point halfway, so that the program sees a drag and not a jump. */
[[nodiscard]] bool xdotoolDrag (juce::Point<int> from, juce::Point<int> to, const juce::String& display = {});

/** Real key presses through the X server (xdotool key names: "Return", "shift+Return", "a", "BackSpace"); they go
    to the window that has the X input focus, or the one under the pointer. */
[[nodiscard]] bool xdotoolKey (const juce::String& keys, const juce::String& display = {});

/** Real typing of a text through the X server, the keys the delay apart. */
[[nodiscard]] bool xdotoolType (const juce::String& text, const juce::String& display = {}, int delayMs = 5);

/** The visible top-level windows whose title matches the pattern (xdotool's --name, a regular expression). */
int countVisibleWindows (const juce::String& titlePattern, const juce::String& display = {});

/** The folder of this binary's test artefacts, made on first use: test-output/ beside the binary. */
juce::File artefactFolder();

/** Saves the screen, or a part of it (screen coordinates), into the artefact folder as <name>.png; returns the
    file, or nothing when the screenshot failed. */
juce::File saveScreenshot (const juce::String& name, std::optional<juce::Rectangle<int>> area = {},
                           const juce::String& display = {});

/** Takes a screenshot of the whole X screen into the artefact folder as <name>.png and returns the picture
    (invalid when the screenshot failed). */
juce::Image takeScreenshot (const juce::String& name, const juce::String& display = {});

/** Saves a picture into the artefact folder as <name>.png; returns the file. */
juce::File saveArtefact (const juce::Image& image, const juce::String& name);

/** Whether two colours agree in red, green and blue within the tolerance; a failure names both. */
::testing::AssertionResult near (juce::Colour expected, juce::Colour actual, int tolerance = 3);

/** The pixels of two pictures that differ by more than the tolerance in red, green or blue (INT_MAX when their sizes
    differ or either is invalid). For whole pictures: near() writes a message for every pixel that differs, which
    for a picture not yet on screen costs seconds, and tens of seconds under a sanitizer on a busy machine. */
int countDifferingPixels (const juce::Image& a, const juce::Image& b, int tolerance);

/** Repaints the component and waits until the TestWindow that holds it has painted it and the X server holds that
    picture. The message loop, which alone paints a window, runs meanwhile: a screenshot by another program takes
    seconds on a busy machine and stops the loop while it runs. False when the component is in no TestWindow or the
    hang bound passed. */
[[nodiscard]] bool repaintAndWaitUntilShown (juce::Component&, int atLeastMs = hangBoundMs);
} // namespace TestSupport
