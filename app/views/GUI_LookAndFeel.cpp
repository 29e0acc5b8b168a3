// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/GUI_LookAndFeel.h"

#include "views/Palette.h"

#include "Gui/PathButton.h"
#include "Gui/IOSToggle.h"
#include "Gui/Icons.h"

namespace
{
/** A disabled colour: same hue, saturation and alpha, brightness × 0.375. */
juce::Colour dimmed (juce::Colour c)
{
    // Hue and saturation are kept, so the three channels shrink by the same factor: the switch
    // green (1, 231, 137) comes out near (0, 87, 51).
    return juce::Colour (c.getHue(), c.getSaturation(), c.getBrightness() * 0.375f, c.getFloatAlpha());
}

// The same value as the window background colour set in the constructor. The title bar and the top
// band of the window frame both use it, so no seam shows between them; change them together.
const juce::Colour titleBarColour { 0xff252f3a };
// Shared by the switch knob, the filled part of progress bars and the default dialog button.
const juce::Colour switchOnColour { 0xff01e789 };
} // namespace

// These are defaults for components that set no colour of their own. Several draw methods below
// take their colours straight from Palette or the constants above, so a new look for switches,
// title bars, progress bars or dialog buttons has to be made there, not here.
GUI_LookAndFeel::GUI_LookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff252f3a));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, Palette::text);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (Talvo::PathButton::iconColourId, juce::Colour (0xff888888));
    setColour (Talvo::PathButton::backgroundColourId, juce::Colour (0x00000000));
    setColour (Talvo::PathButton::iconHighlightedColourId, juce::Colour (0xffdddddd));
    setColour (Talvo::PathButton::backgroundHighlightedColourId, juce::Colour (0x00000000));
    setColour (Talvo::PathButton::iconOnColourId, juce::Colour (0xff444444));
    setColour (Talvo::PathButton::iconOnHighlightedColourId, juce::Colour (0xff444444).darker (0.4f));
    setColour (Talvo::PathButton::backgroundOnColourId, juce::Colour (0xff888888));
    setColour (Talvo::PathButton::backgroundOnHighlightedColourId, juce::Colour (0xff888888).brighter (0.4f));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    setColour (toggleRingOnColourId, juce::Colour (0x00000000));
    setColour (toggleRingOffColourId, juce::Colour (0x00000000));
    setColour (juce::ScrollBar::thumbColourId, Palette::scrollBarThumb);
    setColour (juce::ScrollBar::trackColourId, Palette::scrollBarThumb.brighter (0.4f));
    setColour (juce::ScrollBar::backgroundColourId, Palette::scrollBarBackground);
    setColour (juce::PopupMenu::backgroundColourId, Palette::background);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    // A fifth of the way from the menu background to the text colour, so the highlight follows
    // both when the palette changes.
    setColour (juce::PopupMenu::highlightedBackgroundColourId,
               Palette::background.interpolatedWith (Palette::text, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::text);
}

void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                                            bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    if (highlighted || down)
    {
        g.setColour (colour.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 4.0f);
    }
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 4.0f);
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The button height passed in is ignored: the text stays 13 high however tall the button is.
    return getFontForWeight (500, 13.0f);
}

// Draws a 34 × 17 switch with a 13-pixel knob at the right and the button's text to its left. The
// hover and pressed flags are ignored; a disabled button has each of its colours passed through
// dimmed.
void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool enabled = button.isEnabled();
    const auto maybeDimmed = [enabled] (juce::Colour c) { return enabled ? c : dimmed (c); };
    const auto* toggle = dynamic_cast<const Talvo::IOSToggle*> (&button);
    // An IOSToggle supplies its own knob position, so the knob can stand between the ends; any
    // other toggle button jumps from 0 to 1 with its state. The clamp keeps the knob inside the
    // track and the colour mix below in range.
    const float pos =
        toggle != nullptr ? juce::jlimit (0.0f, 1.0f, toggle->position) : (button.getToggleState() ? 1.0f : 0.0f);
    const float w = (float) button.getWidth(), h = (float) button.getHeight();

    // Right-aligned when the button is wide enough; a narrower button lets the track reach past its left edge.
    const float trackX = w - 17.0f - juce::jmin (w, 34.0f) / 2.0f, trackY = h / 2.0f - 8.5f;
    // For a 100 × 30 button the track starts at (66, 6.5) and ends flush with the right edge.
    // Below a width of 34 it is centred instead: at width 20 trackX is -7, and the track runs from
    // -7 to 27.
    g.setColour (maybeDimmed (juce::Colour (0xff0a0d10)));
    g.fillRoundedRectangle (trackX, trackY, 34.0f, 17.0f, 8.5f);

    g.setColour (
        maybeDimmed (Palette::sidebar.interpolatedWith (Palette::text, 0.6f).interpolatedWith (switchOnColour, pos)));
    // The knob travels 17 pixels, the track's 34 less its own 13 and a 2-pixel gap at each end:
    // its left side moves from trackX + 2 to trackX + 19.
    g.fillEllipse (trackX + 2.0f + 17.0f * pos, trackY + 2.0f, 13.0f, 13.0f);

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (maybeDimmed (Palette::text));
        g.setFont (getFont (500, 13.6f));
        // The 46 pixels kept free are the track's 34 and a gap of 12. The width is held at zero or
        // more, since a button narrower than 46 would otherwise ask for a negative one.
        g.drawFittedText (button.getButtonText(), 0, 0, juce::jmax (0, button.getWidth() - 46), button.getHeight(),
                          juce::Justification::centredLeft, 10, 0.0f);
    }
}

// Paints only the ring between the window's edge and its content, giving each stretch the colour
// of the area it borders, so that title bar, sidebar and page seem to run on to the window's edge.
void GUI_LookAndFeel::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    juce::RectangleList<int> frame (juce::Rectangle<int> (0, 0, w, h));
    // Taking the inner rectangle out leaves just the border strips; filling the whole window here
    // would paint over the content area.
    frame.subtract (border.subtractedFrom (juce::Rectangle<int> (0, 0, w, h)));

    const auto paintZone = [&] (juce::Rectangle<int> zone, juce::Colour colour)
    {
        // Clipping changes the list, so each zone works on its own copy and the full ring stays
        // available for the next one.
        auto part = frame;
        part.clipTo (zone);
        g.setColour (colour);
        g.fillRectList (part);
    };
    // The zones meet at these two lines without overlapping. The bottom border is therefore split:
    // sidebar colour up to bandRight, page background from there on.
    const int barBottom = border.getTop() + titleBarHeight, bandRight = border.getLeft() + sidebarWidth;
    paintZone ({ 0, 0, w, barBottom }, titleBarColour);
    paintZone ({ 0, barBottom, bandRight, h - barBottom }, Palette::sidebar);
    paintZone ({ bandRight, barBottom, w - bandRight, h - barBottom }, Palette::background);
}

void GUI_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                  int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                  bool drawTitleTextOnLeft)
{
    // The window's name decides, by a case-sensitive prefix: a main window may carry more text
    // after it, while dialogs and other windows keep the standard title bar. Renaming a window can
    // switch its style.
    if (! window.getName().startsWith ("Talvo Lumora"))
    {
        juce::LookAndFeel_V4::drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, icon,
                                                          drawTitleTextOnLeft);
        return;
    }
    g.fillAll (titleBarColour);
    g.setFont (getFont (500, 14.0f));
    g.setColour (juce::Colour (0xff9ca0aa));
    // Centred over the full bar rather than the title space passed in, so the buttons on one side
    // do not push the name off centre.
    g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, false);
}

// Builds the button's shapes in a unit square with y pointing down; OS_DocumentWindowButton scales
// them to its size when it paints. The caller takes ownership of the returned button, and an
// unknown type gives null.
juce::Button* GUI_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    const auto line = [] (float x1, float y1, float x2, float y2)
    {
        juce::Path p;
        p.startNewSubPath (x1, y1);
        p.lineTo (x2, y2);
        return p;
    };
    // The button fills its shapes, and a bare line has no area to fill, so each line is turned
    // into an outline first. The thickness is in unit-square terms and grows with the button.
    const auto stroke = [] (const juce::Path& centreLine, float thickness)
    {
        juce::Path outline;
        juce::PathStrokeType (thickness).createStrokedPath (outline, centreLine);
        return outline;
    };
    const auto faint = juce::Colours::white.withAlpha (0.2f);

    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        const auto shape = stroke (line (0.0f, 0.5f, 1.0f, 0.5f), 0.12f);
        return new OS_DocumentWindowButton ("minimise", faint, shape, shape);
    }
    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        juce::Path square;
        square.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
        auto twoWindows = square;
        // Only the part of the rear window that shows is traced: it leaves the front square's top
        // edge at x = 0.3, goes round above and to the right, and ends on the right edge at y =
        // 0.7.
        twoWindows.startNewSubPath (0.3f, 0.0f);
        twoWindows.lineTo (0.3f, -0.3f);
        twoWindows.lineTo (1.3f, -0.3f);
        twoWindows.lineTo (1.3f, 0.7f);
        twoWindows.lineTo (1.0f, 0.7f);
        // The two-window shape is 1.3 times as large and is shrunk more to fit, so its stroke is
        // 1.3 times as thick: 0.12 / 1.12 and 0.156 / 1.456 are the same share, and both symbols
        // show lines of equal weight.
        return new OS_DocumentWindowButton ("maximise", faint, stroke (square, 0.12f), stroke (twoWindows, 0.156f));
    }
    if (buttonType == juce::DocumentWindow::closeButton)
    {
        auto cross = line (0.0f, 0.0f, 1.0f, 1.0f);
        cross.addPath (line (1.0f, 0.0f, 0.0f, 1.0f));
        const auto shape = stroke (cross, 0.12f);
        return new OS_DocumentWindowButton ("close", juce::Colours::red, shape, shape);
    }
    return nullptr;
}

void GUI_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow& window, int titleBarX, int titleBarY,
                                                     int titleBarW, int, juce::Button* minimiseButton,
                                                     juce::Button* maximiseButton, juce::Button* closeButton,
                                                     bool onLeft)
{
    constexpr int buttonW = 44, buttonH = 30;
    const auto border = window.getBorderThickness();
    // Steps back over the top border, so the buttons touch the window's edge instead of starting
    // below the frame; x does the same at the side.
    const int y = titleBarY - border.getTop();

    if (onLeft)
    {
        int x = titleBarX - border.getLeft();
        for (auto* button : { closeButton, minimiseButton, maximiseButton })
            if (button != nullptr)
            {
                button->setBounds (x, y, buttonW, buttonH);
                x += buttonW;
            }
        return;
    }

    // With a window 800 wide and borders of 4, the bar starts at 4 and is 792 wide: close goes to
    // 4 + 792 + 4 - 44 = 752, maximise to 708 and minimise to 664. A null button takes no slot, so
    // the others close up.
    int x = titleBarX + titleBarW + border.getRight() - buttonW;
    for (auto* button : { closeButton, maximiseButton, minimiseButton })
        if (button != nullptr)
        {
            button->setBounds (x, y, buttonW, buttonH);
            x -= buttonW;
        }
}

void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int w, int h, double progress,
                                       const juce::String& textToShow)
{
    g.setColour (Palette::sidebar);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.0f);
    g.setColour (switchOnColour);
    // A negative progress, which JUCE bars use for work of unknown length, gives an empty bar
    // rather than a negative width. At a width of 200, a progress of 0.25 fills 50 pixels.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) juce::jmax (0.0, w * progress), (float) h, 4.0f);
    g.setFont (getFont (500, 14.0f));
    g.setColour (juce::Colours::white);
    g.drawText (textToShow, 0, 0, w, h, juce::Justification::centred, true);
}

void GUI_LookAndFeel::drawModalBackground (juce::Graphics& g, Talvo::Modal& modal, float cornerRadius)
{
    const auto b = modal.getLocalBounds().toFloat();
    // A radial glow from the top left corner. The second point lies 331.5 along both axes, so the
    // radius is about 469 pixels whatever the modal's size; beyond it the plain background colour
    // continues.
    g.setGradientFill (juce::ColourGradient (Palette::backgroundGlow, b.getX(), b.getY(), Palette::background,
                                             b.getX() + 331.5f, b.getY() + 331.5f, true));
    g.fillRoundedRectangle (b, cornerRadius);

    g.setColour (juce::Colour (0xffb5b7c4));
    g.setFont (getPopupMenuFont().withHeight (35.0f));
    g.drawText (modal.getName(), b.withHeight (100.0f), juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawDialogButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
                                        const juce::String& iconKey)
{
    // Set as a property on the button component; a button without it is drawn as an ordinary one.
    const bool isDefault = button.getProperties().getWithDefault ("defaultButton", false);
    const bool enabled = button.isEnabled();
    const auto b = button.getLocalBounds().toFloat();

    auto fill = isDefault ? switchOnColour : juce::Colours::black.withAlpha (0.2f);
    if (highlighted && enabled)
        fill = fill.contrasting (0.1f);
    // Greying comes last, on the final fill, and the focus ring below is derived from that result,
    // so it keeps its contrast in every state.
    if (! enabled)
        fill = Talvo::greyed (fill);
    g.setColour (fill);
    g.fillRoundedRectangle (b, 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        // The toolkit's own buttons use the same radius outside a modal.
        const auto* modal = button.findParentComponentOfClass<Talvo::Modal>();
        const float modalCornerRadius = modal != nullptr ? modal->wrapper.cornerRadius : 6.0f;
        g.setColour (fill.contrasting (0.5f));
        // The 2-pixel line is centred on a rectangle inset by 1, so it covers the outermost two
        // pixels and is not cut off at the button's edge.
        g.drawRoundedRectangle (1.0f, 1.0f, b.getWidth() - 2.0f, b.getHeight() - 2.0f, modalCornerRadius, 2.0f);
    }

    const float fontHeight = b.getHeight() * 0.5f;
    const auto font = getFont (400, fontHeight);
    const float iconWidth = iconKey.isNotEmpty() ? fontHeight : 0.0f;
    // Icon and text are centred as one block. On a 120 × 30 button with text 45 wide, the font and
    // icon slot are 15, the block is 60 and x0 is 30.
    const float contentWidth = font.getStringWidthFloat (button.getButtonText()) + iconWidth;
    const float x0 = (b.getWidth() - contentWidth) * 0.5f + b.getX();

    auto textColour = isDefault ? juce::Colour (0xff242a3a) : Palette::text;
    if (! enabled)
        textColour = Talvo::greyed (textColour);
    g.setColour (textColour);

    if (iconKey.isNotEmpty())
    {
        // The icon takes only 70 % of its slot; the rest is the gap before the text. With a slot
        // of 15 it is at most 10.5 wide, leaving 4.5.
        juce::Rectangle<float> iconArea (x0, b.getY(), juce::jmax (0.0f, 0.7f * iconWidth),
                                         juce::jmax (0.0f, b.getHeight()));
        g.fillPath (Talvo::getIconPath (iconKey, iconArea, juce::RectanglePlacement (0), 0.0f));
    }
    g.setFont (font);
    // The rectangle spans the whole block, icon slot included; right alignment is what keeps the
    // text clear of the icon.
    g.drawText (
        button.getButtonText(),
        juce::Rectangle<float> (x0, b.getY(), juce::jmax (0.0f, contentWidth), juce::jmax (0.0f, b.getHeight())),
        juce::Justification::centredRight, false);
}

OS_DocumentWindowButton::OS_DocumentWindowButton (const juce::String& name, juce::Colour hover,
                                                  const juce::Path& normal, const juce::Path& toggled)
    : juce::Button (name), hoverColour (hover), normalShape (normal), toggledShape (toggled)
{
}

void OS_DocumentWindowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Pressed and disabled look alike. The factor also weakens the hover fill: white at 0.2 drops
    // to 0.12 while the button is held down.
    const float alpha = isEnabled() && ! down ? 1.0f : 0.6f;
    if (highlighted)
        g.fillAll (hoverColour.withMultipliedAlpha (alpha));

    g.setColour (juce::Colours::white.withAlpha (alpha));
    const int h = getHeight();
    // The symbol gets the middle 34 % of the height, centred across the width: a 44 × 30 button
    // gives a 10.2-pixel square at (16.9, 9.9).
    const float side = juce::jmax (0.0f, (float) h * (1.0f - 2.0f * 0.33f));
    const float x0 = (float) ((getWidth() - h) / 2);
    // DocumentWindow sets the maximise button's toggle state while the window is full screen,
    // which brings up the two-window shape.
    const auto& shape = getToggleState() ? toggledShape : normalShape;
    // Proportions are preserved; without that the flat minimise line would be stretched into a
    // filled square.
    g.fillPath (shape, shape.getTransformToScaleToFit (x0 + 0.33f * (float) h, 0.33f * (float) h, side, side, true));
}

GUI_Background::GUI_Background()
{
    // Opaque promises that paint covers every pixel, so nothing behind is drawn; the buffered
    // image spares recomputing the gradient until the component is repainted or resized.
    setOpaque (true);
    setBufferedToImage (true);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    // Filling first keeps the opaque promise even if the glow colour is translucent.
    g.fillAll (Palette::background);
    const auto b = getLocalBounds().toFloat();
    // The glow is centred on the top left corner and its radius is the component's height, so it
    // has faded to the background by the bottom left corner.
    g.setGradientFill (juce::ColourGradient (Palette::backgroundGlow, b.getX(), b.getY(), Palette::background, b.getX(),
                                             b.getBottom(), true));
    g.fillRect (b);
}
