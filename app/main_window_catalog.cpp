/*
 * Shows the recommended catalogue in a table, fetched from the server in the background, or a
 * built-in Apple TV list instead. refreshRecommended starts a fetch tagged with a generation
 * number. applyRecommendedFetch retries transport failures, then either fills the table through
 * showRecommended or marks an outage through showRecommendedFailure. fillCatalogTable makes
 * m_shownCatalog the row-for-row source of the table, fills columns 0 to 2, counts the chips,
 * filters, adds install buttons near the view and starts icon loading. applyCatalogFilter hides
 * rows by bank chip and search text, and buttons are added only to rows it leaves shown.
 */
#include "app/main_window.h"
#include "catalog/tv_catalog.h"
#include "platform/http_failure.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/russian_count.h"
#include "ui/table_column_fit.h"
#include "ui/theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

namespace kestrun::ui {
namespace {

bool isBank(const RecommendedApp& app)
{
    // Bank rows are told apart by category alone; both the chip counts and the filter use this
    // test.
    return app.category == "bank";
}

QString appleTvTooltip(const RecommendedApp& app)
{
    const QString externalId = QString::fromStdString(app.tvExternalVersionId);
    // Without a version string the tip names only the build number.
    QString tip = app.tvVersion.empty()
        ? QStringLiteral("Версия для Apple TV (номер %1)").arg(externalId)
        : QStringLiteral("Версия для Apple TV %1 (номер %2)").arg(QString::fromStdString(app.tvVersion), externalId);
    if (!app.minimumTvOs.empty())
        tip += QStringLiteral(", нужна tvOS %1 или новее").arg(QString::fromStdString(app.minimumTvOs));
    tip += QLatin1Char('.');
    if (app.notInRussianStore)
        tip += QStringLiteral(" Нет в российском App Store. Скачается, только если оно уже есть в покупках вашего "
                              "Apple ID.");
    // An unknown answer counts as false, so the warning is added only when the build is known to
    // be late.
    if (appleTvBuildAfterCutoff(app.storeId, app.tvExternalVersionId).value_or(false))
        tip += QStringLiteral(
            " Эта сборка вышла после 1 сентября 2026, а такие App Store для Apple TV может не отдать.");
    return tip;
}

} // namespace

// --- the recommended catalogue

void MainWindow::refreshRecommended()
{
    // A fetch already in flight is not started twice, and nothing new starts while closing.
    if (m_closing || m_catalogLoading)
        return;
    m_catalogLoading = true;
    m_catalogLoaded = false;
    m_catalogError.clear();
    // postToWindow drops a result whose generation is no longer current, and the failure callback
    // below checks it the same way.
    const std::uint64_t generation = ++m_catalogGeneration;
    // While the Apple TV list is shown, the server fetch runs quietly, without status texts.
    if (!m_appleTvCatalog) {
        setStatus(QStringLiteral("Обновляю список «Рекомендуем»…"));
        showInstallStatus(mutedTextStyle(), QStringLiteral("Каталог приложений загружается…"));
    }
    updateInstallAvailability();

    inBackground(
        [guard = windowGuard(), generation] {
            RecommendedCatalogFetch fetch = fetchRecommendedCatalog();
            postToWindow(guard, &MainWindow::m_catalogGeneration, generation,
                [fetch = std::move(fetch)](MainWindow& window) { window.applyRecommendedFetch(fetch); });
        },
        [this, generation] {
            // A failure from a start that a newer one has replaced is ignored.
            if (generation != m_catalogGeneration)
                return;
            m_catalogLoading = false;
            showRecommendedFailure(QStringLiteral("Не удалось запустить фоновое обновление каталога."));
        });
}

void MainWindow::applyRecommendedFetch(const RecommendedCatalogFetch& fetch)
{
    m_catalogLoading = false;
    if (fetch.failure.empty()) {
        // A success restores the retry budget for the next outage.
        m_catalogRetriesLeft = 2;
        showRecommended(fetch.rows);
        return;
    }
    // A network that is still coming up gets two more tries before the
    // failure is shown; every other failure is shown at once.
    if (m_catalogRetriesLeft > 0 && looksLikeTransportFailure(fetch.failure)) {
        // Starting from 2, the first transport failure leaves 1, the second leaves 0, and the
        // third is shown.
        --m_catalogRetriesLeft;
        setStatus(QStringLiteral("Сеть ещё не отвечает, повторю попытку через несколько секунд…"));
        // The timer has this window as its context, so it does not fire after the window is
        // destroyed; m_closing stops it while closing.
        QTimer::singleShot(m_catalogRetryDelayMs, this, [this] {
            if (!m_closing)
                refreshRecommended();
        });
        return;
    }
    showRecommendedFailure(QString::fromStdString(fetch.failure));
}

void MainWindow::showRecommended(const std::vector<RecommendedApp>& rows)
{
    m_catalogLoaded = true;
    m_catalogError.clear();
    // Kept even while the Apple TV list is shown, so switching back refills from it without a new
    // fetch.
    m_serverCatalog = rows;
    if (!m_appleTvCatalog)
        fillCatalogTable(rows);
    // Empty texts clear any outage message left by an earlier failure.
    showInstallStatus(mutedTextStyle(), QString());
    setStatus(QString());
    updateInstallAvailability();
}

// What a user can act on; the failure itself, codes and all, stays in the
// status line's tool tip.
QString MainWindow::catalogOutageText() const
{
    // Tested from most to least specific: the prefix with the code is checked before the shorter
    // prefix it begins with.
    const std::string failure = m_catalogError.toStdString();
    if (looksLikeTransportFailure(failure))
        return QStringLiteral("Каталог «Кеструна» не загрузился: нет связи с сервером. Проверьте интернет и нажмите "
                              "«Обновить».");
    if (m_catalogError.startsWith(QStringLiteral("Сервер каталога вернул код")))
        return QStringLiteral("Каталог «Кеструна» не загрузился: сервер сейчас недоступен. Нажмите «Обновить» "
                              "чуть позже.");
    if (m_catalogError.startsWith(QStringLiteral("Сервер каталога вернул"))
        || m_catalogError.startsWith(QStringLiteral("В ответе каталога")))
        return QStringLiteral("Каталог «Кеструна» не загрузился: сервер прислал непригодный ответ. Нажмите "
                              "«Обновить» чуть позже.");
    return QStringLiteral("Каталог «Кеструна» не загрузился. Нажмите «Обновить».");
}

QString MainWindow::numberCheckOutageText()
{
    return QStringLiteral("Без каталога номер не проверить. Нажмите «Обновить».");
}

void MainWindow::showRecommendedFailure(const QString& text)
{
    // With m_catalogLoaded false, applyCatalogForDevice shows the outage instead of
    // m_serverCatalog when it switches back.
    m_catalogLoaded = false;
    m_catalogError = text;
    if (!m_appleTvCatalog) {
        markCatalogueChips(catalogOutageText());
        // Chips lose their icon and count while the list is unconfirmed.
        setChipLabel(m_recommendedChip, QString(), QStringLiteral("Рекомендуем"), QString());
        setChipLabel(m_banksChip, QString(), QStringLiteral("Банки"), QString());
        showInstallAlert(numberCheckOutageText());
        setStatus(catalogOutageText());
        if (m_statusLine)
            m_statusLine->setToolTip(QStringLiteral("Подробности: %1").arg(text));
        // The rows of the last list stay to be looked at; installing needs
        // the list checked again.
        for (int row = 0; m_catalogTable && row < m_catalogTable->rowCount(); ++row) {
            // Column 3 holds the cell from addRowAction; its button is found by object name.
            QWidget* cell = m_catalogTable->cellWidget(row, 3);
            if (auto* install = cell ? cell->findChild<QPushButton*>(QStringLiteral("rowAction")) : nullptr)
                holdForCatalog(install);
        }
    }
    updateInstallAvailability();
}

// --- the catalogue table

void MainWindow::fillCatalogTable(const std::vector<RecommendedApp>& rows)
{
    // Set before the table, because applyArtwork, applyCatalogFilter and catalogExternalVersionId
    // read rows by index from it.
    m_shownCatalog = rows;
    if (m_catalogTable) {
        m_catalogTable->setIconSize(QSize(24, 24));
        // Dropping to zero first discards every old item and cell widget, so no button from the
        // previous list survives.
        m_catalogTable->setRowCount(0);
        m_catalogTable->setRowCount(int(rows.size()));
        for (int row = 0; row < int(rows.size()); ++row)
            fillRecommendedRow(row, rows[std::size_t(row)]);
        QHeaderView* header = m_catalogTable->horizontalHeader();
        // The names take the room; the button column keeps its width.
        header->setSectionResizeMode(3, QHeaderView::Fixed);
        // The width is measured from a styled probe button in rowActionColumnWidth.
        header->resizeSection(3, rowActionColumnWidth());
        if (TableColumnFit* fit = TableColumnFit::of(m_catalogTable))
            fit->fit();
    }

    markCatalogueChips(QString());
    countCatalogueChips();
    applyCatalogFilter();
    // applyCatalogFilter adds buttons only when the catalogue page is current; this call covers
    // the other pages, and rows that already have a button are skipped.
    addCatalogRowActionsInView();
    // Runs after the rows exist, since applyArtwork finds its rows by Store ID.
    loadArtwork();
}

void MainWindow::fillRecommendedRow(int row, const RecommendedApp& app)
{
    const QString name = QString::fromStdString(app.name);
    auto* nameItem = new QTableWidgetItem(name);
    QIcon icon;
    // A cached file is used at once; otherwise, or if the file gives a null icon, the placeholder
    // shows until loadArtwork fetches one.
    if (app.storeId > 0 && QFile::exists(artworkCachePath(app.storeId)))
        icon = cachedArtworkIcon(app.storeId);
    if (icon.isNull())
        icon = placeholderIcon(name, app.bundleId);
    nameItem->setIcon(icon);

    QTableWidgetItem* storeNameItem = nullptr;
    if (app.isRenamedInStore()) {
        storeNameItem = new QTableWidgetItem(QString::fromStdString(app.storeName));
        storeNameItem->setToolTip(
            QStringLiteral("В App Store называется иначе. По привычному имени его поиском не найти."));
    } else {
        // A dash fills column 1 when the row is not renamed in the store.
        storeNameItem = new QTableWidgetItem(QStringLiteral("—"));
    }
    auto* storeIdItem = new QTableWidgetItem(QString::number(app.storeId));

    if (!app.tvExternalVersionId.empty())
        nameItem->setToolTip(appleTvTooltip(app));
    if (app.bundleId.empty()) {
        const QString tip = QStringLiteral("Bundle ID в каталоге не указан: его возьмём из скачанного и проверенного "
                                           "IPA.");
        // All three text cells get the same tip, so it shows whichever one the pointer is over.
        for (QTableWidgetItem* item : { nameItem, storeNameItem, storeIdItem })
            item->setToolTip(tip);
    }
    // Column 3 stays empty here; addCatalogRowActionsInView puts the button there later.
    m_catalogTable->setItem(row, 0, nameItem);
    m_catalogTable->setItem(row, 1, storeNameItem);
    m_catalogTable->setItem(row, 2, storeIdItem);
}

// A button per row costs a widget, and a view with thousands of them lays
// out and paints in quadratic time: only the rows in view and a screenful
// around them have theirs. Rows the filter hides take no room and get none,
// so a search that leaves a few rows far apart adds no button between them.
void MainWindow::addCatalogRowActionsInView()
{
    if (!m_catalogTable || m_catalogTable->rowCount() == 0)
        return;
    // Counts only shown rows, so a filtered list still gets up to 64 visible neighbours each way.
    constexpr int kRowsAround = 64;
    const int rows = m_catalogTable->rowCount();
    // rowAt gives -1 where no row lies; the top is clamped to row 0.
    const int top = std::max(0, m_catalogTable->rowAt(0));
    // No row at the foot: every shown row from the top down is in view.
    const int bottom = m_catalogTable->rowAt(m_catalogTable->viewport()->height() - 1);
    int first = top;
    // Walks upward from the top row until 64 shown rows lie above it or the table begins.
    for (int above = 0; first > 0 && above < kRowsAround;) {
        --first;
        above += m_catalogTable->isRowHidden(first) ? 0 : 1;
    }
    for (int row = first, below = 0; row < rows && below < kRowsAround; ++row) {
        if (m_catalogTable->isRowHidden(row))
            continue;
        // Only rows past the bottom raise below; with bottom at -1 it never grows, and the loop
        // runs to the last row.
        if (bottom >= 0 && row > bottom)
            ++below;
        if (m_catalogTable->cellWidget(row, 3))
            continue;
        QPushButton* install = addRowAction(m_catalogTable, row, QStringLiteral("УСТАНОВИТЬ"));
        // The click makes its own row current before startSelectedInstall is called.
        connect(install, &QPushButton::clicked, this, [this, row] {
            m_catalogTable->setCurrentCell(row, 0);
            startSelectedInstall();
        });
        // Rows scrolled into view after an outage wait like the others.
        if (!m_appleTvCatalog && !m_catalogError.isEmpty())
            holdForCatalog(install);
    }
}

void MainWindow::holdForCatalog(QPushButton* install)
{
    // Disabled, not removed: the row stays viewable, and the next fill after a successful load
    // creates enabled buttons.
    install->setEnabled(false);
    install->setToolTip(QStringLiteral("Каталог не загрузился, поэтому установка из списка ждёт его. "
                                       "Список можно смотреть и искать в нём; нажмите «Обновить»."));
}

// Only the Apple TV catalogue names a build; the server catalogue installs
// the latest one.
QString MainWindow::catalogExternalVersionId(int row) const
{
    // An out-of-range row gives an empty string, as the server catalogue does.
    if (!m_appleTvCatalog || row < 0 || row >= int(m_shownCatalog.size()))
        return QString();
    return QString::fromStdString(m_shownCatalog[std::size_t(row)].tvExternalVersionId);
}

int MainWindow::rowActionColumnWidth() const
{
    QPushButton probe(QStringLiteral("УСТАНОВИТЬ"));
    // The object name lets styling keyed on it size the probe like a real row button.
    probe.setObjectName(QStringLiteral("rowAction"));
    probe.ensurePolished();
    // A table lays a cell widget into the cell's text rectangle, which the
    // style's item padding narrows: give the button that room back.
    QTableWidget table(1, 1);
    table.ensurePolished();
    QWidget cell;
    QStyleOptionViewItem option;
    // The delegate lays the editor into this rectangle; the width it loses to padding is 1000
    // minus the cell's width.
    option.rect = QRect(0, 0, 1000, 46);
    option.widget = &table;
    table.itemDelegate()->updateEditorGeometry(&cell, option, table.model()->index(0, 0));
    // Example: a 100-pixel hint with 8 pixels of padding lost gives 100 + 14 + 8 = 122.
    return probe.sizeHint().width() + 14 + option.rect.width() - cell.width();
}

QPushButton* MainWindow::addRowAction(QTableWidget* table, int row, const QString& text)
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    // The 8-pixel right margin and the stretch keep the button at the cell's right edge.
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addStretch(1);
    QPushButton* button = pointingButton(text);
    button->setObjectName(QStringLiteral("rowAction"));
    button->setFixedHeight(26);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    // The table takes ownership of the cell and of the button inside it.
    table->setCellWidget(row, 3, cell);
    return button;
}

int MainWindow::appendExternalApp(qint64 storeId, const QString& name, const std::string& bundleId)
{
    // -1 tells the caller that no row was added.
    if (!m_catalogTable)
        return -1;
    RecommendedApp app;
    app.name = name.toStdString();
    app.bundleId = bundleId;
    app.storeId = storeId;
    // The row goes into m_shownCatalog only, not m_serverCatalog, so the next refill drops it.
    m_shownCatalog.push_back(app);
    const int row = int(m_shownCatalog.size()) - 1;
    // Growing by one keeps every existing row and its button.
    m_catalogTable->setRowCount(row + 1);
    fillRecommendedRow(row, app);
    countCatalogueChips();
    // Filtering afterwards lets a search in progress decide at once whether the new row shows.
    applyCatalogFilter();
    return row;
}

void MainWindow::countCatalogueChips()
{
    const int total = int(m_shownCatalog.size());
    if (m_appleTvCatalog) {
        setChipLabel(m_recommendedChip, QStringLiteral("📺"), QStringLiteral("Для Apple TV %1").arg(total),
            QStringLiteral("Apple TV %1").arg(total));
        return;
    }
    // Banks count only on their own chip; for example, 40 rows with 6 banks read 34 and 6.
    const int banks = int(std::count_if(m_shownCatalog.begin(), m_shownCatalog.end(), isBank));
    setChipLabel(
        m_recommendedChip, QStringLiteral("⭐"), QStringLiteral("Рекомендуем %1").arg(total - banks), QString());
    setChipLabel(m_banksChip, QStringLiteral("🏦"), QStringLiteral("Банки %1").arg(banks), QString());
}

void MainWindow::applyCatalogFilter()
{
    if (!m_catalogStack)
        return;
    QTableWidget* tables[] = { m_catalogTable, m_installedTable, m_offloadedTable };
    const int page = m_catalogStack->currentIndex();
    // Page 0 is the catalogue, 1 installed and 2 offloaded; any other index filters nothing.
    QTableWidget* table = page >= 0 && page < 3 ? tables[page] : nullptr;
    if (!table)
        return;
    const QString needle = m_searchField ? m_searchField->text().trimmed() : QString();
    // The bank chip splits only the catalogue page: a row stays there only if its bank flag equals
    // the chip's state.
    const bool banks = page == 0 && m_banksChip && m_banksChip->isChecked();
    int total = 0;
    int shown = 0;
    // Each row hidden or shown resizes a section of the row header, which
    // then finds the section's place by summing every row above it: while
    // its updates are off it only keeps the sizes, and the table lays the
    // rows out once afterwards.
    QHeaderView* rowHeader = table->verticalHeader();
    const bool headerUpdates = rowHeader->updatesEnabled();
    rowHeader->setUpdatesEnabled(false);
    for (int row = 0; row < table->rowCount(); ++row) {
        // Rows hidden by the chip count in neither total nor shown; rows past m_shownCatalog skip
        // the bank test.
        if (page == 0 && row < int(m_shownCatalog.size()) && isBank(m_shownCatalog[std::size_t(row)]) != banks) {
            table->setRowHidden(row, true);
            continue;
        }
        ++total;
        // An empty search matches every row; otherwise one cell containing the trimmed text, case
        // ignored, is enough.
        bool match = needle.isEmpty();
        for (int column = 0; !match && column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            match = item && item->text().contains(needle, Qt::CaseInsensitive);
        }
        table->setRowHidden(row, !match);
        shown += match ? 1 : 0;
    }
    // The header's earlier setting is restored, not forced on.
    rowHeader->setUpdatesEnabled(headerUpdates);
    if (m_countLabel)
        m_countLabel->setText(shown == total ? appCount(shown) : QStringLiteral("%1 из %2").arg(shown).arg(total));
    fitSegmentRow();
    // Only the catalogue table gets buttons.
    if (table == m_catalogTable)
        addCatalogRowActionsInView();
}

void MainWindow::updateCatalogSubtitle()
{
    if (!m_catalogSubtitle || !m_catalogStack)
        return;
    const bool selected = !m_selectedDeviceId.empty();
    // With no device selected, the texts speak of an iPhone.
    const QString device = selected && m_deviceInfo.isAppleTV() ? QStringLiteral("Apple TV")
        : selected && m_deviceInfo.isIPad()                     ? QStringLiteral("iPad")
                                                                : QStringLiteral("iPhone");
    const int page = m_catalogStack->currentIndex();
    QString title;
    QString help;
    if (m_appleTvCatalog) {
        if (page == 1) {
            title = QStringLiteral("Приложения, которые сейчас стоят на Apple TV");
        } else {
            title = QStringLiteral("Для Apple TV (бета): tvOS-версии приложений");
            help = QStringLiteral("Ставится версия для Apple TV, которую ваш Apple ID уже покупал или получал. Если "
                                  "приложения нет в каталоге, поставьте его по Store ID с номером tvOS-сборки.");
        }
    } else if (page == 1) {
        title = QStringLiteral("Приложения, которые сейчас стоят на %1").arg(device);
    } else if (page == 2) {
        title = withDevice(QStringLiteral("Выгруженные с iPhone. «Кеструн» вернёт их из App Store"));
        help = withDevice(QStringLiteral("Значок с облачком остался, а самого приложения на iPhone нет. «Вернуть» "
                                         "скачает его из App Store и поставит на место, данные сохранятся."));
    } else if (m_banksChip && m_banksChip->isChecked()) {
        title = QStringLiteral("Банки и их новые имена в App Store");
        help = QStringLiteral("Банков нет в открытом каталоге, они живут под масками: Сбер «Семейный Онлайн», ВТБ "
                              "«Сириус», Т-Банк «Toastmas» и «Air Pilot Log», Альфа «Апгрейд». Ставится версия, "
                              "которую ваш Apple ID уже получал.");
    } else {
        title = QStringLiteral("Выберите приложение, «Кеструн» скачает его из App Store");
        help = QStringLiteral("Приложения, которых не найти поиском в App Store. Их убрали из открытого каталога, но "
                              "поставить можно, если ваш Apple ID их когда-то скачивал. Часть вернулась под другими "
                              "именами: Сбер значится как «Онлайн», Т-Банк как «T Catch».");
    }
    m_catalogSubtitle->setText(title);
    if (m_catalogSubtitleHelp) {
        m_catalogSubtitleHelp->setSubject(title);
        m_catalogSubtitleHelp->setHelpText(help);
    }
    if (auto* line = qobject_cast<HelpLine*>(m_catalogSubtitle->parentWidget()))
        line->fitLabel();
}

void MainWindow::applyCatalogForDevice()
{
    if (!m_catalogTable || !m_recommendedChip || !m_banksChip || !m_offloadedChip)
        return;
    // With no device selected, m_appleTvFlag decides; otherwise the device's own kind does.
    const bool wanted = m_selectedDeviceId.empty() ? m_appleTvFlag : m_deviceInfo.isAppleTV();
    // A running install keeps the list its request was made against; the
    // install road calls again when it is done.
    if (wanted == m_appleTvCatalog || m_installRunning || m_installCheckOrPreparationRunning)
        return;
    ++m_catalogApplyCount;
    m_appleTvCatalog = wanted;

    if (wanted) {
        // The bank and offloaded pages are hidden in this mode, so the view goes back to page 0.
        if (m_banksChip->isChecked() || m_offloadedChip->isChecked()) {
            m_recommendedChip->setChecked(true);
            m_catalogStack->setCurrentIndex(0);
        }
        m_banksChip->hide();
        m_offloadedChip->hide();
        fillCatalogTable(appleTvCatalog());
        // A failure of the server's list says nothing about these rows.
        showInstallStatus(mutedTextStyle(), QString());
    } else {
        m_banksChip->show();
        m_offloadedChip->show();
        // The server list is reused if it loaded; otherwise the table is emptied and the chips
        // show either the outage or zero counts.
        if (m_catalogLoaded) {
            fillCatalogTable(m_serverCatalog);
        } else {
            const bool failed = !m_catalogError.isEmpty();
            if (failed)
                showInstallAlert(numberCheckOutageText());
            m_shownCatalog.clear();
            m_catalogTable->setRowCount(0);
            markCatalogueChips(failed ? catalogOutageText() : QString());
            setChipLabel(m_recommendedChip, failed ? QString() : QStringLiteral("⭐"),
                failed ? QStringLiteral("Рекомендуем") : QStringLiteral("Рекомендуем 0"), QString());
            setChipLabel(m_banksChip, failed ? QString() : QStringLiteral("🏦"),
                failed ? QStringLiteral("Банки") : QStringLiteral("Банки 0"), QString());
        }
    }
    // Subtitle, filter and install state all follow the mode just set.
    updateCatalogSubtitle();
    applyCatalogFilter();
    updateInstallAvailability();
}

void MainWindow::selectCatalogPage(int page)
{
    if (m_catalogStack)
        m_catalogStack->setCurrentIndex(page);
    // Both subtitle and filter depend on the current page, so both are redone after the change.
    updateCatalogSubtitle();
    applyCatalogFilter();
}

} // namespace kestrun::ui
