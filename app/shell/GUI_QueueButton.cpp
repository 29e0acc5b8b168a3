// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/GUI_QueueButton.h"

#include "shell/GUI_Sidebar.h"
#include "views/IconPaths.h"
#include "views/Palette.h"

#include "Gui/LookAndFeelWithFonts.h"

// Paints the download session's state as the formatter holds it. The constructor enters a callback
// in the formatter's clients under this button's address, and the destructor erases it, so that no
// refresh reaches a destroyed button. The callback copies just the progress into the bar; the
// texts and the queue size are read from the formatter at each paint.
GUI_QueueButton::GUI_QueueButton (ProgressFormatter& formatterToUse, const juce::String& caption)
    : juce::TextButton (caption), formatter (formatterToUse)
{
    progressBar.trackColour = juce::Colour (0xff242a3a).withAlpha (0.2f);
    progressBar.progress = 0;
    setToggleable (true); // the owner sets the toggle state; a click only reports
    // The bar lies over the button; without this a click on it would not reach the button.
    progressBar.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (progressBar);
    progressBar.setBounds (12, 40, 125, 2);

    formatter.clients[this] = [this]
    {
        progressBar.progress = formatter.progress;
        progressBar.repaint();
        repaint();
    };
}

GUI_QueueButton::~GUI_QueueButton()
{
    formatter.clients.erase (this);
}

void GUI_QueueButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto background =
        paintSidebarEntryBackground (g, *this, highlighted, down, 8.0f, Palette::queueButtonBackground);

    const auto font = Talvo::getFont (getLookAndFeel(), 500, 14.0f);
    g.setColour (Palette::sidebarText);
    g.setFont (font);
    g.fillPath (IconPaths::downloadQueue,
                IconPaths::downloadQueue.getTransformToScaleToFit (10.0f, 10.0f, 20.0f, 20.0f, true));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, 10.0f, w - 40.0f, 20.0f),
                juce::Justification::centredLeft, false);

    const juce::Rectangle<float> texts (10.0f, 43.0f, w - 20.0f, 20.0f);
    g.drawText (formatter.downloadedText, texts, juce::Justification::centredLeft, false);
    g.drawText (formatter.percentText, texts, juce::Justification::centredRight, false);

    // A count up to 10 px wide sits in a circle; a wider one in a pill that grows with it, ending at the same place.
    const auto count = juce::String (formatter.queueSize);
    // A count 10 px wide gives 20 and the circle, from w - 28 to w - 12. One 14 px wide gives 24
    // and a pill from w - 32, 20 wide, which also ends at w - 12.
    const auto badgeWidth = font.getStringWidthFloat (count) + 10.0f;
    const auto isPill = badgeWidth > 20.0f;
    const auto badge = isPill ? juce::Rectangle<float> (w - badgeWidth - 8.0f, 12.0f, badgeWidth - 4.0f, 16.0f)
                              : juce::Rectangle<float> (w - 28.0f, 12.0f, 16.0f, 16.0f);
    if (isPill)
        g.fillRoundedRectangle (badge, 5.0f);
    else
        g.fillEllipse (badge);

    // The number takes the entry's current background colour, so it looks cut out of the badge
    // when hovered or selected too.
    g.setColour (background);
    g.drawText (count, badge, juce::Justification::centred, false);
}
