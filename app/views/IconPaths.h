// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The application's own vector icons, built once before main and shared by every view. Each uses the non-zero
    winding rule; users scale it to fit their rectangle with its proportions kept, so only the outline and its
    bounding box matter. */
namespace IconPaths
{
extern const juce::Path gridView;      ///< nine rounded squares in a 3 x 3 grid
extern const juce::Path listView;      ///< three horizontal bars with rounded ends
extern const juce::Path downloadQueue; ///< a monitor on a stand with a downward arrow on its screen
extern const juce::Path logoMark;      ///< the maker's symbol: two mirrored curved strokes meeting at the top
extern const juce::Path logoWordmark;  ///< the maker's name as a thin word mark
extern const juce::Path menu;          ///< three thick bars with rounded ends
extern const juce::Path search;        ///< a magnifying glass, handle to the lower right
extern const juce::Path settings;      ///< a cog wheel with a round hole
extern const juce::Path download;      ///< a cloud, flat at the bottom, with a downward arrow cut into it
extern const juce::Path clear;         ///< a cross cut out of a disc
extern const juce::Path check;         ///< a check mark
} // namespace IconPaths
