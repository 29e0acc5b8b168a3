// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/LookAndFeel.h"

/** The application's look-and-feel: the toolkit's, with the application's colours, its flat buttons and switches,
    the window frame and title bar of the main window, and the progress bar. The application object owns the one
    instance and makes it the default before the main window exists. Message thread only. */
class GUI_LookAndFeel : public Talvo::LookAndFeel
{
public:
    GUI_LookAndFeel();

    bool isKeyboardFocusEnabled() override { return true; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                               bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void drawCornerResizer (juce::Graphics&, int, int, bool, bool) override {}
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>& border) override;

    /** The main window (named "Talvo Lumora ...") gets a flat bar with its centred title; other windows JUCE's. */
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                        int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int w, int h, double progress,
                          const juce::String& textToShow) override;

    /** The panel of an in-window modal: a glow from its top-left corner into the background colour, rounded by
        the radius, with the modal's name as a large centred title; no header band and no logo. */
    void drawModalBackground (juce::Graphics&, Talvo::Modal&, float cornerRadius) override;

    /** A button of a modal: green with dark text when its "defaultButton" property is set, else a dark veil with
        the general text colour; a 2 px ring with the corner radius of the modal it sits in while it has the
        keyboard focus; the icon of the key (when not empty) before the text. */
    void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                           const juce::String& iconKey) override;

    static constexpr int titleBarHeight = 26;
    static constexpr int sidebarWidth = 168;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LookAndFeel)
};

/** A caption button of the main window's own title bar: a white shape on the bar's colour that lights up in its
    hover colour. The maximise button shows two overlapping windows while the window is maximised. */
class OS_DocumentWindowButton : public juce::Button
{
public:
    /** The shapes lie in a unit box. */
    OS_DocumentWindowButton (const juce::String& name, juce::Colour hoverColour, const juce::Path& normalShape,
                             const juce::Path& toggledShape);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    const juce::Colour hoverColour;
    const juce::Path normalShape, toggledShape;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OS_DocumentWindowButton)
};

/** The glow behind the pages: the background colour with a radial gradient from the top-left corner that fades
    out at a distance equal to the height. Buffered, so the gradient is drawn again only when the size changes. */
class GUI_Background : public juce::Component
{
public:
    GUI_Background();
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
