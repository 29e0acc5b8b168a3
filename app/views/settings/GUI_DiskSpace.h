// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

/** How one drive's space divides: a 20 px strip with a segment per product family's installed content, "Other" for
    everything else on the volume and the free part with the free amount written on it; a legend of the coloured parts
    below the strip, and a tooltip listing the sizes.

    The owner gives it a folder on the drive and the families' installed sizes; the bar never asks the product manager.
    The volume is measured (through the drive layer, so a fixed drive list counts) only after a setter has changed
    something, never on every paint. Message thread only. */
class GUI_DiskSpace : public juce::Component, public juce::TooltipClient
{
public:
    GUI_DiskSpace() = default;

    /** Any folder on the drive to show; its volume is measured at the next paint. */
    void setFolder (const juce::File& folderOnDrive);

    /** Inserts or replaces a family's installed size; 0 keeps the family in the tooltip but out of the strip. */
    void setFamilySize (const juce::String& family, juce::int64 bytes);

    void paint (juce::Graphics&) override;

    /** A line per family ("key: size", also for size 0), then "Other Files" and "Free Space". */
    juce::String getTooltip() override;

    /** The family's colour: the accent green with its hue turned by the first letter's distance from "a", a 26th of
        a turn per letter. */
    static juce::Colour colourForFamily (const juce::String& family);

    /** The volume's size and free bytes as last measured (0 before the first measurement or when unreadable). */
    juce::int64 getTotalBytes() const noexcept { return totalBytes; }
    juce::int64 getFreeBytes() const noexcept { return freeBytes; }

private:
    /** Reads the volume's figures when a setter has made them stale. */
    void measureIfDirty();

    /** The volume's bytes that are neither free nor a family's: may come out negative when the families' sizes
        overstate what the volume holds. */
    juce::int64 otherBytes() const;

    bool dirty = true;
    juce::File folder;
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0;
    std::map<juce::String, juce::int64> familySizes; // by key, in the framework's case-sensitive text order

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DiskSpace)
};
