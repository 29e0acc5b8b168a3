// SPDX-License-Identifier: GPL-3.0-or-later
// The main window in this process, on two Xinerama screens: 1600 x 1200 (the main display) with 1280 x 1024 to its
// right (tests/support/run-with-xvfb-two-screens).
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include "shell/ComponentDump.h"
#include "shell/LumoraApplication.h"

#include "Core/KnownFolders.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
// The size is what the window opens with when no usable position is stored. Its place follows from
// centring on the 1600 x 1200 display: (1600 - 1113) / 2 is 243.5, cut to 243, and (1200 - 1080) /
// 2 is 60.
const juce::Rectangle<int> centredOnMain { 243, 60, 1113, 1080 };

// Kept apart from googletest's classes so that plain and parameterised suites can both inherit it.
// TestWithParam already derives from Test, so a fixture that was itself a Test would give the
// parameterised suites two Test bases.
class MainWindowFixture
{
protected:
    // The body runs before the members are destroyed, so JUCE's default no longer points at
    // lookAndFeel by the time that object goes.
    ~MainWindowFixture() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    juce::File settingsFile() const { return Talvo::applicationDataFolder().getChildFile ("settings.json"); }

    void writeSettings (const juce::String& text) const
    {
        // Written as UTF-8 without a byte order mark and with plain line feeds, so the file holds
        // just the text given. A failed assertion leaves this helper, not the test that called it.
        ASSERT_TRUE (settingsFile().replaceWithText (text, false, false, "\n"));
    }

    // The result of the wait is dropped: a window that does not show in time is still returned,
    // and the caller's own expectations have to catch it.
    std::unique_ptr<LumoraApplication::MainWindow> openWindow()
    {
        auto window = std::make_unique<LumoraApplication::MainWindow> ("Talvo Lumora 3.0.22", lookAndFeel);
        waitUntil ([&] { return window->isShowing(); });
        return window;
    }

    // Declared before the look and feel, so the sandbox is set up first and torn down last.
    Sandbox sandbox;
    GUI_LookAndFeel lookAndFeel;
};

class MainWindowDisplays : public MainWindowFixture, public ::testing::Test
{
};
} // namespace

// The fixed numbers in the placement cases rest on this layout. The user areas equal the full
// screens, so no panel takes space from either display.
TEST_F (MainWindowDisplays, TheServerHasTwoDisplaysWithTheMainOneOnTheLeft)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    ASSERT_EQ (2, displays.displays.size());
    ASSERT_NE (nullptr, displays.getPrimaryDisplay());
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 1600, 1200), displays.getPrimaryDisplay()->userArea);
    EXPECT_EQ (juce::Rectangle<int> (1600, 0, 1280, 1024), displays.displays[1].userArea);
}

//======================================================================================================================
struct PlacementCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // An empty string is a different case from nullptr: the file is then written, with an empty
    // position in it.
    const char* windowPos; // nullptr: no settings file
    // For a full-screen case these are the bounds inside the saved state, not those the window
    // covers on the screen.
    juce::Rectangle<int> expectedBounds;
    bool fullScreen;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the case's name instead of the raw bytes.
void PrintTo (const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowPlacement : public MainWindowFixture, public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P (MainWindowPlacement, OpensWhereItCanBeSeen)
{
    const auto& c = GetParam();
    // The position goes into the JSON unescaped, so the table's strings must not contain quotes or
    // backslashes.
    if (c.windowPos != nullptr)
        writeSettings ("{\"windowPos\": \"" + juce::String (c.windowPos) + "\"}");

    auto window = openWindow();
    EXPECT_EQ (c.fullScreen, window->isFullScreen());
    if (c.fullScreen)
    {
        // A full-screen window still carries the bounds it returns to: "fs 1700 100 1113 900" must
        // come back with the same four numbers after "fs". Its present bounds are checked
        // separately, as lying within the second display.
        EXPECT_TRUE (window->getWindowStateAsString().startsWith ("fs " + c.expectedBounds.toString()))
            << window->getWindowStateAsString();
        EXPECT_TRUE (juce::Rectangle<int> (1600, 0, 1280, 1024).contains (window->getBounds()))
            << window->getBounds().toString();
    }
    else
    {
        EXPECT_EQ (c.expectedBounds, window->getBounds());
    }

    // Whatever it was, the window saves where it is now.
    const auto state = window->getWindowStateAsString();
    // The state has to be read before this, and the file after it: destroying the window is the
    // last chance for it to save.
    window.reset();
    Talvo::JsonFile saved (settingsFile());
    EXPECT_EQ (state, saved.get ("/windowPos", juce::String()));
}

// A stored position counts when one display holds the whole window. "1700 100 1113 900" ends at x
// 2813 and y 1000, inside the second display's 2880 and 1024. "1000 100 1113 900" runs from x 1000
// to 2113 across the border at 1600, so the window is centred on the main display. centredOnMain
// must stay defined above, since the rows copy it during start-up.
const PlacementCase placementCases[] = {
    { "no_settings", nullptr, centredOnMain, false },
    { "empty", "", centredOnMain, false },
    { "on_the_second_display", "1700 100 1113 900", { 1700, 100, 1113, 900 }, false },
    { "off_every_display", "5000 5000 1113 900", centredOnMain, false },
    { "partly_off_the_main_display", "-50 100 1113 900", centredOnMain, false },
    { "across_both_displays", "1000 100 1113 900", centredOnMain, false },
    { "full_screen_on_the_second_display", "fs 1700 100 1113 900", { 1700, 100, 1113, 900 }, true },
    { "full_screen_off_every_display", "fs 5000 5000 1113 900", centredOnMain, false },
    { "unreadable", "left of the door", centredOnMain, false },
};

// Names the tests after their rows; without the generator they would be numbered by position and
// renumbered when a row is inserted.
INSTANTIATE_TEST_SUITE_P (Table, MainWindowPlacement, ::testing::ValuesIn (placementCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MainWindowDisplays, CannotBeMadeNarrowerThanTheContentOrLowerThan600)
{
    auto window = openWindow();
    auto* limits = window->getConstrainer();
    ASSERT_NE (nullptr, limits);
    // The same width as in centredOnMain: by default the window opens as narrow as it may become.
    EXPECT_EQ (1113, limits->getMinimumWidth()); // no native frame: the program draws its own
    EXPECT_EQ (600, limits->getMinimumHeight());
    EXPECT_EQ (10000, limits->getMaximumWidth());
    EXPECT_EQ (10000, limits->getMaximumHeight());
    EXPECT_FALSE (window->isUsingNativeTitleBar());
    EXPECT_EQ (26, window->getTitleBarHeight());
}

//======================================================================================================================
struct SettingsFileCase
{
    const char* name;
    const char* content; // nullptr: no file; "<folder>": a folder in its place
    // Whether a copy named settings.json.damaged-* must exist after one run. A row with content
    // and false here must hold 7 under ui/keep, because the test reads that back.
    bool keptAside;
};

void PrintTo (const SettingsFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowSettingsFile : public MainWindowFixture, public ::testing::TestWithParam<SettingsFileCase>
{
};

// One opening and closing of the window covers both the reading of the file and the saving over
// it; the folder is inspected afterwards.
TEST_P (MainWindowSettingsFile, ADamagedFileIsKeptAsideBeforeAnythingIsSaved)
{
    const auto& c = GetParam();
    // A missing file and an empty one both give an empty string here, so the branches below also
    // look at the pointer.
    const juce::String content (c.content != nullptr ? c.content : "");
    if (c.content != nullptr && content == "<folder>")
    {
        // Creating the inner file creates its parent folders too, which turns settings.json itself
        // into a folder.
        ASSERT_TRUE (settingsFile().getChildFile ("inside").create().wasOk());
    }
    else if (c.content != nullptr)
    {
        writeSettings (content);
    }

    auto window = openWindow();
    window.reset();

    // Folders are searched for as well, since what was set aside may be the folder that stood in
    // the file's place.
    const auto kept = Talvo::applicationDataFolder().findChildFiles (juce::File::findFilesAndDirectories, false,
                                                                     "settings.json.damaged-*");
    // Stops the test on a wrong count, so that kept[0] below exists whenever it is read.
    ASSERT_EQ (c.keptAside ? 1 : 0, kept.size());
    if (c.keptAside && content == "<folder>")
    {
        EXPECT_TRUE (kept[0].getChildFile ("inside").existsAsFile());
    }
    else if (c.keptAside)
    {
        EXPECT_EQ (content, kept[0].loadFileAsString());
    }

    // The settings in use are a readable object afterwards, with what a good file held kept.
    Talvo::JsonFile settings (settingsFile());
    // The fallback is false, so a file without the entry fails here, as does one that cannot be
    // read.
    EXPECT_TRUE (settings.get ("/movedUserContent", false));
    EXPECT_TRUE (settings.get ("/windowPos", juce::String()).isNotEmpty());
    if (! c.keptAside && c.content != nullptr)
    {
        EXPECT_EQ (7, settings.get ("/ui/keep", 0)) << settingsFile().loadFileAsString();
    }
}

// "cut_short" does contain the 7, but its text ends inside a string, so the whole file counts as
// damaged and nothing is asked of ui/keep. A leading comment, by contrast, must not make a file
// damaged.
const SettingsFileCase settingsFileCases[] = {
    { "missing", nullptr, false },
    { "good", "{\"ui\": {\"keep\": 7}}", false },
    { "good_with_a_comment", "// written by hand\n{\"ui\": {\"keep\": 7}}", false },
    { "cut_short", "{\"ui\": {\"keep\": 7}, \"windowPos\": \"10 10", true },
    { "empty", "", true },
    { "not_an_object", "[1, 2, 3]", true },
    { "not_json", "windowPos=10 10 1113 900", true },
    { "a_folder", "<folder>", true },
};

INSTANTIATE_TEST_SUITE_P (Table, MainWindowSettingsFile, ::testing::ValuesIn (settingsFileCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================================
TEST_F (MainWindowDisplays, SharesOneTooltipWindowWhileItLives)
{
    auto window = openWindow();
    const auto first = getSharedTooltipWindow();
    EXPECT_EQ (first, getSharedTooltipWindow());
    // Without a parent it is a window of its own on the desktop, not a child of the main window.
    EXPECT_EQ (nullptr, first->getParentComponent());

    // A weak reference watches the component without keeping it alive, so the check after the
    // reset shows the effect of the remaining holder, first.
    const juce::WeakReference<juce::Component> watched (first.get());
    window.reset();
    EXPECT_NE (nullptr, watched.get()) << "a holder besides the window keeps it";
    const auto* firstAddress = first.get();
    {
        // Copying and dropping a further holder must neither destroy nor replace the window. first
        // stays alive throughout, so its address cannot have been reused by a new one.
        auto dropped = first;
    }
    EXPECT_EQ (firstAddress, getSharedTooltipWindow().get());
}

TEST_F (MainWindowDisplays, HoldsTheTooltipWindowOnlyWhileTheMouseActsOrATipShows)
{
    auto window = openWindow();
    ASSERT_TRUE (waitUntilMapped (*window));
    // Over the content, whose dialogs could cover them.
    juce::Component plain;
    // Both controls are declared after the window and so are destroyed before it; a JUCE component
    // takes itself out of its parent when it goes.
    juce::TextButton tipped ("tipped");
    tipped.setTooltip ("A tip");
    plain.setBounds (200, 300, 120, 60);
    tipped.setBounds (200, 400, 120, 60);
    window->addAndMakeVisible (plain);
    window->addAndMakeVisible (tipped);
    ASSERT_TRUE (giveFocus (tipped)); // tips show only in the active application

    // Moves the X server's real pointer to the middle of the component. The assertion inside
    // leaves the lambda, and the test carries on to its next wait.
    const auto moveTo = [] (juce::Component& c)
    {
        const auto p = c.getScreenBounds().getCentre();
        ASSERT_EQ (0, runOnDisplay ({}, { "xdotool", "mousemove", juce::String (p.x), juce::String (p.y) }));
    };
    // Looks for a visible tooltip window among the desktop's components. Existing is not enough,
    // as the window may be held while it shows no tip.
    const auto tipShows = []
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i));
                tip != nullptr && tip->isVisible())
                return true;
        return false;
    };
    constexpr auto rest = LumoraApplication::MainWindow::tooltipRestMs;

    // The mouse comes and rests where no tip is: the tooltip window, which polls the mouse, goes.
    moveTo (plain);
    // The window must first be seen held: otherwise the next check could pass before the mouse's
    // move had reached the program.
    ASSERT_TRUE (waitUntil ([&] { return window->holdsTooltipWindow(); })) << "a moving mouse finds no tooltips";
    EXPECT_TRUE (waitUntil ([&] { return ! window->holdsTooltipWindow(); }, rest + 2000))
        << "the tooltip window outlives the mouse's moves";

    // Resting on a control with a tip shows the tip, for as long as the mouse rests there.
    moveTo (tipped);
    ASSERT_TRUE (waitUntil (tipShows)) << "no tip under the resting mouse";
    EXPECT_TRUE (window->holdsTooltipWindow());
    saveScreenshot ("main-window-tooltip", tipped.getScreenBounds().expanded (200, 100));
    // The condition is the failure: no tip, or no window held. Watching for a second longer than
    // the rest time shows that the resting mouse does not end the tip the way it ended the window
    // over the plain component.
    EXPECT_TRUE (staysFalseFor ([&] { return ! tipShows() || ! window->holdsTooltipWindow(); }, rest + 1000))
        << "the tip went while the mouse rested on it";

    // Moved off, the tip goes, and then the tooltip window.
    moveTo (plain);
    EXPECT_TRUE (waitUntil ([&] { return ! tipShows(); }));
    EXPECT_TRUE (waitUntil ([&] { return ! window->holdsTooltipWindow(); }, rest + 2000));
}

TEST_F (MainWindowDisplays, ComponentDumpListsShowingControlsButNeverAnEditorsText)
{
    juce::DocumentWindow window ("Dump", juce::Colours::black, 0, true);
    // Owned by the window from setContentOwned on. The controls placed in it live on the stack and
    // are not owned by it.
    auto* content = new juce::Component();
    content->setSize (400, 200);
    juce::TextButton ok ("okButton");
    ok.setButtonText ("OK");
    juce::Label label ("greeting", "Hello there");
    juce::TextEditor editor ("password");
    editor.setText ("hunter2-secret");
    juce::TextButton hidden ("hiddenButton");
    hidden.setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &ok, &label, &editor, &hidden })
        content->addAndMakeVisible (c);
    // addAndMakeVisible in the loop has just made this button visible again, so it has to be
    // hidden a second time.
    hidden.setVisible (false);
    ok.setBounds (10, 10, 80, 30);
    label.setBounds (10, 50, 200, 30);
    editor.setBounds (10, 90, 200, 30);
    // With true the window takes its size from the content, which therefore got its 400 x 200
    // beforehand.
    window.setContentOwned (content, true);
    window.setTopLeftPosition (100, 150);
    window.setVisible (true);
    ASSERT_TRUE (waitUntil ([&] { return ok.isShowing(); }));

    const auto file = Talvo::applicationDataFolder().getChildFile ("dump.json");
    ASSERT_TRUE (Lumora::writeComponentDump (file));
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("hunter2")) << text;
    EXPECT_FALSE (text.contains ("hiddenButton"));

    const auto dump = juce::JSON::parse (text);
    std::map<juce::String, juce::var> byName;
    // Entries sharing a name overwrite one another, the last one staying; the lookups below
    // therefore use names given in this test.
    for (const auto& entry : *dump.getArray())
        byName[entry["name"].toString()] = entry;

    // Indexing the map would quietly add an empty entry for an absent name, so presence is checked
    // first.
    ASSERT_EQ (1u, byName.count ("okButton"));
    EXPECT_EQ (juce::String ("juce::TextButton"), byName["okButton"]["class"].toString());
    EXPECT_EQ (juce::String ("OK"), byName["okButton"]["text"].toString());
    EXPECT_EQ (ok.getScreenBounds(), juce::Rectangle<int> (byName["okButton"]["x"], byName["okButton"]["y"],
                                                           byName["okButton"]["width"], byName["okButton"]["height"]));
    EXPECT_EQ (juce::String ("Hello there"), byName["greeting"]["text"].toString());
    // The editor must be listed, yet with empty text. Without this check a missing entry would
    // pass the next line too, as it also reads as empty.
    ASSERT_EQ (1u, byName.count ("password"));
    EXPECT_EQ (juce::String(), byName["password"]["text"].toString());
    EXPECT_EQ (juce::String ("Dump"), (*dump.getArray())[0]["name"].toString()) << "windows come before their children";
}
