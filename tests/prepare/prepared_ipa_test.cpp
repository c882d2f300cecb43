/*
 * Checks that a prepared IPA's private folder lives exactly as long as some PreparedIpa still
 * holds its shared storage, whether holders let go by discard, from another thread or by being
 * destroyed.
 */
#include "prepare/prepared_ipa.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <thread>

namespace kestrun::ui {
namespace {

// A storage with a locked app.ipa in a fresh private folder.
std::shared_ptr<PreparedIpaStorage> lockedStorage(QString* ipaPath)
{
    // The storage owns the temporary folder, so the folder's removal follows the storage's
    // lifetime; failed steps are reported as expectations, and the helper still returns.
    auto storage = std::make_shared<PreparedIpaStorage>();
    storage->dir = std::make_unique<QTemporaryDir>();
    EXPECT_TRUE(storage->dir->isValid());
    *ipaPath = storage->dir->filePath(QStringLiteral("app.ipa"));
    QFile file(*ipaPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Four bytes, which is why size is set to 4 below.
    file.write("PK\x03\x04");
    file.close();
    EXPECT_TRUE(storage->handle.acquire(ipaPath->toStdString()));
    storage->size = 4;
    return storage;
}

TEST(PreparedIpa, FolderLivesUntilTheLastHolderLetsGo)
{
    QString path;
    auto storage = lockedStorage(&path);
    const QString folder = QFileInfo(path).absolutePath();
    auto first = std::make_shared<PreparedIpa>(
        storage, path, 42, QStringLiteral("com.example.app"), QStringLiteral("ab"), 4, QString());
    auto second = std::make_shared<PreparedIpa>(
        storage, path, 42, QStringLiteral("com.example.app"), QStringLiteral("ab"), 4, QString());
    // From here the two PreparedIpa objects are the only holders of the storage.
    storage.reset();

    first->discard();
    first->discard(); // a second discard is harmless
    EXPECT_EQ(first->storage, nullptr);
    EXPECT_EQ(first->path, path); // the other fields stay
    EXPECT_TRUE(QFileInfo::exists(path));

    // The worker lets go on its own thread.
    std::thread([&second] { second->discard(); }).join();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(PreparedIpa, DestroyingTheLastHolderRemovesTheFolder)
{
    QString path;
    {
        PreparedIpa prepared(lockedStorage(&path), path, 1, QString(), QString(), 4, QString());
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
} // namespace kestrun::ui
