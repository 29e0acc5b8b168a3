// SPDX-License-Identifier: GPL-3.0-or-later
// A program that draws one picture through a renderer of its own, prints the renderer's process id and waits to be
// killed: the picture renderer suite SIGKILLs it and watches the renderer go with it.
#include "Gui/PictureRenderer.h"

#include <iostream>
#include <thread>

int main()
{
    const juce::String svg = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" )~"
                             R"~(height="10" fill="#ff0000"/></svg>)~";
    Talvo::PictureRenderer renderer;
    const auto result = renderer.draw (juce::MemoryBlock (svg.toRawUTF8(), svg.getNumBytesAsUTF8()), true, 16, 16);
    if (result.outcome != Talvo::PictureRenderer::Outcome::drawn)
        return 1;
    std::cout << renderer.getProcessId() << std::endl;
    for (;;)
        std::this_thread::sleep_for (std::chrono::hours (1));
}
