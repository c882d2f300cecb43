#include "tests/tools/inspector/raw_zip.h"
#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/memory_byte_source.h"
#include "tools/inspector/zip_directory_check.h"
#include "tools/inspector/zip_directory_probe.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrun::inspector {
namespace {

using test::little;
using test::rawZip;
using test::RawZipEntry;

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

TEST(ZipDirectoryProbe, CountsTheEndRecordsOfTheTail)
{
    const std::string archive = rawZip({ { "a", "a" } });
    MemoryByteSource source(archive);
    const ZipDirectoryClaims one = probeZipDirectory(source);
    EXPECT_EQ(one.endRecords, 1u);
    ASSERT_EQ(one.places.size(), 1u);
    EXPECT_EQ(one.places[0].offset, 31u);
    EXPECT_EQ(one.places[0].size, 47u);

    // Counted no further than one past the limit, and only those up to the
    // limit give places: the archive is refused on the count alone.
    std::string many = std::string(10, 'x') + endRecord(1, 0);
    for (int i = 0; i < 10; ++i)
        many += endRecord(1, 0);
    MemoryByteSource manySource(many);
    const ZipDirectoryClaims claims = probeZipDirectory(manySource);
    EXPECT_EQ(claims.endRecords, kMaxEndRecords + 1);
    EXPECT_EQ(claims.places.size(), kMaxEndRecords);
}

// The names, the directory and the local headers an archive stores, as the
// check sees them before libzip opens it.
ZipDirectoryCheck check(const std::string& archive)
{
    MemoryByteSource source(archive);
    return checkZipDirectory(source, probeZipDirectory(source));
}

// A ZIP64 record and its locator before the end record, the record naming
// the given directory; the end record's own fields left as they are, or set
// to their markers.
std::string withZip64(
    std::string archive, std::uint64_t entries, std::uint64_t size, std::uint64_t offset, bool ownAtMarkers)
{
    const std::size_t end = archive.size() - 22;
    const std::string record = "PK\x06\x06" + little(44, 8) + little(45, 2) + little(45, 2) + little(0, 4)
        + little(0, 4) + little(entries, 8) + little(entries, 8) + little(size, 8) + little(offset, 8);
    const std::string locator = "PK\x06\x07" + little(0, 4) + little(end, 8) + little(1, 4);
    archive.insert(end, record + locator);
    if (ownAtMarkers)
        archive.replace(archive.size() - 14, 12, std::string(12, '\xFF'));
    return archive;
}

TEST(ZipDirectoryCheck, FindsANulInTheNamesTheArchiveStores)
{
    const std::string info = "Payload/App.app/Info.plist";
    const std::string nul = info + std::string(1, '\0') + ".txt";
    const std::string space = info + " .txt";
    const struct {
        const char* what;
        std::vector<RawZipEntry> entries;
        ZipDirectoryCheck expected;
    } cases[] = {
        { "plain names", { { "iTunesMetadata.plist", "iTunesMetadata.plist" }, { info, info } },
            ZipDirectoryCheck::Clean },
        { "in both", { { info, info }, { nul, nul } }, ZipDirectoryCheck::NamesHoldNul },
        // libzip reads the NUL as a space and finds the two names equal.
        { "in the local header only", { { info, info }, { space, nul } }, ZipDirectoryCheck::NamesHoldNul },
        { "in the central directory only", { { nul, space } }, ZipDirectoryCheck::NamesHoldNul },
        { "a NUL as the last byte", { { "a" + std::string(1, '\0'), "a " } }, ZipDirectoryCheck::NamesHoldNul },
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(rawZip(c.entries)), c.expected) << c.what;

    // A directory that points outside the file is libzip's to refuse.
    std::string outside = rawZip({ { nul, nul } });
    outside[outside.size() - 6] = '\x7F';
    EXPECT_EQ(check(outside), ZipDirectoryCheck::Clean);
}

TEST(ZipDirectoryCheck, TurnsAwayATailThatNamesMoreThanOneDirectory)
{
    const std::vector<RawZipEntry> entries { { "iTunesMetadata.plist", "iTunesMetadata.plist", "metadata" },
        { "Payload/App.app/Info.plist", "Payload/App.app/Info.plist", "info" } };
    const std::string plain = rawZip(entries);
    const std::uint64_t directoryOffset = plain.find("PK\x01\x02");
    const std::uint64_t directorySize = plain.size() - 22 - directoryOffset;
    // A second end record in the comment of the first.
    const auto withSecond = [&](std::uint16_t count, std::uint64_t size, std::uint64_t offset) {
        test::RawZipLayout layout;
        layout.comment = endRecord(count, static_cast<std::uint32_t>(size));
        layout.comment.replace(16, 4, little(offset, 4));
        return rawZip(entries, layout);
    };
    const struct {
        const char* what;
        std::string archive;
        ZipDirectoryCheck expected;
    } cases[] = {
        { "one end record", plain, ZipDirectoryCheck::Clean },
        { "a second naming the same directory", withSecond(2, directorySize, directoryOffset),
            ZipDirectoryCheck::Ambiguous },
        { "a second naming the start of the file", withSecond(2, 64, 0), ZipDirectoryCheck::Ambiguous },
        // No reader can take these, and libzip passes them over.
        { "a second naming bytes past the end", withSecond(2, 64 * 1024 * 1024, 0), ZipDirectoryCheck::Clean },
        { "a second naming an empty directory", withSecond(0, 0, 0), ZipDirectoryCheck::Clean },
        { "a second claiming entries in no bytes", withSecond(2, 0, 0), ZipDirectoryCheck::Ambiguous },
        { "a ZIP64 record naming the same directory",
            withZip64(plain, entries.size(), directorySize, directoryOffset, false), ZipDirectoryCheck::Clean },
        { "a ZIP64 record behind markers", withZip64(plain, entries.size(), directorySize, directoryOffset, true),
            ZipDirectoryCheck::Clean },
        { "a ZIP64 record naming another directory", withZip64(plain, 1, 46, 0, false), ZipDirectoryCheck::Ambiguous },
        { "a ZIP64 record counting another entry",
            withZip64(plain, entries.size() + 1, directorySize, directoryOffset, false), ZipDirectoryCheck::Ambiguous },
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.archive), c.expected) << c.what;
}

// unzip reads central headers on past the stated size, Python places the
// directory by where the records after it begin, bsdtar and Python read
// every entry the directory holds whatever the count: only a directory
// that meets those records and holds their count is read alike.
TEST(ZipDirectoryCheck, TurnsAwayADirectoryThatDoesNotMeetItsEndRecords)
{
    const std::vector<RawZipEntry> entries { { "iTunesMetadata.plist", "iTunesMetadata.plist", "metadata" },
        { "Payload/App.app/Info.plist", "Payload/App.app/Info.plist", "info" } };
    const RawZipEntry hidden { "Payload/App.app/Info.plist", "Payload/App.app/Info.plist", "another" };
    const auto laid = [&](bool zip64, const auto& change) {
        test::RawZipLayout layout;
        layout.zip64 = zip64;
        change(layout);
        return rawZip(entries, layout);
    };
    const auto asWritten = [](test::RawZipLayout&) {};
    const auto entryAfter = [&](test::RawZipLayout& layout) { layout.afterDirectory = { hidden }; };
    const auto countOneLower = [](test::RawZipLayout& layout) { layout.countExtra = -1; };
    const auto countOneHigher = [](test::RawZipLayout& layout) { layout.countExtra = 1; };
    const struct {
        const char* what;
        std::string archive;
        ZipDirectoryCheck expected;
    } cases[] = {
        { "the end record right after the directory", laid(false, asWritten), ZipDirectoryCheck::Clean },
        { "the ZIP64 record right after the directory", laid(true, asWritten), ZipDirectoryCheck::Clean },
        { "a central entry after the stated directory", laid(false, entryAfter), ZipDirectoryCheck::Miscounted },
        { "a central entry before the ZIP64 record", laid(true, entryAfter), ZipDirectoryCheck::Miscounted },
        { "a stated count one lower than held", laid(false, countOneLower), ZipDirectoryCheck::Miscounted },
        { "a stated count one higher than held", laid(false, countOneHigher), ZipDirectoryCheck::Miscounted },
        { "a ZIP64 count one lower than held", laid(true, countOneLower), ZipDirectoryCheck::Miscounted },
        // Python reads the ZIP64 record from the 56 bytes before the locator.
        { "a ZIP64 record away from its locator",
            laid(true, [](test::RawZipLayout& layout) { layout.beforeLocator = std::string(56, '\0'); }),
            ZipDirectoryCheck::Miscounted },
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.archive), c.expected) << c.what;
}

// libzip and bsdtar take an entry's name from its Unicode path field,
// Python from the header: they must agree byte for byte.
TEST(ZipDirectoryCheck, TurnsAwayAUnicodePathFieldThatNamesAnotherName)
{
    const std::string info = "Payload/App.app/Info.plist";
    const std::string other = "Payload/App.app/b.txt";
    const std::string timestamp = little(0x5455, 2) + little(5, 2) + '\1' + little(0, 4);
    const auto named = [&](const std::string& central, const std::string& local) {
        RawZipEntry entry { info, info, "info" };
        entry.centralExtra = central;
        entry.localExtra = local;
        return rawZip({ { "iTunesMetadata.plist", "iTunesMetadata.plist", "metadata" }, entry });
    };
    const std::string own = test::unicodePathField(info, info);
    const std::string another = test::unicodePathField(other, info);
    // The CRC of another name: unzip, libzip and bsdtar pass it over, but
    // not every reader checks it.
    const std::string stale = test::unicodePathField(other, other);
    const std::string empty = test::unicodePathField("", info);
    const std::string tooShort = little(0x7075, 2) + little(3, 2) + '\1' + little(0, 2);
    const struct {
        const char* what;
        std::string archive;
        ZipDirectoryCheck expected;
    } cases[] = {
        { "none", named("", ""), ZipDirectoryCheck::Clean },
        { "the header's own name in both", named(own, own), ZipDirectoryCheck::Clean },
        { "another name in both", named(another, another), ZipDirectoryCheck::NamesDiffer },
        { "another name in the directory", named(another, own), ZipDirectoryCheck::NamesDiffer },
        { "another name in the local header", named(own, another), ZipDirectoryCheck::NamesDiffer },
        { "another name after a timestamp field", named(timestamp + another, timestamp + own),
            ZipDirectoryCheck::NamesDiffer },
        { "another name with a stale CRC", named(stale, stale), ZipDirectoryCheck::NamesDiffer },
        { "an empty name", named(empty, empty), ZipDirectoryCheck::NamesDiffer },
        { "a field too short for a name", named(tooShort, tooShort), ZipDirectoryCheck::Clean },
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.archive), c.expected) << c.what;
}

TEST(ZipDirectoryCheck, TurnsAwayEntriesThatOverlap)
{
    const RawZipEntry metadata { "iTunesMetadata.plist", "iTunesMetadata.plist", "metadata" };
    const RawZipEntry info { "Payload/App.app/Info.plist", "Payload/App.app/Info.plist", "info" };
    RawZipEntry shared = info;
    shared.central = "Payload/App.app/Other.plist";
    shared.sharesLocalOf = 1;
    RawZipEntry overrunning = metadata;
    overrunning.packedSizeExtra = 1;
    // The second local header claims a name longer than the room left
    // before the directory.
    std::string longLocalName = rawZip({ metadata, info });
    const std::size_t secondLocal = longLocalName.find("PK\x03\x04", 1);
    longLocalName.replace(secondLocal + 26, 2, little(info.local.size() + 200, 2));
    test::RawZipLayout first;
    first.directoryFirst = true;
    const struct {
        const char* what;
        std::string archive;
        ZipDirectoryCheck expected;
    } cases[] = {
        { "apart", rawZip({ metadata, info }), ZipDirectoryCheck::Clean },
        { "two entries with one local header", rawZip({ metadata, info, shared }), ZipDirectoryCheck::Overlapping },
        // Nor does that directory end where the end record begins.
        { "the directory before its entries", rawZip({ metadata, info }, first), ZipDirectoryCheck::Miscounted },
        { "data that runs into the next entry", rawZip({ overrunning, info }), ZipDirectoryCheck::Overlapping },
        { "a local name that runs into the directory", longLocalName, ZipDirectoryCheck::Overlapping },
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.archive), c.expected) << c.what;
}

// Serves the tail of the archive and fails every other read.
class TailOnlySource final : public ByteSource {
public:
    explicit TailOnlySource(std::string_view bytes, std::uint64_t tailStart)
        : m_bytes(bytes)
        , m_tailStart(tailStart)
    {
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t count) override
    {
        return offset < m_tailStart ? -1 : m_bytes.readAt(offset, buffer, count);
    }

private:
    MemoryByteSource m_bytes;
    std::uint64_t m_tailStart;
};

TEST(ZipDirectoryCheck, TellsAFileThatCannotBeReadAndTooManyEntries)
{
    // The local header lies before the tail, the directory within it.
    const std::string archive = rawZip({ { "a", "a", std::string(70000, 'x') } });
    TailOnlySource source(archive, archive.size() - 22 - 65535 - 20);
    const ZipDirectoryClaims claims = probeZipDirectory(source);
    ASSERT_TRUE(claims.readable);
    EXPECT_EQ(checkZipDirectory(source, claims), ZipDirectoryCheck::Unreadable);

    // One central header over and over: the count is judged before any
    // local header is read.
    test::RawZipLayout first;
    first.directoryFirst = true;
    const std::string header = rawZip({ { "a", "a" } }, first).substr(0, 47);
    const auto directoryOf = [&](std::uint64_t count) {
        std::string bytes;
        bytes.reserve(count * header.size() + 22);
        for (std::uint64_t i = 0; i < count; ++i)
            bytes += header;
        const std::uint64_t size = bytes.size();
        return withZip64(bytes + "PK\x05\x06" + little(0, 4) + little(count, 2) + little(count, 2) + little(size, 4)
                + little(0, 4) + little(0, 2),
            count, size, 0, true);
    };
    EXPECT_EQ(check(directoryOf(kMaxArchiveEntries + 1)), ZipDirectoryCheck::TooManyEntries);
    EXPECT_EQ(check(directoryOf(kMaxArchiveEntries)), ZipDirectoryCheck::Overlapping);
}

} // namespace
} // namespace kestrun::inspector
