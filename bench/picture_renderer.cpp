// SPDX-License-Identifier: GPL-3.0-or-later
// What does drawing a network picture in the renderer process cost, next to JUCE drawing the same SVG in this
// process? The picture is a real export (the style-sheet one kept with the tests: classes, DTD entities, a stroke)
// at a card's size, 216 x 216, and the demo catalogue's largest kind of header picture at the header's size,
// 512 x 138. start_ms is the first picture of a renderer of its own, the process started cold for it (median of
// several renderers, one after the other, each ended before the next); warm_ms a picture once the renderer runs
// (median of many); juce_ms the anchor, the same file read, built and drawn by JUCE here. The ratios are to the
// anchor; trip_ms is what the renderer adds to a picture that costs JUCE next to nothing (a plain square at a card's
// size): the request, the reply's image and the process hand-overs. A picture the renderer does not draw ends the run
// with a failure: timing absent pictures would flatter it.
#include "BenchSupport.h"

#include "Gui/PictureRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace
{
using BenchSupport::median;
using BenchSupport::millisecondsFor;

constexpr int startRounds = 9, warmRounds = 100;

/** The anchor: JUCE's reader on the text, drawn fitted whole and centred, as the renderer draws it. */
juce::Image drawnHere (const juce::MemoryBlock& bytes, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    const auto text = juce::MemoryInputStream (bytes, false).readEntireStreamAsString();
    if (const auto element = juce::XmlDocument::parse (text))
        if (const auto drawable = juce::Drawable::createFromSVG (*element))
        {
            juce::Graphics g (image);
            drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
        }
    return image;
}

/** A header picture as the demo's are made: a gradient sky and a few hundred soft shapes, about 40 KB. */
juce::MemoryBlock headerPicture()
{
    juce::MemoryOutputStream svg;
    svg << R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="138" viewBox="0 0 512 138"><defs>)"
        << R"(<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1d2b53"/>)"
        << R"(<stop offset="1" stop-color="#7e2553"/></linearGradient></defs>)"
        << R"~(<rect width="512" height="138" fill="url(#sky)"/>)~";
    juce::Random dice (7);
    for (int i = 0; i < 400; ++i)
        svg << "<circle cx=\"" << dice.nextInt (512) << "\" cy=\"" << dice.nextInt (138) << "\" r=\""
            << (2 + dice.nextInt (30)) << "\" fill=\"#" << juce::String::toHexString (dice.nextInt (0xffffff))
            << "\" fill-opacity=\"0.3\" stroke=\"#ffffff\" stroke-opacity=\"0.2\"/>";
    svg << "</svg>";
    return svg.getMemoryBlock();
}

struct Figures
{
    double startMs, warmMs, juceMs;
};

/** Start, warm and anchor figures for one picture at one size; nothing when the renderer does not draw it. */
std::optional<Figures> measure (const char* what, const juce::MemoryBlock& bytes, int width, int height)
{
    std::vector<double> starts, warm, here;
    for (int round = 0; round < startRounds; ++round)
    {
        Talvo::PictureRenderer renderer;
        Talvo::PictureRenderer::Result result;
        starts.push_back (millisecondsFor ([&] { result = renderer.draw (bytes, true, width, height); }));
        if (result.outcome != Talvo::PictureRenderer::Outcome::drawn)
        {
            std::fprintf (stderr, "picture_renderer: the renderer did not draw %s\n", what);
            return {};
        }
    }
    Talvo::PictureRenderer renderer;
    (void) renderer.draw (bytes, true, width, height);
    juce::Image kept;
    for (int round = 0; round < warmRounds; ++round)
    {
        warm.push_back (millisecondsFor ([&] { kept = renderer.draw (bytes, true, width, height).image; }));
        here.push_back (millisecondsFor ([&] { kept = drawnHere (bytes, width, height); }));
    }
    const Figures figures { median (starts), median (warm), median (here) };
    std::printf ("picture_renderer: %s (%d bytes) at %d x %d: first picture of a cold renderer %.2f ms (first of "
                 "all %.2f ms), warm %.3f ms, JUCE here %.3f ms\n",
                 what, (int) bytes.getSize(), width, height, figures.startMs, starts.front(), figures.warmMs,
                 figures.juceMs);
    return figures;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryBlock icon;
    if (! juce::File (LUMORA_SOURCE_DIR).getChildFile ("tests/Gui/fixtures/styled-export.svg").loadFileAsData (icon))
    {
        std::fprintf (stderr, "picture_renderer: the export kept with the tests is missing\n");
        return 1;
    }
    const juce::String square = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)~"
                                R"~(<rect width="10" height="10" fill="#ff0000"/></svg>)~";
    const auto card = measure ("a card's icon", icon, 216, 216);
    const auto plain = measure ("a plain square", { square.toRawUTF8(), square.getNumBytesAsUTF8() }, 216, 216);
    const auto header = measure ("a header picture", headerPicture(), 512, 138);
    if (! card || ! plain || ! header)
        return 1;
    std::printf ("RESULT name=picture_renderer start_ms=%.2f warm_ms=%.3f juce_ms=%.3f start_vs_juce=%.1f "
                 "warm_vs_juce=%.2f header_start_ms=%.2f header_warm_ms=%.3f header_juce_ms=%.3f "
                 "header_warm_vs_juce=%.2f trip_ms=%.3f\n",
                 card->startMs, card->warmMs, card->juceMs, card->startMs / card->juceMs, card->warmMs / card->juceMs,
                 header->startMs, header->warmMs, header->juceMs, header->warmMs / header->juceMs,
                 plain->warmMs - plain->juceMs);
    return 0;
}
