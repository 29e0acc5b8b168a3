// SPDX-License-Identifier: GPL-3.0-or-later
// What does the modal overlay cost? The sign-in dialog is shown, busy, over a 1113 x 1000 window, and the busy cover's
// turning arc is painted for 120 frames, each frame painting what the window would repaint for the arc: the region of
// the arc, through every component that covers it (window, blurred overlay with the panel's shadow, panel, cover).
// The anchor is the same window with the same busy cover on a plain opaque panel, no overlay. Both run in turns in
// one process, painted by JUCE's software renderer into an image as a window's peer would; the figures are medians.
#include "BenchSupport.h"

#include "Gui/LookAndFeel.h"
#include "Gui/ModalLogin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using BenchSupport::median;

constexpr int frames = 120;
constexpr int rounds = 15;

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** The main window's content as the dialog covers it: a painted background and some children. */
struct Window : juce::Component
{
    Window()
    {
        setSize (1113, 1000);
        for (int i = 0; i < 24; ++i)
        {
            auto* b = buttons.add (new juce::TextButton ("Product " + juce::String (i)));
            b->setBounds (40 + (i % 6) * 175, 80 + (i / 6) * 220, 160, 200);
            addAndMakeVisible (b);
        }
    }
    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff212a30), 0.0f, juce::Colour (0xff30404a),
                                                           (float) getHeight()));
        g.fillAll();
    }
    juce::OwnedArray<juce::TextButton> buttons;
};

/** The anchor's panel: opaque, the dialog's size and place, with the same cover. */
struct PlainPanel : juce::Component
{
    PlainPanel()
    {
        setOpaque (true);
        cover.setBounds (0, 0, 1013, 580);
        addAndMakeVisible (cover);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (48, 48, 56)); }
    Talvo::Cover cover;
};

/** Paints the frames of the arc's region, as the window's peer would repaint it; returns ms per frame. */
double paintFrames (juce::Component& window, juce::Component& spinner)
{
    juce::Image target (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
    const auto region = window.getLocalArea (&spinner, spinner.getLocalBounds());
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
    {
        juce::Graphics g (target);
        g.reduceClipRegion (region);
        window.paintEntireComponent (g, false);
    }
    return millisecondsSince (start) / frames;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    Talvo::LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    Window ours, plain;
    Talvo::ModalLogin login (1013);
    login.setName ("Sign in");
    login.busyText = "Signing in...";
    login.submitButton.setButtonText ("Sign in");

    PlainPanel panel;
    panel.setBounds (50, 210, 1013, 580);
    plain.addAndMakeVisible (panel);

    std::vector<double> shows, ourFrames, plainFrames;
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = Clock::now();
        login.show (ours);
        shows.push_back (millisecondsSince (start));

        login.setEnabled (false); // busy: the cover turns over the panel
        ourFrames.push_back (paintFrames (ours, login.busyCover.spinner));
        plainFrames.push_back (paintFrames (plain, panel.cover.spinner));
        login.setEnabled (true);
        login.hide();
    }

    const auto showMs = median (shows);
    const auto frameMs = median (ourFrames);
    const auto plainMs = median (plainFrames);
    std::printf (
        "modal_overlay: show %.2f ms; a frame of the arc %.3f ms over the overlay, %.3f ms over a plain panel\n",
        showMs, frameMs, plainMs);
    std::printf ("RESULT name=modal_overlay show_ms=%.2f frame_ms=%.3f vs_plain=%.2f\n", showMs, frameMs,
                 frameMs / plainMs);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
