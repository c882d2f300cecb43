/*
 * Keeps one random pass phrase per user in a file, sealed with protectSecret and stored behind the
 * "dpapi:" prefix. readStored sorts the file into four cases, and ipatoolKeychainPassphraseAtPath
 * acts on them: it returns a found key, fails on an unavailable one, and otherwise makes, seals,
 * atomically writes and reads back a new key, moving a damaged file aside first. Every failure
 * path wipes the local copies of the pass phrase before returning.
 */
#include "account/ipatool_keychain.h"

#include "platform/protected_secret.h"
#include "platform/unreadable_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <array>
#include <cstdint>
#include <ctime>

namespace kestrun::ui {

namespace {

// Only the first 64 KiB of the file are read.
constexpr qint64 kLongestFile = 65536;
// newPassphrase yields 64 characters, so a shorter unsealed value cannot be one of ours and is
// treated as damaged.
constexpr std::size_t kShortestPassphrase = 32;
const QByteArray kPrefix = QByteArrayLiteral("dpapi:");

const char* const kNoFolder = "Не найдена папка профиля для хранилища входа Apple Account.";
const char* const kNotProtected = "Не удалось защитить ключ хранилища входа Apple Account: ";
const char* const kNotSaved = "Не удалось сохранить ключ хранилища входа Apple Account.";
const char* const kNotReadBack = "Ключ хранилища входа Apple Account не читается после записи.";
const char* const kNotReadable = "Ключ хранилища входа Apple Account сейчас не читается, поэтому ipatool не "
                                 "запускается: перезапустите «Кеструн» чуть позже.";
const char* const kNotMovedAside = "Ключ хранилища входа Apple Account повреждён, и его не удалось убрать в сторону, "
                                   "поэтому ipatool не запускается.";
const char* const kRenewSignIn = "Ключ хранилища входа Apple Account был повреждён и убран в сторону, поэтому войдите "
                                 "в Apple Account заново.";

// What lies at the path. Only a file that was read and proven unusable may
// be replaced (after it was moved aside); one that could not be read at
// this moment may still hold the key to ipatool's saved sign-in.
enum class Stored {
    Found,
    Missing,
    Unavailable,
    Damaged,
};

void fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

void wipe(std::string& secret)
{
    // The bytes are overwritten with NULs before the size drops to zero.
    secret.assign(secret.size(), '\0');
    secret.clear();
}

void wipe(QByteArray& bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

Stored readStored(const QString& path, std::string* value)
{
    const QFileInfo info(path);
    // A dangling symlink does not exist but is still a link, so it is not reported as missing;
    // isFile then fails and it counts as damaged.
    if (!info.exists() && !info.isSymLink())
        return Stored::Missing;
    if (!info.isFile())
        return Stored::Damaged;
    QFile file(path);
    // A file that exists but cannot be opened now is Unavailable, which keeps it from being
    // replaced.
    if (!file.open(QIODevice::ReadOnly))
        return Stored::Unavailable;
    // QByteArray::trimmed drops exactly the ASCII spacing bytes.
    QByteArray text = file.read(kLongestFile);
    if (file.error() != QFileDevice::NoError)
        return Stored::Unavailable;
    text = text.trimmed();
    if (!text.startsWith(kPrefix))
        return Stored::Damaged;
    std::string plain;
    UnsealFailure why = UnsealFailure::Refused;
    // Only an unavailable unsealing service keeps the file; a refused unseal (other user, corrupt
    // text) marks it damaged.
    if (!unprotectSecret(text.mid(kPrefix.size()).toStdString(), &plain, nullptr, &why))
        return why == UnsealFailure::Unavailable ? Stored::Unavailable : Stored::Damaged;
    if (plain.size() < kShortestPassphrase) {
        wipe(plain);
        return Stored::Damaged;
    }
    *value = std::move(plain);
    return Stored::Found;
}

std::string newPassphrase()
{
    // Eight 32-bit words give 32 random bytes, which toHex turns into 64 characters.
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray raw(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof words));
    QByteArray hex = raw.toHex();
    std::string passphrase = hex.toStdString();
    // The raw and hex copies are zeroed so that only the returned string keeps the secret.
    words.fill(0);
    wipe(raw);
    wipe(hex);
    return passphrase;
}

} // namespace

std::string ipatoolKeychainPassphrase(std::string* error, std::string* notice)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        fail(error, kNoFolder);
        return {};
    }
    return ipatoolKeychainPassphraseAtPath(QDir(folder).filePath(QStringLiteral("ipatool-keychain")), error, notice);
}

std::string ipatoolKeychainPassphraseAtPath(const QString& path, std::string* error, std::string* notice)
{
    if (path.isEmpty()) {
        fail(error, kNoFolder);
        return {};
    }
    std::string stored;
    const Stored found = readStored(path, &stored);
    if (found == Stored::Found)
        return stored;
    // A key that cannot be read right now may still be valid, so nothing is overwritten.
    if (found == Stored::Unavailable) {
        fail(error, kNotReadable);
        return {};
    }

    // The new key is sealed before the damaged file is moved, so a sealing failure leaves the old
    // file where it was.
    std::string passphrase = newPassphrase();
    std::string protectedText;
    std::string protectError;
    if (!protectSecret(passphrase, &protectedText, &protectError)) {
        wipe(passphrase);
        fail(error, kNotProtected + protectError);
        return {};
    }

    // The damaged file must be out of the way before the new one is written; if it cannot be
    // moved, the call fails and nothing is written.
    if (found == Stored::Damaged && moveAsideUnreadable(path.toStdString(), std::time(nullptr)).empty()) {
        wipe(passphrase);
        fail(error, kNotMovedAside);
        return {};
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray content = kPrefix + QByteArray::fromStdString(protectedText) + '\n';
    QSaveFile file(path);
    // Without the direct-write fallback, open fails instead of writing into the target in place,
    // so a half-written key never replaces the file.
    file.setDirectWriteFallback(false);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        // Owner-only on POSIX; on Windows the per-user folder's ACL does it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A short write or a failed commit both count as not saved; QSaveFile discards its
        // temporary file in that case.
        written = file.write(content) == content.size() && file.commit();
    }
    if (!written) {
        wipe(passphrase);
        fail(error, kNotSaved);
        return {};
    }

    std::string readBack;
    // The file is read back through the same path as later runs, so a key that could not be
    // unsealed again is never handed out.
    const bool same = readStored(path, &readBack) == Stored::Found && readBack == passphrase;
    wipe(readBack);
    if (!same) {
        wipe(passphrase);
        fail(error, kNotReadBack);
        return {};
    }
    // The user is only told to sign in again when a damaged key was replaced.
    if (found == Stored::Damaged && notice)
        *notice = kRenewSignIn;
    return passphrase;
}

} // namespace kestrun::ui
