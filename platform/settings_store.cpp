/*
 * Loads and saves the single persisted setting in a file named settings in Qt's per-user roaming
 * location. The defaults are stored as no file at all. The only other accepted content is one
 * exact line turning downloaded copies off, with CRLF endings allowed. Loading refuses links,
 * non-files, empty or oversized files, bad UTF-8, mixed line endings and any text that does not
 * format back to itself, and every such failure loads with copies off. Saving removes the file or
 * replaces it atomically, then reads it back through the same loader, so a save succeeds only when
 * a later load would agree.
 */
#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <climits>
#include <optional>

namespace kestrun::ui {
namespace {

// The only valid content is far shorter, so this cap only bounds how much is read.
constexpr qint64 kMaxFileSize = 16384;
const QByteArray kCopiesOffLine = QByteArrayLiteral("keep_downloaded_copies=0\n");

// Qt's name for %APPDATA%\<application>; on Linux its counterpart is $XDG_CONFIG_HOME.
#ifdef _WIN32
constexpr QStandardPaths::StandardLocation kRoamingLocation = QStandardPaths::AppDataLocation;
#else
constexpr QStandardPaths::StandardLocation kRoamingLocation = QStandardPaths::AppConfigLocation;
#endif

// The file may hold «Не хранить»: a file that cannot be read keeps nothing.
SettingsLoadResult failed(const std::string& error)
{
    return { kSettingsFailed, Settings { false }, error };
}

// The text form of bytes that are UTF-8 exactly as Qt would write them back,
// with no NUL.
std::optional<QString> exactUtf8(const QByteArray& bytes)
{
    // The INT_MAX test keeps the size within the range this conversion is used for.
    if (bytes.contains('\0') || bytes.size() > INT_MAX)
        return std::nullopt;
    QString text = QString::fromUtf8(bytes);
    // fromUtf8 replaces invalid sequences, so the round trip catches them. For example, a lone
    // 0xFF byte becomes U+FFFD, which encodes back as three different bytes.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

std::optional<QString> exactUtf8(const std::string& bytes)
{
    return exactUtf8(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// CR LF pairs become LF; a lone CR or a mix of both endings fails.
std::optional<QByteArray> normalizeLineEndings(const QByteArray& raw)
{
    QByteArray normalized;
    normalized.reserve(raw.size());
    // These flags record which ending has been seen. "a\r\nb\n" sets both and fails.
    bool crLf = false;
    bool bareLf = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c == '\r') {
            // A CR at the end, or one followed by anything but LF, fails.
            if (i + 1 >= raw.size() || raw.at(i + 1) != '\n')
                return std::nullopt;
            normalized.append('\n');
            crLf = true;
            // Skips the LF that was already emitted for this pair.
            ++i;
            continue;
        }
        if (c == '\n')
            bareLf = true;
        normalized.append(c);
    }
    if (crLf && bareLf)
        return std::nullopt;
    return normalized;
}

bool ensureParentDirectory(const QString& path, std::string* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also creates any missing parent folders.
    if (QDir(folder).exists() || QDir().mkpath(folder))
        return true;
    if (error)
        *error = "Не удалось создать личную папку настроек.";
    return false;
}

QByteArray formatSettingsTextWithStored(const Settings& settings)
{
    // The defaults format to empty text, which the save turns into removing the file.
    return settings.keepDownloadedCopies ? QByteArray() : kCopiesOffLine;
}

std::optional<Settings> parseSettingsText(const QByteArray& normalized)
{
    // Only the exact line is accepted. Any other text, including extra lines or spaces, is
    // refused.
    if (normalized == kCopiesOffLine)
        return Settings { false };
    return std::nullopt;
}

SettingsLoadResult loadAtQtPath(const QString& path)
{
    const QFileInfo info(path);
    // Tested before exists, because exists follows links, and a dangling link would otherwise look
    // like a missing file.
    if (info.isSymLink())
        return failed("Вместо файла настроек найдена ссылка.");
    // This default result is the missing state that removeSettingsFile expects after a delete.
    if (!info.exists())
        return {};
    if (!info.isFile())
        return failed("Вместо файла настроек найден не файл.");
    // These metadata checks are repeated on the bytes actually read, because the file may change
    // after they run.
    if (info.size() < 1)
        return failed("Файл настроек пуст.");
    if (info.size() > kMaxFileSize)
        return failed("Файл настроек слишком велик.");

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed("Не удалось прочитать файл настроек: " + file.errorString().toStdString());
    // One byte past the limit is enough to tell a file that grew meanwhile.
    const QByteArray raw = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return failed("Не удалось дочитать файл настроек: " + file.errorString().toStdString());
    if (raw.isEmpty())
        return failed("Файл настроек пуст.");
    if (raw.size() > kMaxFileSize)
        return failed("Файл настроек слишком велик.");
    if (!exactUtf8(raw))
        return failed("Файл настроек содержит неверный UTF-8.");

    const std::optional<QByteArray> normalized = normalizeLineEndings(raw);
    if (!normalized)
        return failed("Файл настроек имеет неверную структуру.");
    const std::optional<Settings> settings = parseSettingsText(*normalized);
    if (!settings)
        return failed("Файл настроек имеет неверную структуру.");
    // Compared with the normalized text. "keep_downloaded_copies=0\r\n" normalizes to the LF line,
    // parses, formats back equal, and loads.
    if (formatSettingsTextWithStored(*settings) != *normalized)
        return failed("Файл настроек записан неоднозначно или повреждён.");
    return { kSettingsLoaded, *settings, {} };
}

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Stores the defaults as the absence of the file.
bool removeSettingsFile(const QString& path, std::string* error)
{
    QFile file(path);
    // A file that is already absent counts as removed.
    if (file.exists() && !file.remove())
        return fail(error, "Не удалось удалить файл настроек: " + file.errorString().toStdString());
    // Reading back confirms the absence. A link or folder found at the path fails here.
    const SettingsLoadResult readBack = loadAtQtPath(path);
    if (readBack.status == kSettingsMissing)
        return true;
    return fail(error, readBack.error.empty() ? "Сохранённые настройки не прошли проверку." : readBack.error);
}

} // namespace

std::string defaultSettingsPath()
{
    // Qt returns an empty string when it cannot determine the location.
    const QString folder = QStandardPaths::writableLocation(kRoamingLocation);
    if (folder.isEmpty())
        return {};
    return (QDir(folder).filePath(QStringLiteral("settings"))).toStdString();
}

SettingsLoadResult loadSettingsStore()
{
    // The round-trip check ensures the QString names exactly the same bytes as the UTF-8 path.
    const std::optional<QString> path = exactUtf8(defaultSettingsPath());
    if (!path || path->isEmpty())
        return failed("Постоянный путь настроек не определён.");
    std::string error;
    // The folder is created even when loading, and the load fails if it cannot be made.
    if (!ensureParentDirectory(*path, &error))
        return failed(error);
    return loadAtQtPath(*path);
}

bool saveSettingsStore(const Settings& settings, std::string* error)
{
    return saveSettingsStoreAtPath(defaultSettingsPath(), settings, error);
}

bool saveSettingsStoreAtPath(const std::string& path, const Settings& settings, std::string* error)
{
    // Cleared first, so a true result always leaves an empty error.
    if (error)
        error->clear();
    const std::optional<QString> qtPath = exactUtf8(path);
    if (!qtPath || qtPath->isEmpty())
        return fail(error, "Постоянный путь настроек не определён.");
    if (!ensureParentDirectory(*qtPath, error))
        return false;
    const QFileInfo info(*qtPath);
    // A link or folder at the path is never replaced.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return fail(error, "Путь настроек занят ссылкой или не является файлом.");

    const QByteArray text = formatSettingsTextWithStored(settings);
    if (text.isEmpty())
        return removeSettingsFile(*qtPath, error);

    QSaveFile file(*qtPath);
    // Never write into the old file in place: it is replaced whole or not at all.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, "Не удалось открыть атомарный файл настроек: " + file.errorString().toStdString());
    // Owner-only permissions are set on the temporary file before it replaces the old one.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text) != text.size() || !file.flush()) {
        // The reason is taken before cancelWriting, which discards the temporary file and leaves
        // the old one as it was.
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        return fail(error, "Не удалось полностью записать настройки: " + reason);
    }
    // commit replaces the old file with the temporary one in one step.
    if (!file.commit())
        return fail(error, "Не удалось атомарно сохранить настройки: " + file.errorString().toStdString());

    // The save counts only when the loader accepts what was written.
    const SettingsLoadResult readBack = loadAtQtPath(*qtPath);
    if (readBack.status != kSettingsLoaded)
        return fail(error, readBack.error.empty() ? "Сохранённые настройки не прошли проверку." : readBack.error);
    return true;
}

} // namespace kestrun::ui
