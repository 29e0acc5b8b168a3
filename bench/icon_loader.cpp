// SPDX-License-Identifier: GPL-3.0-or-later
// How long does the icon loader take to make the six images of a product icon, next to the bare minimum of drawing
// the same SVG at the same size with JUCE alone? The icons are the reference service's 200 demo icons, written once
// by its own generator into a folder beside this program. Both sides read the file; the anchor parses and draws it
// here, ours has the picture renderer draw it in its own process (started before the rounds, as the program's runs
// while icons come) and then makes the contrast and grey variants and the two blurred shadows. They run in turns on
// one thread; the figures are medians of several rounds. images_mib is what the six images of
// one icon hold in memory. Each side keeps what it made for its last 40 icons, about what the loader's default budget
// holds, as the application keeps the images of the cards it shows: dropping every result at once would time the
// allocator handing the six images' pages back to the system and faulting them in again for the next icon, which
// the one image of the other side never pays.
#include "BenchSupport.h"

#include "views/cards/GUI_IconLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using BenchSupport::median;
using BenchSupport::secondsFor;

constexpr int iconCount = 200;
constexpr int rounds = 7;
constexpr size_t keptIcons = 40;

/** The demo icons as the reference service makes them; false when node could not write them. */
bool writeDemoIcons (const juce::File& folder)
{
    if (folder.getNumberOfChildFiles (juce::File::findFiles, "*.svg") == iconCount)
        return true;
    (void) folder.deleteRecursively();
    if (! folder.createDirectory())
        return false;

    const auto media = juce::File (LUMORA_SOURCE_DIR).getChildFile ("service/media.mjs");
    const auto script =
        "import { svgIcon } from " + juce::JSON::toString (juce::URL (media).toString (false))
        + "; import fs from 'node:fs';"
          "for (let i = 0; i < "
        + juce::String (iconCount)
        + "; i++) fs.writeFileSync(process.argv[1] + `/icon${i}.svg`, svgIcon(`demo_icon_${i}_1709294400`));";
    juce::ChildProcess node;
    if (! node.start (juce::StringArray { "node", "--input-type=module", "-e", script, folder.getFullPathName() }))
        return false;
    const auto output = node.readAllProcessOutput();
    if (node.getExitCode() != 0)
    {
        std::fprintf (stderr, "icon_loader: node failed: %s\n", output.toRawUTF8());
        return false;
    }
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*.svg") == iconCount;
}

/** The anchor: the file read, parsed and drawn into an image of the loader's size, as the loader draws it. */
juce::Image rasterizeOnly (const juce::File& file)
{
    const auto side = GUI_IconLoader::iconSize;
    juce::Image image (juce::Image::ARGB, side, side, true);
    if (const auto element = juce::XmlDocument::parse (file.loadFileAsString()))
        if (const auto drawable = juce::Drawable::createFromSVG (*element))
        {
            juce::Graphics g (image);
            drawable->drawWithin (g, { 0.0f, 0.0f, (float) side, (float) side }, juce::RectanglePlacement (0), 1.0f);
        }
    return image;
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile ("icon_loader_icons");
    if (! writeDemoIcons (folder))
    {
        std::fprintf (stderr, "icon_loader: could not write the demo icons into %s\n",
                      folder.getFullPathName().toRawUTF8());
        return 1;
    }
    std::vector<juce::File> files;
    for (int i = 0; i < iconCount; ++i)
        files.push_back (folder.getChildFile ("icon" + juce::String (i) + ".svg"));

    (void) GUI_IconLoader::renderIcon (files.front()); // the renderer started, as it runs while icons come
    size_t sink = 0;                                   // keeps every result alive until it is looked at
    size_t imagesBytes = 0;
    std::vector<double> ours, raster;
    std::vector<juce::Image> keptRasters (keptIcons);
    std::vector<GUI_IconLoader::IconImages> keptImages (keptIcons);
    size_t nextRaster = 0, nextImages = 0;
    for (int round = 0; round < rounds; ++round)
    {
        raster.push_back (secondsFor (
            [&]
            {
                for (const auto& file : files)
                {
                    auto image = rasterizeOnly (file);
                    sink += (size_t) image.getWidth();
                    keptRasters[nextRaster++ % keptRasters.size()] = std::move (image);
                }
            }));
        ours.push_back (secondsFor (
            [&]
            {
                imagesBytes = 0;
                for (const auto& file : files)
                {
                    auto made = GUI_IconLoader::renderIcon (file);
                    for (const auto& image : made.images)
                        imagesBytes += GUI_IconLoader::imageBytes (image);
                    keptImages[nextImages++ % keptImages.size()] = std::move (made);
                }
            }));
    }

    const auto ourSeconds = median (ours), rasterSeconds = median (raster);
    std::printf ("icon_loader: %d icons, %d rounds: six images %.3f s, raster only %.3f s (check %zu)\n", iconCount,
                 rounds, ourSeconds, rasterSeconds, sink);
    std::printf ("RESULT name=icon_loader per_icon_ms=%.3f vs_raster=%.2f images_mib=%.2f\n",
                 ourSeconds * 1000.0 / iconCount, ourSeconds / rasterSeconds,
                 (double) imagesBytes / iconCount / (1024.0 * 1024.0));
    return 0;
}
