// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The named colours every view of the shell and the product views paints with. Equal values are separate
    constants: each role keeps its own name, so one can change without the others. */
namespace Palette
{
inline const juce::Colour sidebar { 0xff13161b };        ///< sidebar band, progress-bar track, toggle knob base
inline const juce::Colour backgroundGlow { 0xff143646 }; ///< centre of the radial background gradient
inline const juce::Colour background { 0xff191f26 };     ///< content background, popup menus
inline const juce::Colour scrollBarThumb { 0xff94aac2 };
inline const juce::Colour scrollBarBackground { 0x66000000 };
inline const juce::Colour buttonFill { 0xff252f3a };            ///< selected or hovered sidebar entries
inline const juce::Colour sidebarText { 0xff94aac2 };           ///< texts, icons and the logo of the sidebar
inline const juce::Colour text { 0xff94aac2 };                  ///< the general text colour
inline const juce::Colour controlBackground { 0x26000000 };     ///< header icon buttons and the search box
inline const juce::Colour controlForeground { 0xff94aac2 };     ///< their icons and text
inline const juce::Colour headerPanel { 0x26000000 };           ///< the panel behind a family header
inline const juce::Colour settingsPanel { 0x26000000 };         ///< the panels of the settings rows
inline const juce::Colour queueButtonBackground { 0xff0e1014 }; ///< the sidebar's queue entry at rest
} // namespace Palette
