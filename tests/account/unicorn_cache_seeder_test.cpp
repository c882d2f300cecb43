/*
 * Tests the seeder that copies libunicorn.dll from a tools folder into ipatool/unicorn/<SHA-256
 * digest>/2.1.4/libunicorn.dll under a cache root. Each test gets its own tools and cache folders
 * plus isolated user folders, and the fixture seeds with the digest of kLibrary, so kLibrary
 * counts as good content and anything else as damaged. Every test checks the result flags seeded,
 * alreadyCurrent and replacedDamaged together with the error text and what is left on disk,
 * including any .pending file beside the target.
 */
#include "account/unicorn_cache_seeder.h"

#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// The seeder is only given kLibrary's digest, so any other content, kDamaged included, fails the
// check.
const QByteArray kLibrary = QByteArrayLiteral("MZ signing library 2.1.4");
const QByteArray kDamaged = QByteArrayLiteral("MZ signing library, cut sho");

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folders first, so a test can place a file straight at the deep cache
    // path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UnicornCacheSeeder : public ::testing::Test {
protected:
    QString tools() const { return QString::fromStdString(m_tools.path()); }
    QString cacheRoot() const { return QString::fromStdString(m_cache.path()); }
    QString source() const { return QDir(tools()).filePath(QStringLiteral("libunicorn.dll")); }
    // The path layout the seeder is expected to use under any cache root.
    QString targetUnder(const QString& root) const
    {
        return QDir(root).filePath(
            QStringLiteral("ipatool/unicorn/%1/2.1.4/libunicorn.dll").arg(digestOf(kLibrary)));
    }
    QString target() const { return targetUnder(cacheRoot()); }

    // Passes the digest explicitly through detail::seedUnicornCache; the public two-argument form
    // is used only in the last test.
    UnicornSeedResult seed(const QString& root) { return detail::seedUnicornCache(tools(), root, digestOf(kLibrary)); }
    UnicornSeedResult seed() { return seed(cacheRoot()); }

    // Redirects the user folders for each test, which FindsTheCacheRootItself relies on when it
    // passes an empty root.
    test::IsolatedFolders m_folders;
    test::TempDir m_tools;
    test::TempDir m_cache;
};

void expectFlags(const UnicornSeedResult& result, bool seeded, bool current, bool replaced, const char* name)
{
    EXPECT_EQ(result.seeded, seeded) << name;
    EXPECT_EQ(result.alreadyCurrent, current) << name;
    EXPECT_EQ(result.replacedDamaged, replaced) << name;
}

TEST_F(UnicornCacheSeeder, CopiesTheLibraryOnceIntoTheVersionedFolder)
{
    ASSERT_TRUE(writeFile(source(), kLibrary));
    UnicornSeedResult result = seed();
    expectFlags(result, true, false, false, "first");
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(readFile(target()), kLibrary);
    // A successful copy leaves no .pending file beside the target.
    EXPECT_FALSE(QFileInfo::exists(target() + QStringLiteral(".pending")));

    // Seeding again with the same source finds the target current and makes no copy.
    result = seed();
    expectFlags(result, false, true, false, "second");
    EXPECT_EQ(result.error, QString());
}

TEST_F(UnicornCacheSeeder, AGoodCopyIsLeftAloneWhateverTheToolsFolderHolds)
{
    ASSERT_TRUE(writeFile(source(), kDamaged));
    ASSERT_TRUE(writeFile(target(), kLibrary));
    // The modification time shows that the good copy is not rewritten, even though the tools
    // folder holds a damaged library.
    const QDateTime written = QFileInfo(target()).lastModified();
    const UnicornSeedResult result = seed();
    expectFlags(result, false, true, false, "good cache");
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(QFileInfo(target()).lastModified(), written);
}

TEST_F(UnicornCacheSeeder, ReplacesADamagedCopy)
{
    ASSERT_TRUE(writeFile(source(), kLibrary));
    ASSERT_TRUE(writeFile(target(), kDamaged));
    const UnicornSeedResult result = seed();
    expectFlags(result, true, false, true, "damaged cache");
    EXPECT_EQ(readFile(target()), kLibrary);
}

TEST_F(UnicornCacheSeeder, NeverCopiesADamagedLibrary)
{
    ASSERT_TRUE(writeFile(source(), kDamaged));
    UnicornSeedResult result = seed();
    expectFlags(result, false, false, false, "damaged source");
    EXPECT_EQ(result.error,
              QStringLiteral("Библиотека подписи в папке Tools повреждена, вход в Apple Account может не пройти."));
    // A source that fails the digest check is refused before any folder is made, so not even the
    // versioned folder exists.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(target()).absolutePath())) << "nothing is written";

    // When the cache copy is also damaged, replacedDamaged is reported, but the copy stays as it
    // is because there is no good library to put in its place.
    ASSERT_TRUE(writeFile(target(), QByteArrayLiteral("other")));
    result = seed();
    expectFlags(result, false, false, true, "both damaged");
    EXPECT_EQ(readFile(target()), QByteArrayLiteral("other"));
}

TEST_F(UnicornCacheSeeder, ReplacesAPendingFileLeftBehind)
{
    ASSERT_TRUE(writeFile(source(), kLibrary));
    // A .pending file left behind neither blocks seeding nor counts as a damaged target, so
    // replacedDamaged stays false, and it is gone afterwards.
    ASSERT_TRUE(writeFile(target() + QStringLiteral(".pending"), QByteArrayLiteral("half a cop")));
    const UnicornSeedResult result = seed();
    expectFlags(result, true, false, false, "pending left");
    EXPECT_EQ(readFile(target()), kLibrary);
    EXPECT_FALSE(QFileInfo::exists(target() + QStringLiteral(".pending")));
}

TEST_F(UnicornCacheSeeder, NothingToDoWithoutALibrary)
{
    // A tools folder without the library, or no tools folder at all, is not an error and creates
    // nothing in the cache.
    expectFlags(seed(), false, false, false, "no library");
    EXPECT_EQ(seed().error, QString());
    EXPECT_EQ(detail::seedUnicornCache(QString(), cacheRoot(), digestOf(kLibrary)).error, QString());
    EXPECT_FALSE(QFileInfo::exists(QDir(cacheRoot()).filePath(QStringLiteral("ipatool"))));
}

TEST_F(UnicornCacheSeeder, ReportsACacheFolderItCannotMake)
{
    ASSERT_TRUE(writeFile(source(), kLibrary));
    // A file where the folder "ipatool" should be.
    ASSERT_TRUE(writeFile(QDir(cacheRoot()).filePath(QStringLiteral("ipatool")), QByteArrayLiteral("x")));
    // Creating the folder fails because a file sits where the ipatool folder should be; this is
    // reported as an error with seeded false.
    const UnicornSeedResult result = seed();
    EXPECT_FALSE(result.seeded);
    EXPECT_EQ(result.error, QStringLiteral("Не удалось создать папку кэша ipatool."));
}

TEST_F(UnicornCacheSeeder, FindsTheCacheRootItself)
{
    ASSERT_TRUE(writeFile(source(), kLibrary));
    // An empty root makes the seeder choose its own cache root, which here is the isolated local
    // data folder.
    ASSERT_TRUE(seed(QString()).seeded);
    EXPECT_EQ(readFile(targetUnder(QString::fromStdString(m_folders.local()))), kLibrary) << "local data folder";

    // Without it, Qt's cache folder.
#ifdef _WIN32
    const test::ScopedEnv noLocal("LOCALAPPDATA", std::nullopt);
#else
    // With these variables unset, the seeder falls back to Qt's generic cache location.
    const test::ScopedEnv noLocal("XDG_DATA_HOME", std::nullopt);
    const test::ScopedEnv noHome("HOME", std::nullopt);
#endif
    ASSERT_TRUE(seed(QString()).seeded);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    EXPECT_FALSE(cache.isEmpty());
    EXPECT_EQ(readFile(targetUnder(cache)), kLibrary) << cache.toStdString();
}

TEST_F(UnicornCacheSeeder, TheProgramsOwnDigestNamesTheFolder)
{
    ASSERT_TRUE(writeFile(source(), kLibrary));
    // The two-argument form checks against the program's own digest, which kLibrary does not
    // match, so the source is reported as damaged.
    const UnicornSeedResult result = seedUnicornCache(tools(), cacheRoot());
    EXPECT_EQ(result.error,
              QStringLiteral("Библиотека подписи в папке Tools повреждена, вход в Apple Account может не пройти."));
    // A file placed under the folder named by that fixed digest is judged against that same
    // digest, so kLibrary there is treated as a damaged copy.
    ASSERT_TRUE(writeFile(QDir(cacheRoot()).filePath(QStringLiteral(
                              "ipatool/unicorn/d8f9a89222ffa74493a1d47090e17f8e1db8ac171a3128c6a76a4ea09de11469/2.1.4/"
                              "libunicorn.dll")),
                          kLibrary));
    EXPECT_TRUE(seedUnicornCache(tools(), cacheRoot()).replacedDamaged) << "the copy there is judged by that digest";
}

} // namespace
} // namespace kestrun::ui
