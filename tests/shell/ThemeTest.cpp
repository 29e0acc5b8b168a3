// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include "views/GUI_LookAndFeel.h"
#include "views/IconPaths.h"
#include "views/Palette.h"

#include "Gui/IOSToggle.h"
#include "Gui/ModalDialog.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TestSupport;

namespace
{
/** The pixel, as ARGB, of an image painted by the function on an opaque black ground. */
juce::Image paintOnBlack (int w, int h, const std::function<void (juce::Graphics&)>& paint)
{
    // The ground is filled opaque before paint runs, so a translucent colour is blended with black
    // and read back as an opaque pixel. Callers therefore compare with a colour overlaid on black,
    // not with the translucent colour itself: white at alpha 0.2 is read back as a grey of about
    // 51 in each channel.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    paint (g);
    return image;
}

// GoogleTest constructs a new fixture for each test, so every test starts with a freshly built
// look-and-feel. Most tests call its drawing methods directly on an image, with the size and state
// passed in, and need no visible window; only the dialog test puts it to work in a real one.
class Theme : public ::testing::Test
{
protected:
    GUI_LookAndFeel lookAndFeel;
};
} // namespace

TEST_F (Theme, SetsItsColourTable)
{
    // Pairs of a JUCE colour id and the ARGB value the look-and-feel must hold for it. An alpha
    // byte of 0x00 is a specified, fully transparent colour, which is not the same as an id that
    // was never set.
    const std::pair<int, juce::uint32> table[] = {
        { 0x1005700, 0xff252f3a }, { 0x1000100, 0xff27313c }, { 0x1000101, 0xff27313c }, { 0x1000102, 0xff94aac2 },
        { 0x1000103, 0xff94aac2 }, { 0x1000281, 0xff94aac2 }, { 0x3000300, 0xff888888 }, { 0x3000302, 0x00000000 },
        { 0x3000301, 0xffdddddd }, { 0x3000303, 0x00000000 }, { 0x3000304, 0xff444444 }, { 0x3000305, 0xff303030 },
        { 0x3000306, 0xff888888 }, { 0x3000307, 0xffaaaaaa }, { 0x1006502, 0xff4284ff }, { 0x2000301, 0x00000000 },
        { 0x2000302, 0x00000000 }, { 0x1000400, 0xff94aac2 }, { 0x1000401, 0xffb2c2d3 }, { 0x1000300, 0x66000000 },
        { 0x1000700, 0xff191f26 }, { 0x1000600, 0xff94aac2 }, { 0x1000900, 0xff313a45 }, { 0x1000800, 0xff94aac2 },
    };
    for (const auto& [id, argb] : table)
    {
        SCOPED_TRACE (juce::String::toHexString (id).toStdString());
        // Asserted before the lookup: for an id nobody set, findColour falls back to black, and
        // the comparison would then report a wrong colour instead of a missing one.
        ASSERT_TRUE (lookAndFeel.isColourSpecified (id));
        // Compared as hexadecimal text so that a failure prints both colours in the same form as
        // the table above.
        EXPECT_EQ (juce::String::toHexString (argb), juce::String::toHexString (lookAndFeel.findColour (id).getARGB()));
    }
}

TEST_F (Theme, PaletteHoldsEachRolesColour)
{
    // Roles that share a value are listed separately, so a change to one of them is caught even
    // when its twin stays as it was. The alpha byte is part of the comparison: 0x26 is 38 of 255,
    // about 15 % black, and 0x66 is 102 of 255, exactly 40 %.
    const std::pair<juce::Colour, juce::uint32> table[] = {
        { Palette::sidebar, 0xff13161b },
        { Palette::backgroundGlow, 0xff143646 },
        { Palette::background, 0xff191f26 },
        { Palette::scrollBarThumb, 0xff94aac2 },
        { Palette::scrollBarBackground, 0x66000000 },
        { Palette::buttonFill, 0xff252f3a },
        { Palette::sidebarText, 0xff94aac2 },
        { Palette::text, 0xff94aac2 },
        { Palette::controlBackground, 0x26000000 },
        { Palette::controlForeground, 0xff94aac2 },
        { Palette::headerPanel, 0x26000000 },
        { Palette::settingsPanel, 0x26000000 },
        { Palette::queueButtonBackground, 0xff0e1014 },
    };
    for (const auto& [colour, argb] : table)
        EXPECT_EQ (argb, colour.getARGB());
}

TEST_F (Theme, IconsHaveTheirBoundingBoxesAndHoles)
{
    struct IconCase
    {
        const char* name;
        // A reference to the shared path, so the checks read the very object that the views draw
        // rather than a copy.
        const juce::Path& path;
        // The four edges of the bounding box, not a position and a size: right and bottom are
        // coordinates, and left and right come before top and bottom.
        float left, right, top, bottom;
        std::vector<juce::Point<float>> inside, outside; // filled points, and holes or gaps
    };
    // The coordinates are in each icon's own units, which differ widely: gridView spans about 12
    // units, menu 448. In menu the points at y = 96 and y = 416 lie on bars and y = 160 in the gap
    // between them. An empty list, as for logoWordmark's inside points, just skips that loop.
    const IconCase table[] = {
        { "gridView",
          IconPaths::gridView,
          1.35f,
          13.33f,
          0.88f,
          12.85f,
          { { 2.5f, 2.0f }, { 12.0f, 11.5f } },
          { { 5.2f, 5.0f } } },
        { "listView",
          IconPaths::listView,
          2.22f,
          12.91f,
          2.8f,
          10.93f,
          { { 7.5f, 3.6f }, { 7.5f, 10.1f } },
          { { 7.5f, 5.2f } } },
        { "downloadQueue",
          IconPaths::downloadQueue,
          1.67f,
          18.33f,
          3.0f,
          18.0f,
          { { 2.2f, 8.0f }, { 10.0f, 8.0f } },
          { { 4.0f, 8.0f } } },
        { "logoMark", IconPaths::logoMark, 0.0f, 49.0f, 0.0f, 48.82f, { { 24.5f, 2.0f } }, { { 24.5f, 30.0f } } },
        { "logoWordmark", IconPaths::logoWordmark, 0.0f, 49.82f, 0.64f, 15.0f, {}, { { 45.5f, 8.0f } } },
        { "menu",
          IconPaths::menu,
          0.0f,
          448.0f,
          64.0f,
          448.0f,
          { { 224.0f, 96.0f }, { 224.0f, 416.0f } },
          { { 224.0f, 160.0f } } },
        { "search",
          IconPaths::search,
          0.31f,
          16.37f,
          0.08f,
          16.14f,
          { { 0.8f, 6.6f }, { 14.5f, 14.5f } },
          { { 6.4f, 6.4f } } },
        { "settings",
          IconPaths::settings,
          10.85f,
          501.14f,
          0.0f,
          512.0f,
          { { 256.0f, 130.0f } },
          { { 256.0f, 256.0f } } },
        { "download", IconPaths::download, 1.0f, 23.0f, 4.07f, 20.0f, { { 4.0f, 18.0f } }, { { 12.0f, 14.0f } } },
        { "clear",
          IconPaths::clear,
          0.25f,
          12.75f,
          0.25f,
          12.75f,
          { { 11.5f, 6.5f } },
          { { 6.5f, 6.5f }, { 4.5f, 4.5f } } },
        { "check", IconPaths::check, 0.53f, 15.45f, 0.59f, 11.36f, { { 5.9f, 10.0f } }, { { 5.9f, 3.0f } } },
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // The box alone would not notice a filled-in hole or a lost inner part, as neither moves
        // an edge; the point checks below cover that.
        const auto b = c.path.getBounds();
        EXPECT_NEAR (c.left, b.getX(), 0.01f);
        EXPECT_NEAR (c.right, b.getRight(), 0.01f);
        EXPECT_NEAR (c.top, b.getY(), 0.01f);
        EXPECT_NEAR (c.bottom, b.getBottom(), 0.01f);
        // Under the non-zero rule a hole stays open only if its outline runs against the outer
        // one. The flag is checked together with the outside points because changing either the
        // rule or a contour's direction can fill a hole.
        EXPECT_TRUE (c.path.isUsingNonZeroWinding());
        for (auto p : c.inside)
            EXPECT_TRUE (c.path.contains (p)) << p.toString();
        for (auto p : c.outside)
            EXPECT_FALSE (c.path.contains (p)) << p.toString();
    }
}

TEST_F (Theme, CaptionButtonsHaveTheirNamesHoverColoursAndShapes)
{
    // The factory returns a new button that the caller owns, hence the unique_ptr around each
    // result.
    std::unique_ptr<juce::Button> minimise (
        lookAndFeel.createDocumentWindowButton (juce::DocumentWindow::minimiseButton));
    std::unique_ptr<juce::Button> maximise (
        lookAndFeel.createDocumentWindowButton (juce::DocumentWindow::maximiseButton));
    std::unique_ptr<juce::Button> close (lookAndFeel.createDocumentWindowButton (juce::DocumentWindow::closeButton));
    // JUCE's button types are single bits (1, 2 and 4), so 3 is minimise and maximise combined and
    // names no one button. The answer must be null, which also leaves nothing to delete.
    EXPECT_EQ (nullptr, lookAndFeel.createDocumentWindowButton (3));

    const auto* min = dynamic_cast<OS_DocumentWindowButton*> (minimise.get());
    const auto* max = dynamic_cast<OS_DocumentWindowButton*> (maximise.get());
    const auto* cls = dynamic_cast<OS_DocumentWindowButton*> (close.get());
    // The casts give null for a button of another class, so this has to stop the test before the
    // members are read below.
    ASSERT_TRUE (min && max && cls);
    EXPECT_EQ (juce::String ("minimise"), min->getName());
    EXPECT_EQ (juce::String ("maximise"), max->getName());
    EXPECT_EQ (juce::String ("close"), cls->getName());
    EXPECT_EQ (juce::Colours::white.withAlpha (0.2f), min->hoverColour);
    EXPECT_EQ (juce::Colours::white.withAlpha (0.2f), max->hoverColour);
    EXPECT_EQ (juce::Colours::red, cls->hoverColour);

    // A line, a square, two overlapping windows and a cross, stroked 0.12 (the two windows 0.156) in a unit box.
    EXPECT_NEAR (0.12f, min->normalShape.getBounds().getHeight(), 0.001f);
    // The outline of a unit square grows by half the stroke on each side: 0.06 + 1 + 0.06 = 1.12.
    // The next check, at the centre, tells an outline from a filled square.
    EXPECT_NEAR (1.12f, max->normalShape.getBounds().getWidth(), 0.001f);
    EXPECT_FALSE (max->normalShape.contains (0.5f, 0.5f));
    // Half of the 0.156 stroke is 0.078, so two windows whose lines run from -0.3 up to 1.3 have
    // their outer edges at -0.378 and 1.378.
    EXPECT_NEAR (-0.3f - 0.078f, max->toggledShape.getBounds().getY(), 0.001f);
    EXPECT_NEAR (1.3f + 0.078f, max->toggledShape.getBounds().getRight(), 0.001f);
    EXPECT_TRUE (cls->normalShape.contains (0.5f, 0.5f));
    // The centre belongs to both arms of the cross, while this point lies in the open wedge above
    // it; a filled square would pass the first check and fail here.
    EXPECT_FALSE (cls->normalShape.contains (0.5f, 0.1f));
}

TEST_F (Theme, CaptionButtonsPaintByState)
{
    struct PaintCase
    {
        const char* name;
        int type;
        bool highlighted, enabled, down;
        // What the pixel near the button's corner must be, where only the hover fill can reach and
        // not the shape.
        juce::Colour corner; // over black
        // Opacity of the white shape, compared for the close button's rows only, because its shape
        // is the one that covers the centre pixel.
        float shapeAlpha;
    };
    // Hovering fills with the full hover colour, and pressing takes both fill and shape down to
    // 0.6: the pressed close button has a corner of about (153, 0, 0) and, with white at 0.6 over
    // that, a centre of about (214, 153, 153).
    const PaintCase table[] = {
        { "close_resting", juce::DocumentWindow::closeButton, false, true, false, juce::Colours::black, 1.0f },
        { "close_hovered", juce::DocumentWindow::closeButton, true, true, false, juce::Colours::red, 1.0f },
        { "close_pressed", juce::DocumentWindow::closeButton, true, true, true,
          juce::Colours::black.overlaidWith (juce::Colours::red.withAlpha (0.6f)), 0.6f },
        { "minimise_hovered", juce::DocumentWindow::minimiseButton, true, true, false,
          juce::Colours::black.overlaidWith (juce::Colours::white.withAlpha (0.2f)), 1.0f },
        { "maximise_disabled", juce::DocumentWindow::maximiseButton, false, false, false, juce::Colours::black, 0.6f },
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // A new button for each row, so that no enabled state carries over from the row before.
        std::unique_ptr<juce::Button> button (lookAndFeel.createDocumentWindowButton (c.type));
        auto& caption = dynamic_cast<OS_DocumentWindowButton&> (*button);
        // paintButton takes no size, so it must be set first. At a height of 30 the shape's square
        // is 0.34 x 30 = 10.2 px, about x 17 to 27 and y 10 to 20, which keeps the pixel at (1, 1)
        // clear of it.
        caption.setSize (44, 30);
        caption.setEnabled (c.enabled);
        const auto image = paintOnBlack (44, 30, [&] (auto& g) { caption.paintButton (g, c.highlighted, c.down); });

        EXPECT_TRUE (near (c.corner, image.getPixelAt (1, 1), 2));
        // The shape's square is 0.34 of the height, centred: the close cross passes through the middle.
        if (c.type == juce::DocumentWindow::closeButton)
        {
            // The expected centre is white laid over the fill, not over black. The tolerance is
            // wider than for the flat corner because a stroke of 0.12 x 10.2, about 1.2 px, may
            // cover the pixel only in part.
            EXPECT_TRUE (near (c.corner.overlaidWith (juce::Colours::white.withAlpha (c.shapeAlpha)),
                               image.getPixelAt (22, 15), 20));
        }
    }
}

TEST_F (Theme, TitleBarIsFlatForTheMainWindowAndJucesForOthers)
{
    // The two windows are constructed alike except for their names, so the name is what has to
    // select the flat bar. Neither is added to the desktop; they only serve as arguments to the
    // drawing call.
    juce::DocumentWindow main ("Talvo Lumora 3.0.22", juce::Colours::black, 0, false);
    juce::DocumentWindow other ("Log", juce::Colours::black, 0, false);
    juce::LookAndFeel_V4 plain;

    const auto ours = paintOnBlack (
        600, 26, [&] (auto& g) { lookAndFeel.drawDocumentWindowTitleBar (main, g, 600, 26, 0, 600, nullptr, false); });
    EXPECT_EQ (0xff252f3au, ours.getPixelAt (3, 3).getARGB());
    bool hasText = false;
    // Looks for any pixel that is not the bar's colour along the middle row, in the central 100
    // px. That proves a centred title without depending on the font's exact glyphs.
    for (int x = 250; x < 350; ++x)
        hasText = hasText || ours.getPixelAt (x, 13).getARGB() != 0xff252f3au;
    EXPECT_TRUE (hasText) << "the title is drawn in the middle";

    const auto theirs = paintOnBlack (
        600, 26, [&] (auto& g) { lookAndFeel.drawDocumentWindowTitleBar (other, g, 600, 26, 0, 600, nullptr, false); });
    // The reference picture comes from JUCE's own V4 implementation, with the same window and
    // arguments, so the comparison does not hold copied pixel values.
    const auto expected = paintOnBlack (
        600, 26,
        [&] (auto& g)
        { plain.juce::LookAndFeel_V4::drawDocumentWindowTitleBar (other, g, 600, 26, 0, 600, nullptr, false); });
    int differing = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 600; ++x)
            differing += theirs.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    // The bar has 600 x 26 = 15600 pixels; fewer than 200 may differ, which leaves room for the
    // title's glyphs but not for another background.
    EXPECT_LT (differing, 200) << "the V4 bar, apart from the title's font";
    EXPECT_NE (0xff252f3au, theirs.getPixelAt (3, 3).getARGB());
}

TEST_F (Theme, CaptionButtonsTouchEachOtherAndTheOuterEdge)
{
    juce::DocumentWindow window ("Talvo Lumora", juce::Colours::black, 0, false);
    window.setResizable (true, false);
    window.setBounds (0, 0, 800, 600);
    // Ordinary buttons are enough here, since the method under test only gives them their bounds.
    // They are passed in the order minimise, maximise, close.
    juce::TextButton a, b, c;
    // Read from the window rather than written as a number, as the expected top edge is the title
    // bar's y less this border.
    const auto border = window.getBorderThickness();

    lookAndFeel.positionDocumentWindowButtons (window, 4, 4, 792, 26, &a, &b, &c, false);
    // The title bar spans x 4 to 796, yet the close button must end at 800, the window's outer
    // edge, and be 30 high instead of 26. From there the others follow to the left without gaps:
    // 756, 712 and 668.
    EXPECT_EQ (juce::Rectangle<int> (800 - 44, 4 - border.getTop(), 44, 30), c.getBounds());
    EXPECT_EQ (c.getX() - 44, b.getX());
    EXPECT_EQ (b.getX() - 44, a.getX());

    // With the buttons on the left the order starts with close at the edge. The null maximise
    // button must be skipped without leaving a gap, which puts minimise at 44 and not at 88.
    lookAndFeel.positionDocumentWindowButtons (window, 4, 4, 792, 26, &a, nullptr, &c, true);
    EXPECT_EQ (0, c.getX());
    EXPECT_EQ (44, a.getX()) << "a missing button takes no place";
}

TEST_F (Theme, TextButtonsUseOneFontWhateverTheirHeight)
{
    juce::TextButton button;
    for (int height : { 8, 13, 24, 60, 200 })
    {
        // The height passed in must have no effect: from 8 to 200 the result has to equal the 13
        // px font of weight 500.
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (lookAndFeel.getFontForWeight (500, 13.0f).getHeight(), font.getHeight()) << height;
    }
}

TEST_F (Theme, SwitchTrackKnobAndDimming)
{
    const juce::Colour track (0xff0a0d10), knobOff (0xff606e7e), knobOn (0xff01e789);

    juce::ToggleButton narrow; // 20 wide: the 34 px track reaches past its left edge
    narrow.setSize (20, 30);
    // The switch is drawn at its full track width even though the component is narrower, so the
    // image's left and right edges show the knob and the track.
    auto image = paintOnBlack (20, 30, [&] (auto& g) { lookAndFeel.drawToggleButton (g, narrow, false, false); });
    EXPECT_TRUE (near (track, image.getPixelAt (19, 15), 2));
    EXPECT_TRUE (near (knobOff, image.getPixelAt (0, 15), 2)) << "the knob sits at the track's left, at -5";

    juce::ToggleButton wide ("Notifications"); // right-aligned track, text on the left
    wide.setSize (200, 30);
    wide.setToggleState (true, juce::dontSendNotification);
    image = paintOnBlack (200, 30, [&] (auto& g) { lookAndFeel.drawToggleButton (g, wide, false, false); });
    // When on, the knob is at the right end, so 9 px from the edge is knob and 30 px from the edge
    // is bare track. The pixel at (160, 3) must keep the ground's colour, as nothing is filled
    // behind the switch.
    EXPECT_TRUE (near (knobOn, image.getPixelAt (200 - 9, 15), 2));
    EXPECT_TRUE (near (track, image.getPixelAt (200 - 30, 15), 2));
    EXPECT_TRUE (near (juce::Colours::black, image.getPixelAt (160, 3), 2));

    wide.setEnabled (false);
    image = paintOnBlack (200, 30, [&] (auto& g) { lookAndFeel.drawToggleButton (g, wide, false, false); });
    // Disabling keeps hue and saturation and multiplies the brightness by 0.375: the green (1,
    // 231, 137) becomes about (0, 87, 51).
    const auto dimmedKnob =
        juce::Colour (knobOn.getHue(), knobOn.getSaturation(), knobOn.getBrightness() * 0.375f, 1.0f);
    EXPECT_TRUE (near (dimmedKnob, image.getPixelAt (200 - 9, 15), 2));

    Talvo::IOSToggle sliding ("slide"); // the knob's animated place wins over the state
    sliding.setSize (34, 17);
    // The toggle state is still off, so a drawing that went by the state would show the plain off
    // colour at the left. At 0.5 the knob is centred at x = 17 of 34 and its colour is halfway
    // between the two, about (48, 170, 131).
    sliding.position = 0.5f;
    image = paintOnBlack (34, 17, [&] (auto& g) { lookAndFeel.drawToggleButton (g, sliding, false, false); });
    EXPECT_TRUE (near (knobOff.interpolatedWith (knobOn, 0.5f), image.getPixelAt (17, 8), 3));
}

TEST_F (Theme, ProgressBarFrameAndBackground)
{
    // ProgressBar keeps a reference to this variable, so it is declared before the bar and
    // outlives it. The fraction to draw is passed to the drawing method separately.
    double progress = 0.25;
    juce::ProgressBar bar (progress);
    auto image = paintOnBlack (200, 20, [&] (auto& g) { lookAndFeel.drawProgressBar (g, bar, 200, 20, 0.25, {}); });
    // A quarter of 200 px is 50, so x = 25 is in the filled part and x = 150 well beyond it.
    EXPECT_TRUE (near (juce::Colour (0xff01e789), image.getPixelAt (25, 10), 2));
    EXPECT_TRUE (near (Palette::sidebar, image.getPixelAt (150, 10), 2));

    // The frame continues what lies behind it: title bar, sidebar band, content background.
    image = paintOnBlack (600, 400,
                          [&] (auto& g) { lookAndFeel.drawResizableFrame (g, 600, 400, juce::BorderSize<int> (4)); });
    // Each sample lies inside the 4 px frame. On the left, y = 10 is beside the title bar and y =
    // 100 beside the sidebar; along the bottom, x = 100 is under the sidebar and x = 300 under the
    // content, which starts at x = 168 according to the bounds checked below.
    EXPECT_TRUE (near (juce::Colour (0xff252f3a), image.getPixelAt (1, 10), 2));
    EXPECT_TRUE (near (Palette::sidebar, image.getPixelAt (1, 100), 2));
    EXPECT_TRUE (near (Palette::background, image.getPixelAt (598, 100), 2));
    EXPECT_TRUE (near (Palette::sidebar, image.getPixelAt (100, 398), 2));
    EXPECT_TRUE (near (Palette::background, image.getPixelAt (300, 398), 2));
    EXPECT_TRUE (near (juce::Colours::black, image.getPixelAt (300, 200), 2)) << "the inside is left alone";

    GUI_Background background;
    EXPECT_EQ (juce::Rectangle<int> (168, 0, 548, 548), background.getBounds());
    // An opaque component tells JUCE not to paint what lies behind it, so it has to fill its whole
    // area itself.
    EXPECT_TRUE (background.isOpaque());
    // A cached image lets JUCE reuse the rendered glow instead of drawing the gradient again on
    // each repaint.
    EXPECT_NE (nullptr, background.getCachedComponentImage());
    image = background.createComponentSnapshot (background.getLocalBounds());
    EXPECT_TRUE (near (Palette::backgroundGlow, image.getPixelAt (0, 0), 3));
    EXPECT_TRUE (near (Palette::background, image.getPixelAt (0, 547), 3));
    EXPECT_TRUE (near (Palette::background, image.getPixelAt (547, 547), 3));
}

TEST_F (Theme, DialogButtonsByRoleAndFocus)
{
    juce::TextButton ok ("OK"), cancel ("Cancel");
    ok.setButtonText ("OK");
    cancel.setButtonText ("Cancel");
    // This property marks the default button for the look-and-feel; otherwise the two buttons
    // differ only in their text.
    ok.getProperties().set ("defaultButton", true);
    for (auto* b : { &ok, &cancel })
        b->setSize (120, 36);

    // The buttons are in no window and so cannot have the keyboard focus. These pictures show the
    // role alone; the focus ring is checked in the dialog test that follows.
    auto image = paintOnBlack (120, 36, [&] (auto& g) { lookAndFeel.drawDialogButton (g, ok, false, false, {}); });
    EXPECT_TRUE (near (juce::Colour (0xff01e789), image.getPixelAt (5, 18), 2));
    image = paintOnBlack (120, 36, [&] (auto& g) { lookAndFeel.drawDialogButton (g, cancel, false, false, {}); });
    // Black is also what a translucent dark fill gives on this ground, so this shows only that the
    // button is not green. The veil's strength is measured over a real panel in the next test.
    EXPECT_TRUE (near (juce::Colours::black, image.getPixelAt (5, 18), 2));

    cancel.setEnabled (false);
    ok.setEnabled (false);
    image = paintOnBlack (120, 36, [&] (auto& g) { lookAndFeel.drawDialogButton (g, ok, false, false, {}); });
    EXPECT_TRUE (near (Talvo::greyed (juce::Colour (0xff01e789)), image.getPixelAt (5, 18), 2));
}

TEST_F (Theme, DialogInAWindowHasTheApplicationsPanelAndButtons)
{
    // A page in the content colour for the dialog to cover, in a real window whose tree draws with our look.
    struct Page : juce::Component
    {
        Page() { setSize (900, 640); }
        void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
    } page;
    // The page is declared before the window and thus outlives it.
    TestSupport::TestWindow window (page, { 0, 0 }, &lookAndFeel);
    // Focus and screenshots both depend on a window that is on the screen, so nothing below can
    // start before it is mapped.
    ASSERT_TRUE (window.waitUntilMapped());

    Talvo::ModalDialog dialog ("Uninstall", "Remove *Strings* and all of its content?", { "Cancel", "Uninstall" });
    auto& cancel = dialog.getDialogButton (0);
    auto& uninstall = dialog.getDialogButton (1);
    uninstall.getProperties().set ("defaultButton", true);
    dialog.show (page, [] (int) {});
    // Focus goes to the button that is not the default, so that the ring and the green fill can be
    // told apart. It has to follow show, as a component that is not showing cannot take the focus.
    ASSERT_TRUE (TestSupport::giveFocus (cancel));

    // Screen coordinates throughout, because the screenshot is indexed by screen position too.
    const auto panel = dialog.getScreenBounds();
    const auto corner = panel.getTopLeft() + juce::Point<int> (14, 14);
    // The panel's glow: from the top-left corner into the content colour over 331.5 x sqrt 2.
    const auto glowAt = [&] (juce::Point<int> screen)
    {
        // The glow fades out over about 468.8 px, and jmin keeps everything farther away at the
        // plain content colour. The sample at (14, 14) is 19.8 px from the corner, about 4 % of
        // the way, so it is still almost pure glow.
        const auto d = (screen - panel.getTopLeft()).toFloat().getDistanceFromOrigin();
        return Palette::backgroundGlow.interpolatedWith (Palette::background,
                                                         juce::jmin (1.0f, d / (331.5f * 1.41421356f)));
    };

    // Painted before the first screenshot: each one stops the message loop, which alone paints, for seconds on a
    // busy machine.
    ASSERT_TRUE (TestSupport::repaintAndWaitUntilShown (page));
    // Declared outside the lambda because all the checks below read the picture that satisfied the
    // wait; no further screenshot is taken.
    juce::Image shot;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot ("theme-dialog");
            return shot.isValid() && TestSupport::near (glowAt (corner), shot.getPixelAt (corner.x, corner.y), 8);
        },
        10000))
        << "no glowing panel at its top-left corner (a header band or nothing?), got "
        << (shot.isValid() ? shot.getPixelAt (corner.x, corner.y).toDisplayString (true) : "no screenshot");

    // The title in its own grey, large, in the panel's top 100 px.
    int titlePixels = 0;
    // Counting pixels of the title's grey over the full width leaves the exact position and glyph
    // shapes open, while the threshold of 150 excludes a few stray matches.
    for (int y = panel.getY(); y < panel.getY() + 100; ++y)
        for (int x = panel.getX(); x < panel.getRight(); ++x)
            titlePixels += TestSupport::near (juce::Colour (0xffb5b7c4), shot.getPixelAt (x, y), 6) ? 1 : 0;
    EXPECT_GT (titlePixels, 150);

    // The default button green; the other a dark veil over the panel, ringed while it has the keyboard focus.
    const auto uninstallEdge = uninstall.getScreenBounds().getCentre().withX (uninstall.getScreenX() + 6);
    EXPECT_TRUE (TestSupport::near (juce::Colour (0xff01e789), shot.getPixelAt (uninstallEdge.x, uninstallEdge.y), 4));
    const auto cancelInside = cancel.getScreenBounds().getCentre().withX (cancel.getScreenX() + 6);
    // The veil is 20 % black over the glow at this very point, so the expected colour has to be
    // computed from the gradient and not taken as a constant.
    const auto veiled = glowAt (cancelInside).interpolatedWith (juce::Colours::black, 0.2f);
    EXPECT_TRUE (TestSupport::near (veiled, shot.getPixelAt (cancelInside.x, cancelInside.y), 6));
    // Sampled 1 px inside the left edge, where the ring runs, and compared by brightness with the
    // veil farther in, so the test does not fix the ring's colour.
    const auto ring = shot.getPixelAt (cancel.getScreenX() + 1, cancel.getScreenBounds().getCentreY());
    EXPECT_GT (ring.getPerceivedBrightness(), veiled.getPerceivedBrightness() + 0.2f) << "no focus ring";

    dialog.hide();
}

TEST_F (Theme, GalleryScreenshot)
{
    // Every icon, the caption buttons, switches, buttons, a progress bar and a modal panel, as a person sees them.
    juce::Image image (juce::Image::ARGB, 900, 560, true);
    {
        // The graphics context lives in this inner block so that drawing has ended before the
        // image is saved and its pixels are read.
        juce::Graphics g (image);
        g.fillAll (Palette::background);
        const juce::Path* icons[] = { &IconPaths::gridView, &IconPaths::listView,     &IconPaths::downloadQueue,
                                      &IconPaths::logoMark, &IconPaths::logoWordmark, &IconPaths::menu,
                                      &IconPaths::search,   &IconPaths::settings,     &IconPaths::download,
                                      &IconPaths::clear,    &IconPaths::check };
        // Cells are 70 px wide at a step of 80, so the eleventh starts at 810 and ends at 880,
        // inside the 900 px image. The checks below repeat this arithmetic, as they do for the
        // other positions; move both together.
        int x = 10;
        for (auto* icon : icons)
        {
            g.setColour (Palette::buttonFill);
            g.fillRect (x, 10, 70, 70);
            g.setColour (Palette::text);
            // Fits each icon, whatever its units, into the 54 px box 8 px inside the cell, keeping
            // its proportions.
            g.fillPath (*icon,
                        icon->getTransformToScaleToFit (juce::Rectangle<float> ((float) x + 8, 18, 54, 54), true));
            x += 80;
        }

        // Minimise, maximise and close, by JUCE's values for them.
        for (int type : { 1, 2, 4 })
        {
            std::unique_ptr<juce::Button> b (lookAndFeel.createDocumentWindowButton (type));
            auto& caption = dynamic_cast<OS_DocumentWindowButton&> (*b);
            caption.setSize (44, 30);
            for (int state = 0; state < 3; ++state)
            {
                caption.setToggleState (state == 2, juce::dontSendNotification);
                juce::Graphics::ScopedSaveState s (g);
                // Type 4 is mapped to column 2 and the others to type - 1, giving x = 10, 60 and
                // 110; the rows are at y = 100, 136 and 172. setOrigin adds to the current origin,
                // so the saved state has to restore it after each button.
                g.setOrigin (10 + (type == 4 ? 2 : type - 1) * 50, 100 + state * 36);
                g.reduceClipRegion (0, 0, 44, 30);
                // The title bar's colour goes underneath because the hover fill is translucent for
                // two of the buttons and the checks expect it blended with the bar.
                g.setColour (juce::Colour (0xff252f3a));
                g.fillRect (0, 0, 44, 30);
                caption.paintButton (g, state == 1, false);
            }
        }

        int y = 100;
        // The nesting fixes the rows that the checks rely on: off at y = 100, off and disabled at
        // 136, on at 172, on and disabled at 208.
        for (bool on : { false, true })
            for (bool enabled : { true, false })
            {
                juce::ToggleButton toggle ("Automatic updates");
                toggle.setSize (240, 30);
                toggle.setToggleState (on, juce::dontSendNotification);
                toggle.setEnabled (enabled);
                juce::Graphics::ScopedSaveState s (g);
                g.setOrigin (180, y);
                lookAndFeel.drawToggleButton (g, toggle, false, false);
                y += 36;
            }

        juce::TextButton text ("Install");
        text.setButtonText ("Install");
        text.setSize (120, 32);
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (450, 100);
            lookAndFeel.drawButtonBackground (g, text, text.findColour (juce::TextButton::buttonColourId), false,
                                              false);
            // The caption is drawn separately, as the call above paints only the button's
            // background.
            g.setColour (Palette::text);
            g.setFont (lookAndFeel.getTextButtonFont (text, 32));
            g.drawText ("Install", 0, 0, 120, 32, juce::Justification::centred);
        }
        double progress = 0.6;
        juce::ProgressBar bar (progress);
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (450, 150);
            lookAndFeel.drawProgressBar (g, bar, 400, 22, 0.6, "60%");
        }

        Talvo::Modal panel;
        panel.setName ("Licence Agreement");
        panel.setSize (420, 300);
        juce::TextButton accept ("Accept"), decline ("Decline");
        accept.setButtonText ("Accept");
        decline.setButtonText ("Decline");
        accept.getProperties().set ("defaultButton", true);
        accept.setSize (130, 36);
        decline.setSize (130, 36);
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (450, 200);
            lookAndFeel.drawModalBackground (g, panel, 10.0f);
            // Origins add up within one saved state: the panel is at (450, 200), Decline at (510,
            // 440) and Accept at (670, 440), where the checks sample them.
            g.setOrigin (60, 240);
            lookAndFeel.drawDialogButton (g, decline, false, false, {});
            g.setOrigin (160, 0);
            lookAndFeel.drawDialogButton (g, accept, false, false, {});
        }

        GUI_Background background;
        background.setSize (240, 240);
        g.drawImageAt (background.createComponentSnapshot (background.getLocalBounds()), 180, 260);
    }
    EXPECT_TRUE (saveArtefact (image, "theme-gallery").existsAsFile());

    // What the gallery must show, read off its pixels.
    const auto countWhere = [&image] (juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& isInk)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += isInk (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };
    // The explicit cast turns the result of near into the plain bool that the predicate has to
    // return.
    const auto count = [&countWhere] (juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    { return countWhere (area, [&] (juce::Colour c) { return (bool) near (colour, c, tolerance); }); };

    // Each icon in the text colour inside its box on the button fill, none spilling over the cell.
    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE ("icon " + juce::String (i));
        const juce::Rectangle<int> cell (10 + 80 * i, 10, 70, 70);
        EXPECT_TRUE (near (Palette::buttonFill, image.getPixelAt (cell.getX() + 2, cell.getY() + 2)));
        EXPECT_GT (count (cell.reduced (8), Palette::text, 10), 20) << "no icon"; // the wordmark is thin
        // Trimming 66 of 70 rows leaves the cell's bottom four, y = 76 to 79. The icon's box ends
        // at y = 72, so any text colour here has spilled out.
        EXPECT_EQ (0, count (cell.withTrimmedTop (66), Palette::text, 10)) << "past its box";
    }

    // Caption buttons (minimise, maximise, close) at rest, hovered and toggled: only the hovered ones light up,
    // the close button red.
    const juce::Colour bar (0xff252f3a);
    for (int column = 0; column < 3; ++column)
        for (int state = 0; state < 3; ++state)
        {
            SCOPED_TRACE ("caption " + juce::String (column) + ", state " + juce::String (state));
            const auto corner = image.getPixelAt (10 + column * 50 + 1, 100 + state * 36 + 1);
            // Only state 1 is hovered; a toggled button must have the same ground as one at rest.
            const auto expected = state != 1    ? bar
                                  : column == 2 ? juce::Colours::red
                                                : bar.overlaidWith (juce::Colours::white.withAlpha (0.2f));
            EXPECT_TRUE (near (expected, corner, 2));
            // The 20 px square around the button's centre holds the whole shape. The limit of 0.6
            // lets only the white strokes count, since even pure red has a perceived brightness of
            // only about 0.49.
            EXPECT_GT (countWhere ({ 10 + column * 50 + 12, 100 + state * 36 + 5, 20, 20 },
                                   [] (juce::Colour c) { return c.getPerceivedBrightness() > 0.6f; }),
                       4)
                << "no shape";
        }

    // Switches: off, off disabled, on, on disabled; the knob green only when on, dimmed when disabled.
    const juce::Colour knobOn (0xff01e789);
    const auto dimmedKnob =
        juce::Colour (knobOn.getHue(), knobOn.getSaturation(), knobOn.getBrightness() * 0.375f, 1.0f);
    EXPECT_FALSE (near (knobOn, image.getPixelAt (180 + 240 - 9, 100 + 15), 40));
    EXPECT_TRUE (near (knobOn, image.getPixelAt (180 + 240 - 9, 172 + 15), 2));
    EXPECT_TRUE (near (dimmedKnob, image.getPixelAt (180 + 240 - 9, 208 + 15), 2));
    EXPECT_GT (count ({ 180, 100, 150, 30 }, Palette::text, 30), 20) << "the switch's text";

    // The button with its caption, the progress bar green to 60 % and its track beyond.
    EXPECT_GT (count ({ 450, 100, 120, 32 }, Palette::text, 30), 20) << "no caption";
    // 60 % of 400 px is 240, so the green ends at x = 690; the samples at 550 and 800 lie on
    // either side of it.
    EXPECT_TRUE (near (knobOn, image.getPixelAt (450 + 100, 161), 2));
    EXPECT_TRUE (near (Palette::sidebar, image.getPixelAt (450 + 350, 161), 2));

    // The panel: its title in grey in the top band, the default button green, the other a dark veil.
    EXPECT_GT (count ({ 450, 200, 420, 100 }, juce::Colour (0xffb5b7c4), 6), 150) << "no title";
    EXPECT_TRUE (near (knobOn, image.getPixelAt (670 + 5, 440 + 18), 4));
    EXPECT_LT (image.getPixelAt (510 + 5, 440 + 18).getPerceivedBrightness(), 0.3f);

    // The application background: its glow at the top left.
    EXPECT_TRUE (near (Palette::backgroundGlow, image.getPixelAt (181, 261), 6));
}
