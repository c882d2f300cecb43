// Hostile archives through the whole archive reading, libzip's included:
// each is answered, and with no more reading than a few times its size.

#include "tests/tools/inspector/ipa_builder.h"
#include "tests/tools/inspector/raw_zip.h"
#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/memory_byte_source.h"

#include <gtest/gtest.h>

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

// The test IPA with a stored asset of `size` bytes.
std::string ipaWithAsset(std::size_t size)
{
    std::vector<test::ZipEntry> entries = test::ipaEntries({});
    entries.back().bytes = std::string(size, 'a');
    return test::zipArchive(entries);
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
    };
    for (const auto& c : cases) {
        const std::uint64_t budget = 2 * c.archive.size() + 1024 * 1024;
        CountingSource source(c.archive, budget);
        EXPECT_EQ(readIpaArchive(source).errorCode, c.errorCode) << c.what;
        EXPECT_LE(source.asked(), budget) << c.what;
    }
}

} // namespace
} // namespace kestrun::inspector
