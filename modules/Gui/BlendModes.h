// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gin
{
/** How a colour is blended into each channel of a pixel; the values are stable (0 to 24). */
enum class BlendMode : int
{
    normal = 0,
    lighten,
    darken,
    multiply,
    average,
    add,
    subtract,
    difference,
    negation,
    screen,
    exclusion,
    overlay,
    softLight,
    hardLight,
    colorDodge,
    colorBurn,
    linearDodge,
    linearBurn,
    linearLight,
    vividLight,
    pinLight,
    hardMix,
    reflect,
    glow,
    phoenix
};

/** The per-channel results of the blend modes: c is the colour's channel and p the pixel's, both 0 to 255; integer
    arithmetic with division truncating, every result within 0 to 255. */
juce::uint8 channelBlendNormal (int c, int p);
juce::uint8 channelBlendLighten (int c, int p);
juce::uint8 channelBlendDarken (int c, int p);
juce::uint8 channelBlendMultiply (int c, int p);
juce::uint8 channelBlendAverage (int c, int p);
juce::uint8 channelBlendAdd (int c, int p);
juce::uint8 channelBlendSubtract (int c, int p);
juce::uint8 channelBlendDifference (int c, int p);
juce::uint8 channelBlendNegation (int c, int p);
juce::uint8 channelBlendScreen (int c, int p);
juce::uint8 channelBlendExclusion (int c, int p);
juce::uint8 channelBlendOverlay (int c, int p);
juce::uint8 channelBlendSoftLight (int c, int p);
juce::uint8 channelBlendHardLight (int c, int p);
juce::uint8 channelBlendColorDodge (int c, int p);
juce::uint8 channelBlendColorBurn (int c, int p);
juce::uint8 channelBlendLinearDodge (int c, int p);
juce::uint8 channelBlendLinearBurn (int c, int p);
juce::uint8 channelBlendLinearLight (int c, int p);
juce::uint8 channelBlendVividLight (int c, int p);
juce::uint8 channelBlendPinLight (int c, int p);
juce::uint8 channelBlendHardMix (int c, int p);
juce::uint8 channelBlendReflect (int c, int p);
juce::uint8 channelBlendGlow (int c, int p);
juce::uint8 channelBlendPhoenix (int c, int p);

/** Blends the colour into red, green and blue of every pixel of an ARGB or RGB image with the mode, in place,
    weighted by the colour's alpha (and, for ARGB pixels that are not opaque, by the pixel's alpha); the alpha
    byte is never written. An opaque colour gives exactly the mode's channel result. Other formats, a null image
    and a mode outside 0 to 24 leave the image untouched. May run on any thread; the pool is used only for images
    at least 256 pixels wide or high. */
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool = nullptr);
} // namespace gin
