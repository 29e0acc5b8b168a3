// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProductManager;

namespace Lumora
{
/** What the test build tells a harness about the screen, so that tests can find controls without knowing the
    layout: every showing component, top-level windows first and each followed by its children in z-order, as a
    JSON array of objects with "class", "name", "id", "text" (a button's or a label's text; never a text editor's
    contents), "focused" and the screen bounds "x", "y", "width", "height". Message thread. */
juce::var describeShowingComponents();

/** Writes describeShowingComponents() to the file in one step (a reader never sees half a dump). */
[[nodiscard]] bool writeComponentDump (const juce::File& file);

/** Notes that the main window has painted a frame now. Message thread. */
void noteFrame();

/** Notes each mouse press on the component or inside it from now on, when it is handled. Message thread. */
void notePresses (juce::Component& component);

/** Writes the frames and presses noted, the last 20000, oldest first, one a line: "frame" or "press" and the time in
    nanoseconds on the monotonic clock (the one the test build's "first frame" line uses), in one step. A harness
    reads from them how long the window went without painting after a click. Message thread. */
[[nodiscard]] bool writeFrameLog (const juce::File& file);

/** Lets a test hold the product manager's library moves through the file "hold-move" beside the component dump: while
    it lies there, a move waits at its next step (between items, and between the chunks of a file), after as many
    further steps as the number in it allows (a new number gives a new allowance). A test holds a move on screen for
    as long as it needs, or lets it on by a stretch. */
void holdMovesOnRequest (ProductManager& productManager);
} // namespace Lumora
