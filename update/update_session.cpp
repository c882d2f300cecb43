/*
 * Checks for a signed update offer and downloads its ZIP for the session's owner.
 * inspectUpdateManifest parses the server's JSON envelope, verifies the Ed25519 signature over the
 * decoded payload, and validates each signed field before returning an UpdateCheck. UpdateSession
 * runs one request at a time in the Checking or Downloading state. beginRequest starts the reply
 * and the deadline. readAvailable streams bytes into the manifest buffer, or into a QSaveFile
 * while hashing them. requestFinished then hands off to finishCheck or finishDownload. Failures go
 * through fail, and ends go through announceEnd, which emit changed and pair the earlier
 * busyChanged(true) with busyChanged(false). A download needs a prior check whose result was
 * Newer.
 */
#include "update/update_session.h"

#include "platform/ed25519.h"
#include "platform/service_addresses.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <limits>
#include <span>

namespace kestrun::ui {
namespace {

// Upper bound on the envelope, applied both while reading (readAvailable) and again in
// inspectUpdateManifest: 262144 bytes, i.e. 256 KiB.
constexpr qsizetype kMaxManifestBytes = 262144;
// Largest archive_size a manifest may declare (1 GiB); the download itself is then held to the
// declared size, not to this bound.
constexpr qint64 kMaxArchiveBytes = 1073741824;
constexpr int kMaxReleaseNotes = 64;
constexpr int kMaxReleaseNoteLength = 2000;
// Each read takes at most this many bytes, so one oversized chunk is caught by the size check
// before it is buffered or written.
constexpr qint64 kReadChunkBytes = 65536;
constexpr qint64 kReplyBufferBytes = 131072;

// Appended to the service base address by serviceUrl, so a moved service server also moves the
// manifest.
const char* const kManifestPath = "/v1/app-updates/windows";
// Decimal build number the server sends with a download; restartIfServerMovedOn compares it to the
// manifest's build.
const char* const kReleaseBuildHeader = "X-Kestrun-Release-Build";

// Function-local static set only through detail::setTrustedUpdateKeyForTests; while empty,
// sessions use kUpdatePublicKeyBase64.
QByteArray& trustedKeyOverride()
{
    static QByteArray key;
    return key;
}

// Null until detail::setSystemVersionForTests sets it; while null, sessions ask the running
// system.
QVersionNumber& systemVersionOverride()
{
    static QVersionNumber version;
    return version;
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

UpdateCheck rejected(const char* message)
{
    UpdateCheck check;
    check.type = UpdateCheck::Rejected;
    check.message = message;
    return check;
}

// Exactly one unpadded and one correctly padded text is accepted for each
// byte string: no blanks, no line breaks, no letters of the other alphabet,
// no stray bits in the last character. Empty means failure.
QByteArray decodeCanonicalBase64(const QString& text, bool urlAlphabet)
{
    if (text.isEmpty())
        return {};
    const QByteArray ascii = text.toUtf8();
    if (ascii != text.toLatin1())
        return {};
    qsizetype padding = 0;
    while (padding < ascii.size() && ascii.at(ascii.size() - 1 - padding) == '=')
        ++padding;
    if (padding > 2 || (padding > 0 && ascii.size() % 4 != 0))
        return {};

    const QByteArray::Base64Options alphabet = urlAlphabet ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(ascii, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    if (decoded.decoded.toBase64(alphabet | QByteArray::OmitTrailingEquals) != ascii.left(ascii.size() - padding))
        return {};
    return decoded.decoded;
}

// Rejects C0 controls, DEL and the C1 range, which also covers line breaks and tabs.
bool hasControlCharacter(const QString& value)
{
    return std::any_of(value.begin(), value.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F);
    });
}

// A non-empty string of at most maxLength UTF-16 units without control
// characters.
bool textField(const QJsonObject& object, const char* key, int maxLength, QString* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return false;
    const QString string = value.toString();
    if (string.isEmpty() || string.size() > maxLength || hasControlCharacter(string))
        return false;
    *out = string;
    return true;
}

// A JSON number with an integral value that fits 64 bits and is above 0.
bool integerField(const QJsonObject& object, const char* key, qint64* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    constexpr qint64 notIntegral = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(notIntegral);
    if (number <= 0)
        return false;
    *out = number;
    return true;
}

// Accepts only https on the canonical host with the default or 443 port, with no user info or
// fragment, and a path ending in .zip in any case.
bool isArchiveAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https")
        && url.host(QUrl::FullyDecoded) == QLatin1String(kUpdateCanonicalHost)
        && (url.port() == -1 || url.port() == 443) && url.userInfo().isEmpty() && !url.hasFragment()
        && url.path(QUrl::FullyDecoded).endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

std::span<const unsigned char> bytesOf(const QByteArray& bytes)
{
    return { reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()) };
}

QUrl serviceUrl(const QString& pathAndQuery)
{
    return QUrl(QString::fromStdString(serviceBaseUrl()) + pathAndQuery, QUrl::StrictMode);
}

// The signed address names the canonical host. When the service server has
// been moved (KESTRUN_SERVICE_URL), its archives move with it: path and query
// stay as signed, and the archive is still checked against the manifest.
QUrl archiveUrl(const std::string& signedAddress)
{
    const QUrl url(QString::fromStdString(signedAddress), QUrl::StrictMode);
    QString pathAndQuery = url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        pathAndQuery += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return serviceUrl(pathAndQuery);
}

QVersionNumber runningWindowsVersion()
{
#ifdef Q_OS_WIN
    const QOperatingSystemVersion running = QOperatingSystemVersion::current();
    return QVersionNumber(running.majorVersion(), running.minorVersion(), running.microVersion());
#else
    // The Linux build stands in for a current Windows 11.
    return QVersionNumber(10, 0, 22631);
#endif
}

} // namespace

// The signature field alone decides whether anything is offered: absent, null or an empty string
// yields NotOffered without any verification. Otherwise the payload and signature are decoded in
// the URL-safe alphabet and the key in the standard one. Only after the signature verifies is the
// payload parsed, so unsigned JSON never reaches the field checks. The result is Newer or NotNewer
// from isNewerBuild, and Rejected otherwise.
UpdateCheck inspectUpdateManifest(const QByteArray& body, qint64 currentBuild, const QByteArray& publicKeyBase64)
{
    if (body.isEmpty() || body.size() > kMaxManifestBytes)
        return rejected("Ответ об обновлении пуст или превышает допустимый размер.");

    QJsonParseError parseError;
    const QJsonDocument envelope = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !envelope.isObject())
        return rejected("Сервер вернул повреждённое описание обновления.");

    const QJsonObject fields = envelope.object();
    const QJsonValue signatureValue = fields.value(QLatin1String("signature"));
    const bool offersNothing = signatureValue.isUndefined() || signatureValue.isNull()
        || (signatureValue.isString() && signatureValue.toString().isEmpty());
    if (offersNothing) {
        UpdateCheck check;
        check.type = UpdateCheck::NotOffered;
        check.message = explainUpdate(check);
        return check;
    }
    const QJsonValue payloadValue = fields.value(QLatin1String("signed_payload"));
    if (!signatureValue.isString() || !payloadValue.isString())
        return rejected("Подпись обновления имеет неверный формат.");

    const QByteArray payload = decodeCanonicalBase64(payloadValue.toString(), true);
    const QByteArray signature = decodeCanonicalBase64(signatureValue.toString(), true);
    const QByteArray key = decodeCanonicalBase64(QString::fromLatin1(publicKeyBase64), false);
    // The signature must decode to exactly 64 bytes and the key to exactly 32;
    // decodeCanonicalBase64 returns empty on any bad text, which these size tests also reject.
    if (payload.isEmpty() || signature.size() != 64 || key.size() != 32
        || !ed25519Verify(bytesOf(signature), bytesOf(payload), bytesOf(key)))
        return rejected("Подпись обновления не прошла проверку. Загрузка заблокирована.");

    const QJsonDocument payloadDocument = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !payloadDocument.isObject())
        return rejected("Подписанное описание обновления повреждено.");
    const QJsonObject payloadFields = payloadDocument.object();

    qint64 manifestVersion = 0;
    QString platform;
    QString latestVersion;
    QString downloadUrl;
    QString sha256;
    QString minimumSystemVersion;
    qint64 build = 0;
    qint64 archiveSize = 0;
    qint64 publishedAt = 0;
    // Static, so each pattern is compiled once and shared by all calls.
    static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    static const QRegularExpression systemVersion(QStringLiteral("^[0-9]+(?:\\.[0-9]+){0,2}$"));
    // The chain stops at the first failing test, and each test only reads fields already filled
    // in. manifest_version must be 1 and platform must be "windows". The digest may arrive in
    // either case; it is lower-cased below to match the hex that finishDownload computes.
    const bool fieldsHold = integerField(payloadFields, "manifest_version", &manifestVersion) && manifestVersion == 1
        && textField(payloadFields, "platform", 32, &platform) && platform == QLatin1String("windows")
        && textField(payloadFields, "latest_version", 64, &latestVersion)
        && textField(payloadFields, "download_url", 2048, &downloadUrl)
        && textField(payloadFields, "sha256", 64, &sha256)
        && textField(payloadFields, "minimum_system_version", 32, &minimumSystemVersion)
        && integerField(payloadFields, "build", &build) && integerField(payloadFields, "archive_size", &archiveSize)
        && archiveSize <= kMaxArchiveBytes && integerField(payloadFields, "published_at", &publishedAt)
        && hexDigest.match(sha256).hasMatch() && systemVersion.match(minimumSystemVersion).hasMatch()
        && isArchiveAddress(downloadUrl);
    if (!fieldsHold)
        return rejected("Подписанное описание содержит неподходящие параметры Windows-обновления.");

    const QJsonValue notesValue = payloadFields.value(QLatin1String("release_notes"));
    // An empty array is accepted. Each note is limited only by count and length, not by the
    // control-character test used for the other text fields.
    const QJsonArray notes = notesValue.toArray();
    if (!notesValue.isArray() || notes.size() > kMaxReleaseNotes)
        return rejected("Список изменений обновления повреждён.");
    std::vector<std::string> releaseNotes;
    for (const QJsonValue& note : notes) {
        if (!note.isString() || note.toString().size() > kMaxReleaseNoteLength)
            return rejected("Список изменений обновления повреждён.");
        releaseNotes.push_back(note.toString().toStdString());
    }

    UpdateCheck check;
    check.manifest = UpdateManifest { "windows", latestVersion.toStdString(), build, downloadUrl.toStdString(),
        sha256.toLower().toStdString(), archiveSize, std::move(releaseNotes), minimumSystemVersion.toStdString(),
        publishedAt };
    check.type = isNewerBuild(build, currentBuild) ? UpdateCheck::Newer : UpdateCheck::NotNewer;
    check.message = explainUpdate(check);
    return check;
}

// The test overrides are read here once, so changing them later does not affect a session that
// already exists. The deadline fails whatever request is running when it fires.
UpdateSession::UpdateSession(qint64 currentBuild, QObject* parent)
    : QObject(parent)
    , m_currentBuild(currentBuild)
    , m_publicKeyBase64(trustedKeyOverride().isEmpty() ? QByteArray(kUpdatePublicKeyBase64) : trustedKeyOverride())
    , m_manager(new QNetworkAccessManager(this))
    , m_systemVersion(systemVersionOverride().isNull() ? runningWindowsVersion() : systemVersionOverride())
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
        [this] { fail(text("Время ожидания обновления истекло. Проверьте интернет и повторите попытку.")); });
}

UpdateSession::~UpdateSession()
{
    releaseReply();
    dropSaveFile();
}

bool UpdateSession::check()
{
    // Returns false while a request runs, so an owner cannot start two at once. After a check
    // starts, canDownload stays false until finishCheck sees a Newer offer.
    if (isBusy())
        return false;
    // The last download's file is no longer kept for anything.
    m_heldTarget = {};
    m_targetHadFile = false;
    beginCheck(text("Проверяю обновления…"));
    return true;
}

bool UpdateSession::download(const QString& path)
{
    // Each user call to download allows one automatic restart; the restart itself goes through
    // startDownload, so the flag stays set for that call.
    m_restartedOnce = false;
    return startDownload(path);
}

void UpdateSession::cancel()
{
    if (isBusy())
        fail(keptFileText("Операция отменена. Прежний файл обновления сохранён.", "Операция отменена."));
}

bool UpdateSession::isBusy() const
{
    return m_state == State::Checking || m_state == State::Downloading;
}

bool UpdateSession::canDownload() const
{
    // A Saved session needs a new check before it can download again.
    return m_downloadAllowed && m_manifest && !isBusy() && m_state != State::Saved;
}

void UpdateSession::setTimeouts(int checkTimeoutMs, int downloadTimeoutMs)
{
    m_checkTimeoutMs = checkTimeoutMs;
    m_downloadTimeoutMs = downloadTimeoutMs;
}

void UpdateSession::setSystemVersion(const QVersionNumber& version)
{
    m_systemVersion = version;
}

// Forgets the held offer and asks for the manifest anew.
void UpdateSession::beginCheck(const QString& message)
{
    m_manifest.reset();
    m_downloadAllowed = false;
    m_savedPath.clear();
    m_body.clear();
    m_message = message;
    beginRequest(serviceUrl(QLatin1String(kManifestPath)), State::Checking);
}

void UpdateSession::beginRequest(const QUrl& url, State state)
{
    // Resetting the byte count here keeps readAvailable's limit per request, including a restarted
    // one.
    m_state = state;
    m_receivedBytes = 0;
    const int timeoutMs = state == State::Checking ? m_checkTimeoutMs : m_downloadTimeoutMs;

    QNetworkRequest request(url);
    // With manual redirects, a 3xx reaches requestFinished as an unanswered request and is
    // refused, so no other host is ever followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Identity encoding keeps the counted and hashed bytes equal to the archive the manifest
    // describes.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("User-Agent", "Kestrun-Windows-Updater");
    request.setTransferTimeout(timeoutMs);

    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(kReplyBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateSession::readAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateSession::requestFinished);
    // The transfer time-out ends a silent request; the deadline ends any
    // request that long after its start, however steadily data flows.
    m_deadline.start(timeoutMs);

    emit changed();
    emit busyChanged(true);
}

bool UpdateSession::startDownload(const QString& path)
{
    // Starting a download needs a Newer manifest that is still held and a session that is neither
    // busy nor Saved.
    if (!canDownload())
        return false;
    // A bad path, or a save file that will not open, fails while the session is not busy, so fail
    // emits only changed.
    if (path.isEmpty() || QFileInfo(path).isRelative() || !path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
        fail(text("Выберите полный путь к ZIP-архиву обновления."));
        return false;
    }
    // Held before any file is made there, and before looking: the clean-up
    // cannot take the earlier file between the look and the hold.
    m_heldTarget = kestrun::HeldDownload(path.toStdString());
    m_targetHadFile = QFileInfo::exists(path);
    dropSaveFile();
    m_saveFile = new QSaveFile(path);
    // Without the direct-write fallback, content reaches the chosen path only through commit's
    // rename, never by partial writes into it.
    m_saveFile->setDirectWriteFallback(false);
    if (!m_saveFile->open(QIODevice::WriteOnly)) {
        fail(text("Не удалось открыть файл для сохранения. Проверьте выбранную папку и свободное место."));
        return false;
    }
    m_savedPath.clear();
    m_archiveHash.reset();
    m_headerChecked = false;
    m_message = text("Скачиваю ZIP и проверяю его содержимое…");
    beginRequest(archiveUrl(m_manifest->download_url), State::Downloading);
    return true;
}

void UpdateSession::readAvailable()
{
    // The first data of a download shows the response headers, so the build check runs before any
    // byte is written.
    if (restartIfServerMovedOn())
        return;
    // fail releases the reply, so m_reply is tested on every pass. Example: with archive_size 1000
    // and 900 bytes received, a 200-byte chunk makes 1100 and fails before it is written.
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(kReadChunkBytes);
        if (chunk.isEmpty())
            break;
        const qint64 limit = m_state == State::Checking ? kMaxManifestBytes : m_manifest->archive_size;
        if (m_receivedBytes + chunk.size() > limit) {
            fail(keptFileText("Ответ превышает объявленный размер. Загрузка отменена, прежний файл сохранён.",
                "Ответ превышает объявленный размер. Загрузка отменена."));
            return;
        }
        m_receivedBytes += chunk.size();
        if (m_state == State::Checking) {
            m_body.append(chunk);
            continue;
        }
        if (m_saveFile->write(chunk) != chunk.size()) {
            fail(keptFileText("Не удалось записать ZIP. Проверьте свободное место. Прежний файл сохранён.",
                "Не удалось записать ZIP. Проверьте свободное место."));
            return;
        }
        m_archiveHash.addData(chunk);
    }
    emit changed();
}

// Once per download request: a release build header that names another
// build than the manifest means the server moved on while the window was
// open. The download is then re-checked and, the first time in one
// download() call, resumed into the same path.
bool UpdateSession::restartIfServerMovedOn()
{
    // m_headerChecked is reset by startDownload, so the header is examined once per download
    // request. A missing or non-numeric header never restarts.
    if (m_state != State::Downloading || m_headerChecked || !m_reply || !m_manifest)
        return false;
    m_headerChecked = true;
    bool isNumber = false;
    const qint64 serverBuild = m_reply->rawHeader(kReleaseBuildHeader).trimmed().toLongLong(&isNumber, 10);
    if (!isNumber || serverBuild == m_manifest->build)
        return false;

    const QString target = m_saveFile ? m_saveFile->fileName() : QString();
    // The save file is dropped without commit, so the chosen path keeps whatever it held before.
    releaseReply();
    dropSaveFile();
    if (m_restartedOnce || target.isEmpty()) {
        fail(keptFileText("Сборка на сервере снова сменилась во время загрузки. Прежний файл сохранён, нажмите "
                          "«Проверить обновления» ещё раз.",
            "Сборка на сервере снова сменилась во время загрузки. Нажмите «Проверить обновления» ещё раз."));
        return true;
    }
    // beginCheck clears the held manifest, so the resumed download uses the newly checked one;
    // finishCheck picks up m_pendingPath.
    m_restartedOnce = true;
    m_pendingPath = target;
    beginCheck(text("Пока окно было открыто, вышла сборка %1. Проверяю её описание…").arg(serverBuild));
    return true;
}

void UpdateSession::requestFinished()
{
    QNetworkReply* const reply = m_reply;
    if (!reply)
        return;
    // Draining first lets the size limit and the header check see the last bytes before the status
    // is judged.
    readAvailable();
    // Draining may have failed the request or restarted it.
    if (m_reply != reply)
        return;

    // A reply without an HTTP status gives 0 here and counts as not answered.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool answered = status == 200 && reply->error() == QNetworkReply::NoError;
    // Covers a download whose body never raised readyRead, so the header has not been checked yet.
    if (answered && restartIfServerMovedOn())
        return;
    if (!answered) {
        if (status >= 300 && status <= 399)
            fail(text("Сервер предложил другой адрес. Переход заблокирован; повторите проверку позже."));
        else
            fail(text("Не удалось получить обновление с сервера. Проверьте подключение и повторите попытку."));
        return;
    }
    if (m_state == State::Downloading)
        finishDownload();
    else
        finishCheck();
}

void UpdateSession::finishDownload()
{
    // Requires the exact declared size and a lower-case hex SHA-256 equal to the manifest's
    // digest, which inspectUpdateManifest lower-cased.
    const bool matches = m_saveFile && m_receivedBytes == m_manifest->archive_size
        && m_archiveHash.result().toHex() == QByteArray::fromStdString(m_manifest->sha256);
    if (!matches) {
        fail(keptFileText("Размер или SHA-256 архива не совпал с подписанным описанием. Прежний файл сохранён.",
            "Размер или SHA-256 архива не совпал с подписанным описанием."));
        return;
    }
    const QString path = m_saveFile->fileName();
    // commit replaces the target only now; if it fails, fail drops the save file and the earlier
    // file stays.
    if (!m_saveFile->commit()) {
        fail(keptFileText("Не удалось атомарно сохранить проверенный ZIP. Прежний файл сохранён.",
            "Не удалось атомарно сохранить проверенный ZIP."));
        return;
    }
    delete m_saveFile;
    m_saveFile = nullptr;
    releaseReply();
    m_savedPath = path;
    m_state = State::Saved;
    m_message = text("ZIP сохранён. Подпись описания, размер и SHA-256 проверены.");
    announceEnd();
}

void UpdateSession::finishCheck()
{
    // Runs for both a user check and a restart's re-check; a Rejected result leaves m_manifest
    // empty and the state Failed.
    const UpdateCheck check = inspectUpdateManifest(m_body, m_currentBuild, m_publicKeyBase64);
    releaseReply();
    m_body.clear();
    m_message = QString::fromStdString(check.message);
    m_manifest = check.manifest;
    m_downloadAllowed = check.type == UpdateCheck::Newer;

    bool systemTooOld = false;
    // Example: a minimum of "10.0.22000" against a running 10.0.19045 compares lower, so the offer
    // is kept but cannot be downloaded, and the state becomes Failed.
    if (m_downloadAllowed
        && m_systemVersion < QVersionNumber::fromString(QString::fromStdString(m_manifest->minimum_system_version))) {
        systemTooOld = true;
        m_downloadAllowed = false;
        m_message = text("Эта версия требует Windows %1 или новее.")
                        .arg(QString::fromStdString(m_manifest->minimum_system_version));
    }
    switch (check.type) {
    case UpdateCheck::Newer:
        m_state = systemTooOld ? State::Failed : State::Available;
        break;
    case UpdateCheck::NotNewer:
        m_state = State::Current;
        break;
    case UpdateCheck::NotOffered:
        m_state = State::NotOffered;
        break;
    default:
        m_state = State::Failed;
        break;
    }

    // The pending path is cleared before use, so a restart continues at most once. If
    // startDownload fails on the path or the file, its own fail emits changed, and announceEnd
    // below still sends busyChanged(false).
    const QString pending = m_pendingPath;
    m_pendingPath.clear();
    if (m_state == State::Available && !pending.isEmpty() && startDownload(pending))
        return;
    announceEnd();
}

// A failure may say that the earlier file is kept only when there was one.
QString UpdateSession::keptFileText(const char* withEarlierFile, const char* withoutEarlierFile) const
{
    return text(m_targetHadFile ? withEarlierFile : withoutEarlierFile);
}

void UpdateSession::fail(const QString& reason)
{
    // busyChanged(false) is emitted only when a request was running, so it always pairs with an
    // earlier busyChanged(true).
    const bool wasBusy = isBusy();
    releaseReply();
    dropSaveFile();
    m_body.clear();
    m_state = State::Failed;
    m_message = reason;
    if (wasBusy) {
        announceEnd();
        return;
    }
    emit changed();
}

// An owner may start the next request from its changed() handler; then no
// request has ended as far as busyChanged() is concerned.
void UpdateSession::announceEnd()
{
    emit changed();
    if (!isBusy())
        emit busyChanged(false);
}

// Connections go first, so that aborting can never re-enter the handlers.
void UpdateSession::releaseReply()
{
    m_deadline.stop();
    QNetworkReply* const reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (!reply->isFinished())
        reply->abort();
    // deleteLater, not delete: releaseReply can run inside the reply's own finished or readyRead
    // handler.
    reply->deleteLater();
}

// Without a commit the target keeps its old content and the temporary file
// beside it goes.
void UpdateSession::dropSaveFile()
{
    if (!m_saveFile)
        return;
    m_saveFile->cancelWriting();
    delete m_saveFile;
    m_saveFile = nullptr;
}

// Takes effect only for sessions constructed afterwards; an empty key restores the built-in one.
void detail::setTrustedUpdateKeyForTests(const QByteArray& publicKeyBase64)
{
    trustedKeyOverride() = publicKeyBase64;
}

// Like the key override, this is read only by the constructor; setSystemVersion changes an
// existing session instead.
void detail::setSystemVersionForTests(const QVersionNumber& version)
{
    systemVersionOverride() = version;
}

} // namespace kestrun::ui
