#include "account/ipatool_keychain.h"

#include "platform/protected_secret.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <array>
#include <cstdint>

namespace kestrun::ui {

namespace {

constexpr qint64 kLongestFile = 65536;
constexpr std::size_t kShortestPassphrase = 32;
const QByteArray kPrefix = QByteArrayLiteral("dpapi:");

const char* const kNoFolder = "Не найдена папка профиля для хранилища входа Apple Account.";
const char* const kNotProtected = "Не удалось защитить ключ хранилища входа Apple Account: ";
const char* const kNotSaved = "Не удалось сохранить ключ хранилища входа Apple Account.";
const char* const kNotReadBack = "Ключ хранилища входа Apple Account не читается после записи.";

void fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

void wipe(std::string& secret)
{
    secret.assign(secret.size(), '\0');
    secret.clear();
}

void wipe(QByteArray& bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

std::string readStored(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // QByteArray::trimmed drops exactly the ASCII spacing bytes.
    QByteArray text = file.read(kLongestFile).trimmed();
    if (!text.startsWith(kPrefix))
        return {};
    std::string plain;
    if (!unprotectSecret(text.mid(kPrefix.size()).toStdString(), &plain, nullptr))
        return {};
    if (plain.size() < kShortestPassphrase) {
        wipe(plain);
        return {};
    }
    return plain;
}

std::string newPassphrase()
{
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray raw(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof words));
    QByteArray hex = raw.toHex();
    std::string passphrase = hex.toStdString();
    words.fill(0);
    wipe(raw);
    wipe(hex);
    return passphrase;
}

} // namespace

std::string ipatoolKeychainPassphrase(std::string* error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        fail(error, kNoFolder);
        return {};
    }
    return ipatoolKeychainPassphraseAtPath(QDir(folder).filePath(QStringLiteral("ipatool-keychain")), error);
}

std::string ipatoolKeychainPassphraseAtPath(const QString& path, std::string* error)
{
    if (path.isEmpty()) {
        fail(error, kNoFolder);
        return {};
    }
    if (std::string stored = readStored(path); !stored.empty())
        return stored;

    std::string passphrase = newPassphrase();
    std::string protectedText;
    std::string protectError;
    if (!protectSecret(passphrase, &protectedText, &protectError)) {
        wipe(passphrase);
        fail(error, kNotProtected + protectError);
        return {};
    }

    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray content = kPrefix + QByteArray::fromStdString(protectedText) + '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        wipe(passphrase);
        fail(error, kNotSaved);
        return {};
    }

    std::string readBack = readStored(path);
    const bool same = readBack == passphrase;
    wipe(readBack);
    if (!same) {
        wipe(passphrase);
        fail(error, kNotReadBack);
        return {};
    }
    return passphrase;
}

} // namespace kestrun::ui
