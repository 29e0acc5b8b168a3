// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side for the confinement suite: it starts a renderer as the window does (RendererProcess), here
// confined_call, which plays a renderer on a kernel without Landlock, and has it open a file of this process's own
// /proc folder: `renderer_reach <renderer program> <file name>` prints "opened", "refused", or "ended" when the
// renderer ended first.
#include "Gui/PictureProtocol.h"
#include "Gui/native/RendererProcess.h"

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    using Talvo::RendererProcess;
    if (argc != 3)
        return 2;
    const auto renderer = RendererProcess::start (juce::File (argv[1]));
    if (renderer == nullptr)
        return 3;

    const auto line = "open /proc/" + std::to_string (::getpid()) + "/" + argv[2] + "\n";
    const auto deadline = RendererProcess::Deadline::plain (*renderer, 600000); // bounds a hang only
    char answer = 0;
    if (renderer->write (line.data(), line.size(), deadline, {}, Talvo::PictureProtocol::maxRendererBytes)
            != RendererProcess::Transfer::done
        || renderer->read (&answer, 1, deadline, {}, Talvo::PictureProtocol::maxRendererBytes)
               != RendererProcess::Transfer::done)
        std::cout << "ended" << std::endl;
    else
        std::cout << (answer == '0' ? "opened" : "refused") << std::endl;
    return 0;
}
