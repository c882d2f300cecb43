// The dashboard's catalogue: the fetch from a loopback service server, the
// table with its segments, chips and search, the switch to the Apple TV
// catalogue, and the App Store icons from loopback stand-ins for Apple.

#include "catalog/tv_catalog.h"
#include "platform/http.h"
#include "tests/app/window_fixture.h"
#include "tests/support/loopback_server.h"
#ifndef _WIN32
#include "tests/support/tls_loopback_server.h"
#endif
#include "tests/support/waits.h"
#include "ui/application_style.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrlQuery>
#include <atomic>
#include <mutex>
#include <set>

namespace kestrun::ui {
namespace {

using kestrun::test::WindowTest;

// One catalogue entry as the service sends it, kept as plain C strings so catalogueDocument can
// splice them in. storeId is 64-bit because some numbers, such as 6739530834, do not fit in 32
// bits.
struct Row {
    const char* name;
    const char* storeName;
    const char* bundleId;
    qint64 storeId;
    const char* category;
};

// Apps as the service might list them; the banks live under other names.
const Row kRows[] = {
    { "Telegram", "", "ph.telegra.Telegraph", 686449807, "" },
    { "WhatsApp", "WhatsApp Messenger", "net.whatsapp.WhatsApp", 310633997, "" },
    { "YouTube", "", "com.google.ios.youtube", 544007664, "" },
    { "VK", "ВКонтакте: музыка, видео, чат", "com.vk.vkclient", 564177498, "" },
    { "Яндекс Музыка", "", "ru.yandex.mobile.music", 520797969, "" },
    { "2ГИС", "2ГИС: карты и навигатор", "ru.doublegis.grymmobile", 481627348, "" },
    { "Кинопоиск", "", "ru.kinopoisk", 477718890, "Bank" },
    { "Иви", "", "ru.ivi", 455705533, "" },
    { "Сбер", "Семейный Онлайн", "", 6739530834, "bank" },
    { "ВТБ", "Сириус", "ru.vtb.sirius", 1634422317, "bank" },
    { "Т-Банк", "Toastmas", "com.toastmas.app", 1629869891, "bank" },
    { "Альфа-Банк", "Апгрейд", "ru.upgrade.app", 6756371742, "bank" },
};

// Builds the service's reply {"apps":[...]} with name, store_name, bundle_id, store_id and
// category for each row. store_id goes in as a bare number; the strings are copied in as they
// stand.
std::string catalogueDocument(const std::vector<Row>& rows)
{
    std::string apps;
    for (const Row& row : rows) {
        // Puts a comma before every object but the first.
        apps += apps.empty() ? "" : ",";
        apps += std::string(R"({"name":")") + row.name + R"(","store_name":")" + row.storeName + R"(","bundle_id":")"
            + row.bundleId + R"(","store_id":)" + std::to_string(row.storeId) + R"(,"category":")" + row.category
            + "\"}";
    }
    return R"({"apps":[)" + apps + "]}";
}

std::vector<Row> allRows()
{
    // A copy of the whole table, so a test can pick or change rows without touching kRows.
    return std::vector<Row>(std::begin(kRows), std::end(kRows));
}

#ifndef _WIN32
// An app icon as the artwork host serves it: a gradient with a mark.
QByteArray iconPng(int index)
{
    // Each index gives a different picture, so tests can tell fetched icons from placeholders and
    // from one another. The gradient's hues are index*47 and index*47+40 modulo 360, so index 1
    // gives 47 and 87. The white circle's radius is 24 plus 6 for each step of index modulo 3,
    // giving 24, 30 or 36.
    QImage image(128, 128, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 128, 128);
    gradient.setColorAt(0, QColor::fromHsv((index * 47) % 360, 150, 250));
    gradient.setColorAt(1, QColor::fromHsv((index * 47 + 40) % 360, 210, 200));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(64, 64), 24 + index % 3 * 6, 24 + index % 3 * 6);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG bytes are written into the QByteArray through the buffer, with no file involved.
    image.save(&buffer, "PNG");
    return bytes;
}
#endif

// The service server: one catalogue reply, optionally held back or left
// unanswered for the first requests.
class CatalogueServer {
public:
    // The handler runs on the server's side, apart from the test thread; hence the mutex around
    // status and body and the atomics for the counters.
    CatalogueServer()
        : m_server([this](test::LoopbackConnection& connection) { serve(connection); })
    {
    }

    // Later catalogue requests get this status and body. The lock pairs with the one in serve, so
    // a reply is never half-replaced while it is being sent.
    void reply(int status, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    // The first `count` requests get no answer until the client gives up.
    void stall(int count) { m_stalls = count; }
    // hold makes the next catalogue answer wait, polling every 5 ms, until release. The request is
    // already counted by then, which lets a test act between the request and its answer.
    void hold() { m_held = true; }
    void release() { m_held = false; }
    // Counts only catalogue requests, stalled ones included.
    int requests() const { return m_requests.load(); }
    std::string url() const { return m_server.url(""); }

private:
    void serve(test::LoopbackConnection& connection)
    {
        // The window asks the same server for its sign-in channel and for
        // updates: those get nothing, and only catalogue requests count.
        if (connection.readHttpRequest().rfind("GET /v1/catalog/recommended ", 0) != 0) {
            connection.send(test::httpResponse(404, "{}"));
            return;
        }
        // Requests are numbered from 1, so stall(2) leaves the first and second unanswered and
        // serves the third.
        const int number = ++m_requests;
        if (number <= m_stalls) {
            connection.readSome(); // until the client closes
            return;
        }
        // While held, the answer waits. Status and body are read only after release, so a reply
        // set in the meantime is the one sent.
        while (m_held)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(m_mutex);
        connection.send(test::httpResponse(m_status, m_body));
    }

    std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
    std::atomic<int> m_stalls { 0 };
    std::atomic<bool> m_held { false };
    std::atomic<int> m_requests { 0 };
    test::LoopbackServer m_server;
};

#ifndef _WIN32
// Apple's lookup service and artwork host on one HTTPS loopback server.
class AppleArtwork {
public:
    // The server answers through a function of the request text. The lookup variable points the
    // app's lookup URL at it, and the test CA file makes the HTTP layer accept the loopback
    // certificate while the object lives.
    AppleArtwork()
        : m_server([this](const std::string& request) { return answer(request); })
        , m_lookup("KESTRUN_APPSTORE_LOOKUP_URL", m_server.url(""))
    {
        kestrun::detail::setHttpCaFileForTesting(m_server.caFile());
    }
    // Clearing the CA file when the object goes puts later tests back on the default CA setting.
    ~AppleArtwork() { kestrun::detail::setHttpCaFileForTesting({}); }

    // Registers an icon under a Store ID. From then on, lookups list that ID with an artwork URL,
    // and the icon path serves these bytes.
    void addIcon(qint64 storeId, QByteArray png)
    {
        std::lock_guard lock(m_mutex);
        m_icons[storeId] = png.toStdString();
    }
    int lookups() const { return m_lookups.load(); }
    // A multiset, so a test can count how many times one ID was asked for across all lookups.
    std::multiset<qint64> askedFor()
    {
        std::lock_guard lock(m_mutex);
        return m_askedFor;
    }

private:
    std::string answer(const std::string& request)
    {
        const std::size_t start = request.find(' ') + 1;
        const QUrl url(QString::fromStdString("https://h" + request.substr(start, request.find(' ', start) - start)));
        std::lock_guard lock(m_mutex);
        if (url.path() == QStringLiteral("/lookup")) {
            ++m_lookups;
            std::string results;
            // The id parameter is a comma list. Every ID is recorded as asked for, but only IDs
            // with a registered icon get a result, each with an artworkUrl100 pointing back at
            // this server.
            for (const QString& text : QUrlQuery(url).queryItemValue(QStringLiteral("id")).split(QLatin1Char(','))) {
                const qint64 id = text.toLongLong();
                m_askedFor.insert(id);
                if (!m_icons.count(id))
                    continue;
                results += (results.empty() ? "" : ",") + std::string(R"({"trackId":)") + std::to_string(id)
                    + R"(,"artworkUrl100":")" + m_server.url("/icon/" + std::to_string(id) + "/100x100bb.jpg") + "\"}";
            }
            // The reply carries results only, without resultCount; IDs that have no icon are
            // simply absent.
            return test::httpResponse(200, R"({"results":[)" + results + "]}");
        }
        // Any other path is taken as an icon download. /icon/686449807/100x100bb.jpg splits into
        // "", "icon", "686449807", ..., so parts[2] is the Store ID. A shorter path or an unknown
        // ID gets 404.
        const QStringList parts = url.path().split(QLatin1Char('/'));
        const auto icon = parts.size() > 2 ? m_icons.find(parts[2].toLongLong()) : m_icons.end();
        return icon == m_icons.end() ? test::httpResponse(404, "") : test::httpResponse(200, icon->second);
    }

    std::mutex m_mutex;
    std::map<qint64, std::string> m_icons;
    std::multiset<qint64> m_askedFor;
    std::atomic<int> m_lookups { 0 };
    test::TlsLoopbackServer m_server;
    test::ScopedEnv m_lookup;
};
#endif

// Every window in this fixture reads its catalogue from m_catalogue through KESTRUN_SERVICE_URL.
// m_catalogue is declared first, so its URL exists when m_service is built. The constructor
// scripts the full twelve-row catalogue before any window asks for it.
class CatalogWindowTest : public WindowTest {
protected:
    CatalogWindowTest() { m_catalogue.reply(200, catalogueDocument(allRows())); }

    // A window on the dashboard whose first catalogue fetch has ended.
    std::unique_ptr<MainWindow> openWindow()
    {
        // The artwork clock is swapped for m_now before the window is shown, so the artwork time
        // checks in these tests read the fake clock.
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        access.artworkClock() = [this] { return m_now.load(); };
        access.pages()->setCurrentWidget(access.dashboard());
        window->resize(1180, 760);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Returns only after the first fetch, and the background jobs it started, have ended.
        waitForCatalogue(access);
        return window;
    }

    // A shown window starts its catalogue once drawn.
    static void waitForCatalogue(MainWindowTestAccess& access)
    {
        // Events are processed first, so a start queued by showing the window gets going before
        // the wait checks the flags.
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !access.startPending() && !access.catalogLoading() && access.backgroundJobs() == 0; },
            kestrun::test::kWorkWaitMs));
    }

    // Row indices that are not hidden, whether or not they are scrolled into view.
    static std::vector<int> visibleRows(QTableWidget* table)
    {
        std::vector<int> rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            if (!table->isRowHidden(row))
                rows.push_back(row);
        }
        return rows;
    }

    // The button lives in a widget set on column 3. A row that was never given one returns null,
    // and tests use that to see which rows have buttons.
    static QPushButton* installButton(QTableWidget* table, int row)
    {
        QWidget* cell = table->cellWidget(row, 3);
        return cell ? cell->findChild<QPushButton*>(QStringLiteral("rowAction")) : nullptr;
    }

    // Fills the device slots the way a device query would, then lets applyCatalogForDevice choose
    // the catalogue from deviceClass. The tvOS 17.1 set here is what the Apple TV build check
    // later compares against.
    void connectDevice(MainWindowTestAccess& access, const char* deviceClass, const char* productType)
    {
        access.selectedDeviceIdSlot() = "00008101-000A1B2C3D4E5F60";
        access.deviceInfoSlot() = DeviceInfo();
        access.deviceInfoSlot().udid = access.selectedDeviceIdSlot();
        access.deviceInfoSlot().deviceClass = deviceClass;
        access.deviceInfoSlot().productType = productType;
        access.deviceInfoSlot().osVersion = "17.1";
        access.applyCatalogForDevice();
    }

    // The Apple TV flag is cleared as well, because with no device selected that flag decides the
    // catalogue.
    void disconnectDevice(MainWindowTestAccess& access)
    {
        access.selectedDeviceIdSlot().clear();
        access.deviceInfoSlot() = DeviceInfo();
        access.appleTvFlag() = false;
        access.applyCatalogForDevice();
    }

    CatalogueServer m_catalogue;
    test::ScopedEnv m_service { "KESTRUN_SERVICE_URL", m_catalogue.url() };
    // Fake artwork clock in seconds; IconsArriveAndMissesWaitAWeek moves it forward.
    std::atomic<qint64> m_now { 1800000000 };
};

// Twelve rows minus the four with category exactly "bank" gives the 8 under Рекомендуем. Row 6 is
// one of those 8, so rows 0 to 7 are the visible ones.
TEST_F(CatalogWindowTest, AFetchedCatalogueFillsTheTableAndTheChips)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    QTableWidget* table = access.catalogTable();
    ASSERT_TRUE(access.catalogLoaded());
    EXPECT_EQ(m_catalogue.requests(), 1);
    ASSERT_EQ(table->rowCount(), 12);
    EXPECT_EQ(access.shownCatalog().size(), 12u);
    // With no device, the shown catalogue is the server's list as fetched.
    EXPECT_EQ(access.serverCatalog(), access.shownCatalog());
    // Bank is not bank: only the exact category counts.
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("⭐ Рекомендуем 8"));
    EXPECT_EQ(access.banksChip()->text(), QStringLiteral("🏦 Банки 4"));
    EXPECT_EQ(visibleRows(table), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("8 приложений"));
    EXPECT_TRUE(access.statusLine()->isHidden());
    EXPECT_TRUE(access.manualInstallStatus()->isHidden());

    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Telegram"));
    EXPECT_FALSE(table->item(0, 0)->icon().isNull()); // a placeholder until the icon arrives
    // An empty store_name is shown as a dash; a store name that differs, as on row 1, carries a
    // tool tip.
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("—"));
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("WhatsApp Messenger"));
    EXPECT_EQ(table->item(1, 1)->toolTip(),
        QStringLiteral("В App Store называется иначе. По привычному имени его поиском не найти."));
    // Row 8's ten-digit Store ID is shown in full as text.
    EXPECT_EQ(table->item(8, 2)->text(), QStringLiteral("6739530834"));
    // Sber has no bundle identifier: all three text cells say where it will come from.
    EXPECT_FALSE(table->item(8, 0)->toolTip().isEmpty());
    EXPECT_EQ(table->item(8, 1)->toolTip(), table->item(8, 0)->toolTip());
    EXPECT_EQ(table->item(8, 2)->toolTip(), table->item(8, 0)->toolTip());

    // The banks are hidden under Рекомендуем: their buttons come with them.
    const auto expectButtons = [table](int from, int to) {
        for (int row = from; row < to; ++row) {
            QPushButton* install = installButton(table, row);
            ASSERT_TRUE(install) << row;
            EXPECT_EQ(install->text(), QStringLiteral("УСТАНОВИТЬ"));
            EXPECT_EQ(install->height(), 26);
            EXPECT_GE(install->width(), install->sizeHint().width()) << "the caption must not be cut";
        }
    };
    expectButtons(0, 8);
    // Row 8 is hidden under this segment and has no button yet.
    EXPECT_FALSE(installButton(table, 8));
    // The action column is fixed at the width the window reports, so the buttons do not follow
    // header resizing.
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(3), QHeaderView::Fixed);
    EXPECT_EQ(table->columnWidth(3), access.rowActionColumnWidth());
    EXPECT_EQ(table->iconSize(), QSize(24, 24));
    EXPECT_EQ(
        access.catalogSubtitle()->text(), QStringLiteral("Выберите приложение, «Кеструн» скачает его из App Store"));
    // Showing the banks gives rows 8 to 11 their buttons, so all twelve rows now have one.
    QTest::mouseClick(access.banksChip(), Qt::LeftButton);
    QCoreApplication::processEvents();
    expectButtons(0, 12);
}

// Buttons are made only for rows near the viewport. After filling, fewer than 200 of the 2000 rows
// have one. Scrolling to the bottom gives the last row its button, yet the total stays under 400,
// so the rows scrolled past are not all filled.
TEST_F(CatalogWindowTest, ALargeCatalogueGivesButtonsToTheRowsInViewAndOnScrolling)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    QTableWidget* table = access.catalogTable();
    std::vector<RecommendedApp> rows;
    for (int i = 0; i < 2000; ++i) {
        RecommendedApp app;
        app.name = "Приложение " + std::to_string(i);
        app.bundleId = "com.example.app" + std::to_string(i);
        app.storeId = 100000 + i;
        rows.push_back(app);
    }
    // fillCatalogTable replaces the fetched rows with 2000 generated ones.
    access.fillCatalogTable(rows);
    QCoreApplication::processEvents();
    ASSERT_EQ(table->rowCount(), 2000);
    const auto buttons = [table] {
        int count = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            count += installButton(table, row) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(installButton(table, 0));
    EXPECT_FALSE(installButton(table, 1999));
    EXPECT_LT(buttons(), 200);

    table->scrollToBottom();
    QCoreApplication::processEvents();
    QPushButton* last = installButton(table, 1999);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text(), QStringLiteral("УСТАНОВИТЬ"));
    EXPECT_LT(buttons(), 400);

    // A search that leaves a row far down brings its button too.
    table->scrollToTop();
    // After the scroll back to the top, the search leaves only row 1500. It now sits at the top
    // and needs a button, though it was never in view before.
    access.searchField()->setText(QStringLiteral("Приложение 1500"));
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleRows(table), (std::vector<int> { 1500 }));
    EXPECT_TRUE(installButton(table, 1500));
}

TEST_F(CatalogWindowTest, SegmentsAndSearchChooseTheVisibleRows)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    QTableWidget* table = access.catalogTable();
    QLineEdit* search = access.searchField();

    // No recommended row matches this text, so the table shows nothing.
    search->setText(QStringLiteral("  тел"));
    EXPECT_TRUE(visibleRows(table).empty());
    search->setText(QStringLiteral("яндекс"));
    EXPECT_EQ(visibleRows(table), std::vector<int> { 4 });
    // The count reads shown-of-total for the current segment: 1 of the 8 recommended.
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("1 из 8"));
    // Digits search the Store ID: 544007664 contains 54400.
    search->setText(QStringLiteral("54400"));
    EXPECT_EQ(visibleRows(table), std::vector<int> { 2 });
    search->setText(QStringLiteral("навигатор")); // the App Store title
    EXPECT_EQ(visibleRows(table), std::vector<int> { 5 });
    // A search of only whitespace counts as none, and the count returns to the plain total.
    search->setText(QStringLiteral(" \t"));
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("8 приложений"));

    QTest::mouseClick(access.banksChip(), Qt::LeftButton);
    // The banks segment shows rows 8 to 11 under its own subtitle, with a help mark.
    EXPECT_EQ(visibleRows(table), (std::vector<int> { 8, 9, 10, 11 }));
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("4 приложения"));
    EXPECT_EQ(access.catalogSubtitle()->text(), QStringLiteral("Банки и их новые имена в App Store"));
    EXPECT_FALSE(access.catalogSubtitleHelp()->helpText().isEmpty());
    // Lower-case "сириус" finds the store name "Сириус", so the search ignores letter case here
    // too.
    search->setText(QStringLiteral("сириус"));
    EXPECT_EQ(visibleRows(table), std::vector<int> { 9 });
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("1 из 4"));

    search->clear();
    // The installed and offloaded chips switch the stack to pages 1 and 2. With no device, the
    // installed page counts 0.
    QTest::mouseClick(access.installedChip(), Qt::LeftButton);
    EXPECT_EQ(access.catalogStack()->currentIndex(), 1);
    EXPECT_EQ(access.catalogSubtitle()->text(), QStringLiteral("Приложения, которые сейчас стоят на iPhone"));
    EXPECT_TRUE(access.catalogSubtitleHelp()->helpText().isEmpty());
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("0 приложений"));
    QTest::mouseClick(access.offloadedChip(), Qt::LeftButton);
    EXPECT_EQ(access.catalogStack()->currentIndex(), 2);
    // Once an iPad is connected, the offloaded subtitle names the iPad.
    connectDevice(access, "iPad", "iPad13,1");
    QTest::mouseClick(access.offloadedChip(), Qt::LeftButton);
    EXPECT_EQ(access.catalogSubtitle()->text(), QStringLiteral("Выгруженные с iPad. «Кеструн» вернёт их из App Store"));
    // Back on Рекомендуем, the stack returns to the table page and the 8 rows show again.
    QTest::mouseClick(access.recommendedChip(), Qt::LeftButton);
    EXPECT_EQ(access.catalogStack()->currentIndex(), 0);
    EXPECT_EQ(visibleRows(table).size(), 8u);
}

// A catalogue long enough to scroll: every seventh row a bank, the odd rows
// games.
std::vector<RecommendedApp> longCatalogue(int count)
{
    // For count 3000, rows 0, 7, ..., 2996 are banks, 429 of them, which leaves 2571 for
    // Рекомендуем. Odd rows are named Игра and even rows Приложение.
    std::vector<RecommendedApp> rows;
    for (int i = 0; i < count; ++i) {
        RecommendedApp app;
        app.name = (i % 2 ? "Игра " : "Приложение ") + std::to_string(i);
        app.bundleId = "com.example.app" + std::to_string(i);
        app.storeId = 100000 + i;
        app.category = i % 7 == 0 ? "bank" : "";
        rows.push_back(app);
    }
    return rows;
}

// Search and segment changes must only hide and show rows. The same item objects and buttons stay
// before and after, the current cell is kept and the chip counts do not change.
TEST_F(CatalogWindowTest, ASearchHidesAndShowsTheRowsItHasWithoutMakingThemAgain)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    QTableWidget* table = access.catalogTable();
    access.fillCatalogTable(longCatalogue(3000));
    QCoreApplication::processEvents();
    // A current cell is set so the test can see that filtering leaves it alone.
    table->setCurrentCell(3, 0);
    const QString recommended = access.recommendedChip()->text();
    const QString banks = access.banksChip()->text();
    std::vector<QTableWidgetItem*> items;
    std::vector<QWidget*> cells;
    // Records the three item pointers and the button widget, or null, of every row before any
    // search.
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < 3; ++column)
            items.push_back(table->item(row, column));
        cells.push_back(table->cellWidget(row, 3));
    }
    // True when every row still has the same items, and any row that had a button still has that
    // same one.
    const auto sameRows = [&] {
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < 3; ++column) {
                if (table->item(row, column) != items[std::size_t(row * 3 + column)])
                    return false;
            }
            // A row may gain its button when it comes into view, never lose or change it.
            if (cells[std::size_t(row)] && table->cellWidget(row, 3) != cells[std::size_t(row)])
                return false;
        }
        return true;
    };

    // Expected games are the odd rows that are not banks. Of the 1500 odd rows, 214 are odd
    // multiples of 7 (7, 21, ..., 2989), leaving 1286, so the count reads 1286 of 2571.
    std::vector<int> games;
    for (int row = 1; row < 3000; row += 2) {
        if (row % 7 != 0)
            games.push_back(row);
    }
    // Mixed-case "иГрА" must match "Игра".
    access.searchField()->setText(QStringLiteral("иГрА"));
    QCoreApplication::processEvents();
    ASSERT_EQ(visibleRows(table), games);
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("%1 из 2571").arg(games.size()));
    EXPECT_TRUE(sameRows());
    // The rows left close up under each other from the top, and each in view has its button.
    for (std::size_t k = 0; k < 10; ++k) {
        // Rows are 46 pixels high and the kth game sits at k*46, so the hidden rows take no space.
        EXPECT_EQ(table->rowViewportPosition(games[k]), int(k) * 46) << games[k];
        EXPECT_TRUE(installButton(table, games[k])) << games[k];
    }
    // games starts 1, 3, 5, 9 (7 is a bank), so a point just inside the fourth slot lands on row
    // 9.
    EXPECT_EQ(table->rowAt(46 * 3 + 1), games[3]);

    access.searchField()->clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleRows(table).size(), 2571u);
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("2571 приложение"));
    // Rows 1 to 6 fill slots 0 to 5, so row 8 takes slot 6.
    EXPECT_EQ(table->rowViewportPosition(8), 6 * 46); // rows 0 and 7 are banks
    EXPECT_TRUE(sameRows());
    EXPECT_EQ(table->currentRow(), 3);
    EXPECT_EQ(access.recommendedChip()->text(), recommended);
    EXPECT_EQ(access.banksChip()->text(), banks);

    // Banks plus "Игра" leaves the odd multiples of 7, every 14th row from 7: 214 of 429.
    QTest::mouseClick(access.banksChip(), Qt::LeftButton);
    access.searchField()->setText(QStringLiteral("Игра"));
    std::vector<int> bankGames;
    for (int row = 7; row < 3000; row += 14)
        bankGames.push_back(row);
    EXPECT_EQ(visibleRows(table), bankGames);
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("%1 из 429").arg(bankGames.size()));
    EXPECT_TRUE(sameRows());
}

// Only rows 2 and 2500 carry the searched word. Row 2 has its button from the first fill; row 2500
// has none.
TEST_F(CatalogWindowTest, ASearchThatLeavesFewRowsGivesNoButtonsToTheRowsItHides)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    QTableWidget* table = access.catalogTable();
    std::vector<RecommendedApp> rows = longCatalogue(3000);
    rows[2].name = "Единственное";
    rows[2500].name = "Единственное, но другое";
    access.fillCatalogTable(rows);
    QCoreApplication::processEvents();
    const auto buttons = [table] {
        int count = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            count += installButton(table, row) ? 1 : 0;
        return count;
    };
    const int filled = buttons();
    ASSERT_TRUE(installButton(table, 2));
    ASSERT_FALSE(installButton(table, 2500));
    ASSERT_LT(filled, 200);

    // Two rows far apart: each has its button, the rows between them none.
    access.searchField()->setText(QStringLiteral("единственное"));
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleRows(table), (std::vector<int> { 2, 2500 }));
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("2 из 2571"));
    EXPECT_TRUE(installButton(table, 2500));
    // Exactly one button more than after filling, and it is row 2500's.
    EXPECT_EQ(buttons(), filled + 1);
}

// After a good first load the server turns to 503 and a refresh fails. The earlier rows are kept,
// but their installs are held.
TEST_F(CatalogWindowTest, AFailedFetchKeepsTheRowsAndSaysWhy)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    m_catalogue.reply(503, "");
    access.refreshRecommended();
    // While the fetch runs, the status line and the install-by-number status both say the list is
    // loading.
    EXPECT_TRUE(access.catalogLoading());
    EXPECT_FALSE(access.catalogLoaded());
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Обновляю список «Рекомендуем»…"));
    EXPECT_EQ(access.manualInstallStatus()->text(), QStringLiteral("Каталог приложений загружается…"));
    access.refreshRecommended(); // refused while loading
    waitForCatalogue(access);

    // Two requests, the first load and the refresh; the refreshRecommended call made during
    // loading sent none.
    EXPECT_EQ(m_catalogue.requests(), 2);
    EXPECT_EQ(access.catalogError(), QStringLiteral("Сервер каталога вернул код 503."));
    // Named, in Russian, without the code; the code stays in the details.
    const QString outage
        = QStringLiteral("Каталог «Кеструна» не загрузился: сервер сейчас недоступен. Нажмите «Обновить» чуть позже.");
    EXPECT_EQ(access.statusLine()->text(), outage);
    EXPECT_EQ(access.statusLine()->toolTip(), QStringLiteral("Подробности: Сервер каталога вернул код 503."));
    // The install by number says what the outage means for it, without
    // repeating the status line.
    EXPECT_EQ(
        access.manualInstallStatus()->text(), QStringLiteral("Без каталога номер не проверить. Нажмите «Обновить»."));
    // The old rows stay to be read, but say that installing waits for the
    // list; so do the banks, whose buttons come when they are shown.
    const auto expectHeld = [&access](int from, int to) {
        for (int row = from; row < to; ++row) {
            QPushButton* install = installButton(access.catalogTable(), row);
            ASSERT_NE(install, nullptr) << row;
            EXPECT_FALSE(install->isEnabled()) << row;
            EXPECT_TRUE(install->toolTip().startsWith(QStringLiteral("Каталог не загрузился"))) << row;
        }
    };
    expectHeld(0, 8);
    QTest::mouseClick(access.banksChip(), Qt::LeftButton);
    QCoreApplication::processEvents();
    expectHeld(8, 12);
    QTest::mouseClick(access.recommendedChip(), Qt::LeftButton);
    // The install-by-number status is coloured with the active theme's accent.
    EXPECT_TRUE(access.manualInstallStatus()->styleSheet().contains(activeTheme().accent));
    // A warning mark in place of the emoji; the words go to the tool tip, so
    // the chips keep to their track.
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("Рекомендуем"));
    EXPECT_EQ(access.banksChip()->text(), QStringLiteral("Банки"));
    for (QPushButton* chip : { access.recommendedChip(), access.banksChip() }) {
        EXPECT_FALSE(chip->icon().isNull());
        EXPECT_EQ(chip->toolTip(), outage);
    }
    EXPECT_EQ(access.catalogTable()->rowCount(), 12);
    EXPECT_EQ(access.serverCatalog().size(), 12u);
    // The 503 answer leaves the retry budget at 2.
    EXPECT_EQ(access.catalogRetriesLeft(), 2);
}

// Time-out seconds of 100 ms, so that a stalled server costs little and an
// answering one has two seconds even on a busy machine.
struct ShortHttpTimeouts {
    // Scoped: the constructor shortens the time-out unit to 100 ms, and the destructor puts back
    // one second even when an assertion ends the test early.
    ShortHttpTimeouts() { kestrun::detail::setHttpTimeoutSecondForTesting(std::chrono::milliseconds(100)); }
    ~ShortHttpTimeouts() { kestrun::detail::setHttpTimeoutSecondForTesting(std::chrono::seconds(1)); }
};

TEST_F(CatalogWindowTest, ANetworkThatIsComingUpGetsTwoMoreTries)
{
    const ShortHttpTimeouts timeouts;
    // The first two catalogue requests stall until the client times out, and retries come 200 ms
    // apart, so only the third request is answered.
    m_catalogue.stall(2);
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    access.catalogRetryDelayMs() = 200;
    std::vector<QString> statuses;
    // Polls for up to 60 s, recording each new status text so the retry message can be counted.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (statuses.empty() || statuses.back() != access.statusLine()->text())
                statuses.push_back(access.statusLine()->text());
            return access.catalogLoaded();
        },
        60000));
    EXPECT_EQ(m_catalogue.requests(), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                  QStringLiteral("Сеть ещё не отвечает, повторю попытку через несколько секунд…")),
        2);
    // After the success the retry budget is back at 2.
    EXPECT_EQ(access.catalogRetriesLeft(), 2);
    EXPECT_EQ(access.catalogTable()->rowCount(), 12);
}

TEST_F(CatalogWindowTest, ThreeTransportFailuresInARowAreShown)
{
    // The service URL now points at m_services.address(). The expected status shows that the fetch
    // fails in transport, not with an HTTP code.
    test::ScopedEnv nowhere("KESTRUN_SERVICE_URL", m_services.address());
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // Retries come 20 ms apart, so the failures follow quickly. The error appears only once the
    // budget is spent and reads 0.
    access.catalogRetryDelayMs() = 20;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.catalogError().isEmpty(); }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(access.catalogRetriesLeft(), 0);
    EXPECT_EQ(access.statusLine()->text(),
        QStringLiteral("Каталог «Кеструна» не загрузился: нет связи с сервером. Проверьте интернет и нажмите "
                       "«Обновить»."));
    EXPECT_FALSE(access.statusLine()->text().contains(QStringLiteral("код")));
    EXPECT_TRUE(access.statusLine()->toolTip().startsWith(QStringLiteral("Подробности: ")));
    // The budget is spent: the next failure is shown at once.
    access.refreshRecommended();
    waitForCatalogue(access);
    EXPECT_FALSE(access.catalogError().isEmpty());
    EXPECT_FALSE(access.catalogLoading());
}

TEST_F(CatalogWindowTest, ALateAnswerIsDroppedByItsGeneration)
{
    // The server holds the first answer. Meanwhile the generation is raised as if a newer fetch
    // had begun, so the answer comes back under a stale generation.
    m_catalogue.hold();
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_catalogue.requests() == 1; }, kestrun::test::kWorkWaitMs));
    ++access.catalogGeneration(); // a newer fetch has begun
    m_catalogue.release();
    // Once the background job ends, the window must still be loading with an empty table, because
    // the stale answer filled nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(access.catalogLoading());
    EXPECT_EQ(access.catalogTable()->rowCount(), 0);
}

TEST_F(CatalogWindowTest, AnAppleTvSwitchesToTheBuiltInCatalogueAndBack)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    // Banks are chosen first, to show that the switch resets the segment to Рекомендуем.
    QTest::mouseClick(access.banksChip(), Qt::LeftButton);

    connectDevice(access, "AppleTV", "AppleTV14,1");
    EXPECT_TRUE(access.appleTvCatalog());
    // catalogApplyCount counts catalogue switches; the move to Apple TV is the first.
    EXPECT_EQ(access.catalogApplyCount(), 1u);
    EXPECT_TRUE(access.recommendedChip()->isChecked());
    EXPECT_TRUE(access.banksChip()->isHidden());
    EXPECT_TRUE(access.offloadedChip()->isHidden());
    EXPECT_EQ(access.catalogStack()->currentIndex(), 0);
    // The table now holds the built-in 35-row Apple TV list, all of it visible.
    EXPECT_EQ(access.shownCatalog(), appleTvCatalog());
    EXPECT_EQ(access.catalogTable()->rowCount(), 35);
    EXPECT_EQ(visibleRows(access.catalogTable()).size(), 35u);
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("📺 Для Apple TV 35"));
    EXPECT_EQ(access.catalogSubtitle()->text(), QStringLiteral("Для Apple TV (бета): tvOS-версии приложений"));
    // Row 1's tool tip states the build's version and number, the minimum tvOS and the storefront
    // note; row 0's ends with a warning about the build date.
    const QString okko = access.catalogTable()->item(1, 0)->toolTip();
    EXPECT_EQ(okko,
        QStringLiteral("Версия для Apple TV 7.4.0 (номер 883277773), нужна tvOS 17.2 или новее. Нет в "
                       "российском App Store. Скачается, только если оно уже есть в покупках вашего "
                       "Apple ID."));
    EXPECT_TRUE(access.catalogTable()->item(0, 0)->toolTip().endsWith(
        QStringLiteral("Эта сборка вышла после 1 сентября 2026, а такие App Store для Apple TV может не отдать.")));
    // The server's list is kept, and a fetch now changes only the state.
    EXPECT_EQ(access.serverCatalog().size(), 12u);
    // A failed fetch while the Apple TV list is shown leaves the chip and the install-by-number
    // status untouched.
    m_catalogue.reply(500, "");
    access.refreshRecommended();
    waitForCatalogue(access);
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("📺 Для Apple TV 35"));
    EXPECT_TRUE(access.manualInstallStatus()->isHidden());

    // The same target again is no switch.
    access.applyCatalogForDevice();
    EXPECT_EQ(access.catalogApplyCount(), 1u);

    // Leaving the Apple TV is the second switch, and the banks and offloaded chips come back.
    disconnectDevice(access);
    EXPECT_FALSE(access.appleTvCatalog());
    EXPECT_EQ(access.catalogApplyCount(), 2u);
    EXPECT_FALSE(access.banksChip()->isHidden());
    EXPECT_FALSE(access.offloadedChip()->isHidden());
    // The failed fetch left no usable server list.
    EXPECT_EQ(access.catalogTable()->rowCount(), 0);
    EXPECT_TRUE(access.shownCatalog().empty());
    // After the failed fetch the chip shows its word and a warning icon, but no count.
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("Рекомендуем"));
    EXPECT_FALSE(access.recommendedChip()->icon().isNull());
    EXPECT_EQ(
        access.manualInstallStatus()->text(), QStringLiteral("Без каталога номер не проверить. Нажмите «Обновить»."));

    // A good fetch refills all 12 rows and brings back the emoji and the count.
    m_catalogue.reply(200, catalogueDocument(allRows()));
    access.refreshRecommended();
    waitForCatalogue(access);
    EXPECT_EQ(access.catalogTable()->rowCount(), 12);
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("⭐ Рекомендуем 8"));
    EXPECT_TRUE(access.recommendedChip()->icon().isNull()) << "the mark goes with the failure";
    EXPECT_TRUE(access.recommendedChip()->toolTip().isEmpty());
}

TEST_F(CatalogWindowTest, NoSwitchUnderARunningInstall)
{
    // applyCatalogForDevice must not switch while an install, or an install check or preparation,
    // runs; it does switch once both flags are clear.
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    access.installRunning() = true;
    connectDevice(access, "AppleTV", "AppleTV14,1");
    EXPECT_FALSE(access.appleTvCatalog());
    EXPECT_EQ(access.catalogTable()->rowCount(), 12);
    access.installRunning() = false;
    access.installCheckOrPreparationRunning() = true;
    access.applyCatalogForDevice();
    EXPECT_FALSE(access.appleTvCatalog());
    access.installCheckOrPreparationRunning() = false;
    access.applyCatalogForDevice();
    EXPECT_TRUE(access.appleTvCatalog());
    // With no device selected, the last query's Apple TV flag decides.
    access.selectedDeviceIdSlot().clear();
    access.appleTvFlag() = true;
    access.applyCatalogForDevice();
    EXPECT_TRUE(access.appleTvCatalog());
    // Still 1: the flag kept the same target, so no switch was counted.
    EXPECT_EQ(access.catalogApplyCount(), 1u);
    access.appleTvFlag() = false;
    access.applyCatalogForDevice();
    EXPECT_FALSE(access.appleTvCatalog());
    // With the flag cleared, the switch back is the second.
    EXPECT_EQ(access.catalogApplyCount(), 2u);
}

TEST_F(CatalogWindowTest, RowActionsInstallTheCurrentRowWithItsBuild)
{
    // The install road takes the row, checks it against the catalogue and the
    // device, and stops at the missing tools: this window has none.
    test::ScopedEnv print("KESTRUN_PRINT_MESSAGE_BOXES", "1");
    const std::string refusal = "warning\tУстановка недоступна\tНе найден ipatool: без него скачать приложение нельзя.";
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    // Signed in and with a device, the row action gets past those checks and stops at the missing
    // download tool.
    access.signedIn() = true;
    connectDevice(access, "iPhone", "iPhone15,2");
    QTableWidget* table = access.catalogTable();
    testing::internal::CaptureStderr();
    QTest::mouseClick(installButton(table, 3), Qt::LeftButton);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(refusal), std::string::npos);
    // Clicking a row's button makes that row current, at column 0, before the install starts.
    EXPECT_EQ(table->currentRow(), 3);
    EXPECT_EQ(table->currentColumn(), 0);
    // Rows from the server's catalogue carry no external version ID.
    EXPECT_EQ(access.catalogExternalVersionId(3), QString());

    connectDevice(access, "AppleTV", "AppleTV14,1");
    // In the Apple TV list, row 1 carries its build number. Index 35 is one past the 35 rows and
    // -1 is before them, and both give an empty string.
    EXPECT_EQ(access.catalogExternalVersionId(1), QStringLiteral("883277773"));
    EXPECT_EQ(access.catalogExternalVersionId(35), QString());
    EXPECT_EQ(access.catalogExternalVersionId(-1), QString());
    const QRect cell = table->visualItemRect(table->item(2, 1));
    // A real double click: the view acts on the second press of a pair.
    testing::internal::CaptureStderr();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // The row's build needs a newer tvOS than this Apple TV has.
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("warning\tУстановка на Apple TV\tВерсия «Иви» для Apple TV требует tvOS 26.0 или новее, "
                           "а на приставке tvOS 17.1."),
        std::string::npos)
        << printed;
    // Row 2 is current after the double click.
    EXPECT_EQ(table->currentRow(), 2);
}

TEST_F(CatalogWindowTest, AnAppOutsideTheCatalogueGetsARowOfItsOwn)
{
    auto window = openWindow();
    MainWindowTestAccess access(*window);
    access.searchField()->setText(QStringLiteral("Telegram"));
    // appendExternalApp adds a row at the end and returns its index: 12, after the twelve fetched
    // rows. An empty category puts the row under Рекомендуем, which raises the count to 9.
    const int row = access.appendExternalApp(1532482376, QStringLiteral("Polycam"), "ai.polycam.polycam");
    EXPECT_EQ(row, 12);
    ASSERT_EQ(access.catalogTable()->rowCount(), 13);
    EXPECT_EQ(access.shownCatalog().back().name, "Polycam");
    EXPECT_EQ(access.shownCatalog().back().storeId, 1532482376);
    EXPECT_TRUE(access.shownCatalog().back().category.empty());
    EXPECT_EQ(access.catalogTable()->item(12, 2)->text(), QStringLiteral("1532482376"));
    EXPECT_TRUE(access.catalogTable()->isRowHidden(12)); // the search does not match it
    EXPECT_EQ(access.recommendedChip()->text(), QStringLiteral("⭐ Рекомендуем 9")); // the new row counts
    // A lower-case part of the added name finds it, and only it.
    access.searchField()->setText(QStringLiteral("poly"));
    EXPECT_EQ(visibleRows(access.catalogTable()), std::vector<int> { 12 });
}

#ifndef _WIN32
TEST_F(CatalogWindowTest, IconsArriveAndMissesWaitAWeek)
{
    // Four rows: three from kRows plus a twin sharing row 1's Store ID. Icons exist for the first
    // row's Store ID and for the shared one; row 2's Store ID has none. Misses are stored with the
    // fake clock's time and are asked about again only after a week, 604800 seconds, has passed.
    AppleArtwork apple;
    apple.addIcon(686449807, iconPng(0));
    apple.addIcon(544007664, iconPng(1));
    std::vector<Row> rows = { kRows[0], kRows[2], kRows[4] };
    // The twin has its own bundle identifier but the same Store ID, so one icon must serve both
    // rows.
    rows.push_back({ "YouTube again", "", "com.google.ios.youtube.twin", 544007664, "" });
    m_catalogue.reply(200, catalogueDocument(rows));

    auto window = openWindow();
    MainWindowTestAccess access(*window);
    QTableWidget* table = access.catalogTable();
    ASSERT_EQ(table->rowCount(), 4);
    const QImage placeholder
        = placeholderIcon(QStringLiteral("YouTube"), "com.google.ios.youtube").pixmap(24, 24).toImage();
    // Waits for the artwork job and all background jobs, so the cache files and table icons are
    // settled before the checks.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !access.artworkJobRunning() && access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
    QCoreApplication::processEvents();

    EXPECT_TRUE(QFile::exists(artworkCachePath(686449807)));
    EXPECT_TRUE(QFile::exists(artworkCachePath(544007664)));
    EXPECT_NE(table->item(1, 0)->icon().pixmap(24, 24).toImage(), placeholder);
    // An app no storefront has an icon for keeps its placeholder.
    EXPECT_EQ(table->item(2, 0)->icon().pixmap(24, 24).toImage(),
        placeholderIcon(QStringLiteral("Яндекс Музыка"), "ru.yandex.mobile.music").pixmap(24, 24).toImage());
    // Both rows of one Store ID get its icon; the Store ID was asked for once.
    EXPECT_EQ(table->item(3, 0)->icon().pixmap(24, 24).toImage(), table->item(1, 0)->icon().pixmap(24, 24).toImage());
    EXPECT_EQ(apple.askedFor().count(544007664), 1u);
    // Yandex Music was found nowhere: asked in all 11 storefronts, then remembered.
    EXPECT_EQ(apple.askedFor().count(520797969), 11u);
    EXPECT_EQ(loadArtworkMisses(), (std::map<qint64, qint64> { { 520797969, 1800000000 } }));

    const int lookups = apple.lookups();
    // Refills the table from the kept server list and waits for any artwork job that the fill
    // starts.
    const auto refill = [&] {
        access.fillCatalogTable(access.serverCatalog());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !access.artworkJobRunning() && access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
        QCoreApplication::processEvents();
    };
    // 604799 seconds after the miss was stored is one second short of a week.
    m_now = 1800000000 + 604799;
    refill();
    EXPECT_EQ(apple.lookups(), lookups); // cached icons and a fresh miss start no job
    // A fill takes the cached icon at once.
    EXPECT_NE(table->item(0, 0)->icon().pixmap(24, 24).toImage(), placeholder);

    // At exactly 604800 seconds the miss has expired. With an icon now registered, the refill
    // makes one lookup, caches the icon and clears the miss.
    m_now = 1800000000 + 604800;
    apple.addIcon(520797969, iconPng(2));
    refill();
    EXPECT_EQ(apple.lookups(), lookups + 1);
    EXPECT_TRUE(QFile::exists(artworkCachePath(520797969)));
    EXPECT_TRUE(loadArtworkMisses().empty());
}
#else
TEST_F(CatalogWindowTest, IconsArriveAndMissesWaitAWeek)
{
    GTEST_SKIP() << "Trusting the HTTPS loopback server's certificate is POSIX-only: WinHTTP trusts only "
                    "the system store, which a test may not change";
}
#endif

#ifndef _WIN32
// The dashboard with a filled catalogue and its icons, as a person sees it.
TEST_F(CatalogWindowTest, DashboardWithCatalogueScreenshots)
{
    // KESTRUN_ARTIFACTS_DIR is a compile-time path, and the folder is created if it is absent.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // applyKestrunStyle needs a QApplication, not just a QCoreApplication.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    AppleArtwork apple;
    // Icons are registered for every row except indexes 4 and 10, so the pictures show fetched
    // icons and placeholders side by side.
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (i != 4 && i != 10) // two apps keep their placeholders
            apple.addIcon(kRows[i].storeId, iconPng(int(i)));
    }
    // Light first, then dark. Each pass opens a new window under that style and saves three
    // pictures: the catalogue, the banks and the Apple TV list.
    for (const bool dark : { false, true }) {
        applyKestrunStyle(*application, dark);
        auto window = openWindow();
        MainWindowTestAccess access(*window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !access.artworkJobRunning() && access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
        QCoreApplication::processEvents();
        // A row is selected so that the selection colours appear in the picture.
        access.catalogTable()->selectRow(1);
        QTest::qWait(50);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("catalog-%1.png").arg(theme))));

        QTest::mouseClick(access.banksChip(), Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("catalog-banks-%1.png").arg(theme))));

        DeviceInfo appleTv;
        appleTv.udid = "00008110-001A2B3C4D5E6F70";
        appleTv.name = "Гостиная";
        appleTv.productType = "AppleTV14,1";
        appleTv.osVersion = "18.1";
        appleTv.deviceClass = "AppleTV";
        // The window is shown an Apple TV device and then shrunk, so the third picture has the
        // Apple TV catalogue in the compact size.
        access.showDevice(appleTv, QString());
        window->resize(1000, 640); // the compact layout
        QTest::qWait(50);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("catalog-appletv-%1.png").arg(theme))));
        // Files stay for the next theme; misses would keep icons away.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !access.artworkJobRunning() && access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
    }
    // The light style is restored for the tests that follow.
    applyKestrunStyle(*application, false);
}
#else
TEST_F(CatalogWindowTest, DashboardWithCatalogueScreenshots)
{
    GTEST_SKIP() << "Trusting the HTTPS loopback server's certificate is POSIX-only: WinHTTP trusts only "
                    "the system store, which a test may not change";
}
#endif

} // namespace
} // namespace kestrun::ui
