// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/SvgRasterizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

juce::Image rasterizeSvg (juce::String svgText, int width, int height)
{
    if (width < 1 || height < 1)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    const auto element = rebuildSvg (svgText, "picture");

    // Without a message manager no lock can ever be gained, and waiting for one would never end.
    if (element == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return image;

    // Drawables are components: they are built and destroyed only while the message thread is locked, as both
    // reach the desktop's shared state (focus, the mouse). A drawable never put on the desktop may be drawn without
    // the lock, so the message thread waits only for the building, never for the pixels. Made for this job or
    // thread, the lock stops waiting once it is asked to stop (a pool interrupts its jobs, not its threads); the
    // message thread gains it at once.
    const auto lockMessageThread = [] (std::optional<juce::MessageManagerLock>& held)
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            held.emplace (job);
        else
            held.emplace (juce::Thread::getCurrentThread());
        return held->lockWasGained();
    };

    std::unique_ptr<juce::Drawable> drawable;
    {
        std::optional<juce::MessageManagerLock> held;
        if (! lockMessageThread (held))
            return image;
        drawable = juce::Drawable::createFromSVG (*element);
    }
    if (drawable == nullptr)
        return image;

    {
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
    }

    // Destroyed under the lock too. When it can no longer be gained (this job is being stopped), the drawable goes
    // without it: a tree that never reached the desktop sends no events and has no focus to give away.
    std::optional<juce::MessageManagerLock> held;
    lockMessageThread (held);
    drawable.reset();
    return image;
}
