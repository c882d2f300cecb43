// OpenSSL as an independent oracle for the program's own SHA-256, SHA-512
// and Ed25519 (the program never links it).

#include "platform/ed25519.h"
#include "platform/sha256.h"
#include "platform/sha512.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <random>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the low eight bits of each 32-bit draw, so a fixed seed yields the same messages on every
// run.
Bytes randomBytes(std::size_t size, std::mt19937& random)
{
    Bytes bytes(size);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return bytes;
}

// Sizes the buffer for the largest digest OpenSSL can produce, then shrinks it to the reported
// length (32 bytes for SHA-256, 64 for SHA-512); a failed call is recorded but the test goes on.
Bytes opensslDigest(const EVP_MD* algorithm, const Bytes& message)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, algorithm, nullptr), 1);
    digest.resize(size);
    return digest;
}

// Lower-case, high nibble first, to match sha256Hex: byte 0xA7 becomes "a7".
std::string hex(const Bytes& bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Every length up to a few blocks past the padding boundaries, then random
// lengths up to a megabyte.
std::vector<std::size_t> messageSizes(std::mt19937& random)
{
    std::vector<std::size_t> sizes;
    // Every length from 0 to 600 crosses several 64- and 128-byte block edges, where the padding
    // spills into an extra block.
    for (std::size_t size = 0; size <= 600; ++size)
        sizes.push_back(size);
    for (int i = 0; i < 60; ++i)
        sizes.push_back(random() % (1 << 20));
    return sizes;
}

TEST(CryptoAgainstOpenSsl, Sha256OnEveryEngine)
{
    // The engine choice is process-wide, so the one in use before the loop is put back afterwards.
    const Sha256Engine before = sha256Engine();
    for (const Sha256Engine engine : { Sha256Engine::Portable, Sha256Engine::ShaExtensions }) {
        // An engine that useSha256Engine refuses is skipped, so the test still runs where only
        // some engines are available.
        if (!useSha256Engine(engine))
            continue;
        // A different seed per engine gives each engine its own messages, and each run repeats
        // them.
        std::mt19937 random(static_cast<unsigned>(engine) + 1);
        for (const std::size_t size : messageSizes(random)) {
            const Bytes message = randomBytes(size, random);
            // sha256Hex takes a string_view, so the bytes are viewed as chars in place.
            const std::string_view bytes(reinterpret_cast<const char*>(message.data()), message.size());
            ASSERT_EQ(sha256Hex(bytes), hex(opensslDigest(EVP_sha256(), message))) << size << " bytes";
        }
    }
    useSha256Engine(before);
}

TEST(CryptoAgainstOpenSsl, Sha512)
{
    std::mt19937 random(5);
    for (const std::size_t size : messageSizes(random)) {
        const Bytes message = randomBytes(size, random);
        ASSERT_EQ(sha512(message.data(), message.size()), opensslDigest(EVP_sha512(), message)) << size << " bytes";
    }
}

// These deleters let unique_ptr free OpenSSL keys and contexts on every exit path, including an
// ASSERT's early return.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

Bytes opensslSign(EVP_PKEY* key, const Bytes& message)
{
    const DigestContext context(EVP_MD_CTX_new());
    // Ed25519 signatures are 64 bytes; size goes in as the capacity and comes back as the written
    // length, which is then checked.
    Bytes signature(64);
    std::size_t size = signature.size();
    // Null digest and engine: Ed25519 signs the whole message in one call, with no separate hash
    // to choose.
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()), 1);
    EXPECT_EQ(size, 64u);
    return signature;
}

bool opensslVerifies(const Bytes& signature, const Bytes& message, const Bytes& publicKey)
{
    // A key that OpenSSL will not parse gives false rather than a failure, so a flipped key bit
    // can be compared with ed25519Verify's answer.
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key)
        return false;
    const DigestContext context(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// The little-endian group order L.
constexpr unsigned char kOrder[32] = { 0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7, 0xA2, 0xDE,
    0xF9, 0xDE, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };

TEST(CryptoAgainstOpenSsl, Ed25519SignaturesFromRandomKeys)
{
    std::mt19937 random(9);
    for (int round = 0; round < 60; ++round) {
        // A fresh OpenSSL key each round, so our verifier checks signatures it did not make.
        const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        ASSERT_TRUE(key);
        Bytes publicKey(32);
        std::size_t keySize = publicKey.size();
        ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &keySize), 1);
        // Lengths run from 0 to 399, so the empty message is signed too.
        const Bytes message = randomBytes(random() % 400, random);
        const Bytes signature = opensslSign(key.get(), message);
        ASSERT_TRUE(ed25519Verify(signature, message, publicKey)) << "round " << round;

        // S + L: OpenSSL refuses it, and so must we.
        Bytes malleated = signature;
        // Adds L byte by byte to the little-endian S half (bytes 32..63), carrying upward and
        // dropping any carry out of the top byte; for example 0xF0 + 0xED = 0x1DD stores 0xDD and
        // carries 1.
        unsigned carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            carry += malleated[32 + i] + kOrder[i];
            malleated[32 + i] = static_cast<unsigned char>(carry & 0xFF);
            carry >>= 8;
        }
        EXPECT_FALSE(opensslVerifies(malleated, message, publicKey));
        EXPECT_FALSE(ed25519Verify(malleated, message, publicKey));

        // One random bit flipped in one of the three: both verifiers must
        // give the same (negative) answer.
        Bytes badSignature = signature;
        Bytes badMessage = message;
        Bytes badKey = publicKey;
        // round % 3 chooses what is damaged: 0 the signature, 1 the key, 2 the message.
        Bytes& target = round % 3 == 0 ? badSignature : round % 3 == 1 ? badKey : badMessage;
        // An empty message has no bit to flip, so a zero byte is appended, which still changes the
        // signed data.
        if (target.empty())
            target.push_back(0);
        else
            target[random() % target.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
        // Agreement alone would also pass if both verifiers accepted, so the next check requires a
        // rejection.
        EXPECT_EQ(ed25519Verify(badSignature, badMessage, badKey), opensslVerifies(badSignature, badMessage, badKey))
            << "round " << round;
        EXPECT_FALSE(ed25519Verify(badSignature, badMessage, badKey)) << "round " << round;
    }
}

} // namespace
} // namespace kestrun
