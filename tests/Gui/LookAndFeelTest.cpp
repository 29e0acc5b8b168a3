// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/LookAndFeel.h"
#include "Core/EmbeddedResources.h"
#include "Gui/Modal.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** Shows the map of fonts by weight, to see which weights a lookup has remembered. */
struct ProbedLookAndFeel : public Talvo::LookAndFeel
{
    using LookAndFeel::fontsByWeight;
};

// Cleared on creation, so a pixel nothing has drawn on reads back with alpha 0. The tests lean on
// this when they take alpha 0 to mean "not painted".
juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

// Compares each channel on its own, alpha included, so a colour that is right but half faded still
// fails. The default of 2 leaves room for rounding in blending; callers pass 30 or 40 for pixels
// on an edge, where antialiasing mixes in what lies beside them.
void expectColourNear (juce::Colour expected, juce::Colour actual, int tolerance = 2)
{
    EXPECT_NEAR (expected.getRed(), actual.getRed(), tolerance);
    EXPECT_NEAR (expected.getGreen(), actual.getGreen(), tolerance);
    EXPECT_NEAR (expected.getBlue(), actual.getBlue(), tolerance);
    EXPECT_NEAR (expected.getAlpha(), actual.getAlpha(), tolerance);
}

// An exact comparison with no tolerance, for pictures made by the same drawing calls. The loops
// take their bounds from the first image alone, so both must have the same size. Two blank images
// count as equal, so a caller that needs proof of drawing must also ask hasInk.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Looks at alpha only, so black on a transparent image counts as ink, and so does a faint
// antialiased pixel.
bool hasInk (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}
} // namespace

TEST (LookAndFeelFonts, EachEmbeddedWeightGivesItsInterFaceAtTheAdjustedHeight)
{
    Talvo::LookAndFeel lf;
    // The style is the name the typeface reports for itself, so "Semi Bold" needs its space.
    const struct
    {
        int weight;
        const char* style;
    } weights[] = { { 300, "Light" }, { 400, "Regular" }, { 500, "Medium" }, { 600, "Semi Bold" }, { 700, "Bold" } };

    for (const auto& w : weights)
    {
        SCOPED_TRACE (w.weight);
        const auto font = lf.getFontForWeight (w.weight, 20.0f);
        EXPECT_EQ (juce::String ("Inter"), font.getTypefaceName());
        EXPECT_EQ (juce::String (w.style), font.getTypefaceStyle());
        // Compares pointers, not names: the font must carry the very typeface object held for the
        // weight, not a second copy of it.
        EXPECT_EQ (lf.getTypefaceForWeight (w.weight).get(), font.getTypefacePtr().get());
        // The requested height is scaled by 1.10315, so 20 becomes 22.063.
        EXPECT_NEAR (20.0f * 1.10315f, font.getHeight(), 1.0e-4f);
        EXPECT_FLOAT_EQ (-0.02f, font.getExtraKerningFactor());
        EXPECT_EQ (font.getTypefacePtr().get(), lf.getFont (w.weight, 20.0f).getTypefacePtr().get());
    }

    // With no weight given the medium face is used, at the same scaling: 14 * 1.10315 = 15.4441.
    const auto standard = lf.getFont (14.0f);
    EXPECT_EQ (juce::String ("Medium"), standard.getTypefaceStyle());
    EXPECT_NEAR (15.4441f, standard.getHeight(), 1.0e-4f);
    EXPECT_NEAR (22.063f, lf.getFontForWeight (700, 20.0f).getHeight(), 1.0e-4f);

    // This is a setting of juce::Font shared by the whole process, not a value held by the
    // look-and-feel. At 1 the text keeps its full width when JUCE fits it into a space.
    EXPECT_FLOAT_EQ (1.0f, juce::Font::getDefaultMinimumHorizontalScaleFactor())
        << "fitted text must never be squeezed sideways";
}

TEST (LookAndFeelFonts, EachEmbeddedTypefaceIsMadeOnTheFirstUseOfItsWeight)
{
    ProbedLookAndFeel lf;
    // Has to come before any font lookup, because a lookup adds its weight to the map.
    EXPECT_EQ (0, lf.fontsByWeight.size()) << "no typeface is made before a weight is used";

    EXPECT_EQ (juce::String ("Medium"), lf.getFontForWeight (500, 14.0f).getTypefaceStyle());
    // Only the weight that was asked for is added; the light one stays absent.
    EXPECT_TRUE (lf.fontsByWeight.contains (500));
    EXPECT_FALSE (lf.fontsByWeight.contains (300));

    // JUCE asks for the typeface of a default font from whichever thread draws text.
    juce::Typeface::Ptr regular;
    // The lambda writes to a local variable by reference, so the thread must be joined before that
    // variable is read or goes out of scope.
    std::thread drawing ([&] { regular = lf.getTypefaceForFont (juce::Font (14.0f)); });
    drawing.join();
    ASSERT_NE (nullptr, regular.get());
    EXPECT_EQ (juce::String ("Regular"), regular->getStyle());
    // The typeface made on the other thread must be the one this thread then gets. Equal pointers
    // show that both threads share one store.
    EXPECT_EQ (regular.get(), lf.getFontForWeight (400, 14.0f).getTypefacePtr().get()) << "made once";

    // A typeface registered for a weight before its first use stays, in place of the embedded one.
    int size = 0;
    // Fills in the size in bytes along with the data pointer, and registerTypeface needs both.
    const auto* light = EmbeddedResources::find ("InterLight_ttf", size);
    ASSERT_NE (nullptr, light);
    // The light face goes in under the bold weight on purpose: the style name then tells which of
    // the two was used. It works only because this test has not asked for 700 before; a weight
    // already looked up would have its embedded face by now.
    lf.registerTypeface (700, light, (size_t) size);
    EXPECT_EQ (juce::String ("Light"), lf.getFontForWeight (700, 14.0f).getTypefaceStyle());
    EXPECT_EQ (juce::String ("Light"), lf.getTypefaceForWeight (700)->getStyle());
}

TEST (LookAndFeelFonts, AnUnknownWeightGivesTheDefaultFontAndIsRemembered)
{
    ProbedLookAndFeel lf;
    EXPECT_FALSE (lf.fontsByWeight.contains (800));

    // No face is embedded for 800, so the font comes back as plain JUCE would make it: height 20
    // and not 22.063, and no extra kerning. The weight still gets an entry in the map.
    const auto font = lf.getFontForWeight (800, 20.0f);
    EXPECT_EQ (juce::Font::getDefaultSansSerifFontName(), font.getTypefaceName());
    EXPECT_FLOAT_EQ (20.0f, font.getHeight());
    EXPECT_FLOAT_EQ (0.0f, font.getExtraKerningFactor());
    EXPECT_TRUE (lf.fontsByWeight.contains (800));

    // Default fonts are drawn in Inter, bold ones in Inter Bold; a real family stays the system's.
    EXPECT_EQ (lf.getTypefaceForWeight (400).get(), lf.getTypefaceForFont (font).get());
    // The same default font made bold must lead to weight 700, so the style of the font picks the
    // weight even though its name is only a placeholder for the default family.
    EXPECT_EQ (lf.getTypefaceForWeight (700).get(), lf.getTypefaceForFont (font.boldened()).get());
    // A weight between two embedded ones gives the regular typeface here: 450 and 400 return the
    // same object.
    EXPECT_EQ (lf.getTypefaceForWeight (400).get(), lf.getTypefaceForWeight (450).get());
    // Only checks that a named family is not swapped for Inter, not which typeface the system
    // picks for it.
    const auto named = lf.getTypefaceForFont (juce::Font ("DejaVu Sans", 12.0f, juce::Font::plain));
    ASSERT_NE (nullptr, named.get());
    EXPECT_NE (juce::String ("Inter"), named->getName());
}

// The free functions accept a look-and-feel of any type. These cases cover one that knows nothing
// of weights, one that can hold fonts but has none registered, and the full one.
TEST (LookAndFeelFonts, OtherLookAndFeelsAnswerTheFrameworkFont)
{
    juce::LookAndFeel_V4 plain;
    Talvo::LookAndFeelWithFonts empty;
    Talvo::LookAndFeel ours;

    // The casts give both entries the same type, without which the element type of the braced list
    // could not be deduced.
    for (juce::LookAndFeel* lf : { (juce::LookAndFeel*) &plain, (juce::LookAndFeel*) &empty })
    {
        for (const auto& font : { Talvo::getFont (*lf, 600, 13.0f), Talvo::getFont (*lf, 13.0f),
                                  Talvo::getFontForWeight (*lf, 300, 13.0f) })
        {
            EXPECT_EQ (juce::Font::getDefaultSansSerifFontName(), font.getTypefaceName());
            // The height stays at 13 because the Inter scaling must not be applied to a font that
            // is not Inter.
            EXPECT_FLOAT_EQ (13.0f, font.getHeight());
        }
    }

    EXPECT_EQ (juce::String ("Semi Bold"), Talvo::getFont (ours, 600, 13.0f).getTypefaceStyle());
    EXPECT_EQ (juce::String ("Medium"), Talvo::getFont (ours, 13.0f).getTypefaceStyle());
    EXPECT_EQ (juce::String ("Light"), Talvo::getFontForWeight (ours, 300, 13.0f).getTypefaceStyle());
}

TEST (LookAndFeelFonts, FrameworkWidgetsUseTheDefaultWeightAtTheirOwnHeights)
{
    Talvo::LookAndFeel lf;
    juce::TextButton button;
    juce::ComboBox smallBox, tallBox;
    // One box is low enough for its font to follow its height and the other high enough to reach
    // the upper limit: 10 * 0.85 = 8.5, while 30 * 0.85 = 25.5 is held at 12.5. The text buttons
    // work the same way, with 20 * 0.6 = 12 and 40 * 0.6 = 24 held at 16.
    smallBox.setSize (100, 10);
    tallBox.setSize (100, 30);
    juce::Slider slider;
    // The look-and-feel hands over a new label that the caller owns, so it is kept in a
    // unique_ptr.
    std::unique_ptr<juce::Label> sliderBox (lf.createSliderTextBox (slider));

    const struct
    {
        const char* widget;
        juce::Font font;
        float height; // before the Inter adjustment
    } cases[] = {
        { "text button 20 high", lf.getTextButtonFont (button, 20), 12.0f },
        { "text button 40 high", lf.getTextButtonFont (button, 40), 16.0f },
        { "combo box 10 high", lf.getComboBoxFont (smallBox), 8.5f },
        { "combo box 30 high", lf.getComboBoxFont (tallBox), 12.5f },
        { "popup menu", lf.getPopupMenuFont(), 14.0f },
        { "slider popup", lf.getSliderPopupFont (slider), 14.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.widget);
        EXPECT_EQ (juce::String ("Medium"), c.font.getTypefaceStyle());
        // The table holds heights before scaling, so 8.5 is compared as 8.5 * 1.10315, about
        // 9.377.
        EXPECT_NEAR (c.height * 1.10315f, c.font.getHeight(), 1.0e-4f);
    }

    EXPECT_EQ (juce::String ("Medium"), sliderBox->getFont().getTypefaceStyle());
    // Checked while compiling, so giving every method a body would break the build and not a test
    // run.
    static_assert (std::is_abstract_v<Talvo::Modal::LookAndFeelMethods>);
}

TEST (LookAndFeel, ColourSchemeAndSettings)
{
    Talvo::LookAndFeel lf;
    // Colours are written as ARGB, so 0x80f5f5f5 is a half transparent near-white and 0x00000000
    // means that nothing is drawn. Ids given as numbers are looked up in the same way as the named
    // ones.
    const std::pair<int, juce::uint32> expected[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff212a30 },
        { juce::ComboBox::outlineColourId, 0xff000000 },
        { juce::ComboBox::textColourId, 0xfff5f5f5 },
        { juce::TextButton::buttonColourId, 0x80f5f5f5 },
        { juce::TextButton::buttonOnColourId, 0xbff5f5f5 },
        { juce::TextButton::textColourOffId, 0xff212a30 },
        { juce::TextEditor::outlineColourId, 0x00000000 },
        { juce::TextEditor::focusedOutlineColourId, 0xff6495ed },
        { 0x2130000, 0xff6495ed },
        { juce::ScrollBar::thumbColourId, 0xff333333 },
        { juce::ScrollBar::trackColourId, 0xff7f7f7f },
        { juce::TooltipWindow::outlineColourId, 0x1a000000 },
        { juce::PopupMenu::textColourId, 0xfff0f8ff },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4a5359 },
        { 0x3000300, 0x80f5f5f5 },
        { 0x3000305, 0xfff5f5f5 },
        { Talvo::LookAndFeel::toggleTrackOffColourId, 0xcc000000 },
        { Talvo::LookAndFeel::toggleRingOnColourId, 0x00000000 },
        { 0x1004505, 0xff6495ed }, // the code editor's line numbers
    };

    for (const auto& [id, argb] : expected)
    {
        SCOPED_TRACE (juce::String::toHexString (id).toStdString());
        // Compared as hex text so that a failure prints both colours in the notation of the table,
        // not as large decimal numbers.
        EXPECT_EQ (juce::String::toHexString (argb), juce::String::toHexString (lf.findColour (id).getARGB()));
    }

    // Untouched ids keep the dark scheme's values.
    juce::LookAndFeel_V4 dark;
    // The expected value is read from a fresh JUCE look-and-feel and not written out, so the check
    // follows the framework's own scheme.
    EXPECT_EQ (dark.findColour (juce::ToggleButton::tickColourId), lf.findColour (juce::ToggleButton::tickColourId));

    EXPECT_FLOAT_EQ (0.5f, lf.disabledAlpha);
    EXPECT_FALSE (lf.isKeyboardFocusEnabled());
    // The answer comes from a replaceable function that is called on each query, so a new one
    // takes effect at once. Until one is set here, the answer is false.
    lf.keyboardFocusEnabled = [] { return true; };
    EXPECT_TRUE (lf.isKeyboardFocusEnabled());

    // Pure red, at saturation and brightness 1, turns into a grey of brightness 0.375, about 96 of
    // 255, with its alpha kept. The tolerance of 0.005 is a little more than one step of an 8-bit
    // channel (1/255 = 0.0039).
    const auto grey = Talvo::greyed (juce::Colour (0x80ff0000));
    EXPECT_FLOAT_EQ (0.0f, grey.getSaturation());
    EXPECT_NEAR (0.375f, grey.getBrightness(), 0.005f);
    EXPECT_EQ (0x80, grey.getAlpha());
}

TEST (DrawingHelpers, RoundedOutlineRoundsOnlyTheFlaggedCorners)
{
    const auto red = juce::Colours::red;
    auto image = blankImage (40, 40);
    juce::Graphics g (image);
    juce::Rectangle<float> area (0, 0, 40, 40);
    // The area is passed by reference and changed: it shrinks by half the stroke width on each
    // side, so a stroke of 2 turns 40 by 40 at 0 into 38 by 38 at 1. A caller that needs the
    // original rectangle afterwards must keep a copy.
    Talvo::drawRoundedOutline (g, area, 12.0f, red, 2.0f, Talvo::topLeftCorner | Talvo::bottomRightCorner);

    EXPECT_EQ (juce::Rectangle<float> (1, 1, 38, 38), area) << "stroked on its centre line";
    EXPECT_EQ (0, image.getPixelAt (0, 0).getAlpha());   // rounded
    EXPECT_EQ (0, image.getPixelAt (39, 39).getAlpha()); // rounded
    // The 2 px stroke is centred 1 px inside the edge, so it covers the outermost two pixels and a
    // square corner is fully coloured right up to its last pixel.
    expectColourNear (red, image.getPixelAt (39, 0));    // square
    expectColourNear (red, image.getPixelAt (0, 39));    // square
    expectColourNear (red, image.getPixelAt (0, 20));
    EXPECT_EQ (0, image.getPixelAt (20, 20).getAlpha());

    // No flags: a plain rectangle inside the untouched area.
    auto square = blankImage (40, 40);
    juce::Graphics gs (square);
    juce::Rectangle<float> squareArea (0, 0, 40, 40);
    // With no rounded corner the area is left as it was, unlike in the call above, so code that
    // goes on using the rectangle must allow for both results.
    Talvo::drawRoundedOutline (gs, squareArea, 12.0f, red, 2.0f, 0);
    EXPECT_EQ (juce::Rectangle<float> (0, 0, 40, 40), squareArea);
    expectColourNear (red, square.getPixelAt (0, 0));
    expectColourNear (red, square.getPixelAt (39, 39));
    // The border covers pixels 0 and 1, which makes (2, 2) the first pixel inside it.
    EXPECT_EQ (0, square.getPixelAt (2, 2).getAlpha());

    // A transparent colour or a hairline below 0.01 draws nothing and leaves the area alone.
    auto none = blankImage (40, 40);
    juce::Graphics gn (none);
    juce::Rectangle<float> noneArea (0, 0, 40, 40);
    // Both calls share one image and one area, since neither may leave a trace on them.
    Talvo::drawRoundedOutline (gn, noneArea, 12.0f, juce::Colours::transparentBlack, 2.0f, 15);
    Talvo::drawRoundedOutline (gn, noneArea, 12.0f, red, 0.005f, 15);
    EXPECT_EQ (juce::Rectangle<float> (0, 0, 40, 40), noneArea);
    EXPECT_FALSE (hasInk (none));
}

TEST (DrawingHelpers, RoundedBoxFillsAVerticalGradientWithItsOutline)
{
    auto image = blankImage (40, 40);
    juce::Graphics g (image);
    // The outline is transparent and has no width, so only the fill and its two rounded top
    // corners can show in the pixels below.
    Talvo::fillRoundedBox (g, { 0, 0, 40, 40 }, juce::Colours::red, juce::Colours::blue, 10.0f,
                           juce::Colours::transparentBlack, 0.0f, Talvo::topLeftCorner | Talvo::topRightCorner);

    EXPECT_EQ (0, image.getPixelAt (0, 0).getAlpha());
    EXPECT_EQ (0, image.getPixelAt (39, 0).getAlpha());
    EXPECT_GT (image.getPixelAt (0, 39).getAlpha(), 250); // bottom corners stay square
    EXPECT_GT (image.getPixelAt (39, 39).getAlpha(), 250);
    EXPECT_GT (image.getPixelAt (20, 1).getRed(), 240);
    EXPECT_GT (image.getPixelAt (20, 38).getBlue(), 240);
    // The centre of row 20 lies at 20.5 / 40 = 0.5125 of the way down, so about 124 of the 255 red
    // is left, within 8 of the halfway value.
    EXPECT_NEAR (128, image.getPixelAt (20, 20).getRed(), 8);

    // One colour, square corners and an outline over the fill's edge.
    auto boxed = blankImage (40, 40);
    juce::Graphics gb (boxed);
    // Equal top and bottom colours make the fill flat, which allows an exact check of the middle.
    // The outline must be drawn after the fill, or the corner pixel would be blue.
    Talvo::fillRoundedBox (gb, { 0, 0, 40, 40 }, juce::Colours::blue, juce::Colours::blue, 0.0f, juce::Colours::white,
                           1.0f, 15);
    expectColourNear (juce::Colours::white, boxed.getPixelAt (0, 0));
    expectColourNear (juce::Colours::blue, boxed.getPixelAt (20, 20));
}

TEST (DrawingHelpers, WrappedTextBreaksAfterHyphensAndInsideLongWords)
{
    Talvo::LookAndFeel lf;
    const auto font = lf.getFont (14.0f);
    // Lines are spaced by the font's ascent times the factor passed to drawWrappedText, not by the
    // font's full height. The 1.2 here and in that call must stay equal.
    const auto lineHeight = font.getAscent() * 1.2f;

    // In the first case seven of the eight characters would fit, yet the line ends after the
    // hyphen. The second has no place to break, so the word is cut every four characters: 4 + 4 +
    // 2. In the third "xx xxxxx" is wider than six x, so each space becomes a break and is
    // dropped. The last fits and stays whole.
    const struct
    {
        const char* text;
        const char* widthOf; // the area is a hair wider than this text
        juce::StringArray lines;
    } cases[] = {
        { "xxxx-xxx", "xxxx-xx", { "xxxx-", "xxx" } },
        { "xxxxxxxxxx", "xxxx", { "xxxx", "xxxx", "xx" } },
        { "xx xxxxx xx", "xxxxxx", { "xx", "xxxxx", "xx" } },
        { "xxxx", "xxxx", { "xxxx" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The extra 0.01 keeps text of exactly this width from being wrapped because of float
        // rounding.
        const auto width = font.getStringWidthFloat (c.widthOf) + 0.01f;

        auto wrapped = blankImage (100, 100);
        juce::Graphics g (wrapped);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        // Made anew for each case, because drawWrappedText moves the top of the area down.
        juce::Rectangle<float> area (0, 0, width, 100);
        Talvo::drawWrappedText (g, c.text, area, juce::Justification::topLeft, 1.2f);

        auto expected = blankImage (100, 100);
        juce::Graphics ge (expected);
        ge.setColour (juce::Colours::white);
        ge.setFont (font);
        // The expected picture places each line by hand. Wrapped lines are centred in their line
        // height, which is larger than the ascent, while a text that fits on one line keeps the
        // justification of the call. Using one justification for both would shift the glyphs and
        // fail the exact comparison.
        for (int i = 0; i < c.lines.size(); ++i)
            ge.drawText (c.lines[i], juce::Rectangle<float> (0, lineHeight * (float) i, width, lineHeight),
                         c.lines.size() == 1 ? juce::Justification::topLeft : juce::Justification::centredLeft, false);

        EXPECT_TRUE (hasInk (wrapped));
        EXPECT_TRUE (sameImages (expected, wrapped));
        // Only wrapped text is checked for this. Three lines move the top of the area down by 3 *
        // 1.2 = 3.6 ascents.
        if (c.lines.size() > 1)
        {
            EXPECT_NEAR (lineHeight * (float) c.lines.size(), area.getY(), 1.0e-3f) << "lines come off the area";
        }
    }
}

TEST (DrawingHelpers, WrappedTextPlacesItsLinesByTheVerticalJustification)
{
    Talvo::LookAndFeel lf;
    const auto font = lf.getFont (14.0f);
    const auto lineHeight = font.getAscent();
    // Room for four x, so "xxxxxx" wraps into "xxxx" and "xx". That is where the factor of two
    // lines in the table comes from.
    const auto width = font.getStringWidthFloat ("xxxx") + 0.01f;

    const struct
    {
        juce::Justification justification;
        float firstLineY;
    } cases[] = {
        { juce::Justification::topLeft, 0.0f },
        { juce::Justification::centredLeft, (100.0f - 2.0f * lineHeight) * 0.5f },
        { juce::Justification::bottomLeft, 100.0f - 2.0f * lineHeight },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.justification.getFlags());
        auto image = blankImage (100, 100);
        juce::Graphics g (image);
        g.setFont (font);
        juce::Rectangle<float> area (0, 0, width, 100);
        Talvo::drawWrappedText (g, "xxxxxx", area, c.justification, 1.0f);
        // The new top of the area tells where the text was placed, without reading pixels: it is
        // the first line's y plus two lines. With an ascent of 20, top gives 40, centred gives 30
        // + 40 = 70 and bottom gives 60 + 40 = 100.
        EXPECT_NEAR (c.firstLineY + 2.0f * lineHeight, area.getY(), 1.0e-3f);
    }
}

namespace
{
/** A fresh transparent image of the size, painted by the function. */
template <typename Paint>
juce::Image render (int w, int h, Paint&& paint)
{
    // A software image is drawn on directly, so the pixels are complete once the paint function
    // returns.
    auto image = blankImage (w, h);
    juce::Graphics g (image);
    paint (g);
    return image;
}

/** A component painted in full, children included, with the look-and-feel. */
juce::Image renderComponent (juce::Component& c)
{
    // Needs no window, only a size, which must be set before since the image takes it from the
    // component. The false keeps the component's own alpha in effect.
    return render (c.getWidth(), c.getHeight(), [&] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
}

bool sameImagesIn (const juce::Image& a, const juce::Image& b)
{
    return sameImages (a, b);
}

// GoogleTest builds a new fixture for each test, so changes to the look-and-feel do not carry
// over. A component given it by setLookAndFeel does not own it, which is why those tests set it
// back to nullptr before they end.
class Widgets : public ::testing::Test
{
protected:
    Talvo::LookAndFeel lf;
};
} // namespace

TEST_F (Widgets, ButtonBackgroundIsARoundedFillThatFadesWhenDisabled)
{
    juce::TextButton button ("b");
    button.setBounds (0, 0, 40, 20);
    // The corner radius travels as a property of the button, read by the look-and-feel while it
    // draws.
    button.getProperties().set ("radius", 6.0f);
    // Calls the drawing method directly and not through the component, so the button's text is not
    // painted over the pixels that are read.
    const auto paint = [&] (bool down)
    {
        return render (
            40, 20, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, juce::Colours::red, false, down); });
    };

    auto plain = paint (false);
    EXPECT_EQ (0, plain.getPixelAt (0, 0).getAlpha()) << "rounded by the radius property";
    // The fill is not the colour passed in but that colour at 0.9 of its saturation, so red gains
    // about 26 of green and of blue. Pressing then shifts this fill towards a contrasting colour,
    // not the original red.
    expectColourNear (juce::Colours::red.withMultipliedSaturation (0.9f), plain.getPixelAt (20, 10));
    expectColourNear (juce::Colours::red.withMultipliedSaturation (0.9f).contrasting (0.2f),
                      paint (true).getPixelAt (20, 10));

    button.setEnabled (false);
    // Disabling halves the alpha: 255 * 0.5 = 127.5, hence the tolerance of 1.
    EXPECT_NEAR (128, paint (false).getPixelAt (20, 10).getAlpha(), 1);
}

TEST_F (Widgets, ToggleButtonIsASwitchWithItsLabelBesideTheTrack)
{
    juce::ToggleButton toggle ("Option");
    toggle.setLookAndFeel (&lf);
    toggle.setBounds (0, 0, 120, 20); // track 33.2 wide, knob 14 across
    const auto tick = lf.findColour (juce::ToggleButton::tickColourId);

    auto off = renderComponent (toggle);
    expectColourNear (juce::Colours::lightgrey, off.getPixelAt (10, 10));  // knob on the left
    expectColourNear (juce::Colour (0xcc000000), off.getPixelAt (27, 10)); // the off track
    bool labelInk = false, gapInk = false;
    // The label begins at 33.2 + 10 = 43.2, so columns 44 and up may hold text, while 35 to 42,
    // between the track and the label, must stay blank over the whole height.
    for (int y = 0; y < 20; ++y)
    {
        for (int x = 44; x < 120; ++x)
            labelInk = labelInk || off.getPixelAt (x, y).getAlpha() != 0;
        for (int x = 35; x < 43; ++x)
            gapInk = gapInk || off.getPixelAt (x, y).getAlpha() != 0;
    }
    EXPECT_TRUE (labelInk);
    EXPECT_FALSE (gapInk) << "the label starts 10 px right of the track";

    toggle.setToggleState (true, juce::dontSendNotification);
    auto on = renderComponent (toggle);
    // The knob has moved, so the sample points move too: x 23 is now on the knob and x 6, covered
    // by it before, shows the track.
    expectColourNear (juce::Colours::white, on.getPixelAt (23, 10)); // knob on the right
    expectColourNear (tick, on.getPixelAt (6, 10));

    toggle.setEnabled (false);
    // A disabled switch has a greyed track and does not fade as a button background does; the
    // comparison includes alpha, so a faded track would fail.
    expectColourNear (Talvo::greyed (tick), renderComponent (toggle).getPixelAt (6, 10));
    toggle.setLookAndFeel (nullptr);
}

TEST_F (Widgets, ComboBoxDrawsItsArrowAndPlacesItsTextUnlessAskedNotTo)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    box.setBounds (0, 0, 120, 24);
    const auto a = lf.getComboBoxFont (box).getAscent();
    // The arrow's shape is laid out on a grid of 512 units that is scaled to the font's ascent (1
    // / 512 = 0.001953125).
    const auto scale = a * 0.001953125f;
    // Inside the arrow's stroke, below its middle.
    const auto arrowX = juce::roundToInt (120.0f - 1.66f * a + 224.0f * scale - 0.5f);
    const auto arrowY = juce::roundToInt ((24.0f - a) * 0.5f + 363.0f * scale - 0.5f);
    const auto paint = [&]
    { return render (120, 24, [&] (juce::Graphics& g) { lf.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box); }); };
    juce::Label label;

    auto withArrow = paint();
    expectColourNear (juce::Colour (0xff212a30), withArrow.getPixelAt (10, 12));
    expectColourNear (juce::Colours::black, withArrow.getPixelAt (60, 0));
    // The stroke may cover the pixel only in part, so the limit is low, but still far above the 33
    // of red in the background.
    EXPECT_GT (withArrow.getPixelAt (arrowX, arrowY).getRed(), 120) << "the arrow in white smoke";
    lf.positionComboBoxText (box, label);
    // The label gives up the same 1.66 ascents that the arrow takes, so the text cannot run under
    // it. With an ascent of 16 that leaves 120 - 27 = 93.
    EXPECT_EQ (120 - juce::roundToInt (a * 1.66f), label.getWidth());

    // Read at each call, so the same box can be painted and laid out again without being rebuilt.
    box.getProperties().set ("drawArrow", false);
    expectColourNear (juce::Colour (0xff212a30), paint().getPixelAt (arrowX, arrowY));
    lf.positionComboBoxText (box, label);
    EXPECT_EQ (box.getLocalBounds(), label.getBounds());
    box.setLookAndFeel (nullptr);
}

TEST_F (Widgets, LabelShowsItsAlternativeTextAndTheGreyedColourOfADisabledComboBox)
{
    const auto paint = [&] (const char* text, const juce::var& altText)
    {
        juce::Label label ({}, text);
        label.setLookAndFeel (&lf);
        label.setBounds (0, 0, 80, 20);
        // A void value leaves the property unset, which is the normal state of a label.
        if (! altText.isVoid())
            label.getProperties().set ("altText", altText);
        auto image = renderComponent (label);
        label.setLookAndFeel (nullptr);
        return image;
    };

    EXPECT_TRUE (hasInk (paint ("abc", {})));
    EXPECT_TRUE (sameImagesIn (paint ("n/a", {}), paint ("abc", "n/a")));
    EXPECT_TRUE (sameImagesIn (paint ("abc", {}), paint ("abc", "")));
    // Shows that the two texts do give different pictures, without which the match with "n/a"
    // above would prove little.
    EXPECT_FALSE (sameImagesIn (paint ("abc", {}), paint ("abc", "n/a")));

    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    box.setColour (juce::ComboBox::textColourId, juce::Colours::orange);
    box.setEnabled (false);
    juce::Label inside;
    // The label has to be a child of the box: the colour it takes when drawn depends on its parent
    // and on whether that is enabled.
    box.addAndMakeVisible (inside);
    // The picture is thrown away. The call is made for its side effect, as drawing the label also
    // stores the greyed text colour in the label itself.
    render (10, 10, [&] (juce::Graphics& g) { lf.drawLabel (g, inside); });
    EXPECT_EQ (Talvo::greyed (juce::Colours::orange), inside.findColour (juce::Label::textColourId));
    box.removeChildComponent (&inside);
    box.setLookAndFeel (nullptr);
}

TEST_F (Widgets, ScrollBarThumbIsInsetAndHiddenWhenTheContentFits)
{
    juce::ScrollBar bar (true);
    bar.setLookAndFeel (&lf);
    bar.setBounds (0, 0, 10, 100);
    const auto paint = [&] (int start, int size, bool over)
    {
        return render (10, 100,
                       [&] (juce::Graphics& g)
                       { lf.drawScrollbar (g, bar, 0, 0, 10, 100, true, start, size, over, false); });
    };

    // At rest the thumb is inset by 4 on all sides: 10 - 8 = 2 wide and 30 - 8 = 22 long, starting
    // at 20 + 4.
    auto quiet = paint (20, 30, false); // thumb (4, 24, 2, 22)
    expectColourNear (juce::Colour (0xff333333), quiet.getPixelAt (5, 35));
    EXPECT_EQ (0, quiet.getPixelAt (1, 35).getAlpha());
    EXPECT_EQ (0, quiet.getPixelAt (5, 10).getAlpha()) << "no background while the mouse is away";

    auto hot = paint (20, 30, true); // thumb (2, 22, 6, 26) on the black background
    expectColourNear (juce::Colours::black, hot.getPixelAt (5, 10));
    // Under the mouse the inset drops to 2, so x 3, outside the thumb at rest, is now on it. Its
    // colour is halfway between thumb and track: (51 + 127) / 2 = 89.
    expectColourNear (juce::Colour (0xff333333).interpolatedWith (juce::Colour (0xff7f7f7f), 0.5f),
                      hot.getPixelAt (3, 35));

    // A thumb as long as the bar means there is nothing to scroll, so no thumb is drawn. With the
    // mouse over it the background still appears.
    EXPECT_FALSE (hasInk (paint (0, 100, false)));
    auto fullHot = paint (0, 100, true);
    expectColourNear (juce::Colours::black, fullHot.getPixelAt (5, 50)); // background only
    bar.setLookAndFeel (nullptr);
}

TEST_F (Widgets, TextEditorBackgroundAndOutlineFollowFocusAndEnablement)
{
    juce::TextEditor editor;
    editor.setBounds (0, 0, 60, 20);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::red);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::white);
    const auto paint = [&]
    {
        return render (60, 20,
                       [&] (juce::Graphics& g)
                       {
                           // The fill comes first and the outline on top of it; in the reverse
                           // order the fill would cover the white edge.
                           lf.fillTextEditorBackground (g, 60, 20, editor);
                           lf.drawTextEditorOutline (g, 60, 20, editor);
                       });
    };

    auto enabled = paint();
    expectColourNear (juce::Colours::red, enabled.getPixelAt (30, 10));
    expectColourNear (juce::Colours::white, enabled.getPixelAt (30, 0), 40);
    EXPECT_LT (enabled.getPixelAt (0, 0).getAlpha(), 255) << "rounded corners";

    editor.setEnabled (false);
    // A disabled editor has no outline, so the pixel that was white now shows the background
    // colour.
    expectColourNear (juce::Colours::red, paint().getPixelAt (30, 0), 40);
}

TEST_F (Widgets, PopupMenuBackgroundAndItems)
{
    auto background = render (100, 50, [&] (juce::Graphics& g) { lf.drawPopupMenuBackground (g, 100, 50); });
    // Rounded where the menu window can be translucent; an opaque one paints its corners too.
    if (juce::Desktop::canUseSemiTransparentWindows())
        EXPECT_EQ (0, background.getPixelAt (0, 0).getAlpha());
    else
        expectColourNear (juce::Colour (0xff212a30), background.getPixelAt (0, 0), 30);
    expectColourNear (juce::Colour (0xff212a30), background.getPixelAt (50, 25));
    // The border is the background moved a tenth of the way to the text colour, so red goes from
    // 33 to about 54. The wide tolerance allows for antialiasing along the edge.
    expectColourNear (juce::Colour (0xff212a30).interpolatedWith (juce::Colour (0xfff0f8ff), 0.1f),
                      background.getPixelAt (50, 0), 30);

    // The item gets no text, shortcut or icon, so the only ink can be from the highlight, the tick
    // or dot, and the sub-menu arrow.
    const auto item = [&] (bool highlighted, bool ticked, bool subMenu)
    {
        return render (200, 24,
                       [&] (juce::Graphics& g) {
                           lf.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, highlighted, ticked, subMenu, {},
                                                 {}, nullptr, nullptr);
                       });
    };

    expectColourNear (juce::Colour (0xff4a5359), item (true, false, false).getPixelAt (100, 12));
    // A plain item leaves its row untouched and lets the menu background show through.
    EXPECT_FALSE (hasInk (item (false, false, false)));

    // Icon column: x 7.5, 18.46 wide; a ticked item with a sub-menu shows a dot of 8.3 across at its middle.
    const auto dotTop = juce::Point<int> (16, 9);
    const auto arrowArea = juce::Rectangle<int> (170, 0, 30, 24);
    const auto inkIn = [] (const juce::Image& image, juce::Rectangle<int> area)
    { return hasInk (image.getClippedImage (area)); };
    auto dotted = item (false, true, true);
    auto ticked = item (false, true, false);
    EXPECT_GT (dotted.getPixelAt (dotTop.x, dotTop.y).getAlpha(), 200);
    EXPECT_EQ (0, ticked.getPixelAt (dotTop.x, dotTop.y).getAlpha());
    EXPECT_TRUE (inkIn (ticked, { 0, 0, 30, 24 })) << "the tick";
    EXPECT_TRUE (inkIn (dotted, arrowArea));
    EXPECT_FALSE (inkIn (ticked, arrowArea));
}

TEST_F (Widgets, BubblePointsAtTheTipFromTheMiddleOfTheFacingEdge)
{
    // BubbleComponent cannot be created by itself, so this supplies the methods it requires. The
    // content size has no effect here, because the test passes the body rectangle to drawBubble.
    struct Bubble : public juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override { w = h = 10; }
        void paintContent (juce::Graphics&, int, int) override {}
    } bubble;
    bubble.setLookAndFeel (&lf);
    const juce::Rectangle<float> body (10, 20, 80, 40);
    const auto paint = [&] (juce::Point<float> tip)
    { return render (100, 80, [&] (juce::Graphics& g) { lf.drawBubble (g, bubble, tip, body); }); };

    // The tip is 15 above the body, but the point stops after 10, so it covers y 10 to 20. The
    // body runs from x 10 to 90, which puts the middle at 50.
    auto above = paint ({ 20, 5 }); // the point is 10 high, at x 50 whatever the tip's x
    expectColourNear (juce::Colour (0xff212a30), above.getPixelAt (50, 15));
    expectColourNear (juce::Colour (0xff212a30), above.getPixelAt (50, 40));
    EXPECT_EQ (0, above.getPixelAt (30, 15).getAlpha());
    EXPECT_EQ (0, above.getPixelAt (50, 65).getAlpha());

    // With the tip below, the point moves to the bottom edge, from y 60 to 70, and the space above
    // the body stays empty.
    auto below = paint ({ 80, 75 });
    expectColourNear (juce::Colour (0xff212a30), below.getPixelAt (50, 64));
    EXPECT_EQ (0, below.getPixelAt (50, 15).getAlpha());
    bubble.setLookAndFeel (nullptr);
}

TEST_F (Widgets, TooltipDimsHashLinesAndStaysInsideItsParentArea)
{
    const auto layout = lf.layoutTooltipText ("First line\r\n#Dim #part");
    ASSERT_EQ (2, layout.getNumLines());
    const auto textColour = lf.findColour (juce::TooltipWindow::textColourId);
    const auto background = lf.findColour (juce::TooltipWindow::backgroundColourId);
    EXPECT_EQ (textColour, layout.getLine (0).runs[0]->colour);
    // A line that starts with # is drawn halfway between the text and background colours, while
    // the line before it keeps the full colour.
    EXPECT_EQ (textColour.interpolatedWith (background, 0.5f), layout.getLine (1).runs[0]->colour);
    // "Dim part" has 8 characters and one more is allowed for a line end; with both signs kept it
    // would be 10.
    EXPECT_LE (layout.getLine (1).stringRange.getLength(), 9) << "both # left out";
    EXPECT_EQ (juce::roundToInt (lf.layoutTooltipText ("Dim part").getWidth()),
               juce::roundToInt (layout.getLine (1).getLineBoundsX().getLength()));

    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    // The point is right of and below the parent's middle (500, 400), so the tooltip goes to the
    // upper left: its right edge at 900 and its bottom at 700 - 5. The next point is in the
    // opposite quarter, so the tooltip starts at 10 + 16 and 10 + 5.
    const auto rightBelow = lf.getTooltipBounds ("Tip", { 900, 700 }, parent);
    EXPECT_EQ (900, rightBelow.getRight());
    EXPECT_EQ (695, rightBelow.getBottom());
    const auto leftAbove = lf.getTooltipBounds ("Tip", { 10, 10 }, parent);
    EXPECT_EQ (juce::Point<int> (26, 15), leftAbove.getPosition());
    // The parent is only 40 wide, so moving the tooltip is not enough for this to hold: its width
    // must not exceed 40 either.
    const auto corner = lf.getTooltipBounds ("Tip", { 400, 2 }, { 380, 0, 40, 800 });
    EXPECT_TRUE (juce::Rectangle<int> (380, 0, 40, 800).contains (corner));

    auto tip = render (200, 60, [&] (juce::Graphics& g) { lf.drawTooltip (g, {}, 200, 60); });
    expectColourNear (background, tip.getPixelAt (20, 30));
    // Row 52 lies below the body but within the image, so some alpha, though less than half, is
    // the shadow alone.
    EXPECT_GT (tip.getPixelAt (100, 52).getAlpha(), 0) << "the soft shadow under the body";
    EXPECT_LT (tip.getPixelAt (100, 52).getAlpha(), 128);
    EXPECT_EQ (0, tip.getPixelAt (0, 0).getAlpha());
}

TEST_F (Widgets, TableHeaderColumnFillsWhenPressedAndShowsTheSortArrow)
{
    juce::TableHeaderComponent header;
    header.setLookAndFeel (&lf);
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    auto pressed = render (100, 20,
                           [&] (juce::Graphics& g) {
                               lf.drawTableHeaderColumn (g, header, {}, 1, 100, 20, false, true,
                                                         juce::TableHeaderComponent::sortedForwards);
                           });
    // No column name is passed, so nothing is written over the middle pixel and it shows the bare
    // fill.
    expectColourNear (highlight, pressed.getPixelAt (50, 10));
    // Both pictures are of a pressed column and differ only in the sort flag, so any difference
    // between them has to be the arrow.
    EXPECT_FALSE (
        sameImagesIn (pressed, render (100, 20,
                                       [&] (juce::Graphics& g)
                                       { lf.drawTableHeaderColumn (g, header, {}, 1, 100, 20, false, true, 0); })));
    header.setLookAndFeel (nullptr);
}
