// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/LookAndFeel.h"

#include "Core/EmbeddedResources.h"

namespace Talvo
{
namespace
{
const juce::Colour slate { 33, 42, 48 };
const juce::Colour smoke = juce::Colours::whitesmoke;
const juce::Colour cornflower = juce::Colours::cornflowerblue;
const juce::Colour aliceBlue = juce::Colours::aliceblue;

// Colour ids of the module's own widgets whose defaults this look-and-feel sets.
enum WidgetColourIds
{
    focusRingColourId = 0x2130000, // the focus highlighter's ring, inner and outer ring
    focusInnerRingColourId = 0x2130001,
    focusOuterRingColourId = 0x2130002,
    pathButtonIconColourId = 0x3000300, // the path buttons: icon and background, off and on, plain and highlighted
    pathButtonIconHighlightedColourId = 0x3000301,
    pathButtonBackgroundColourId = 0x3000302,
    pathButtonBackgroundHighlightedColourId = 0x3000303,
    pathButtonIconOnColourId = 0x3000304,
    pathButtonIconOnHighlightedColourId = 0x3000305,
    pathButtonBackgroundOnColourId = 0x3000306,
    pathButtonBackgroundOnHighlightedColourId = 0x3000307,
    // juce::CodeEditorComponent's, set for whoever links the framework's extra widgets
    codeEditorBackgroundColourId = 0x1004500,
    codeEditorHighlightColourId = 0x1004502,
    codeEditorDefaultTextColourId = 0x1004503,
    codeEditorLineNumberBackgroundId = 0x1004504,
    codeEditorLineNumberTextId = 0x1004505
};

struct EmbeddedWeight
{
    int weight;
    const char* resourceName;
};

const EmbeddedWeight embeddedWeights[] = { { 300, "InterLight_ttf" },
                                           { 400, "InterRegular_ttf" },
                                           { 500, "InterMedium_ttf" },
                                           { 600, "InterSemiBold_ttf" },
                                           { 700, "InterBold_ttf" } };

// Inter sets its glyphs small for their line height and a little loose next to the platform fonts it replaces.
constexpr LookAndFeel::FontAdjustment interAdjustment { 1.10315f, 1.0f, -0.02f };
} // namespace

LookAndFeel::LookAndFeel()
{
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    for (const auto& embedded : embeddedWeights)
    {
        int size = 0;
        const auto* data = EmbeddedResources::find (embedded.resourceName, size);
        registerTypeface (embedded.weight, data, (size_t)size);
        fontAdjustments.set (embedded.weight, interAdjustment);
    }

    using namespace juce;
    const std::pair<int, Colour> colours[] = {
        { ResizableWindow::backgroundColourId, slate },
        { ComboBox::backgroundColourId, slate },
        { ComboBox::buttonColourId, slate },
        { ComboBox::outlineColourId, Colours::black },
        { ComboBox::textColourId, smoke },
        { ComboBox::arrowColourId, smoke },
        { TextButton::buttonColourId, smoke.withAlpha (0.5f) },
        { TextButton::buttonOnColourId, smoke.withAlpha (0.75f) },
        { TextButton::textColourOffId, slate },
        { TextButton::textColourOnId, slate },
        { TextEditor::textColourId, Colours::white },
        { TextEditor::highlightColourId, cornflower },
        { TextEditor::highlightedTextColourId, Colours::white },
        { TextEditor::outlineColourId, Colours::transparentBlack },
        { TextEditor::focusedOutlineColourId, cornflower },
        { focusRingColourId, cornflower },
        { focusInnerRingColourId, Colours::transparentBlack },
        { focusOuterRingColourId, Colours::transparentBlack },
        { Label::textColourId, smoke },
        { ScrollBar::backgroundColourId, Colours::black },
        { ScrollBar::thumbColourId, Colours::white.interpolatedWith (Colours::black, 0.8f) },
        { ScrollBar::trackColourId, Colours::white.interpolatedWith (Colours::black, 0.5f) },
        { BubbleComponent::backgroundColourId, slate },
        { BubbleComponent::outlineColourId, Colours::black },
        { TooltipWindow::backgroundColourId, slate },
        { TooltipWindow::textColourId, smoke },
        { TooltipWindow::outlineColourId, Colours::black.withAlpha (0.1f) },
        { PopupMenu::backgroundColourId, slate },
        { PopupMenu::textColourId, aliceBlue },
        { PopupMenu::highlightedBackgroundColourId, slate.interpolatedWith (aliceBlue, 0.2f) },
        { PopupMenu::highlightedTextColourId, aliceBlue },
        { pathButtonIconColourId, smoke.withAlpha (0.5f) },
        { pathButtonIconHighlightedColourId, smoke },
        { pathButtonBackgroundColourId, Colours::transparentBlack },
        { pathButtonBackgroundHighlightedColourId, Colours::transparentBlack },
        { pathButtonIconOnColourId, smoke.withAlpha (0.5f) },
        { pathButtonIconOnHighlightedColourId, smoke },
        { pathButtonBackgroundOnColourId, Colours::transparentBlack },
        { pathButtonBackgroundOnHighlightedColourId, Colours::transparentBlack },
        { toggleTrackOffColourId, Colours::black.withAlpha (0.8f) },
        { toggleRingOnColourId, Colours::transparentBlack },
        { toggleRingOffColourId, Colours::transparentBlack },
        { codeEditorBackgroundColourId, slate },
        { codeEditorHighlightColourId, cornflower },
        { codeEditorDefaultTextColourId, Colours::white },
        { codeEditorLineNumberBackgroundId, slate },
        { codeEditorLineNumberTextId, cornflower },
    };

    for (const auto& [id, colour] : colours)
        setColour (id, colour);
}

juce::Font LookAndFeel::getFontForWeight (int weight, float height)
{
    const auto adjustment = fontAdjustments.getReference (weight);
    return fontsByWeight.getReference (weight)
        .withHeight (height * adjustment.heightFactor)
        .withHorizontalScale (adjustment.horizontalScale)
        .withExtraKerningFactor (adjustment.kerning);
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight)
{
    return typefaces.contains (weight) ? typefaces[weight] : typefaces[400];
}

void LookAndFeel::registerTypeface (int weight, const void* data, size_t size)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    typefaces.set (weight, typeface);
    fontsByWeight.set (weight, juce::Font (typeface));
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();

    if (name == juce::Font::getDefaultSansSerifFontName() || name == juce::Font::getDefaultStyle())
        return getTypefaceForWeight (font.isBold() ? 700 : 400);

    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return getFont (juce::jmin ((float)buttonHeight * 0.6f, 16.0f));
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getFont (juce::jmin ((float)box.getHeight() * 0.85f, 12.5f));
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return getFont (14.0f);
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return getFont (14.0f);
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (getFont (label->getFont().getHeight()));
    return label;
}

bool LookAndFeel::isKeyboardFocusEnabled()
{
    return keyboardFocusEnabled ? keyboardFocusEnabled() : false;
}

juce::Colour greyed (juce::Colour colour)
{
    return juce::Colour (colour.getHue(), 0.0f, colour.getBrightness() * 0.375f, colour.getFloatAlpha());
}

void drawRoundedOutline (juce::Graphics& g, juce::Rectangle<float>& area, float cornerSize, juce::Colour colour,
                         float thickness, int cornerFlags)
{
    if (colour.isTransparent() || thickness < 0.01f)
        return;

    g.setColour (colour);

    if (cornerSize < 0.1f || cornerFlags == 0)
    {
        g.drawRect (area, thickness);
        return;
    }

    area.setBounds (area.getX() + thickness * 0.5f, area.getY() + thickness * 0.5f,
                    juce::jmax (0.0f, area.getWidth() - thickness), juce::jmax (0.0f, area.getHeight() - thickness));

    juce::Path path;
    path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
                              (cornerFlags & topLeftCorner) != 0, (cornerFlags & topRightCorner) != 0,
                              (cornerFlags & bottomLeftCorner) != 0, (cornerFlags & bottomRightCorner) != 0);
    g.strokePath (path, juce::PathStrokeType (thickness));
}

void fillRoundedBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour top, juce::Colour bottom,
                     float cornerSize, juce::Colour outline, float outlineThickness, int cornerFlags)
{
    if (! (top.isTransparent() && bottom.isTransparent()))
    {
        if (top == bottom)
            g.setColour (top);
        else
            g.setGradientFill (juce::ColourGradient::vertical (top, area.getY(), bottom, area.getBottom()));

        if (cornerSize <= 0.1f || cornerFlags == 0)
        {
            g.fillRect (area);
        }
        else
        {
            juce::Path path;
            path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize,
                                      cornerSize, (cornerFlags & topLeftCorner) != 0,
                                      (cornerFlags & topRightCorner) != 0, (cornerFlags & bottomLeftCorner) != 0,
                                      (cornerFlags & bottomRightCorner) != 0);
            g.fillPath (path);
        }
    }

    auto outlineArea = area;
    drawRoundedOutline (g, outlineArea, cornerSize - 0.5f * outlineThickness, outline, outlineThickness, cornerFlags);
}

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                      juce::Justification justification, float lineSpacing)
{
    const auto font = g.getCurrentFont();

    if (font.getStringWidthFloat (text) < area.getWidth())
    {
        g.drawText (text, area, justification, false);
        return;
    }

    juce::StringArray lines;
    juce::String line;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (line.isNotEmpty() && font.getStringWidthFloat (line + juce::String::charToString (c)) >= area.getWidth())
        {
            // After the last space or hyphen; a word wider than the area breaks where it overflows.
            const auto breakAt = line.lastIndexOfAnyOf (" -");
            const auto end = breakAt < 0 ? line.length() : breakAt + 1;
            lines.add (line.substring (0, end).trim());
            line = line.substring (end);
        }

        line << juce::String::charToString (c);
    }

    lines.add (line);

    const auto lineHeight = font.getAscent() * lineSpacing;
    const auto total = lineHeight * (float)lines.size();

    if (justification.testFlags (juce::Justification::verticallyCentred))
    {
        area.setY (area.getY() + (area.getHeight() - total) * 0.5f);
        area.setHeight (total);
    }
    else if (justification.testFlags (juce::Justification::bottom))
    {
        const auto t = juce::jmin (total, area.getHeight());
        area.setY (area.getY() + area.getHeight() - t);
        area.setHeight (t);
    }
    else if (justification.testFlags (juce::Justification::top))
    {
        area.setHeight (juce::jmin (total, area.getHeight()));
    }

    const auto horizontal =
        juce::Justification (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);

    for (const auto& l : lines)
        g.drawText (l, area.removeFromTop (juce::jmin (area.getHeight(), lineHeight)), horizontal, false);
}
} // namespace Talvo
