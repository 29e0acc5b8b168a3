// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/LookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
/** Shows the map of fonts by weight, to see which weights a lookup has remembered. */
struct ProbedLookAndFeel : public Talvo::LookAndFeel
{
    using LookAndFeel::fontsByWeight;
};

juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

void expectColourNear (juce::Colour expected, juce::Colour actual, int tolerance = 2)
{
    EXPECT_NEAR (expected.getRed(), actual.getRed(), tolerance);
    EXPECT_NEAR (expected.getGreen(), actual.getGreen(), tolerance);
    EXPECT_NEAR (expected.getBlue(), actual.getBlue(), tolerance);
    EXPECT_NEAR (expected.getAlpha(), actual.getAlpha(), tolerance);
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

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
        EXPECT_EQ (lf.getTypefaceForWeight (w.weight).get(), font.getTypefacePtr().get());
        EXPECT_NEAR (20.0f * 1.10315f, font.getHeight(), 1.0e-4f);
        EXPECT_FLOAT_EQ (-0.02f, font.getExtraKerningFactor());
        EXPECT_EQ (font.getTypefacePtr().get(), lf.getFont (w.weight, 20.0f).getTypefacePtr().get());
    }

    const auto standard = lf.getFont (14.0f);
    EXPECT_EQ (juce::String ("Medium"), standard.getTypefaceStyle());
    EXPECT_NEAR (15.4441f, standard.getHeight(), 1.0e-4f);
    EXPECT_NEAR (22.063f, lf.getFontForWeight (700, 20.0f).getHeight(), 1.0e-4f);

    EXPECT_FLOAT_EQ (1.0f, juce::Font::getDefaultMinimumHorizontalScaleFactor())
        << "fitted text must never be squeezed sideways";
}

TEST (LookAndFeelFonts, AnUnknownWeightGivesTheDefaultFontAndIsRemembered)
{
    ProbedLookAndFeel lf;
    EXPECT_FALSE (lf.fontsByWeight.contains (800));

    const auto font = lf.getFontForWeight (800, 20.0f);
    EXPECT_EQ (juce::Font::getDefaultSansSerifFontName(), font.getTypefaceName());
    EXPECT_FLOAT_EQ (20.0f, font.getHeight());
    EXPECT_FLOAT_EQ (0.0f, font.getExtraKerningFactor());
    EXPECT_TRUE (lf.fontsByWeight.contains (800));

    // Default fonts are drawn in Inter, bold ones in Inter Bold; a real family stays the system's.
    EXPECT_EQ (lf.getTypefaceForWeight (400).get(), lf.getTypefaceForFont (font).get());
    EXPECT_EQ (lf.getTypefaceForWeight (700).get(), lf.getTypefaceForFont (font.boldened()).get());
    EXPECT_EQ (lf.getTypefaceForWeight (400).get(), lf.getTypefaceForWeight (450).get());
    const auto named = lf.getTypefaceForFont (juce::Font ("DejaVu Sans", 12.0f, juce::Font::plain));
    ASSERT_NE (nullptr, named.get());
    EXPECT_NE (juce::String ("Inter"), named->getName());
}

TEST (LookAndFeelFonts, OtherLookAndFeelsAnswerTheFrameworkFont)
{
    juce::LookAndFeel_V4 plain;
    Talvo::LookAndFeelWithFonts empty;
    Talvo::LookAndFeel ours;

    for (juce::LookAndFeel* lf : { (juce::LookAndFeel*)&plain, (juce::LookAndFeel*)&empty })
    {
        for (const auto& font : { Talvo::getFont (*lf, 600, 13.0f), Talvo::getFont (*lf, 13.0f),
                                  Talvo::getFontForWeight (*lf, 300, 13.0f) })
        {
            EXPECT_EQ (juce::Font::getDefaultSansSerifFontName(), font.getTypefaceName());
            EXPECT_FLOAT_EQ (13.0f, font.getHeight());
        }
    }

    EXPECT_EQ (juce::String ("Semi Bold"), Talvo::getFont (ours, 600, 13.0f).getTypefaceStyle());
    EXPECT_EQ (juce::String ("Medium"), Talvo::getFont (ours, 13.0f).getTypefaceStyle());
    EXPECT_EQ (juce::String ("Light"), Talvo::getFontForWeight (ours, 300, 13.0f).getTypefaceStyle());
}

TEST (LookAndFeel, ColourSchemeAndSettings)
{
    Talvo::LookAndFeel lf;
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
        EXPECT_EQ (juce::String::toHexString (argb), juce::String::toHexString (lf.findColour (id).getARGB()));
    }

    // Untouched ids keep the dark scheme's values.
    juce::LookAndFeel_V4 dark;
    EXPECT_EQ (dark.findColour (juce::ToggleButton::tickColourId), lf.findColour (juce::ToggleButton::tickColourId));

    EXPECT_FLOAT_EQ (0.5f, lf.disabledAlpha);
    EXPECT_FALSE (lf.isKeyboardFocusEnabled());
    lf.keyboardFocusEnabled = [] { return true; };
    EXPECT_TRUE (lf.isKeyboardFocusEnabled());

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
    Talvo::drawRoundedOutline (g, area, 12.0f, red, 2.0f, Talvo::topLeftCorner | Talvo::bottomRightCorner);

    EXPECT_EQ (juce::Rectangle<float> (1, 1, 38, 38), area) << "stroked on its centre line";
    EXPECT_EQ (0, image.getPixelAt (0, 0).getAlpha());   // rounded
    EXPECT_EQ (0, image.getPixelAt (39, 39).getAlpha()); // rounded
    expectColourNear (red, image.getPixelAt (39, 0));    // square
    expectColourNear (red, image.getPixelAt (0, 39));    // square
    expectColourNear (red, image.getPixelAt (0, 20));
    EXPECT_EQ (0, image.getPixelAt (20, 20).getAlpha());

    // No flags: a plain rectangle inside the untouched area.
    auto square = blankImage (40, 40);
    juce::Graphics gs (square);
    juce::Rectangle<float> squareArea (0, 0, 40, 40);
    Talvo::drawRoundedOutline (gs, squareArea, 12.0f, red, 2.0f, 0);
    EXPECT_EQ (juce::Rectangle<float> (0, 0, 40, 40), squareArea);
    expectColourNear (red, square.getPixelAt (0, 0));
    expectColourNear (red, square.getPixelAt (39, 39));
    EXPECT_EQ (0, square.getPixelAt (2, 2).getAlpha());

    // A transparent colour or a hairline below 0.01 draws nothing and leaves the area alone.
    auto none = blankImage (40, 40);
    juce::Graphics gn (none);
    juce::Rectangle<float> noneArea (0, 0, 40, 40);
    Talvo::drawRoundedOutline (gn, noneArea, 12.0f, juce::Colours::transparentBlack, 2.0f, 15);
    Talvo::drawRoundedOutline (gn, noneArea, 12.0f, red, 0.005f, 15);
    EXPECT_EQ (juce::Rectangle<float> (0, 0, 40, 40), noneArea);
    EXPECT_FALSE (hasInk (none));
}

TEST (DrawingHelpers, RoundedBoxFillsAVerticalGradientWithItsOutline)
{
    auto image = blankImage (40, 40);
    juce::Graphics g (image);
    Talvo::fillRoundedBox (g, { 0, 0, 40, 40 }, juce::Colours::red, juce::Colours::blue, 10.0f,
                           juce::Colours::transparentBlack, 0.0f, Talvo::topLeftCorner | Talvo::topRightCorner);

    EXPECT_EQ (0, image.getPixelAt (0, 0).getAlpha());
    EXPECT_EQ (0, image.getPixelAt (39, 0).getAlpha());
    EXPECT_GT (image.getPixelAt (0, 39).getAlpha(), 250); // bottom corners stay square
    EXPECT_GT (image.getPixelAt (39, 39).getAlpha(), 250);
    EXPECT_GT (image.getPixelAt (20, 1).getRed(), 240);
    EXPECT_GT (image.getPixelAt (20, 38).getBlue(), 240);
    EXPECT_NEAR (128, image.getPixelAt (20, 20).getRed(), 8);

    // One colour, square corners and an outline over the fill's edge.
    auto boxed = blankImage (40, 40);
    juce::Graphics gb (boxed);
    Talvo::fillRoundedBox (gb, { 0, 0, 40, 40 }, juce::Colours::blue, juce::Colours::blue, 0.0f, juce::Colours::white,
                           1.0f, 15);
    expectColourNear (juce::Colours::white, boxed.getPixelAt (0, 0));
    expectColourNear (juce::Colours::blue, boxed.getPixelAt (20, 20));
}

TEST (DrawingHelpers, WrappedTextBreaksAfterHyphensAndInsideLongWords)
{
    Talvo::LookAndFeel lf;
    const auto font = lf.getFont (14.0f);
    const auto lineHeight = font.getAscent() * 1.2f;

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
        const auto width = font.getStringWidthFloat (c.widthOf) + 0.01f;

        auto wrapped = blankImage (100, 100);
        juce::Graphics g (wrapped);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        juce::Rectangle<float> area (0, 0, width, 100);
        Talvo::drawWrappedText (g, c.text, area, juce::Justification::topLeft, 1.2f);

        auto expected = blankImage (100, 100);
        juce::Graphics ge (expected);
        ge.setColour (juce::Colours::white);
        ge.setFont (font);
        for (int i = 0; i < c.lines.size(); ++i)
            ge.drawText (c.lines[i], juce::Rectangle<float> (0, lineHeight * (float)i, width, lineHeight),
                         c.lines.size() == 1 ? juce::Justification::topLeft : juce::Justification::centredLeft, false);

        EXPECT_TRUE (hasInk (wrapped));
        EXPECT_TRUE (sameImages (expected, wrapped));
        if (c.lines.size() > 1)
        {
            EXPECT_NEAR (lineHeight * (float)c.lines.size(), area.getY(), 1.0e-3f) << "lines come off the area";
        }
    }
}

TEST (DrawingHelpers, WrappedTextPlacesItsLinesByTheVerticalJustification)
{
    Talvo::LookAndFeel lf;
    const auto font = lf.getFont (14.0f);
    const auto lineHeight = font.getAscent();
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
        EXPECT_NEAR (c.firstLineY + 2.0f * lineHeight, area.getY(), 1.0e-3f);
    }
}
