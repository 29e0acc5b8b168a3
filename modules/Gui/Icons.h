// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Icons are monochrome vector outlines named by an icon key, in one of two forms:
    - "inline:" + name + "/" + SVG text: the SVG is carried in the key itself and cached under "inline:" + name;
    - the file name of an SVG embedded in the program, optionally after a folder ("icons/ellipsis-v.svg"): the
      resource is named after the file name with every "-" removed and every "." turned into "_"
      ("ellipsisv_svg"), and the outline is cached under the whole key.
    Colours inside the SVG are never used: callers fill the outline with a colour of their own. */
namespace Talvo
{
/** Keys of the toolkit's own inline icons. Plain constant text, so that they are usable from any other
    constant made before main runs. */
namespace IconKeys
{
    extern const char* const loginSignUp;     ///< "inline:login-sign-up": an arrow pointing right into an open bracket
    extern const char* const loginKey;        ///< "inline:login-key": a key with a round bow, shaft to the lower left
    extern const char* const clock;           ///< "inline:clock": a ring with two hands
    extern const char* const deleteCross;     ///< "inline:delete": a diagonal cross with rounded arm ends
    extern const char* const solidUser;       ///< "inline:solid-user": a head above rounded shoulders
    extern const char* const solidLock;       ///< "inline:solid-lock": a padlock
    extern const char* const solidEye;        ///< "inline:solid-eye": an open eye
    extern const char* const solidEyeSlash;   ///< "inline:solid-eye-slash": an open eye struck through
    extern const char* const loginUserCircle; ///< "inline:login-user-circle": a user cut out of a disc
} // namespace IconKeys

/** Parses the SVG that an icon key names into a drawable; null when the key names no embedded resource, carries
    no SVG text, or its text is not an SVG document JUCE's reader draws. The icons are our own, read in this process;
    pictures from the network go to the PictureRenderer. Message thread only, as drawables are components. */
std::unique_ptr<juce::Drawable> loadIconDrawable (const juce::String& key);

/** Returns the outline of an icon key fitted into bounds with the placement, in the caller's coordinates.
    The bounds are first reduced on every side by padding times their smaller side, and the reduced rectangle is
    written back. Outlines are cached per key: a key asked for again at the same bounds and placement is not
    parsed again. The reference stays valid until the next call with the same cache key, which may overwrite it.
    A key that gives no drawable, and bounds without area, give an empty path. Message thread only. */
const juce::Path& getIconPath (const juce::String& key, juce::Rectangle<float>& bounds,
                               juce::RectanglePlacement placement, float padding);
} // namespace Talvo
