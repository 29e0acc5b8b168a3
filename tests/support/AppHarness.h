// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <map>
#include <optional>

namespace TestSupport
{
/** An Xvfb of its own (it picks a free display number itself, so tests may run in parallel), without a window
    manager; stopped with the object. */
class XServer
{
public:
    /** One screen of 1600 x 1200 unless other Xvfb screen arguments are given. */
    explicit XServer (const juce::StringArray& screenArguments = { "-screen", "0", "1600x1200x24" });
    ~XServer();

    bool isRunning() const { return pid > 0 && number >= 0; }
    juce::String display() const { return ":" + juce::String (number); }
    int processId() const { return pid; }

private:
    int pid = -1, number = -1;
    JUCE_DECLARE_NON_COPYABLE (XServer)
};

/** The real lumora binary of the test build in a sandbox of its own: HOME, the XDG folders and the Wine prefix lie
    under the given root (shared by the instances one test starts), on the given X server. It finds controls
    through the program's component dump; clicks, typing and screenshots are the shared GUI helpers' (xdotool and
    import, on the program's display). Every wait ends on an event or the hang bound; none sleeps a fixed time. */
class AppHarness
{
public:
    AppHarness (const juce::File& sandboxRoot, const XServer& server);
    ~AppHarness(); // kills a program still running

    /** Starts the program with the arguments and extra environment (a value of nothing removes the variable;
        "DISPLAY" can be removed this way). Its output goes to a file (output()). */
    bool start (const juce::StringArray& arguments = {},
                const std::map<juce::String, std::optional<juce::String>>& environment = {});

    /** Waits until the program's first frame is painted (the test build says so on its output); false once the
        program ended without one. Every wait of the harness bounds only a hang, as TestSupport::waitUntil does. */
    bool waitForFirstFrame (int atLeastMs = hangBoundMs);

    /** Waits for the program to end; its exit code, or nothing when it did not end. */
    std::optional<int> waitForExit (int atLeastMs = hangBoundMs);

    /** Waits until the predicate holds, as TestSupport::waitUntil does, and meanwhile keeps the program's X
        connection awake (see wakeUp()): use it to wait for what a click or a key press should bring about. */
    bool waitUntil (const std::function<bool()>& predicate, int atLeastMs = hangBoundMs);

    /** As waitUntil, for what should happen within the program's working time (TestSupport::happensWithin, with the
        program's run-queue wait subtracted): to try again when it did not. */
    bool happensWithin (const std::function<bool()>& predicate, int workingMs);

    bool isRunning();

    /** The program's process (its main thread, JUCE's message thread, has the same number); -1 before a start. */
    int processId() const { return pid; }

    /** Later starts run the program as this user (through setpriv), from a copy in the sandbox root that every user
        can read and run: the build folder may lie where others cannot enter. The caller gives the sandbox's home to
        that user. */
    void runAs (int userId) { user = userId; }
    void sendSignal (int signalNumber);

    /** Asks the running program for its component dump and returns the array, or a void var when the program does
        not answer (it ended, or hangs). */
    juce::var dumpComponents (int atLeastMs = hangBoundMs);

    /** The screen bounds of the first showing component whose property (for example "class", "name" or "text")
        equals the value; nothing when none does. */
    std::optional<juce::Rectangle<int>> find (const juce::String& property, const juce::String& value);

    /** Waits until find() gives bounds that satisfy the predicate (any bounds without one). */
    std::optional<juce::Rectangle<int>> waitFor (const juce::String& property, const juce::String& value,
                                                 const std::function<bool (juce::Rectangle<int>)>& predicate = {},
                                                 int atLeastMs = hangBoundMs);

    bool click (juce::Point<int> screenPoint);
    bool drag (juce::Point<int> from, juce::Point<int> to);
    bool type (const juce::String& text);

    /** The visible top-level windows whose title contains the text, as xdotool finds them. */
    int countVisibleWindows (const juce::String& title);

    /** Saves the screen, or a part of it, as a PNG in the shared artefact folder; returns the file (empty on
        failure). */
    juce::File screenshot (const juce::String& name, std::optional<juce::Rectangle<int>> area = {});

    juce::File home() const { return root.getChildFile ("home"); }
    juce::File configFolder() const { return home().getChildFile (".config"); }
    juce::File dataFolder() const { return configFolder().getChildFile ("Talvo/lumora"); }
    juce::String output() const { return outputFile.loadFileAsString(); }

private:
    /** JUCE reads the X connection only when its socket turns readable, yet its own requests that wait for an
        answer (the repaint's check for finished shared-memory images among them) read whatever input events have
        arrived by then into Xlib's queue: a click that lands there stays unhandled until the next X event comes.
        A real user's next mouse move brings one; a test sends nothing more. So while a test waits for the effect
        of its input, a property of the program's windows is set now and then (an event that JUCE ignores), which
        makes JUCE read and dispatch the queue. At most every 200 ms. */
    void wakeUp();
    std::function<bool()> wakingUp (const std::function<bool()>& predicate);

    juce::File root, outputFile;
    const XServer& server;
    int pid = -1;
    std::optional<int> exitCode;
    std::optional<int> user;
    double lastWakeUp = 0;
    int wakeUps = 0;

    JUCE_DECLARE_NON_COPYABLE (AppHarness)
};
} // namespace TestSupport
