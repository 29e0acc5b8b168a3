// SPDX-License-Identifier: GPL-3.0-or-later
// The small widgets of the page headers, drawn in a window of this process and read back pixel by pixel.
#include "views/headers/HeaderTestSupport.h"

#include "views/IconPaths.h"
#include "views/Palette.h"
#include "views/widgets/GUI_Button.h"
#include "views/widgets/GUI_DownloadButton.h"
#include "views/headers/GUI_HeaderText.h"
#include "views/widgets/GUI_ProgressBar.h"

using namespace HeaderTests;

namespace
{
/** A plain square: its fitted size shows exactly how large the icon was drawn. */
juce::Path squareIcon()
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    return p;
}

/** Two pixels that differ by no more than rounding: every channel within 2. */
bool same (juce::Colour a, juce::Colour b)
{
    // The channels are 8-bit values that C++ promotes to int before subtracting, so a difference
    // can go negative and std::abs works on it correctly.
    return std::abs (a.getAlpha() - b.getAlpha()) <= 2 && std::abs (a.getRed() - b.getRed()) <= 2
           && std::abs (a.getGreen() - b.getGreen()) <= 2 && std::abs (a.getBlue() - b.getBlue()) <= 2;
}
} // namespace

// Adds nothing to GuiFixture; it gives the tests without parameters a suite name of their own.
class HeaderWidgets : public GuiFixture
{
};

//======================================================================================================================
struct IconSizeCase
{
    const char* name;
    int width, height;
    bool withIcon;
    juce::Rectangle<int> expectedInk; // the foreground's pixels; empty: text, checked apart
};

// WithParamInterface supplies GetParam on top of GuiFixture, so the body below runs once for each
// row of the table with the same window support as the plain tests.
class ButtonIcon : public GuiFixture, public ::testing::WithParamInterface<IconSizeCase>
{
};

TEST_P (ButtonIcon, IsAtMostTwentyPixelsSquareAndCentred)
{
    const auto& c = GetParam();
    GUI_Button button ("Menu");
    button.setSize (c.width, c.height);
    // With nothing painted behind it, an opaque white foreground is the only thing that can pass
    // the alpha test below, so the ink bounds are those of the icon or the text alone.
    button.background = juce::Colours::transparentBlack;
    button.foreground = juce::Colours::white;
    if (c.withIcon)
        button.icon = squareIcon();
    // A fatal assertion inside a helper only returns from that helper. The macro ends the test
    // too, so no pixels are read from a button that failed to show.
    ASSERT_NO_FATAL_FAILURE (show (button));

    const auto image = snapshot (button, juce::String ("button-") + c.name);
    const auto ink = inkBounds (image, [] (juce::Colour p) { return p.getAlpha() > 128; });
    if (c.withIcon)
    {
        EXPECT_EQ (c.expectedInk, ink);
    }
    else
    {
        // The name, centred: ink in the middle, none at the edges, and no square.
        EXPECT_FALSE (ink.isEmpty());
        // Both centres are whole numbers, so the check leaves room for rounding and for uneven
        // letter shapes: in the 60 pixel button the ink centre may lie from 28 to 32.
        EXPECT_LT (std::abs (ink.getCentreX() - c.width / 2), 3);
        EXPECT_LT (std::abs (ink.getCentreY() - c.height / 2), 3);
        // The two size limits rule out a drawn icon: a 20 pixel square would be too tall here and
        // too narrow in the next check.
        EXPECT_LT (ink.getHeight(), 16);
        EXPECT_GT (ink.getWidth(), 25) << "four letters, not an icon";
    }
}

// The side is the smallest of 20, the width and the height, and the rest is split evenly. For
// 38x12 that gives min(20, 38, 12) = 12, x = (38 - 12) / 2 = 13 and y = 0; for 38x38 it gives 20
// and an offset of 9.
const IconSizeCase iconSizeCases[] = {
    { "38x38_icon", 38, 38, true, { 9, 9, 20, 20 } },
    { "38x12_icon", 38, 12, true, { 13, 0, 12, 12 } },
    { "12x38_icon", 12, 38, true, { 0, 13, 12, 12 } },
    { "60x38_no_icon_text", 60, 38, false, {} },
};

// GoogleTest appends the returned name to the test name, so each row needs a unique one made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P (Table, ButtonIcon, ::testing::ValuesIn (iconSizeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HeaderWidgets, ButtonBackgroundIsRoundedAndDenserWhileHoveredOrPressed)
{
    GUI_Button button ("Menu");
    button.setSize (38, 38);
    button.icon = IconPaths::menu;
    ASSERT_NO_FATAL_FAILURE (show (button));
    EXPECT_EQ (Palette::controlBackground, button.background);
    EXPECT_EQ (Palette::controlForeground, button.foreground);

    // Sets the state before each snapshot because the button keeps the last one; the checks below
    // therefore do not depend on their order.
    const auto alphaAt = [&] (juce::Button::ButtonState state, int x, int y)
    {
        button.setState (state);
        return snapshot (button, {}).getPixelAt (x, y).getAlpha();
    };
    const auto once = Palette::controlBackground.getAlpha();
    // The expected alpha of the same colour painted over itself: what shows through is multiplied
    // twice. An alpha of 128 would give 255 * (1 - (127 / 255)^2), about 191.7, so 192.
    const auto twice = (juce::uint8) juce::roundToInt (255.0 * (1.0 - std::pow (1.0 - once / 255.0, 2.0)));
    // The point (3, 19) is at mid-height, clear of the rounded corners, and left of the icon,
    // whose 20 pixel square starts at x = 9. Only the background contributes there.
    EXPECT_NEAR (once, alphaAt (juce::Button::buttonNormal, 3, 19), 1);
    EXPECT_NEAR (twice, alphaAt (juce::Button::buttonOver, 3, 19), 2);
    EXPECT_NEAR (twice, alphaAt (juce::Button::buttonDown, 3, 19), 2);
    EXPECT_EQ (0, alphaAt (juce::Button::buttonNormal, 0, 0)) << "the corner is rounded off";
}

//======================================================================================================================
/** The button's caption ink, icon ink and background at its far right and left, drawn in one state. */
struct DownloadButtonLook
{
    // Kept whole beside the two inks, so that tests can also probe the fill and the background at
    // points of their own.
    juce::Image image;
    juce::Colour captionInk, iconInk;
};

class DownloadButtonTest : public GuiFixture
{
protected:
    // The base set-up runs first, and the button has its size before it is shown. A fatal failure
    // here makes GoogleTest skip the test body.
    void SetUp() override
    {
        GuiFixture::SetUp();
        button.setSize (153, 38);
        ASSERT_NO_FATAL_FAILURE (show (button));
    }

    // Puts the button into the given state, takes one snapshot and reads both inks from it.
    // Progress, colours and enablement stay as the test last set them, while the state falls back
    // to normal unless it is passed, so an earlier hover does not carry over.
    DownloadButtonLook draw (const juce::String& name, juce::Button::ButtonState state = juce::Button::buttonNormal)
    {
        button.setState (state);
        DownloadButtonLook look;
        look.image = snapshot (button, name);
        // The caption lies in (10, 9, 113, 20), the icon in (123, 9, 20, 20): the ink is the most opaque, most
        // colourful pixel there.
        look.captionInk = strongestInk (look.image, { 10, 9, 60, 20 });
        // The icon square sits 10 pixels from the right edge and is centred vertically: 153 - 10 -
        // 20 = 123 and (38 - 20) / 2 = 9.
        look.iconInk = strongestInk (look.image, { 123, 9, 20, 20 });
        return look;
    }

    // GoogleTest builds a new fixture for each test, so progress, icon colour, enablement and
    // toggle state set in one test never reach the next.
    GUI_DownloadButton button { "Install" };
};

TEST_F (DownloadButtonTest, ProgressFillsFromTheLeftOnlyStrictlyBetweenZeroAndOne)
{
    const auto text = Palette::text;
    const auto green = juce::Colour (GUI_DownloadButton::progressGreen);

    // Both end points count as no progress, just like values outside the range: a finished
    // download looks the same as one that has not begun.
    for (const double progress : { 0.0, 1.0, -0.5, 1.5 })
    {
        SCOPED_TRACE (progress);
        button.progress = progress;
        const auto look = draw ("download-button-progress-" + juce::String (progress));
        EXPECT_TRUE (near (text, look.captionInk));
        EXPECT_TRUE (near (text, look.iconInk));
        // A partial fill ending between the two columns would make them differ. A fill across the
        // full width would not, which is why the caption and icon are also checked for the plain
        // text colour.
        EXPECT_TRUE (same (look.image.getPixelAt (40, 3), look.image.getPixelAt (120, 3))) << "no fill anywhere";
    }

    button.progress = 0.5; // 153 * 0.5 = 76.5: whole columns 0 to 75 are filled
    const auto look = draw ("download-button-progress-0.5");
    EXPECT_TRUE (near (green, look.captionInk));
    EXPECT_TRUE (near (green, look.iconInk));
    const auto y = 3; // above the caption
    EXPECT_TRUE (same (look.image.getPixelAt (40, y), look.image.getPixelAt (75, y)));
    // Pins the edge to the exact column: rounding 76.5 up instead of down would fill column 76 as
    // well and make this pair equal.
    EXPECT_FALSE (same (look.image.getPixelAt (75, y), look.image.getPixelAt (76, y)));
    EXPECT_TRUE (same (look.image.getPixelAt (76, y), look.image.getPixelAt (120, y)));
    EXPECT_GT (look.image.getPixelAt (75, y).getGreen(), look.image.getPixelAt (76, y).getGreen());

    // An icon colour of its own wins over the green; the caption stays green.
    button.iconColour = juce::Colours::red;
    // Progress is still 0.5 here, so the button has a green to choose and the red icon shows which
    // colour takes precedence.
    const auto own = draw ("download-button-progress-0.5-red-icon");
    EXPECT_TRUE (near (green, own.captionInk));
    EXPECT_TRUE (near (juce::Colours::red, own.iconInk));
}

TEST_F (DownloadButtonTest, HoverLightensAnEnabledButtonAndDisabledOnesAreDimmed)
{
    // Row 3 is above the caption and the icon, which both start at row 9, so this pixel shows the
    // fill alone.
    const auto background = [] (const DownloadButtonLook& look) { return look.image.getPixelAt (100, 3); };

    const auto normal = draw ("download-button-normal");
    const auto hovered = draw ("download-button-hovered", juce::Button::buttonOver);
    // Half of 255 is 127.5, so a tolerance of 1 accepts either rounding. Hovering lowers the alpha
    // to 0.2 * 255 = 51, which makes the fill more transparent.
    EXPECT_NEAR (0.5f * 255, background (normal).getAlpha(), 1);
    EXPECT_NEAR (0.2f * 255, background (hovered).getAlpha(), 1);
    EXPECT_TRUE (near (Palette::buttonFill, background (normal), 2));

    // The pointer moving onto the button through the window's peer puts it in that state.
    button.setState (juce::Button::buttonNormal);
    // A component has a peer only while it is in a window on the desktop, and the call below goes
    // through this pointer, so a null one must end the test.
    auto* peer = button.getPeer();
    ASSERT_NE (nullptr, peer);
    // The peer expects a position relative to itself, hence the conversion from button to screen
    // to peer. The empty modifiers mean that no mouse button is held, so this is a move and not a
    // press.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                            peer->globalToLocal (button.localPointToGlobal (juce::Point<int> (100, 19)).toFloat()), {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    // The state was put back to normal beforehand; otherwise the one left by the hovered drawing
    // would satisfy this wait at once, without the pointer having had any effect.
    ASSERT_TRUE (waitUntil ([this] { return button.getState() == juce::Button::buttonOver; }));
    EXPECT_NEAR (0.2f * 255, snapshot (button, {}).getPixelAt (100, 3).getAlpha(), 1);
    EXPECT_TRUE (near (Palette::text, hovered.captionInk));

    button.setEnabled (false);
    const auto disabled = draw ("download-button-disabled");
    const auto disabledHovered = draw ("download-button-disabled-hovered", juce::Button::buttonOver);
    // The expected colour comes from the button's own dimming function, so these checks show that
    // dimming is applied to each part, not how strong it is. The fill's alpha remains at one half.
    const auto dimmedFill = GUI_DownloadButton::dimmed (Palette::buttonFill);
    EXPECT_NEAR (0.5f * 255, background (disabled).getAlpha(), 1);
    EXPECT_TRUE (near (dimmedFill, background (disabled), 2));
    EXPECT_TRUE (same (background (disabled), background (disabledHovered)))
        << "hovering a disabled button changes nothing";
    EXPECT_TRUE (near (GUI_DownloadButton::dimmed (Palette::text), disabled.captionInk));
    EXPECT_TRUE (near (GUI_DownloadButton::dimmed (Palette::text), disabled.iconInk));

    // The layout stays: the caption and icon ink lie where the enabled button has them.
    const auto isInk = [] (juce::Colour p) { return p.getAlpha() > 230; };
    // The threshold of 230 leaves out the half-transparent fill, whose alpha is about 128, so the
    // bounds run from the left of the caption to the right of the icon.
    const auto normalInk = inkBounds (normal.image, isInk), disabledInk = inkBounds (disabled.image, isInk);
    // Two empty rectangles would agree on every edge, so without this check the comparison below
    // could pass with nothing drawn.
    EXPECT_FALSE (normalInk.isEmpty());
    for (const auto edge :
         { normalInk.getX() - disabledInk.getX(), normalInk.getY() - disabledInk.getY(),
           normalInk.getRight() - disabledInk.getRight(), normalInk.getBottom() - disabledInk.getBottom() })
        EXPECT_LE (std::abs (edge), 1) << normalInk.toString() << " / " << disabledInk.toString();

    // Disabled with progress and an icon colour: everything dimmed, the green too.
    button.progress = 0.5;
    // Set explicitly to show that an icon colour chosen by the caller is dimmed as well, not just
    // the built-in ones.
    button.iconColour = juce::Colour (GUI_DownloadButton::progressGreen);
    const auto dimmedProgress = draw ("download-button-disabled-progress");
    EXPECT_TRUE (near (GUI_DownloadButton::dimmed (juce::Colour (GUI_DownloadButton::progressGreen)),
                       dimmedProgress.captionInk));
    EXPECT_TRUE (
        near (GUI_DownloadButton::dimmed (juce::Colour (GUI_DownloadButton::progressGreen)), dimmedProgress.iconInk));
}

TEST_F (DownloadButtonTest, AClickTogglesAndCallsBackEveryTime)
{
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    // JUCE buttons do not toggle on a click by default and the test never turns that on, so the
    // toggle states below show that the class does it itself.
    TestSupport::clickThroughPeer (button);
    EXPECT_TRUE (button.getToggleState());
    TestSupport::clickThroughPeer (button);
    EXPECT_FALSE (button.getToggleState());
    // One call came from switching on and one from switching off, so the callback does not depend
    // on the resulting toggle state.
    EXPECT_EQ (2, clicks);
}

//======================================================================================================================
struct BarCase
{
    const char* name;
    double progress;
    int greenColumns; // of 100
};

class ProgressBarFill : public GuiFixture, public ::testing::WithParamInterface<BarCase>
{
};

TEST_P (ProgressBarFill, GreenFromTheLeftOverTheTrack)
{
    const auto& c = GetParam();
    GUI_ProgressBar bar;
    // At 100 pixels wide, one column stands for one percent, so the expected column counts can be
    // read straight from the progress value.
    bar.setSize (100, 4);
    bar.trackColour = juce::Colours::blue; // opaque, to tell the two parts apart
    bar.progress = c.progress;
    ASSERT_NO_FATAL_FAILURE (show (bar));
    const auto image = snapshot (bar, juce::String ("progress-bar-") + c.name);

    int green = 0, track = 0;
    for (int x = 0; x < 100; ++x)
    {
        const auto p = image.getPixelAt (x, 2); // the middle row, where the round ends cut nothing
        // A column blended at a round end or at the border between the colours may match neither
        // one and is then counted in neither sum.
        green += near (juce::Colour (GUI_ProgressBar::barGreen), p, 8) ? 1 : 0;
        track += near (juce::Colours::blue, p, 8) ? 1 : 0;
    }
    // The two counts are checked separately because they need not add up to 100. At progress 0.5
    // each may lie from 48 to 52, which leaves room for blended columns.
    EXPECT_NEAR (c.greenColumns, green, 2);
    EXPECT_NEAR (100 - c.greenColumns, track, 2);
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 128) << "round ends";
}

// Values out of range are clamped here: 1.7 fills all 100 columns and -0.4 none. Unlike the
// download button, a progress of exactly 1 shows a full bar.
const BarCase barCases[] = {
    { "zero", 0.0, 0 }, { "half", 0.5, 50 }, { "one", 1.0, 100 }, { "above_one", 1.7, 100 }, { "below_zero", -0.4, 0 },
};

INSTANTIATE_TEST_SUITE_P (Table, ProgressBarFill, ::testing::ValuesIn (barCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HeaderWidgets, ProgressBarTrackDefaultsToATranslucentDarkBlue)
{
    GUI_ProgressBar bar;
    // withAlpha replaces the opaque alpha of the literal with 0.2 * 255 = 51. Both defaults are
    // read from a new bar, which needs no window.
    EXPECT_EQ (juce::Colour (0xff242a3a).withAlpha (0.2f), bar.trackColour);
    EXPECT_EQ (0.0, bar.progress);
}

//======================================================================================================================
TEST_F (HeaderWidgets, HeaderTextIsLeftAlignedAndEndsWithAnEllipsisWhenNarrow)
{
    // Both headings hold the same text and differ only in width, so any difference between the two
    // drawings comes from the room they have.
    GUI_HeaderText wide ("Expansions"), narrow ("Expansions");
    EXPECT_EQ (juce::String ("Expansions"), wide.getName());
    wide.setSize (400, 74);
    narrow.setSize (90, 74);
    // Set before the drawing so that the colour check on the snapshot proves the label's own text
    // colour has no effect.
    wide.setColour (juce::Label::textColourId, juce::Colours::red); // not used

    ASSERT_NO_FATAL_FAILURE (show (wide));
    const auto isText = [] (juce::Colour p) { return p.getAlpha() > 200; };
    const auto wideImage = snapshot (wide, "header-text-wide");
    const auto wideInk = inkBounds (wideImage, isText);
    EXPECT_LT (wideInk.getX(), 6);
    EXPECT_GT (wideInk.getHeight(), 22) << "the 40 px heading font";
    // The text is centred vertically: 74 / 2 = 37, with some room because the capital and the
    // descender of the p shift the middle of the ink.
    EXPECT_NEAR (37, wideInk.getCentreY(), 8);
    EXPECT_TRUE (near (Palette::text, strongestInk (wideImage, wideImage.getBounds())));

    ASSERT_NO_FATAL_FAILURE (show (narrow));
    const auto narrowImage = snapshot (narrow, "header-text-narrow");
    const auto narrowInk = inkBounds (narrowImage, isText);
    EXPECT_LE (narrowInk.getRight(), 90);
    // The ellipsis: its dots sit on the baseline at the right end, where "Expansions" would have a tall letter.
    const auto lastColumns = narrowImage.getClippedImage ({ narrowInk.getRight() - 6, 0, 6, 74 });
    const auto dotsInk = inkBounds (lastColumns, isText);
    // A tall letter of this font would far exceed 8 pixels, so low ink at the right end means dots
    // and not a word that was merely cut off.
    EXPECT_LT (dotsInk.getHeight(), 8);
}

// Lays out the widgets in their typical looks for one picture to be judged by eye; the only things
// checked are that the window shows and the screenshot is saved.
TEST_F (HeaderWidgets, Gallery)
{
    // Declared before its children because it does not own them: locals are destroyed in reverse
    // order, so each child removes itself from a parent that still exists.
    juce::Component gallery;
    gallery.setSize (560, 170);
    GUI_HeaderText heading ("Queue");
    heading.setBounds (10, 0, 300, 60);
    GUI_Button menu ("Menu"), text ("OK"), cancel ("Cancel");
    menu.icon = IconPaths::menu;
    menu.background = juce::Colour (0xff344253).withAlpha (0.5f);
    menu.foreground = Palette::text;
    menu.setBounds (10, 70, 38, 38);
    text.setBounds (58, 70, 60, 38);
    cancel.icon = IconPaths::clear;
    cancel.background = juce::Colours::transparentBlack;
    cancel.foreground = juce::Colour (0xffff662a);
    // Smaller than the 20 pixel limit, so the icon fills all 13 pixels. The top at 82 puts its
    // middle at 88.5, level with the 38 pixel row around 89.
    cancel.setBounds (128, 82, 13, 13);
    GUI_DownloadButton install ("Install"), downloading ("Update"), latest ("Latest Version"), disabled ("Install");
    install.setBounds (150, 70, 153, 38);
    // Strictly between 0 and 1, so the fill is drawn: 153 * 0.4 = 61.2, which leaves 61 whole
    // columns.
    downloading.progress = 0.4;
    downloading.setBounds (313, 70, 153, 38);
    latest.icon = IconPaths::check;
    latest.iconColour = juce::Colour (GUI_DownloadButton::progressGreen);
    latest.setBounds (150, 118, 153, 38);
    disabled.setEnabled (false);
    disabled.setBounds (313, 118, 153, 38);
    GUI_ProgressBar bar;
    bar.progress = 0.6;
    bar.setBounds (10, 140, 120, 4);
    // The list type has to be spelled out, because the pointers have different types and the
    // compiler could not deduce a common one from the braces.
    for (auto* c : std::initializer_list<juce::Component*> { &heading, &menu, &text, &cancel, &install, &downloading,
                                                             &latest, &disabled, &bar })
        gallery.addAndMakeVisible (c);

    Backdrop backdrop (gallery);
    ASSERT_NO_FATAL_FAILURE (show (backdrop));
    EXPECT_TRUE (saveWindowScreenshot ("header-widgets-gallery", backdrop));
}
