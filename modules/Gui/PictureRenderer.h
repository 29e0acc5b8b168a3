// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Gui/PictureProtocol.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace Talvo
{
/** Draws pictures that came from the network in a renderer process of its own (the program lumora-pictures), so
    that whatever a decoder or JUCE's geometry does with a hostile file costs at most that picture: the window's
    process never decodes one, never holds its message thread for one, and gets back an image of the size it asked
    for, or nothing.

    A renderer is started on first need and kept while pictures come; requests go to it one at a time. It runs with
    limits it sets itself before it reads anything (ConfinedRenderer: no capabilities, address space, no file writes, no
    core files, few descriptors, no new privileges, no file opened outside its fonts' folders, a system-call filter that
    names its arguments, no display or bus in its environment) and dies with the process. A picture that takes longer
    than its deadline (deadlineMs, counted less the time the machine's other work kept the renderer and the caller from
    a processor, so that a busy machine slows pictures without failing them; deadlineBackstop times it at most), makes
    the renderer grow past maxRendererBytes, kills it or gets a reply of the wrong shape fails: the renderer is ended
    and the next picture starts a new one. The process-wide render() has rendererCount renderers, each within its share
    of the renderers' memory budget: a picture that runs to its deadline in one holds up no picture the other draws.

    In the renderer, an SVG document is read by JUCE's reader on its original text, less every reference to a file,
    and drawn fitted whole and centred into the size; a raster picture is decoded by the renderer's image formats
    (PNG, JPEG, GIF and WebP, within the pixel budget maxSide; the window's process links none) and fitted as Fit
    says. The image comes back as ARGB, premultiplied as JUCE holds it.

    The program is looked for beside the running executable first, then where the build tree made it. Any thread
    but the message thread (a call there would hold the window for up to the deadline). */
class PictureRenderer
{
public:
    enum class Outcome
    {
        drawn,       ///< the image holds the picture
        notDrawn,    ///< the file is no picture the renderer can read (or beyond the limits): nothing to show
        failed,      ///< the renderer died, ran past the deadline or its memory, or answered malformed bytes
        stopped,     ///< the caller's stop test ended the wait: no verdict on the picture
        unavailable, ///< the renderer could not be started (the installation lacks it): no verdict on the picture
        outOfBudget  ///< not drawn within the shorter budget the caller gave: no verdict; the full deadline may do
    };

    /** True when the outcome says something of the picture itself, which a caller may remember: drawn, not drawn, or
        failed in the renderer. */
    static bool isVerdict (Outcome outcome)
    {
        return outcome != Outcome::stopped && outcome != Outcome::unavailable && outcome != Outcome::outOfBudget;
    }

    /** How a raster picture is fitted; an SVG one is always drawn into the whole size. */
    using Fit = PictureProtocol::Fit;

    struct Result
    {
        Outcome outcome = Outcome::failed;
        juce::Image image;               ///< ARGB, when drawn
        juce::Rectangle<int> sourceSize; ///< the picture's own size: a raster's pixels, an SVG drawing's bounds
    };

    /** The limits of the protocol, which the callers read to bound what they send: see PictureProtocol. */
    static constexpr auto maxSvgBytes = PictureProtocol::maxSvgBytes;
    static constexpr auto maxRasterBytes = PictureProtocol::maxRasterBytes;
    static constexpr auto maxSide = PictureProtocol::maxSide;
    static constexpr auto deadlineMs = PictureProtocol::deadlineMs;
    static constexpr auto deadlineBackstop = PictureProtocol::deadlineBackstop;
    static constexpr auto maxRendererBytes = PictureProtocol::maxRendererBytes;
    static constexpr auto rendererCount = PictureProtocol::rendererCount;

    /** Draws a picture through the first free one of the process-wide renderers, waiting for it; `shouldStop` is asked
       every few milliseconds while the picture waits for its turn or its reply. A width or height outside 1...maxSide,
       or a file empty or beyond its limit, is not drawn. `whileDrawing`, when given, is called once the renderer has
        the whole request, before its reply is waited for: work of the caller's own that needs no picture (such as
        making the images the picture's results go into) takes the time the renderer draws. A `budgetMs` shorter
        than the renderer's deadline gives the picture only that (counted as the deadline is): one that runs past it
        ends its renderer and comes back outOfBudget, so that a caller with many pictures can draw the cheap ones
        first and give the costly ones their full deadline later. */
    static Result render (const juce::MemoryBlock& fileBytes, bool isSvg, int width, int height,
                          const std::function<bool()>& shouldStop = {}, Fit fit = Fit::exactly,
                          const std::function<void()>& whileDrawing = {}, int budgetMs = 0);

    /** A renderer of its own, running the program (findProgram() when none is given), started on first need, whose
        pictures each have `deadline` milliseconds of working time: the process-wide one is one of these, and a test
        makes its own to watch its process, to stand a program of its own in for the renderer, or to measure what a
        picture costs apart from how fast the machine is. */
    explicit PictureRenderer (const juce::File& program = {}, int deadline = deadlineMs);

    /** Ends the renderer (SIGKILL) and reaps it; no picture may be under way. */
    ~PictureRenderer();

    /** As render(), with this renderer. */
    Result draw (const juce::MemoryBlock& fileBytes, bool isSvg, int width, int height,
                 const std::function<bool()>& shouldStop = {}, Fit fit = Fit::exactly,
                 const std::function<void()>& whileDrawing = {}, int budgetMs = 0);

    /** The renderer's process id, 0 while none runs. Any thread. */
    int getProcessId() const;

    /** Where the renderer program is looked for: beside the running executable, else the build tree's. */
    static juce::File findProgram();

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureRenderer)
};
} // namespace Talvo
