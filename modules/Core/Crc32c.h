// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace Talvo
{
/** The ways this build can compute CRC-32C. All give the same results; calculateCrc32c (DataUtilities.h) uses the
    fastest one the processor offers. Naming one directly is for tests and benchmarks. */
enum class Crc32cEngine
{
    table,       // byte by byte through a 256-entry table; any processor
    instruction, // the SSE 4.2 crc32 instruction, eight bytes at a time
    clmul,       // folding 128 bytes a step with carry-less multiplication (PCLMULQDQ)
    vpclmul      // the same folding in 512-bit registers, 512 bytes a step (AVX-512 and VPCLMULQDQ)
};

/** True when this processor (and this build) can run the engine. */
bool isCrc32cEngineAvailable (Crc32cEngine engine);

/** The fastest available engine. */
Crc32cEngine bestCrc32cEngine();

/** calculateCrc32c (crc, data, length) through the given engine, which must be available. */
juce::uint32 calculateCrc32cWith (Crc32cEngine engine, juce::uint32 crc, const void* data, juce::uint64 length);
} // namespace Talvo
