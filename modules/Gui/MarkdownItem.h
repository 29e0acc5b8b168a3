// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/MarkdownViewerComponent.h"

#include <memory>
#include <vector>

namespace Talvo
{
/** One laid-out element of a markdown document. Items are built for one layout width and never change after;
    this base draws nothing and takes no room, and also starts every group. */
class MarkdownItem
{
public:
    MarkdownItem() = default;
    virtual ~MarkdownItem() = default;

    virtual void draw (juce::Graphics&, juce::Rectangle<float> /*area*/) const {}
    virtual int getHeight() const { return 0; }
    virtual int getWidth() const { return 0; }
    virtual juce::String getPlainText() const { return {}; }

    JUCE_DECLARE_NON_COPYABLE (MarkdownItem)
};

/** A whole document: its lines stacked top to bottom. */
class MarkdownGroup : public MarkdownItem
{
public:
    /** Splits the text at line feeds and builds one item per line for the given layout width. */
    MarkdownGroup (const MarkdownViewerComponent::Style& style, const juce::String& text, int layoutWidth);

    void draw (juce::Graphics& g, juce::Rectangle<float> area) const override;
    int getHeight() const override;
    int getWidth() const override { return layoutWidth; }
    juce::String getPlainText() const override;

    const std::vector<std::unique_ptr<MarkdownItem>>& getItems() const noexcept { return items; }

private:
    const int layoutWidth;
    std::vector<std::unique_ptr<MarkdownItem>> items;
};

/** One text line: a heading, a list item with its bullet, or a plain line. */
class MarkdownText : public MarkdownItem
{
public:
    /** The previous line decides the indentation of a line that is no list item: right after a text line it
        lines up with that line's text. */
    MarkdownText (const MarkdownViewerComponent::Style& style, const juce::String& line, int layoutWidth,
                  const MarkdownItem& previous);

    void draw (juce::Graphics& g, juce::Rectangle<float> area) const override;
    int getHeight() const override;
    int getWidth() const override { return layoutWidth; }
    juce::String getPlainText() const override { return plainText + "\n"; }

    const juce::TextLayout& getBulletLayout() const noexcept { return bulletLayout; }
    const juce::TextLayout& getTextLayout() const noexcept { return textLayout; }
    int getSpaceAbove() const noexcept { return spaceAbove; }
    int getSpaceBelow() const noexcept { return spaceBelow; }
    int getBulletWidth() const noexcept { return bulletWidth; }
    int getIndent() const noexcept { return indent; }

private:
    juce::TextLayout bulletLayout, textLayout;
    juce::String plainText;
    const int layoutWidth;
    int spaceAbove = 0, spaceBelow = 0;
    int bulletWidth = 0, indent = 0;
};

/** A horizontal rule across the layout width. */
class MarkdownLine : public MarkdownItem
{
public:
    MarkdownLine (const MarkdownViewerComponent::Style& s, int width) : style (s), layoutWidth (width) {}

    void draw (juce::Graphics& g, juce::Rectangle<float> area) const override;
    int getHeight() const override { return 15; }
    int getWidth() const override { return layoutWidth; }
    juce::String getPlainText() const override { return "\n\n"; }

private:
    const MarkdownViewerComponent::Style& style; // the viewer's: the rule colour is read when drawing
    const int layoutWidth;
};

/** A blank line. */
class MarkdownVSpace : public MarkdownItem
{
public:
    int getHeight() const override { return 15; }
    juce::String getPlainText() const override { return "\n\n"; }
};

/** Lays out markdown text (carriage returns are ignored) for a layout width; the result is a MarkdownGroup. */
std::unique_ptr<MarkdownItem> parseMarkdown (const MarkdownViewerComponent::Style& style, juce::String text, int width);

/** True for a line that, without its surrounding tabs and spaces, starts with "*", "-" or "+" and a space, or
    with a decimal digit. */
bool isMarkdownListItem (juce::String line);

/** Drops every leading character that is one of the given characters, then every trailing one. */
juce::String trimCharacters (juce::String text, juce::StringRef characters);
} // namespace Talvo
