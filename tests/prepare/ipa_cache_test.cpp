/*
 * Tests the per-account cache of downloaded IPA files. storeInCache copies an IPA into an entry
 * file, named from store id, build and platform, inside a folder derived from the account.
 * restoreFromCache checks an entry and copies it back out. An entry is the 32-byte SHA-256 digest
 * of the IPA followed by the IPA itself, and no .part file is left after a store. restoreFromCache
 * removes entries that fail the digest check or exceed an optional age. cacheContents, trimCache
 * and clearCache list and remove entry files in the base folder and one level below, oldest first.
 * The fixture isolates the settings folder and keeps source IPAs in a separate temporary folder.
 */
#include "platform/files.h"
#include "platform/read_lock.h"
#include "platform/settings.h"
#include "platform/sha256.h"
#include "prepare/ipa_cache.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace kestrun {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

constexpr DevicePlatform kPhone = DevicePlatform::IPhoneOrIPad;
constexpr DevicePlatform kAppleTv = DevicePlatform::AppleTv;

// Turns the hex digest into its 32 raw bytes, the form stored at the start of an entry. Each pair
// of hex digits becomes one byte, for example "3f" gives 0x3f.
std::string digestBytes(const std::string& bytes)
{
    const std::string hex = sha256Hex(bytes);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return raw;
}

// Backdates a file's last write by the given number of seconds.
void age(const std::string& path, std::int64_t seconds)
{
    // file_clock::from_sys converts the backdated wall-clock time to the filesystem's own clock.
    const auto then = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    std::filesystem::last_write_time(nativePath(path), std::chrono::file_clock::from_sys(then));
}

bool exists(const std::string& path)
{
    return std::filesystem::exists(nativePath(path));
}

class IpaCache : public ::testing::Test {
protected:
    // An IPA of the given size in a folder of its own, not inside the cache.
    std::string ipa(const std::string& name, std::size_t size, char fill = 'i')
    {
        // Starts with the zip signature and pads with the fill character. For sizes under 4 the
        // resize cuts the signature short, so the file always has exactly the requested size.
        std::string bytes = "PK\x03\x04" + std::string(size > 4 ? size - 4 : 0, fill);
        bytes.resize(size);
        const std::string path = m_work.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // Isolates the settings folder, which holds the cache.
    test::IsolatedFolders m_folders;
    // Holds source IPAs and restore destinations outside the cache.
    test::TempDir m_work;
};

TEST(IpaCacheNames, AccountFolderNames)
{
    // Surrounding blanks are trimmed, ASCII letters are lowered, separators, colons and control
    // characters become underscores, and leading dots are dropped. A name left empty by these
    // steps becomes one underscore, while input that is empty from the start stays empty. In the
    // last case the blank uncovered by removing the dots is not trimmed again.
    const struct {
        std::string account;
        std::string folder;
    } cases[] = {
        { "  Account.ONE \t", "account.one" }, { "a/b:c\\d", "a_b_c_d" }, { ".hidden", "hidden" }, { "...", "_" },
        { "   ", "_" }, { "", "" }, { "first\nsecond", "first_second" },
        { "with space@Example.com", "with space@example.com" }, { "\r", "_" },
        { "Иван@Почта.рф", "Иван@Почта.рф" }, // non-ASCII bytes stay as they are
        { " \t.. .x", " .x" }, // leading dots go only after the leading blanks
    };
    for (const auto& [account, folder] : cases)
        EXPECT_EQ(accountFolderName(account), folder) << account;
}

TEST(IpaCacheNames, EntryFileNames)
{
    // A name is the store id, then an optional platform tag and the build with only letters and
    // digits kept, then .dat. A build that keeps no character adds nothing, and the phone platform
    // has no tag.
    EXPECT_EQ(cacheFileName(1634422317, "", kPhone), "1634422317.dat");
    EXPECT_EQ(cacheFileName(1634422317, "1.2-b", kAppleTv), "1634422317-tvos-12b.dat");
    EXPECT_EQ(cacheFileName(1634422317, "123456", kAppleTv), "1634422317-tvos-123456.dat");
    EXPECT_EQ(cacheFileName(1634422317, ".-/ ", kPhone), "1634422317.dat");
    EXPECT_EQ(cacheFileName(1634422317, "../..\\x", kPhone), "1634422317-x.dat");
    // An out-of-range platform value gets no tag, like the phone.
    EXPECT_EQ(cacheFileName(7, "", static_cast<DevicePlatform>(5)), "7.dat");
}

TEST_F(IpaCache, FoldersLieInTheProgramsOwnFolder)
{
    // The cache lives in a subfolder of the settings folder. An empty account means that base
    // folder itself, and any other account is lowered to its folder name.
    EXPECT_EQ(cacheDirectory(), joinPath(settingsDirectory(), "Приложения"));
    EXPECT_EQ(cacheDirectory(""), cacheDirectory());
    EXPECT_EQ(cacheDirectory("Me@Example.com"), joinPath(cacheDirectory(), "me@example.com"));
    EXPECT_EQ(cachedCopyPath(5, "", "Me@Example.com", kPhone), joinPath(cacheDirectory("me@example.com"), "5.dat"));
}

TEST_F(IpaCache, AStoredEntryIsTheDigestAndTheIpa)
{
    const std::string path = ipa("app.ipa", 3 * 1048576 + 17); // over several copy blocks
    const std::string entry = storeInCache(path, 1634422317, "", "buyer@example.com", kPhone);
    ASSERT_EQ(entry, cachedCopyPath(1634422317, "", "buyer@example.com", kPhone));
    const std::string stored = readFileBytes(entry);
    const std::string original = readFileBytes(path);
    // The entry is 32 bytes longer than the IPA: the raw digest, then the unchanged bytes.
    ASSERT_EQ(stored.size(), original.size() + 32);
    EXPECT_EQ(stored.substr(0, 32), digestBytes(original));
    EXPECT_EQ(stored.substr(32), original);
    // No partial file is left once the store finishes.
    EXPECT_FALSE(exists(entry + ".part"));
}

// The preparation keeps its IPA locked against writers while the copy is
// written: the cache only reads, which the lock lets in.
TEST_F(IpaCache, StoresAnIpaThatIsLockedAgainstWriters)
{
    const std::string path = ipa("app.ipa", 70000);
    ReadLock lock;
    // The read lock on the source must not stop the copy, which only reads it.
    ASSERT_TRUE(lock.acquireRegularFile(path));
    const std::string entry = storeInCache(path, 42, "", "me@example.com", kPhone);
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(readFileBytes(entry).substr(32), readFileBytes(path));
}

TEST_F(IpaCache, RefusesToStoreWithoutAStoreIdOrAnIpa)
{
    const std::string path = ipa("app.ipa", 100);
    // A store id of 0 is refused before any folder is created.
    EXPECT_EQ(storeInCache(path, 0, "", "buyer@example.com", kPhone), "");
    EXPECT_FALSE(exists(cacheDirectory())) << "no folder is made for nothing";
    // A missing source file yields no entry either.
    EXPECT_EQ(storeInCache(m_work.file("missing.ipa"), 5, "", "buyer@example.com", kPhone), "");
    EXPECT_TRUE(cacheContents().empty());
}

TEST_F(IpaCache, RestoresAfterTheDigestCheckUnderCyrillicPaths)
{
    const std::string path = ipa("app.ipa", 200000);
    const std::string account = "Иван Петров@почта.рф";
    // Both the account folder and the destination folder have non-ASCII names.
    ASSERT_NE(storeInCache(path, 42, "891719779", account, kAppleTv), "");
    ASSERT_TRUE(createPrivateDirectory(m_work.file("Подготовка «ёж»")));
    const std::string destination = m_work.file("Подготовка «ёж»/app.ipa");
    // A maximum age of 0 applies no age limit, so only the digest check decides.
    EXPECT_TRUE(restoreFromCache(42, "891719779", destination, 0, account, kAppleTv));
    EXPECT_EQ(readFileBytes(destination), readFileBytes(path));
}

TEST_F(IpaCache, EveryAccountHasItsOwnCopies)
{
    const std::string path = ipa("app.ipa", 1000);
    ASSERT_NE(storeInCache(path, 42, "", "one@example.com", kPhone), "");
    const std::string destination = m_work.file("restored.ipa");
    // Another account misses, and so does the empty account, which looks in the base folder.
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "two@example.com", kPhone));
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "", kPhone));
    EXPECT_FALSE(exists(destination)) << "a miss leaves the destination alone";
    EXPECT_TRUE(restoreFromCache(42, "", destination, 0, "ONE@example.com", kPhone)) << "letter case is no account";

    // An empty account keeps its copies in the base folder itself.
    const std::string bare = storeInCache(path, 43, "", "", kPhone);
    EXPECT_EQ(bare, joinPath(cacheDirectory(), "43.dat"));
    EXPECT_TRUE(restoreFromCache(43, "", destination, 0, "", kPhone));
    // Builds and platforms are entries of their own.
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "one@example.com", kAppleTv));
    EXPECT_FALSE(restoreFromCache(42, "7", destination, 0, "one@example.com", kPhone));
}

TEST_F(IpaCache, TheLatestBuildStaysFreshForSevenDays)
{
    const std::string path = ipa("app.ipa", 500);
    const std::string destination = m_work.file("restored.ipa");
    const std::string entry = storeInCache(path, 42, "", "me@example.com", kPhone);
    ASSERT_NE(entry, "");

    // Ten seconds inside the limit, the entry is fresh and restores.
    age(entry, kLatestBuildMaxAgeSeconds - 10);
    EXPECT_TRUE(restoreFromCache(42, "", destination, kLatestBuildMaxAgeSeconds, "me@example.com", kPhone));

    age(entry, kLatestBuildMaxAgeSeconds + 10);
    EXPECT_TRUE(restoreFromCache(42, "", destination, 0, "me@example.com", kPhone)) << "no age rule";
    ASSERT_TRUE(std::filesystem::remove(nativePath(destination)));
    // Past the limit and with the limit given, the entry is stale and deleted. The destination was
    // removed first, so the check shows that nothing was written.
    EXPECT_FALSE(restoreFromCache(42, "", destination, kLatestBuildMaxAgeSeconds, "me@example.com", kPhone));
    EXPECT_FALSE(exists(entry)) << "a stale copy is removed";
    EXPECT_FALSE(exists(destination)) << "and nothing is copied";
}

TEST_F(IpaCache, ADamagedEntryIsRemovedAndNeverUsed)
{
    const std::string path = ipa("app.ipa", 4096);
    const std::string entry = storeInCache(path, 42, "", "me@example.com", kPhone);
    std::string bytes = readFileBytes(entry);
    // Flipping one bit in the IPA part, past the 32-byte digest, makes the digest check fail.
    bytes[2000] ^= 0x20;
    ASSERT_TRUE(writeFileBytes(entry, bytes));
    const std::string destination = m_work.file("restored.ipa");
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "me@example.com", kPhone));
    EXPECT_FALSE(exists(destination)) << "no wrong IPA is left behind";
    EXPECT_FALSE(exists(entry)) << "the next preparation downloads afresh";

    // Shorter than a digest: not an entry, and left as it is.
    ASSERT_TRUE(writeFileBytes(entry, "0123456789"));
    // An existing destination also keeps its own content when the entry is too short.
    ASSERT_TRUE(writeFileBytes(destination, "keep"));
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "me@example.com", kPhone));
    EXPECT_EQ(readFileBytes(entry), "0123456789");
    EXPECT_EQ(readFileBytes(destination), "keep");

    // A digest alone: an empty IPA whose digest does not match.
    ASSERT_TRUE(writeFileBytes(entry, std::string(32, 'x')));
    // Exactly 32 bytes read as a digest with an empty IPA. The digest of nothing differs from it,
    // so the entry is removed.
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "me@example.com", kPhone));
    EXPECT_FALSE(exists(entry));
}

#ifndef _WIN32
TEST_F(IpaCache, AFullDestinationLeavesAGoodEntryAlone)
{
    const std::string path = ipa("app.ipa", 3 * 1048576 + 17);
    const std::string entry = storeInCache(path, 42, "", "me@example.com", kPhone);
    ASSERT_NE(entry, "");
    const std::string kept = readFileBytes(entry);
    // A disk that takes no byte: every write fails as on a full one.
    const std::string destination = m_work.file("full.ipa");
    // A link to /dev/full at the destination makes every write there fail.
    std::filesystem::create_symlink("/dev/full", destination);
    EXPECT_FALSE(restoreFromCache(42, "", destination, 0, "me@example.com", kPhone));
    EXPECT_EQ(readFileBytes(entry), kept) << "the kept copy was not to blame";
    EXPECT_FALSE(std::filesystem::is_symlink(destination)) << "the failed copy is cleared away";

    const std::string restored = m_work.file("restored.ipa");
    // A fresh destination afterwards still restores from the untouched entry.
    EXPECT_TRUE(restoreFromCache(42, "", restored, 0, "me@example.com", kPhone));
    EXPECT_EQ(readFileBytes(restored), readFileBytes(path));
}
#endif

TEST_F(IpaCache, ListsTwoLevelsOfEntryFilesOnly)
{
    const std::string path = ipa("app.ipa", 100);
    const std::string one = storeInCache(path, 1, "", "one@example.com", kPhone);
    const std::string two = storeInCache(path, 2, "", "two@example.com", kAppleTv);
    const std::string bare = storeInCache(path, 3, "", "", kPhone);
    const std::string deep = joinPath(cacheDirectory("one@example.com"), "nested");
    ASSERT_TRUE(createPrivateDirectory(deep));
    // A .dat file one folder deeper, a file not ending in .dat and a leftover .part file are not
    // entries and must not be listed.
    ASSERT_TRUE(writeFileBytes(joinPath(deep, "4.dat"), std::string(100, 'x')));
    ASSERT_TRUE(writeFileBytes(joinPath(cacheDirectory("one@example.com"), "notes.txt"), "x"));
    ASSERT_TRUE(writeFileBytes(joinPath(cacheDirectory("one@example.com"), "5.dat.part"), "x"));

    std::vector<std::string> listed;
    for (const CacheEntry& entry : cacheContents()) {
        listed.push_back(entry.path);
        // Each source is 100 bytes, so with the digest each entry is 132.
        EXPECT_EQ(entry.sizeBytes, 132);
        // The modification time is in seconds since the epoch and must lie within a minute of now.
        EXPECT_LE(
            std::abs(entry.modified
                - std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count()),
            60);
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected { one, two, bare };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    // A limit of 0 removes every listed entry, and only those.
    trimCache(0);
    EXPECT_TRUE(cacheContents().empty());
    EXPECT_TRUE(exists(joinPath(deep, "4.dat"))) << "deeper files are never trimmed";
    EXPECT_TRUE(exists(cacheDirectory("one@example.com"))) << "folders stay";
}

TEST_F(IpaCache, TrimsTheOldestEntriesFirst)
{
    const std::string path = ipa("app.ipa", 968); // 1000 bytes as an entry
    std::vector<std::string> entries;
    for (int i = 0; i < 4; ++i) {
        entries.push_back(storeInCache(path, 10 + i, "", i % 2 ? "odd@example.com" : "even@example.com", kPhone));
        // Entry i is backdated 10000 - 1000·i seconds: entry 0 is 10000 s old and entry 3 is 7000
        // s old. The entries are spread over two account folders.
        age(entries.back(), 1000 * (10 - i)); // the first is the oldest
    }
    trimCache(4000);
    EXPECT_EQ(cacheContents().size(), 4u) << "a limit equal to the total removes nothing";
    // One byte over the total: removing the oldest entry leaves 3000, under the limit.
    trimCache(3999);
    EXPECT_FALSE(exists(entries[0]));
    EXPECT_TRUE(exists(entries[1]));
    // 3000 is over 1500, so entries 1 and 2 go, leaving 1000.
    trimCache(1500);
    EXPECT_FALSE(exists(entries[1]));
    EXPECT_FALSE(exists(entries[2]));
    EXPECT_TRUE(exists(entries[3]));
    // A negative limit removes everything.
    trimCache(-1);
    EXPECT_TRUE(cacheContents().empty());

    storeInCache(path, 20, "", "x@example.com", kPhone);
    // clearCache removes entries without any size limit.
    clearCache();
    EXPECT_TRUE(cacheContents().empty());
}

TEST_F(IpaCache, StoresOfOneEntryAtOnceLeaveOneGoodEntry)
{
    const std::string first = ipa("first.ipa", 2 * 1048576, 'a');
    const std::string second = ipa("second.ipa", 2 * 1048576 + 5, 'b');
    std::string results[2];
    // Two stores of the same entry run at once, from sources of different sizes and contents.
    std::thread one([&] { results[0] = storeInCache(first, 42, "", "me@example.com", kPhone); });
    std::thread two([&] { results[1] = storeInCache(second, 42, "", "me@example.com", kPhone); });
    one.join();
    two.join();
    // At least one store must succeed; the other may return empty.
    EXPECT_FALSE(results[0].empty() && results[1].empty());
    const std::string entry = cachedCopyPath(42, "", "me@example.com", kPhone);
    EXPECT_FALSE(exists(entry + ".part"));
    const std::string destination = m_work.file("restored.ipa");
    ASSERT_TRUE(restoreFromCache(42, "", destination, 0, "me@example.com", kPhone));
    const std::string restored = readFileBytes(destination);
    // What survives is one whole source, never a mix of the two, and it passes the digest check on
    // restore.
    EXPECT_TRUE(restored == readFileBytes(first) || restored == readFileBytes(second));
}

} // namespace
} // namespace kestrun
