// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/SvgRasterizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

juce::Image rasterizeSvg (juce::String svgText, int width, int height)
{
    if (width < 1 || height < 1)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    const auto element = juce::XmlDocument::parse (svgText);

    // Without a message manager no lock can ever be gained, and waiting for one would never end.
    if (element == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return image;

    // Drawables are components: they are built, drawn and destroyed only while the message thread is locked. Made
    // for this thread, the lock stops waiting once the thread is asked to stop; the message thread gains it at once.
    const juce::MessageManagerLock lock (juce::Thread::getCurrentThread());
    if (! lock.lockWasGained())
        return image;

    if (const auto drawable = juce::Drawable::createFromSVG (*element))
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
    }
    return image;
}
