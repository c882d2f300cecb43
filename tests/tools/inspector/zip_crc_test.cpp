// The folded CRC against zlib's, for every length and alignment around the
// 16- and 64-byte steps of the folding, and for long runs.

#include "tools/inspector/zip_crc.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <zlib.h>

namespace kestrun::inspector {
namespace {

std::uint32_t zlibCrc(std::uint32_t crc, const std::string& bytes, std::size_t at, std::size_t size)
{
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(size)));
}

TEST(ZipCrc, GivesZlibsCrc)
{
    std::mt19937 random(7);
    std::string bytes(3 * 1024 * 1024, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    for (std::size_t at = 0; at < 17; ++at) {
        for (std::size_t size = 0; size < 300; ++size) {
            const std::uint32_t crc = random();
            ASSERT_EQ(updateZipCrc(crc, bytes.data() + at, size), zlibCrc(crc, bytes, at, size))
                << "at " << at << ", size " << size;
        }
    }
    for (const std::size_t size : { std::size_t { 65536 }, std::size_t { 1000003 }, bytes.size() - 5 }) {
        EXPECT_EQ(updateZipCrc(0, bytes.data() + 5, size), zlibCrc(0, bytes, 5, size)) << size;
    }
    // In pieces, as the stored data are read.
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 65536 + 7)
        crc = updateZipCrc(crc, bytes.data() + at, std::min<std::size_t>(65536 + 7, bytes.size() - at));
    EXPECT_EQ(crc, zlibCrc(0, bytes, 0, bytes.size()));
}

} // namespace
} // namespace kestrun::inspector
