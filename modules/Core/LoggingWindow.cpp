// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileUtilities.h"
#include "Core/LoggingWindow.h"

#include "Core/AtomicFile.h"
#include "Core/KnownFolders.h"

#include <cstdlib>
#include <limits>

namespace Talvo
{
namespace
{
    constexpr const char* windowPosKey = "/window_pos";
    constexpr const char* logLevelKey = "/log_level";

    const juce::Rectangle<int> defaultBounds { 100, 100, 600, 800 };

    const juce::Colour listColour { 0xff13161b };
    const juce::Colour buttonTextColour { 0xffacbdd5 };

    struct LevelColours
    {
        juce::Colour background, text;
    };

    /** Levels the log has no tag for are drawn like plain lines: no alarm for a level nobody defined. */
    LevelColours coloursFor (int level)
    {
        switch (level)
        {
            case 0: return { juce::Colour (0xffebfd5a), juce::Colour (0xff000000) };
            case 2: return { juce::Colour (0xff43a047), juce::Colour (0xffffffff) };
            case 3: return { juce::Colour (0xffecbf54), juce::Colour (0xff000000) };
            case 4: return { juce::Colour (0xfffc5454), juce::Colour (0xff000000) };
            default: return { juce::Colour (0x00000000), juce::Colour (0xffffffff) };
        }
    }

    juce::String rowText (const Logging::Entry& entry)
    {
        return juce::Time (entry.time * 1000).formatted ("%T") + " - " + entry.text;
    }

    /** A coordinate from the window file. Hand-edited files may hold anything: a number too large for an int reads
        as one far off every screen instead of overflowing, and the sums of the placement checks stay in range. */
    int coordinate (const juce::String& token)
    {
        constexpr long long limit = 1 << 24;
        return (int) juce::jlimit (-limit, limit, std::strtoll (token.toRawUTF8(), nullptr, 10));
    }

    /** "/log_level": numbers only, cut into the int range; anything else is 0. */
    int levelFrom (const juce::var& value)
    {
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return 0;
        const auto level = juce::jlimit ((double) std::numeric_limits<int>::min(),
                                         (double) std::numeric_limits<int>::max(), (double) value);
        return (int) level;
    }

    /** The title of the log window there is and of every one made later: named once by the program, made on
        demand by whichever path asks for it first. Message thread. */
    juce::String& windowTitle()
    {
        static juce::String title ("Talvo logging window");
        return title;
    }

    /** Written whole through a sibling (a crash mid-write keeps the old file), with CR LF line ends. */
    bool writeTextFile (const juce::File& file, const juce::String& text)
    {
        return createFolder (file.getParentDirectory())
               && replaceFileAtomically (file, text.replace ("\r\n", "\n").replace ("\n", "\r\n"));
    }
} // namespace

LoggingWindow::LoggingWindow (Logging& l, const Options& o)
    : juce::DocumentWindow (windowTitle(), juce::Colour (0xffff7f50), juce::DocumentWindow::closeButton, true), log (l),
      settingsFile (getSettingsFile()), options (o), content (std::make_unique<Content> (*this))
{
    jassert (options.desktopScale > 0.0f);

    if (options.createLookAndFeel)
        lookAndFeel = options.createLookAndFeel();

    setUsingNativeTitleBar (true);
    setLookAndFeel (lookAndFeel.get());
    setContentNonOwned (content.get(), false);
    setResizable (true, true);

    const auto settings = juce::JSON::parse (settingsFile); // no object when missing or malformed
    setBounds (placementFrom (settings));
    log.minimumLevel = levelFrom (settings.getProperty (logLevelKey, {}));

    refresh();
}

LoggingWindow::~LoggingWindow()
{
    setLookAndFeel (nullptr);

    if (stateChanged)
    {
        auto settings = juce::JSON::parse (settingsFile);
        if (! settings.isObject())
            settings = new juce::DynamicObject();
        settings.getDynamicObject()->setProperty (windowPosKey, getWindowStateAsString());
        // A failed write keeps the old file; nobody is left to tell at shutdown.
        [[maybe_unused]] const bool written = writeTextFile (settingsFile, juce::JSON::toString (settings, false, 15));
    }

    clearContentComponent();
}

void LoggingWindow::setWindowName (const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD
    windowTitle() = title;

    // The log's window, when it has one, is on the desktop (hidden or not) from its construction.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<LoggingWindow*> (desktop.getComponent (i)))
            window->setName (title);
}

juce::File LoggingWindow::getSettingsFile()
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return KnownFolders::userApplicationData().getChildFile ("Talvo").getChildFile (
        "logging_window_" + program.getFileNameWithoutExtension().replaceCharacter (' ', '_') + ".json");
}

juce::Rectangle<int> LoggingWindow::placementFrom (const juce::var& settings) const
{
    juce::StringArray tokens;
    tokens.addTokens (settings.getProperty (windowPosKey, {}).toString(), " \t\r\n", "");
    tokens.removeEmptyStrings();
    tokens.trim();
    if (tokens[0] == "fs") // a full-screen window is not restored as one
        tokens.remove (0);

    juce::Rectangle<int> bounds (coordinate (tokens[0]), coordinate (tokens[1]), coordinate (tokens[2]),
                                 coordinate (tokens[3]));
    if (bounds.getWidth() < 200 || bounds.getHeight() < 200)
        bounds = defaultBounds;

    const auto scale = options.desktopScale;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& display : displays.displays)
        if ((display.userArea.toFloat() / scale).contains (bounds.toFloat()))
            return bounds;

    // On no display (one that has gone, say): near the main display's top-left corner.
    if (const auto* main = displays.getPrimaryDisplay())
        return { (int) ((float) main->userArea.getX() / scale) + 100,
                 (int) ((float) main->userArea.getY() / scale) + 100, 600, 800 };
    return bounds;
}

void LoggingWindow::refresh()
{
    rows.clearQuick();
    for (const auto& entry : log.getEntries())
        if (entry.time >= clearMark && entry.level >= log.minimumLevel)
            rows.add (entry);

    content->listBox.updateContent();
    if (! rows.isEmpty())
        content->listBox.scrollToEnsureRowIsOnscreen (rows.size() - 1);
}

void LoggingWindow::closeButtonPressed()
{
    setVisible (false);
}

void LoggingWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    stateChanged = true;
}

float LoggingWindow::getDesktopScaleFactor() const
{
    return options.desktopScale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

void LoggingWindow::clear()
{
    // Whole seconds, and lines at the mark stay: a line of the very second of the click is kept.
    clearMark = juce::Time::currentTimeMillis() / 1000;
    refresh();
}

bool LoggingWindow::saveSupportInfo()
{
    const auto name = juce::File::createLegalFileName (getName().replace ("logging window", "Support Info") + ".txt");
    const auto file = KnownFolders::desktop().getChildFile (name);
    if (writeTextFile (file, log.getSupportInfo()))
        return true;

    Logging::log ("Could not write " + file.getFullPathName(), 4);
    return false;
}

LoggingWindow::Content::Content (LoggingWindow& w) : window (w)
{
    listBox.setModel (this);
    listBox.setColour (juce::ListBox::backgroundColourId, listColour);
    listBox.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    listBox.setOutlineThickness (4);
    listBox.setRowHeight (window.options.rowHeight);
    addAndMakeVisible (listBox);

    for (auto* button : { &clearButton, &saveButton })
    {
        button->setColour (juce::TextButton::textColourOffId, buttonTextColour);
        button->setColour (juce::TextButton::textColourOnId, buttonTextColour);
        addAndMakeVisible (button);
    }
    clearButton.onClick = [this] { window.clear(); };
    saveButton.onClick = [this] { window.saveSupportInfo(); };
}

void LoggingWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (listColour.overlaidWith (juce::Colours::white.withAlpha (0.05f)));
}

void LoggingWindow::Content::resized()
{
    auto area = getLocalBounds();
    auto bar = area.removeFromTop (juce::jmin (40, area.getHeight())).reduced (5);
    clearButton.setBounds (bar.removeFromLeft (60).reduced (2));
    saveButton.setBounds (bar.removeFromRight (120).reduced (2));
    listBox.setBounds (area);
}

int LoggingWindow::Content::getNumRows()
{
    return window.rows.size();
}

void LoggingWindow::Content::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (row, window.rows.size()))
        return;

    const auto& entry = window.rows.getReference (row);
    const auto text = rowText (entry);
    const auto colours = coloursFor (entry.level);
    g.setFont (window.options.font);

    if (! colours.background.isTransparent())
    {
        g.setColour (colours.background);
        g.fillRoundedRectangle (0.0f, 1.5f, g.getCurrentFont().getStringWidthFloat (text) + 8.0f,
                                (float) juce::jmax (0, listBox.getRowHeight() - 3), 3.0f);
    }

    g.setColour (colours.text);
    g.drawText (text, 4, 0, juce::jmax (0, width - 8), juce::jmax (0, height), juce::Justification::centredLeft, true);
}

juce::String LoggingWindow::Content::getNameForRow (int row)
{
    return juce::isPositiveAndBelow (row, window.rows.size()) ? rowText (window.rows.getReference (row))
                                                              : juce::String();
}
} // namespace Talvo
