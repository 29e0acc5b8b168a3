// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace Talvo
{
/** The picture renderer's process from its start to its first request, in the order its safety needs. Made first in
    the renderer's main, with the id of the process that started it; while it lives, JUCE is set up.

    First the limits it puts on itself before it reads anything: the parent-death signal (and the parent checked to
    be `parentId` still, since it may have died before the signal was set), no capabilities of any kind (a renderer
    started by root has them all), no descriptors but standard input, output and error, the root folder as its working
    folder, no core files, no file writes, few descriptors, no new privileges, and an address space of
    PictureProtocol::maxRendererBytes (not under the sanitizers, which reserve terabytes of it: the parent then bounds
    the resident memory). Then JUCE, with the system's fonts listed while the renderer may still look for them where
    it likes. Then the seal: from here on it opens nothing outside the folders its fonts lie in (Landlock, where the
    kernel has it), and its system-call filter allows only what reading a request, drawing and answering take, each
    call with the arguments drawing uses (limits only read and only its own, descriptor flags but no owner, signal or
    asynchronous mode, signals only to itself). Any other call ends the process at once. */
class ConfinedRenderer
{
public:
    explicit ConfinedRenderer (int parentId);
    ~ConfinedRenderer();

    /** 0 when the renderer is confined and may read requests; otherwise the status it ends with, untouched by any
        picture: 3 when its limits could not be set, 5 when it could not be sealed. */
    int getFailure() const { return failure; }

    /** True when the kernel lets a process bound the files it opens (Landlock): a confined renderer then opens
        nothing outside its fonts' folders. */
    static bool canRestrictFiles();

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    int failure = 0;

    JUCE_DECLARE_NON_COPYABLE (ConfinedRenderer)
};
} // namespace Talvo

/** The renderer's side of its pipe, its standard input and output. */
namespace Talvo::RendererPipe
{
/** Reads exactly `size` bytes, blocking; false at the end of the input (the parent has gone or is done) or on an
    error. */
[[nodiscard]] bool readFromParent (void* data, size_t size);

/** Writes every byte, blocking; false on an error. */
[[nodiscard]] bool writeToParent (const void* data, size_t size);
} // namespace Talvo::RendererPipe
