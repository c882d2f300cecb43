/*
 * Reads the apps on the selected device in the background and fills two tables: installed apps,
 * and offloaded apps shown with a cloud, which can be restored. refreshInstalledApps sends a
 * request tagged with a new value of the shared m_installedAppsGeneration counter.
 * applyDeviceAppLists drops any result whose generation or device has moved on, or that arrives
 * during an install, and hands the rest to showInstalledApps and showCloudApps. Each restore
 * button carries its row index into m_offloadedApps, and restoreCloudApp resolves that row to a
 * catalog row before starting an ordinary install.
 */
#include "app/device_apps_job.h"
#include "app/main_window.h"
#include "prepare/store_id_lookup.h"
#include "ui/dashboard_widgets.h"
#include "ui/help_mark.h"
#include "ui/russian_count.h"
#include "ui/table_column_fit.h"
#include "ui/theme.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

namespace kestrun::ui {
namespace {

// Read once per process: the table ships inside the program.
const std::string& storeIdCatalogueText()
{
    // The catalogue is read from the program's resources on first use only; if it cannot be
    // opened, the text stays empty for the rest of the run.
    static const std::string text = [] {
        QFile file(QStringLiteral(":/brand/StoreIDCatalog.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }();
    return text;
}

} // namespace

void MainWindow::refreshInstalledApps()
{
    if (m_closing || m_installRunning || m_goIosPath.empty() || m_selectedDeviceId.empty())
        return;
    const bool appleTv = targetIsAppleTv();
    if (appleTv) {
        setStatus(QStringLiteral("Читаю список приложений на Apple TV…"));
    } else {
        setStatus(withDevice(QStringLiteral("Читаю список приложений на iPhone…")));
        setOffloadedNote(
            withDevice(QStringLiteral("Читаю выгруженные приложения на iPhone…")), QStringLiteral("%muted%"));
    }

    DeviceAppsRequest request;
    request.goIosPath = m_goIosPath;
    request.ideviceInstallerPath = m_ideviceInstallerPath;
    request.inspectorPath = m_inspectorPath;
    request.udid = m_selectedDeviceId;
    request.catalogueText = storeIdCatalogueText();
    request.appleTv = appleTv;
    request.generationCounter = m_installedAppsGeneration;
    // fetch_add returns the old value, so adding one gives the counter's new value: from 7 the
    // counter becomes 8 and this read carries 8. Any later refresh or read bumps it again and
    // makes this result stale.
    request.generation = m_installedAppsGeneration->fetch_add(1) + 1;
    // Copied out before the request is moved into the background job, so the failure callback can
    // run its own stale check.
    const std::string udid = request.udid;
    const std::uint64_t generation = request.generation;
    inBackground(
        [guard = windowGuard(), request = std::move(request)] {
            DeviceAppLists lists = readDeviceAppLists(request);
            postToWindow(guard, [lists = std::move(lists)](MainWindow& window) { window.applyDeviceAppLists(lists); });
        },
        [this, udid, generation, appleTv] {
            // A failure is reported only if it still belongs to the current read for the same
            // device.
            if (m_installRunning || m_selectedDeviceId != udid || m_installedAppsGeneration->load() != generation)
                return;
            setStatus(appleTv ? QStringLiteral("Не удалось прочитать список приложений на Apple TV.")
                              : withDevice(QStringLiteral("Не удалось прочитать список приложений на iPhone.")));
        });
}

void MainWindow::applyDeviceAppLists(const DeviceAppLists& lists)
{
    // A newer read, a refresh, an install or another device has made it stale.
    if (m_installRunning || m_selectedDeviceId != lists.udid || m_installedAppsGeneration->load() != lists.generation)
        return;
    // An error empties the offloaded table and shows the error both in the status line and under
    // the table; the installed table keeps its previous rows.
    if (!lists.error.empty()) {
        const QString error = QString::fromStdString(lists.error);
        setStatus(error);
        showCloudApps({}, error, -1, QString());
        return;
    }
    showInstalledApps(lists.installed);
    // The reader's note on why offloaded apps were not read is passed on only when none came back.
    showCloudApps(lists.offloaded, QString(), lists.appCount,
        lists.offloaded.empty() ? QString::fromStdString(lists.note) : QString());
}

void MainWindow::showInstalledApps(const std::vector<kestrun::InstalledApp>& apps)
{
    // A case-insensitive stable sort keeps apps with equal names in the order the device gave
    // them.
    std::vector<kestrun::InstalledApp> sorted = apps;
    std::stable_sort(sorted.begin(), sorted.end(), [](const kestrun::InstalledApp& a, const kestrun::InstalledApp& b) {
        return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
    });
    if (m_installedTable) {
        // Dropping to zero rows first discards every old item before the new rows are filled.
        m_installedTable->setRowCount(0);
        m_installedTable->setRowCount(int(sorted.size()));
        for (int row = 0; row < int(sorted.size()); ++row) {
            const kestrun::InstalledApp& app = sorted[std::size_t(row)];
            m_installedTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(app.name)));
            m_installedTable->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(app.version)));
            m_installedTable->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(app.bundleId)));
        }
        if (TableColumnFit* fit = TableColumnFit::of(m_installedTable))
            fit->fit();
    }
    setChipLabel(m_installedChip, targetIsAppleTv() ? QStringLiteral("📺") : QStringLiteral("📱"),
        QStringLiteral("Установлены %1").arg(int(sorted.size())), QString());
    applyCatalogFilter();
    setStatus(QString());
}

void MainWindow::showCloudApps(
    const std::vector<DeviceAppRecord>& records, const QString& error, int appCount, const QString& note)
{
    if (!m_offloadedTable)
        return;
    // An error always leaves an empty list, so a restore button cannot point at a record from an
    // earlier read.
    m_offloadedApps = error.isEmpty() ? records : std::vector<DeviceAppRecord>();

    m_offloadedTable->setRowCount(0);
    m_offloadedTable->setRowCount(int(m_offloadedApps.size()));
    for (int row = 0; row < int(m_offloadedApps.size()); ++row)
        fillCloudRow(row, m_offloadedApps[std::size_t(row)]);
    QHeaderView* header = m_offloadedTable->horizontalHeader();
    // The action column keeps a fixed width for its buttons before the columns are fitted.
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->resizeSection(3, rowActionColumnWidth());
    if (TableColumnFit* fit = TableColumnFit::of(m_offloadedTable))
        fit->fit();

    const int count = int(m_offloadedApps.size());
    setChipLabel(m_offloadedChip, QStringLiteral("☁️"), QStringLiteral("С облачком %1").arg(count),
        QStringLiteral("Облачко %1").arg(count));

    QString text;
    QString help;
    bool warning = false;
    // Branches in order: a read error, a non-empty list that needs no note, a note from the
    // reader, apps read but none offloaded, an unknown count of -1 as passed by clearDeviceApps,
    // and finally zero apps read, where the note asks for an unlocked, trusted device.
    if (!error.isEmpty()) {
        warning = true;
        text = withDevice(QStringLiteral("Не удалось прочитать приложения на iPhone"));
        help = error;
    } else if (count > 0) {
        // The list speaks for itself.
    } else if (!note.isEmpty()) {
        warning = true;
        text = QStringLiteral("Установленные приложения прочитаны, а выгруженные нет");
        help = note;
    } else if (appCount > 0) {
        text = withDevice(QStringLiteral("На iPhone нет приложений с облачком"));
        help = QStringLiteral("Прочитано %1, с облачком ни одного. Если на экране телефона облачка есть, "
                              "пришлите снимок в поддержку: значит, телефон их не отдаёт.")
                   .arg(ui::appCount(appCount));
    } else if (appCount < 0) {
        text = withDevice(QStringLiteral("На iPhone нет приложений с облачком"));
    } else {
        text = withDevice(QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»"));
        help = withDevice(QStringLiteral("iPhone не отдал ни одного приложения. Подтвердите на нём «Доверять»."));
    }
    setOffloadedNote(text, warning ? QStringLiteral("%warning%") : QStringLiteral("%muted%"));
    // The help mark gets text only when the note itself is shown.
    if (m_offloadedNoteHelp)
        m_offloadedNoteHelp->setHelpText(text.isEmpty() ? QString() : help);

    updateInstallAllBar();
    applyCatalogFilter();
}

void MainWindow::clearDeviceApps()
{
    // Empties both tables, then puts back the connect-and-refresh note in place of the one
    // showCloudApps chose for a count of -1.
    showInstalledApps({});
    showCloudApps({}, QString(), -1, QString());
    setOffloadedNote(withDevice(QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»")),
        QStringLiteral("%muted%"));
    if (m_offloadedNoteHelp)
        m_offloadedNoteHelp->setHelpText(QString());
}

void MainWindow::fillCloudRow(int row, const DeviceAppRecord& app)
{
    auto* name = new QTableWidgetItem(QString::fromStdString(app.name));
    name->setToolTip(plainToolTip(QString::fromStdString(app.bundleId)));
    m_offloadedTable->setItem(row, 0, name);
    m_offloadedTable->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(app.version)));
    m_offloadedTable->setItem(
        row, 2, new QTableWidgetItem(app.storeId > 0 ? QString::number(app.storeId) : QStringLiteral("не найден")));

    QPushButton* restore = addRowAction(m_offloadedTable, row, QStringLiteral("ВЕРНУТЬ"));
    restore->setEnabled(app.storeId > 0);
    restore->setToolTip(app.storeId > 0
            ? withDevice(QStringLiteral("Скачать из App Store и вернуть на iPhone"))
            : QStringLiteral("Номер в App Store не найден. Откройте приложение в App Store и установите его по ID на "
                             "вкладке «Рекомендуем»."));
    // The button captures its row index, which matches m_offloadedApps because showCloudApps
    // rebuilds the list and the table together.
    connect(restore, &QPushButton::clicked, this, [this, row] { restoreCloudApp(row); });
}

void MainWindow::restoreCloudApp(int row)
{
    // Rejects rows outside the current list, and any restore while the target or the shown catalog
    // is Apple TV.
    if (row < 0 || row >= int(m_offloadedApps.size()) || targetIsAppleTv() || m_appleTvCatalog)
        return;
    // Copied by value, so the record stays the same through the steps that follow.
    const DeviceAppRecord app = m_offloadedApps[std::size_t(row)];
    const QString name = QString::fromStdString(app.name);
    const auto refuse = [this](const QString& text) { setOffloadedNote(text, QStringLiteral("%accent%")); };
    if (app.storeId < 1) {
        refuse(QStringLiteral("У «%1» не нашёлся номер в App Store, установите его по ID.").arg(name));
        return;
    }
    if (m_installRunning || m_installCheckOrPreparationRunning) {
        refuse(QStringLiteral("Дождитесь завершения текущей установки."));
        return;
    }
    if (m_deviceRefreshRunning) {
        refuse(QStringLiteral("Дождитесь окончания проверки iPhone."));
        return;
    }

    // The catalog counts as usable only once it is loaded and not reloading; the last argument
    // says whether an IPA inspector is available. Status 0 yields a catalog row directly and
    // status 8 yields one through appendExternalApp; every other status refuses with a note.
    const StoreIdResolution resolution = resolveStoreId(
        std::to_string(app.storeId), m_shownCatalog, m_catalogLoaded && !m_catalogLoading, !m_inspectorPath.empty());
    int catalogRow = -1;
    switch (resolution.status) {
    case 0:
        catalogRow = resolution.rowIndex;
        break;
    case 4:
        refuse(m_catalogLoading ? QStringLiteral("Каталог ещё загружается, нажмите «Вернуть» через пару секунд.")
                                : QStringLiteral("Каталог не загружен. Нажмите «Обновить» и повторите."));
        return;
    case 5:
        refuse(QStringLiteral("Без проверки IPA вернуть приложение не из каталога нельзя: распакуйте полный комплект "
                              "«Кеструна»."));
        return;
    case 8:
        catalogRow = appendExternalApp(resolution.storeId, name, app.bundleId);
        break;
    default:
        refuse(QStringLiteral("Номер %1 не прошёл проверку каталога, установка не запущена.").arg(app.storeId));
        return;
    }
    // A negative row stops here without starting an install.
    if (catalogRow < 0)
        return;

    setOffloadedNote(withDevice(QStringLiteral("Возвращаю «%1» на iPhone…")).arg(name), QStringLiteral("%muted%"));
    if (m_catalogTable)
        m_catalogTable->setCurrentCell(catalogRow, 0);
    startResolvedInstall(catalogRow, std::string());
}

void MainWindow::setOffloadedNote(const QString& text, const QString& colourToken)
{
    if (!m_offloadedNote)
        return;
    setLabelTone(m_offloadedNote, colourToken);
    m_offloadedNote->setText(text);
    m_offloadedNote->setVisible(!text.isEmpty());
}

} // namespace kestrun::ui
