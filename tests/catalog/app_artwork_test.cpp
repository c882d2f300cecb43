// App Store artwork: the lookup request and reply, the cache with its
// memory of misses, the placeholder, and the fetch against loopback
// stand-ins for Apple's lookup service and artwork host.

#include "catalog/app_artwork.h"
#include "catalog/artwork_fetch.h"
#include "platform/http.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/loopback_server.h"
#include "tests/support/offline_services.h"
#include "tests/support/scoped_env.h"
#ifndef _WIN32
#include "tests/support/tls_loopback_server.h"
#endif

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace kestrun::ui {
namespace {

// Square when height is 0; otherwise side by height, which lets the tests build shapes such as one
// pixel wider than kArtworkPixelLimit and 2 tall.
QByteArray pngOf(QColor colour, int side = 128, int height = 0)
{
    QImage image(side, height > 0 ? height : side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes any missing parent folders first; a failed open ends this helper through ASSERT_TRUE,
// which returns from the void function.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The lookup base comes from the environment variable, and the path is appended after its trailing
// slash.
TEST(ArtworkLookup, AsksEveryStorefrontForUpTo100Apps)
{
    test::ScopedEnv lookup("KESTRUN_APPSTORE_LOOKUP_URL", "https://lookup.example/");
    EXPECT_EQ(artworkStorefronts(),
        (std::vector<std::string> { "ru", "us", "gb", "kz", "ae", "de", "fr", "ca", "au", "jp", "tr" }));
    // Ids are joined with commas exactly as given: the 64-bit id and even -1 pass through
    // unfiltered.
    EXPECT_EQ(artworkLookupUrl({ 477718890, 6756943388, -1 }, "kz"),
        "https://lookup.example/lookup?id=477718890,6756943388,-1&country=kz&entity=software");
}

TEST(ArtworkLookup, AsksForSmallPngIcons)
{
    // Only a last segment of the form NxNbb (with an optional suffix such as -80) and a jpg, webp
    // or png ending is rewritten to 128x128bb.png; a gif, a name without bb, or a URL with a query
    // is kept as it is.
    const std::pair<std::string, std::string> cases[] = {
        { "https://a.example/x/AppIcon/100x100bb.jpg", "https://a.example/x/AppIcon/128x128bb.png" },
        { "https://a.example/x/512x512bb-80.webp", "https://a.example/x/128x128bb.png" },
        { "https://a.example/x/60x60bb.png", "https://a.example/x/128x128bb.png" },
        { "https://a.example/x/100x100bb.gif", "https://a.example/x/100x100bb.gif" },
        { "https://a.example/x/100x100.jpg", "https://a.example/x/100x100.jpg" },
        { "https://a.example/x/100x100bb.jpg?v=2", "https://a.example/x/100x100bb.jpg?v=2" },
    };
    for (const auto& [url, rewritten] : cases)
        EXPECT_EQ(artworkUrlAt128Png(url), rewritten) << url;
}

TEST(ArtworkLookup, KeepsOnlyUsableResults)
{
    // resultCount says 6 against nine results and is not relied on; trackId 1 comes twice and the
    // later URL wins. An empty artworkUrl100 falls back to artworkUrl512, and artworkUrl60 is used
    // alone. Entries with trackId 0, without a trackId, with http, or with upper-case HTTPS are
    // dropped.
    const QByteArray reply = R"({"resultCount":6,"results":[
        {"trackId":1,"artworkUrl100":"https://a.example/1/100x100bb.jpg"},
        {"trackId":2,"artworkUrl100":"","artworkUrl512":"https://a.example/2/512x512bb.jpg"},
        {"trackId":3,"artworkUrl60":"https://a.example/3/60x60bb.jpg"},
        {"trackId":0,"artworkUrl100":"https://a.example/0/100x100bb.jpg"},
        {"artworkUrl100":"https://a.example/none/100x100bb.jpg"},
        {"trackId":4,"artworkUrl100":"http://a.example/4/100x100bb.jpg"},
        {"trackId":5,"artworkUrl100":"HTTPS://a.example/5/100x100bb.jpg"},
        {"trackId":6756943388,"artworkUrl100":"https://a.example/big/100x100bb.jpg"},
        {"trackId":1,"artworkUrl100":"https://a.example/1b/100x100bb.jpg"}]})";
    const std::map<qint64, std::string> icons = parseArtworkLookup(reply);
    EXPECT_EQ(icons,
        (std::map<qint64, std::string> { { 1, "https://a.example/1b/128x128bb.png" },
            { 2, "https://a.example/2/128x128bb.png" }, { 3, "https://a.example/3/128x128bb.png" },
            { 6756943388, "https://a.example/big/128x128bb.png" } }));
    // An empty reply, an array, a non-array results value, cut-off JSON and an HTML page all give
    // an empty map rather than an error.
    for (const char* broken : { "", "[]", "{\"results\":{}}", "{\"results\":[", "<html>" })
        EXPECT_TRUE(parseArtworkLookup(broken).empty()) << broken;
}

// Gives every cache test private data folders, so cached files and misses never mix between tests.
class ArtworkCacheTest : public ::testing::Test {
protected:
    test::IsolatedFolders m_folders;
};

TEST_F(ArtworkCacheTest, LivesInThePerUserDataFolder)
{
    // Qt's application data: the roaming folder on Windows, the data folder elsewhere.
#ifdef _WIN32
    const std::string data = m_folders.roaming();
#else
    // Qt's application data location on non-Windows systems is the local data folder that
    // IsolatedFolders points at.
    const std::string data = m_folders.local();
#endif
    EXPECT_EQ(artworkCacheDirectory(), QDir(QString::fromStdString(data)).filePath(QStringLiteral("Кеструн/artwork")));
    // Each cached icon is named by its store id plus .png, whatever format the file really holds.
    EXPECT_EQ(QFileInfo(artworkCachePath(6756943388)).fileName(), QStringLiteral("6756943388.png"));
}

TEST_F(ArtworkCacheTest, MissesSurviveARoundTripAndBrokenFilesReadAsEmpty)
{
    // Each miss maps a store id to a time; the values here are plain integers saved and read back.
    const std::map<qint64, qint64> misses = { { 1, 1700000000 }, { 6756943388, 1800000000 } };
    saveArtworkMisses(misses);
    EXPECT_EQ(loadArtworkMisses(), misses);
    QFile file(QDir(artworkCacheDirectory()).filePath(QStringLiteral("misses.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Saved as compact JSON with the ids as string keys, in ascending id order.
    EXPECT_EQ(file.readAll(), QByteArray(R"({"1":1700000000,"6756943388":1800000000})"));
    file.close();

    // Odd entries on disk: ids 0 and -3 and the non-numeric key are dropped, "07" reads as 7, a
    // text value as 0, and 1.9 is truncated to 1.
    writeFile(file.fileName(), R"({"5":10,"0":1,"-3":1,"x":1,"07":2,"8":"text","9":1.9})");
    EXPECT_EQ(loadArtworkMisses(), (std::map<qint64, qint64> { { 5, 10 }, { 7, 2 }, { 8, 0 }, { 9, 1 } }));
    // Unparsable JSON and a missing file both read as no misses at all.
    writeFile(file.fileName(), "{broken");
    EXPECT_TRUE(loadArtworkMisses().empty());
    QFile::remove(file.fileName());
    EXPECT_TRUE(loadArtworkMisses().empty());
}

TEST(Placeholder, TakesItsColourFromTheSeed)
{
    // An empty seed gives hue 0; "a" gives 97/255, its code point reduced mod 255.
    EXPECT_EQ(placeholderHue(QString()), 0.0);
    EXPECT_DOUBLE_EQ(placeholderHue(QStringLiteral("a")), 97.0 / 255.0);
    // 31 * 1046 + 1078 = 33504, 33504 mod 255 = 99 (Cyrillic "жж" by code point).
    EXPECT_DOUBLE_EQ(placeholderHue(QStringLiteral("Жж")), (31.0 * 1046 + 1078 - 131 * 255) / 255.0);
    // Long keys wrap around 64 bits and may turn negative: the hue stays in range.
    for (const QString& key : { QStringLiteral("com.example.a-very-long-bundle-identifier.that-wraps"),
             QString(200, QChar(0x4E2D)), QStringLiteral("🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀") }) {
        // The hash is reduced mod 255 and divided by 255, so any seed, even one whose 64-bit hash
        // turned negative, must land between 0 and 254/255.
        const double hue = placeholderHue(key);
        EXPECT_GE(hue, 0.0);
        EXPECT_LE(hue, 254.0 / 255.0);
    }

    // Two names share the seed ru.bank and one name takes another seed, so the pixels show what
    // the colour depends on.
    const QImage first = placeholderArtwork(QStringLiteral("Альфа"), "ru.bank", 64).toImage();
    const QImage second = placeholderArtwork(QStringLiteral("Бета"), "ru.bank", 64).toImage();
    const QImage other = placeholderArtwork(QStringLiteral("Альфа"), "ru.other", 64).toImage();
    EXPECT_EQ(first.size(), QSize(64, 64));
    // Sampled above the letter, so the pixel shows only the fill colour.
    const QPoint fill(32, 6); // inside the square, above the letter
    EXPECT_EQ(first.pixelColor(fill), second.pixelColor(fill));
    EXPECT_NE(first.pixelColor(fill), other.pixelColor(fill));
    // The fill is the seed's hue at saturation 0.30 and value 0.46; the name plays no part in the
    // colour.
    EXPECT_EQ(
        first.pixelColor(fill).rgb(), QColor::fromHsvF(placeholderHue(QStringLiteral("ru.bank")), 0.30, 0.46).rgb());
    // The top-left pixel lies outside the rounded square and stays fully transparent.
    EXPECT_EQ(first.pixelColor(0, 0).alpha(), 0); // rounded corner
    EXPECT_NE(first, second); // different initials

    // A blank name draws a dot.
    EXPECT_EQ(placeholderArtwork(QString(), "seed", 64).toImage(),
        placeholderArtwork(QStringLiteral("   "), "seed", 64).toImage());
    // A space and a middle dot draw the same dot as a name of spaces only.
    EXPECT_EQ(placeholderArtwork(QStringLiteral(" ·"), "seed", 64).toImage(),
        placeholderArtwork(QStringLiteral("   "), "seed", 64).toImage());
    // Only the first letter is drawn, in upper case: "яндекс" draws the same picture as "Я".
    EXPECT_EQ(placeholderArtwork(QStringLiteral("яндекс"), "seed", 64).toImage(),
        placeholderArtwork(QStringLiteral("Я"), "seed", 64).toImage());
}

// Pixels only: a picture's pixel ratio says how it is laid out, not what it shows.
QImage pixelsOf(QImage image)
{
    // The ratio is reset and the format fixed, so images from pixmaps, QImage and QPainter compare
    // by their pixels alone.
    image.setDevicePixelRatio(1.0);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The placeholder icon is painted when shown, at the size and pixel ratio
// asked, and is the picture placeholderArtwork draws; rows that share a hue
// but not an initial, or an initial but not a hue, never share a picture.
TEST(Placeholder, IconPaintsThePlaceholderAtTheSizeAndRatioAsked)
{
    // The last entry, a blank name with an empty seed, covers the dot drawn with hue 0.
    const struct {
        QString name;
        std::string seed;
    } apps[] = {
        { QStringLiteral("Альфа"), "ru.bank" },
        { QStringLiteral("Бета"), "ru.bank" },
        { QStringLiteral("Альфа"), "ru.other" },
        { QStringLiteral("  "), "" },
    };
    const struct {
        int side;
        qreal ratio;
    } sizes[] = { { 24, 1.0 }, { 24, 2.0 }, { 64, 1.0 }, { 16, 1.5 } };
    for (const auto& app : apps) {
        const QIcon icon = placeholderIcon(app.name, app.seed);
        EXPECT_FALSE(icon.isNull());
        for (const auto& size : sizes) {
            // The pixmap must have side times ratio device pixels, rounded: 24 at 2.0 gives 48.
            const int device = qRound(size.side * size.ratio);
            const QImage expected = pixelsOf(placeholderArtwork(app.name, app.seed, device).toImage());
            const QString where = app.name + QStringLiteral(" %1@%2").arg(size.side).arg(size.ratio);
            // Asked at a logical size and a ratio, as a view does on a high-density screen.
            const QPixmap pixmap = icon.pixmap(QSize(size.side, size.side), size.ratio);
            EXPECT_EQ(pixmap.size(), QSize(device, device)) << where.toStdString();
            EXPECT_EQ(pixmap.devicePixelRatio(), size.ratio) << where.toStdString();
            EXPECT_EQ(pixelsOf(pixmap.toImage()), expected) << where.toStdString();
            // A selected row shows it untinted, and a view paints the same.
            EXPECT_EQ(
                pixelsOf(icon.pixmap(QSize(size.side, size.side), size.ratio, QIcon::Selected).toImage()), expected)
                << where.toStdString();
            // A canvas of device pixels carrying the ratio, so painting at a logical rect fills it
            // exactly as a view would.
            QImage painted(device, device, QImage::Format_ARGB32_Premultiplied);
            painted.setDevicePixelRatio(size.ratio);
            painted.fill(Qt::transparent);
            QPainter painter(&painted);
            icon.paint(&painter, QRect(0, 0, size.side, size.side), Qt::AlignCenter, QIcon::Selected);
            painter.end();
            EXPECT_EQ(pixelsOf(painted), expected) << where.toStdString();
        }
    }
    // Disabled, it is greyed as any other icon is.
    const QIcon icon = placeholderIcon(QStringLiteral("Альфа"), "ru.bank");
    // Reference: a plain QIcon made from the same picture, asked for its disabled look.
    const QImage greyed
        = QIcon(placeholderArtwork(QStringLiteral("Альфа"), "ru.bank", 24)).pixmap(24, 24, QIcon::Disabled).toImage();
    // Shows the disabled look really differs, so the next line's equality is not trivial.
    EXPECT_NE(pixelsOf(greyed), pixelsOf(icon.pixmap(24, 24).toImage()));
    EXPECT_EQ(pixelsOf(icon.pixmap(24, 24, QIcon::Disabled).toImage()), pixelsOf(greyed));
}

TEST_F(ArtworkCacheTest, CachedIconsLoadWhateverTheirFormat)
{
    // No file in the cache gives a null icon rather than a placeholder.
    EXPECT_TRUE(cachedArtworkIcon(1).isNull());
    writeFile(artworkCachePath(1), pngOf(Qt::red));
    QImage jpeg(512, 512, QImage::Format_RGB32);
    jpeg.fill(Qt::blue);
    QByteArray jpegBytes;
    QBuffer buffer(&jpegBytes);
    buffer.open(QIODevice::WriteOnly);
    // A JPEG saved under the .png name checks that the reader goes by the contents, not by the
    // file name.
    ASSERT_TRUE(jpeg.save(&buffer, "JPG"));
    writeFile(artworkCachePath(2), jpegBytes);
    // Bytes that are not an image give a null icon.
    writeFile(artworkCachePath(3), "not an image");
    EXPECT_FALSE(cachedArtworkIcon(1).isNull());
    EXPECT_FALSE(cachedArtworkIcon(2).isNull());
    EXPECT_TRUE(cachedArtworkIcon(3).isNull());
    // A picture too big to decode on the window's thread is no icon.
    writeFile(artworkCachePath(4), pngOf(Qt::red, kArtworkPixelLimit + 1, 2));
    EXPECT_TRUE(cachedArtworkIcon(4).isNull());
    // At 64 pixels the blue middle survives, while the corner is transparent: cached icons also
    // get a rounded corner.
    const QImage icon = cachedArtworkIcon(2).pixmap(64, 64).toImage();
    EXPECT_GT(icon.pixelColor(32, 32).blue(), 200);
    EXPECT_LT(icon.pixelColor(32, 32).red(), 60);
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
}

#ifndef _WIN32
// Apple's two services on one HTTPS loopback server: lookups answer from a
// table per storefront, icons are PNGs (or a size) per path.
class ArtworkFetchTest : public ::testing::Test {
protected:
    // One TLS loopback server plays both the lookup service and the icon host; its CA file is
    // trusted by the HTTP layer, and the lookup URL variable points at it.
    ArtworkFetchTest()
    {
        m_server
            = std::make_unique<test::TlsLoopbackServer>([this](const std::string& request) { return answer(request); });
        detail::setHttpCaFileForTesting(m_server->caFile());
        m_lookup = std::make_unique<test::ScopedEnv>("KESTRUN_APPSTORE_LOOKUP_URL", m_server->url(""));
    }
    // Clears the trusted CA file again, so later tests do not trust this server.
    ~ArtworkFetchTest() override { detail::setHttpCaFileForTesting({}); }

    // Lookup replies name 100x100bb.jpg icons, which the fetch rewrites to 128x128bb.png, so
    // m_icons is keyed by the rewritten path.
    std::string iconUrl(const std::string& name) const { return m_server->url("/icons/" + name + "/100x100bb.jpg"); }

    std::string answer(const std::string& request)
    {
        // The request line is "METHOD target VERSION": the target runs from after the first space
        // to the next one, and a dummy scheme and host make it parse as a URL.
        const std::size_t start = request.find(' ') + 1;
        const QUrl url(QString::fromStdString("https://h" + request.substr(start, request.find(' ', start) - start)));
        // Runs on the server's thread while the test reads paths(), so the request log and tables
        // are touched only under the mutex.
        std::lock_guard lock(m_mutex);
        m_paths.push_back(url.path().toStdString() + (url.hasQuery() ? "?" + url.query().toStdString() : ""));
        if (url.path() == QStringLiteral("/lookup")) {
            const QUrlQuery query(url);
            const std::string country = query.queryItemValue(QStringLiteral("country")).toStdString();
            std::string results;
            // Answers only the ids that the storefront's table lists, each with the icon URL it
            // maps to.
            for (const QString& id : query.queryItemValue(QStringLiteral("id")).split(QLatin1Char(','))) {
                const auto icon = m_storefronts[country].find(id.toLongLong());
                if (icon == m_storefronts[country].end())
                    continue;
                results += (results.empty() ? "" : ",") + std::string(R"({"trackId":)") + id.toStdString()
                    + R"(,"artworkUrl100":")" + icon->second + "\"}";
            }
            // Checked after building the results: a failing storefront gives 500 and an HTML one a
            // page with status 200, whatever ids it knows.
            if (m_failingStorefronts.count(country))
                return test::httpResponse(500, "");
            if (m_htmlStorefronts.count(country))
                return test::httpResponse(200, "<html><body>Service Unavailable</body></html>");
            return test::httpResponse(200, R"({"resultCount":1,"results":[)" + results + "]}");
        }
        // Any other path is an icon, served by exact path or answered with 404.
        const auto icon = m_icons.find(url.path().toStdString());
        if (icon == m_icons.end())
            return test::httpResponse(404, "");
        return test::httpResponse(200, icon->second);
    }

    std::vector<std::string> paths()
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

    // A fixed clock makes every miss the fetch records carry 1800000000.
    ArtworkFetch fetchOf(std::vector<qint64> storeIds, std::vector<qint64>* arrived)
    {
        ArtworkFetch fetch;
        fetch.storeIds = std::move(storeIds);
        fetch.now = [] { return qint64(1800000000); };
        fetch.iconArrived = [arrived](qint64 id) { arrived->push_back(id); };
        return fetch;
    }

    test::IsolatedFolders m_folders;
    test::OfflineServices m_services;
    // The proxy variables are unset so that requests go straight to the loopback server.
    test::ScopedEnv m_proxy { "https_proxy", std::nullopt };
    test::ScopedEnv m_proxyUpper { "HTTPS_PROXY", std::nullopt };
    test::ScopedEnv m_allProxy { "all_proxy", std::nullopt };
    std::mutex m_mutex;
    std::map<std::string, std::map<qint64, std::string>> m_storefronts;
    std::set<std::string> m_failingStorefronts;
    std::set<std::string> m_htmlStorefronts;
    std::map<std::string, std::string> m_icons; // path to body
    std::vector<std::string> m_paths;
    std::unique_ptr<test::TlsLoopbackServer> m_server;
    std::unique_ptr<test::ScopedEnv> m_lookup;
};

// ru knows 11 and 12 but 12's icon is missing (404), us fails with 500, and gb gives 12 an icon;
// 13 is known nowhere.
TEST_F(ArtworkFetchTest, WalksTheStorefrontsUntilEveryIconIsFound)
{
    const std::string png = pngOf(Qt::red).toStdString();
    m_icons["/icons/ru/128x128bb.png"] = png;
    m_icons["/icons/us/128x128bb.png"] = png;
    m_storefronts["ru"] = { { 11, iconUrl("ru") }, { 12, iconUrl("missing") } };
    m_failingStorefronts = { "us" };
    m_storefronts["gb"] = { { 12, iconUrl("us") } };

    std::vector<qint64> arrived;
    runArtworkFetch(fetchOf({ 11, 12, 13 }, &arrived));
    EXPECT_EQ(arrived, (std::vector<qint64> { 11, 12 }));
    EXPECT_TRUE(QFile::exists(artworkCachePath(11)));
    EXPECT_TRUE(QFile::exists(artworkCachePath(12)));
    EXPECT_FALSE(QFile::exists(artworkCachePath(13)));
    // 13 was not found anywhere, yet no miss is recorded, because us never gave an answer.
    EXPECT_TRUE(loadArtworkMisses().empty()) << "us gave no answer about 13";
    // Nothing half-downloaded is left behind.
    EXPECT_EQ(QDir(artworkCacheDirectory()).entryList({ QStringLiteral("*.part") }, QDir::Files).size(), 0);

    const std::vector<std::string> requests = paths();
    // The first storefront is asked for all three ids in one request.
    EXPECT_EQ(requests.front(), "/lookup?id=11,12,13&country=ru&entity=software");
    // Once gb supplied 12 only 13 is left, so each storefront from kz to tr, the last eight of the
    // eleven, is asked for 13 alone.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                  [](const std::string& path) { return path.starts_with("/lookup?id=13&"); }),
        8); // 13 alone, from the fourth storefront to the last
}

TEST_F(ArtworkFetchTest, AsksInBatchesOf100)
{
    // 150 ids in total, more than fit in one lookup request.
    std::vector<qint64> ids;
    for (qint64 id = 1; id <= 150; ++id)
        ids.push_back(id);
    std::vector<qint64> arrived;
    ArtworkFetch fetch = fetchOf(ids, &arrived);
    // Id 1 is already a miss at time 1 and 999 is a miss for an app that is not asked about.
    fetch.misses = { { 1, 1 }, { 999, 5 } };
    runArtworkFetch(fetch);
    const std::vector<std::string> requests = paths();
    // Two requests per storefront, 100 ids and then 50, over 11 storefronts make 22, so every id,
    // 1 included, was asked.
    ASSERT_EQ(requests.size(), 22u);
    EXPECT_EQ(std::count(requests[0].begin(), requests[0].end(), ','), 99);
    EXPECT_TRUE(requests[1].starts_with("/lookup?id=101,"));
    const std::map<qint64, qint64> misses = loadArtworkMisses();
    // The 150 ids nobody knows become misses at the fixed time, renewing id 1's time, and 999
    // keeps its old time: 151 entries.
    EXPECT_EQ(misses.size(), 151u);
    EXPECT_EQ(misses.at(1), 1800000000);
    EXPECT_EQ(misses.at(999), 5);
}

TEST_F(ArtworkFetchTest, AcceptsOnlyPicturesOfOneByteTo2MiBAndUpTo1024Pixels)
{
    // A PNG ends at its last chunk; what trails it only fills the file.
    const std::string png = pngOf(Qt::red).toStdString();
    // The PNG padded with filler bytes to exactly kArtworkFileLimit; the next line goes one byte
    // over.
    m_icons["/icons/exact/128x128bb.png"] = png + std::string(std::size_t(kArtworkFileLimit) - png.size(), 'p');
    m_icons["/icons/over/128x128bb.png"] = png + std::string(std::size_t(kArtworkFileLimit) - png.size() + 1, 'p');
    m_icons["/icons/empty/128x128bb.png"] = "";
    m_icons["/icons/html/128x128bb.png"] = "<html><body>Not Found</body></html>";
    // Exactly at the pixel limit in width is accepted; one pixel more in either direction is
    // refused.
    m_icons["/icons/widest/128x128bb.png"] = pngOf(Qt::blue, kArtworkPixelLimit, 2).toStdString();
    m_icons["/icons/wider/128x128bb.png"] = pngOf(Qt::blue, kArtworkPixelLimit + 1, 2).toStdString();
    m_icons["/icons/taller/128x128bb.png"] = pngOf(Qt::blue, 2, kArtworkPixelLimit + 1).toStdString();
    m_storefronts["ru"] = { { 1, iconUrl("exact") }, { 2, iconUrl("over") }, { 3, iconUrl("empty") },
        { 4, iconUrl("html") }, { 5, iconUrl("widest") }, { 6, iconUrl("wider") }, { 7, iconUrl("taller") } };
    // Older files for 2 and 4 are already cached, and 2 is also an earlier miss.
    writeFile(artworkCachePath(2), "an older icon");
    writeFile(artworkCachePath(4), pngOf(Qt::green));

    std::vector<qint64> arrived;
    ArtworkFetch fetch = fetchOf({ 1, 2, 3, 4, 5, 6, 7 }, &arrived);
    fetch.misses = { { 2, 5 } };
    runArtworkFetch(fetch);
    // Only the exact-size file and the widest picture count as arrived; the oversize, empty, HTML,
    // wider and taller bodies do not.
    EXPECT_EQ(arrived, (std::vector<qint64> { 1, 5 }));
    EXPECT_EQ(QFileInfo(artworkCachePath(1)).size(), kArtworkFileLimit);
    for (const qint64 refused : { 3, 6, 7 })
        EXPECT_FALSE(QFile::exists(artworkCachePath(refused))) << refused;
    // A refused download leaves the older cached icon untouched.
    EXPECT_EQ(QImage(artworkCachePath(4)).pixelColor(0, 0), QColor(Qt::green)) << "the icon before stays";
    EXPECT_EQ(QDir(artworkCacheDirectory()).entryList({ QStringLiteral("*.part") }, QDir::Files).size(), 0);
    // The lookup named every app: none is a miss, and a miss whose icon
    // exists is dropped, even one left from before.
    EXPECT_TRUE(loadArtworkMisses().empty());
}

TEST_F(ArtworkFetchTest, AMissIsRecordedOnlyWhenEveryStorefrontAnsweredWithoutTheApp)
{
    // Each case sets up the server and names whether 13 should end up recorded as a miss.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool miss;
    };
    // A loopback port that nothing listens on, for the case with no network.
    const std::uint16_t closed = test::unusedLoopbackPort();
    const Case cases[] = {
        { "every storefront answered", [] {}, true },
        { "one storefront failed", [this] { m_failingStorefronts = { "kz" }; }, false },
        { "one storefront answered with a page", [this] { m_htmlStorefronts = { "ru" }; }, false },
        { "no network",
            [&closed] {
                test::setEnvironmentVariable(
                    "KESTRUN_APPSTORE_LOOKUP_URL", "http://127.0.0.1:" + std::to_string(closed));
            },
            false },
        { "the named icon did not come",
            [this] {
                // de names 13, but its icon path answers 404.
                m_storefronts["de"] = { { 13, iconUrl("gone") } };
            },
            false },
    };
    for (const Case& c : cases) {
        // The server tables and the lookup URL are reset before each case, so one case's setup
        // never leaks into the next.
        m_failingStorefronts.clear();
        m_htmlStorefronts.clear();
        m_storefronts.clear();
        test::setEnvironmentVariable("KESTRUN_APPSTORE_LOOKUP_URL", m_server->url(""));
        c.arrange();
        std::vector<qint64> arrived;
        ArtworkFetch fetch = fetchOf({ 13 }, &arrived);
        // An unrelated miss must survive every case unchanged.
        fetch.misses = { { 99, 5 } };
        runArtworkFetch(fetch);
        EXPECT_TRUE(arrived.empty()) << c.name;
        std::map<qint64, qint64> expected { { 99, 5 } };
        if (c.miss)
            expected[13] = 1800000000;
        EXPECT_EQ(loadArtworkMisses(), expected) << c.name;
    }
}

TEST_F(ArtworkFetchTest, CompiledInIconsComeFirstAndFallBackToTheLookup)
{
    // The curated icon is 512 pixels square and stored as it came, not scaled to 128.
    m_icons["/curated/512x512bb.jpg"] = pngOf(Qt::green, 512).toStdString();
    m_icons["/icons/ru/128x128bb.png"] = pngOf(Qt::red).toStdString();
    m_storefronts["ru"] = { { 2, iconUrl("ru") } };
    std::vector<qint64> arrived;
    ArtworkFetch fetch = fetchOf({ 1, 2 }, &arrived);
    // Every id gets a curated URL; 2's URL answers 404, which sends 2 on to the lookup.
    fetch.curatedUrl = [this](qint64 id) -> std::optional<std::string> {
        return m_server->url(id == 1 ? "/curated/512x512bb.jpg" : "/curated-gone/512x512bb.jpg");
    };
    runArtworkFetch(fetch);
    EXPECT_EQ(arrived, (std::vector<qint64> { 1, 2 }));
    const std::vector<std::string> requests = paths();
    // Both curated URLs, one lookup at ru for 2 alone and ru's icon make four; no other storefront
    // is asked, since 2 was found at the first one.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "/curated/512x512bb.jpg");
    EXPECT_EQ(requests[1], "/curated-gone/512x512bb.jpg");
    EXPECT_EQ(requests[2], "/lookup?id=2&country=ru&entity=software");
    EXPECT_TRUE(loadArtworkMisses().empty());
    EXPECT_EQ(QImage(artworkCachePath(1)).size(), QSize(512, 512));
}

#else
// Stands in on Windows so the suite still reports these fetch tests, as skipped.
TEST(ArtworkFetchTest, NeedsAnHttpsLoopbackServer)
{
    GTEST_SKIP() << "Trusting the HTTPS loopback server's certificate is POSIX-only: WinHTTP trusts only "
                    "the system store, which a test may not change";
}
#endif

} // namespace
} // namespace kestrun::ui
