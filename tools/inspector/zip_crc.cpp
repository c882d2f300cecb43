#include "tools/inspector/zip_crc.h"

#include <climits>
#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUN_FOLDED_CRC 1
#include <immintrin.h>
#endif

namespace kestrun::inspector {
namespace {

#ifdef KESTRUN_FOLDED_CRC
// The folding of Intel's "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction", for the bit-reflected polynomial 0xEDB88320. The
// constants are powers of x modulo that polynomial: x^(4*128+32) and
// x^(4*128-32) to fold 64 bytes over the next 64, x^(128+32) and x^(128-32)
// to fold 16 bytes over the next 16, x^64 for the last 64 bits, then the
// polynomial and its Barrett quotient.
#define KESTRUN_FOLDING __attribute__((target("pclmul,sse4.1")))

KESTRUN_FOLDING __m128i load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Both halves of `x` carried 128 bits further by the two powers in `k`.
KESTRUN_FOLDING __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The CRC register (not inverted) after `size` bytes, at least 64 and a
// multiple of 16.
KESTRUN_FOLDING std::uint32_t foldedCrc(std::uint32_t crc, const unsigned char* p, std::size_t size)
{
    const __m128i by64 = _mm_set_epi64x(0x00000001c6e41596, 0x0000000154442bd4);
    const __m128i by16 = _mm_set_epi64x(0x00000000ccaa009e, 0x00000001751997d0);
    const __m128i by64Bits = _mm_set_epi64x(0, 0x0000000163cd6124);
    const __m128i low32 = _mm_set_epi64x(0, 0xFFFFFFFF);
    const __m128i barrett = _mm_set_epi64x(0x00000001F7011641, 0x00000001DB710641);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    for (p += 64, size -= 64; size >= 64; p += 64, size -= 64) {
        x1 = _mm_xor_si128(fold(x1, by64), load(p));
        x2 = _mm_xor_si128(fold(x2, by64), load(p + 16));
        x3 = _mm_xor_si128(fold(x3, by64), load(p + 32));
        x4 = _mm_xor_si128(fold(x4, by64), load(p + 48));
    }
    x1 = _mm_xor_si128(fold(x1, by16), x2);
    x1 = _mm_xor_si128(fold(x1, by16), x3);
    x1 = _mm_xor_si128(fold(x1, by16), x4);
    for (; size >= 16; p += 16, size -= 16)
        x1 = _mm_xor_si128(fold(x1, by16), load(p));
    // 128 bits to 64, to 32, then the remainder by Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(by16, x1, 0x01), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), by64Bits, 0x00), _mm_srli_si128(x1, 4));
    const __m128i folded = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, folded), 1));
}

bool folds()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
}
#endif

} // namespace

std::uint32_t updateZipCrc(std::uint32_t crc, const char* bytes, std::size_t size)
{
    auto p = reinterpret_cast<const unsigned char*>(bytes);
#ifdef KESTRUN_FOLDED_CRC
    if (size >= 64 && folds()) {
        const std::size_t whole = size & ~std::size_t { 15 };
        crc = ~foldedCrc(~crc, p, whole);
        p += whole;
        size -= whole;
    }
#endif
    uLong value = crc;
    for (; size > UINT_MAX; p += UINT_MAX, size -= UINT_MAX)
        value = crc32(value, p, UINT_MAX);
    return static_cast<std::uint32_t>(crc32(value, p, static_cast<uInt>(size)));
}

} // namespace kestrun::inspector
