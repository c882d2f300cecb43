#include "platform/ed25519.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(std::string_view hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

struct Signed {
    Bytes publicKey;
    Bytes message;
    Bytes signature;
};

Bytes longMessage()
{
    Bytes message(1023);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<unsigned char>((i * 31 + 7) % 256);
    return message;
}

// RFC 8032, section 7.1, then a 1023-byte message signed by OpenSSL.
const std::vector<Signed>& signedMessages()
{
    static const std::vector<Signed> vectors = {
        { fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), {},
            fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
                    "5bf5f0595bbe24655141438e7a100b") },
        { fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), fromHex("72"),
            fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c38"
                    "7b2eaeb4302aeeb00d291612bb0c00") },
        { fromHex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), fromHex("af82"),
            fromHex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a"
                    "7c15e9716ed28dc027beceea1ec40a") },
        { fromHex("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"),
            fromHex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd45"
                    "4d4423643ce80e2a9ac94fa54ca49f"),
            fromHex("dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303d"
                    "ca179c138ac17ad9bef1177331a704") },
        { fromHex("5e17ee2e625532d8b6a73b9de88a9442337faf4103cc2be16e0d40e54762bbec"), longMessage(),
            fromHex("8e26faa9e18b81d6a55c3f23ca20bb7497ff40364881dfa5b62343c8b19eb2de4ff84a2396c72d6064bdc3c271081b76ac"
                    "482afb9156b3d71bef49ed9a6cfe02") },
    };
    return vectors;
}

void flipBit(Bytes& bytes, std::size_t bit)
{
    bytes[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
}

TEST(Ed25519Verify, AcceptsTheKnownSignatures)
{
    for (const Signed& s : signedMessages())
        EXPECT_TRUE(ed25519Verify(s.signature, s.message, s.publicKey)) << s.message.size() << " bytes";
}

TEST(Ed25519Verify, RefusesWrongSizesOfSignatureAndKey)
{
    const Signed& s = signedMessages()[1];
    for (const std::size_t size : { 0, 63, 65, 128 }) {
        Bytes signature = s.signature;
        signature.resize(size);
        EXPECT_FALSE(ed25519Verify(signature, s.message, s.publicKey)) << size;
    }
    for (const std::size_t size : { 0, 31, 33, 64 }) {
        Bytes key = s.publicKey;
        key.resize(size);
        EXPECT_FALSE(ed25519Verify(s.signature, s.message, key)) << size;
    }
}

TEST(Ed25519Verify, RefusesFlippedBitsOfSignatureKeyAndMessage)
{
    // A verification costs tens of milliseconds in a debug build, and a few
    // hundred of them ran into CTest's limit on a busy machine. So each byte
    // of R, S and the key is flipped once, in one vector or another, at a
    // bit that moves along with the byte; the message, at 16 places.
    const std::size_t count = signedMessages().size();
    const auto flips = [count](std::size_t v, std::size_t size) {
        std::vector<std::size_t> bits;
        for (std::size_t byte = v; byte < size; byte += count)
            bits.push_back(byte * 8 + (byte / count + v) % 8);
        return bits;
    };
    for (std::size_t v = 0; v < count; ++v) {
        const Signed& s = signedMessages()[v];
        for (const std::size_t bit : flips(v, s.signature.size())) {
            Bytes signature = s.signature;
            flipBit(signature, bit);
            ASSERT_FALSE(ed25519Verify(signature, s.message, s.publicKey)) << "signature bit " << bit;
        }
        for (const std::size_t bit : flips(v, s.publicKey.size())) {
            Bytes key = s.publicKey;
            flipBit(key, bit);
            ASSERT_FALSE(ed25519Verify(s.signature, s.message, key)) << "key bit " << bit;
        }
        const std::size_t messageStride = std::max<std::size_t>(1, s.message.size() * 8 / 16);
        for (std::size_t bit = 0; bit < s.message.size() * 8; bit += messageStride) {
            Bytes message = s.message;
            flipBit(message, bit);
            ASSERT_FALSE(ed25519Verify(s.signature, message, s.publicKey)) << "message bit " << bit;
        }
        Bytes longer = s.message;
        longer.push_back(0);
        EXPECT_FALSE(ed25519Verify(s.signature, longer, s.publicKey));
    }
}

// The little-endian group order L.
const Bytes kOrder = fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

Bytes plusOrder(const Bytes& scalar)
{
    Bytes sum(32);
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        carry += scalar[i] + kOrder[i];
        sum[i] = static_cast<unsigned char>(carry & 0xFF);
        carry >>= 8;
    }
    return sum;
}

TEST(Ed25519Verify, RefusesAnSThatIsNotBelowTheGroupOrder)
{
    // S + L satisfies the equation as well; RFC 8032 refuses it so that one
    // message has one valid signature per key.
    for (const Signed& s : signedMessages()) {
        Bytes malleated(s.signature.begin(), s.signature.begin() + 32);
        const Bytes sPlusOrder = plusOrder(Bytes(s.signature.begin() + 32, s.signature.end()));
        malleated.insert(malleated.end(), sPlusOrder.begin(), sPlusOrder.end());
        EXPECT_FALSE(ed25519Verify(malleated, s.message, s.publicKey));
    }
    const Signed& s = signedMessages()[0];
    for (const Bytes& high : { kOrder, fromHex(std::string(64, 'f')) }) {
        Bytes signature(s.signature.begin(), s.signature.begin() + 32);
        signature.insert(signature.end(), high.begin(), high.end());
        EXPECT_FALSE(ed25519Verify(signature, s.message, s.publicKey));
    }
}

// With the neutral point as key, [k](-A) vanishes and R = [S]B holds for any
// message: S = 0 and R = the neutral point's encoding make a "signature".
const Bytes kNeutralSignature = fromHex("0100000000000000000000000000000000000000000000000000000000000000"
                                        "0000000000000000000000000000000000000000000000000000000000000000");

TEST(Ed25519Verify, TakesSmallOrderAndNonCanonicalKeysAsTheyDecode)
{
    // Not refused: the program checks against its one built-in key, which is
    // neither. The cases pin how such keys decode.
    const Bytes message = fromHex("6b657374");
    const Bytes neutral = fromHex("0100000000000000000000000000000000000000000000000000000000000000");
    const Bytes neutralAboveP
        = fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"); // y = p + 1
    const Bytes neutralWithSign = fromHex("0100000000000000000000000000000000000000000000000000000000000080");
    EXPECT_TRUE(ed25519Verify(kNeutralSignature, message, neutral));
    EXPECT_TRUE(ed25519Verify(kNeutralSignature, {}, neutral));
    EXPECT_TRUE(ed25519Verify(kNeutralSignature, message, neutralAboveP));
    EXPECT_TRUE(ed25519Verify(kNeutralSignature, message, neutralWithSign));
    // The same forgery fails against a real key.
    EXPECT_FALSE(ed25519Verify(kNeutralSignature, message, signedMessages()[0].publicKey));
}

TEST(Ed25519Verify, RefusesAKeyThatIsNoCurvePoint)
{
    // No x exists for y = 2, written plainly or as p + 2.
    const Signed& s = signedMessages()[0];
    for (const Bytes& key : { fromHex("0200000000000000000000000000000000000000000000000000000000000000"),
             fromHex("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f") }) {
        EXPECT_FALSE(ed25519Verify(s.signature, s.message, key));
        EXPECT_FALSE(ed25519Verify(kNeutralSignature, s.message, key));
    }
}

} // namespace
} // namespace kestrun
