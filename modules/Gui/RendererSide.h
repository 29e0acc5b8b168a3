// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The picture renderer's own side of its process: its limits and its pipe to the window's process. Only the
    renderer program (lumora-pictures) calls these. */
namespace Talvo
{
/** The renderer's own side: the limits it puts on itself before it reads anything. The parent-death signal (and the
    parent checked to be `parentId` still, since it may have died before the signal was set), no descriptors but
    standard input, output and error, no core files, no file writes, few descriptors, no new privileges, and an
    address space of `maxAddressBytes` (not under AddressSanitizer, which reserves terabytes of it: the parent then
    bounds the resident memory). False when one could not be set: the renderer then does not run. */
[[nodiscard]] bool confineRenderer (int parentId, juce::int64 maxAddressBytes);

/** Allows the renderer, from now on, only the system calls that reading a request, drawing and answering take:
    memory, reading files (fonts) but opening none for writing, time, and its own pipe. Any other call (a socket, a
    process, a file opened for writing, a signal to another process) ends the process at once. Called once JUCE and
    the fonts are set up, before the first request is read. False when the filter could not be put in place: the
    renderer then does not run. */
[[nodiscard]] bool confineRendererCalls();
} // namespace Talvo

namespace Talvo::RendererPipe
{
/** The renderer's side of its pipe (its standard input and output): reads exactly `size` bytes, blocking; false at
    the end of the input (the parent has gone or is done) or on an error. */
[[nodiscard]] bool readFromParent (void* data, size_t size);

/** Writes every byte to standard output, blocking; false on an error. */
[[nodiscard]] bool writeToParent (const void* data, size_t size);
} // namespace Talvo::RendererPipe
