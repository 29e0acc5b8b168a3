// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/GuiTestSupport.h"

#include "support/TestSupport.h"

namespace TestSupport
{
int TestWindow::counter = 0;

TestWindow::TestWindow (juce::Rectangle<int> screenBounds, juce::LookAndFeel* lookAndFeel)
{
    // A name of its own, so that xdotool finds exactly this window.
    setName ("lumora test window " + juce::String (++counter) + " " +
             juce::String (juce::Random::getSystemRandom().nextInt()));
    setLookAndFeel (lookAndFeel);
    setBounds (screenBounds);
    addToDesktop (0);
    setVisible (true);
}

TestWindow::TestWindow (juce::Component& content, juce::Point<int> position, juce::LookAndFeel* lookAndFeel)
    : TestWindow (juce::Rectangle<int> (position.x, position.y, content.getWidth(), content.getHeight()), lookAndFeel)
{
    content.setTopLeftPosition (0, 0);
    addAndMakeVisible (content);
}

TestWindow::~TestWindow()
{
    setLookAndFeel (nullptr);
}

bool TestWindow::waitUntilMapped()
{
    // Asked again between turns of the message loop, never with --sync: Xlib sends the window's requests to the
    // server only when the loop flushes them.
    const auto name = "^" + getName() + "$";
    return waitUntil (
               [&] {
                   return runProcess ({ "xdotool", "search", "--onlyvisible", "--name", name }) == 0;
               },
               15000) &&
           waitUntil ([this] { return isShowing(); });
}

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
    const auto at = peer->globalToLocal (target.localPointToGlobal (point).toFloat());
    using Source = juce::MouseInputSource;
    // Far enough apart in time that two calls are two single clicks, unless a double click is asked for.
    static juce::int64 time = 0;
    time = juce::jmax (time + 1000, juce::Time::currentTimeMillis());
    const auto down = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);

    for (int i = 0; i < (doubleClick ? 2 : 1); ++i)
    {
        peer->handleMouseEvent (Source::InputSourceType::mouse, at, down, Source::defaultPressure,
                                Source::defaultOrientation, time + i * 50);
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

bool xdotoolClick (juce::Point<int> p)
{
    return runProcess ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" }) == 0;
}

bool xdotoolClick (const juce::Component& target, std::optional<juce::Point<int>> local)
{
    return xdotoolClick (target.localPointToGlobal (local.value_or (target.getLocalBounds().getCentre())));
}

bool xdotoolKey (const juce::String& keys)
{
    juce::StringArray command { "xdotool", "key", "--delay", "20" };
    command.addTokens (keys, " ", "");
    return runProcess (command) == 0;
}

bool xdotoolType (const juce::String& text)
{
    return runProcess ({ "xdotool", "type", "--delay", "5", text }) == 0;
}

juce::File artefactFolder()
{
    const auto folder = binaryFolder().getChildFile ("test-output");
    folder.createDirectory();
    return folder;
}

juce::Image takeScreenshot (const juce::String& name)
{
    const auto file = artefactFolder().getChildFile (name + ".png");
    if (runProcess ({ "import", "-window", "root", "png24:" + file.getFullPathName() }) != 0)
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

juce::File saveArtefact (const juce::Image& image, const juce::String& name)
{
    const auto file = artefactFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

::testing::AssertionResult near (juce::Colour expected, juce::Colour actual, int tolerance)
{
    if (std::abs (expected.getRed() - actual.getRed()) <= tolerance
        && std::abs (expected.getGreen() - actual.getGreen()) <= tolerance
        && std::abs (expected.getBlue() - actual.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected.toDisplayString (true) << ", got "
                                         << actual.toDisplayString (true);
}
} // namespace TestSupport
