// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The wide install button of a family header: a caption on the left, an icon on the right, and the product's
    download progress as a green fill from the left. A click toggles its toggle state; onClick runs on every click.
    The owner sets the fields and repaints. Message thread only. */
class GUI_DownloadButton : public juce::TextButton
{
public:
    /** The name is also the first caption. */
    explicit GUI_DownloadButton (const juce::String& name);

    juce::Path icon;                        // the download icon unless the owner sets another
    double progress = 0;                    // 0..1; shown only strictly between the two
    std::optional<juce::Colour> iconColour; // the icon's own colour; empty: the caption's

    /** The colour as this button shows it while disabled: brightness × 0.375, hue, saturation and alpha kept. */
    static juce::Colour dimmed (juce::Colour colour);

    /** The green of the progress fill and of the caption during a download. */
    static constexpr juce::uint32 progressGreen = 0xff01e789;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DownloadButton)
};
