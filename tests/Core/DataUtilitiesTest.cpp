// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/Crc32c.h"
#include "Core/DataUtilities.h"
#include "Core/Logging.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

using Talvo::Crc32cEngine;

namespace
{
const Crc32cEngine allEngines[] = { Crc32cEngine::table, Crc32cEngine::instruction, Crc32cEngine::clmul,
                                    Crc32cEngine::vpclmul };

const char* nameOf (Crc32cEngine engine)
{
    switch (engine)
    {
        case Crc32cEngine::table: return "table";
        case Crc32cEngine::instruction: return "instruction";
        case Crc32cEngine::clmul: return "clmul";
        case Crc32cEngine::vpclmul: return "vpclmul";
    }
    return "?";
}

std::vector<juce::uint8> randomBytes (size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<juce::uint8> bytes (count);
    for (auto& b : bytes)
        b = (juce::uint8) random();
    return bytes;
}
} // namespace

TEST (Crc32c, KnownValuesOnEveryEngine)
{
    std::string ascending;
    for (char c = 0; c < 32; ++c)
        ascending += c;

    const struct
    {
        std::string bytes;
        juce::uint32 crc;
    } cases[] = {
        { "", 0 },
        { "abc", 0x364B3FB7 },
        { "123456789", 0xE3069283 },
        { "The quick brown fox jumps over the lazy dog", 0x22620404 },
        // The iSCSI examples.
        { std::string (32, '\0'), 0x8A9136AA },
        { std::string (32, '\xff'), 0x62A8AB43 },
        { ascending, 0x46DD794E },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()));
        EXPECT_EQ (c.crc, Talvo::calculateCrc32c (juce::MemoryBlock (c.bytes.data(), c.bytes.size())));
        for (auto engine : allEngines)
        {
            if (! Talvo::isCrc32cEngineAvailable (engine))
                continue;
            EXPECT_EQ (c.crc, Talvo::calculateCrc32cWith (engine, 0, c.bytes.data(), c.bytes.size()))
                << nameOf (engine);
        }
    }
}

TEST (Crc32c, EveryEngineAgreesWithTheTableAtEveryBoundaryAndAlignment)
{
    constexpr size_t maxLength = 70000;
    const auto data = randomBytes (maxLength + 64, 1);

    // Every length up to a few folding steps (128 bytes with 128-bit registers, 512 with 512-bit ones), then the
    // lengths around each multiple of 64 bytes further on, then random ones; each at a random alignment.
    std::set<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n)
        lengths.insert (n);
    for (size_t n = 64; n <= maxLength; n += 64)
        for (auto d : { -9, -8, -1, 0, 1, 8, 15, 16, 17 })
            if ((long) n + d >= 0 && n + (size_t) d <= maxLength)
                lengths.insert (n + (size_t) d);
    std::mt19937 random (2);
    for (int i = 0; i < 200; ++i)
        lengths.insert (random() % (maxLength + 1));

    bool anyAvailable = false;
    for (auto engine : allEngines)
    {
        if (engine == Crc32cEngine::table || ! Talvo::isCrc32cEngineAvailable (engine))
            continue;
        anyAvailable = true;

        for (auto length : lengths)
        {
            const auto offset = random() % 64;
            const juce::uint32 running = random() % 4 == 0 ? 0u : (juce::uint32) random();
            const auto* start = data.data() + offset;

            const auto expected = Talvo::calculateCrc32cWith (Crc32cEngine::table, running, start, length);
            const auto actual = Talvo::calculateCrc32cWith (engine, running, start, length);
            if (expected != actual)
            {
                ADD_FAILURE() << nameOf (engine) << " differs at length " << length << ", offset " << offset;
                break;
            }
        }
    }

    if (! anyAvailable)
        GTEST_SKIP() << "needs: a processor that offers more than the table";
}

TEST (Crc32c, ChunksGiveTheCrcOfTheWhole)
{
    const auto data = randomBytes (300000, 3);
    const auto whole = Talvo::calculateCrc32c (0, data.data(), data.size());
    EXPECT_EQ (whole, Talvo::calculateCrc32c (juce::MemoryBlock (data.data(), data.size())));

    std::mt19937 random (4);
    for (int round = 0; round < 20; ++round)
    {
        juce::uint32 crc = 0;
        for (size_t done = 0; done < data.size();)
        {
            // Mostly small and odd pieces, now and then a large one, so the pieces start at every alignment.
            const size_t piece =
                std::min (data.size() - done, (size_t) (random() % 8 == 0 ? random() % 70000 : random() % 700));
            crc = Talvo::calculateCrc32c (crc, data.data() + done, piece);
            done += piece;
        }
        ASSERT_EQ (whole, crc) << "round " << round;
    }
}

TEST (Crc32c, LengthsOfFourGiBAndMoreAreNotCutShort)
{
    // One block of random bytes, mapped again and again over 4 GiB and two pages more: the checksum reads every byte
    // while the system provides only the block. (An anonymous mapping read through would do on most systems, but
    // where the system has no shared zero page it takes all 4 GiB of memory and seconds of page clearing.)
    constexpr size_t page = 4096, block = size_t (2) << 20, length = (size_t (1) << 32) + 2 * page;
    const auto fd = ::memfd_create ("crc32c-test", 0);
    ASSERT_GE (fd, 0);
    const auto pattern = randomBytes (block, 5);
    ASSERT_EQ (::pwrite (fd, pattern.data(), block, 0), (ssize_t) block);

    auto* const reserved = ::mmap (nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
    {
        ::close (fd);
        GTEST_SKIP() << "needs: address space for 4 GiB";
    }
    auto* const bytes = static_cast<juce::uint8*> (reserved);
    for (size_t offset = 0; offset < length; offset += block)
        ASSERT_NE (MAP_FAILED, ::mmap (bytes + offset, std::min (block, length - offset), PROT_READ,
                                       MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0));
    ::close (fd); // the mappings keep the block

    juce::uint32 chunked = 0;
    for (size_t done = 0; done < length; done += std::min (length - done, size_t (1) << 30))
        chunked = Talvo::calculateCrc32c (chunked, bytes + done, std::min (length - done, size_t (1) << 30));

    EXPECT_EQ (chunked, Talvo::calculateCrc32c (0, bytes, length));
    EXPECT_NE (chunked, Talvo::calculateCrc32c (0, bytes, length - (size_t (1) << 32))) << "the data must tell";
    ::munmap (reserved, length);
}

TEST (Base64, DecodesUntilTheFirstByteOutsideTheAlphabet)
{
    const struct
    {
        std::string text, bytes;
    } cases[] = {
        { "", "" },
        { "TWFu", "Man" },
        { "TWFuTWFu", "ManMan" },
        { "TWE=", "Ma" }, // padding ends it; the two leftover bits are dropped
        { "TWE", "Ma" },  // no padding needed
        { "TQ==", "M" },
        { "T", "" },             // six bits make no byte
        { "TWFu\nTWFu", "Man" }, // a line break ends it
        { "TWFu TWFu", "Man" },
        { "TW-u", "M" }, // the URL-safe letters are not in the alphabet
        { "TW_u", "M" },
        { "TW\xc3\xa9u", "M" }, // nor is any byte above 127
        { "+/+/", std::string ("\xfb\xff\xbf", 3) },
        { "AAAA", std::string (3, '\0') },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.bytes, Talvo::base64Decode (c.text));
    }
}

TEST (Base64, ReversesAStandardEncoder)
{
    for (size_t length : { 1, 2, 3, 4, 57, 1000 })
    {
        const auto bytes = randomBytes (length, (unsigned) length);
        const auto encoded = juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
        EXPECT_EQ (std::string (bytes.begin(), bytes.end()), Talvo::base64Decode (encoded)) << length;
    }

    // Encoders that wrap at 76 characters: only the first line is decoded.
    const auto bytes = randomBytes (120, 6);
    auto wrapped = juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    wrapped.insert (76, "\r\n");
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 57), Talvo::base64Decode (wrapped));
}

TEST (FormatBytes, Table)
{
    const struct
    {
        juce::int64 value;
        int decimals;
        bool dropZeroDecimal;
        const char* text;
    } cases[] = {
        { 0, 1, true, "0 " },
        { 500, 1, true, "500 " },
        { 500, 1, false, "500.0 " },
        { 999, 1, true, "999 " },
        { 1000, 1, true, "1 kB" },
        { 1500, 1, true, "1.5 kB" },
        { 1500, 2, true, "1.50 kB" },
        { -1500, 1, true, "-1.5 kB" },
        { 10000, 1, true, "10 kB" },
        { 10000, 1, false, "10.0 kB" },
        { 999999, 1, false, "1000.0 kB" }, // the unit is chosen before rounding
        { 999999, 1, true, "1000 kB" },
        { 2000000, 1, true, "2 MB" },
        { 250000000000LL, 2, false, "250.00 GB" },
        { 1000000000000000000LL, 1, true, "1 EB" },
        { std::numeric_limits<juce::int64>::max(), 1, true, "9.2 EB" },
        { std::numeric_limits<juce::int64>::min(), 1, true, "-9.2 EB" },
        { 1234, 0, false, "1 kB" },
        { 1234, 40, false, "1.23399999999999998579 kB" }, // decimals beyond 20 are not printed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.value) + " with " + juce::String (c.decimals) + " decimals");
        EXPECT_EQ (juce::String (c.text), Talvo::formatBytes (c.value, 1000, c.decimals, c.dropZeroDecimal));
    }
}

TEST (FormatBytes, OtherTablesAndBases)
{
    const char* const binary[] = { " B", " KiB", " MiB" };
    EXPECT_EQ (juce::String ("1 MiB"), Talvo::formatWithUnits (1048576, binary, 3, 1024, 1, true));
    EXPECT_EQ (juce::String ("5120 MiB"), Talvo::formatWithUnits (5LL << 30, binary, 3, 1024, 1, true))
        << "the last unit takes whatever is left";
    EXPECT_EQ (juce::String ("5000.0"), Talvo::formatWithUnits (5000, nullptr, 0, 1000, 1, false));
    EXPECT_EQ (juce::String ("5000 B"), Talvo::formatWithUnits (5000, binary, 1, 1000, 1, true));

    // Bases that cannot scale leave the count as it is, in the first unit.
    EXPECT_EQ (juce::String ("5000 B"), Talvo::formatWithUnits (5000, binary, 3, 1, 1, true));
    EXPECT_EQ (juce::String ("5000 B"), Talvo::formatWithUnits (5000, binary, 3, 0, 1, true));
    EXPECT_EQ (juce::String ("-5000 B"), Talvo::formatWithUnits (-5000, binary, 3, -1000, 1, true));
}

TEST (Versions, Packing)
{
    const struct
    {
        const char* text;
        juce::uint32 packed;
    } cases[] = {
        { "3.0.22", 0x03001600 },
        { "1.2.3.4", 0x01020304 },
        { "1.2.3.4.5", 0x01020304 }, // a fifth part is ignored
        { "1.300", 0x012C0000 },     // 300 modulo 256: packing is not how versions compare
        { "256", 0 },
        { "255.255.255.255", 0xFFFFFFFF },
        { "v3.0", 0 }, // no digit where the first part begins: nothing is read
        { "3.0.22-beta", 0x03001600 },
        { "3.x.5", 0x03000000 }, // once a part fails, every later one is 0
        { "3.", 0x03000000 },
        { "3", 0x03000000 },
        { "10_2-7", 0x0A020700 }, // any one character separates
        { "3..5", 0x03000000 },
        { " 3. 1", 0x03010000 }, // white space before a number is skipped
        { "", 0 },
        { "   ", 0 },
        { "4294967295.1", 0xFF010000 },
        { "4294967296.1", 0 }, // does not fit in 32 bits
        { "1.4294967296", 0x01000000 },
        { "-1.2", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.packed, Talvo::versionToNumber (c.text));
    }
}

TEST (Versions, ReadPartByPart)
{
    using Parts = std::vector<juce::uint64>;
    const struct
    {
        const char* text;
        std::optional<Parts> parts;
    } cases[] = {
        { "3.0.22", Parts { 3, 0, 22 } },
        { "5.3.264", Parts { 5, 3, 264 } },
        { "65535.0.40000.7", Parts { 65535, 0, 40000, 7 } },
        { "4294967296.1", Parts { 4294967296u, 1 } },
        { "v5.3.8", Parts { 5, 3, 8 } },
        { " V5.3", Parts { 5, 3 } },
        { "3.0.22-beta", Parts { 3, 0, 22 } }, // a suffix is left out
        { "10_2-7", Parts { 10, 2, 7 } },      // one character separates
        { "3.", Parts { 3 } },
        { "3..5", Parts { 3 } },
        { "1.2.3.4.5.6.7.8.9.10", Parts { 1, 2, 3, 4, 5, 6, 7, 8 } }, // parts beyond the eighth are ignored
        { "18446744073709551615", Parts { 18446744073709551615u } },
        { "18446744073709551616", std::nullopt }, // does not fit in 64 bits
        { "beta", std::nullopt },
        { "vv1", std::nullopt },
        { "-1.2", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.parts, Talvo::parseVersion (c.text));
    }
}

TEST (Versions, Comparing)
{
    const struct
    {
        const char *a, *b;
        int sign;
    } cases[] = {
        { "3.0.21", "3.0.22", 1 },
        { "3.1", "3.0.99", -1 },
        { "3.0", "3.0.0", 0 },
        { "5.3.8.0", "5.3.8", 0 },
        { "1.300", "1.44", -1 },    // parts are not cut to a byte
        { "5.3.8", "5.3.264", 1 },  // a Windows file version has 16-bit parts
        { "5.3.264", "5.3.8", -1 }, //
        { "65535.0.40000.7", "65535.0.40000.8", 1 },
        { "4294967296.0", "4294967297.0", 1 },
        { "127.0", "200.0", 1 },
        { "200.0", "127.0", -1 },
        { "0.0.0.1", "255.255.255.255", 1 },
        { "v5.3.8", "5.3.8", 0 },
        { "", "0.0.0.1", 1 }, // a text that does not parse counts as 0
        { "beta", "0", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.a) + " vs " + c.b);
        const auto result = Talvo::compareVersions (c.a, c.b);
        EXPECT_EQ (c.sign, (result > 0) - (result < 0));
    }
}

TEST (Versions, AnInstalledVersionIsCurrentOnlyWhenItIsTheOneNamed)
{
    const struct
    {
        const char *installed, *wanted;
        bool current;
    } cases[] = {
        { "5.3.8", "5.3.8", true },
        { "5.3.8.0", "5.3.8", true },
        { "5.3.8", "5.3.264", false }, // would pack to the same number
        { "5.3.264", "5.3.8", false },
        { "5.3.8", "v5.3.8", true },
        { "", "5.3.8", false },          // no version in the installed file
        { "5.3.8", "unreleased", true }, // cannot be compared: asking again and again would never end
        { "", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.installed) + " for " + c.wanted);
        EXPECT_EQ (c.current, Talvo::isInstalledVersionCurrent (c.installed, c.wanted));
    }
}

TEST (Versions, AVersionThatDoesNotParseIsNamedInTheLogOnce)
{
    Talvo::Logging::deleteInstance();
    const auto text = "not a version " + juce::String (juce::Random().nextInt64());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (Talvo::isInstalledVersionCurrent ("1.0", text.toStdString()));
        EXPECT_EQ (0, Talvo::compareVersions (text.toStdString(), "0"));
    }
    EXPECT_EQ (1, TestSupport::logLinesWith ("\"" + text + "\""));
    Talvo::Logging::deleteInstance();
}

TEST (Uptime, FollowsTheSystemsOwnCount)
{
    double systemSeconds = 0;
    std::ifstream ("/proc/uptime") >> systemSeconds;
    const auto ours = Talvo::getUptimeMilliseconds();

    ASSERT_GT (systemSeconds, 0.0);
    EXPECT_NEAR (systemSeconds * 1000.0, (double) ours, 2000.0);
    EXPECT_GE (Talvo::getUptimeMilliseconds(), ours);
}

TEST (JsonDepth, CountsOnlyBracketsOutsideStrings)
{
    const auto nested = [] (int depth, char open, char close)
    { return std::string ((size_t) depth, open) + std::string ((size_t) depth, close); };

    const struct
    {
        const char* name;
        std::string text;
        int limit;
        bool tooDeep;
    } cases[] = {
        { "empty", "", 2, false },
        { "scalar", "12", 0, false },
        { "at_the_limit", nested (64, '[', ']'), 64, false },
        { "one_past_the_limit", nested (65, '[', ']'), 64, true },
        { "objects_count_too", R"({"a":{"b":{"c":1}}})", 2, true },
        { "siblings_do_not_add_up", R"([[1],[2],[3],{"a":[4]}])", 3, false },
        { "brackets_in_strings", R"(["[[[[", "{{{{"])", 1, false },
        { "escaped_quote_keeps_the_string_open", R"(["\"[[[[", 1])", 1, false },
        { "escaped_backslash_ends_before_the_quote", R"(["\\", [[1]]])", 2, true },
        { "unclosed_counts_as_it_opens", std::string (100000, '['), 64, true },
        { "stray_closers_do_not_go_negative", "]]]]" + nested (3, '[', ']'), 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.tooDeep, Talvo::isJsonNestedDeeperThan (c.text.data(), c.text.size(), c.limit));
    }
}
