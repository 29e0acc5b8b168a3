// SPDX-License-Identifier: GPL-3.0-or-later
// The log window on a real X server (the suite runs under its own Xvfb of 1600 x 1200, without a window manager):
// placement from its file, the rows it lists, its buttons clicked with xdotool, the file it saves, and a screenshot.
#include "Core/LoggingWindow.h"
#include "Core/Logging.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using Talvo::Logging;
using Talvo::LoggingWindow;
using TestSupport::near;
using TestSupport::waitUntil;

namespace
{
// Looks at direct children alone, not deeper ones, and gives the first match in child order. With
// no match it returns nullptr, which button() and listBox() dereference, so ask them for a child
// that is there.
template <typename Type>
Type* findChild (
    juce::Component& parent, const std::function<bool (Type&)>& matches = [] (Type&) { return true; })
{
    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<Type*> (child); c != nullptr && matches (*c))
            return c;
    return nullptr;
}

// Rebuilds the text a row is expected to show. An entry's time counts whole seconds, hence the
// factor of 1000 for juce::Time. Two entries with the same text in the same second give equal
// strings, so lines that must be told apart need differing texts.
juce::String lineText (const Logging::Entry& e)
{
    return juce::Time (e.time * 1000).formatted ("%T") + " - " + e.text;
}

/** Every line feed comes after a carriage return. */
bool hasOnlyCrLf (const juce::String& text)
{
    // A line feed at index 0 has nothing before it and fails; a carriage return on its own passes.
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    return true;
}

class LogWindowTest : public ::testing::Test
{
protected:
    // Drops any log left from before, so that the test starts with a new one and its window reads
    // the settings file afresh.
    void SetUp() override { Logging::deleteInstance(); }
    void TearDown() override { Logging::deleteInstance(); } // deletes the window, which saves its place

    static Logging& log() { return *Logging::getInstance(); }

    juce::File settingsFile() const
    {
        // Spelled out here instead of asking LoggingWindow, so that WindowPlacement can check the
        // class's own path against it.
        return sandbox.home().getChildFile (".config/Talvo/logging_window_logging_window_tests.json");
    }

    void writeSettings (const juce::String& text) const
    {
        // A failed ASSERT leaves this helper but not the test that called it; wrap the call in
        // ASSERT_NO_FATAL_FAILURE where the test has to stop too.
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (settingsFile().replaceWithText (text, false, false, nullptr)); // bytes as given
    }

    /** The window as the application gets it, switched to JUCE's own title bar: there is no window manager here to
        draw a native one. */
    static LoggingWindow& openWindow (const LoggingWindow::Options& options = {})
    {
        // Options count when the window is first made; a later call within the same log returns
        // the existing window. The reference dies with Logging::deleteInstance().
        auto* window = log().getOrCreateWindow (options);
        window->setUsingNativeTitleBar (false);
        return *window;
    }

    /** Shows the window and waits until the X server has mapped it, so that clicks reach it. */
    static void show (LoggingWindow& window)
    {
        window.setVisible (true);
        ASSERT_TRUE (TestSupport::waitUntilMapped (window));
    }

    /** A real mouse click in the middle of the button, through the X server; returns once the button has acted. */
    static void click (juce::Button& b)
    {
        // Lives on this function's stack, so it must be off the button's listener list before the
        // function returns, unless the button itself has gone.
        struct Counter : juce::Button::Listener
        {
            void buttonClicked (juce::Button*) override { ++clicks; }
            int clicks = 0;
        } counter;
        b.addListener (&counter); // called just before the button's own action, in the same message: once the
                                  // wait sees the count, the action has run

        // The action may take the button away (a window's title-bar buttons are remade as it changes).
        const juce::Component::SafePointer<juce::Button> stillThere (&b);
        // Copied before the click, because the failure message is built after it, when the button
        // may no longer exist.
        const auto text = b.getButtonText();
        EXPECT_TRUE (TestSupport::xdotoolClick (b));
        EXPECT_TRUE (waitUntil ([&] { return counter.clicks == 1; })) << text;
        if (stillThere != nullptr)
            b.removeListener (&counter);
    }

    static LoggingWindow::Content& content (LoggingWindow& window)
    {
        // The content component doubles as the list's model, which is why tests ask it for row
        // counts and row names.
        return *dynamic_cast<LoggingWindow::Content*> (window.getContentComponent());
    }

    static juce::TextButton& button (LoggingWindow& window, const juce::String& text)
    {
        return *findChild<juce::TextButton> (content (window),
                                             [&] (juce::TextButton& b) { return b.getButtonText() == text; });
    }

    static juce::ListBox& listBox (LoggingWindow& window) { return *findChild<juce::ListBox> (content (window)); }

    // Reads the model, not the painted rows, so it includes rows scrolled out of sight and works
    // while the window is hidden.
    static juce::StringArray rowNames (LoggingWindow& window)
    {
        juce::StringArray names;
        auto& model = content (window);
        for (int i = 0; i < model.getNumRows(); ++i)
            names.add (model.getNameForRow (i));
        return names;
    }

    // As a fixture member it is built before SetUp and destroyed after TearDown, so the place
    // saved when TearDown deletes the window still goes into this home folder.
    TestSupport::Sandbox sandbox;
};

// One window file and what opening the window must make of it: settings and scale go in, bounds
// and minimumLevel are expected to come out.
struct PlacementCase
{
    // Becomes part of the GoogleTest name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* settings; // the window file's text; nullptr: no file
    float scale;
    juce::Rectangle<int> bounds;
    int minimumLevel;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlacementCase; without it a failure would print the struct as raw bytes.
void PrintTo (const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowPlacement : public LogWindowTest, public ::testing::WithParamInterface<PlacementCase>
{
};

TEST_P (WindowPlacement, ComesFromTheWindowFile)
{
    const auto& c = GetParam();
    ASSERT_EQ (LoggingWindow::getSettingsFile(), settingsFile());
    if (c.settings != nullptr)
        writeSettings (c.settings);

    // The expected bounds in the table are worked out for this screen size and scale, so any other
    // display stops the test here instead of giving misleading mismatches.
    const auto& main = *juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_EQ (main.userArea, juce::Rectangle<int> (0, 0, 1600, 1200)) << "the suite expects its own Xvfb";
    ASSERT_EQ (main.scale, 1.0);

    // A value no case expects: where the table says 0, it proves that opening the window set the
    // level, not that it was 0 already.
    log().minimumLevel = 9;
    LoggingWindow::Options options;
    options.desktopScale = c.scale;
    // Bypasses openWindow() so that the window is checked as it was created, before any change of
    // title bar.
    auto& window = *log().getOrCreateWindow (options);

    EXPECT_EQ (window.getBounds(), c.bounds);
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.getName(), "Talvo logging window");
    EXPECT_FLOAT_EQ (window.getDesktopScaleFactor(), c.scale);
    EXPECT_EQ (log().minimumLevel, c.minimumLevel);
}

// Expected whenever the saved place is missing or refused. It is not fitted to the screen itself:
// the scale 2 case expects it although 100 + 800 passes the 600 units available there.
const juce::Rectangle<int> fallback { 100, 100, 600, 800 };

// A place counts only if it lies on the screen: "past_the_bottom" ends at 500 + 800 = 1300, beyond
// 1200. At scale 2 the screen holds 800 x 600 units, so 10 + 640 = 650 by 20 + 480 = 500 fits,
// while 10 + 900 = 910 does not. "malformed" lacks its closing brace, so its level 3 is lost along
// with its place. A level too large for an int is expected to stop at the largest int.
const PlacementCase placementCases[] = {
    { "no_file", nullptr, 1.0f, fallback, 0 },
    { "malformed", R"({"/window_pos": "10 20 640 480", "/log_level": 3)", 1.0f, fallback, 0 },
    { "not_an_object", R"(["10 20 640 480"])", 1.0f, fallback, 0 },
    { "full_screen_state_opens_as_a_window",
      R"({"/window_pos": "fs 10 20 640 480", "/log_level": 2})",
      1.0f,
      { 10, 20, 640, 480 },
      2 },
    { "frame_tokens_after_the_size",
      R"({"/window_pos": "10 20 640 480 frame 28 0 0 0"})",
      1.0f,
      { 10, 20, 640, 480 },
      0 },
    { "tabs_and_line_ends_separate", R"({"/window_pos": "\t10\r\n20  640\n480 "})", 1.0f, { 10, 20, 640, 480 }, 0 },
    { "non_numeric_token_is_zero", R"({"/window_pos": "left 20 640 480"})", 1.0f, { 0, 20, 640, 480 }, 0 },
    { "too_narrow", R"({"/window_pos": "30 40 150 900"})", 1.0f, fallback, 0 },
    { "too_few_tokens", R"({"/window_pos": "10 20 640"})", 1.0f, fallback, 0 },
    { "on_a_display_no_longer_there", R"({"/window_pos": "3000 100 640 480"})", 1.0f, fallback, 0 },
    { "past_the_bottom", R"({"/window_pos": "10 500 640 800"})", 1.0f, fallback, 0 },
    { "numbers_beyond_int", R"({"/window_pos": "99999999999999999999 5 99999999999 480"})", 1.0f, fallback, 0 },
    { "scaled_fits_the_smaller_area", R"({"/window_pos": "10 20 640 480"})", 2.0f, { 10, 20, 640, 480 }, 0 },
    { "scaled_off_the_smaller_area", R"({"/window_pos": "10 20 900 700"})", 2.0f, fallback, 0 },
    { "level_as_text_is_no_number", R"({"/log_level": "3"})", 1.0f, fallback, 0 },
    { "level_beyond_int", R"({"/log_level": 1e300})", 1.0f, fallback, std::numeric_limits<int>::max() },
};

INSTANTIATE_TEST_SUITE_P (Table, WindowPlacement, ::testing::ValuesIn (placementCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LogWindowTest, ListsFromTheLowestLevelAndClearKeepsTheSecondOfTheClick)
{
    writeSettings (R"({"/log_level": 3})");
    for (int level : { 0, 1, 2, 3, 4, 7 })
        Logging::log ("line at level " + juce::String (level), level);

    auto& window = openWindow();
    EXPECT_EQ (log().minimumLevel, 3);

    auto entries = log().getEntries();
    // Fatal on a mismatch, as the next check indexes entries 3 to 5. The log holds all six lines;
    // the minimum level of 3 limits what the window lists, leaving levels 3, 4 and 7.
    ASSERT_EQ (entries.size(), 6);
    EXPECT_EQ (rowNames (window),
               juce::StringArray (lineText (entries[3]), lineText (entries[4]), lineText (entries[5])));
    // Rows just outside the range, -1 and 3 with three rows listed, give an empty name.
    EXPECT_EQ (content (window).getNameForRow (-1), "");
    EXPECT_EQ (content (window).getNameForRow (3), "");

    // The support info ignores the minimum level: lines at levels 0 to 2, absent from the list,
    // must be in it too.
    const auto support = log().getSupportInfo();
    for (const auto& e : entries)
        EXPECT_TRUE (support.contains (e.toString() + "\r\n")) << e.toString();

    // Lines logged later arrive with the log's next asynchronous update; the list follows the last one.
    for (int i = 0; i < 200; ++i)
        Logging::log ("burst " + juce::String (i), i % 5);
    // i % 5 gives each level from 0 to 4 forty times, and levels 3 and 4 are listed: 80 rows on
    // top of the first 3. The last line, i = 199, has level 4, so it is the last row, 82.
    ASSERT_TRUE (waitUntil ([&] { return content (window).getNumRows() == 3 + 80; }));
    EXPECT_EQ (rowNames (window)[82], lineText (log().getEntries().getLast()));
    auto& list = listBox (window);
    // The position is relative to the list box and takes scrolling into account, so it lies inside
    // the bounds only when the whole row is in view.
    EXPECT_TRUE (list.getLocalBounds().contains (list.getRowPosition (82, true))) << "not scrolled to the end";

    ASSERT_NO_FATAL_FAILURE (show (window));
    const auto lastEarlierSecond = log().getEntries().getLast().time;
    // Clear keeps lines from the second of the click. Without this wait the burst could fall into
    // that second, stay listed, and leave nothing to show that Clear removed it.
    ASSERT_TRUE (waitUntil ([&] { return juce::Time::currentTimeMillis() / 1000 > lastEarlierSecond; }));

    // The click's second has to be the line's: should a slow click fall into the next second, try again.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && ! sameSecond; ++attempt)
    {
        const auto second = juce::Time::currentTimeMillis() / 1000;
        Logging::log ("logged in the second of the click " + juce::String (attempt), 3);
        const auto line = log().getEntries().getLast();
        ASSERT_NO_FATAL_FAILURE (click (button (window, "Clear")));
        // The second was read before logging and is read again after the click; if both agree, the
        // line and the click share it.
        sameSecond = second == juce::Time::currentTimeMillis() / 1000;
        if (sameSecond)
        {
            const auto names = rowNames (window);
            EXPECT_TRUE (names.contains (lineText (line)));
            // Checks both directions: an entry is listed exactly when it is from the click's
            // second or later and has at least level 3.
            for (const auto& e : log().getEntries())
                EXPECT_EQ (names.contains (lineText (e)), e.time >= second && e.level >= 3) << e.toString();
        }
    }
    EXPECT_TRUE (sameSecond);

    Logging::log ("after the clear", 4);
    ASSERT_TRUE (waitUntil ([&] { return rowNames (window).contains (lineText (log().getEntries().getLast())); }));

    // Clear empties the list, not the log.
    const auto supportAfter = log().getSupportInfo();
    for (const auto& e : log().getEntries())
        EXPECT_TRUE (supportAfter.contains (e.toString() + "\r\n")) << "a cleared line left the support info";
}

TEST_F (LogWindowTest, CloseButtonOnlyHidesAndQuittingSavesThePlaceKeepingTheRest)
{
    // Written with bare line feeds, so the CRLF check below can pass only if the file was
    // rewritten. 9007199254740993 is 2^53 + 1, which a double cannot hold; it would come back
    // changed if saving went through floating point.
    writeSettings ("{\n  \"/log_level\": 2,\n  \"/window_pos\": \"10 20 640 480\",\n"
                   "  \"custom\": {\"nested\": [1, 2.5, \"x\", 9007199254740993]}\n}\n");
    // Read before the window exists, since deleting the log later rewrites the file.
    const auto custom = juce::JSON::parse (settingsFile()).getProperty ("custom", {});

    int made = 0;
    juce::LookAndFeel* madeLook = nullptr;
    LoggingWindow::Options options;
    // Ownership passes to the window; madeLook is kept just to compare addresses.
    options.createLookAndFeel = [&]
    {
        ++made;
        auto look = std::make_unique<juce::LookAndFeel_V4>();
        madeLook = look.get();
        return std::unique_ptr<juce::LookAndFeel> (std::move (look));
    };
    auto& window = openWindow (options);
    EXPECT_EQ (made, 1);
    EXPECT_EQ (&window.getLookAndFeel(), madeLook);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (10, 20, 640, 480));

    ASSERT_NO_FATAL_FAILURE (show (window));
    window.setBounds (30, 40, 700, 500);
    ASSERT_NO_FATAL_FAILURE (click (*window.getCloseButton()));
    EXPECT_FALSE (window.isVisible());

    // Later requests get the same window; their options change nothing.
    LoggingWindow::Options other = options;
    // Differs from the height of 22 the window was made with, so an option applied late would
    // show.
    other.rowHeight = 50;
    EXPECT_EQ (log().getOrCreateWindow (other), &window);
    EXPECT_EQ (made, 1);
    EXPECT_EQ (listBox (window).getRowHeight(), 22);

    // Taken while the window still exists; deleteInstance() destroys it, and the reference must
    // not be used after that. More tokens may follow the four numbers, hence startsWith.
    const auto state = window.getWindowStateAsString();
    EXPECT_TRUE (state.startsWith ("30 40 700 500")) << state;
    Logging::deleteInstance();

    const auto text = settingsFile().loadFileAsString();
    EXPECT_TRUE (hasOnlyCrLf (text)) << text;
    const auto saved = juce::JSON::parse (text);
    EXPECT_EQ (saved.getProperty ("/window_pos", {}).toString(), state);
    EXPECT_EQ ((int) saved.getProperty ("/log_level", {}), 2);
    EXPECT_EQ (juce::JSON::toString (saved.getProperty ("custom", {})), juce::JSON::toString (custom));
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "a temporary file was left beside the window file";
}

TEST_F (LogWindowTest, AWindowNeverShownLeavesItsFileAlone)
{
    // The pass without a file has to come first: writeSettings() creates the folder whose absence
    // that pass checks. The cast gives both list elements the same type.
    for (const char* settings : { (const char*) nullptr, "{ \"/log_level\" : 1 }\n" })
    {
        SCOPED_TRACE (settings != nullptr ? settings : "no file");
        if (settings != nullptr)
            writeSettings (settings);
        // A rewrite with identical text would escape the content check, so the time is compared as
        // well.
        const auto modified = settingsFile().getLastModificationTime();

        openWindow().setVisible (false); // already hidden: no change of visibility
        Logging::deleteInstance();

        if (settings == nullptr)
            EXPECT_FALSE (settingsFile().getParentDirectory().exists());
        else
        {
            EXPECT_EQ (settingsFile().loadFileAsString(), settings);
            EXPECT_EQ (settingsFile().getLastModificationTime(), modified);
        }
    }
}

TEST_F (LogWindowTest, SaveToDesktopWritesTheSupportInfoWithCrLf)
{
    log().creator = "Talvo Lumora 3.0.22";
    // One bare line feed and one ready CRLF: the first must gain a carriage return, the second
    // must not get another, which would show as "\r\r\n".
    Logging::log ("first part\nsecond part", 2);
    Logging::log ("already\r\nended", 3);

    auto& window = openWindow();
    window.setName ("Talvo Lumora logging window"); // as the application names it
    ASSERT_NO_FATAL_FAILURE (show (window));

    const auto desktop = sandbox.home().getChildFile ("Desktop");
    // The file name takes the leading part of the window's name, so it depends on the setName()
    // above.
    const auto file = desktop.getChildFile ("Talvo Lumora Support Info.txt");
    // Makes sure that saving has to create the folder itself.
    ASSERT_FALSE (desktop.exists());
    ASSERT_NO_FATAL_FAILURE (click (button (window, "Save to Desktop")));
    ASSERT_TRUE (file.existsAsFile());

    // Loaded as raw bytes because loadFileAsString() would swallow a byte-order mark and hide it
    // from the check.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("Creator:   Talvo Lumora 3.0.22\r\n")) << "no byte-order mark, header first";
    EXPECT_TRUE (hasOnlyCrLf (text));
    EXPECT_TRUE (text.contains ("INFO - first part\r\nsecond part\r\n"));
    EXPECT_TRUE (text.contains ("WARN - already\r\nended\r\n"));
    EXPECT_FALSE (text.contains ("\r\r\n"));

    // An older file of that name is replaced whole.
    ASSERT_TRUE (file.replaceWithText ("an older file that is longer than nothing"));
    Logging::log ("logged before the second save", 4);
    ASSERT_NO_FATAL_FAILURE (click (button (window, "Save to Desktop")));
    EXPECT_TRUE (file.loadFileAsString().contains ("ERR  - logged before the second save"));
    // The older text did not begin this way, so the new content was neither appended to it nor
    // mixed with it.
    EXPECT_TRUE (file.loadFileAsString().startsWith ("Creator:"));
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

/** Whether any pixel of the area (screen coordinates) is close to the colour. */
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    // The right and bottom edges are exclusive, so an empty area gives false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

TEST_F (LogWindowTest, ScreenshotShowsEveryLevelInItsColours)
{
    struct Row
    {
        int level;
        juce::uint32 background, text; // background 0: none, the list shows through
    };
    // In logging order. With no settings file the minimum level is 0, so every line is listed and
    // the index here is also the row number.
    const Row rows[] = { { 0, 0xffebfd5a, 0xff000000 }, { 1, 0, 0xffffffff },          { 2, 0xff43a047, 0xffffffff },
                         { 3, 0xffecbf54, 0xff000000 }, { 4, 0xfffc5454, 0xff000000 }, { 7, 0, 0xffffffff } };
    for (const auto& r : rows)
        Logging::log ("a line at level " + juce::String (r.level), r.level);

    LoggingWindow::Options options;
    // Set explicitly because textWidth measures with this same font to find where each background
    // should end.
    options.font = juce::Font (17.6f);
    auto& window = openWindow (options);
    // Tall enough for all six rows at 22 pixels each, 132 in total, so every sampled point is on
    // screen.
    window.setBounds (50, 60, 600, 400);
    ASSERT_NO_FATAL_FAILURE (show (window));

    const juce::Colour listColour (0xff13161b);

    auto& list = listBox (window);
    auto& model = content (window);
    const auto rowArea = [&] (int row) { return list.localAreaToGlobal (list.getRowPosition (row, true)); };
    const auto textWidth = [&] (int row)
    { return juce::roundToInt (options.font.getStringWidthFloat (model.getNameForRow (row))); };
    // Inside the background, right of the text: the last pixels of the rounded bar, at the row's middle.
    const auto backgroundPoint = [&] (int row)
    { return rowArea (row).getTopLeft() + juce::Point<int> (textWidth (row) + 6, 11); };

    // Painting reaches the screen a little after showing: wait for the first row's background.
    juce::Image image;
    // Each try takes a new screenshot, and the checks below use the last one taken.
    ASSERT_TRUE (waitUntil (
        [&]
        {
            image = TestSupport::takeScreenshot ("logging_window_levels");
            const auto p = backgroundPoint (0);
            return image.isValid() && near (image.getPixelAt (p.x, p.y), juce::Colour (rows[0].background));
        },
        15000))
        << "see " << TestSupport::artefactFolder().getChildFile ("logging_window_levels.png").getFullPathName();

    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        SCOPED_TRACE ("level " + std::to_string (rows[i].level));
        const auto area = rowArea (i);
        const auto inside = backgroundPoint (i);
        // Rows without a background of their own must show the list's colour at the same point.
        const auto background = rows[i].background != 0 ? juce::Colour (rows[i].background) : listColour;
        EXPECT_TRUE (near (image.getPixelAt (inside.x, inside.y), background))
            << image.getPixelAt (inside.x, inside.y).toDisplayString (true).toStdString();
        // 16 pixels further right, 22 past the text width, where the bar must have ended.
        const auto past = inside + juce::Point<int> (16, 0);
        EXPECT_TRUE (near (image.getPixelAt (past.x, past.y), listColour)) << "the background ends after the text";
        // Text starts 4 pixels into the row. Its edges are smoothed, so few pixels reach the full
        // colour; one within a tolerance of 24 is enough.
        const auto textArea = area.withTrimmedLeft (4).withWidth (textWidth (i));
        EXPECT_TRUE (anyPixelNear (image, textArea, juce::Colour (rows[i].text), 24)) << "no text in its colour";
    }

    // The bar above the list, between the buttons, and the buttons' text.
    const auto bar = content (window).getScreenPosition() + juce::Point<int> (300, 20);
    // White at 5 % over the list colour: red, for example, rises from 19 to about 31.
    EXPECT_TRUE (
        near (image.getPixelAt (bar.x, bar.y), listColour.overlaidWith (juce::Colours::white.withAlpha (0.05f))));
    EXPECT_TRUE (anyPixelNear (image, button (window, "Clear").getScreenBounds(), juce::Colour (0xffacbdd5), 24));
}
} // namespace
