// SPDX-License-Identifier: GPL-3.0-or-later
// How fast is our CRC-32C next to ISA-L's crc32_iscsi? Both run on the same 4 KiB and 256 MiB of the same buffer in
// one run; each of our engines is measured too. The last line compares the two on 256 MiB.
#include "Core/Crc32c.h"
#include "Core/DataUtilities.h"

#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

namespace
{
constexpr size_t smallLength = 4096, largeLength = 256 << 20;

const unsigned char* buffer()
{
    static const auto bytes = []
    {
        std::vector<unsigned char> b (largeLength);
        std::mt19937_64 random (1);
        for (size_t i = 0; i < b.size(); i += 8)
        {
            const auto word = random();
            std::memcpy (b.data() + i, &word, 8);
        }
        return b;
    }();
    return bytes.data();
}

juce::uint32 isal (const unsigned char* data, size_t length)
{
    // ISA-L takes and returns the register: the CRC before and after inversion.
    return ~crc32_iscsi (const_cast<unsigned char*> (data), (int) length, 0xffffffff);
}

template <typename Function>
void measure (benchmark::State& state, Function crc)
{
    const auto length = (size_t) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (crc (buffer(), length));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) length);
}

/** Shows the runs as usual and keeps each benchmark's throughput in MB/s: the median of its repetitions. */
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (! run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                mbps[run.run_name.str()] = run.counters.at ("bytes_per_second").value / 1e6;
    }

    std::map<std::string, double> mbps;
};

const char* nameOf (Talvo::Crc32cEngine engine)
{
    switch (engine)
    {
        case Talvo::Crc32cEngine::table: return "table";
        case Talvo::Crc32cEngine::instruction: return "instruction";
        case Talvo::Crc32cEngine::clmul: return "clmul";
        case Talvo::Crc32cEngine::vpclmul: return "vpclmul";
    }
    return "?";
}
} // namespace

int main (int argc, char** argv)
{
    for (auto length : { smallLength, largeLength })
    {
        if (Talvo::calculateCrc32c (0, buffer(), length) != isal (buffer(), length))
        {
            std::fprintf (stderr, "crc32c: our CRC and ISA-L's differ on %zu bytes\n", length);
            return 1;
        }
    }

    const auto sizes = [] (benchmark::internal::Benchmark* b)
    { b->Arg ((int64_t) smallLength)->Arg ((int64_t) largeLength); };
    benchmark::RegisterBenchmark ("ours", [] (benchmark::State& s)
                                  { measure (s, [] (auto* d, size_t n) { return Talvo::calculateCrc32c (0, d, n); }); })
        ->Apply (sizes);
    benchmark::RegisterBenchmark ("isal", [] (benchmark::State& s) { measure (s, isal); })->Apply (sizes);
    for (auto engine : { Talvo::Crc32cEngine::instruction, Talvo::Crc32cEngine::clmul, Talvo::Crc32cEngine::vpclmul })
    {
        if (! Talvo::isCrc32cEngineAvailable (engine))
            continue;
        benchmark::RegisterBenchmark (
            (std::string ("engine_") + nameOf (engine)).c_str(), [engine] (benchmark::State& s)
            { measure (s, [engine] (auto* d, size_t n) { return Talvo::calculateCrc32cWith (engine, 0, d, n); }); })
            ->Apply (sizes);
    }

    // Other work on the machine disturbs single runs: by default every benchmark runs several times, ours and
    // ISA-L's in random turns, and the figures below are medians. Arguments given later override these.
    std::vector<char*> arguments { argv[0], const_cast<char*> ("--benchmark_repetitions=7"),
                                   const_cast<char*> ("--benchmark_enable_random_interleaving=true"),
                                   const_cast<char*> ("--benchmark_display_aggregates_only=true") };
    arguments.insert (arguments.end(), argv + 1, argv + argc);
    auto count = (int) arguments.size();
    benchmark::Initialize (&count, arguments.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    benchmark::Shutdown();

    const auto figures = [&] (size_t length)
    {
        const auto ours = collector.mbps["ours/" + std::to_string (length)];
        const auto isal = collector.mbps["isal/" + std::to_string (length)];
        return std::make_tuple (ours, isal, isal > 0 ? ours / isal : 0.0);
    };

    std::printf ("our engine: %s\n", nameOf (Talvo::bestCrc32cEngine()));
    const auto [smallOurs, smallIsal, smallRatio] = figures (smallLength);
    std::printf ("4 KiB: ours %.0f MB/s, ISA-L %.0f MB/s, ratio %.3f\n", smallOurs, smallIsal, smallRatio);
    const auto [ours, isalMbps, ratio] = figures (largeLength);
    std::printf ("256 MiB: ours %.0f MB/s, ISA-L %.0f MB/s, ratio %.3f\n", ours, isalMbps, ratio);
    std::printf ("RESULT name=crc32c ratio=%.3f ours_mbps=%.0f isal_mbps=%.0f\n", ratio, ours, isalMbps);
    return 0;
}
