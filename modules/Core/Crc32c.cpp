// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/Crc32c.h"
#include "Core/DataUtilities.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TALVO_CRC32C_X86 1
// Only the functions below use these instructions, so the rest of the build stays generic x86-64.
#define TALVO_TARGET_CRC __attribute__ ((target ("sse4.2")))
#define TALVO_TARGET_CLMUL __attribute__ ((target ("sse4.2,pclmul")))
#define TALVO_TARGET_VPCLMUL __attribute__ ((target ("sse4.2,pclmul,avx512f,vpclmulqdq")))
#else
#define TALVO_CRC32C_X86 0
#endif

namespace Talvo
{
namespace
{
    /*  Polynomials over GF(2) are written the way CRC-32C reads its input, reflected: in a 32-bit word bit 31 - k holds
        the coefficient of x^k, so 1 = x^0 is 0x80000000, and the polynomial P = x^32 + 0x1EDC6F41 becomes 0x82F63B78
        without its x^32 term. The message is one long polynomial whose highest power is the lowest bit of its first
        byte. The engines work on the CRC register: the CRC before its final inversion, the remainder modulo P so
        far. */
    constexpr juce::uint32 reflectedPolynomial = 0x82F63B78;

    /** v * x mod P: a shift towards the higher powers, reducing the x^32 that falls out; one bitwise CRC step. */
    constexpr juce::uint32 timesX (juce::uint32 v)
    {
        return (v >> 1) ^ ((v & 1) != 0 ? reflectedPolynomial : 0);
    }

    /** x^n mod P. */
    constexpr juce::uint32 xToThe (int n)
    {
        juce::uint32 v = 0x80000000;
        for (int i = 0; i < n; ++i)
            v = timesX (v);
        return v;
    }

    /** Entry b is b * x^8 mod P, the register change caused by one byte. */
    constexpr std::array<juce::uint32, 256> makeTable()
    {
        std::array<juce::uint32, 256> table {};
        for (juce::uint32 b = 0; b < 256; ++b)
        {
            auto v = b;
            for (int i = 0; i < 8; ++i)
                v = timesX (v);
            table[b] = v;
        }
        return table;
    }

    constexpr auto table = makeTable();
    static_assert (table[1] == 0xF26B8303 && table[128] == 0x82F63B78, "the standard reflected CRC-32C table");

    juce::uint32 crcByTable (juce::uint32 crc, const juce::uint8* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xff];
        return crc;
    }

#if TALVO_CRC32C_X86
    TALVO_TARGET_CRC juce::uint32 crcByInstruction (juce::uint32 crc, const juce::uint8* data, size_t length)
    {
        juce::uint64 register64 = crc;
        for (; length >= 8; length -= 8, data += 8)
        {
            juce::uint64 word;
            std::memcpy (&word, data, sizeof (word));
            register64 = _mm_crc32_u64 (register64, word);
        }

        auto register32 = (juce::uint32) register64;
        for (; length > 0; --length, ++data)
            register32 = _mm_crc32_u8 (register32, *data);
        return register32;
    }

    /*  Folding. Sixteen message bytes loaded into a 128-bit register hold the polynomial lo * x^64 + hi, lo being its
        low 64 bits and hi its high 64 bits, each read reflected (bit 63 - k holds x^k). In the message such a block
        counts times x^n, n being the number of bits after it, and modulo P

            (lo * x^64 + hi) * x^d  =  lo * (x^(d+64) mod P) + hi * (x^d mod P),

        two products of at most 64 + 32 bits. XORed into the block d bits further on, they stand in for the first block
        without changing the remainder of the whole message. So a few registers sweep over the data, each folded
        forward over the span of all of them at every step; at the end they fold into the last one, whose 128 bits
        then have the remainder of everything before.

        PCLMULQDQ multiplies two 64-bit halves without carries. Read as a reflected 128-bit value, the product of two
        reflected halves comes out multiplied by x once more (bit i times bit j lands at bit i + j, which stands for
        x^(126 - i - j) among 128 bits), so the constants are x^(d+63) and x^(d-1) mod P. A 32-bit remainder keeps its
        meaning as a reflected 64-bit half when it moves to the upper 32 bits. */
    struct FoldConstants
    {
        juce::uint64 forLow, forHigh;
    };

    constexpr FoldConstants foldOver (int bits)
    {
        return { (juce::uint64) xToThe (bits + 63) << 32, (juce::uint64) xToThe (bits - 1) << 32 };
    }

    /** Entry i folds over i blocks of blockBits bits (entry 0 is not used). */
    template <int count>
    constexpr std::array<FoldConstants, count> foldsOverBlocks (int blockBits)
    {
        std::array<FoldConstants, count> folds {};
        for (int i = 1; i < count; ++i)
            folds[(size_t) i] = foldOver (i * blockBits);
        return folds;
    }

    // The 128-bit engine sweeps with 8 registers, 128 bytes a step; the 512-bit one with 8 registers of four 128-bit
    // lanes, 512 bytes a step. With fewer, the multipliers would wait for each other's results.
    constexpr int foldRegisters = 8;
    constexpr auto over128Bits = foldsOverBlocks<foldRegisters> (128);
    constexpr auto over512Bits = foldsOverBlocks<foldRegisters> (512);
    constexpr auto over1024 = foldOver (foldRegisters * 128), over4096 = foldOver (foldRegisters * 512);

    TALVO_TARGET_CLMUL inline __m128i constantsOf (FoldConstants c)
    {
        return _mm_set_epi64x ((long long) c.forHigh, (long long) c.forLow);
    }

    /** The block moved forward by the constants' distance: a block that stands for the same remainder there. */
    TALVO_TARGET_CLMUL inline __m128i moved (__m128i block, __m128i constants)
    {
        return _mm_xor_si128 (_mm_clmulepi64_si128 (block, constants, 0x00),
                              _mm_clmulepi64_si128 (block, constants, 0x11));
    }

    /** `count` consecutive 16-byte blocks (a power of two) folded into one where the last lies. All are moved at once
       and then added up in a tree, so that the multiplications do not wait for each other. */
    template <int count>
    TALVO_TARGET_CLMUL inline __m128i foldTogether (__m128i (&blocks)[count])
    {
#pragma GCC unroll 8
        for (int i = 0; i < count - 1; ++i)
            blocks[i] = moved (blocks[i], constantsOf (over128Bits[(size_t) (count - 1 - i)]));
#pragma GCC unroll 8
        for (int width = count / 2; width > 0; width /= 2)
#pragma GCC unroll 8
            for (int i = 0; i < width; ++i)
                blocks[i] = _mm_xor_si128 (blocks[i], blocks[i + width]);
        return blocks[0];
    }

    /** The CRC register after a 16-byte block when it was 0 before. The crc32 instruction run over these bytes from a
        zero register multiplies them by x^32 and reduces them modulo P. */
    TALVO_TARGET_CLMUL inline juce::uint32 remainderOf (__m128i block)
    {
        const auto low = (juce::uint64) _mm_cvtsi128_si64 (block);
        const auto high = (juce::uint64) _mm_extract_epi64 (block, 1);
        return (juce::uint32) _mm_crc32_u64 (_mm_crc32_u64 (0, low), high);
    }

    TALVO_TARGET_CLMUL inline __m128i load128 (const juce::uint8* p)
    {
        return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    }

    TALVO_TARGET_CLMUL juce::uint32 crcByClmul (juce::uint32 crc, const juce::uint8* data, size_t length)
    {
        constexpr size_t step = foldRegisters * 16;
        if (length < step)
            return crcByInstruction (crc, data, length);

        __m128i b[foldRegisters];
#pragma GCC unroll 8
        for (int i = 0; i < foldRegisters; ++i)
            b[i] = load128 (data + 16 * i);
        // The register so far is the remainder of what came before: XORed into the first bytes it carries on.
        b[0] = _mm_xor_si128 (b[0], _mm_cvtsi32_si128 ((int) crc));

        const auto* const end = data + length / step * step;
        const auto byStep = constantsOf (over1024);
        for (data += step; data < end; data += step)
        {
#pragma GCC unroll 8
            for (int i = 0; i < foldRegisters; ++i)
                b[i] = _mm_xor_si128 (moved (b[i], byStep), load128 (data + 16 * i));
        }

        return crcByInstruction (remainderOf (foldTogether (b)), end, length % step);
    }

    TALVO_TARGET_VPCLMUL inline __m512i constantsOf512 (FoldConstants c)
    {
        const auto low = (long long) c.forLow, high = (long long) c.forHigh;
        return _mm512_set_epi64 (high, low, high, low, high, low, high, low);
    }

    /** Each lane of the block moved forward. */
    TALVO_TARGET_VPCLMUL inline __m512i moved (__m512i block, __m512i constants)
    {
        return _mm512_xor_si512 (_mm512_clmulepi64_epi128 (block, constants, 0x00),
                                 _mm512_clmulepi64_epi128 (block, constants, 0x11));
    }

    /** Each lane of the block moved forward and XORed into the lane of `into`. */
    TALVO_TARGET_VPCLMUL inline __m512i fold (__m512i block, __m512i constants, __m512i into)
    {
        return _mm512_ternarylogic_epi64 (_mm512_clmulepi64_epi128 (block, constants, 0x00),
                                          _mm512_clmulepi64_epi128 (block, constants, 0x11), into, 0x96); // a ^ b ^ c
    }

    TALVO_TARGET_VPCLMUL inline __m512i load512 (const juce::uint8* p)
    {
        return _mm512_loadu_si512 (p);
    }

    TALVO_TARGET_VPCLMUL juce::uint32 crcByVpclmul (juce::uint32 crc, const juce::uint8* data, size_t length)
    {
        constexpr size_t step = foldRegisters * 64;
        if (length < step)
            return crcByClmul (crc, data, length);

        // Long runs come from memory: loads that straddle two cache lines would cost more than these few bytes.
        if (length >= 16384)
        {
            const auto head = (size_t) (-(juce::pointer_sized_uint) data & 63);
            crc = crcByInstruction (crc, data, head);
            data += head;
            length -= head;
        }

        __m512i z[foldRegisters];
#pragma GCC unroll 8
        for (int i = 0; i < foldRegisters; ++i)
            z[i] = load512 (data + 64 * i);
        z[0] = _mm512_xor_si512 (z[0], _mm512_zextsi128_si512 (_mm_cvtsi32_si128 ((int) crc)));

        const auto* const end = data + length / step * step;
        const auto byStep = constantsOf512 (over4096);
        for (data += step; data < end; data += step)
        {
#pragma GCC unroll 8
            for (int i = 0; i < foldRegisters; ++i)
                z[i] = fold (z[i], byStep, load512 (data + 64 * i));
        }

        // As foldTogether, on registers of four lanes; then the lanes of the one left.
#pragma GCC unroll 8
        for (int i = 0; i < foldRegisters - 1; ++i)
            z[i] = moved (z[i], constantsOf512 (over512Bits[(size_t) (foldRegisters - 1 - i)]));
#pragma GCC unroll 8
        for (int width = foldRegisters / 2; width > 0; width /= 2)
#pragma GCC unroll 8
            for (int i = 0; i < width; ++i)
                z[i] = _mm512_xor_si512 (z[i], z[i + width]);

        __m128i lanes[4];
        _mm512_storeu_si512 (lanes, z[0]);
        return crcByClmul (remainderOf (foldTogether (lanes)), end, length % step);
    }
#endif

    using Engine = juce::uint32 (*) (juce::uint32 crc, const juce::uint8* data, size_t length);

    Engine functionOf (Crc32cEngine engine)
    {
#if TALVO_CRC32C_X86
        switch (engine)
        {
            case Crc32cEngine::table: return crcByTable;
            case Crc32cEngine::instruction: return crcByInstruction;
            case Crc32cEngine::clmul: return crcByClmul;
            case Crc32cEngine::vpclmul: return crcByVpclmul;
        }
#endif
        jassert (engine == Crc32cEngine::table);
        return crcByTable;
    }

    juce::uint32 run (Engine engine, juce::uint32 crc, const void* data, juce::uint64 length)
    {
        static_assert (sizeof (size_t) >= sizeof (juce::uint64), "lengths of 4 GiB and more pass unchanged");
        // The engines work on the register, which is the CRC inverted.
        return ~engine (~crc, static_cast<const juce::uint8*> (data), (size_t) length);
    }
} // namespace

bool isCrc32cEngineAvailable (Crc32cEngine engine)
{
#if TALVO_CRC32C_X86
    __builtin_cpu_init(); // may run before the library's own initialisation, from a static constructor
    switch (engine)
    {
        case Crc32cEngine::table: return true;
        case Crc32cEngine::instruction: return __builtin_cpu_supports ("sse4.2");
        case Crc32cEngine::clmul: return __builtin_cpu_supports ("sse4.2") && __builtin_cpu_supports ("pclmul");
        case Crc32cEngine::vpclmul:
            return __builtin_cpu_supports ("sse4.2") && __builtin_cpu_supports ("pclmul")
                   && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("vpclmulqdq");
    }
    return false;
#else
    return engine == Crc32cEngine::table;
#endif
}

Crc32cEngine bestCrc32cEngine()
{
    for (auto engine : { Crc32cEngine::vpclmul, Crc32cEngine::clmul, Crc32cEngine::instruction })
        if (isCrc32cEngineAvailable (engine))
            return engine;
    return Crc32cEngine::table;
}

juce::uint32 calculateCrc32cWith (Crc32cEngine engine, juce::uint32 crc, const void* data, juce::uint64 length)
{
    jassert (isCrc32cEngineAvailable (engine));
    return run (functionOf (engine), crc, data, length);
}

juce::uint32 calculateCrc32c (juce::uint32 crc, const void* data, juce::uint64 length)
{
    static const auto best = functionOf (bestCrc32cEngine());
    return run (best, crc, data, length);
}
} // namespace Talvo
