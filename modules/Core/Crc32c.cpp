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
    byte. The engines work on the CRC register: the CRC before its final inversion, the remainder modulo P so far. */
constexpr juce::uint32 reflectedPolynomial = 0x82F63B78;

/** v * x mod P: a shift towards the higher powers, reducing the x^32 that falls out. One step of the bitwise CRC. */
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
    low 64 bits and hi its high 64 bits, each read reflected (bit 63 - k holds x^k). The same bytes d bits earlier in
    the message stand for that polynomial times x^d, and modulo P

        (lo * x^64 + hi) * x^d  =  lo * (x^(d+64) mod P) + hi * (x^d mod P),

    two products of at most 64 + 32 bits: they fit a 128-bit block, and XORed into the block that lies d bits
    further on they leave the remainder of the whole message unchanged. So a few registers sweep over the data,
    each folded forward over the others at every step, and the last 128 bits left carry the remainder.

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

constexpr auto over128 = foldOver (128), over256 = foldOver (256), over384 = foldOver (384), over512 = foldOver (512);
constexpr auto over1024 = foldOver (1024), over1536 = foldOver (1536), over2048 = foldOver (2048);

TALVO_TARGET_CLMUL inline __m128i constantsOf (FoldConstants c)
{
    return _mm_set_epi64x ((long long) c.forHigh, (long long) c.forLow);
}

/** block moved forward by the constants' distance, XORed into the block found there. */
TALVO_TARGET_CLMUL inline __m128i fold (__m128i block, __m128i constants, __m128i into)
{
    return _mm_xor_si128 (_mm_xor_si128 (_mm_clmulepi64_si128 (block, constants, 0x00),
                                         _mm_clmulepi64_si128 (block, constants, 0x11)),
                          into);
}

/** The register after four consecutive 16-byte blocks, the register being 0 before the first. */
TALVO_TARGET_CLMUL inline juce::uint32 remainderOf (__m128i b0, __m128i b1, __m128i b2, __m128i b3)
{
    const auto last = fold (b0, constantsOf (over384), fold (b1, constantsOf (over256), fold (b2, constantsOf (over128), b3)));

    // The crc32 instruction run over these 16 bytes from a zero register multiplies them by x^32 and reduces.
    const auto low = (juce::uint64) _mm_cvtsi128_si64 (last);
    const auto high = (juce::uint64) _mm_extract_epi64 (last, 1);
    return (juce::uint32) _mm_crc32_u64 (_mm_crc32_u64 (0, low), high);
}

TALVO_TARGET_CLMUL inline __m128i load128 (const juce::uint8* p)
{
    return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
}

TALVO_TARGET_CLMUL juce::uint32 crcByClmul (juce::uint32 crc, const juce::uint8* data, size_t length)
{
    if (length < 64)
        return crcByInstruction (crc, data, length);

    // The register so far is the remainder of what came before: XORed into the first bytes it carries on.
    auto b0 = _mm_xor_si128 (load128 (data), _mm_cvtsi32_si128 ((int) crc));
    auto b1 = load128 (data + 16), b2 = load128 (data + 32), b3 = load128 (data + 48);

    const auto* const end = data + (length & ~(size_t) 63);
    const auto by512 = constantsOf (over512);
    for (data += 64; data < end; data += 64)
    {
        b0 = fold (b0, by512, load128 (data));
        b1 = fold (b1, by512, load128 (data + 16));
        b2 = fold (b2, by512, load128 (data + 32));
        b3 = fold (b3, by512, load128 (data + 48));
    }

    return crcByInstruction (remainderOf (b0, b1, b2, b3), end, length & 63);
}

TALVO_TARGET_VPCLMUL inline __m512i constantsOf512 (FoldConstants c)
{
    const auto low = (long long) c.forLow, high = (long long) c.forHigh;
    return _mm512_set_epi64 (high, low, high, low, high, low, high, low);
}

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
    if (length < 256)
        return crcByClmul (crc, data, length);

    // Four registers of four 128-bit lanes: each lane folds over the 256 bytes the sixteen lanes span.
    auto z0 = _mm512_xor_si512 (load512 (data), _mm512_zextsi128_si512 (_mm_cvtsi32_si128 ((int) crc)));
    auto z1 = load512 (data + 64), z2 = load512 (data + 128), z3 = load512 (data + 192);

    const auto* const end = data + (length & ~(size_t) 255);
    const auto by2048 = constantsOf512 (over2048);
    for (data += 256; data < end; data += 256)
    {
        z0 = fold (z0, by2048, load512 (data));
        z1 = fold (z1, by2048, load512 (data + 64));
        z2 = fold (z2, by2048, load512 (data + 128));
        z3 = fold (z3, by2048, load512 (data + 192));
    }

    const auto z = fold (z0, constantsOf512 (over1536),
                         fold (z1, constantsOf512 (over1024), fold (z2, constantsOf512 (over512), z3)));
    alignas (64) __m128i lanes[4];
    _mm512_store_si512 (lanes, z);
    return crcByClmul (remainderOf (lanes[0], lanes[1], lanes[2], lanes[3]), end, length & 255);
}
#endif

using Engine = juce::uint32 (*) (juce::uint32 crc, const juce::uint8* data, size_t length);

Engine functionOf (Crc32cEngine engine)
{
#if TALVO_CRC32C_X86
    switch (engine)
    {
        case Crc32cEngine::table:       return crcByTable;
        case Crc32cEngine::instruction: return crcByInstruction;
        case Crc32cEngine::clmul:       return crcByClmul;
        case Crc32cEngine::vpclmul:     return crcByVpclmul;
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
        case Crc32cEngine::table:       return true;
        case Crc32cEngine::instruction: return __builtin_cpu_supports ("sse4.2");
        case Crc32cEngine::clmul:       return __builtin_cpu_supports ("sse4.2") && __builtin_cpu_supports ("pclmul");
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
