/*
 * Two versions of the SHA-256 compression step over consecutive 64-byte blocks, plus the CPUID
 * probe that decides whether the second may run. Both update the eight state words in place, so
 * successive calls chain. One is plain C++; the other uses the x86-64 SHA instructions. The
 * instruction version is built only for x86-64 with GCC, Clang or MSVC, and elsewhere its name
 * forwards to the portable one.
 */
#include "platform/sha256_blocks.h"

#include <bit>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define KESTRUN_SHA_NI 1
// Only this function uses the instructions; the rest of the program keeps
// the baseline instruction set.
#define KESTRUN_SHA_NI_TARGET __attribute__((target("sha,sse4.1")))
#elif defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
// MSVC accepts these intrinsics in any function, so the target marker is empty here.
#define KESTRUN_SHA_NI 1
#define KESTRUN_SHA_NI_TARGET
#endif

namespace kestrun::detail {
namespace {

// Aligned to 16 bytes because fourRounds reads four constants at a time with an aligned load. Each
// offset of 4 * Group words is a multiple of 16 bytes.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = { 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b,
    0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc,
    0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1,
    0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814,
    0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2 };

std::uint32_t loadBigEndian(const std::uint8_t* bytes)
{
    return std::uint32_t { bytes[0] } << 24 | std::uint32_t { bytes[1] } << 16 | std::uint32_t { bytes[2] } << 8
        | std::uint32_t { bytes[3] };
}

#ifdef KESTRUN_SHA_NI

template <int Group>
KESTRUN_SHA_NI_TARGET inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i (&w)[4], const std::uint8_t* block)
{
    // w holds four groups of schedule words in a ring; the instructions
    // extend it four words at a time, a few groups ahead of the rounds.
    constexpr int current = Group % 4;
    constexpr int next = (Group + 1) % 4;
    constexpr int previous = (Group + 3) % 4;
    // Groups 0 to 3 take the sixteen message words straight from the block, reordering each word's
    // bytes to big-endian. Later groups use words computed by the schedule instructions.
    if constexpr (Group < 4) {
        const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * Group));
        w[current] = _mm_shuffle_epi8(words, bigEndian);
    }
    const __m128i constants = _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * Group]));
    const __m128i wk = _mm_add_epi32(w[current], constants);
    // Each rnds2 instruction runs two rounds with the two low words of wk. Shuffling with 0x0E
    // brings the upper two words down for the next pair, so one call covers four rounds.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    // msg2 finishes the words of group Group + 1. It adds the words seven places back, taken from
    // the current and previous groups, to what msg1 prepared. Groups 3 to 14 finish groups 4 to
    // 15.
    if constexpr (Group >= 3 && Group <= 14) {
        const __m128i carried = _mm_add_epi32(w[next], _mm_alignr_epi8(w[current], w[previous], 4));
        w[next] = _mm_sha256msg2_epu32(carried, w[current]);
    }
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    // msg1 starts the words of group Group + 3 in the slot that group no longer needs. It must run
    // after msg2, which still read that slot. Example: group 1 prepares group 4, and group 3
    // finishes it.
    if constexpr (Group >= 1 && Group <= 12)
        w[previous] = _mm_sha256msg1_epu32(w[previous], w[current]);
}

// The comma fold calls fourRounds for groups 0 to 15 in order, 64 rounds in all.
template <int... Groups>
KESTRUN_SHA_NI_TARGET inline void allRounds(
    __m128i& abef, __m128i& cdgh, __m128i (&w)[4], const std::uint8_t* block, std::integer_sequence<int, Groups...>)
{
    (fourRounds<Groups>(abef, cdgh, w, block), ...);
}

#endif

} // namespace

void sha256BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    std::uint32_t w[64];
    // The state is updated in place after every block, so a run of blocks may be split across
    // calls with the same result.
    for (; count > 0; --count, blocks += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = loadBigEndian(blocks + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
            const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + s0 + majority;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

bool hasSha256Extensions()
{
    // SSSE3 supplies the byte shuffle and alignr used above, and SSE4.1 the word blend. The SHA
    // bit alone does not cover them.
    constexpr unsigned kSsse3 = 1u << 9; // CPUID 1, ECX
    constexpr unsigned kSse41 = 1u << 19; // CPUID 1, ECX
    constexpr unsigned kSha = 1u << 29; // CPUID 7.0, EBX
#if defined(KESTRUN_SHA_NI) && (defined(__GNUC__) || defined(__clang__))
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid fails when the leaf is beyond what the processor reports. ecx is saved before
    // the leaf-7 call overwrites it.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned features = ecx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return (features & kSsse3) && (features & kSse41) && (ebx & kSha);
#elif defined(KESTRUN_SHA_NI)
    int registers[4] = {};
    // __cpuid does not check the leaf, so the highest supported leaf, reported by leaf 0, is
    // compared with 7 first.
    __cpuid(registers, 0);
    if (registers[0] < 7)
        return false;
    __cpuid(registers, 1);
    const auto features = static_cast<unsigned>(registers[2]);
    __cpuidex(registers, 7, 0);
    return (features & kSsse3) && (features & kSse41) && (static_cast<unsigned>(registers[1]) & kSha);
#else
    return false;
#endif
}

#ifdef KESTRUN_SHA_NI

KESTRUN_SHA_NI_TARGET
void sha256BlocksShaExtensions(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    // The round instructions keep the state as the word pairs ABEF and CDGH.
    const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        // The state before the block is kept for the addition after its 64 rounds.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
        allRounds(abef, cdgh, w, blocks, std::make_integer_sequence<int, 16>());
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // The reverse shuffles and blends restore the order a..h, so both versions share one state
    // layout.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

// Without the instructions the name still links and gives the portable result.
void sha256BlocksShaExtensions(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    sha256BlocksPortable(state, blocks, count);
}

#endif

} // namespace kestrun::detail
