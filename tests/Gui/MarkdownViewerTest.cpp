// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/MarkdownItem.h"
#include "Gui/MarkdownViewerComponent.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Talvo;

namespace
{
// Checks how Markdown text becomes rows of items and how the viewer sizes, scrolls, paints and
// reads out those rows. The parse tests hand a string, a style and a width to parseMarkdown, then
// cast the returned root to a group whose item 0 is empty, so source line n is item n. Expected
// text is laid out with the style's own font and compared glyph by glyph, which keeps the results
// independent of the installed font. The viewer tests size a component first, because its content
// is laid out for the width left beside the scroll bar, and compare its height with a direct
// parse.
constexpr int layoutWidth = 400;
const juce::String bulletDot = juce::CharPointer_UTF8 ("\xe2\x80\xa2");

// Walks lines, then runs, then glyphs, and keeps just the glyph codes. Equal results therefore say
// nothing of colour, font height or line breaks, which the tests check on their own.
std::vector<int> glyphsOf (const juce::TextLayout& layout)
{
    std::vector<int> glyphs;

    for (const auto& line : layout)
        for (const auto* run : line.runs)
            for (const auto& glyph : run->glyphs)
                glyphs.push_back (glyph.glyphCode);

    return glyphs;
}

/** The glyphs that the given text gives in the style's plain-text run or heading run, at the given width: what the
    item must show, whatever the font turns characters into. */
std::vector<int> expectedGlyphs (const juce::String& shown, const juce::Font& font, float width)
{
    // One run in one font; the white is arbitrary, since glyphsOf drops the colour.
    juce::AttributedString run;
    run.append (shown, font, juce::Colours::white);
    juce::TextLayout layout;
    layout.createLayout (run, width);
    return glyphsOf (layout);
}

/** 'T' for a text line, 'L' for a rule, 'V' for a blank line, after the group's leading empty item. */
juce::String kindsOf (const MarkdownGroup& group)
{
    juce::String kinds;

    for (size_t i = 1; i < group.getItems().size(); ++i)
    {
        // An item of some other type gives "?", which no expected string holds, so it fails the
        // comparison instead of being skipped.
        const auto* item = group.getItems()[i].get();
        kinds << (dynamic_cast<const MarkdownText*> (item) != nullptr     ? "T"
                  : dynamic_cast<const MarkdownLine*> (item) != nullptr   ? "L"
                  : dynamic_cast<const MarkdownVSpace*> (item) != nullptr ? "V"
                                                                          : "?");
    }

    return kinds;
}

// Needs a non-null root. The reference points into what root owns, so the caller must keep the
// unique_ptr alive while it uses the group. A root of another type throws std::bad_cast, which
// fails the test.
const MarkdownGroup& asGroup (const std::unique_ptr<MarkdownItem>& root)
{
    return dynamic_cast<const MarkdownGroup&> (*root);
}

// A wrong index throws from at() and a wrong item type throws from the cast, so a mistaken
// expectation fails the test instead of reading stray memory.
const MarkdownText& textAt (const MarkdownGroup& group, size_t index)
{
    return dynamic_cast<const MarkdownText&> (*group.getItems().at (index));
}

// One line of input with the item it must give. Where kinds is not "T", the remaining fields go
// unread.
struct LineCase
{
    const char* input;
    const char* kinds;
    const char* shown;  // the text run's characters; null when the line is no text line
    const char* bullet; // null when the line has no bullet
    const char* plain;  // the line's plain text, without its line feed
    int level;          // 0 plain, 1 to 3 heading
    // In pixels, as is bulletWidth. The rows expect 7 for a leading space, 28 for a tab and 14
    // more for a list item: "   ---" gives 3 * 7 = 21, and "\t- nested" gives 28 + 14 = 42.
    int indent;
    int bulletWidth;
};

// Many rows sit just beyond a rule: four hashes, a hash without a space, or a hash after blanks
// stay plain text, and so does a dash with no space after it. Inline marks are shown as typed.
// "***" makes a rule even with words after it, while an indented "---" is text. Blanks alone give
// a blank row, but an empty string gives no row at all.
const LineCase lineCases[] = {
    { "# Title", "T", "Title", nullptr, "Title", 1, 0, 0 },
    { "## Section", "T", "Section", nullptr, "Section", 2, 0, 0 },
    { "### Part", "T", "Part", nullptr, "Part", 3, 0, 0 },
    { "# Title #", "T", "Title", nullptr, "Title", 1, 0, 0 },
    { "#### Four", "T", "#### Four", nullptr, "#### Four", 0, 0, 0 },
    { "#Tight", "T", "#Tight", nullptr, "#Tight", 0, 0, 0 },
    { "  # Indented", "T", "# Indented", nullptr, "# Indented", 0, 14, 0 },
    { "- dash item", "T", "dash item", "\xe2\x80\xa2", "dash item", 0, 14, 14 },
    { "* star item", "T", "star item", "\xe2\x80\xa2", "star item", 0, 14, 14 },
    { "+ plus item", "T", "plus item", "+", "plus item", 0, 14, 14 },
    { "\t- nested", "T", "nested", "\xe2\x80\xa2", "nested", 0, 42, 14 },
    { "-dash", "T", "-dash", nullptr, "-dash", 0, 0, 0 },
    { "**bold without end", "T", "**bold without end", nullptr, "**bold without end", 0, 0, 0 },
    { "_under_ [a link](https://example.com) `code`", "T", "_under_ [a link](https://example.com) `code`", nullptr,
      "_under_ [a link](https://example.com) `code`", 0, 0, 0 },
    { "   ---", "T", "---", nullptr, "---", 0, 21, 0 },
    { "*** and more", "L", nullptr, nullptr, nullptr, 0, 0, 0 },
    { "---", "L", nullptr, nullptr, nullptr, 0, 0, 0 },
    { "___", "L", nullptr, nullptr, nullptr, 0, 0, 0 },
    { " \t ", "V", nullptr, nullptr, nullptr, 0, 0, 0 },
    { "", "", nullptr, nullptr, nullptr, 0, 0, 0 },
};

// Gives each heading level and the plain text its own colour, so that a line parsed at the wrong
// level shows up in its run.
TEST (MarkdownParse, EachKindOfLineBecomesItsItem)
{
    MarkdownViewerComponent::Style style;
    style.heading1Colour = juce::Colours::red;
    style.heading2Colour = juce::Colours::green;
    style.heading3Colour = juce::Colours::blue;
    style.textColour = juce::Colours::yellow;
    // This array and the three after it are indexed by LineCase::level, so all four must keep the
    // order plain, heading 1, heading 2, heading 3.
    const juce::Colour colours[] = { style.textColour, style.heading1Colour, style.heading2Colour,
                                     style.heading3Colour };
    const float heights[] = { style.textHeight, style.heading1Height, style.heading2Height, style.heading3Height };
    const int above[] = { 0, 15, 10, 10 };
    const int below[] = { 0, 15, 10, 10 };

    for (const auto& c : lineCases)
    {
        SCOPED_TRACE (c.input);
        const auto root = parseMarkdown (style, c.input, layoutWidth);
        const auto& group = asGroup (root);
        // ASSERT leaves the whole test on a mismatch, because the code below relies on item 1
        // being a text item.
        ASSERT_EQ (juce::String (c.kinds), kindsOf (group));

        // Rules, blank rows and empty input have no text to compare.
        if (c.shown == nullptr)
            continue;

        const auto& text = textAt (group, 1);
        EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (c.plain)) + "\n", text.getPlainText());
        EXPECT_EQ (c.indent, text.getIndent());
        EXPECT_EQ (c.bulletWidth, text.getBulletWidth());
        EXPECT_EQ (above[c.level], text.getSpaceAbove());
        EXPECT_EQ (below[c.level], text.getSpaceBelow());

        // The indent and the bullet both take their width from the text: "\t- nested" leaves 400 -
        // 42 - 14 = 344 pixels.
        const auto textWidth = (float) (layoutWidth - c.indent - c.bulletWidth);
        const auto font = style.font.withHeight (heights[c.level]);
        const auto shown = expectedGlyphs (c.shown, font, textWidth);
        // Without a usable font both glyph lists would be empty and the next comparison would pass
        // without having tested anything.
        ASSERT_FALSE (shown.empty()) << "no font to lay out with";
        EXPECT_EQ (shown, glyphsOf (text.getTextLayout()));
        ASSERT_GT (text.getTextLayout().getNumLines(), 0);
        const auto& run = *text.getTextLayout().getLine (0).runs.getFirst();
        EXPECT_EQ (colours[c.level], run.colour);
        EXPECT_FLOAT_EQ (heights[c.level], run.font.getHeight());

        // The bullet has a layout of its own, in the plain text height and as wide as bulletWidth;
        // a line without one keeps that layout empty.
        if (c.bullet == nullptr)
            EXPECT_EQ (0, text.getBulletLayout().getNumLines());
        else
            EXPECT_EQ (expectedGlyphs (juce::CharPointer_UTF8 (c.bullet), style.font.withHeight (style.textHeight),
                                       (float) c.bulletWidth),
                       glyphsOf (text.getBulletLayout()));
    }
}

TEST (MarkdownParse, ListItemsAndTheTextThatFollowsThem)
{
    MarkdownViewerComponent::Style style;
    // The expected markers and their widths below are measured with this same height, so the style
    // and the font must agree.
    style.textHeight = 18.0f;
    const auto font = style.font.withHeight (style.textHeight);

    {
        SCOPED_TRACE ("a plain line right after an item lines up with its text, a blank line ends that");
        const auto root = parseMarkdown (style, "- item\ncontinued\n# heading too\n\nafter a gap", layoutWidth);
        const auto& group = asGroup (root);
        // Item 4 is the blank row, so "after a gap" is item 5.
        ASSERT_EQ (juce::String ("TTTVT"), kindsOf (group));
        // Only the sum matters, as it is where the text starts: 14 of indent and 14 of bullet for
        // "- item". How a continuation splits its 28 pixels is left open.
        EXPECT_EQ (28, textAt (group, 2).getIndent() + textAt (group, 2).getBulletWidth());
        EXPECT_EQ (0, textAt (group, 2).getBulletLayout().getNumLines()) << "a continuation has no bullet";
        EXPECT_EQ (28, textAt (group, 3).getIndent() + textAt (group, 3).getBulletWidth());
        EXPECT_EQ (0, textAt (group, 5).getIndent() + textAt (group, 5).getBulletWidth());
    }
    {
        SCOPED_TRACE ("a number with its full stop, or a year, is the bullet, and never runs into the text");
        // The year has no full stop or bracket, yet its digits alone make it a marker.
        for (const char* marker : { "1.", "12)", "2024" })
        {
            SCOPED_TRACE (marker);
            const auto root = parseMarkdown (style, juce::String (marker) + " the text\nnext line", layoutWidth);
            const auto& item = textAt (asGroup (root), 1);
            EXPECT_EQ (juce::String ("the text\n"), item.getPlainText());
            EXPECT_EQ (expectedGlyphs (marker, font, (float) item.getBulletWidth()), glyphsOf (item.getBulletLayout()));
            EXPECT_EQ (1, item.getBulletLayout().getNumLines());
            // A marker wider than its space would wrap or touch the text, so the width must be at
            // least the measured string plus one pixel, and no less than the 14 a dash gets.
            EXPECT_GE ((float) item.getBulletWidth(), font.getStringWidthFloat (marker) + 1.0f);
            EXPECT_GE (item.getBulletWidth(), 14);
            // The line after the item takes over the marker's width, so it also lines up behind a
            // wide marker such as "2024".
            EXPECT_EQ (item.getBulletWidth(), textAt (asGroup (root), 2).getBulletWidth());
        }
    }
    {
        SCOPED_TRACE ("a number alone is all bullet, not shown twice");
        const auto root = parseMarkdown (style, "12", layoutWidth);
        const auto& item = textAt (asGroup (root), 1);
        // The digits went to the bullet, which leaves just the line feed that ends a text item.
        EXPECT_EQ (juce::String ("\n"), item.getPlainText());
        EXPECT_TRUE (glyphsOf (item.getTextLayout()).empty());
        EXPECT_EQ (expectedGlyphs ("12", font, (float) item.getBulletWidth()), glyphsOf (item.getBulletLayout()));
    }
    {
        SCOPED_TRACE ("a marker without text is a plain line");
        // A sign needs text after it, and blanks do not count as text. Digits need none, so "\t7"
        // is an item, while ". x" has no digit before its full stop.
        EXPECT_FALSE (isMarkdownListItem ("-"));
        EXPECT_FALSE (isMarkdownListItem ("  *\t"));
        EXPECT_FALSE (isMarkdownListItem (""));
        EXPECT_FALSE (isMarkdownListItem (". x"));
        EXPECT_TRUE (isMarkdownListItem ("\t7"));
    }
}

TEST (MarkdownParse, DocumentHeightsAndPlainText)
{
    MarkdownViewerComponent::Style style;
    const auto text = juce::String ("# Title\n---\n\nSome text\n");

    const auto root = parseMarkdown (style, text, layoutWidth);
    const auto& group = asGroup (root);
    ASSERT_EQ (juce::String ("TLVTV"), kindsOf (group)) << "a final line feed gives a final blank row";

    const auto& heading = textAt (group, 1);
    // Space above, text, space below. The text counts for at least 15 pixels, so a small font
    // cannot make the row lower than a blank one.
    EXPECT_EQ (15 + juce::jmax ((int) heading.getTextLayout().getHeight(), 15) + 15, heading.getHeight());
    EXPECT_EQ (15, group.getItems()[2]->getHeight());
    EXPECT_EQ (15, group.getItems()[5]->getHeight());
    // The rows stack without gaps, and the empty item at the front adds no height.
    EXPECT_EQ (heading.getHeight() + 15 + 15 + textAt (group, 4).getHeight() + 15, group.getHeight());
    EXPECT_EQ (layoutWidth, group.getWidth());
    // A text item ends in one line feed, while a rule or a blank row gives two. After "Title\n"
    // come four for the rule and the blank row, and the last blank row adds two after "Some
    // text\n".
    EXPECT_EQ (juce::String ("Title\n\n\n\n\nSome text\n\n\n"), group.getPlainText());

    // Windows line ends must give neither extra rows nor stray characters in the text.
    const auto withCarriageReturns = parseMarkdown (style, text.replace ("\n", "\r\n"), layoutWidth);
    EXPECT_EQ (juce::String ("TLVTV"), kindsOf (asGroup (withCarriageReturns)));
    EXPECT_EQ (group.getHeight(), withCarriageReturns->getHeight());
    EXPECT_EQ (group.getPlainText(), withCarriageReturns->getPlainText());

    // Empty text still returns a root, so callers can ask its height without a null check.
    const auto empty = parseMarkdown (style, {}, layoutWidth);
    EXPECT_EQ (0, empty->getHeight());
    EXPECT_EQ (juce::String (""), empty->getPlainText());
}

TEST (MarkdownParse, VeryLongLinesWrapOrOverflowWithoutHarm)
{
    MarkdownViewerComponent::Style style;
    juce::String words;

    for (int i = 0; i < 3000; ++i)
        words << "word" << i << ' ';

    const auto wrapped = parseMarkdown (style, words, layoutWidth);
    const auto& line = textAt (asGroup (wrapped), 1);
    EXPECT_GT (line.getTextLayout().getNumLines(), 100);
    // A plain line has no space above or below, so its height is that of its wrapped text, cut to
    // whole pixels.
    EXPECT_EQ ((int) line.getTextLayout().getHeight(), line.getHeight());

    // With no place to break, the word stays on one line and runs past the width instead of being
    // split.
    const auto unbroken = parseMarkdown (style, juce::String::repeatedString ("x", 20000), layoutWidth);
    EXPECT_EQ (1, textAt (asGroup (unbroken), 1).getTextLayout().getNumLines());

    // Drawing clips both to the image.
    juce::Image image (juce::Image::ARGB, layoutWidth, 300, true);
    juce::Graphics g (image);
    wrapped->draw (g, image.getBounds().toFloat());
    unbroken->draw (g, image.getBounds().toFloat());
}

//==============================================================================
TEST (MarkdownViewer, LaysOutForItsWidth)
{
    MarkdownViewerComponent viewer ("# Licence\n\n- one\n- two\n");
    EXPECT_EQ (12, viewer.getScrollBarThickness());
    EXPECT_TRUE (viewer.getWantsKeyboardFocus());
    EXPECT_FALSE (viewer.getContent().getWantsKeyboardFocus());
    EXPECT_EQ (&viewer.getContent(), viewer.getViewedComponent());

    // The content keeps a margin of 20 pixels on each side, so the text is parsed 40 narrower and
    // the height is 40 more. Style and text are read at the time of the call, so the result
    // follows later changes.
    const auto expectedHeight = [&] (int width)
    { return parseMarkdown (viewer.getContent().style, viewer.getContent().text, width - 40)->getHeight() + 40; };

    // The scroll bar takes 12 of the 412 pixels, and the margins take 40 of the 400 that are left.
    viewer.setSize (412, 300);
    EXPECT_EQ (400, viewer.getContent().getWidth());
    EXPECT_EQ (360, viewer.getContent().getRoot()->getWidth());
    EXPECT_EQ (expectedHeight (400), viewer.getContent().getHeight());

    // 150 - 12 = 138 is under the minimum, so the content becomes wider than the view, yet no
    // horizontal scroll bar may appear.
    viewer.setSize (150, 100);
    EXPECT_EQ (200, viewer.getContent().getWidth()) << "never laid out narrower than 200 pixels";
    EXPECT_EQ (expectedHeight (200), viewer.getContent().getHeight());
    EXPECT_FALSE (viewer.getHorizontalScrollBar().isVisible());

    auto style = viewer.getContent().style;
    // The component is not resized between here and the check, so setStyle itself must lay the
    // content out again.
    const int before = viewer.getContent().getHeight();
    style.textHeight = 40.0f;
    viewer.setStyle (style);
    EXPECT_GT (viewer.getContent().getHeight(), before);

    viewer.setText ({});
    EXPECT_EQ (200, viewer.getContent().getWidth());
    // Just the two margins, as an empty document has no height.
    EXPECT_EQ (40, viewer.getContent().getHeight());
    EXPECT_EQ (juce::String (""), viewer.getContent().getPlainText());
}

TEST (MarkdownViewer, ReportsTheScrollProportion)
{
    juce::String text;

    for (int i = 0; i < 100; ++i)
        text << "Line " << i << "\n";

    MarkdownViewerComponent viewer (text);
    viewer.setSize (300, 200);
    std::vector<double> seen;
    // Set after the first layout, so the list holds only what the calls below report.
    viewer.onScroll = [&] (double proportion) { seen.push_back (proportion); };

    const int scrollable = viewer.getContent().getHeight() - viewer.getViewHeight();
    // The division below needs a document taller than the view.
    ASSERT_GT (scrollable, 0);
    viewer.setViewPosition (0, scrollable / 2);
    ASSERT_FALSE (seen.empty());
    // The position is a whole pixel, so the halving is done in integers first: with 1501 to
    // scroll, the view goes to 750 and the proportion is 750 / 1501, not 0.5.
    EXPECT_NEAR ((double) (scrollable / 2) / scrollable, seen.back(), 1e-9);
    viewer.setViewPosition (0, scrollable);
    EXPECT_DOUBLE_EQ (1.0, seen.back());

    // The new content fits the view, so the distance to scroll is no longer positive and the
    // report must be 0.
    viewer.setText ("short");
    EXPECT_DOUBLE_EQ (0.0, seen.back()) << "a document that fits never divides by zero";
}

TEST (MarkdownViewer, CallsItsOwnerNoMoreOnceItGoes)
{
    juce::String text;
    for (int i = 0; i < 100; ++i)
        text << "Line " << i << "\n";

    // The owner's members go before the viewer it holds: a call from the viewer's destructor reaches freed state.
    int callsWhileGoing = 0;
    // Turned on just before the scope ends, so that only calls made while the viewer is destroyed
    // are counted. Both variables live outside that scope, so such a call could still reach them.
    bool going = false;
    {
        MarkdownViewerComponent viewer (text);
        viewer.setSize (300, 200);
        // Away from the top, so that a position reset during destruction would have something to
        // report.
        viewer.setViewPosition (0, 100);
        viewer.onScroll = [&] (double) { callsWhileGoing += going ? 1 : 0; };
        going = true;
    }
    EXPECT_EQ (0, callsWhileGoing);
}

TEST (MarkdownViewer, PaintsBackgroundRuleAndRoundedCorners)
{
    MarkdownViewerComponent viewer ("---");
    viewer.setColour (MarkdownViewerComponent::backgroundColourId, juce::Colours::blue);
    auto style = viewer.getContent().style;
    style.ruleColour = juce::Colours::red;
    viewer.setStyle (style);
    // Leaves 212 - 12 = 200 pixels for the content, so the rule runs between the margins, from x =
    // 20 to 180.
    viewer.setSize (212, 100);

    const auto square = viewer.createComponentSnapshot (viewer.getLocalBounds());
    EXPECT_EQ (juce::Colours::blue, square.getPixelAt (0, 0));
    // The rule's row starts below the 20 pixel margin and is 15 high, so its middle is 7 pixels
    // down.
    EXPECT_EQ (juce::Colours::red, square.getPixelAt (100, 20 + 7)) << "the rule sits halfway down its row";
    EXPECT_EQ (juce::Colours::blue, square.getPixelAt (100, 20 + 3));
    EXPECT_EQ (juce::Colours::blue, square.getPixelAt (10, 20 + 7)) << "the rule keeps to the margin";

    style.cornerRadius = 8.0f;
    viewer.setStyle (style);
    const auto rounded = viewer.createComponentSnapshot (viewer.getLocalBounds());
    // The corner pixel lies outside the curve and must stay transparent, while the middle of the
    // view keeps its background.
    EXPECT_EQ (0, rounded.getPixelAt (0, 0).getAlpha());
    EXPECT_EQ (juce::Colours::blue, rounded.getPixelAt (100, 50));
}

TEST (MarkdownViewer, OffersItsTextToAccessibility)
{
    MarkdownViewerComponent viewer ("# Terms\n- first\n***\nlast");
    viewer.setSize (300, 200);
    viewer.addToDesktop (0); // a handler exists only for a component in a window
    auto* handler = viewer.getAccessibilityHandler();
    ASSERT_NE (nullptr, handler);
    EXPECT_EQ (juce::AccessibilityRole::staticText, handler->getRole());

    auto* value = handler->getValueInterface();
    ASSERT_NE (nullptr, value);
    EXPECT_TRUE (value->isReadOnly());
    // The markers are left out, and "***" gives two line feeds between "first\n" and "last\n".
    EXPECT_EQ (juce::String ("Terms\nfirst\n\n\nlast\n"), value->getCurrentValueAsString());
    // The interface is read-only, so this call must change nothing.
    value->setValueAsString ("changed");
    EXPECT_EQ (juce::String ("Terms\nfirst\n\n\nlast\n"), value->getCurrentValueAsString());

    viewer.setText ("new");
    // Asked through the interface obtained before setText, so the value must be read from the
    // current content and not from a copy made earlier.
    EXPECT_EQ (juce::String ("new\n"), value->getCurrentValueAsString());
    viewer.removeFromDesktop();
}
} // namespace
