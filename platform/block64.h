#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRUN_BLOCK64_SSE2 1
#endif

namespace kestrun::detail {

// 64 bytes of text turned into bit masks of the bytes that matter: the JSON
// scanners read their input this way and then visit only those bytes.
class Block64 {
public:
    explicit Block64(const char* data)
    {
#ifdef KESTRUN_BLOCK64_SSE2
        // Written out rather than looped: the compiler then keeps the four
        // parts in registers.
        m_part[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        m_part[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
        m_part[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
        m_part[3] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
#else
        for (int i = 0; i < 64; ++i)
            m_byte[i] = data[i];
#endif
    }

    // One bit for each byte equal to any of the values, the first byte in
    // the lowest bit.
    template <typename... Chars> std::uint64_t equal(Chars... values) const
    {
#ifdef KESTRUN_BLOCK64_SSE2
        const auto part = [&](__m128i bytes) -> std::uint64_t {
            __m128i hits = _mm_setzero_si128();
            ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(values)))), ...);
            return static_cast<unsigned>(_mm_movemask_epi8(hits));
        };
        return part(m_part[0]) | part(m_part[1]) << 16 | part(m_part[2]) << 32 | part(m_part[3]) << 48;
#else
        std::uint64_t mask = 0;
        for (int i = 0; i < 64; ++i)
            mask |= std::uint64_t { ((m_byte[i] == values) || ...) } << i;
        return mask;
#endif
    }

    // Whether any byte equals c: one test for the whole block.
    bool contains(char c) const
    {
#ifdef KESTRUN_BLOCK64_SSE2
        const __m128i wanted = _mm_set1_epi8(c);
        const __m128i hits
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(m_part[0], wanted), _mm_cmpeq_epi8(m_part[1], wanted)),
                _mm_or_si128(_mm_cmpeq_epi8(m_part[2], wanted), _mm_cmpeq_epi8(m_part[3], wanted)));
        return _mm_movemask_epi8(hits) != 0;
#else
        return equal(c) != 0;
#endif
    }

    // equal() on the bytes with bit 0x20 set: '{' also finds '[' and '}'
    // also finds ']'.
    template <typename... Chars> std::uint64_t equalFolded(Chars... values) const
    {
        return folded().equal(values...);
    }

    // One bit for each control byte (below 0x20) and each byte above 0x7F.
    std::uint64_t controlOrNonAscii() const
    {
#ifdef KESTRUN_BLOCK64_SSE2
        // Bytes above 0x7F are negative to the signed compare.
        const __m128i space = _mm_set1_epi8(' ');
        const auto part = [&](__m128i bytes) -> std::uint64_t {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, space)));
        };
        return part(m_part[0]) | part(m_part[1]) << 16 | part(m_part[2]) << 32 | part(m_part[3]) << 48;
#else
        std::uint64_t mask = 0;
        for (int i = 0; i < 64; ++i) {
            const auto byte = static_cast<unsigned char>(m_byte[i]);
            mask |= std::uint64_t { byte < 0x20 || byte >= 0x80 } << i;
        }
        return mask;
#endif
    }

private:
    Block64() = default;

    // The block with bit 0x20 set in every byte.
    Block64 folded() const
    {
        Block64 block;
#ifdef KESTRUN_BLOCK64_SSE2
        const __m128i fold = _mm_set1_epi8(0x20);
        block.m_part[0] = _mm_or_si128(m_part[0], fold);
        block.m_part[1] = _mm_or_si128(m_part[1], fold);
        block.m_part[2] = _mm_or_si128(m_part[2], fold);
        block.m_part[3] = _mm_or_si128(m_part[3], fold);
#else
        for (int i = 0; i < 64; ++i)
            block.m_byte[i] = static_cast<char>(m_byte[i] | 0x20);
#endif
        return block;
    }

#ifdef KESTRUN_BLOCK64_SSE2
    __m128i m_part[4];
#else
    char m_byte[64];
#endif
};

// How far ahead of the block in hand the scanners ask for the text: they
// read it faster than the processor fetches it unasked.
constexpr std::size_t kPrefetchDistance = 1024;

// Asks for the cache line at `address` without waiting for it.
inline void prefetch(const char* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#elif defined(KESTRUN_BLOCK64_SSE2)
    _mm_prefetch(address, _MM_HINT_T0);
#else
    (void)address;
#endif
}

// Bit i is the parity of bits 0..i: given the quotes of a block, the bytes
// from an opening quote up to (not including) its closing one.
inline std::uint64_t prefixXor(std::uint64_t bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

} // namespace kestrun::detail
