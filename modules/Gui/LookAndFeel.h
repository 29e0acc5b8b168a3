// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/LookAndFeelWithFonts.h"
#include "Gui/Modal.h"

#include <functional>

namespace Talvo
{
/** The look-and-feel every view of the UI module draws with: JUCE's dark V4 scheme with all text in the embedded
    Inter typeface chosen by weight (300 to 700, 500 being the default text weight), a dark slate colour scheme
    around the base colour (33, 42, 48), and flat rounded widgets. Constructing one also sets the process-wide
    minimum horizontal scale of fitted text to 1.0, so fitted text is never squeezed sideways.
    Message thread only: font lookups insert entries for weights never asked before. The embedded typefaces are made
    on the first use of their weight (from any thread, as JUCE's typeface lookups may come from one), so a program
    pays at start only for the weights its first frame draws. */
class LookAndFeel : public LookAndFeelWithFonts, public Modal::LookAndFeelMethods
{
public:
    enum ColourIds
    {
        toggleTrackOffColourId = 0x2000300, // the switch's track when off; towards ToggleButton::tickColourId when on
        toggleRingOnColourId = 0x2000301,   // the ring around the knob when on
        toggleRingOffColourId = 0x2000302   // and when off
    };

    /** How the fonts of one weight are adjusted: height multiplied, stretched sideways, extra kerning added. */
    struct FontAdjustment
    {
        float heightFactor = 1.0f;
        float horizontalScale = 1.0f;
        float kerning = 0.0f; // an extra kerning factor, in JUCE's sense
    };

    LookAndFeel();

    /** The font of weight 500, the module's default text weight. */
    juce::Font getFont (float height) override { return getFontForWeight (500, height); }
    using LookAndFeelWithFonts::getFont;

    /** The weight's font adjusted by the weight's FontAdjustment; a weight never registered gives JUCE's default
        font at exactly the height, which getTypefaceForFont draws in Inter. */
    juce::Font getFontForWeight (int weight, float height) override;

    /** The typeface registered for the weight, or the one of weight 400. */
    juce::Typeface::Ptr getTypefaceForWeight (int weight);

    /** Makes a typeface from font-file bytes and registers it, and a font of it, for the weight, in place of the
        embedded one. */
    void registerTypeface (int weight, const void* data, size_t size);

    /** JUCE's default sans-serif and default-style fonts resolve to Inter Regular, or Inter Bold when bold; fonts
        naming a real typeface family go to JUCE. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Widgets, drawn flat and rounded. Per-component properties, read at paint time with a default: "radius"
    // (buttons 2, combo boxes 3), "drawArrow" (combo boxes, true), "altText" (labels: shown instead of the text
    // when not empty) and "inset" (scroll bars: 2 while hot, else 4).
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                               bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                        int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /** A Talvo::Caret: it blinks only while its editor has the focus and shows. */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

    // Popup menus use the look-and-feel's own colours, not the components'. Their windows are translucent with a
    // soft shadow only where the desktop can show translucent windows; elsewhere they stay opaque and shadowless.
    void preparePopupMenuWindow (juce::Component&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& name) override;
    void drawPopupMenuColumnSeparatorWithOptions (juce::Graphics&, const juce::Rectangle<int>& bounds,
                                                  const juce::PopupMenu::Options&) override;
    int getMenuWindowFlags() override { return 0; } // no native shadow under the rounded corners
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override { return false; }
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override { return 10; }
    int getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) override { return 4; }
    int getSliderPopupPlacement (juce::Slider&) override { return juce::BubbleComponent::below; }

    /** A rounded box with its point at the middle of the edge facing the tip; JUCE's bubble when the tip is
        beside the body. */
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    /** The tooltip's text laid out in lines of balanced length up to 600 wide: a line starting with "#" is dimmed
        halfway towards the background, and every "#" is left out. */
    juce::TextLayout layoutTooltipText (const juce::String& text);
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    /** The panel filled in the modal's background colour, a header band in its accent colour with the maker's logo,
        and the modal's name as the title. */
    void drawModalBackground (juce::Graphics&, Modal&, float cornerRadius) override;

    /** A rounded button in the accent green when it is its modal's default button, else lighter than the panel;
        text and icon centred, with a dark shadow beneath while enabled. Outside any modal the corner radius is 6. */
    void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                           const juce::String& iconKey) override;

    /** Whether the module's editors and path buttons take the keyboard focus: keyboardFocusEnabled's answer, or
        false when it is not set. */
    virtual bool isKeyboardFocusEnabled();

    /** Set by an owner that wants keyboard navigation. */
    std::function<bool()> keyboardFocusEnabled;

    /** Opacity factor of disabled controls. */
    float disabledAlpha = 0.5f;

private:
    /** Makes the embedded typeface of the weight when it has not been made yet. */
    void loadEmbeddedTypeface (int weight);

    juce::CriticalSection typefaceLock; // guards fontsByWeight and the two maps below
    juce::HashMap<int, juce::Typeface::Ptr> typefaces;
    juce::HashMap<int, const char*> embeddedToLoad; // weight -> resource, until first used
    juce::HashMap<int, FontAdjustment> fontAdjustments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

/** Corner flags of drawRoundedOutline and fillRoundedBox; all four rounded is 15. */
enum RoundedCorners
{
    topLeftCorner = 1,
    topRightCorner = 2,
    bottomRightCorner = 4,
    bottomLeftCorner = 8,
    allCorners = 15
};

/** The colour as a disabled widget shows it: same hue and alpha, saturation 0, brightness × 0.375. */
juce::Colour greyed (juce::Colour);

/** Strokes an outline of the thickness around the area, rounding the flagged corners by cornerSize; a plain
    rectangle when cornerSize < 0.1 or no corner is flagged. A rounded outline is stroked on its centre line, so
    the area is first moved in by half the thickness on every side (changed in place for the caller). Nothing
    for a transparent colour or a thickness below 0.01. */
void drawRoundedOutline (juce::Graphics&, juce::Rectangle<float>& area, float cornerSize, juce::Colour colour,
                         float thickness, int cornerFlags);

/** Fills the area with a vertical gradient from top to bottom (one colour when they are equal), rounding the
    flagged corners, then outlines it with drawRoundedOutline. */
void fillRoundedBox (juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour top, juce::Colour bottom,
                     float cornerSize, juce::Colour outline, float outlineThickness, int cornerFlags);

/** Draws the text in the current font, wrapped at spaces and hyphens (or inside a word wider than the area), lines
    lineSpacing × the font's ascent apart, placed by the justification. The lines are taken off the top of the
    area, which the caller gets back changed. */
void drawWrappedText (juce::Graphics&, const juce::String& text, juce::Rectangle<float>& area, juce::Justification,
                      float lineSpacing);
} // namespace Talvo
