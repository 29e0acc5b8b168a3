// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace Talvo
{
class MarkdownItem;

/** A read-only, vertically scrolling viewer for a small line-based markdown dialect: three heading levels,
    bullet and numbered list items with indentation, horizontal rules, blank lines and plain lines. Each line is
    word-wrapped to the viewer's width; there is no inline markup, so asterisks, underscores, brackets and
    back-quotes inside a line are shown as they are. Every change of text, style or size lays the document out
    again. Message thread only. */
class MarkdownViewerComponent : public juce::Viewport
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x51000102 // black with alpha 0.5 unless the owner sets another
    };

    /** How the document looks. Every run is `font` at one of the heights below. */
    struct Style
    {
        juce::Colour textColour { juce::Colours::white }; // plain lines, list items, bullets
        juce::Colour heading1Colour { juce::Colours::white };
        juce::Colour heading2Colour { juce::Colours::white };
        juce::Colour heading3Colour { juce::Colours::white };
        juce::Colour ruleColour { juce::Colours::white };
        juce::Font font;
        float textHeight = 14.0f;
        float heading1Height = 30.0f;
        float heading2Height = 18.0f;
        float heading3Height = 16.0f;
        /** Pixels around a heading: the first value for level 1, the second for levels 2 and 3; the third is
            not read. */
        std::array<int, 3> spaceAbove { 15, 10, 5 };
        std::array<int, 3> spaceBelow { 15, 10, 5 };
        float lineSpacing = 0.0f;  // extra spacing of every text and bullet line
        float cornerRadius = 0.0f; // of the background; 0 or less fills the whole viewer

        /** Appends one line in its style: "# ", "## " and "### " start a heading, shown without the hashes
            and spaces at either end; any other text is shown without the tabs and spaces at either end. */
        void appendStyledRun (juce::AttributedString& target, juce::String line) const;
    };

    /** The laid-out document, drawn inside a margin; the viewport shows it but does not own it. */
    class Content : public juce::Component
    {
    public:
        Content();
        ~Content() override;

        /** Lays the document out again for a viewer content width (never narrower than 200 pixels), replacing
            the whole item tree, and sizes this component to it. */
        void update (int width);
        void paint (juce::Graphics& g) override;

        /** The document as plain text; empty while nothing has been laid out. */
        juce::String getPlainText() const;
        const MarkdownItem* getRoot() const noexcept { return root.get(); }

        int margin = 20;
        Style style;
        juce::String text;

    private:
        std::unique_ptr<MarkdownItem> root; // always a MarkdownGroup once laid out

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    explicit MarkdownViewerComponent (const juce::String& text);
    ~MarkdownViewerComponent() override;

    void setText (const juce::String& newText);
    void setStyle (const Style& newStyle);

    const Content& getContent() const noexcept { return content; }

    /** Called whenever the visible area changes, with the vertical scroll position as a proportion from 0 (top)
        to 1 (bottom); 0 while the whole document fits in the view. */
    std::function<void (double)> onScroll;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void updateLayout();

    Content content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
};
} // namespace Talvo
