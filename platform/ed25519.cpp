#include "platform/ed25519.h"

#include "platform/sha512.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrun {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// An element of GF(p), p = 2^255 - 19, as 16 signed limbs of 16 bits. Limbs
// may leave that range between operations; products are reduced at once.
struct Field {
    std::array<std::int64_t, 16> limb {};
};

Field fieldOf(std::int64_t small)
{
    Field f;
    f.limb[0] = small;
    return f;
}

// Brings every limb into [0, 2^16); what spills over the top re-enters at
// the bottom times 38, since 2^256 = 38 (mod p).
void carry(Field& f)
{
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int64_t over = f.limb[i] >> 16;
        f.limb[i] &= 0xFFFF;
        if (i < 15)
            f.limb[i + 1] += over;
        else
            f.limb[0] += 38 * over;
    }
}

Field operator+(const Field& a, const Field& b)
{
    Field r;
    for (std::size_t i = 0; i < 16; ++i)
        r.limb[i] = a.limb[i] + b.limb[i];
    return r;
}

Field operator-(const Field& a, const Field& b)
{
    Field r;
    for (std::size_t i = 0; i < 16; ++i)
        r.limb[i] = a.limb[i] - b.limb[i];
    return r;
}

Field operator*(const Field& a, const Field& b)
{
    std::array<std::int64_t, 31> wide {};
    for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t j = 0; j < 16; ++j)
            wide[i + j] += a.limb[i] * b.limb[j];
    }
    Field r;
    for (std::size_t i = 0; i < 16; ++i)
        r.limb[i] = wide[i] + (i < 15 ? 38 * wide[i + 16] : 0);
    carry(r);
    carry(r);
    return r;
}

// The canonical 32-byte little-endian form, below p.
Bytes32 encode(const Field& f)
{
    Field t = f;
    carry(t);
    carry(t);
    carry(t);
    // Now below 2^256 < 3p: subtracting p at most twice makes it canonical.
    static constexpr std::array<std::int64_t, 16> kPrime = { 0xFFED, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF };
    for (int pass = 0; pass < 2; ++pass) {
        Field m;
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            m.limb[i] = t.limb[i] - kPrime[i] - borrow;
            borrow = m.limb[i] < 0 ? 1 : 0;
            m.limb[i] &= 0xFFFF;
        }
        if (borrow == 0)
            t = m;
    }
    Bytes32 bytes;
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(t.limb[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(t.limb[i] >> 8);
    }
    return bytes;
}

// Bit 255 is ignored; values of p and above are taken modulo p.
Field decodeField(std::span<const unsigned char, 32> bytes)
{
    Field f;
    for (std::size_t i = 0; i < 16; ++i)
        f.limb[i] = bytes[2 * i] | std::int64_t { bytes[2 * i + 1] } << 8;
    f.limb[15] &= 0x7FFF;
    return f;
}

bool operator==(const Field& a, const Field& b)
{
    return encode(a) == encode(b);
}
bool isOdd(const Field& f)
{
    return (encode(f)[0] & 1) != 0;
}

// 2^bits - small as a little-endian exponent, for small in 1..256.
Bytes32 twoToThePowerMinus(int bits, int small)
{
    Bytes32 e {};
    const auto whole = static_cast<std::size_t>(bits / 8);
    for (std::size_t i = 0; i < whole; ++i)
        e[i] = 0xFF;
    e[whole] = static_cast<std::uint8_t>((1 << (bits % 8)) - 1);
    e[0] = static_cast<std::uint8_t>(0x100 - small);
    return e;
}

Field power(const Field& base, const Bytes32& exponent)
{
    Field r = fieldOf(1);
    for (int bit = 255; bit >= 0; --bit) {
        r = r * r;
        if ((exponent[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1)
            r = r * base;
    }
    return r;
}

Field inverse(const Field& f)
{
    return power(f, twoToThePowerMinus(255, 21));
} // f^(p-2)

// A point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
    Field x, y, z, t;
};

struct Curve {
    Field d; // -121665/121666
    Field twoD;
    Field rootOfMinusOne; // 2^((p-1)/4)
    Point base;
};

// RFC 8032 point decoding. With `negated` the point comes out as -P, which
// is what verification needs.
std::optional<Point> decodePoint(std::span<const unsigned char, 32> bytes, bool negated, const Curve& c)
{
    const Field one = fieldOf(1);
    const Field y = decodeField(bytes);
    const Field y2 = y * y;
    const Field u = y2 - one;
    const Field v = c.d * y2 + one;
    // x = u v^3 (u v^7)^((p-5)/8), then fixed up by sqrt(-1) if it squares to -u/v.
    const Field v3 = v * v * v;
    Field x = u * v3 * power(u * v3 * v3 * v, twoToThePowerMinus(252, 3));
    const Field check = v * x * x;
    if (!(check == u)) {
        if (!(check == fieldOf(0) - u))
            return std::nullopt;
        x = x * c.rootOfMinusOne;
    }
    const bool sign = (bytes[31] >> 7) != 0;
    if ((isOdd(x) == sign) == negated)
        x = fieldOf(0) - x;
    return Point { x, y, one, x * y };
}

const Curve& curve()
{
    static const Curve instance = [] {
        Curve c;
        c.d = (fieldOf(0) - fieldOf(121665)) * inverse(fieldOf(121666));
        c.twoD = c.d + c.d;
        c.rootOfMinusOne = power(fieldOf(2), twoToThePowerMinus(253, 5));
        // The base point's encoding: y = 4/5, x even.
        Bytes32 encoded;
        encoded.fill(0x66);
        encoded[0] = 0x58;
        c.base = *decodePoint(encoded, false, c);
        return c;
    }();
    return instance;
}

// The unified addition of twisted Edwards curves; it also doubles.
Point add(const Point& p, const Point& q, const Curve& c)
{
    const Field a = (p.y - p.x) * (q.y - q.x);
    const Field b = (p.y + p.x) * (q.y + q.x);
    const Field cc = p.t * q.t * c.twoD;
    const Field zz = p.z * q.z;
    const Field dd = zz + zz;
    const Field e = b - a;
    const Field f = dd - cc;
    const Field g = dd + cc;
    const Field h = b + a;
    return Point { e * f, h * g, g * f, e * h };
}

void conditionalSwap(Field& a, Field& b, std::int64_t mask)
{
    for (std::size_t i = 0; i < 16; ++i) {
        const std::int64_t flip = mask & (a.limb[i] ^ b.limb[i]);
        a.limb[i] ^= flip;
        b.limb[i] ^= flip;
    }
}

void conditionalSwap(Point& p, Point& q, std::int64_t bit)
{
    const std::int64_t mask = -bit;
    conditionalSwap(p.x, q.x, mask);
    conditionalSwap(p.y, q.y, mask);
    conditionalSwap(p.z, q.z, mask);
    conditionalSwap(p.t, q.t, mask);
}

// [scalar]P over all 256 bits from the top, as a Montgomery ladder.
Point multiply(const Point& point, const Bytes32& scalar, const Curve& c)
{
    Point result { fieldOf(0), fieldOf(1), fieldOf(1), fieldOf(0) };
    Point other = point;
    for (int bit = 255; bit >= 0; --bit) {
        const std::int64_t set = (scalar[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1;
        conditionalSwap(result, other, set);
        other = add(other, result, c);
        result = add(result, result, c);
        conditionalSwap(result, other, set);
    }
    return result;
}

Bytes32 encodePoint(const Point& p)
{
    const Field zInverse = inverse(p.z);
    Bytes32 bytes = encode(p.y * zInverse);
    bytes[31] |= static_cast<std::uint8_t>(isOdd(p.x * zInverse) ? 0x80 : 0);
    return bytes;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr Bytes32 kOrder = { 0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7, 0xA2, 0xDE, 0xF9, 0xDE,
    0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };

bool isBelowOrder(std::span<const unsigned char, 32> scalar)
{
    for (std::size_t i = 32; i-- > 0;) {
        if (scalar[i] != kOrder[i])
            return scalar[i] < kOrder[i];
    }
    return false;
}

// A little-endian number of any length modulo L, one bit at a time from the
// top: r = 2r + bit, less L when it reaches L. Only hash outputs come here.
Bytes32 reduceModOrder(const std::vector<unsigned char>& number)
{
    using Words = std::array<std::uint64_t, 4>;
    Words order {};
    for (std::size_t i = 0; i < 32; ++i)
        order[i / 8] |= std::uint64_t { kOrder[i] } << (8 * (i % 8));
    Words r {};
    for (std::size_t bit = number.size() * 8; bit-- > 0;) {
        // r < L < 2^253, so doubling fits in 256 bits.
        for (std::size_t i = 4; i-- > 1;)
            r[i] = r[i] << 1 | r[i - 1] >> 63;
        r[0] = r[0] << 1 | ((number[bit / 8] >> (bit % 8)) & 1);
        bool atLeastOrder = true;
        for (std::size_t i = 4; i-- > 0;) {
            if (r[i] != order[i]) {
                atLeastOrder = r[i] > order[i];
                break;
            }
        }
        if (atLeastOrder) {
            std::uint64_t borrow = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::uint64_t difference = r[i] - order[i] - borrow;
                borrow = (r[i] < order[i] || (r[i] == order[i] && borrow != 0)) ? 1 : 0;
                r[i] = difference;
            }
        }
    }
    Bytes32 bytes;
    for (std::size_t i = 0; i < 32; ++i)
        bytes[i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
    return bytes;
}

} // namespace

bool ed25519Verify(std::span<const unsigned char> signature, std::span<const unsigned char> message,
    std::span<const unsigned char> publicKey)
{
    if (signature.size() != 64 || publicKey.size() != 32)
        return false;
    const std::span<const unsigned char, 32> r = signature.first<32>();
    const std::span<const unsigned char, 32> s = signature.last<32>();
    // RFC 8032 requires S < L; S + L would verify too and make signatures malleable.
    if (!isBelowOrder(s))
        return false;
    const Curve& c = curve();
    const std::optional<Point> minusA = decodePoint(publicKey.first<32>(), true, c);
    if (!minusA)
        return false;

    // Sized once and copied into: GCC 12 at -O2 warns falsely
    // (-Wstringop-overflow) on the same bytes appended with insert().
    std::vector<unsigned char> hashed(64 + message.size());
    std::copy(r.begin(), r.end(), hashed.begin());
    std::copy(publicKey.begin(), publicKey.end(), hashed.begin() + 32);
    std::copy(message.begin(), message.end(), hashed.begin() + 64);
    const Bytes32 k = reduceModOrder(sha512(hashed.data(), hashed.size()));

    Bytes32 sBytes;
    std::copy(s.begin(), s.end(), sBytes.begin());
    const Bytes32 check = encodePoint(add(multiply(*minusA, k, c), multiply(c.base, sBytes, c), c));
    unsigned difference = 0;
    for (std::size_t i = 0; i < 32; ++i)
        difference |= static_cast<unsigned>(check[i] ^ r[i]);
    return difference == 0;
}

} // namespace kestrun
