// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/LookAndFeel.h"

#include "Core/EmbeddedResources.h"
#include "Gui/Caret.h"
#include "Gui/DesktopDropshadow.h"
#include "Gui/IOSToggle.h"
#include "Gui/Icons.h"
#include "Gui/ImageEffects.h"
#include "Gui/PathButton.h"

namespace Talvo
{
namespace
{
    // The defaults in the constructor's table are built from these four colours and plain black
    // and white, so a change here reaches the widgets that table covers. The fixed colours written
    // inside the drawing methods do not follow it.
    const juce::Colour slate { 33, 42, 48 };
    const juce::Colour smoke = juce::Colours::whitesmoke;
    const juce::Colour cornflower = juce::Colours::cornflowerblue;
    const juce::Colour aliceBlue = juce::Colours::aliceblue;

    // Colour ids of the module's own widgets whose defaults this look-and-feel sets.
    enum WidgetColourIds
    {
        // A look-and-feel stores its colours by number alone, so these values must equal the ids
        // the widgets look up; a mismatch compiles and simply leaves a widget without its default.
        focusRingColourId = 0x2130000, // the focus highlighter's ring, inner and outer ring
        focusInnerRingColourId = 0x2130001,
        focusOuterRingColourId = 0x2130002,
        // juce::CodeEditorComponent's, set for whoever links the framework's extra widgets
        codeEditorBackgroundColourId = 0x1004500,
        // Spelled as numbers, these ids need no header of juce_gui_extra. They must equal the ones
        // CodeEditorComponent declares, in which 0x1004501 is not a colour set here.
        codeEditorHighlightColourId = 0x1004502,
        codeEditorDefaultTextColourId = 0x1004503,
        codeEditorLineNumberBackgroundId = 0x1004504,
        codeEditorLineNumberTextId = 0x1004505
    };

    // Pairs a font weight with the name under which EmbeddedResources::find returns its font data.
    struct EmbeddedWeight
    {
        int weight;
        const char* resourceName;
    };

    // The constructor only records these names; loadEmbeddedTypeface reads the data when a weight
    // is first asked for. The entry for 400 must stay, because getTypefaceForWeight falls back on
    // it for weights it doesn't know.
    const EmbeddedWeight embeddedWeights[] = { { 300, "InterLight_ttf" },
                                               { 400, "InterRegular_ttf" },
                                               { 500, "InterMedium_ttf" },
                                               { 600, "InterSemiBold_ttf" },
                                               { 700, "InterBold_ttf" } };

    // Inter sets its glyphs small for their line height and a little loose next to the platform fonts it replaces.
    constexpr LookAndFeel::FontAdjustment interAdjustment { 1.10315f, 1.0f, -0.02f };

    // The glyphs of the combo box arrow, the sub-menu arrow and the menu tick, in a 512-unit design space.
    const juce::Path& chevronDownGlyph()
    {
        // Built once, on the first call, and shared from then on, so callers scale it through the
        // transform they give to fillPath rather than altering the path. drawComboBox scales by
        // ascent / 512: an ascent of 10 gives an arrow about 8.6 wide and 4.9 high.
        static const juce::Path path = []
        {
            juce::Path p;
            p.startNewSubPath (441.9f, 167.3f);
            p.lineTo (422.1f, 147.5f);
            p.cubicTo (417.4f, 142.8f, 409.8f, 142.8f, 405.1f, 147.5f);
            p.lineTo (224.0f, 328.2f);
            p.lineTo (42.9f, 147.5f);
            p.cubicTo (38.2f, 142.8f, 30.6f, 142.8f, 25.9f, 147.5f);
            p.lineTo (6.1f, 167.3f);
            p.cubicTo (1.4f, 172.0f, 1.4f, 179.6f, 6.1f, 184.3f);
            p.lineTo (215.5f, 393.7f);
            p.cubicTo (220.2f, 398.4f, 227.8f, 398.4f, 232.5f, 393.7f);
            p.lineTo (441.9f, 184.3f);
            p.cubicTo (446.6f, 179.6f, 446.6f, 172.0f, 441.9f, 167.3f);
            p.closeSubPath();
            return p;
        }();
        return path;
    }

    // Fills about half the width of its 512-unit square, with the point near x = 255 and y = 256.
    // drawSubMenuArrow relies on that when it places the arrow a little short of the text column's
    // end.
    const juce::Path& chevronRightGlyph()
    {
        static const juce::Path path = []
        {
            juce::Path p;
            p.startNewSubPath (24.71f, 38.1f);
            p.lineTo (4.908f, 57.9f);
            p.cubicTo (0.222f, 62.58f, 0.222f, 70.18f, 4.908f, 74.87f);
            p.lineTo (185.6f, 256.0f);
            p.lineTo (4.908f, 437.1f);
            p.cubicTo (0.222f, 441.8f, 0.222f, 449.4f, 4.908f, 454.1f);
            p.lineTo (24.71f, 473.9f);
            p.cubicTo (29.39f, 478.6f, 36.99f, 478.6f, 41.68f, 473.9f);
            p.lineTo (251.1f, 264.5f);
            p.cubicTo (255.8f, 259.8f, 255.8f, 252.2f, 251.1f, 247.5f);
            p.lineTo (41.68f, 38.1f);
            p.cubicTo (36.99f, 33.41f, 29.39f, 33.41f, 24.71f, 38.1f);
            p.closeSubPath();
            return p;
        }();
        return path;
    }

    // Drawn by drawMenuTick at 0.8 of the menu font's ascent. Like the chevrons it is a filled
    // outline and not a stroked line, so its thickness grows with the scale.
    const juce::Path& tickGlyph()
    {
        static const juce::Path path = []
        {
            juce::Path p;
            p.startNewSubPath (435.8f, 83.47f);
            p.lineTo (172.8f, 346.5f);
            p.lineTo (76.15f, 249.9f);
            p.cubicTo (71.47f, 245.2f, 63.87f, 245.2f, 59.18f, 249.9f);
            p.lineTo (30.9f, 278.1f);
            p.cubicTo (26.21f, 282.8f, 26.21f, 290.4f, 30.9f, 295.1f);
            p.lineTo (164.3f, 428.5f);
            p.cubicTo (169.0f, 433.2f, 176.6f, 433.2f, 181.3f, 428.5f);
            p.lineTo (481.1f, 128.7f);
            p.cubicTo (485.8f, 124.0f, 485.8f, 116.4f, 481.1f, 111.8f);
            p.lineTo (452.8f, 83.47f);
            p.cubicTo (448.1f, 78.78f, 440.5f, 78.78f, 435.8f, 83.47f);
            p.closeSubPath();
            return p;
        }();
        return path;
    }

    // Keeps the colour of an enabled widget and passes a disabled one's through greyed(), so the
    // widgets drawn here share one disabled look.
    juce::Colour greyedUnless (bool enabled, juce::Colour colour)
    {
        return enabled ? colour : greyed (colour);
    }
} // namespace

// Prepares the font tables first and the colour defaults second. No font is parsed here, so
// constructing the object stays cheap and a weight that is never used is never loaded.
LookAndFeel::LookAndFeel()
{
    // This is a setting of the whole process, not of this object. With a factor of 1, fitted text
    // that names no scale of its own is no longer squeezed horizontally; it wraps or is cut short
    // instead.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    for (const auto& embedded : embeddedWeights)
    {
        embeddedToLoad.set (embedded.weight, embedded.resourceName);
        fontAdjustments.set (embedded.weight, interAdjustment);
    }

    using namespace juce;
    // The "on" colours of PathButton repeat its "off" colours, so a toggled button looks the same
    // until someone overrides them. Mixes move from the first colour towards the argument: white
    // taken 0.8 of the way to black gives a resting scrollbar thumb of about 51 per channel, and
    // 0.5 a track of about 127.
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
        { PathButton::iconColourId, smoke.withAlpha (0.5f) },
        { PathButton::iconHighlightedColourId, smoke },
        { PathButton::backgroundColourId, Colours::transparentBlack },
        { PathButton::backgroundHighlightedColourId, Colours::transparentBlack },
        { PathButton::iconOnColourId, smoke.withAlpha (0.5f) },
        { PathButton::iconOnHighlightedColourId, smoke },
        { PathButton::backgroundOnColourId, Colours::transparentBlack },
        { PathButton::backgroundOnHighlightedColourId, Colours::transparentBlack },
        { toggleTrackOffColourId, Colours::black.withAlpha (0.8f) },
        { toggleRingOnColourId, Colours::transparentBlack },
        { toggleRingOffColourId, Colours::transparentBlack },
        { codeEditorBackgroundColourId, slate },
        { codeEditorHighlightColourId, cornflower },
        { codeEditorDefaultTextColourId, Colours::white },
        { codeEditorLineNumberBackgroundId, slate },
        { codeEditorLineNumberTextId, cornflower },
    };

    // The base class has set its own defaults by now, so an entry here replaces the one with the
    // same id. Ids missing from the table, such as ToggleButton::tickColourId, which
    // drawToggleButton reads, keep the base class's value.
    for (const auto& [id, colour] : colours)
        setColour (id, colour);
}

// Returns a copy of the weight's stored font, sized and spaced by that weight's adjustment. For an
// embedded weight a height of 14 becomes 14 * 1.10315, about 15.4, with the letters 0.02 of the
// height closer together. Unlike getTypefaceForWeight it has no fallback to 400, so the weight
// should be an embedded or registered one.
juce::Font LookAndFeel::getFontForWeight (int weight, float height)
{
    const juce::ScopedLock sl (typefaceLock); // a typeface lookup on another thread may be adding this weight
    // Must come before the lookups below, since loading is what puts the weight's entry into
    // fontsByWeight.
    loadEmbeddedTypeface (weight);
    const auto adjustment = fontAdjustments.getReference (weight);
    return fontsByWeight.getReference (weight)
        .withHeight (height * adjustment.heightFactor)
        .withHorizontalScale (adjustment.horizontalScale)
        .withExtraKerningFactor (adjustment.kerning);
}

// Loads the weight if it is still pending, then looks it up. A weight that is neither embedded nor
// registered, say 900, yields the typeface for 400.
juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight)
{
    const juce::ScopedLock sl (typefaceLock);
    loadEmbeddedTypeface (weight);
    if (typefaces.contains (weight))
        return typefaces[weight];
    loadEmbeddedTypeface (400);
    return typefaces[400];
}

// Installs a typeface for a weight, both for fonts supplied by a caller and for the embedded ones.
// The adjustment of the weight is left alone, so a font that takes the place of an embedded one is
// still enlarged by 1.10315 until that entry is changed.
void LookAndFeel::registerTypeface (int weight, const void* data, size_t size)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    const juce::ScopedLock sl (typefaceLock);
    // Drops the pending embedded font of this weight; otherwise the next request would load it and
    // overwrite the typeface being registered here.
    embeddedToLoad.remove (weight);
    typefaces.set (weight, typeface);
    fontsByWeight.set (weight, juce::Font (typeface));
}

// Loads an embedded font at most once, because registerTypeface takes the weight off the pending
// list. Callers may already hold typefaceLock, and registerTypeface takes it again: this relies on
// juce::CriticalSection letting the same thread enter repeatedly.
void LookAndFeel::loadEmbeddedTypeface (int weight)
{
    const juce::ScopedLock sl (typefaceLock);
    if (! embeddedToLoad.contains (weight))
        return;

    // Filled in by find together with the returned pointer; the two describe one block and go to
    // registerTypeface as a pair.
    int size = 0;
    const auto* data = EmbeddedResources::find (embeddedToLoad[weight], size);
    registerTypeface (weight, data, (size_t) size);
}

// JUCE calls this when a font needs its typeface, possibly from another thread than the one
// drawing, which is why the tables it reaches are locked. Fonts that name a family of their own
// are left to the base class.
juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();

    // Such a font asks for the default face and not a named one, so it gets ours. It can reach
    // just two weights, 700 when bold and 400 otherwise; the others are available through
    // getFontForWeight.
    if (name == juce::Font::getDefaultSansSerifFontName() || name == juce::Font::getDefaultStyle())
        return getTypefaceForWeight (font.isBold() ? 700 : 400);

    return LookAndFeel_V4::getTypefaceForFont (font);
}

// Text takes 0.6 of the button's height up to a cap of 16: a height of 20 gives 12, and from 27
// upwards it stays at 16.
juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return getFont (juce::jmin ((float) buttonHeight * 0.6f, 16.0f));
}

// Takes 0.85 of the box's height, at most 12.5, which is reached at a height of 15. drawComboBox
// and positionComboBoxText both size the arrow from this font's ascent, so changing it here keeps
// arrow and text in step.
juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getFont (juce::jmin ((float) box.getHeight() * 0.85f, 12.5f));
}

// Its ascent also sets the size of the tick and the sub-menu arrow in drawPopupMenuItem, while the
// item's text there uses weight 500. drawModalBackground enlarges it for the panel's title.
juce::Font LookAndFeel::getPopupMenuFont()
{
    return getFont (14.0f);
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return getFont (14.0f);
}

// Keeps the label the base class builds and swaps just its font, asking for the height the label
// already had. The caller takes ownership of the returned label.
juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (getFont (label->getFont().getHeight()));
    return label;
}

// Derives every state from the one background colour. Keyboard focus, including that of a child,
// raises the saturation by 1.3 where the resting state lowers it to 0.9, and disabling halves the
// alpha: the default off colour goes from 0.5 to 0.25. The component property "radius" overrides
// the corner radius of 2.
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                        bool highlighted, bool down)
{
    const auto radius = (float) button.getProperties().getWithDefault ("radius", 2.0f);
    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // Pressed wins over hovered when both are set, with a contrast of 0.2 instead of 0.05.
    if (highlighted || down)
        colour = colour.contrasting (down ? 0.2f : 0.05f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), radius);
}

// Draws the button as a sliding switch: track, knob, optional ring, then text, each over the one
// before. The track is 1.66 times as wide as it is high and the knob travels over the difference,
// so at a height of 30 the track is 49.8 wide and the knob's square moves from 0 to 19.8.
void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto enabled = button.isEnabled();
    const auto colourOf = [&] (int id) { return greyedUnless (enabled, button.findColour (id, true)); };
    const auto h = (float) button.getHeight();
    const auto w = (float) button.getWidth();
    const auto* toggle = dynamic_cast<const IOSToggle*> (&button);
    // An IOSToggle supplies its own position, which may lie between the ends; the limit keeps the
    // knob on the track. A plain toggle button jumps between 0 and 1.
    const auto pos =
        toggle != nullptr ? juce::jlimit (0.0f, 1.0f, toggle->position) : (button.getToggleState() ? 1.0f : 0.0f);
    const auto trackWidth = juce::jmax (0.0f, 1.66f * h);
    const auto knobX = (trackWidth - h) * pos;

    // Squaring the position makes the colour trail the knob: halfway along, the track has just a
    // quarter of the tick colour.
    g.setColour (
        colourOf (toggleTrackOffColourId).interpolatedWith (colourOf (juce::ToggleButton::tickColourId), pos * pos));
    g.fillRoundedRectangle (0.0f, 0.0f, trackWidth, h, h / 2.0f);

    g.setColour (greyedUnless (enabled, juce::Colours::lightgrey.interpolatedWith (juce::Colours::white, pos)));
    g.fillEllipse (knobX + 3.0f, 3.0f, juce::jmax (0.0f, h - 6.0f), juce::jmax (0.0f, h - 6.0f));

    const auto ring = greyedUnless (
        enabled, colourOf (toggleRingOffColourId).interpolatedWith (colourOf (toggleRingOnColourId), pos * pos));

    // Both ring colours are transparent by default, so the ring appears once a component or
    // look-and-feel sets one of them.
    if (! ring.isTransparent())
    {
        g.setColour (ring);
        g.drawEllipse (knobX + 2.0f, 2.0f, juce::jmax (0.0f, h - 4.0f), juce::jmax (0.0f, h - 4.0f), 2.0f);
    }

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (colourOf (juce::ToggleButton::textColourId));
        g.setFont (getFont (juce::jmax (0.8f * h, 13.0f)));
        // Text starts 10 pixels after the track and stops 2 before the right edge: at a height of
        // 30 it begins at 60. In a button too narrow for that the width becomes 0 rather than
        // negative.
        const auto t = juce::roundToInt (trackWidth) + 10;
        g.drawFittedText (button.getButtonText(), { t, 0, juce::jmax (0, (int) w - t - 2), (int) h },
                          juce::Justification::centredLeft, 10);
    }
}

// Fills a vertical gradient from the background colour to the button colour, which is a flat fill
// by default as both are slate. The box's properties "radius" and "drawArrow" change the corners
// and hide the arrow; positionComboBoxText reads "drawArrow" too.
void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto hot = box.isEnabled() && box.isMouseOver (true);
    const auto colourOf = [&] (int id)
    {
        const auto colour = greyedUnless (box.isEnabled(), box.findColour (id, true));
        return hot ? colour.darker (0.2f) : colour;
    };

    const auto radius = (float) box.getProperties().getWithDefault ("radius", 3.0f);
    fillRoundedBox (g, { 0.0f, 0.0f, (float) width, (float) height }, colourOf (juce::ComboBox::backgroundColourId),
                    colourOf (juce::ComboBox::buttonColourId), radius, colourOf (juce::ComboBox::outlineColourId), 1.0f,
                    allCorners);

    if (box.getProperties().getWithDefault ("drawArrow", true))
    {
        // The glyph's 512-unit square is scaled to the font's ascent, 0.001953125 being 1 / 512,
        // and centred vertically. It starts 1.66 ascents from the right edge: with an ascent of 10
        // that is 16.6 pixels, leaving about 8 free after the arrow.
        const auto a = getComboBoxFont (box).getAscent();
        g.setColour (colourOf (juce::ComboBox::arrowColourId));
        g.fillPath (chevronDownGlyph(), juce::AffineTransform::scale (a * 0.001953125f)
                                            .translated ((float) width - 1.66f * a, ((float) height - a) * 0.5f));
    }
}

// Gives the label the whole box except the 1.66 ascents at the right in which drawComboBox places
// the arrow. Both factors and the default of "drawArrow" must match there, or the text runs under
// the arrow or stops early.
void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto font = getComboBoxFont (box);
    auto bounds = box.getLocalBounds();

    if (box.getProperties().getWithDefault ("drawArrow", true))
        bounds.setWidth (juce::jmax (0, bounds.getWidth() - juce::roundToInt (font.getAscent() * 1.66f)));

    label.setBounds (bounds);
    label.setFont (font);
}

// Draws text and outline, or the outline alone during editing, when the label's editor shows the
// text.
void LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A combo box's label takes its text colour from the box at each paint, so a later change to
    // the box or its enabled state shows up. Setting the same colour again is not a change to
    // JUCE, so this doesn't keep triggering repaints.
    if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
        label.setColour (juce::Label::textColourId,
                         greyedUnless (box->isEnabled(), box->findColour (juce::ComboBox::textColourId, true)));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        // The property "altText" replaces what is shown without touching the label's value;
        // getText still returns the original. An empty or non-string value is ignored.
        const auto altText = label.getProperties()["altText"];
        const auto text = altText.isString() && altText.toString().isNotEmpty() ? altText.toString() : label.getText();
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        // Allows as many lines as fit whole, but at least one: an area 40 high with a font of
        // height 16 gets two.
        g.drawFittedText (text, area, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

// Draws a thumb that widens under the mouse, with a background that shows only while the bar is
// hovered or pressed. In a bar 12 wide the thumb is 4 wide at rest, with an inset of 4, and 8 when
// hot, with an inset of 2. The property "inset" replaces both values, so the width then stays the
// same.
void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                 bool isVertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const auto hot = isMouseOver || isMouseDown;
    const auto inset = (float) bar.getProperties().getWithDefault ("inset", hot ? 2.0f : 4.0f);
    const auto background = bar.findColour (juce::ScrollBar::backgroundColourId, true);

    if (hot && ! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (juce::Rectangle<int> (x, y, width, height).toFloat(),
                                (float) (isVertical ? width : height) / 2.0f);
    }

    const auto thumb = isVertical ? juce::Rectangle<int> (x, thumbStart, width, thumbSize)
                                  : juce::Rectangle<int> (thumbStart, y, thumbSize, height);

    // A thumb as large as the whole bar means there is nothing to scroll, so none is drawn.
    if (thumb == bar.getLocalBounds())
        return;

    const auto track = bar.findColour (juce::ScrollBar::trackColourId);
    // The thumb turns to the track colour in two steps: halfway on hover and fully while pressed.
    g.setColour (
        isMouseDown
            ? track
            : bar.findColour (juce::ScrollBar::thumbColourId).interpolatedWith (track, isMouseOver ? 0.5f : 0.0f));

    const juce::Rectangle<float> shape ((float) thumb.getX() + inset, (float) thumb.getY() + inset,
                                        juce::jmax (0.0f, (float) thumb.getWidth() - 2.0f * inset),
                                        juce::jmax (0.0f, (float) thumb.getHeight() - 2.0f * inset));
    // A radius of half the short side gives round ends whatever the inset.
    g.fillRoundedRectangle (shape, (isVertical ? shape.getWidth() : shape.getHeight()) / 2.0f);
}

// Inside an alert window the editor gets a line along its bottom edge in place of a frame;
// drawTextEditorOutline skips those editors, so the two tests belong together.
void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId, true));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 2.0f);

    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawHorizontalLine (height - 1, 0.0f, (float) width);
    }
}

// The caller takes ownership of the new caret.
juce::CaretComponent* LookAndFeel::createCaretComponent (juce::Component* keyFocusOwner)
{
    return new Caret (keyFocusOwner);
}

// Leaves out disabled editors and those in alert windows. The default outline colour is
// transparent, so an ordinary editor shows a frame only while it has the focus.
void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! editor.isEnabled())
        return;

    // A read-only editor can hold the focus to allow copying, but is not marked as ready for
    // input.
    const auto focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    const auto t = focused ? 2.0f : 1.0f;
    g.setColour (
        editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // A stroke is centred on its path, so moving the path in by half the thickness keeps the whole
    // line within the editor, where it is not clipped.
    g.drawRoundedRectangle (t / 2.0f, t / 2.0f, juce::jmax (0.0f, (float) width - t),
                            juce::jmax (0.0f, (float) height - t), 2.0f, t);
}

// Decides whether the menu window is translucent. drawPopupMenuBackground makes the same test when
// it paints, and the two must agree: a window left opaque has to have its corners filled, and a
// translucent one must leave them clear.
void LookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // Without a compositing manager an X window cannot be translucent: the corners and a shadow would show as a dark
    // frame, so the menu stays an opaque rectangle there.
    if (! juce::Desktop::canUseSemiTransparentWindows())
        return;

    // The rounded corners show what lies beneath; the soft shadow lives as long as the window.
    window.setOpaque (false);
    new DesktopDropshadow (window);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    g.setColour (background);
    // An opaque menu window (no compositor) must paint its corners too, or they show stale pixels.
    if (! juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll();
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
    g.setColour (background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f));
    // The half-pixel offset centres the one-pixel stroke on the outermost pixels, so the edge is
    // sharp and stays inside the window.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f),
                            juce::jmax (0.0f, (float) height - 1.0f), 5.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuColumnSeparatorWithOptions (juce::Graphics& g, const juce::Rectangle<int>& bounds,
                                                           const juce::PopupMenu::Options&)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId)
                     .interpolatedWith (findColour (juce::PopupMenu::highlightedTextColourId), 0.1f));
    // The line is 1.5 wide and centred in the given bounds: for x = 100 and a width of 4 it covers
    // 101.25 to 102.75.
    g.fillRect (juce::Rectangle<float> ((float) bounds.getX() + (float) bounds.getWidth() / 2.0f - 0.75f,
                                        (float) bounds.getY(), 1.5f, (float) bounds.getHeight()));
}

// Sets the name in weight 700 at 0.6 of the row's height, so a row of 24 asks for 14.4, with 5
// pixels kept free on both sides. A name that doesn't fit ends in an ellipsis.
void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                              const juce::String& name)
{
    const auto h = juce::jmax (0, area.getHeight());
    g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    g.setFont (getFont (700, 0.6f * (float) h));
    g.drawText (name, juce::Rectangle<int> (area.getX() + 5, area.getY(), juce::jmax (0, area.getWidth() - 10), h),
                juce::Justification::centredLeft, true);
}

namespace
{
    /** Where the parts of a popup menu item go: the highlight inside small side margins; within it, after a little
        padding, the column of the icon or tick, then the text, which the shortcut and the sub-menu arrow end. */
    struct MenuItemLayout
    {
        // The factors yield round numbers for a row 26 high, where the icon may be 20. An area 200
        // wide at x = 0 gives an inner width of 195 from 2.5, a padding of 5, the icon column from
        // 7.5 to 27.5 and 165 for the text. The icon column is reserved even for items without an
        // icon or tick.
        explicit MenuItemLayout (const juce::Rectangle<int>& area)
            : y ((float) area.getY()), height (juce::jmax (0.0f, (float) area.getHeight())),
              maxIcon (0.7692308f * height)
        {
            const auto x = (float) area.getX();
            const auto w = (float) area.getWidth();
            innerX = x + 2.5f;
            innerWidth = juce::jmax (0.0f, w - 5.0f);

            // Rows narrower than 100 get a twentieth of their width as padding instead of the full
            // 5.
            const auto pad = juce::jmin (w * 0.05f, 5.0f);
            const auto contentWidth = juce::jmax (0.0f, innerWidth - 2.0f * pad);
            iconX = innerX + pad;
            // In a very narrow row the icon column takes what there is, so the text width drops to
            // 0 and not below.
            iconWidth = juce::jmin (maxIcon, contentWidth);
            textX = iconX + iconWidth;
            textWidth = contentWidth - iconWidth;
        }

        // Members are initialised in the order they are declared, and maxIcon is computed from
        // height, so height has to stay ahead of it.
        float y, height, maxIcon;
        float innerX = 0, innerWidth = 0;
        float iconX = 0, iconWidth = 0;
        float textX = 0, textWidth = 0;
    };

    // The line is 1.5 thick, vertically centred and starts two row heights in from both sides. A
    // row of 200 by 10 gets a line from 20 to 180; one narrower than four heights gets none.
    void drawMenuSeparator (juce::Graphics& g, const juce::Rectangle<int>& area, juce::Colour colour)
    {
        const auto x = (float) area.getX();
        const auto y = (float) area.getY();
        const auto w = (float) area.getWidth();
        const auto h = (float) area.getHeight();
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x + 2.0f * h, y + 0.5f * h - 0.75f, juce::jmax (0.0f, w - 4.0f * h), 1.5f));
    }

    // Sits 5 pixels inside the inner area at a height of 26, since 0.1923077 is 5 / 26, and takes
    // twice that off the width. It leaves its own colour set in the graphics context.
    void drawMenuHighlight (juce::Graphics& g, const MenuItemLayout& l, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (l.innerX + 0.1923077f * l.height, l.y + 0.5f,
                                juce::jmax (0.0f, l.innerWidth - 0.3846154f * l.height),
                                juce::jmax (0.0f, l.height - 1.0f), 2.5f);
    }

    /** Draws the icon in its column; the text moves right by a gap. */
    void drawMenuIcon (juce::Graphics& g, const juce::Drawable& icon, MenuItemLayout& l)
    {
        icon.drawWithin (g, { l.iconX, l.y, l.iconWidth, l.height }, juce::RectanglePlacement (292), 1.0f);
        // The gap is 10 at a height of 26. It never exceeds the remaining text width, and since
        // what is added to textX is taken from textWidth, the column's right end stays put and the
        // sub-menu arrow with it.
        const auto gap = juce::jmin (0.3846154f * l.height, l.textWidth);
        l.textX += gap;
        l.textWidth -= gap;
    }

    /** A ticked item shows a tick, or a dot when it opens a sub-menu. */
    void drawMenuTick (juce::Graphics& g, const MenuItemLayout& l, bool hasSubMenu, float ascent)
    {
        if (hasSubMenu)
        {
            // The dot takes 0.45 of the icon column with 0.275 on either side, so it is centred:
            // in a column of 20 its diameter is 9, starting 5.5 in.
            const auto d = 0.45f * l.iconWidth;
            g.fillEllipse (l.iconX + 0.275f * l.iconWidth, l.y + (l.height - d) * 0.5f, d, d);
            return;
        }

        g.fillPath (tickGlyph(), juce::AffineTransform::scale (ascent * 0.0015625f)
                                     .translated (l.height - 0.9f * ascent, (l.height - ascent) * 0.6666667f));
    }

    // The scale is 0.9 / 512, making the design square 0.9 of the ascent. The arrow is placed from
    // the end of the text column, so with an ascent of 10 its point stops about 3 pixels before
    // that end.
    void drawSubMenuArrow (juce::Graphics& g, const MenuItemLayout& l, float ascent)
    {
        g.fillPath (chevronRightGlyph(),
                    juce::AffineTransform::scale (ascent * 0.0017578125f)
                        .translated (l.textX + l.textWidth - 0.7692308f * ascent, (l.height - ascent) * 0.5555556f));
    }

    /** The item's text on the left, its shortcut smaller on the right, short of the column's end. */
    void drawMenuTexts (juce::Graphics& g, const juce::String& text, const juce::String& shortcutText,
                        const juce::Font& font, const MenuItemLayout& l)
    {
        // Keeps 3 pixels free at the right, or the whole width if it is smaller, so the area never
        // gets a negative width. The item's text and its shortcut share this area from opposite
        // ends.
        const juce::Rectangle<float> textArea (l.textX, l.y, l.textWidth - juce::jmin (3.0f, l.textWidth), l.height);
        g.drawFittedText (text, textArea.toNearestIntEdges(), juce::Justification::centredLeft, 1);

        if (shortcutText.isNotEmpty())
        {
            // Changes the context's font, so it has to follow the item's text, which is drawn with
            // the font already set by drawPopupMenuItem.
            g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
            g.drawText (shortcutText, textArea, juce::Justification::centredRight, true);
        }
    }
} // namespace

// Works out the layout once, then paints from back to front: highlight, icon or tick, sub-menu
// arrow, texts. The helpers for the tick, arrow and texts draw in whatever colour is current, so
// the order of the steps matters.
void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                     bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                     const juce::String& text, const juce::String& shortcutText,
                                     const juce::Drawable* icon, const juce::Colour*)
{
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    const auto highlightText = findColour (juce::PopupMenu::highlightedTextColourId);

    if (isSeparator)
    {
        drawMenuSeparator (g, area, background.interpolatedWith (highlightText, 0.1f));
        return;
    }

    MenuItemLayout layout (area);
    auto font = getFont (500, 14.0f);
    // In low rows the text shrinks to the icon's maximum height: a row of 16 limits it to about
    // 12.3.
    if (font.getHeight() > layout.maxIcon)
        font.setHeight (layout.maxIcon);

    if (isActive && isHighlighted)
        drawMenuHighlight (g, layout, findColour (juce::PopupMenu::highlightedBackgroundColourId));

    // Must follow the highlight, which changes the current colour. An inactive item is drawn
    // faintly, 0.3 of the way from background to highlighted text, even when it is ticked or under
    // the mouse.
    if (! isActive)
        g.setColour (background.interpolatedWith (highlightText, 0.3f));
    else if (isHighlighted || isTicked)
        g.setColour (highlightText);
    else
        g.setColour (findColour (juce::PopupMenu::textColourId));
    g.setFont (font);

    // An icon takes precedence: a ticked item that has one shows no tick and differs only in its
    // text colour. drawMenuIcon changes the layout, so it must run before the texts are placed.
    if (icon != nullptr)
        drawMenuIcon (g, *icon, layout);
    else if (isTicked)
        drawMenuTick (g, layout, hasSubMenu, getPopupMenuFont().getAscent());

    if (hasSubMenu)
        drawSubMenuArrow (g, layout, getPopupMenuFont().getAscent());

    drawMenuTexts (g, text, shortcutText, font, layout);
}

// Draws the body and its point as one outline, so the border runs round both without a seam. The
// point sits at the middle of the edge, whatever the tip's horizontal position, and covers two
// thirds of the distance to the tip.
void LookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                              const juce::Rectangle<float>& body)
{
    const auto w = juce::jmax (0.0f, body.getWidth() - 1.0f);
    const auto h = juce::jmax (0.0f, body.getHeight() - 1.0f);
    const auto c = w / 2.0f;

    // Positive when the tip lies above the body: with the body's top at 50 and the tip at 35 the
    // point is 10 high and 20 wide at its base. This and the value below add up to minus two
    // thirds of the body's height, so at most one of them is positive.
    const auto above = (body.getY() - tip.y) * 0.6666667f;
    const auto below = (tip.y - body.getBottom()) * 0.6666667f;

    // The tip is beside or inside the body, or practically touching it, where a point on the top
    // or bottom edge makes no sense; the older JUCE drawing handles these cases.
    if (above <= 0.1f && below <= 0.1f)
    {
        LookAndFeel_V2::drawBubble (g, bubble, tip, body);
        return;
    }

    // Clockwise from the top-left corner, with the point on the edge facing the tip.
    juce::Path path;
    path.startNewSubPath (3.0f, 0.0f);

    if (above > 0.1f)
    {
        path.lineTo (c - above, 0.0f);
        path.lineTo (c, -above);
        path.lineTo (c + above, 0.0f);
    }

    path.lineTo (w - 3.0f, 0.0f);
    path.quadraticTo (w, 0.0f, w, 3.0f);
    path.lineTo (w, h - 3.0f);
    path.quadraticTo (w, h, w - 3.0f, h);

    // The early return has ruled out both being small, so without a point above there is one
    // below. It is added from right to left to keep the path's direction.
    if (above <= 0.1f)
    {
        path.lineTo (c + below, h);
        path.lineTo (c, h + below);
        path.lineTo (c - below, h);
    }

    path.lineTo (3.0f, h);
    path.quadraticTo (0.0f, h, 0.0f, h - 3.0f);
    path.lineTo (0.0f, 3.0f);
    path.quadraticTo (0.0f, 0.0f, 3.0f, 0.0f);
    path.closeSubPath();
    // The shape was built around its own origin, one pixel smaller than the body. Moving it by an
    // extra half pixel puts the one-pixel border on whole pixels inside the body.
    path.applyTransform (juce::AffineTransform::translation (body.getX() + 0.5f, body.getY() + 0.5f));

    g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (path);
    g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

// Used for measuring in getTooltipBounds and for painting in drawTooltip, so the window always has
// the size its text needs. Lines wrap at 600 and are balanced in length.
juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text)
{
    const auto font = getFont (16.0f);
    const auto background = findColour (juce::TooltipWindow::backgroundColourId);
    const auto textColour = findColour (juce::TooltipWindow::textColourId);

    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);

    // A line that starts with "#" is dimmed halfway to the background. The character is a marker
    // and is removed wherever it occurs in a line, not just at the start.
    for (const auto& line : juce::StringArray::fromLines (text))
        s.append (line.removeCharacters ("#") + "\n", font,
                  textColour.interpolatedWith (background, line.startsWith ("#") ? 0.5f : 0.0f));

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 600.0f);
    return layout;
}

// Adds 16 pixels at the left and right and 12 above and below the text, room that drawTooltip
// needs for the shadow. The tooltip opens towards the middle of the parent area: text of 100 by 16
// gives 132 by 40, and a pointer at (900, 100) in an area of 1000 by 800 puts it at (768, 105).
juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText);
    const auto w = (int) (layout.getWidth() + 32.0f);
    const auto h = (int) (layout.getHeight() + 24.0f);
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - w : screenPos.x + 16;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 5) : screenPos.y + 5;
    // Moves the tooltip back inside when it is larger than the space on the chosen side.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

// Paints the shadow, panel, outline and text in that order. The panel is smaller than the
// component so that the shadow can show around it.
void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = (float) width;
    const auto h = (float) height;

    // An image needs at least one pixel in both directions, so an empty tooltip has no shadow.
    if (width > 0 && height > 0)
    {
        juce::Image shadow (juce::Image::ARGB, width, height, true);
        {
            // The context lives in its own block so that its drawing has ended before the blur
            // works on the image's pixels.
            juce::Graphics sg (shadow);
            sg.setColour (juce::Colours::black.withAlpha (0.5f));
            sg.fillRoundedRectangle (8.0f, 8.0f, juce::jmax (0.0f, w - 16.0f), juce::jmax (0.0f, h - 16.0f), 5.0f);
        }
        // A blur of radius 8 spreads 8 pixels, exactly the margin left round the rectangle, so the
        // shadow fades out at the image's edge instead of being cut off.
        gin::stackBlurImage (shadow, 8);
        g.drawImage (shadow, { 0.0f, 0.0f, w, h });
    }

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (9.0f, 7.0f, juce::jmax (0.0f, w - 18.0f), juce::jmax (0.0f, h - 18.0f), 5.0f);

    const auto outline = findColour (juce::TooltipWindow::outlineColourId);
    if (! outline.isTransparent())
    {
        g.setColour (outline);
        // The stroke of 1.2 is centred at 8.6 and so covers 8.0 to 9.2, overlapping the panel's
        // edge at 9 and leaving no gap between them.
        g.drawRoundedRectangle (8.6f, 6.6f, juce::jmax (0.0f, w - 17.2f), juce::jmax (0.0f, h - 17.2f), 5.0f, 1.2f);
    }

    const auto layout = layoutTooltipText (text);
    // The panel runs from 7 to h - 11, so its middle is 2 pixels above the component's; the text
    // moves up by the same 2.
    layout.draw (g, { (w - layout.getWidth()) * 0.5f, (h - layout.getHeight()) * 0.5f - 2.0f, layout.getWidth(),
                      layout.getHeight() });
}

// Fills the background only when the column is hovered or pressed, then takes room for the sort
// arrow off the right before fitting the name, so the two never overlap.
void LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                         const juce::String& columnName, int, int width, int height, bool isMouseOver,
                                         bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    auto area = juce::Rectangle<int> (width, height).reduced (4, 0);
    const auto sortedFlags = juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards;

    if ((columnFlags & sortedFlags) != 0)
    {
        const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
        juce::Path arrow;
        // A negative y points up, so forwards sorting shows an upward triangle. The shape is
        // fitted with its proportions kept: in a header 24 high it gets a box of 8 by 20 and comes
        // out 8 wide and 6.4 high.
        arrow.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (arrow,
                    arrow.getTransformToScaleToFit (area.removeFromRight (height / 2).reduced (2).toFloat(), true));
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (getFont ((float) height * 0.5f));
    g.drawFittedText (columnName, area, juce::Justification::centredLeft, 1);
}

// Paints the panel and, when the area being repainted reaches it, a header 40 high with logo and
// title. Just the top corners of the header are rounded, because its lower edge meets the panel.
void LookAndFeel::drawModalBackground (juce::Graphics& g, Modal& modal, float cornerRadius)
{
    const auto r = modal.getLocalBounds().toFloat();
    g.setColour (modal.backgroundColour);
    // A repaint away from the corners (the busy cover's frames) needs no rounded shape.
    if (r.reduced (cornerRadius).contains (g.getClipBounds().toFloat()))
        g.fillAll();
    else
        g.fillRoundedRectangle (r, cornerRadius);

    // The busy cover's frames repaint small areas of the panel: the header is drawn only when they reach it.
    if (! g.clipRegionIntersects ({ 0, 0, modal.getWidth(), 40 }))
        return;

    juce::Path header;
    header.addRoundedRectangle (0.0f, 0.0f, r.getWidth(), 40.0f, cornerRadius, cornerRadius, true, true, false, false);
    g.setColour (modal.accentColour);
    g.fillPath (header);

    // The key carries the whole SVG text, so it is put together once and reused for later paints.
    static const juce::String logoKey = []
    {
        int size = 0;
        const auto* data = EmbeddedResources::find ("talvo_logo_svg", size);
        return "inline:modal-talvo-logo/" + juce::String::createStringFromData (data, size);
    }();
    juce::Rectangle<float> logoArea (10.0f, 10.0f, 20.0f, 20.0f);
    // This colour also serves the title drawn below, so both stand out from the accent colour by
    // the same amount.
    g.setColour (modal.accentColour.contrasting (0.66f));
    g.fillPath (getIconPath (logoKey, logoArea, juce::RectanglePlacement (0), 0.0f));

    g.setFont (getPopupMenuFont().withHeight (28.0f));
    // The title starts at 40, which is the logo's 20 pixels with 10 on both sides.
    g.drawText (modal.getName(),
                juce::Rectangle<float> (40.0f, r.getY(), juce::jmax (0.0f, r.getRight() - 40.0f), 40.0f),
                juce::Justification::centredLeft, false);
}

// Takes corner radius and panel colour from the enclosing Modal, and uses fixed values for a
// button outside one. Being pressed has no look of its own, since that argument is ignored.
void LookAndFeel::drawDialogButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
                                    const juce::String& iconKey)
{
    auto* modal = button.findParentComponentOfClass<Modal>();
    const auto corner = modal != nullptr ? modal->wrapper.cornerRadius : 6.0f;
    const auto panel = modal != nullptr ? modal->backgroundColour : juce::Colour (48, 48, 56);
    const auto enabled = button.isEnabled();
    const auto isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);
    const auto bounds = button.getLocalBounds().toFloat();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    // Green marks the default button only while it is enabled; otherwise the shade comes from the
    // panel, so a disabled default button looks like any other disabled one.
    auto base = enabled && isDefault ? juce::Colour (0xff1ab188) : panel.brighter (enabled ? 0.2f : 0.1f);
    if (highlighted && enabled)
        base = base.contrasting (0.1f);

    g.setColour (base);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (base.contrasting (0.5f));
        g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, corner, 2.0f);
    }

    const auto fontHeight = h * 0.5f;
    const auto font = Talvo::getFont (button.getLookAndFeel(), fontHeight);
    // The icon's column is as wide as the font is high, but the icon fills just 0.7 of it and the
    // rest is the gap to the text. A button 30 high has a font height of 15, an icon 10.5 wide and
    // a gap of 4.5.
    const auto iconWidth = iconKey.isNotEmpty() ? fontHeight : 0.0f;
    const auto text = button.getButtonText();
    const auto contentWidth = font.getStringWidthFloat (text) + iconWidth;
    // Icon and text are centred as a group. The text is then aligned to the group's right end,
    // which puts it after the icon without a position of its own.
    const auto x0 = (w - contentWidth) * 0.5f + bounds.getX();
    g.setFont (font);

    // Draws icon and text in the current colour at the given height, so the shadow and the content
    // are the same shapes, just moved.
    const auto drawContent = [&] (float y)
    {
        if (iconKey.isNotEmpty())
        {
            juce::Rectangle<float> iconArea (x0, y, juce::jmax (0.0f, 0.7f * iconWidth), juce::jmax (0.0f, h));
            g.fillPath (getIconPath (iconKey, iconArea, juce::RectanglePlacement (0), 0.0f));
        }
        g.drawText (text, juce::Rectangle<float> (x0, y, juce::jmax (0.0f, contentWidth), juce::jmax (0.0f, h)),
                    juce::Justification::centredRight, false);
    };

    // The black copy lies 2 pixels lower and must be drawn first, so that the white one covers it.
    // Disabled buttons go without and look flat.
    if (enabled)
    {
        g.setColour (juce::Colours::black);
        drawContent (bounds.getY() + 2.0f);
    }

    g.setColour (enabled ? juce::Colours::white : juce::Colours::black.interpolatedWith (base, 0.75f));
    drawContent (bounds.getY());
}

// Without a callback set, the answer is no.
bool LookAndFeel::isKeyboardFocusEnabled()
{
    return keyboardFocusEnabled ? keyboardFocusEnabled() : false;
}

// Drops the saturation, cuts the brightness to 0.375 and keeps the alpha. Brightness is the
// strongest channel, so cornflower blue, whose blue is 237, becomes a grey of about 89 and white
// one of about 96. The result is always darker, also for dark colours.
juce::Colour greyed (juce::Colour colour)
{
    return juce::Colour (colour.getHue(), 0.0f, colour.getBrightness() * 0.375f, colour.getFloatAlpha());
}

// Keeps the line inside the given area. In the rounded case it also shrinks the caller's rectangle
// to the line's centre: 100 by 40 with a thickness of 2 becomes 98 by 38, moved by 1. With square
// corners, or when nothing is drawn, the rectangle stays as it was.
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

// Fills first and outlines second, so the line lies on top of the fill's edge. Either part may be
// left out by making its colours transparent. cornerFlags chooses the rounded corners; with none
// set, fill and outline both use plain rectangles.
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

    // drawRoundedOutline may shrink the rectangle it gets, so it works on a copy. Its path runs
    // half a thickness inside the box, and the radius is reduced by the same amount to follow the
    // fill's curve: a combo box with radius 3 and a line of 1 uses 2.5.
    auto outlineArea = area;
    drawRoundedOutline (g, outlineArea, cornerSize - 0.5f * outlineThickness, outline, outlineThickness, cornerFlags);
}

// Uses the font already set in the context, so set it first. The rectangle is both input and
// output: when the text wraps, it is moved to suit the vertical justification and then used up
// line by line, so the caller gets back what is left. Text that fits on one line leaves it
// unchanged.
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

        // A line is broken only when it holds something, so it gets at least one character even in
        // an area of no width, and the loop always moves on.
        if (line.isNotEmpty() && font.getStringWidthFloat (line + juce::String::charToString (c)) >= area.getWidth())
        {
            // After the last space or hyphen; a word wider than the area breaks where it overflows.
            const auto breakAt = line.lastIndexOfAnyOf (" -");
            // The break character stays with the finished line, where trim removes a space but
            // keeps a hyphen. If "red gree" overflows at the next "n", the last space is at 3 and
            // end is 4: "red" is stored and "gree" carries on.
            const auto end = breakAt < 0 ? line.length() : breakAt + 1;
            lines.add (line.substring (0, end).trim());
            line = line.substring (end);
        }

        line << juce::String::charToString (c);
    }

    lines.add (line);

    // Lines are spaced by the ascent times lineSpacing, not by the font's full height, so a
    // spacing of 1 sets them tightly.
    const auto lineHeight = font.getAscent() * lineSpacing;
    const auto total = lineHeight * (float) lines.size();

    if (justification.testFlags (juce::Justification::verticallyCentred))
    {
        // The block may be taller than the area and then sticks out equally above and below: 60 in
        // an area of 40 starts 10 higher. The bottom and top cases limit it to the area instead.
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

    // The vertical placement has been settled for the block as a whole, so a line keeps just its
    // horizontal flags and is centred within its own strip.
    const auto horizontal =
        juce::Justification (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);

    for (const auto& l : lines)
        g.drawText (l, area.removeFromTop (juce::jmin (area.getHeight(), lineHeight)), horizontal, false);
}
} // namespace Talvo
