/*
 * Checks the SHA-256 code against known digests, both by hashing bytes and by hashing files, on
 * each engine: the portable one and the SHA extensions one. The engine is chosen process-wide with
 * useSha256Engine. The parameterised fixture switches to its engine in SetUp and restores, in
 * TearDown, the engine found at construction. The engine comparison test instead switches for
 * every slice. Other tests cover incremental updates in random splits, files of 1 MiB and 3 MiB
 * with and without leftovers, Cyrillic paths, and files that open but cannot be read, which must
 * give an empty string.
 */
#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace kestrun {

// Gives gtest a readable engine name in failure output.
void PrintTo(Sha256Engine engine, std::ostream* out)
{
    *out << (engine == Sha256Engine::Portable ? "Portable" : "ShaExtensions");
}

namespace {

using test::TempDir;

// A message and its expected lowercase hex digest.
struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180 examples, then runs of "a" across the padding boundaries: 55
// bytes leave room for the length in the last block, 56 do not.
const std::vector<Vector>& knownAnswers()
{
    // Static, so the million-byte message is built once and shared by every engine run.
    static const std::vector<Vector> vectors = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
          "nopqrstu",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34" },
        { std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
        { std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0" },
        { std::string(111, 'a'), "6374f73208854473827f6f6a3f43b1f53eaa3b82c21c1a6d69a2110b2a79baad" },
        { std::string(112, 'a'), "f54353008a2553262ecdc4a34749563ba0950e8b0fc8652780b0a614b99683c1" },
        { std::string(127, 'a'), "c57e9278af78fa3cab38667bef4ce29d783787a2f731d4e12200270f0c32320a" },
        { std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e" },
        { std::string(129, 'a'), "c12cb024a2e5551cca0e08fce8f1c5e314555cc3fef6329ee994a3db752166ae" },
    };
    return vectors;
}

// Each char keeps the low 8 bits of one 32-bit draw. A fixed seed makes the bytes the same on
// every run.
std::string randomBytes(std::size_t size, std::mt19937& random)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Every test of this suite runs once per engine; the SHA extensions one is
// skipped on processors without them.
class Sha256OnEachEngine : public testing::TestWithParam<Sha256Engine> {
protected:
    void SetUp() override
    {
        // useSha256Engine returns false when the engine is not available, and the test is then
        // skipped before its body runs.
        if (!useSha256Engine(GetParam()))
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    // Puts back the engine that was active when the fixture was built, so later tests see the
    // usual choice.
    void TearDown() override { useSha256Engine(m_before); }

private:
    // Read at construction, before SetUp switches the engine.
    Sha256Engine m_before = sha256Engine();
};

TEST_P(Sha256OnEachEngine, KnownAnswersFromBytesAndFromFiles)
{
    TempDir dir;
    for (const Vector& vector : knownAnswers()) {
        // Traces by message length, since the million-byte message is too long to print.
        SCOPED_TRACE(vector.message.size());
        EXPECT_EQ(sha256Hex(vector.message), vector.digest);
        const std::string file = dir.file("message");
        ASSERT_TRUE(test::writeFileBytes(file, vector.message));
        EXPECT_EQ(sha256FileHex(file), vector.digest);
    }
}

TEST_P(Sha256OnEachEngine, FilesAroundTheReadSizeMatchTheBytes)
{
    TempDir dir;
    std::mt19937 random(7);
    // Sizes are 0, exactly 1 MiB, 1 MiB plus one byte, and 3 MiB plus 65 bytes, so the file hasher
    // meets an empty file, exact multiples and leftovers. Each result is compared with hashing the
    // same bytes in memory.
    for (const std::size_t size :
        { std::size_t { 0 }, std::size_t { 1 } << 20, (std::size_t { 1 } << 20) + 1, (std::size_t { 3 } << 20) + 65 }) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, random);
        const std::string file = dir.file("data.bin");
        ASSERT_TRUE(test::writeFileBytes(file, bytes));
        EXPECT_EQ(sha256FileHex(file), sha256Hex(bytes));
    }
}

TEST_P(Sha256OnEachEngine, PiecesInAnySplitGiveTheWholeDigest)
{
    std::mt19937 random(11);
    const std::string bytes = randomBytes(5000, random);
    const std::string whole = sha256Hex(bytes);
    // One hasher serves all 50 rounds. Each round feeds the 5000 bytes in random pieces of 0 to
    // 199 bytes, zero-length updates included, and min keeps the last piece inside the data.
    Sha256 hash;
    for (int round = 0; round < 50; ++round) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t piece = std::min<std::size_t>(random() % 200, bytes.size() - at);
            hash.update(bytes.data() + at, piece);
            at += piece;
        }
        // finish() starts the hasher afresh, so it is reused here.
        ASSERT_EQ(hash.finishHex(), whole);
    }
}

TEST(Sha256Engines, AgreeOnEveryLengthAndAlignment)
{
    if (!isSha256EngineAvailable(Sha256Engine::ShaExtensions))
        GTEST_SKIP() << "this processor has no SHA extensions";
    const Sha256Engine before = sha256Engine();
    std::mt19937 random(3);
    const std::string pool = randomBytes(70000, random);
    std::vector<std::pair<std::size_t, std::size_t>> slices;
    // Every length from 0 to 1100 is tried, at start offsets cycling through 0 to 60, so lengths
    // cross many block boundaries at varied alignments. The 100 random slices start below 64 and
    // run below 65000 bytes, and the 70000-byte pool holds the largest case, 63 + 64999.
    for (std::size_t size = 0; size <= 1100; ++size)
        slices.emplace_back(size % 61, size);
    for (int i = 0; i < 100; ++i)
        slices.emplace_back(random() % 64, random() % 65000);
    for (const auto& [offset, size] : slices) {
        const std::string_view bytes(pool.data() + offset, size);
        // The engine is switched for every hash, and the engine active before the test is restored
        // at the end.
        ASSERT_TRUE(useSha256Engine(Sha256Engine::Portable));
        const std::string portable = sha256Hex(bytes);
        ASSERT_TRUE(useSha256Engine(Sha256Engine::ShaExtensions));
        ASSERT_EQ(sha256Hex(bytes), portable) << "offset " << offset << " size " << size;
    }
    useSha256Engine(before);
}

TEST(Sha256Engines, TheFastestAvailableIsChosen)
{
    // Run first thing in a fresh process by CTest, so nothing pinned it.
    EXPECT_EQ(sha256Engine() == Sha256Engine::ShaExtensions, isSha256EngineAvailable(Sha256Engine::ShaExtensions));
    EXPECT_TRUE(isSha256EngineAvailable(Sha256Engine::Portable));
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256OnEachEngine,
    testing::Values(Sha256Engine::Portable, Sha256Engine::ShaExtensions),
    [](const testing::TestParamInfo<Sha256Engine>& engine) {
        // Instance names are the engine names, matching PrintTo.
        return engine.param == Sha256Engine::Portable ? "Portable" : "ShaExtensions";
    });

TEST(Sha256FileHex, ReadsAPathWithCyrillicLetters)
{
    TempDir dir;
    const std::string folder = dir.file("Загрузки");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string file = joinPath(folder, "Приложение 1.ipa");
    ASSERT_TRUE(test::writeFileBytes(file, "abc"));
    // This is the same digest as "abc" in the table, so only the handling of the Cyrillic path is
    // under test.
    EXPECT_EQ(sha256FileHex(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256FileHex, GivesNothingForAFileItCannotRead)
{
    TempDir dir;
    // An empty string, not a digest, is the failure value, both for a missing file and for an
    // empty path.
    EXPECT_EQ(sha256FileHex(dir.file("missing.ipa")), "");
    EXPECT_EQ(sha256FileHex(""), "");
    // A folder opens on Linux and then fails on the first read: that must not
    // come out as the digest of the empty message.
    EXPECT_EQ(sha256FileHex(dir.path()), "");
}

#ifdef __linux__
TEST(Sha256FileHex, GivesNothingWhenReadingFailsAfterTheOpen)
{
    // Opens fine, and reading its first page fails with an I/O error.
    ASSERT_TRUE(std::filesystem::exists("/proc/self/mem"));
    EXPECT_EQ(sha256FileHex("/proc/self/mem"), "");
}
#endif

} // namespace
} // namespace kestrun
