// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/SystemQueries.h"
#include "Core/SystemQueriesTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** Windows libraries with known version resources, built with the cross compiler beside the tests. */
juce::File fixture (const char* name)
{
    return TestSupport::binaryFolder().getChildFile ("fixtures/pe").getChildFile (name);
}

juce::MemoryBlock load (const char* name)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (fixture (name).loadFileAsData (bytes)) << name;
    return bytes;
}

// Gives the offset of the first match. Without one, std::search returns the end, so the offset
// equals the block's size and the test is already marked as failed.
size_t find (const juce::MemoryBlock& bytes, const void* pattern, size_t length)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto* end = data + bytes.getSize();
    const auto* found =
        std::search (data, end, static_cast<const char*> (pattern), static_cast<const char*> (pattern) + length);
    EXPECT_NE (found, end) << "pattern not in the fixture";
    return (size_t) (found - data);
}

uint32_t read32 (const juce::MemoryBlock& b, size_t at)
{
    uint32_t value = 0;
    b.copyTo (&value, (int) at, 4);
    return juce::ByteOrder::swapIfBigEndian (value);
}

// The mirror of read32: the value is brought into the file's byte order first, then written over
// four bytes in place, so later offsets stay where they were.
void write32 (juce::MemoryBlock& b, size_t at, uint32_t value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    b.copyFrom (&value, (int) at, 4);
}

void write16 (juce::MemoryBlock& b, size_t at, uint16_t value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    b.copyFrom (&value, (int) at, 2);
}

const uint8_t fixedInfoSignature[] = { 0xBD, 0x04, 0xEF, 0xFE };
// sizeof counts the closing zero too: 15 letters and the zero, at two bytes each, make a search
// pattern of 32 bytes.
const char16_t versionKey[] = u"VS_VERSION_INFO";

/** Where the parts of a fixture lie, found the simple way. */
struct Layout
{
    explicit Layout (const juce::MemoryBlock& b)
    {
        peHeader = read32 (b, 0x3C);
        // Four bytes of signature and twenty of file header come before the optional header.
        const auto optionalHeader = peHeader + 24;
        const bool isPe32Plus = (read32 (b, optionalHeader) & 0xFFFF) == 0x20B;
        // The directories follow the fixed fields, which take 112 bytes in PE32+ and 96 in PE32.
        // Resources are the third entry of eight bytes, so two are stepped over: 112 + 16 = 128
        // bytes into a PE32+ optional header.
        resourceDirectory = optionalHeader + (isPe32Plus ? 112 : 96) + 2 * 8;
        signature = find (b, fixedInfoSignature, sizeof (fixedInfoSignature));
        key = find (b, versionKey, sizeof (versionKey));
    }

    size_t peHeader, resourceDirectory, signature, key;
};
} // namespace

TEST (FileVersion, OfWindowsLibraries)
{
    const std::pair<const char*, const char*> cases[] = {
        { "version-1.2.3.4-x64.dll", "1.2.3" },
        { "version-65535.0.40000.7-x86.dll", "65535.0.40000" }, // PE32, and numbers past 32767
        { "no-version-x64.dll", "" },
    };
    for (const auto& [name, version] : cases)
    {
        SCOPED_TRACE (name);
        // A missing file also gives an empty version, so without this the no-version case could
        // pass with no fixture there.
        ASSERT_TRUE (fixture (name).existsAsFile());
        EXPECT_EQ (juce::String (version), Talvo::getFileVersion (fixture (name).getFullPathName()));
    }
}

TEST (FileVersion, OtherFilesHaveNone)
{
    TestSupport::Sandbox sandbox;
    const auto folder = sandbox.root();
    // Opens with the right two letters but ends after 19 bytes, well before the header offset at
    // 0x3C.
    const auto text = SystemQueriesTest::writeFile (folder.getChildFile ("readme.txt"), "MZ but nothing more");
    const auto empty = SystemQueriesTest::writeFile (folder.getChildFile ("empty.dll"), "");
    const auto bundle = folder.getChildFile ("Pellar.vst3");
    ASSERT_TRUE (bundle.createDirectory());

    for (const auto& path : { text.getFullPathName(), empty.getFullPathName(), bundle.getFullPathName(),
                              folder.getChildFile ("missing.dll").getFullPathName(), juce::String() })
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (juce::String(), Talvo::getFileVersion (path));
    }
}

TEST (FileVersion, DamagedLibrariesGiveNoVersion)
{
    TestSupport::Sandbox sandbox;
    const auto original = load ("version-1.2.3.4-x64.dll");
    const Layout at (original);
    const auto file = sandbox.root().getChildFile ("damaged.dll");

    struct Damage
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> apply;
    };
    // From the PE header, 6 is the number of sections, 20 the size of the optional header and 24
    // its magic. The directory count sits four bytes before the first directory; a count of 2
    // leaves entries 0 and 1, so the resource entry falls outside. Before the key lie the length
    // of the version block (6 back) and of its fixed value (4 back).
    const Damage cases[] = {
        { "no_mz", [&] (auto& b) { b[0] = 'X'; } },
        { "pe_header_past_the_end", [&] (auto& b) { write32 (b, 0x3C, 0xFFFFFFF0u); } },
        { "no_pe_signature", [&] (auto& b) { b[at.peHeader + 1] = 'X'; } },
        { "unknown_optional_header", [&] (auto& b) { write16 (b, at.peHeader + 24, 0x999); } },
        { "optional_header_too_short", [&] (auto& b) { write16 (b, at.peHeader + 20, 40); } },
        { "too_few_directories", [&] (auto& b) { write32 (b, at.resourceDirectory - 2 * 8 - 4, 2); } },
        { "resources_outside_every_section", [&] (auto& b) { write32 (b, at.resourceDirectory, 0x7FFFFF00u); } },
        { "section_table_past_the_end", [&] (auto& b) { write16 (b, at.peHeader + 6, 0xFFFF); } },
        { "wrong_signature", [&] (auto& b) { b[at.signature] = 0; } },
        { "wrong_key", [&] (auto& b) { b[at.key] = 'W'; } },
        { "no_fixed_information", [&] (auto& b) { write16 (b, at.key - 4, 0); } },
        { "block_longer_than_resource", [&] (auto& b) { write16 (b, at.key - 6, 0xFFFF); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto damaged = original;
        c.apply (damaged);
        SystemQueriesTest::writeFile (file, damaged.getData(), damaged.getSize());
        EXPECT_EQ (juce::String(), Talvo::getFileVersion (file.getFullPathName()));
    }

    // The undamaged copy reads, so each case above failed for its own damage.
    SystemQueriesTest::writeFile (file, original.getData(), original.getSize());
    EXPECT_EQ (juce::String ("1.2.3"), Talvo::getFileVersion (file.getFullPathName()));
}

TEST (FileVersion, TruncatedLibrariesNeverReadPastTheEnd)
{
    TestSupport::Sandbox sandbox;
    const auto original = load ("version-1.2.3.4-x64.dll");
    // 4 + 4 + 8 bytes: a shorter cut loses part of the file version, so no number may be reported
    // from it.
    const auto versionEnd = Layout (original).signature + 16; // signature, structure version, file version
    const auto file = sandbox.root().getChildFile ("truncated.dll");

    for (size_t length = 0; length < original.getSize(); ++length)
    {
        SystemQueriesTest::writeFile (file, original.getData(), length);
        const auto version = Talvo::getFileVersion (file.getFullPathName());
        // From here on the numbers are in the file, but the sizes in its headers may still point
        // past the cut. Both refusing and reading are accepted, a wrong version is not.
        if (length < versionEnd)
            ASSERT_EQ (juce::String(), version) << "cut at " << length;
        else
            ASSERT_TRUE (version == "" || version == "1.2.3") << "cut at " << length << ": " << version;
    }
}

TEST (FileVersion, RandomDamageIsSurvived)
{
    TestSupport::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("random.dll");
    // The fixed seed gives the same damage in each run, so a failing round can be repeated.
    juce::Random random (4711);

    for (const auto* name : { "version-1.2.3.4-x64.dll", "version-65535.0.40000.7-x86.dll" })
    {
        const auto original = load (name);
        for (int round = 0; round < 1500; ++round)
        {
            auto damaged = original;
            // Mostly the headers and the resource tree, where a wrong number sends a reader astray.
            for (int i = random.nextInt ({ 1, 6 }); --i >= 0;)
            {
                const auto range = random.nextBool() ? 1024 : (int) damaged.getSize();
                damaged[(size_t) random.nextInt (range)] = (char) random.nextInt (256);
            }
            SystemQueriesTest::writeFile (file, damaged.getData(), damaged.getSize());
            const auto version = Talvo::getFileVersion (file.getFullPathName());
            // Damage may hit the version numbers themselves or change nothing at all, so only the
            // form is checked: empty, or three parts between dots as in 65535.0.40000.
            ASSERT_TRUE (version.isEmpty() || juce::StringArray::fromTokens (version, ".", "").size() == 3) << version;
        }
    }
}
