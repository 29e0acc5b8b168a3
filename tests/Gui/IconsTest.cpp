// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Icons.h"

#include <gtest/gtest.h>

using namespace Talvo;

namespace
{
const juce::RectanglePlacement fit (juce::RectanglePlacement::centred); // keeps proportions, centred

// A square filling its own view box, and a circle: two different outlines that can carry the same name.
const juce::String squareSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                               R"(<path d="M0 0H10V10H0Z" fill="#00ff00"/></svg>)";
const juce::String circleSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                               R"(<circle cx="5" cy="5" r="5"/></svg>)";

void expectRectangle (juce::Rectangle<float> expected, juce::Rectangle<float> actual)
{
    EXPECT_NEAR (expected.getX(), actual.getX(), 1.0e-3f);
    EXPECT_NEAR (expected.getY(), actual.getY(), 1.0e-3f);
    EXPECT_NEAR (expected.getWidth(), actual.getWidth(), 1.0e-3f);
    EXPECT_NEAR (expected.getHeight(), actual.getHeight(), 1.0e-3f);
}

struct KeyCase
{
    const char* name;
    juce::String key;
    bool draws;
};

const KeyCase keyCases[] = {
    { "embedded_file", "ellipsis-v.svg", true },
    { "embedded_file_in_a_folder", "resources/icons/ellipsis-v.svg", true },
    { "embedded_underscore_kept", "light_times.svg", true },
    { "inline_sign_up", IconKeys::loginSignUp, true },
    { "inline_key", IconKeys::loginKey, true },
    { "inline_clock", IconKeys::clock, true },
    { "inline_delete", IconKeys::deleteCross, true },
    { "inline_own_text", "inline:square/" + squareSvg, true },
    { "inline_without_text", "inline:nothing", false },
    { "inline_not_xml", "inline:broken/not xml at all <", false },
    { "inline_not_svg", "inline:html/<html><body/></html>", false },
    { "unknown_file", "no-such-icon.svg", false },
    { "embedded_but_not_xml", "eula.md", false },
    { "empty", "", false },
};

TEST (IconKeys, EachFormDrawsOrGivesAnEmptyPath)
{
    for (const auto& c : keyCases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.draws, loadIconDrawable (c.key) != nullptr);

        juce::Rectangle<float> bounds (3.0f, 4.0f, 20.0f, 40.0f);
        const auto& path = getIconPath (c.key, bounds, fit, 0.0f);
        EXPECT_EQ (c.draws, ! path.isEmpty());
        if (c.draws)
        {
            EXPECT_TRUE (
                juce::Rectangle<float> (3.0f, 4.0f, 20.0f, 40.0f).expanded (1.0e-3f).contains (path.getBounds()));
        }
    }
}

TEST (IconKeys, AFolderNamesTheSameResourceButHasItsOwnEntry)
{
    juce::Rectangle<float> bounds (0.0f, 0.0f, 30.0f, 30.0f), sameBounds = bounds;
    const auto& plain = getIconPath ("cog.svg", bounds, fit, 0.0f);
    const auto& inFolder = getIconPath ("some/folder/cog.svg", sameBounds, fit, 0.0f);
    EXPECT_NE (&plain, &inFolder);
    EXPECT_FALSE (plain.isEmpty());
    EXPECT_EQ (plain, inFolder);
}

TEST (IconPath, PaddingShrinksTheCallersBoundsAndTheOutlineFitsThemExactly)
{
    juce::Rectangle<float> bounds (0.0f, 0.0f, 20.0f, 40.0f);
    const auto& stretched =
        getIconPath ("inline:padded/" + squareSvg, bounds, juce::RectanglePlacement::stretchToFit, 0.1f);
    EXPECT_EQ (juce::Rectangle<float> (2.0f, 2.0f, 16.0f, 36.0f), bounds);
    expectRectangle (bounds, stretched.getBounds());

    // Kept proportions: the square takes the full width and sits in the middle of the height.
    juce::Rectangle<float> again (0.0f, 0.0f, 20.0f, 40.0f);
    const auto& square = getIconPath ("inline:padded/" + squareSvg, again, fit, 0.1f);
    expectRectangle ({ 2.0f, 12.0f, 16.0f, 16.0f }, square.getBounds());

    // Padding of half the smaller side or more leaves nothing to draw in.
    juce::Rectangle<float> none (5.0f, 5.0f, 20.0f, 40.0f);
    EXPECT_TRUE (getIconPath ("inline:padded/" + squareSvg, none, fit, 0.6f).isEmpty());
    EXPECT_EQ (0.0f, none.getWidth());
    EXPECT_EQ (16.0f, none.getHeight());
}

TEST (IconPath, OneEntryPerKeyRebuiltOnlyWhenBoundsPlacementOrTextChange)
{
    const auto key = "inline:shape/" + squareSvg;
    juce::Rectangle<float> bounds (0.0f, 0.0f, 10.0f, 10.0f);
    const auto& first = getIconPath (key, bounds, fit, 0.0f);
    const auto firstOutline = first;
    const auto& second = getIconPath (key, bounds, fit, 0.0f);
    EXPECT_EQ (&first, &second);
    EXPECT_EQ (firstOutline, second);

    // Any other bounds, however close, refit the same entry in place.
    juce::Rectangle<float> nudged (0.0f, 0.0f, 10.001f, 10.0f);
    const auto& refitted = getIconPath (key, nudged, juce::RectanglePlacement::stretchToFit, 0.0f);
    EXPECT_EQ (&first, &refitted);
    expectRectangle (nudged, first.getBounds());

    juce::Rectangle<float> wide (0.0f, 0.0f, 40.0f, 10.0f), wideAgain = wide;
    const auto stretched = getIconPath (key, wide, juce::RectanglePlacement::stretchToFit, 0.0f).getBounds();
    const auto centred = getIconPath (key, wideAgain, fit, 0.0f).getBounds();
    expectRectangle ({ 0.0f, 0.0f, 40.0f, 10.0f }, stretched);
    expectRectangle ({ 15.0f, 0.0f, 10.0f, 10.0f }, centred);

    // Same name, other text: the cached square is not handed out for a circle.
    juce::Rectangle<float> square (0.0f, 0.0f, 10.0f, 10.0f), circle = square;
    const auto squareOutline = getIconPath (key, square, fit, 0.0f);
    const auto& circleOutline = getIconPath ("inline:shape/" + circleSvg, circle, fit, 0.0f);
    EXPECT_NE (squareOutline, circleOutline);
    EXPECT_FALSE (circleOutline.contains (0.5f, 0.5f));
    EXPECT_TRUE (squareOutline.contains (0.5f, 0.5f));
}

struct Sample
{
    int x, y;
    bool covered;
};

struct RenderCase
{
    const char* name;
    juce::String key;
    std::vector<Sample> samples;
};

TEST (IconPath, FilledOutlineCoversTheIconsShapeOnly)
{
    const RenderCase cases[] = {
        // The ring, the hands' joint, the hand pointing up, the hand pointing right, the empty face below and
        // left of the hands, and a corner outside the ring.
        { "clock",
          IconKeys::clock,
          { { 32, 2, true },
            { 32, 32, true },
            { 32, 20, true },
            { 44, 32, true },
            { 32, 48, false },
            { 17, 32, false },
            { 1, 1, false } } },
        // The bow, the hole inside it, the end of the shaft at the lower left and the space above the shaft.
        { "key", IconKeys::loginKey, { { 44, 6, true }, { 44, 18, false }, { 5, 58, true }, { 8, 8, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image image (juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
        juce::Rectangle<float> bounds (0.0f, 0.0f, 64.0f, 64.0f);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.fillPath (getIconPath (c.key, bounds, fit, 0.0f));
        }
        for (const auto& s : c.samples)
        {
            SCOPED_TRACE (juce::String (s.x) + ", " + juce::String (s.y));
            EXPECT_EQ (s.covered ? 255 : 0, image.getPixelAt (s.x, s.y).getAlpha());
        }
    }
}
} // namespace
