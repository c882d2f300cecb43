#include "tools/inspector/memory_byte_source.h"
#include "tools/inspector/zip_directory_probe.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

    const std::string noRecord(100, 'x');
    MemoryByteSource none(noRecord);
    EXPECT_FALSE(probeZipDirectory(none).found);
    MemoryByteSource tiny(std::string_view("PK\x05\x06"));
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
    const std::string strayArchive = prefix + stray + endRecord(1, 46);
    MemoryByteSource straySource(strayArchive);
    EXPECT_EQ(probeZipDirectory(straySource).entries, 1u);
}

// A ZIP of empty stored entries whose names the central directory and the
// local headers give separately, as no writer would.
struct NamedEntry {
    std::string central;
    std::string local;
};

std::string storedZip(const std::vector<NamedEntry>& entries)
{
    std::string archive;
    std::string directory;
    for (const NamedEntry& entry : entries) {
        const std::string common
            = little(20, 2) + little(0, 2) + little(0, 2) + little(0, 4) + little(0, 4) + little(0, 4) + little(0, 4);
        directory += "PK\x01\x02" + little(20, 2) + common + little(entry.central.size(), 2) + little(0, 2)
            + little(0, 2) + little(0, 2) + little(0, 2) + little(0, 4) + little(archive.size(), 4) + entry.central;
        archive += "PK\x03\x04" + common + little(entry.local.size(), 2) + little(0, 2) + entry.local;
    }
    const std::size_t offset = archive.size();
    return archive + directory + "PK\x05\x06" + little(0, 4) + little(entries.size(), 2) + little(entries.size(), 2)
        + little(directory.size(), 4) + little(offset, 4) + little(0, 2);
}

TEST(ZipDirectoryProbe, FindsANulInTheNamesTheArchiveStores)
{
    const std::string info = "Payload/App.app/Info.plist";
    const std::string nul = info + std::string(1, '\0') + ".txt";
    const std::string space = info + " .txt";
    const struct {
        const char* what;
        std::vector<NamedEntry> entries;
        RawEntryNames expected;
    } cases[] = {
        { "plain names", { { "iTunesMetadata.plist", "iTunesMetadata.plist" }, { info, info } }, RawEntryNames::Clean },
        { "in both", { { info, info }, { nul, nul } }, RawEntryNames::HoldNul },
        // libzip reads the NUL as a space and finds the two names equal.
        { "in the local header only", { { info, info }, { space, nul } }, RawEntryNames::HoldNul },
        { "in the central directory only", { { nul, space } }, RawEntryNames::HoldNul },
        { "a NUL as the last byte", { { "a" + std::string(1, '\0'), "a " } }, RawEntryNames::HoldNul },
    };
    for (const auto& c : cases) {
        const std::string archive = storedZip(c.entries);
        MemoryByteSource source(archive);
        EXPECT_EQ(checkRawEntryNames(source), c.expected) << c.what;
    }

    // A directory that points outside the file is libzip's to refuse.
    std::string outside = storedZip({ { nul, nul } });
    outside[outside.size() - 6] = '\x7F';
    MemoryByteSource outsideSource(outside);
    EXPECT_EQ(checkRawEntryNames(outsideSource), RawEntryNames::Clean);
    FailingSource failing;
    EXPECT_EQ(checkRawEntryNames(failing), RawEntryNames::Unreadable);
}

} // namespace
} // namespace kestrun::inspector
