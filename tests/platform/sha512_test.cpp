/*
 * Checks the one-shot sha512 function, which returns the digest as a byte vector, against known
 * digests after converting the result to lowercase hex. It also checks that an empty input may be
 * passed as a null pointer with length zero.
 */
#include "platform/sha512.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrun {
namespace {

// Each byte becomes two digits, high nibble first; for example 0x3A gives '3' and then 'a'.
std::string hex(const std::vector<unsigned char>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string sha512Hex(const std::string& message)
{
    // The cast hands the string's chars over as unsigned bytes. size() counts every byte, so the
    // length passed is the whole message.
    return hex(sha512(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
}

TEST(Sha512, KnownAnswers)
{
    // FIPS 180 examples, then runs of "a" across the padding boundaries: 111
    // bytes leave room for the 16-byte length in the last block, 112 do not.
    const std::vector<std::pair<std::string, const char*>> vectors = {
        { "",
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd"
            "47417a81a538327af927da3e" },
        { "abc",
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
            "23643ce80e2a9ac94fa54ca49f" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a7"
            "1dd70354ec631238ca3445" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
          "nopqrstu",
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329ee"
            "b6dd26545e96e55b874be909" },
        { std::string(1000000, 'a'),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c"
            "2c49aa2e4eadb217ad8cc09b" },
        { std::string(111, 'a'),
            "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e"
            "297b0eb7b2b4d60fc6b566a2" },
        { std::string(112, 'a'),
            "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152"
            "f58f130a407c8830604b70ca" },
        { std::string(127, 'a'),
            "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91bab50a51e088769a5c1eff4782ace147dce3642554"
            "199876374291f5d921629502" },
        { std::string(128, 'a'),
            "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351"
            "909519a846d465c59582f321" },
        { std::string(129, 'a'),
            "4f681e0bd53cda4b5a2041cc8a06f2eabde44fb16c951fbd5b87702f07aeab611565b19c47fde30587177ebb852e3971bbd8d3fd"
            "30da18d71037dfbd98420429" },
    };
    // On failure the message length is printed, not the message, since one message is a million
    // bytes long.
    for (const auto& [message, digest] : vectors)
        EXPECT_EQ(sha512Hex(message), digest) << message.size() << " bytes";
}

TEST(Sha512, EmptyInputNeedsNoData)
{
    // A SHA-512 digest is 64 bytes (512 bits), even for empty input.
    EXPECT_EQ(sha512(nullptr, 0).size(), 64u);
    // A null pointer with length 0 must hash exactly like a real pointer to zero bytes.
    EXPECT_EQ(sha512(nullptr, 0), sha512(reinterpret_cast<const unsigned char*>(""), 0));
}

} // namespace
} // namespace kestrun
