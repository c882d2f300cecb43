/*
 * Handles the catalogue's App Store icons. It builds lookup addresses for Store IDs in one
 * storefront and parses replies into 128x128 PNG addresses. It keeps a JSON record of Store IDs
 * whose search found nothing, and reads cached files from the per-user artwork folder into rounded
 * 64-pixel icons. Until one is cached, a placeholder is drawn with a hue hashed from the seed, or
 * the name, and the name's initial. The misses record and every cached icon share the folder given
 * by artworkCacheDirectory.
 */
#include "catalog/app_artwork.h"

#include "catalog/placeholder_icon_engine.h"
#include "platform/service_addresses.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrun::ui {
namespace {

// Drawn icons keep their source resolution up to this size; the table
// scales them down smoothly.
constexpr int kIconSide = 64;

// Lives beside the cached icons, so the folder saveArtworkMisses creates is its own folder too.
QString missesPath()
{
    return QDir(artworkCacheDirectory()).filePath(QStringLiteral("misses.json"));
}

// A JSON number cut to 64 bits; anything else, and NaN, is 0.
qint64 cutToInt64(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return 0;
    // As a double this literal is 2^63, so values at or above it would overflow the cast; 1e19
    // becomes the maximum.
    if (number >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    // -2^63 is exact as a double, so only values below the range are clamped.
    if (number <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

qreal cornerRadius(int size)
{
    return 0.25 * size;
}

QPainterPath roundedSquare(int size)
{
    QPainterPath path;
    // The half-pixel inset keeps a 1-pixel pen's stroke inside the pixmap; the radius is a quarter
    // of the side, 16 for 64.
    path.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), cornerRadius(size), cornerRadius(size));
    return path;
}

// Apps withdrawn from the App Store, which the lookup no longer finds: their
// icons stay on Apple's artwork host. An address is written here once it has
// been copied from there; until then the app goes through the lookup.
struct CuratedArtwork {
    qint64 storeId;
    const char* path; // below the artwork host, ending in "/512x512bb.jpg"
};

constexpr CuratedArtwork kCuratedArtwork[] = {
    { 353127685, "" },
    { 417281773, "" },
    { 455705533, "" },
    { 481627348, "" },
    { 511310430, "" },
    { 520797969, "" },
    { 564177498, "" },
    { 914441415, "" },
    { 1166642457, "" },
    { 1329931637, "" },
    { 1406821874, "" },
    { 1483041733, "" },
    { 1537938420, "" },
    { 1601989299, "" },
    { 1629869891, "" },
    { 1634422317, "" },
    { 6739530834, "" },
    { 6756371742, "" },
};

} // namespace

QString artworkCacheDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("artwork"));
}

QString artworkCachePath(qint64 storeId)
{
    // Store ID 12345 maps to artwork/12345.png.
    return QDir(artworkCacheDirectory()).filePath(QString::number(storeId) + QStringLiteral(".png"));
}

std::vector<std::string> artworkStorefronts()
{
    // Built once; each call returns a copy.
    static const std::vector<std::string> storefronts
        = { "ru", "us", "gb", "kz", "ae", "de", "fr", "ca", "au", "jp", "tr" };
    return storefronts;
}

std::string artworkLookupUrl(const std::vector<qint64>& storeIds, const std::string& country)
{
    std::string ids;
    // {1, 2} in "ru" gives the lookup base followed by /lookup?id=1,2&country=ru&entity=software.
    for (const qint64 id : storeIds) {
        if (!ids.empty())
            ids += ',';
        ids += std::to_string(id);
    }
    return appStoreLookupBaseUrl() + "/lookup?id=" + ids + "&country=" + country + "&entity=software";
}

std::string artworkUrlAt128Png(const std::string& url)
{
    // The size tail, with an optional -N part, must end the URL: .../100x100bb.jpg and
    // .../60x60bb-75.png both become .../128x128bb.png; any other URL comes back as given.
    static const QRegularExpression sizedTail(QStringLiteral("/\\d+x\\d+bb(?:-\\d+)?\\.(?:jpg|jpeg|png|webp)$"));
    QString text = QString::fromStdString(url);
    const QRegularExpressionMatch match = sizedTail.match(text);
    if (!match.hasMatch())
        return url;
    text.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("/128x128bb.png"));
    return text.toStdString();
}

std::optional<std::string> curatedArtworkUrl(qint64 storeId)
{
    // Built on the first call by joining the artwork host's base address with each entry's path;
    // entries without a path are not added.
    static const std::map<qint64, std::string> urls = [] {
        std::map<qint64, std::string> known;
        for (const CuratedArtwork& entry : kCuratedArtwork) {
            if (*entry.path)
                known.emplace(entry.storeId, artworkBaseUrl() + entry.path);
        }
        return known;
    }();
    const auto found = urls.find(storeId);
    return found == urls.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::map<qint64, std::string> parseArtworkLookup(const QByteArray& reply)
{
    std::map<qint64, std::string> icons;
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject())
        return icons;
    const QJsonArray results = document.object().value(QStringLiteral("results")).toArray();
    for (const QJsonValue& element : results) {
        const QJsonObject result = element.toObject();
        // A missing or non-numeric trackId reads as 0, and the result is then dropped.
        const qint64 storeId = cutToInt64(result.value(QStringLiteral("trackId")));
        QString url;
        // The first non-empty of the three sizes is taken, and it is rewritten to 128x128 below.
        for (const QString& key :
            { QStringLiteral("artworkUrl100"), QStringLiteral("artworkUrl512"), QStringLiteral("artworkUrl60") }) {
            url = result.value(key).toString();
            if (!url.isEmpty())
                break;
        }
        // Only positive IDs with https addresses are kept; a repeated ID keeps the later result's
        // URL.
        if (storeId > 0 && url.startsWith(QStringLiteral("https://")))
            icons[storeId] = artworkUrlAt128Png(url.toStdString());
    }
    return icons;
}

std::map<qint64, qint64> loadArtworkMisses()
{
    std::map<qint64, qint64> misses;
    QFile file(missesPath());
    if (!file.open(QIODevice::ReadOnly))
        return misses;
    // Unparsable JSON yields an empty object, so a broken file reads as no misses.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        bool ok = false;
        const qint64 storeId = member.key().toLongLong(&ok, 10);
        // Keys that are not positive decimal numbers are skipped; a value that is not a number is
        // stored as 0.
        if (ok && storeId > 0)
            misses[storeId] = cutToInt64(member.value());
    }
    return misses;
}

void saveArtworkMisses(const std::map<qint64, qint64>& misses)
{
    // Creating the folder first lets the write succeed in a fresh profile; neither result is
    // checked.
    QDir().mkpath(artworkCacheDirectory());
    QJsonObject object;
    for (const auto& [storeId, seconds] : misses)
        object.insert(QString::number(storeId), seconds);
    QFile file(missesPath());
    // Truncate rewrites the whole record, so an ID dropped from the map leaves the file too.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

double placeholderHue(const QString& key)
{
    // Unsigned arithmetic keeps the wrap defined; for "AB" the hash is 65*31+66 = 2081.
    std::uint64_t hash = 0; // wraps like the signed 64-bit hash it stands for
    for (const char32_t code : key.toUcs4())
        hash = hash * 31 + code;
    const auto signedHash = static_cast<std::int64_t>(hash);
    // The signed remainder lies in -254..254 and its absolute value in 0..254, so the hue stays
    // below 1; 2081 % 255 = 41 gives about 0.161.
    return static_cast<double>(std::abs(signedHash % 255)) / 255.0;
}

QString placeholderInitial(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("·");
    // The first code point, so a character outside the Basic Multilingual Plane is not split.
    const char32_t first = trimmed.toUcs4().front();
    return QString::fromUcs4(&first, 1).toUpper();
}

QPixmap placeholderArtwork(const QString& name, const std::string& seed, int size)
{
    // The seed picks only the colour; the letter always comes from the name.
    const QString key = seed.empty() ? name : QString::fromStdString(seed);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QPen(QColor::fromRgba64(0xFFFF, 0xFFFF, 0xFFFF, 0x0F0F), 1, Qt::SolidLine));
    painter.setBrush(QColor::fromHsvF(placeholderHue(key), 0.30, 0.46, 1.0));
    painter.drawPath(roundedSquare(size));

    QFont font = painter.font();
    font.setWeight(QFont::Bold);
    // About 42% of the side, never below 8 px: 64 gives 26 px, and 16 gives 8.
    font.setPixelSize(std::max(8, static_cast<int>(0.42 * size)));
    painter.setFont(font);
    painter.setPen(QColor::fromRgba64(0xFFFF, 0xFFFF, 0xFFFF, 0xEBEB));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, placeholderInitial(name));
    return pixmap;
}

QIcon placeholderIcon(const QString& name, const std::string& seed)
{
    // The QIcon owns the engine, which paints at whatever size is asked for.
    return QIcon(new PlaceholderIconEngine(name, seed));
}

QImage readArtworkImage(const QString& path)
{
    // Icons from the compiled-in list are JPEGs under the same ".png" name.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // size() reads only the header, so a 2048x2048 file is refused before any pixel is decoded; an
    // unknown size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kArtworkPixelLimit || size.height() > kArtworkPixelLimit)
        return QImage();
    return reader.read();
}

QIcon cachedArtworkIcon(qint64 storeId)
{
    const QImage image = readArtworkImage(artworkCachePath(storeId));
    if (image.isNull())
        return QIcon();
    QPixmap rounded(kIconSide, kIconSide);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipPath(roundedSquare(kIconSide));
    // Scaled without keeping the aspect ratio, so a non-square picture is stretched to the square
    // before the clip rounds its corners.
    painter.drawImage(QRect(0, 0, kIconSide, kIconSide),
        image.scaled(kIconSide, kIconSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return artworkIcon(rounded);
}

QIcon artworkIcon(const QPixmap& pixmap)
{
    QIcon icon(pixmap);
    // Giving Selected mode the same pixmap stops Qt from deriving a tinted one.
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

} // namespace kestrun::ui
