// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/MarkdownItem.h"

namespace Talvo
{
namespace
{
    constexpr int listColumn = 14;    // the indent of a list item, and the width of its bullet column
    constexpr int blankWidth = 7;     // pixels of indent per leading space; a tab counts as four
    constexpr int minimumHeight = 15; // of a text row, as of a rule or a blank line

    int headingLevel (const juce::String& line)
    {
        if (line.startsWith ("# "))
            return 1;
        if (line.startsWith ("## "))
            return 2;
        if (line.startsWith ("### "))
            return 3;
        return 0;
    }

    int leadingBlanks (const juce::String& line)
    {
        int blanks = 0;

        for (auto c = line.getCharPointer(); ! c.isEmpty(); ++c)
        {
            if (*c == '\t')
                blanks += 4;
            else if (*c == ' ')
                blanks += 1;
            else
                break;
        }

        return blanks;
    }

    juce::String bulletOf (const juce::String& line)
    {
        const auto marker = line.trim().upToFirstOccurrenceOf (" ", false, false);
        return marker == "*" || marker == "-" ? juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa2")) : marker;
    }
} // namespace

void MarkdownViewerComponent::Style::appendStyledRun (juce::AttributedString& target, juce::String line) const
{
    auto add = [&] (const juce::String& text, juce::Colour colour, float height)
    { target.append (text, font.withHeight (height), colour); };

    switch (headingLevel (line))
    {
        case 1: add (trimCharacters (line, "# "), heading1Colour, heading1Height); break;
        case 2: add (trimCharacters (line, "# "), heading2Colour, heading2Height); break;
        case 3: add (trimCharacters (line, "# "), heading3Colour, heading3Height); break;
        default: add (trimCharacters (line, "\t "), textColour, textHeight); break;
    }
}

bool isMarkdownListItem (juce::String line)
{
    line = trimCharacters (line, "\t ");

    // A marker alone ("-") is no list item: only a marker with a following space is.
    if (line.length() >= 2 && juce::String ("*-+").containsChar (line[0]) && line[1] == ' ')
        return true;

    return line.isNotEmpty() && juce::CharacterFunctions::isDigit (line[0]);
}

juce::String trimCharacters (juce::String text, juce::StringRef characters)
{
    return text.trimCharactersAtStart (characters).trimCharactersAtEnd (characters);
}

std::unique_ptr<MarkdownItem> parseMarkdown (const MarkdownViewerComponent::Style& style, juce::String text, int width)
{
    return std::make_unique<MarkdownGroup> (style, text.removeCharacters ("\r"), width);
}

//==============================================================================
MarkdownGroup::MarkdownGroup (const MarkdownViewerComponent::Style& style, const juce::String& text, int width)
    : layoutWidth (width)
{
    items.push_back (std::make_unique<MarkdownItem>());

    // No quote characters: every line feed breaks, so "\n\n" gives an empty line and a final "\n" a final one.
    for (const auto& line : juce::StringArray::fromTokens (text, "\n", ""))
    {
        if (line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___"))
            items.push_back (std::make_unique<MarkdownLine> (style, width));
        else if (line.trim().isNotEmpty())
            items.push_back (std::make_unique<MarkdownText> (style, line, width, *items.back()));
        else
            items.push_back (std::make_unique<MarkdownVSpace>());
    }
}

void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float> area) const
{
    for (const auto& item : items)
    {
        const auto itemArea = area.removeFromTop ((float) item->getHeight());

        // A long document paints only the rows in view.
        if (! itemArea.isEmpty() && g.clipRegionIntersects (itemArea.getSmallestIntegerContainer()))
            item->draw (g, itemArea);
    }
}

int MarkdownGroup::getHeight() const
{
    int height = 0;

    for (const auto& item : items)
        height += item->getHeight();

    return height;
}

juce::String MarkdownGroup::getPlainText() const
{
    juce::String text;

    for (const auto& item : items)
        text << item->getPlainText();

    return text;
}

//==============================================================================
MarkdownText::MarkdownText (const MarkdownViewerComponent::Style& style, const juce::String& line, int width,
                            const MarkdownItem& previous)
    : layoutWidth (width)
{
    const bool isListItem = isMarkdownListItem (line);

    // A line that is no list item right after a text line continues it: it lines up with that line's text.
    if (auto* previousText = dynamic_cast<const MarkdownText*> (&previous); previousText != nullptr && ! isListItem)
    {
        bulletWidth = previousText->bulletWidth;
        indent = previousText->indent;
    }
    else
    {
        bulletWidth = isListItem ? listColumn : 0;
        indent = (isListItem ? listColumn : 0) + blankWidth * leadingBlanks (line);
    }

    const int level = headingLevel (line);

    if (level > 0)
    {
        const size_t which = level == 1 ? 0 : 1;
        spaceAbove = style.spaceAbove[which];
        spaceBelow = style.spaceBelow[which];
    }

    if (isListItem)
    {
        const auto bullet = bulletOf (line);

        // A bullet wider than its column ("12.", "2024") widens the column to its own width and a space, so
        // that it never runs into the item's text.
        const auto bulletFont = style.font.withHeight (style.textHeight);
        const auto bulletTextWidth = bulletFont.getStringWidthFloat (bullet);

        if (bulletTextWidth > (float) bulletWidth)
            bulletWidth = juce::roundToInt (std::ceil (bulletTextWidth + bulletFont.getStringWidthFloat (" ")));

        juce::AttributedString bulletRun;
        bulletRun.setLineSpacing (style.lineSpacing);
        style.appendStyledRun (bulletRun, bullet);
        bulletLayout.createLayout (bulletRun, (float) bulletWidth);
    }

    plainText = level > 0 ? trimCharacters (line, "# ") : trimCharacters (line, "\t ");

    if (isMarkdownListItem (plainText))
        plainText = plainText.fromFirstOccurrenceOf (" ", false, false);

    juce::AttributedString textRun;
    textRun.setLineSpacing (style.lineSpacing);
    textRun.setJustification (juce::Justification::horizontallyJustified);
    // A numbered item without a space ("12") is all bullet: its text is empty rather than a second copy.
    style.appendStyledRun (textRun, isListItem ? line.trim().fromFirstOccurrenceOf (" ", false, false) : line);
    textLayout.createLayout (textRun, (float) (layoutWidth - indent - bulletWidth));
}

int MarkdownText::getHeight() const
{
    return juce::jmax ((int) textLayout.getHeight(), minimumHeight) + spaceAbove + spaceBelow;
}

void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float> area) const
{
    // Rectangle's removeFrom... never take more than there is.
    area.removeFromTop ((float) spaceAbove);
    area.removeFromBottom ((float) spaceBelow);
    area.removeFromLeft ((float) indent);

    if (bulletWidth > 0)
        bulletLayout.draw (g, area.removeFromLeft ((float) bulletWidth));

    textLayout.draw (g, area);
}

//==============================================================================
void MarkdownLine::draw (juce::Graphics& g, juce::Rectangle<float> area) const
{
    g.setColour (style.ruleColour);
    g.fillRect (area.getX(), (float) (int) (area.getY() + area.getHeight() / 2.0f), area.getWidth(), 1.0f);
}
} // namespace Talvo
