// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/GuiTestSupport.h"

#include "support/TestSupport.h"

#include <climits>

namespace TestSupport
{
// Puts components on a real X desktop and operates them in two ways: inside the process, by
// handing events to the window's peer, or from outside, by running xdotool. The outside commands,
// screenshots included, go through runOnDisplay(), which picks the display and gives back the exit
// code that tells success. Whatever depends on the window being mapped, focused or painted is
// polled with waitUntil(), because the message loop has to turn meanwhile. The counter is shared
// by the test windows and goes into their names.
int TestWindow::counter = 0;

TestWindow::TestWindow (juce::Rectangle<int> screenBounds, juce::LookAndFeel* lookAndFeel)
{
    // A name of its own, so that xdotool finds exactly this window.
    setName ("lumora test window " + juce::String (++counter) + " "
             + juce::String (juce::Random::getSystemRandom().nextInt()));
    setLookAndFeel (lookAndFeel);
    setBounds (screenBounds);
    // No style flags, so no title bar or frame. This call creates the native window, which takes
    // its title from the name set above.
    addToDesktop (0);
    setVisible (true);
}

// The content must have its size already, as the window is made to fit it. It stays the caller's:
// a JUCE component does not delete its children.
TestWindow::TestWindow (juce::Component& content, juce::Point<int> position, juce::LookAndFeel* lookAndFeel)
    : TestWindow (juce::Rectangle<int> (position.x, position.y, content.getWidth(), content.getHeight()), lookAndFeel)
{
    content.setTopLeftPosition (0, 0);
    addAndMakeVisible (content);
}

TestWindow::~TestWindow()
{
    // JUCE asserts when a LookAndFeel is destroyed while a component still refers to it.
    setLookAndFeel (nullptr);
}

bool TestWindow::waitUntilMapped()
{
    return TestSupport::waitUntilMapped (*this);
}

// The anchors make the search match the whole title: without the "$", "lumora test window 2 -17"
// would also find "lumora test window 2 -171".
bool waitUntilMapped (juce::Component& desktopWindow)
{
    // Asked again between turns of the message loop, never with --sync: Xlib sends the window's requests to the
    // server only when the loop flushes them.
    const auto pattern = "^" + desktopWindow.getName() + "$";
    return waitUntil ([&] { return countVisibleWindows (pattern) > 0; })
           && waitUntil ([&] { return desktopWindow.isShowing(); });
}

// The request is repeated at every poll, since one made before the window can take the focus has
// no effect. The false means that focus in a child does not count.
bool giveFocus (juce::Component& c)
{
    return waitUntil (
        [&]
        {
            c.grabKeyboardFocus();
            return c.hasKeyboardFocus (false);
        });
}

void clickThroughPeer (juce::Component& target, std::optional<juce::Point<int>> local, juce::ModifierKeys modifiers,
                       bool doubleClick)
{
    auto* peer = target.getPeer();
    jassert (peer != nullptr);
    if (peer == nullptr)
        return;

    const auto point = local.value_or (target.getLocalBounds().getCentre());
    // From the component over the screen to the peer: point (5, 5) of a target at (20, 10) in a
    // window at (100, 100) is (125, 115) on the screen and (25, 15) for the peer.
    const auto at = peer->globalToLocal (target.localPointToGlobal (point).toFloat());
    using Source = juce::MouseInputSource;
    // Far enough apart in time that two calls are two single clicks, unless a double click is asked for.
    static juce::int64 time = 0;
    // With the clock at 5000 and then 5003, two calls get the times 5000 and 6000. A double click
    // presses at +0 and +50 ms, within JUCE's double-click time.
    time = juce::jmax (time + 1000, juce::Time::currentTimeMillis());
    const auto down = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);

    for (int i = 0; i < (doubleClick ? 2 : 1); ++i)
    {
        peer->handleMouseEvent (Source::InputSourceType::mouse, at, down, Source::defaultPressure,
                                Source::defaultOrientation, time + i * 50);
        // The release is an event without the left button flag, so the modifiers passed in must
        // not contain it.
        peer->handleMouseEvent (Source::InputSourceType::mouse, at, modifiers, Source::defaultPressure,
                                Source::defaultOrientation, time + i * 50 + 10);
    }
}

void pressKeyThroughPeer (juce::Component& anyInWindow, const juce::KeyPress& key)
{
    if (auto* peer = anyInWindow.getPeer())
        peer->handleKeyPress (key);
    else
        jassertfalse;
}

int runOnDisplay (const juce::String& display, const juce::StringArray& arguments, juce::String* output)
{
    // Declared outside the if, so that the variable is still set when the command starts below.
    std::optional<ScopedEnvironment> displayForCommand;
    if (display.isNotEmpty())
        displayForCommand.emplace ("DISPLAY", display);
    return runProcess (arguments, output);
}

bool xdotoolClick (juce::Point<int> p, const juce::String& display)
{
    // A synchronised move waits for the pointer to move, which it never does when it is already there (xdotool then
    // gives up after seconds): a plain step beside the point first makes the synchronised one a real move.
    return runOnDisplay (display, { "xdotool", "mousemove", juce::String (p.x + 1), juce::String (p.y), "mousemove",
                                    "--sync", juce::String (p.x), juce::String (p.y), "click", "1" })
           == 0;
}

bool xdotoolClick (const juce::Component& target, std::optional<juce::Point<int>> local)
{
    return xdotoolClick (target.localPointToGlobal (local.value_or (target.getLocalBounds().getCentre())));
}

bool xdotoolDrag (juce::Point<int> from, juce::Point<int> to, const juce::String& display)
{
    // Dragging from (10, 20) to (110, 60) passes (60, 40). Keep the ends at least two pixels
    // apart: otherwise the halfway point falls on one of them, and a synchronised move waits for a
    // movement that does not come.
    const auto middle = (from + to) / 2;
    return runOnDisplay (display, { "xdotool",
                                    "mousemove",
                                    juce::String (from.x + 1),
                                    juce::String (from.y),
                                    "mousemove",
                                    "--sync",
                                    juce::String (from.x),
                                    juce::String (from.y),
                                    "mousedown",
                                    "1",
                                    "mousemove",
                                    "--sync",
                                    juce::String (middle.x),
                                    juce::String (middle.y),
                                    "mousemove",
                                    "--sync",
                                    juce::String (to.x),
                                    juce::String (to.y),
                                    "mouseup",
                                    "1" })
           == 0;
}

bool xdotoolKey (const juce::String& keys, const juce::String& display)
{
    juce::StringArray command { "xdotool", "key", "--delay", "20" };
    // Blanks separate the keys: "a shift+Return" becomes two arguments, pressed one after the
    // other.
    command.addTokens (keys, " ", "");
    return runOnDisplay (display, command) == 0;
}

bool xdotoolType (const juce::String& text, const juce::String& display, int delayMs)
{
    // The text stays one argument, so its blanks are typed and do not separate anything.
    return runOnDisplay (display, { "xdotool", "type", "--delay", juce::String (delayMs), text }) == 0;
}

int countVisibleWindows (const juce::String& titlePattern, const juce::String& display)
{
    juce::String ids;
    if (runOnDisplay (display, { "xdotool", "search", "--onlyvisible", "--name", titlePattern }, &ids) != 0)
        return 0; // xdotool fails when nothing matches
    // xdotool prints one window id per line; empty lines must not count as windows.
    auto lines = juce::StringArray::fromLines (ids);
    lines.removeEmptyStrings();
    return lines.size();
}

juce::File artefactFolder()
{
    const auto folder = binaryFolder().getChildFile ("test-output");
    folder.createDirectory();
    return folder;
}

juce::File saveScreenshot (const juce::String& name, std::optional<juce::Rectangle<int>> area,
                           const juce::String& display)
{
    const auto file = artefactFolder().getChildFile (name + ".png");
    juce::StringArray arguments { "import", "-window", "root" };
    // An area of 300 x 200 at (10, 20) becomes "300x200+10+20". Without +repage the PNG would keep
    // the offset of the cropped part.
    if (area)
        arguments.addArray ({ "-crop",
                              juce::String (area->getWidth()) + "x" + juce::String (area->getHeight()) + "+"
                                  + juce::String (area->getX()) + "+" + juce::String (area->getY()),
                              "+repage" });
    arguments.add ("png24:" + file.getFullPathName());
    // Both checks are needed: a file of this name may be left from an earlier run, so only the
    // exit code tells that this one was written.
    return runOnDisplay (display, arguments) == 0 && file.existsAsFile() ? file : juce::File();
}

juce::Image takeScreenshot (const juce::String& name, const juce::String& display)
{
    const auto file = saveScreenshot (name, {}, display);
    return file == juce::File() ? juce::Image() : juce::ImageFileFormat::loadFrom (file);
}

juce::File saveArtefact (const juce::Image& image, const juce::String& name)
{
    const auto file = artefactFolder().getChildFile (name + ".png");
    // A FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

namespace
{
    // The tolerance is inclusive: with 3, a red of 100 agrees with 103 but not with 104. Alpha is
    // not compared.
    bool agree (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }
} // namespace

::testing::AssertionResult near (juce::Colour expected, juce::Colour actual, int tolerance)
{
    if (agree (expected, actual, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected.toDisplayString (true) << ", got "
                                         << actual.toDisplayString (true);
}

int countDifferingPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    // An invalid b needs no check of its own: its bounds are empty and so differ from those of a
    // valid a. INT_MAX fails any test for a small count.
    if (! a.isValid() || a.getBounds() != b.getBounds())
        return INT_MAX;

    const juce::Image::BitmapData pixelsA (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pixelsB (b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += agree (pixelsA.getPixelColour (x, y), pixelsB.getPixelColour (x, y), tolerance) ? 0 : 1;
    return differing;
}

bool repaintAndWaitUntilShown (juce::Component& component, int atLeastMs)
{
    // The component may be the TestWindow itself, as a component without a parent is its own top
    // level.
    auto* window = dynamic_cast<TestWindow*> (component.getTopLevelComponent());
    if (window == nullptr)
        return false;

    // Read before repaint(), which only marks the area for a later paint. The component must be
    // visible, or nothing is marked and the wait may run to its bound.
    const auto before = window->getNumPaints();
    component.repaint();
    if (! waitUntil ([&] { return window->getNumPaints() > before; }, atLeastMs))
        return false;

    // The window hands its picture to the X server without waiting. A request that the server answers (where the
    // pointer is) returns only once it has handled everything this process sent before.
    (void) juce::Desktop::getMousePosition();
    return true;
}
} // namespace TestSupport
