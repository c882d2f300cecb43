// Hostile archives through the whole archive reading, libzip's included:
// each is answered, and with no more reading than a few times its size.

#include "tests/support/temp_dir.h"
#include "tests/tools/inspector/ipa_builder.h"
#include "tests/tools/inspector/raw_zip.h"
#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/memory_byte_source.h"

#include <gtest/gtest.h>

#include <span>

namespace kestrun::inspector {
namespace {

// Counts the bytes asked for; past its budget every read fails, so that a
// reading without end stops at once.
class CountingSource final : public ByteSource {
public:
    CountingSource(std::string_view bytes, std::uint64_t budget)
        : m_bytes(bytes)
        , m_budget(budget)
    {
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t count) override
    {
        m_asked += count;
        return m_asked > m_budget ? -1 : m_bytes.readAt(offset, buffer, count);
    }
    std::uint64_t asked() const { return m_asked; }

private:
    MemoryByteSource m_bytes;
    std::uint64_t m_budget;
    std::uint64_t m_asked = 0;
};

// The test IPA's entries written byte by byte, deflated ones as deflate
// streams of stored blocks.
std::vector<test::RawZipEntry> rawIpaEntries(const test::IpaRecipe& recipe = {})
{
    std::vector<test::RawZipEntry> entries;
    for (const test::ZipEntry& entry : test::ipaEntries(recipe)) {
        entries.emplace_back(entry.name, entry.name, entry.bytes);
        entries.back().method = entry.compressed ? 8 : 0;
    }
    return entries;
}

// The test IPA with a stored asset of `size` bytes.
std::string ipaWithAsset(std::size_t size)
{
    std::vector<test::ZipEntry> entries = test::ipaEntries({});
    entries.back().bytes = std::string(size, 'a');
    return test::zipArchive(entries);
}

using Entries = std::vector<test::RawZipEntry>;

// The IPA's raw entries and layout as `change` leaves them, written out.
template <typename Change> std::string changedIpa(const Change& change)
{
    Entries entries = rawIpaEntries();
    test::RawZipLayout layout;
    change(entries, layout);
    return test::rawZip(entries, layout);
}

struct Verdict {
    const char* what;
    std::string archive;
    const char* errorCode; // empty: accepted
};

// Each archive gets its verdict, and an accepted one gives this app's own
// Info.plist.
void expectVerdicts(std::span<const Verdict> worlds)
{
    const std::string info = test::infoPlist({});
    for (const Verdict& world : worlds) {
        MemoryByteSource source(world.archive);
        const IpaArchiveContents contents = readIpaArchive(source);
        EXPECT_EQ(contents.errorCode, world.errorCode) << world.what;
        if (contents.errorCode.empty()) {
            EXPECT_EQ(contents.appInfo, info) << world.what;
        }
    }
}

std::uint32_t endRecordField(const std::string& archive, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(archive[archive.size() - 22 + at + i - 1]);
    return value;
}

TEST(IpaArchive, AnswersHostileArchivesWithinAFewReadingsOfTheFile)
{
    const std::string plain = ipaWithAsset(4 * 1024 * 1024);
    ASSERT_FALSE(plain.empty());
    const auto most = static_cast<std::uint32_t>(plain.size() / 16 * 15);
    const std::uint32_t directorySize = endRecordField(plain, 12);
    const std::uint32_t directoryOffset = endRecordField(plain, 16);

    const std::vector<test::RawZipEntry> sharedEntries = [] {
        // Thousands of entries whose directory points at one local header
        // with a name of 60000 bytes.
        std::vector<test::RawZipEntry> entries { { "a", std::string(60000, 'a') } };
        for (int i = 1; i < 2000; ++i) {
            entries.emplace_back("a" + std::to_string(i), "");
            entries.back().sharesLocalOf = 0;
        }
        return entries;
    }();
    test::RawZipLayout directoryFirst;
    directoryFirst.directoryFirst = true;
    // The same asset after a descriptor: its data are read for a forged one.
    const auto describedAsset = [](const std::string& tail) {
        std::vector<test::RawZipEntry> entries = rawIpaEntries();
        entries.back().data = std::string(4 * 1024 * 1024, 'a') + tail;
        entries.back().descriptor = test::RawDescriptor();
        return test::rawZip(entries);
    };

    // The same asset deflated, with `tail` after its deflate stream: its data
    // are inflated for their end.
    const auto deflatedAsset = [](const std::string& tail) {
        std::vector<test::RawZipEntry> entries = rawIpaEntries();
        entries.back().data = std::string(4 * 1024 * 1024, 'a');
        entries.back().method = 8;
        entries.back().packed = test::storedDeflate(entries.back().data) + tail;
        entries.back().descriptor = test::RawDescriptor();
        return test::rawZip(entries);
    };

    const struct {
        const char* what;
        std::string archive;
        const char* errorCode;
    } cases[] = {
        { "a plain IPA", plain, "" },
        // Each record names most of the file from its start, and its comment
        // reaches the end of the file, as libzip wants of an end record.
        { "an end record every 22 bytes of the comment",
            test::withComment(plain, test::endRecordsComment(2978, most, 0)), "archive" },
        { "three more end records naming one place over the entries",
            test::withComment(plain, test::endRecordsComment(3, most, 0)), "archive" },
        { "five more end records naming bytes past the end",
            test::withComment(plain, test::endRecordsComment(5, 64 * 1024 * 1024, 0)), "archive" },
        { "three more end records naming bytes past the end",
            test::withComment(plain, test::endRecordsComment(3, 64 * 1024 * 1024, 0)), "" },
        { "another end record naming the directory again",
            test::withComment(plain, test::endRecordsComment(1, directorySize, directoryOffset)), "archive" },
        { "entries that share one local header with a long name", test::rawZip(sharedEntries), "archive" },
        { "the directory before its entries",
            test::rawZip({ { "iTunesMetadata.plist", "iTunesMetadata.plist" },
                             { "Payload/Polycam.app/Info.plist", "Payload/Polycam.app/Info.plist" } },
                directoryFirst),
            "archive" },
        { "an asset with a descriptor", describedAsset(""), "" },
        { "a deflated asset with a descriptor", deflatedAsset(""), "" },
        { "a deflated asset with a descriptor whose stream ends before its data", deflatedAsset("PK\x03\x04"),
            "archive" },
        { "an asset with a descriptor whose data end in a descriptor signature and the CRC before it",
            describedAsset("PK\x07\x08" + test::little(test::zipCrc(std::string(4 * 1024 * 1024, 'a')), 4)),
            "archive" },
    };
    for (const auto& c : cases) {
        const std::uint64_t budget = 2 * c.archive.size() + 1024 * 1024;
        CountingSource source(c.archive, budget);
        EXPECT_EQ(readIpaArchive(source).errorCode, c.errorCode) << c.what;
        EXPECT_LE(source.asked(), budget) << c.what;
    }
}

// What a reader that streams the IPA by its local headers (bsdtar from a
// pipe) unpacks must be what the check read: it takes every local header
// it meets, whatever the directory says.
TEST(IpaArchive, VouchesOnlyForTheEntriesEveryReaderMeets)
{
    test::IpaRecipe other;
    other.bundleId = "com.example.other";
    const std::string hidden = test::rawLocal(rawIpaEntries(other)[1]);
    const std::string asset = rawIpaEntries().back().data;
    const auto withDescriptors = [&](const test::RawDescriptor& descriptor, bool zip64) {
        return changedIpa([&](Entries& entries, test::RawZipLayout&) {
            for (test::RawZipEntry& entry : entries) {
                entry.descriptor = descriptor;
                entry.localZip64 = zip64;
            }
        });
    };
    const std::string forged = "PK\x07\x08" + test::little(test::zipCrc(asset), 4) + test::little(asset.size(), 4)
        + test::little(asset.size(), 4);
    const std::string executable = rawIpaEntries()[2].data;
    const std::string deflatedExecutable = test::storedDeflate(executable);
    const std::string forgedAfterStream = "PK\x07\x08" + test::little(test::zipCrc(executable), 4)
        + test::little(deflatedExecutable.size(), 4) + test::little(executable.size(), 4);
    const Verdict worlds[] = {
        { "written by libzip", test::zipArchive(test::ipaEntries({})), "" },
        { "written byte by byte", test::rawZip(rawIpaEntries()), "" },
        { "descriptors with their signature", withDescriptors(test::RawDescriptor(), false), "" },
        { "descriptors without their signature after deflated entries", changedIpa([](Entries& entries, auto&) {
             for (test::RawZipEntry& entry : entries) {
                 if (entry.method == 8)
                     entry.descriptor = test::RawDescriptor { false };
             }
         }),
            "" },
        { "64-bit descriptors after ZIP64 fields", withDescriptors(test::RawDescriptor { true, true }, true), "" },
        { "the directory in another order than the entries", changedIpa([](Entries&, test::RawZipLayout& layout) {
             layout.directoryOrder = { 3, 1, 0, 2 };
         }),
            "" },
        { "a hidden Info.plist before the first entry",
            changedIpa([&](Entries& entries, auto&) { entries[0].before = hidden; }), "archive" },
        { "a hidden Info.plist between two entries",
            changedIpa([&](Entries& entries, auto&) { entries[2].before = hidden; }), "archive" },
        { "a hidden Info.plist before the directory",
            changedIpa([&](Entries&, test::RawZipLayout& layout) { layout.beforeDirectory = hidden; }), "archive" },
        { "a forged descriptor and a hidden Info.plist inside stored data", changedIpa([&](Entries& entries, auto&) {
             entries[3].data = asset + forged + hidden + asset;
             entries[3].descriptor = test::RawDescriptor();
         }),
            "archive" },
        // A reader that unpacks the data reads past a signature without
        // their CRC after it.
        { "a descriptor signature with another CRC inside stored data", changedIpa([&](Entries& entries, auto&) {
             entries[3].data = asset + "PK\x07\x08" + test::little(test::zipCrc(asset) ^ 1, 4) + asset;
             entries[3].descriptor = test::RawDescriptor();
         }),
            "" },
        // A listing from a pipe skips the data by that size. libzip's
        // consistency check turns the archive away.
        { "a local header that points a skipping reader at a hidden Info.plist", changedIpa([&](Entries& entries, auto&) {
             entries[3].localPackedSize = static_cast<std::uint32_t>(asset.size());
             entries[3].data = asset + hidden;
             entries[3].descriptor = test::RawDescriptor();
         }),
            "archive" },
        // bsdtar 3.6.2 from a pipe lists and unpacks the hidden Info.plist
        // without a warning: it inflates the data to the end of their deflate
        // stream, takes the forged descriptor there, and the hidden local
        // header after it for the next entry.
        { "a deflate stream that ends early, then a forged descriptor and a hidden Info.plist",
            changedIpa([&](Entries& entries, auto&) {
                entries[2].packed = deflatedExecutable + forgedAfterStream + hidden;
                entries[2].descriptor = test::RawDescriptor();
            }),
            "archive" },
        { "a descriptor whose CRC disagrees with the directory", changedIpa([](Entries& entries, auto&) {
             entries[2].descriptor = test::RawDescriptor();
             entries[2].descriptor->crcXor = 0x80;
         }),
            "archive" },
        { "a descriptor whose sizes disagree with the directory", changedIpa([](Entries& entries, auto&) {
             entries[2].descriptor = test::RawDescriptor();
             entries[2].descriptor->packedExtra = 16;
             entries[2].descriptor->unpackedExtra = 16;
         }),
            "archive" },
    };
    expectVerdicts(worlds);
}

// Archives that unzip, bsdtar or Python unpack, each with exit status 0,
// with another Info.plist than the bytes the check reads: the file read is
// a link, folder or device to them, a Unicode path field renames an entry
// for libzip and bsdtar alone, or a central entry lies past the directory
// that libzip reads.
TEST(IpaArchive, RefusesWhatUnpackersReadAsAnotherFile)
{
    constexpr std::uint16_t kFat = 20;
    constexpr std::uint16_t kUnix = 3 << 8 | 20;
    constexpr std::uint16_t kNtfs = 10 << 8 | 20;
    test::IpaRecipe otherRecipe;
    otherRecipe.bundleId = "com.example.other";
    const test::RawZipEntry otherInfo = rawIpaEntries(otherRecipe)[1];
    const std::string info = otherInfo.central;
    const std::string hiddenName = "Payload/Polycam.app/b.txt";
    // Every entry made on `host` with these attributes, the one at `index`
    // with `special` instead.
    const auto typed = [&](std::uint16_t host, std::uint32_t attributes, std::size_t index, std::uint32_t special) {
        return changedIpa([&](Entries& entries, auto&) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                entries[i].madeBy = host;
                entries[i].attributes = i == index ? special : attributes;
            }
        });
    };
    constexpr std::uint32_t kUnixFile = 0100644u << 16;
    // The app's Info.plist renamed to b.txt for libzip and bsdtar, and
    // another app's, stored as b.txt, renamed to Info.plist; a stale field
    // carries the CRC of its own name instead of its header's.
    const auto swapped = [&](bool central, bool local, bool stale) {
        return changedIpa([&](Entries& entries, auto&) {
            test::RawZipEntry hidden = otherInfo;
            hidden.central = hidden.local = hiddenName;
            const std::string toInfo = test::unicodePathField(info, stale ? info : hiddenName);
            const std::string toHidden = test::unicodePathField(hiddenName, stale ? hiddenName : info);
            if (central) {
                hidden.centralExtra = toInfo;
                entries[1].centralExtra = toHidden;
            }
            if (local) {
                hidden.localExtra = toInfo;
                entries[1].localExtra = toHidden;
            }
            entries.push_back(hidden);
        });
    };
    const Verdict worlds[] = {
        { "plain files with Unix modes", typed(kUnix, kUnixFile, 0, kUnixFile), "" },
        { "files with no type, made on FAT", typed(kFat, 0x20, 0, 0x20), "" },
        { "files with no type, made on Unix", typed(kUnix, 0, 0, 0), "" },
        { "a framework's link", changedIpa([](Entries& entries, auto&) {
             test::RawZipEntry link("Payload/Polycam.app/Frameworks/Kit.framework/Kit",
                 "Payload/Polycam.app/Frameworks/Kit.framework/Kit", "Versions/Current/Kit");
             link.madeBy = kUnix;
             link.attributes = 0120755u << 16;
             entries.push_back(link);
         }),
            "" },
        { "the Info.plist as a link", typed(kUnix, kUnixFile, 1, 0120777u << 16), "archive" },
        // unzip takes the link when the permission bits agree with the DOS ones.
        { "the Info.plist with a link's Unix type, made on FAT", typed(kFat, 0, 1, 0120644u << 16), "archive" },
        { "the Info.plist with the DOS folder bit", typed(kFat, 0x20, 1, 0x10), "archive" },
        { "the Info.plist as a Unix folder", typed(kUnix, kUnixFile, 1, 040755u << 16), "archive" },
        { "the Info.plist of an unknown type", typed(kUnix, kUnixFile, 1, 0170644u << 16), "archive" },
        { "the Info.plist as a reparse point", typed(kNtfs, 0x20, 1, 0x420), "archive" },
        { "the metadata as a character device", typed(kUnix, kUnixFile, 0, 020644u << 16), "archive" },
        { "Unicode path fields naming their own entries", changedIpa([](Entries& entries, auto&) {
             for (test::RawZipEntry& entry : entries)
                 entry.localExtra = entry.centralExtra = test::unicodePathField(entry.central, entry.central);
         }),
            "" },
        { "another Info.plist behind b.txt, named so in both headers", swapped(true, true, false), "archive_names" },
        { "another Info.plist behind b.txt, named so in the local headers", swapped(false, true, false),
            "archive_names" },
        { "another Info.plist behind b.txt, named so in the directory", swapped(true, false, false), "archive_names" },
        { "another Info.plist behind b.txt, by fields with stale CRCs", swapped(true, true, true), "archive_names" },
        { "ZIP64 end records", changedIpa([](Entries&, test::RawZipLayout& layout) { layout.zip64 = true; }), "" },
        { "another Info.plist in a central entry after the directory",
            changedIpa([&](Entries&, test::RawZipLayout& layout) { layout.afterDirectory = { otherInfo }; }), "archive" },
        { "another Info.plist in a central entry before the ZIP64 record",
            changedIpa([&](Entries&, test::RawZipLayout& layout) {
                layout.zip64 = true;
                layout.afterDirectory = { otherInfo };
            }),
            "archive" },
        { "a stated count one lower than the directory holds",
            changedIpa([](Entries&, test::RawZipLayout& layout) { layout.countExtra = -1; }), "archive" },
        { "a ZIP64 record away from its locator", changedIpa([](Entries&, test::RawZipLayout& layout) {
             layout.zip64 = true;
             layout.beforeLocator = std::string(8, '\0');
         }),
            "archive" },
    };
    expectVerdicts(worlds);
}

TEST(IpaArchive, ReadsWhatRealWritersWrite)
{
#ifndef KESTRUN_ARCHIVE_SEEDS
    GTEST_SKIP() << "the archives in the fuzz corpus are found by their path on Linux only";
#else
    const struct {
        const char* file;
        const char* bundleId;
    } archives[] = {
        // Info-ZIP's zip, its local headers with other extra fields than
        // the directory's.
        { "zip-made.ipa", "com.example.zipped" },
        // Python's zipfile into a pipe, stored and deflated entries each
        // with a descriptor, as Go's archive/zip writes them too.
        { "streamed-with-descriptors.ipa", "com.example.streamed" },
        { "streamed-with-zip64-descriptors.ipa", "com.example.streamed" },
    };
    for (const auto& archive : archives) {
        const std::string bytes = test::readFileBytes(std::string(KESTRUN_ARCHIVE_SEEDS) + "/" + archive.file);
        ASSERT_FALSE(bytes.empty()) << archive.file;
        MemoryByteSource source(bytes);
        const IpaArchiveContents contents = readIpaArchive(source);
        EXPECT_EQ(contents.errorCode, "") << archive.file;
        EXPECT_NE(contents.appInfo.find(archive.bundleId), std::string::npos) << archive.file;
    }
#endif
}

} // namespace
} // namespace kestrun::inspector
