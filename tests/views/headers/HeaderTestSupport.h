// SPDX-License-Identifier: GPL-3.0-or-later
// What the header suites share: a window in the application's look-and-feel, snapshots of a component saved as
// artefacts, and the pixel readings the checks are made of.
#pragma once

#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace HeaderTests
{
using TestSupport::near;
using TestSupport::waitUntil;

/** The smallest rectangle holding every pixel the predicate accepts (empty when none does). */
inline juce::Rectangle<int> inkBounds (const juce::Image& image, const std::function<bool (juce::Colour)>& isInk)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isInk (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                top = juce::jmin (top, y);
                right = juce::jmax (right, x);
                bottom = juce::jmax (bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

/** The most opaque pixel of the area (the first of them): where opaque text or an icon covers a translucent
    background whole, it is exactly the ink's colour. */
inline juce::Colour strongestInk (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best = image.getPixelAt (area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() > best.getAlpha())
                best = p;
    return best;
}

/** The component drawn alone into a transparent image, saved as an artefact when a name is given. */
inline juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    if (name.isNotEmpty())
        TestSupport::saveArtefact (image, name);
    return image;
}

/** Whether a screenshot shows the picture: hardly a pixel differs by more than a little (a caption or a badge that
    changed makes hundreds differ). */
inline bool showsPicture (const juce::Image& screenshot, const juce::Image& picture, int differingAllowed = 10)
{
    return TestSupport::countDifferingPixels (screenshot, picture, 12) <= differingAllowed;
}

/** Saves a screenshot of the component's place on the screen as <name>.png once the X server shows what the
    component draws now (an opaque component: its own snapshot is what the screen must show). A component that
    changes meanwhile (a download's progress) may differ in as many pixels as allowed. */
[[nodiscard]] inline bool saveScreenshotOf (juce::Component& component, const juce::String& name,
                                            int differingAllowed = 10)
{
    const auto expected = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    if (! TestSupport::repaintAndWaitUntilShown (component))
        return false;
    return waitUntil (
        [&]
        {
            const auto file = TestSupport::saveScreenshot (name, component.getScreenBounds());
            return file.existsAsFile()
                   && showsPicture (juce::ImageFileFormat::loadFrom (file), expected, differingAllowed);
        },
        10000);
}

/** Puts its one child on the content background of the application, with a margin, as a page would show it. */
class Backdrop : public juce::Component
{
public:
    explicit Backdrop (juce::Component& content, int margin = 20)
    {
        setSize (content.getWidth() + 2 * margin, content.getHeight() + 2 * margin);
        content.setTopLeftPosition (margin, margin);
        addAndMakeVisible (content);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
};

/** A suite of components in a window of this process, drawn in the application's look-and-feel. */
class GuiFixture : public ::testing::Test
{
protected:
    void TearDown() override { window.reset(); }

    /** Shows the component alone in a new window, at its size. */
    void show (juce::Component& component)
    {
        window.reset();
        window = std::make_unique<TestSupport::TestWindow> (component, juce::Point<int> (40, 40), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    /** A screenshot of the window as the X server shows it, once it shows what the backdrop at its root draws. */
    [[nodiscard]] bool saveWindowScreenshot (const juce::String& name, Backdrop& backdrop)
    {
        return saveScreenshotOf (backdrop, name);
    }

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<TestSupport::TestWindow> window;
};
} // namespace HeaderTests
