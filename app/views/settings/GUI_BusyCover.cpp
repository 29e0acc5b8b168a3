// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_BusyCover.h"

#include "views/settings/GUI_SettingsFrame.h"

#include "Gui/LookAndFeelWithFonts.h"
#include "views/control/DialogHost.h"
#include "views/Palette.h"

namespace
{
// Lays itself as the topmost child over a page found by walking up from a given component. The
// page does not own it: whoever holds the shared pointer keeps the cover up, and the destructor
// takes it off. A resize of the page reaches parentSizeChanged, which copies the new bounds;
// resized then places the arc, and paint hangs the text below the arc's bottom edge.
constexpr int textHeight = 60; // two lines of the cover's text
} // namespace

std::shared_ptr<GUI_BusyCover> GUI_BusyCover::over (juce::Component& component, const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component* page = component.findParentComponentOfClass<GUI_SettingsFrame>();
    auto* host = component.findParentComponentOfClass<DialogHost>();
    // The settings frame wins when both are found; the dialog host is the fallback for a row
    // outside any frame.
    if (page == nullptr && host != nullptr)
        page = &host->getDialogComponent();
    return page != nullptr ? std::make_shared<GUI_BusyCover> (*page, text) : nullptr;
}

GUI_BusyCover::GUI_BusyCover (juce::Component& pageToCover, const juce::String& textToShow) : page (&pageToCover)
{
    text = textToShow;
    foregroundColour = Palette::text;
    backgroundColour = Palette::background.withAlpha (0.85f);
    cornerRadius = 0.0f;
    setTitle (textToShow);

    setBounds (pageToCover.getLocalBounds());
    pageToCover.addAndMakeVisible (this);
    // Raised above its siblings without asking for the keyboard focus.
    toFront (false);
}

GUI_BusyCover::~GUI_BusyCover()
{
    // A job may hold the cover longer than the page lives; the safe pointer is null by then and
    // there is nothing to detach from.
    if (auto* covered = page.getComponent())
        covered->removeChildComponent (this);
}

void GUI_BusyCover::parentSizeChanged()
{
    if (auto* covered = getParentComponent())
        setBounds (covered->getLocalBounds());
}

void GUI_BusyCover::resized()
{
    // The arc and the text sit together in the middle, however large the page is.
    const auto size = juce::jmin (spinnerSize, getWidth(), juce::jmax (0, getHeight() - textHeight));
    // On an 800 by 600 page the arc is 140 px, centred at y 230 and moved up 30 to y 200, so it
    // ends at 340 and the text starts at 350. A page under 60 px high gives size 0, not a negative
    // one.
    spinner.setBounds (getLocalBounds().withSizeKeepingCentre (size, size).translated (0, -textHeight / 2));
}

void GUI_BusyCover::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (foregroundColour);
    g.setFont (Talvo::getFont (getLookAndFeel(), 20.0f));
    g.drawFittedText (text, getLocalBounds().withTop (spinner.getBottom() + 10).withHeight (textHeight).reduced (20, 0),
                      juce::Justification::centredTop, 2);
}
