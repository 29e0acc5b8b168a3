// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/MarkdownViewerComponent.h"

#include "Gui/MarkdownItem.h"

namespace Talvo
{
namespace
{
    // Applied before the margins come off: with a margin of 20, text is laid out at least 160
    // pixels wide.
    constexpr int minimumContentWidth = 200;

    /** The document's plain text as a read-only value, read afresh on every request. */
    class MarkdownValueInterface : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit MarkdownValueInterface (const MarkdownViewerComponent::Content& c) : content (c) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return content.getPlainText(); }
        void setValueAsString (const juce::String&) override {}

    private:
        const MarkdownViewerComponent::Content& content; // the viewer's member: outlives its handler
    };

    class MarkdownTextAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        MarkdownTextAccessibilityHandler (MarkdownViewerComponent& viewer,
                                          const MarkdownViewerComponent::Content& content)
            : juce::AccessibilityHandler (viewer, juce::AccessibilityRole::staticText, {},
                                          { std::make_unique<MarkdownValueInterface> (content) })
        {
        }
    };
} // namespace

//==============================================================================
MarkdownViewerComponent::Content::Content() = default;
MarkdownViewerComponent::Content::~Content() = default;

// Width 388 with margin 20 gives a layout width of 348, and the component is sized back to 388.
// Widths below the minimum, even negative ones, are raised to it first.
void MarkdownViewerComponent::Content::update (int width)
{
    const int layoutWidth = juce::jmax (width, minimumContentWidth) - 2 * margin;
    // Rule items keep a reference to the style passed here, so it must be this member, which
    // outlives root, and not a temporary.
    root = parseMarkdown (style, text, layoutWidth);
    setSize (root->getWidth() + 2 * margin, root->getHeight() + 2 * margin);
    // setSize does nothing when the size stays the same, yet the text or colours may have changed.
    repaint();
}

void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
{
    if (root == nullptr)
        return;

    const auto area = getLocalBounds().reduced (margin); // never below zero in size
    // Keeps rows out of the margin; the group also tests its rows against this clip to skip those
    // out of view.
    g.reduceClipRegion (area);
    root->draw (g, area.toFloat());
}

juce::String MarkdownViewerComponent::Content::getPlainText() const
{
    return root != nullptr ? root->getPlainText() : juce::String();
}

//==============================================================================
MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& text) : juce::Viewport (juce::String())
{
    setColour (backgroundColourId, juce::Colours::black.withAlpha (0.5f));
    // False because content is a member: the viewport must not delete it.
    setViewedComponent (&content, false);
    setScrollBarsShown (true, false);
    // The viewport takes the focus instead of its content, so that the scrolling keys reach it.
    content.setWantsKeyboardFocus (false);
    setWantsKeyboardFocus (true);
    content.text = text;
    // The viewer has no size yet, so this lays out at the minimum width; resized does it again at
    // the real one.
    updateLayout();
    setScrollBarThickness (12);
}

MarkdownViewerComponent::~MarkdownViewerComponent()
{
    // Letting go of the content changes the visible area: the owner, already on its way out, hears nothing of it.
    onScroll = nullptr;
    // Members are destroyed before the Viewport base, so the content is detached while both still
    // exist.
    setViewedComponent (nullptr, false);
}

void MarkdownViewerComponent::setText (const juce::String& newText)
{
    content.text = newText;
    updateLayout();
}

void MarkdownViewerComponent::setStyle (const Style& newStyle)
{
    // Assigned in place: rule items of the old layout still refer to this object until the layout
    // is replaced.
    content.style = newStyle;
    updateLayout();
}

void MarkdownViewerComponent::updateLayout()
{
    // The bar's width comes off whether or not the bar is showing, so its appearance never rewraps
    // the text.
    content.update (getWidth() - getScrollBarThickness());
}

void MarkdownViewerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (backgroundColourId));

    if (content.style.cornerRadius <= 0.0f)
        g.fillAll();
    else
        g.fillRoundedRectangle (getLocalBounds().toFloat(), content.style.cornerRadius);
}

void MarkdownViewerComponent::resized()
{
    juce::Viewport::resized();
    updateLayout();
}

void MarkdownViewerComponent::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (! onScroll)
        return;

    auto& bar = getVerticalScrollBar();
    const double scrollable = bar.getMaximumRangeLimit() - bar.getCurrentRangeSize();
    // A 1000 pixel document in a 400 pixel view can scroll by 600, so a start of 300 reports 0.5.
    // The test also avoids dividing by zero when nothing can scroll.
    onScroll (scrollable > 0.0 ? bar.getCurrentRangeStart() / scrollable : 0.0);
}

std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
{
    return std::make_unique<MarkdownTextAccessibilityHandler> (*this, content);
}
} // namespace Talvo
