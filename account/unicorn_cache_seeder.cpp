/*
 * Copies the signing library from the tools folder into a cache folder named by the digest, for
 * ipatool, after checking the SHA-256 of both the cached copy and the source copy. The public
 * entry passes the fixed expected digest to the detail overload, which does all the work. The new
 * copy is first written to a .pending file and then renamed over the target. The target is
 * therefore absent, the old file or the complete new one, and never a partial copy.
 */
#include "account/unicorn_cache_seeder.h"

#include "platform/sha256.h"
#include "platform/system_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrun::ui {

namespace {

const QString kLibraryName = QStringLiteral("libunicorn.dll");
const QString kLibraryVersion = QStringLiteral("2.1.4");
const QString kExpectedDigest = QStringLiteral("d8f9a89222ffa74493a1d47090e17f8e1db8ac171a3128c6a76a4ea09de11469");

QString digestOf(const QString& path)
{
    return QString::fromStdString(sha256FileHex(path.toStdString()));
}

bool sameDigest(const QString& actual, const QString& expected)
{
    // An empty actual digest never matches, not even an empty expected one; the case of the hex
    // letters is ignored.
    return !actual.isEmpty() && actual.compare(expected, Qt::CaseInsensitive) == 0;
}

QString resolvedCacheRoot(const QString& cacheRoot)
{
    if (!cacheRoot.isEmpty())
        return cacheRoot;
    const QString local = QString::fromStdString(localDataDirectory());
    if (!local.isEmpty())
        return local;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

} // namespace

UnicornSeedResult seedUnicornCache(const QString& toolsDirectory, const QString& cacheRoot)
{
    return detail::seedUnicornCache(toolsDirectory, cacheRoot, kExpectedDigest);
}

namespace detail {

UnicornSeedResult seedUnicornCache(const QString& toolsDirectory, const QString& cacheRoot, const QString& digest)
{
    UnicornSeedResult result;
    if (toolsDirectory.isEmpty())
        return result;
    const QString source = QDir(toolsDirectory).filePath(kLibraryName);
    if (!QFileInfo::exists(source))
        return result;
    const QString root = resolvedCacheRoot(cacheRoot);
    if (root.isEmpty()) {
        result.error = QStringLiteral("Windows не сообщил папку кэша пользователя.");
        return result;
    }
    // The folder name uses the lowered digest, so an upper-case digest argument still leads to the
    // same path.
    const QString folder
        = QDir(root).filePath(QStringLiteral("ipatool/unicorn/%1/%2").arg(digest.toLower(), kLibraryVersion));
    const QString target = QDir(folder).filePath(kLibraryName);
    const QString pending = target + QStringLiteral(".pending");

    if (QFileInfo::exists(target)) {
        if (sameDigest(digestOf(target), digest)) {
            result.alreadyCurrent = true;
            return result;
        }
        result.replacedDamaged = true;
    }
    // The source is checked only after the target, so a good cached copy is accepted even when the
    // copy in the tools folder is damaged.
    if (!sameDigest(digestOf(source), digest)) {
        result.error
            = QStringLiteral("Библиотека подписи в папке Tools повреждена, вход в Apple Account может не пройти.");
        return result;
    }
    if (!QDir().mkpath(folder)) {
        result.error = QStringLiteral("Не удалось создать папку кэша ipatool.");
        return result;
    }
    // A .pending file left over from an earlier run would make QFile::copy fail, because it does
    // not overwrite an existing file.
    QFile::remove(pending);
    if (!QFile::copy(source, pending)) {
        result.error = QStringLiteral("Не удалось скопировать библиотеку подписи в кэш.");
        return result;
    }
    QFile::remove(target);
    if (!QFile::rename(pending, target)) {
        QFile::remove(pending);
        result.error = QStringLiteral("Не удалось положить библиотеку подписи в кэш.");
        return result;
    }
    result.seeded = true;
    return result;
}

} // namespace detail

} // namespace kestrun::ui
