// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_DiskSpace.h"

#include "Core/DataUtilities.h"
#include "Core/SystemQueries.h"
#include "Gui/LookAndFeelWithFonts.h"
#include "views/Palette.h"

#include <cmath>

namespace
{
const juce::Colour familyBaseColour { 0xff01e789 };
constexpr float stripHeight = 20.0f;

juce::String sizeText (juce::int64 bytes)
{
    return Talvo::formatBytes (bytes, 1000, 1, true);
}
} // namespace

void GUI_DiskSpace::setFolder (const juce::File& folderOnDrive)
{
    folder = folderOnDrive;
    dirty = true;
    repaint();
}

void GUI_DiskSpace::setFamilySize (const juce::String& family, juce::int64 bytes)
{
    familySizes[family] = bytes;
    dirty = true;
    repaint();
}

juce::Colour GUI_DiskSpace::colourForFamily (const juce::String& family)
{
    // A first character below "a" wraps around as an unsigned number; only the fraction of a turn matters, and a
    // double keeps it for every such value.
    const auto letter = (juce::uint32) family.toLowerCase()[0];
    const auto turns = (double) (juce::uint32) (letter - 97u) / 26.0;
    return familyBaseColour.withRotatedHue ((float) (turns - std::floor (turns)));
}

void GUI_DiskSpace::measureIfDirty()
{
    if (! dirty)
        return;

    dirty = false;
    // The drive layer knows every drive the program offers (and a fixed list in tests and the demo); a folder the
    // user picked outside them is measured on its own file system.
    if (const auto drive = Talvo::getDriveContaining (folder))
    {
        totalBytes = drive->totalBytes;
        freeBytes = drive->freeBytes;
        return;
    }
    totalBytes = folder.getVolumeTotalSize();
    freeBytes = folder.getBytesFreeOnVolume();
}

juce::int64 GUI_DiskSpace::otherBytes() const
{
    auto other = totalBytes - freeBytes;
    for (const auto& [family, bytes] : familySizes)
        other -= bytes;
    return other;
}

void GUI_DiskSpace::paint (juce::Graphics& g)
{
    measureIfDirty();

    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const auto widthInPixels = (double) getWidth();
    const bool hasTotal = totalBytes > 0; // an unreadable volume has no proportions: the strip is all free part

    const auto font = Talvo::getFont (getLookAndFeel(), 500, 14.0f);
    g.setFont (font);

    const float b = std::min (stripHeight, h);
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (x, y, w, b, 4.0f);
        g.reduceClipRegion (clip);

        float cx = x, rest = w;
        const auto segmentWidth = [&] (juce::int64 bytes)
        { return (float) ((double) bytes * widthInPixels / (double) totalBytes); };

        if (hasTotal)
        {
            for (const auto& [family, bytes] : familySizes)
            {
                if (bytes <= 0)
                    continue;
                const auto s = std::min (std::max (segmentWidth (bytes), 2.0f), rest);
                g.setColour (colourForFamily (family));
                g.fillRect (cx, y, s, b);
                cx += s;
                rest -= s;
            }

            // Families that overstate the used space leave no room for "Other": it is drawn as nothing, and the free
            // part starts where the families end instead of over them.
            const auto s = std::min (std::max (segmentWidth (otherBytes()), 0.0f), rest);
            g.setColour (Palette::text.withAlpha (0.33f));
            g.fillRect (cx, y, s, b);
            cx += s;
            rest -= s;
        }

        g.setColour (Palette::text.withAlpha (0.07f));
        g.fillRect (cx, y, rest, b);
        g.setColour (Palette::text.withAlpha (0.8f));
        g.drawText (sizeText (freeBytes), juce::Rectangle<float> (cx, y, rest, b), juce::Justification::centred, false);
    }

    if (! hasTotal)
        return; // no segments, so nothing to name

    const float t = std::min (h - b, stripHeight);
    auto legend = juce::Rectangle<float> (x, y + h - t, w, t);
    const auto legendItem = [&] (juce::Colour colour, const juce::String& text)
    {
        const auto d = std::min (16.0f, legend.getWidth());
        const auto dot = legend.removeFromLeft (d);
        g.setColour (colour);
        g.fillEllipse (dot.getX() + d / 2.0f - 3.0f, legend.getY() + legend.getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);

        const auto cell = legend.removeFromLeft (std::min (font.getStringWidthFloat (text) + 10.0f, legend.getWidth()));
        g.setColour (Palette::text.withAlpha (0.8f));
        g.drawText (text, cell, juce::Justification::centredLeft, false);
    };

    for (const auto& [family, bytes] : familySizes)
        if (bytes > 0)
            legendItem (colourForFamily (family), family);
    legendItem (Palette::text.withAlpha (0.33f), "Other");
}

juce::String GUI_DiskSpace::getTooltip()
{
    // Shown before the first paint, the tooltip measures the volume itself rather than show figures never read.
    measureIfDirty();

    juce::String text;
    for (const auto& [family, bytes] : familySizes)
        text << family << ": " << sizeText (bytes) << "\n";
    // Sizes that overstate the used space leave nothing else on the volume, never a negative amount.
    text << "Other Files: " << sizeText (std::max<juce::int64> (0, otherBytes())) << "\n"
         << "Free Space: " << sizeText (freeBytes);
    return text;
}
