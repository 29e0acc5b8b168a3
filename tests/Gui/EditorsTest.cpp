// SPDX-License-Identifier: GPL-3.0-or-later
// The text editors and the path button: size rules, the focus they take and give up on real clicks and keys, and
// what they paint. Runs under its own Xvfb.
#include "Gui/IconTextEditor.h"
#include "Gui/LookAndFeel.h"
#include "Gui/PathButton.h"
#include "Gui/TextEditorEx.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Talvo;
using TestSupport::TestWindow;
using TestSupport::waitUntil;

namespace
{
// A filled square: where it lands shows exactly where an icon is fitted.
const juce::String squareIcon =
    R"(inline:test-square/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0H10V10H0Z"/></svg>)";

// The editor covers x 20 to 319 and y 20 to 69, and the button sits well below it, so points such
// as (500, 150) hit the bare form. The click tests rely on these gaps.
struct Form : juce::Component
{
    Form()
    {
        setSize (600, 300);
        editor.setBounds (20, 20, 300, 50);
        other.setBounds (20, 200, 120, 40);
        addAndMakeVisible (editor);
        addAndMakeVisible (other);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff303038)); }
    TextEditorEx editor;
    juce::TextButton other { "Other" };
};

// Each test gets a fresh form in a desktop window. The member order matters: the window is
// destroyed first, then the form it shows, then the look-and-feel both may still refer to.
class EditorTest : public ::testing::Test
{
protected:
    // Real clicks and keys need a window that is already on screen. This is an EXPECT because the
    // ASSERT macros return from the function, which a constructor does not allow.
    EditorTest() { EXPECT_TRUE (window.waitUntilMapped()); }

    LookAndFeel lookAndFeel;
    Form form;
    TestWindow window { form, { 30, 30 }, &lookAndFeel };
};

TEST_F (EditorTest, IndentsAndFontFollowTheHeight)
{
    struct SizeCase
    {
        int height, left, top;
        float font;
    };
    // The rows agree with top = height / 8 in whole numbers, left = top * 3 / 2 rounded down, and
    // font = 0.75 * height. For 46 that gives 5, then 7 (from 7.5), and 34.5. Below a height of 8
    // both indents drop to 0.
    const SizeCase cases[] = { { 50, 9, 6, 37.5f }, { 46, 7, 5, 34.5f }, { 8, 1, 1, 6.0f }, { 7, 0, 0, 5.25f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        form.editor.setText ("some text");
        // A component is told of a new size only when the size really changes. The editor starts
        // at 300 x 50, so without this step the first row would change nothing and test nothing.
        form.editor.setSize (300, 0);
        form.editor.setSize (300, c.height);
        EXPECT_EQ (c.left, form.editor.getLeftIndent());
        EXPECT_EQ (c.top, form.editor.getTopIndent());
        EXPECT_FLOAT_EQ (c.font, form.editor.getFont().getHeight());
    }

    // A new look-and-feel sets its own font of 0.75 the height.
    LookAndFeel other;
    // The editor is still 7 px high from the last row, hence the 5.25 below. No resize follows, so
    // the font has to be set by the change of look-and-feel itself.
    form.editor.setLookAndFeel (&other);
    EXPECT_FLOAT_EQ (other.getFont (5.25f).getHeight(), form.editor.getFont().getHeight());
    EXPECT_EQ (juce::String ("Medium"), form.editor.getFont().getTypefaceStyle());
    // The local look-and-feel dies at the end of this test while the form lives on in the fixture,
    // so the editor has to let go of it here.
    form.editor.setLookAndFeel (nullptr);

    // Without the automatic size the font stays.
    form.editor.autoFontSize = false;
    form.editor.setFont (juce::Font (20.0f));
    // With automatic sizing on, this height would give a font of 37.5.
    form.editor.setSize (300, 50);
    EXPECT_FLOAT_EQ (20.0f, form.editor.getFont().getHeight());
}

// The fifteenth is taken in whole pixels: a caret of 30 loses 30 / 15 = 2, while one below 15
// loses nothing. The heights cover both sides of that limit, and position and width must stay as
// the base class gives them.
TEST_F (EditorTest, CaretIsAFifteenthShorter)
{
    form.editor.autoFontSize = false;
    for (const auto height : { 30.0f, 14.0f, 1.0f })
    {
        SCOPED_TRACE (height);
        form.editor.applyFontToAllText (juce::Font (height), true);
        form.editor.setText ("abc");
        // The qualified name bypasses the override, so this is the unshortened rectangle to
        // compare with.
        const auto plain = form.editor.juce::TextEditor::getCaretRectangleForCharIndex (1);
        const auto ours = form.editor.getCaretRectangleForCharIndex (1);
        EXPECT_EQ (plain.getHeight() - plain.getHeight() / 15, ours.getHeight());
        EXPECT_EQ (plain.getPosition(), ours.getPosition());
        EXPECT_EQ (plain.getWidth(), ours.getWidth());
    }
    form.editor.applyFontToAllText (juce::Font (30.0f), true);
    EXPECT_EQ (28, form.editor.getCaretRectangleForCharIndex (0).getHeight()) << "30 px drawn 28 px high";
}

TEST_F (EditorTest, RealClickOutsideTakesTheFocusAndInsideKeepsIt)
{
    // A component that does not want the keyboard focus cannot grab it, and each row below has to
    // start with the editor focused.
    form.editor.setWantsKeyboardFocus (true);
    struct ClickCase
    {
        const char* name;
        // A function rather than a stored point, so the screen position is worked out at the
        // moment of the click.
        std::function<juce::Point<int>()> where; // screen position
        bool keepsFocus;
    };
    // The edge rows pin the exact border: the top-left pixel belongs to the editor, while
    // getTopRight() gives x = 20 + 300 = 320 in form coordinates, one past its last pixel. The 5
    // px go downwards and leave that x alone.
    const ClickCase cases[] = {
        { "inside", [&] { return form.editor.getScreenBounds().getCentre(); }, true },
        { "top-left edge, inside", [&] { return form.editor.getScreenPosition(); }, true },
        { "another control", [&] { return form.other.getScreenBounds().getCentre(); }, false },
        { "an empty place", [&] { return form.localPointToGlobal (juce::Point<int> (500, 150)); }, false },
        { "right edge, outside", [&] { return form.editor.getScreenBounds().getTopRight() + juce::Point<int> (0, 5); },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (TestSupport::giveFocus (form.editor));

        // Counts presses anywhere on the desktop. Without this proof of arrival, the rows that
        // keep the focus would pass even if no click had come.
        struct Counter : juce::MouseListener
        {
            void mouseDown (const juce::MouseEvent&) override { ++downs; }
            int downs = 0;
        } counter;
        juce::Desktop::getInstance().addGlobalMouseListener (&counter);
        ASSERT_TRUE (TestSupport::xdotoolClick (c.where()));
        EXPECT_TRUE (waitUntil ([&] { return counter.downs == 1; })) << "the click never arrived";
        // The counter is local to this pass of the loop, so it must be unregistered before it goes
        // out of scope.
        juce::Desktop::getInstance().removeGlobalMouseListener (&counter);
        (void) TestSupport::staysFalseFor ([&] { return form.editor.hasKeyboardFocus (true) != c.keepsFocus; }, 200);
        // The wait above gives a late focus change time to show up, and its result is dropped.
        // This check decides, and it counts focus on a child of the editor as the editor's own.
        EXPECT_EQ (c.keepsFocus, form.editor.hasKeyboardFocus (true));
    }
}

TEST_F (EditorTest, RealReturnAndEscapeLeaveNothingFocused)
{
    form.editor.setWantsKeyboardFocus (true);
    for (const auto* key : { "Return", "Escape" })
    {
        SCOPED_TRACE (key);
        // The focus is given again for each key, since the key before has just taken it away.
        ASSERT_TRUE (TestSupport::giveFocus (form.editor));
        ASSERT_TRUE (TestSupport::xdotoolKey (key));
        // The key travels through the X server, so its effect has to be waited for. A null
        // component also rules out that the focus merely moved on to the other button.
        EXPECT_TRUE (waitUntil ([] { return juce::Component::getCurrentlyFocusedComponent() == nullptr; }));
    }
}

TEST_F (EditorTest, ClickRulesDecideHowAClickGivesTheFocus)
{
    struct ClickRuleCase
    {
        const char* name;
        bool focusOnDoubleClick, temporaryFocus, wants, doubleClick;
        bool focusedAfter, wantsAfter;
    };
    // The temporary rows end focused but with the wanting flag off, whereas lasting focus leaves
    // it on. With both rules off, the flag set beforehand decides alone whether a click focuses
    // the editor.
    const ClickRuleCase cases[] = {
        { "defaults, single click", true, true, false, false, false, false },
        { "defaults, double click", true, true, false, true, true, false },
        { "double click, lasting focus", true, false, false, true, true, true },
        { "single click, temporary focus", false, true, false, false, true, false },
        { "both off, not wanting", false, false, false, false, false, false },
        { "both off, wanting", false, false, true, false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Component::unfocusAllComponents();
        // Starting from the other button means that any focus the editor has afterwards came from
        // this row's click.
        ASSERT_TRUE (TestSupport::giveFocus (form.other));
        form.editor.focusOnDoubleClick = c.focusOnDoubleClick;
        form.editor.temporaryFocus = c.temporaryFocus;
        // Must be set anew in each row, because a click can change it: the lasting-focus row ends
        // with the flag on, and the next row starts from off.
        form.editor.setWantsKeyboardFocus (c.wants);
        TestSupport::clickThroughPeer (form.editor, {}, {}, c.doubleClick);
        EXPECT_EQ (c.focusedAfter, form.editor.hasKeyboardFocus (false));
        EXPECT_EQ (c.wantsAfter, form.editor.getWantsKeyboardFocus());
    }
}

TEST_F (EditorTest, WantsTheFocusWhenTheLookAndFeelEnablesKeyboardNavigation)
{
    LookAndFeel keyboard;
    keyboard.keyboardFocusEnabled = [] { return true; };
    TextEditorEx editor;
    EXPECT_FALSE (editor.getWantsKeyboardFocus());
    editor.setLookAndFeel (&keyboard);
    EXPECT_TRUE (editor.getWantsKeyboardFocus());
    editor.setLookAndFeel (&lookAndFeel);
    EXPECT_FALSE (editor.getWantsKeyboardFocus()) << "back to the flag it had at first";
    editor.setLookAndFeel (nullptr);

    // A path button follows the look-and-feel's answer; another look-and-feel leaves its flag alone.
    PathButton button (squareIcon, 0.1f, true);
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    button.setLookAndFeel (&keyboard);
    EXPECT_TRUE (button.getWantsKeyboardFocus());
    juce::LookAndFeel_V4 plain;
    button.setLookAndFeel (&plain);
    // The flag stays at the true left by the previous look-and-feel, which shows that a plain one
    // neither sets nor clears it.
    EXPECT_TRUE (button.getWantsKeyboardFocus());
    // This also moves the button off `plain`, which is declared after the button and therefore
    // destroyed before it.
    button.setLookAndFeel (&lookAndFeel);
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    button.setLookAndFeel (nullptr);
}

TEST_F (EditorTest, IconEditorPlacesItsEditorIconAndRightHandControl)
{
    IconTextEditor field (squareIcon);
    // These colours are set on the inner editor, yet the samples below lie in the icon cell beside
    // it: the field takes its background and icon colour from its editor.
    field.editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    field.editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    field.editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::red);
    field.setBounds (20, 100, 400, 50);
    form.addAndMakeVisible (field);
    // The icon cell is a square of the field's height, so the editor starts at x = 50 and keeps
    // 400 - 50 = 350 px. It is 2 px in at top and bottom, leaving 46, and its font is 0.75 * 46 =
    // 34.5.
    EXPECT_EQ (juce::Rectangle<int> (50, 2, 350, 46), field.editor.getBounds());
    EXPECT_FLOAT_EQ (lookAndFeel.getFont (34.5f).getHeight(), field.editor.getFont().getHeight());

    auto image = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
    TestSupport::saveArtefact (image, "icon_text_editor");
    struct PixelCase
    {
        int x, y;
        juce::Colour colour;
    };
    // The samples straddle the icon's edges: it fills pixels 10 to 39 both ways, 30 px centred in
    // the 50 px cell, so 9 and 40 already show the background.
    const PixelCase pixels[] = { { 10, 10, juce::Colours::white }, { 39, 39, juce::Colours::white },
                                 { 9, 25, juce::Colours::black },  { 40, 25, juce::Colours::black },
                                 { 25, 9, juce::Colours::black },  { 25, 40, juce::Colours::black },
                                 { 0, 0, juce::Colours::black } };
    for (const auto& p : pixels)
        EXPECT_EQ (p.colour, image.getPixelAt (p.x, p.y)) << p.x << "," << p.y;

    // Focused: a 2 px outline inside the edge. A click on the icon cell focuses the editor, and the editor's
    // click-outside rule does not take the focus straight back: the whole field counts as inside.
    field.editor.setWantsKeyboardFocus (true);
    // The focus starts elsewhere, so the editor can have it afterwards only through the click in
    // the middle of the icon cell.
    ASSERT_TRUE (TestSupport::giveFocus (form.other));
    TestSupport::clickThroughPeer (field, juce::Point<int> (25, 25));
    ASSERT_TRUE (field.editor.hasKeyboardFocus (false));
    image = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (juce::Colours::red, image.getPixelAt (1, 25));
    EXPECT_EQ (juce::Colours::red, image.getPixelAt (2, 25));
    EXPECT_EQ (juce::Colours::black, image.getPixelAt (0, 25));

    juce::TextButton reveal;
    field.addAndMakeVisible (reveal);
    // Adding a child does not change the field's size, so the layout is run by hand. The new
    // control takes a 50 px square at the right, and the editor shrinks from 350 to 300.
    field.resized();
    EXPECT_EQ (juce::Rectangle<int> (350, 0, 50, 50), reveal.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (50, 2, 300, 46), field.editor.getBounds());
}

TEST_F (EditorTest, PathButtonPixelsByStateAndDisabledGrey)
{
    PathButton button (squareIcon, 0.1f, true);
    button.setColour (PathButton::iconColourId, juce::Colour (0xff20c040));
    button.setColour (PathButton::backgroundColourId, juce::Colour (0xffc02040));
    button.setColour (PathButton::iconOnColourId, juce::Colour (0xff2040c0));
    button.setBounds (400, 20, 60, 20); // square fit: drawn 20 x 20 however wide
    form.addAndMakeVisible (button);

    const auto render = [&] { return button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f); };
    struct StateCase
    {
        const char* name;
        bool on, enabled;
        juce::Colour icon, background;
    };
    // The empty colour in the "on" row is transparent black: the circle must not be painted at all
    // in that state.
    const StateCase cases[] = {
        { "off", false, true, juce::Colour (0xff20c040), juce::Colour (0xffc02040) },
        { "on: no background colour of its own", true, true, juce::Colour (0xff2040c0), {} },
        { "disabled", false, false, greyed (juce::Colour (0xff20c040)), greyed (juce::Colour (0xffc02040)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        const auto image = render();
        // The file name stops at the colon, so the second row is saved as "path_button_on".
        TestSupport::saveArtefact (image, juce::String ("path_button_")
                                              + juce::String (c.name).upToFirstOccurrenceOf (":", false, false));
        // The margin is 0.1 of the 20 px square, so 2 px on each side, and the icon's last pixel
        // is 2 + 16 - 1 = 17.
        EXPECT_EQ (c.icon, image.getPixelAt (2, 2)) << "icon fitted into (2, 2, 16, 16)";
        EXPECT_EQ (c.icon, image.getPixelAt (17, 17));
        EXPECT_EQ (c.background, image.getPixelAt (10, 1)) << "the circle's top";
        EXPECT_TRUE (image.getPixelAt (0, 0).isTransparent()) << "outside the circle";
        EXPECT_TRUE (image.getPixelAt (30, 10).isTransparent()) << "nothing beyond the square";
        // A snapshot leaves out the component's own alpha, so the dimming of a disabled button
        // does not show in the pixels above and is checked here.
        EXPECT_NEAR (c.enabled ? 1.0f : lookAndFeel.disabledAlpha, button.getAlpha(), 0.01f);
    }
    // The disabled row gets its expected colours from greyed() too, so it would still agree if
    // that function returned them unchanged. This check shows that it really removes the colour.
    EXPECT_FALSE (greyed (juce::Colour (0xff20c040)).getSaturation() > 0.0f);
}
} // namespace
