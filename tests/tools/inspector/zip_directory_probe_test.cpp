#include "tools/inspector/memory_byte_source.h"
#include "tools/inspector/zip_directory_probe.h"

#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

std::string little(std::uint64_t value, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string endRecord(std::uint16_t entries, std::uint32_t directorySize, const std::string& comment = {})
{
    return "PK\x05\x06" + little(0, 4) + little(entries, 2) + little(entries, 2) + little(directorySize, 4)
        + little(0, 4) + little(comment.size(), 2) + comment;
}

class FailingSource final : public ByteSource {
public:
    std::uint64_t size() const override { return 100; }
    std::int64_t readAt(std::uint64_t, char*, std::size_t) override { return -1; }
};

TEST(ZipDirectoryProbe, ReadsTheEndRecord)
{
    const std::string archive = std::string(100, 'x') + endRecord(3, 150);
    MemoryByteSource source(archive);
    const ZipDirectoryClaims claims = probeZipDirectory(source);
    EXPECT_TRUE(claims.found);
    EXPECT_EQ(claims.entries, 3u);
    EXPECT_EQ(claims.directorySize, 150u);

    MemoryByteSource none(std::string(100, 'x'));
    EXPECT_FALSE(probeZipDirectory(none).found);
    MemoryByteSource tiny("PK\x05\x06");
    EXPECT_FALSE(probeZipDirectory(tiny).found);
    FailingSource failing;
    EXPECT_FALSE(probeZipDirectory(failing).readable);
}

TEST(ZipDirectoryProbe, TakesTheLargestClaimOfEveryEndRecord)
{
    // A comment that holds a second end record with bigger claims.
    const std::string archive = std::string(10, 'x') + endRecord(2, 100, endRecord(65535, 0xFFFFFFFF));
    MemoryByteSource source(archive);
    const ZipDirectoryClaims claims = probeZipDirectory(source);
    EXPECT_EQ(claims.entries, 65535u);
    EXPECT_EQ(claims.directorySize, 0xFFFFFFFFu);
}

TEST(ZipDirectoryProbe, FollowsTheZip64Locator)
{
    const std::string prefix(32, 'x');
    const std::string record = "PK\x06\x06" + little(44, 8) + little(45, 2) + little(45, 2) + little(0, 4)
        + little(0, 4) + little(1ULL << 40, 8) + little(1ULL << 40, 8) + little(46ULL << 40, 8) + little(0, 8);
    const std::string locator = "PK\x06\x07" + little(0, 4) + little(prefix.size(), 8) + little(1, 4);
    const std::string archive = prefix + record + locator + endRecord(0xFFFF, 0xFFFFFFFF);
    MemoryByteSource source(archive);
    const ZipDirectoryClaims claims = probeZipDirectory(source);
    EXPECT_EQ(claims.entries, 1ULL << 40);
    EXPECT_EQ(claims.directorySize, 46ULL << 40);

    // A locator pointing nowhere sensible is ignored, not followed.
    const std::string stray = "PK\x06\x07" + little(0, 4) + little(~0ULL - 10, 8) + little(1, 4);
    MemoryByteSource straySource(prefix + stray + endRecord(1, 46));
    EXPECT_EQ(probeZipDirectory(straySource).entries, 1u);
}

} // namespace
} // namespace kestrun::inspector
