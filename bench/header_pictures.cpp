// SPDX-License-Identifier: GPL-3.0-or-later
// How long does the family header's picture hold the message thread? The header has its SVG pictures drawn into
// images by the picture renderer, in a process of its own, from its picture thread. The picture here is a heavy one
// (32 gradients of 16 stops, 6,000 curve segments, dashes, each shape filling the picture with a translucent gradient
// under a wide translucent stroke), at the header picture's size, 512 x 138: far heavier than any real header
// picture, yet drawn by JUCE in a tenth of the renderer's deadline on an ordinary machine, so that a machine several
// times slower still measures it rather than the deadline. lock_max_ms is the longest the
// message thread was held while a thread had it drawn, render_ms the median time of one drawing through the renderer,
// next to juce_render_ms, JUCE building and drawing it in this process (what the header's thread did before, under
// the message thread's lock while the drawable was built); paint_ms is what the header's paint costs for the picture
// (copying its image), next to drawable_paint_ms, drawing the same picture's drawable on each paint.
#include "BenchSupport.h"

#include "Gui/PictureRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int width = 512, height = 138, rounds = 5;

/** 32 gradients of 16 stops, 500 paths of 12 curves each (6,000 segments) and 16 dashed lines of 256 dashes. */
juce::String largestPicture()
{
    juce::MemoryOutputStream svg;
    svg << R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="138" viewBox="0 0 512 138"><defs>)";
    for (int g = 0; g < 32; ++g)
    {
        svg << "<radialGradient id=\"g" << g << "\" cx=\"" << (g * 16) << "\" cy=\"69\" r=\"300\" "
            << "gradientUnits=\"userSpaceOnUse\">";
        for (int s = 0; s < 16; ++s)
            svg << "<stop offset=\"" << juce::String (s / 15.0, 3) << "\" stop-color=\"#"
                << juce::String::toHexString ((int) (0x203040 + 0x0b0907 * s)).paddedLeft ('0', 6)
                << "\" stop-opacity=\"0.6\"/>";
        svg << "</radialGradient>";
    }
    svg << "</defs>";
    for (int p = 0; p < 500; ++p)
    {
        svg << "<path fill=\"url(#g" << (p % 32)
            << ")\" stroke=\"#88aacc\" stroke-opacity=\"0.4\" stroke-width=\"30\" d=\"M0 " << (p % 138);
        for (int c = 0; c < 12; ++c)
            svg << " C" << (c * 43 + 10) << " 0 " << (c * 43 + 20) << " 138 " << (c * 43 + 43) << " "
                << ((p + c * 17) % 138);
        svg << " L512 138 L0 138 Z\"/>";
    }
    for (int l = 0; l < 16; ++l)
        svg << "<line x1=\"0\" y1=\"" << (l * 8) << "\" x2=\"512\" y2=\"" << (l * 8)
            << "\" stroke=\"#ffcc00\" stroke-width=\"60\" stroke-dasharray=\"1 1\"/>";
    svg << "</svg>";
    return svg.toString();
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto svg = largestPicture();
    juce::MemoryBlock bytes (svg.toRawUTF8(), svg.getNumBytesAsUTF8());

    // A thread draws the picture, round after round, while the message thread runs its loop in slices of a
    // millisecond: a slice that takes longer waited for the drawing's lock.
    std::vector<double> renders;
    std::atomic<bool> finished { false };
    juce::Image image;
    std::thread drawer (
        [&]
        {
            for (int round = 0; round < rounds; ++round)
            {
                const auto start = Clock::now();
                const auto result = Talvo::PictureRenderer::render (bytes, true, width, height);
                renders.push_back (millisecondsSince (start));
                if (result.outcome == Talvo::PictureRenderer::Outcome::drawn)
                    image = result.image;
            }
            finished = true;
        });
    double lockMaxMs = 0;
    while (! finished)
    {
        const auto start = Clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        lockMaxMs = std::max (lockMaxMs, millisecondsSince (start) - 1.0);
    }
    drawer.join();
    if (! image.isValid())
    {
        std::fprintf (stderr, "header_pictures: the renderer did not draw the picture\n");
        return 1;
    }

    // What a paint costs for the picture: its image copied, or its drawable drawn.
    juce::Image frame (juce::Image::ARGB, width + 40, height + 40, true);
    std::vector<double> paints, drawablePaints, juceRenders;
    const auto drawable = juce::Drawable::createFromSVG (*juce::XmlDocument::parse (svg));
    for (int round = 0; round < rounds; ++round)
    {
        juceRenders.push_back (BenchSupport::millisecondsFor (
            [&]
            {
                juce::Image here (juce::Image::ARGB, width, height, true);
                juce::Graphics g (here);
                juce::Drawable::createFromSVG (*juce::XmlDocument::parse (svg))
                    ->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
            }));
        paints.push_back (BenchSupport::millisecondsFor (
            [&]
            {
                juce::Graphics g (frame);
                g.drawImageAt (image, 20, 20);
            }));
        drawablePaints.push_back (BenchSupport::millisecondsFor (
            [&]
            {
                juce::Graphics g (frame);
                drawable->drawWithin (g, { 20.0f, 20.0f, (float) width, (float) height },
                                      juce::RectanglePlacement::centred, 1.0f);
            }));
    }

    const auto renderMs = BenchSupport::median (renders);
    const auto juceRenderMs = BenchSupport::median (juceRenders);
    const auto paintMs = BenchSupport::median (paints);
    const auto drawablePaintMs = BenchSupport::median (drawablePaints);
    std::printf ("header_pictures: the picture (%d KiB) drawn by the renderer in %.1f ms (JUCE here: %.1f ms), the "
                 "message thread held at most %.1f ms meanwhile; a paint copies it in %.3f ms, where drawing its "
                 "drawable took %.1f ms\n",
                 (int) (svg.getNumBytesAsUTF8() / 1024), renderMs, juceRenderMs, lockMaxMs, paintMs, drawablePaintMs);
    std::printf ("RESULT name=header_pictures lock_max_ms=%.1f render_ms=%.1f juce_render_ms=%.1f vs_juce=%.2f "
                 "paint_ms=%.3f drawable_paint_ms=%.1f vs_drawable=%.4f\n",
                 lockMaxMs, renderMs, juceRenderMs, renderMs / juceRenderMs, paintMs, drawablePaintMs,
                 paintMs / drawablePaintMs);
    return 0;
}
