// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/Version.h"

#include <juce_core/juce_core.h>

#include <string>

/** Small stateless functions with exact results: checksums, Base64, byte counts, version texts, uptime.
    All are pure and safe on any thread. */
namespace Talvo
{
/** The CRC-32C (Castagnoli) of the block's bytes; 0 for an empty block. Blocks of any size. */
juce::uint32 calculateCrc32c (const juce::MemoryBlock& block);

/** Continues a CRC-32C over more bytes, for data that arrives in pieces: start with 0 and pass each result on,
    so that calculateCrc32c (calculateCrc32c (0, a, na), b, nb) equals the CRC of a followed by b.
    Uses the fastest engine this processor offers (chosen once, at first use). */
juce::uint32 calculateCrc32c (juce::uint32 crc, const void* data, juce::uint64 length);

/** Decodes standard Base64 (RFC 4648 alphabet). Decoding stops at the first byte outside the alphabet ("=",
    line breaks and blanks included); leftover bits of a final partial group are dropped. */
std::string base64Decode (const std::string& text);

/** Prints |value| divided by base until it is below base (or the last unit is reached) with the given number of
    decimals and the unit suffix, "-" in front of a negative value. With dropZeroDecimal every ".0 " becomes " ".
    The unit is chosen before rounding, so 999999 with base 1000 and 1 decimal prints as "1000.0 kB". */
juce::String formatWithUnits (juce::int64 value, const char* const* units, int numUnits, juce::int64 base, int decimals,
                              bool dropZeroDecimal);

/** formatWithUnits with the units " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB". */
juce::String formatBytes (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal);

/** Packs up to four parts of a dotted version text into one number, the first part in the top byte, each part
    modulo 256; parts that are absent or cannot be read are 0, and so is every part after one that cannot. A packed
    number tells versions apart only while their parts stay below 256: versions are compared with compareVersions
    (Core/Version.h), part by part. */
juce::uint32 versionToNumber (const std::string& version);

/** How deep JSON from the network may nest. Serialising and some parsers recurse once per level, so anything
    deeper is refused before they see it; no reply of the services comes near this. */
inline constexpr int maximumJsonDepth = 64;

/** True when the JSON text opens more than maxDepth arrays or objects inside one another (brackets inside strings
    do not count). A single pass without recursion, so any text can be checked; malformed text is not rejected
    here, only measured. */
bool isJsonNestedDeeperThan (const char* text, size_t length, int maxDepth = maximumJsonDepth);

/** How many characters of a text from the network (a product name or description, a service's error) a view lays
    out at most: more than any place shows, few enough that measuring them on every paint costs little. */
inline constexpr int maximumShownTextLength = 500;

/** The text as a view may lay it out: unchanged with at most maximumLength characters, otherwise its first
    maximumLength - 1 characters followed by an ellipsis (U+2026), maximumLength characters in all. Reads no more of
    the text than that, so a text of any length is cut at once. */
juce::String cutToShownLength (const juce::String& text, int maximumLength = maximumShownTextLength);

/** Milliseconds since the system started, time spent suspended included. */
juce::uint64 getUptimeMilliseconds();

/** A random generator of the calling thread's own, seeded from the system's entropy: juce::Random's shared system
    generator is not safe to draw from on two threads at once. Any thread; the reference is valid on that thread only.
 */
juce::Random& threadRandom();
} // namespace Talvo
