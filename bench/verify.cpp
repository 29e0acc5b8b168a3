// SPDX-License-Identifier: GPL-3.0-or-later
// How fast is a deep verification of a product next to the plain bound: reading the same files and checksumming
// them with ISA-L's crc32_iscsi? The product is about 2 GiB in files of mixed sizes, generated once beside this
// program and read from a warm page cache. Both run in turns in one process; the figures are medians. Our peak
// resident memory is the process's high-water mark from the first verification on.
//
// And does the quick check keep its speed where no listing changed? A download's check (which reads a file whose
// content it knows nothing of) over the records the deep verification left, next to the plain quick check of size
// and time over records that know nothing of content, on the same files.
#include "BenchSupport.h"

#include "Core/DataUtilities.h"
#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/ServerLogin.h"
#include "products/ProductManager.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace
{
using BenchSupport::median;
using BenchSupport::secondsFor;

struct DataFile
{
    juce::String name; // relative to the data folder
    juce::int64 size = 0;
    juce::uint32 crc32c = 0;
};

constexpr int repetitions = 7;
constexpr const char* manifestVersion = "1";

/** The product's files: a few large ones, many small ones, sizes that fall on no chunk boundary. */
std::vector<DataFile> planFiles()
{
    struct Group
    {
        const char* folder;
        int count;
        juce::int64 meanSize;
    };
    const Group groups[] = { { "Samples/Large", 1, 600 << 20 },  { "Samples/Long", 6, 100 << 20 },
                             { "Samples/Medium", 40, 12 << 20 }, { "Samples/Short", 200, 1200 << 10 },
                             { "Presets", 1500, 120 << 10 },     { "Presets/Small", 2000, 8 << 10 } };

    std::mt19937_64 random (7);
    std::vector<DataFile> files;
    for (const auto& g : groups)
    {
        std::uniform_int_distribution<juce::int64> size (g.meanSize / 2, g.meanSize * 3 / 2);
        for (int i = 0; i < g.count; ++i)
            files.push_back ({ juce::String (g.folder) + "/file" + juce::String (i) + ".bin", size (random), 0 });
    }
    return files;
}

/** Writes every file with pseudo-random content and notes its CRC-32C; false when a write fails. */
bool generate (const juce::File& folder, std::vector<DataFile>& files)
{
    std::printf ("verify: generating the product in %s\n", folder.getFullPathName().toRawUTF8());
    std::fflush (stdout);
    (void) folder.deleteRecursively();

    std::mt19937_64 random (11);
    std::vector<juce::uint64> block ((1 << 20) / sizeof (juce::uint64));
    for (auto& f : files)
    {
        const auto file = folder.getChildFile (f.name);
        if (! file.getParentDirectory().createDirectory())
            return false;
        juce::FileOutputStream out (file);
        if (out.failedToOpen())
            return false;

        juce::uint32 crc = 0;
        for (juce::int64 done = 0; done < f.size;)
        {
            for (auto& word : block)
                word = random();
            const auto n = (size_t) std::min<juce::int64> ((juce::int64) (block.size() * 8), f.size - done);
            if (! out.write (block.data(), n))
                return false;
            crc = Talvo::calculateCrc32c (crc, block.data(), n);
            done += (juce::int64) n;
        }
        f.crc32c = crc;
    }

    juce::Array<juce::var> entries;
    for (const auto& f : files)
        entries.add (juce::var (juce::StringArray { f.name, juce::String (f.size), juce::String (f.crc32c) }));
    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("version", manifestVersion);
    manifest->setProperty ("files", entries);
    return folder.getChildFile ("manifest.json").replaceWithText (juce::JSON::toString (juce::var (manifest)));
}

/** The checksums of a product generated earlier, when every file is still there at its size. */
bool readManifest (const juce::File& folder, std::vector<DataFile>& files)
{
    const auto manifest = juce::JSON::parse (folder.getChildFile ("manifest.json"));
    const auto* entries = manifest["files"].getArray();
    if (manifest["version"].toString() != manifestVersion || entries == nullptr
        || entries->size() != (int) files.size())
        return false;

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& entry = entries->getReference ((int) i);
        if (entry[0].toString() != files[i].name || folder.getChildFile (files[i].name).getSize() != files[i].size)
            return false;
        files[i].crc32c = (juce::uint32) entry[2].toString().getLargeIntValue();
    }
    return true;
}

/** The anchor: each file read whole through an unbuffered stream, chunk by chunk, into ISA-L's CRC. */
bool readWithIsal (const juce::File& folder, const std::vector<DataFile>& files, std::vector<unsigned char>& buffer)
{
    bool allMatch = true;
    for (const auto& f : files)
    {
        std::FILE* in = std::fopen (folder.getChildFile (f.name).getFullPathName().toRawUTF8(), "rb");
        if (in == nullptr)
            return false;
        std::setvbuf (in, nullptr, _IONBF, 0);

        unsigned int crc = 0xffffffff; // ISA-L takes and returns the register, before inversion
        size_t n;
        while ((n = std::fread (buffer.data(), 1, buffer.size(), in)) > 0)
            crc = crc32_iscsi (buffer.data(), (int) n, crc);
        std::fclose (in);
        allMatch = allMatch && ~crc == f.crc32c;
    }
    return allMatch;
}

/** The process's resident-memory high-water mark in MiB (0 when the system does not tell). */
double peakResidentMib()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0;
}

/** Starts the high-water mark afresh from what the process holds now. */
void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** Points HOME, the XDG folders and the Wine prefix at a folder of our own: the product manager writes settings. */
void sandbox (const juce::File& folder)
{
    (void) folder.deleteRecursively();
    const auto set = [] (const char* name, const juce::File& f)
    {
        (void) f.createDirectory();
        ::setenv (name, f.getFullPathName().toRawUTF8(), 1);
    };
    set ("HOME", folder);
    set ("XDG_CONFIG_HOME", folder.getChildFile (".config"));
    set ("XDG_DATA_HOME", folder.getChildFile (".local/share"));
    set ("XDG_CACHE_HOME", folder.getChildFile (".cache"));
    set ("WINEPREFIX", folder.getChildFile (".wine"));
}
} // namespace

int main()
{
    const auto here = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto data = here.getChildFile ("verify-data");
    sandbox (here.getChildFile ("verify-home"));
    const juce::ScopedJuceInitialiser_GUI juce;

    auto files = planFiles();
    if (! readManifest (data, files) && ! generate (data, files))
    {
        std::fprintf (stderr, "verify: could not write the product's files below %s\n",
                      data.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::int64 totalBytes = 0;
    for (const auto& f : files)
        totalBytes += f.size;

    Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));
    Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", "https://127.0.0.1:9");
    ProductManager manager (login, settings, "https://127.0.0.1:9");
    manager.setLibraryFolder ("Pellar", data, false);

    product::Instance product;
    product.id = 1;
    product.family = "PELLAR";
    product.displayName = "Bench product";
    for (const auto& f : files)
    {
        product::Filesystem::File listed;
        listed.name = ("$pellar$/" + f.name).toStdString();
        listed.size = f.size;
        listed.crc32c = (int) f.crc32c;
        product.files.push_back (listed);
    }
    product.totalLength = totalBytes;
    // The same list once more, for the plain quick check: its records know nothing of the content on disk.
    product::Instance unknowing;
    unknowing.id = 2;
    unknowing.family = product.family;
    unknowing.displayName = "Bench product, plain";
    for (const auto& f : product.files)
    {
        product::Filesystem::File listed;
        listed.name = f.name;
        listed.size = f.size;
        listed.crc32c = f.crc32c;
        unknowing.files.push_back (listed);
    }
    unknowing.totalLength = totalBytes;
    manager.addProduct (std::move (product));
    manager.addProduct (std::move (unknowing));
    auto& verified = manager.getProduct (1);
    auto& plain = manager.getProduct (2);

    std::vector<unsigned char> buffer (256 << 10);
    std::printf ("verify: %d files, %.2f GiB; warming the page cache\n", (int) files.size(),
                 (double) totalBytes / (1 << 30));
    if (! readWithIsal (data, files, buffer))
    {
        std::fprintf (stderr, "verify: the files do not match their checksums; delete %s\n",
                      data.getFullPathName().toRawUTF8());
        return 1;
    }

    resetPeakResident();
    std::vector<double> ours, bound;
    for (int i = 0; i < repetitions; ++i)
    {
        ProductManager::VerifyResult result;
        ours.push_back (secondsFor ([&] { result = manager.verifyFiles (verified, true, true); }));
        if (result.filesOk != (int) files.size() || result.bytesOk != totalBytes)
        {
            std::fprintf (stderr, "verify: the deep verification found %d of %d files ok\n", result.filesOk,
                          (int) files.size());
            return 1;
        }
        bound.push_back (secondsFor ([&] { (void) readWithIsal (data, files, buffer); }));
    }
    const auto peakMib = peakResidentMib();

    std::vector<double> quick, quickBound;
    for (int i = 0; i < repetitions; ++i)
    {
        ProductManager::VerifyResult result;
        quick.push_back (secondsFor ([&] { result = manager.verifyFiles (verified, false, true, {}, nullptr, true); }));
        if (result.filesOk != (int) files.size())
        {
            std::fprintf (stderr, "verify: the quick check found %d of %d files ok\n", result.filesOk,
                          (int) files.size());
            return 1;
        }
        quickBound.push_back (secondsFor ([&] { (void) manager.verifyFiles (plain, false, true); }));
    }

    const auto oursMbps = (double) totalBytes / median (ours) / 1e6;
    const auto boundMbps = (double) totalBytes / median (bound) / 1e6;
    std::printf ("deep verification: %.0f MB/s; read and ISA-L's CRC: %.0f MB/s (medians of %d)\n", oursMbps, boundMbps,
                 repetitions);
    const auto quickMs = median (quick) * 1000.0, quickBoundMs = median (quickBound) * 1000.0;
    std::printf ("quick check with known content: %.1f ms; plain quick check: %.1f ms (medians of %d)\n", quickMs,
                 quickBoundMs, repetitions);
    std::printf ("RESULT name=verify ratio=%.3f peak_rss_mib=%.1f ours_mbps=%.0f bound_mbps=%.0f quick_ratio=%.3f "
                 "quick_ms=%.1f quick_bound_ms=%.1f\n",
                 oursMbps / boundMbps, peakMib, oursMbps, boundMbps, quickBoundMs / quickMs, quickMs, quickBoundMs);
    return 0;
}
