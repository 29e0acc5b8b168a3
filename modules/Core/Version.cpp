// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/Version.h"

#include "Core/Logging.h"

#include <mutex>
#include <set>

namespace Talvo
{
namespace
{
    // Turns version texts into lists of numbers and compares those lists from the left. Both
    // public comparisons go through parseVersion and compareParts but treat an unreadable text
    // differently: compareVersions takes it as an empty list, while isInstalledVersionCurrent
    // answers from whichever side failed. The unreadable texts already logged are shared across
    // threads behind a mutex.
    bool isDigit (char c)
    {
        return c >= '0' && c <= '9';
    }

    bool isWhiteSpace (char c)
    {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    /** Reads the digits at pos; false when the number does not fit. */
    bool readNumber (const std::string& text, size_t& pos, juce::uint64& number)
    {
        number = 0;
        for (; pos < text.size() && isDigit (text[pos]); ++pos)
        {
            const auto digit = (juce::uint64) (text[pos] - '0');
            // Tests before multiplying, since unsigned overflow would wrap silently. With
            // 1844674407370955161 read so far, a 5 still fits and gives the 64-bit maximum, while
            // a 6 is refused.
            if (number > (std::numeric_limits<juce::uint64>::max() - digit) / 10)
                return false;
            number = number * 10 + digit;
        }
        return true;
    }

    /** Names a version that does not parse in the log, once per text: a check runs for every product again and
        again. An absent version (an empty text) is common and not named. */
    void logUnreadable (const std::string& text, const char* consequence)
    {
        if (juce::String (text).trim().isEmpty())
            return;

        static std::mutex lock;
        static std::set<std::string> named;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The set stops growing once it holds more than 1000 texts, and from then on nothing
            // further is logged. The lock ends before the log call, so threads do not wait on each
            // other's logging.
            if (named.size() > 1000 || ! named.insert (text).second)
                return;
        }
        Logging::log ("Version cannot be read: \"" + juce::String::fromUTF8 (text.c_str()).substring (0, 100) + "\" ("
                          + consequence + ")",
                      3);
    }

    std::vector<juce::uint64> partsOrZero (const std::string& text)
    {
        if (auto parts = parseVersion (text))
            return *parts;
        logUnreadable (text, "taken as 0");
        return {};
    }

    int compareParts (const std::vector<juce::uint64>& a, const std::vector<juce::uint64>& b)
    {
        for (size_t i = 0; i < std::max (a.size(), b.size()); ++i)
        {
            // The shorter list is padded with zeros. For 5.3.264 against 5.3.8 the third pair, 264
            // and 8, decides, and the result is -1.
            const auto first = i < a.size() ? a[i] : 0, second = i < b.size() ? b[i] : 0;
            if (first != second)
                return second > first ? 1 : -1;
        }
        return 0;
    }
} // namespace

std::optional<std::vector<juce::uint64>> parseVersion (const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size() && isWhiteSpace (text[pos]))
        ++pos;
    if (pos < text.size() && (text[pos] == 'v' || text[pos] == 'V'))
        ++pos;
    if (pos == text.size() || ! isDigit (text[pos]))
        return std::nullopt;

    std::vector<juce::uint64> parts;
    for (;;)
    {
        juce::uint64 part = 0;
        if (! readNumber (text, pos, part))
            return std::nullopt;
        // Parts past the limit are still read, so one that overflows makes the whole text
        // unreadable even though its value would be dropped.
        if ((int) parts.size() < maximumVersionParts)
            parts.push_back (part);

        // One character separates; whatever else follows ends the version.
        if (pos + 1 >= text.size() || ! isDigit (text[pos + 1]))
            return parts;
        ++pos;
    }
}

int compareVersions (const std::string& a, const std::string& b)
{
    return compareParts (partsOrZero (a), partsOrZero (b));
}

bool isInstalledVersionCurrent (const std::string& installed, const std::string& wanted)
{
    const auto wantedParts = parseVersion (wanted);
    if (! wantedParts)
    {
        logUnreadable (wanted, "what is installed stands");
        return true;
    }

    const auto installedParts = parseVersion (installed);
    // Equality is asked for, not order: an installed version newer than the wanted one is not
    // current either.
    return installedParts && compareParts (*installedParts, *wantedParts) == 0;
}
} // namespace Talvo
