// SPDX-License-Identifier: GPL-3.0-or-later
// The version of a Windows binary: the fixed file information of its version resource, read straight from the
// PE/COFF file. Every offset in the file is checked before use, so a damaged or hostile file gives "".
#include "Core/SystemQueries.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Talvo
{
namespace
{
    uint16_t le16 (const uint8_t* p)
    {
        return (uint16_t) (p[0] | (p[1] << 8));
    }
    uint32_t le32 (const uint8_t* p)
    {
        return (uint32_t) le16 (p) | ((uint32_t) le16 (p + 2) << 16);
    }

    /** Reads checked ranges of a file, so that nothing outside it is ever touched. */
    class FileBytes
    {
    public:
        explicit FileBytes (const juce::File& file) : stream (file), size (stream.getTotalLength()) {}

        bool read (uint64_t offset, void* destination, size_t count)
        {
            if (! stream.openedOk() || size < 0 || offset > (uint64_t) size || count > (uint64_t) size - offset)
                return false;
            return stream.setPosition ((juce::int64) offset) && stream.read (destination, (int) count) == (int) count;
        }

        std::vector<uint8_t> read (uint64_t offset, size_t count)
        {
            std::vector<uint8_t> bytes (count);
            if (! read (offset, bytes.data(), count))
                bytes.clear();
            return bytes;
        }

    private:
        juce::FileInputStream stream;
        const juce::int64 size;
    };

    struct Section
    {
        uint32_t virtualAddress, rawSize, rawOffset;
    };

    constexpr uint32_t subdirectoryFlag = 0x80000000u;
    constexpr uint32_t resourceTypeVersion = 16;
    constexpr uint32_t versionResourceId = 1;
    constexpr uint32_t fixedFileInfoSignature = 0xFEEF04BDu;
    constexpr size_t fixedFileInfoSize = 52;

    /** The PE image's sections and its resource directory: enough to find a resource by type and name. */
    class PeImage
    {
    public:
        explicit PeImage (FileBytes& f) : file (f) { valid = readHeaders(); }

        /** The version resource's bytes, or nothing. */
        std::vector<uint8_t> findVersionResource()
        {
            if (! valid)
                return {};

            // Type, then name, then language; the first two levels must be folders, the third a data entry.
            const auto names = findEntry (resourceRva, resourceTypeVersion, true);
            if (! names)
                return {};

            auto languages = findEntry (*names, versionResourceId, true);
            if (! languages)
                languages = findEntry (*names, std::nullopt, true);
            if (! languages)
                return {};

            const auto dataEntry = findEntry (*languages, std::nullopt, false);
            if (! dataEntry)
                return {};

            const auto entry = readAt (*dataEntry, 16);
            if (entry.empty())
                return {};
            const auto size = std::min<uint32_t> (le32 (entry.data() + 4), 0xFFFF); // the resource's length is 16 bits
            return readAt (le32 (entry.data()), size);
        }

    private:
        bool readHeaders()
        {
            uint8_t dos[64];
            if (! file.read (0, dos, sizeof (dos)) || dos[0] != 'M' || dos[1] != 'Z')
                return false;

            const uint64_t peOffset = le32 (dos + 0x3C);
            uint8_t coff[24]; // "PE\0\0" and the file header
            if (! file.read (peOffset, coff, sizeof (coff)) || std::memcmp (coff, "PE\0\0", 4) != 0)
                return false;

            const uint16_t sectionCount = le16 (coff + 6);
            const uint16_t optionalSize = le16 (coff + 20);
            const auto optional = file.read (peOffset + sizeof (coff), optionalSize);
            if (optional.size() < 2)
                return false;

            // The data directories follow the fixed part of the optional header, whose length depends on the format.
            size_t directories = 0;
            switch (le16 (optional.data()))
            {
                case 0x10B: directories = 96; break;  // PE32
                case 0x20B: directories = 112; break; // PE32+
                default: return false;
            }
            constexpr size_t resourceDirectory = 2;
            if (optional.size() < directories + (resourceDirectory + 1) * 8
                || le32 (optional.data() + directories - 4) <= resourceDirectory)
                return false;
            resourceRva = le32 (optional.data() + directories + resourceDirectory * 8);
            if (resourceRva == 0)
                return false;

            const auto table = file.read (peOffset + sizeof (coff) + optionalSize, (size_t) sectionCount * 40);
            if (table.size() != (size_t) sectionCount * 40)
                return false;
            for (size_t i = 0; i < sectionCount; ++i)
            {
                const auto* s = table.data() + i * 40;
                sections.push_back ({ le32 (s + 12), le32 (s + 16), le32 (s + 20) });
            }
            return true;
        }

        /** Bytes at a relative virtual address, when they lie wholly in one section's data in the file. */
        std::vector<uint8_t> readAt (uint64_t rva, size_t count)
        {
            for (const auto& s : sections)
            {
                if (rva < s.virtualAddress)
                    continue;
                const auto within = rva - s.virtualAddress;
                if (within < s.rawSize && count <= s.rawSize - within)
                    return file.read ((uint64_t) s.rawOffset + within, count);
            }
            return {};
        }

        /** The resource-relative target of the directory's entry with the id (or its first entry), as an address. */
        std::optional<uint64_t> findEntry (uint64_t directoryRva, std::optional<uint32_t> id, bool wantSubdirectory)
        {
            const auto header = readAt (directoryRva, 16);
            if (header.empty())
                return {};

            const size_t count = (size_t) le16 (header.data() + 12) + le16 (header.data() + 14);
            const auto entries = readAt (directoryRva + 16, count * 8);
            if (entries.size() != count * 8)
                return {};

            for (size_t i = 0; i < count; ++i)
            {
                const auto* e = entries.data() + i * 8;
                const auto name = le32 (e);
                if (id && ((name & subdirectoryFlag) != 0 || name != *id))
                    continue;

                const auto target = le32 (e + 4);
                if (((target & subdirectoryFlag) != 0) != wantSubdirectory)
                    return {};
                return resourceRva + (target & ~subdirectoryFlag);
            }
            return {};
        }

        FileBytes& file;
        bool valid = false;
        uint64_t resourceRva = 0;
        std::vector<Section> sections;
    };

    /** The file version (most and least significant words) of a VS_VERSIONINFO block, or nothing. */
    std::optional<std::pair<uint32_t, uint32_t>> readFixedFileVersion (const std::vector<uint8_t>& block)
    {
        static const char key[] = "VS_VERSION_INFO";
        constexpr size_t keyOffset = 6;
        constexpr size_t valueOffset = (keyOffset + sizeof (key) * 2 + 3) & ~(size_t) 3; // 32-bit aligned
        if (block.size() < valueOffset + fixedFileInfoSize)
            return {};

        const size_t length = le16 (block.data());
        const size_t valueLength = le16 (block.data() + 2);
        if (length > block.size() || length < valueOffset + fixedFileInfoSize || valueLength < fixedFileInfoSize)
            return {};

        for (size_t i = 0; i < sizeof (key); ++i) // UTF-16, with its terminator
            if (le16 (block.data() + keyOffset + i * 2) != (uint16_t) key[i])
                return {};

        const auto* info = block.data() + valueOffset;
        if (le32 (info) != fixedFileInfoSignature)
            return {};
        return std::make_pair (le32 (info + 8), le32 (info + 12));
    }
} // namespace

juce::String getFileVersion (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (! file.existsAsFile())
        return {};

    FileBytes bytes (file);
    PeImage image (bytes);
    const auto version = readFixedFileVersion (image.findVersionResource());
    if (! version)
        return {};

    return juce::String (version->first >> 16) + "." + juce::String (version->first & 0xFFFF) + "."
           + juce::String (version->second >> 16);
}
} // namespace Talvo
