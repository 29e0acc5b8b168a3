// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/DataUtilities.h"

#include <charconv>
#include <cmath>
#include <random>

namespace Talvo
{
namespace
{
    /** The value of a byte in the standard Base64 alphabet, or -1 ("=" has none). */
    int base64Value (unsigned char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    }

    bool isWhiteSpace (char c)
    {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    /** Reads white space and then an unsigned decimal number of 32 bits at pos, as a C++ stream reads an unsigned
        int; false when no digit follows or the number does not fit. */
    bool readVersionPart (const std::string& text, size_t& pos, juce::uint32& part)
    {
        while (pos < text.size() && isWhiteSpace (text[pos]))
            ++pos;

        if (pos == text.size() || ! juce::CharacterFunctions::isDigit (text[pos]))
            return false;

        juce::uint64 number = 0;
        for (; pos < text.size() && juce::CharacterFunctions::isDigit (text[pos]); ++pos)
        {
            number = number * 10 + (juce::uint64) (text[pos] - '0');
            if (number > 0xffffffffu)
                return false;
        }

        part = (juce::uint32) number;
        return true;
    }
} // namespace

juce::uint32 calculateCrc32c (const juce::MemoryBlock& block)
{
    return calculateCrc32c (0, block.getData(), block.getSize());
}

std::string base64Decode (const std::string& text)
{
    std::string bytes;
    bytes.reserve (text.size() / 4 * 3 + 2);

    juce::uint32 accumulator = 0; // only its low 14 bits matter; unsigned, so older bits just fall off
    int bits = -8;
    for (const auto c : text)
    {
        const auto value = base64Value ((unsigned char) c);
        if (value < 0)
            break;

        accumulator = (accumulator << 6) + (juce::uint32) value;
        bits += 6;
        if (bits >= 0)
        {
            bytes.push_back ((char) ((accumulator >> bits) & 0xff));
            bits -= 8;
        }
    }
    return bytes;
}

juce::String formatWithUnits (juce::int64 value, const char* const* units, int numUnits, juce::int64 base, int decimals,
                              bool dropZeroDecimal)
{
    auto magnitude = std::abs ((double) value);
    int unit = 0;

    // A base below 2 could never bring the number below itself: such a base leaves the count unscaled.
    if (base >= 2)
    {
        const auto factor = 1.0 / (double) base;
        while (magnitude >= (double) base && unit < numUnits - 1)
        {
            magnitude *= factor;
            ++unit;
        }
    }

    // Like printf's "%.Nf" but independent of the C locale's decimal point. The magnitude of a 64-bit count has
    // at most 19 integer digits, so the buffer holds any result once the decimals are kept to a sane number.
    char buffer[64];
    const auto printed = std::to_chars (buffer, buffer + sizeof (buffer), magnitude, std::chars_format::fixed,
                                        juce::jlimit (0, 20, decimals));
    auto text = juce::String (buffer, (size_t) (printed.ptr - buffer));

    if (unit < numUnits)
        text += juce::String::fromUTF8 (units[unit]);
    if (value < 0)
        text = "-" + text;
    if (dropZeroDecimal)
        text = text.replace (".0 ", " ");
    return text;
}

juce::String cutToShownLength (const juce::String& text, int maximumLength)
{
    maximumLength = juce::jmax (1, maximumLength);
    auto end = text.getCharPointer(), cut = end;
    for (int i = 0; i < maximumLength; ++i)
    {
        if (end.isEmpty())
            return text;
        if (i == maximumLength - 1)
            cut = end;
        ++end;
    }
    if (end.isEmpty())
        return text;
    return juce::String (text.getCharPointer(), cut) + juce::String::charToString ((juce::juce_wchar) 0x2026);
}

juce::String formatBytes (juce::int64 value, juce::int64 base, int decimals, bool dropZeroDecimal)
{
    static const char* const units[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };
    return formatWithUnits (value, units, juce::numElementsInArray (units), base, decimals, dropZeroDecimal);
}

juce::uint32 versionToNumber (const std::string& version)
{
    juce::uint32 packed = 0;
    size_t pos = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        if (shift < 24)
        {
            if (pos >= version.size())
                break;
            ++pos; // the separator, whatever it is
        }

        juce::uint32 part = 0;
        if (! readVersionPart (version, pos, part))
            break; // this part and every later one stay 0

        packed |= (part & 0xff) << shift;
    }
    return packed;
}

bool isJsonNestedDeeperThan (const char* text, size_t length, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            ++depth;
            if (depth > maxDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return false;
}

juce::Random& threadRandom()
{
    thread_local juce::Random random (
        []
        {
            std::random_device entropy;
            return (juce::int64) (((juce::uint64) entropy() << 32) ^ entropy());
        }());
    return random;
}
} // namespace Talvo
