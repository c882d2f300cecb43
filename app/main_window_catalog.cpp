#include "app/main_window.h"

#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

namespace kestrun::ui {

// The recommended and Apple TV catalogues, the device's app lists and the
// install-all queue come with the catalogue subsystem. Until then the tables
// stay empty; the search already filters whatever rows a table has.
void MainWindow::refreshRecommended() {}

void MainWindow::applyCatalogFilter()
{
    if (!m_catalogStack || !m_searchField)
        return;
    QTableWidget* tables[] = {m_catalogTable, m_installedTable, m_offloadedTable};
    const int page = m_catalogStack->currentIndex();
    QTableWidget* table = page >= 0 && page < 3 ? tables[page] : nullptr;
    if (!table)
        return;
    const QString needle = m_searchField->text().trimmed();
    for (int row = 0; row < table->rowCount(); ++row) {
        bool match = needle.isEmpty();
        for (int column = 0; !match && column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            match = item && item->text().contains(needle, Qt::CaseInsensitive);
        }
        table->setRowHidden(row, !match);
    }
}

void MainWindow::updateCatalogSubtitle() {}

void MainWindow::applyCatalogForDevice() {}

void MainWindow::selectCatalogPage(int page)
{
    if (m_catalogStack)
        m_catalogStack->setCurrentIndex(page);
    updateCatalogSubtitle();
    applyCatalogFilter();
}

void MainWindow::startInstallAllCloudApps()
{
    reportNotReady(QStringLiteral("Установка всех приложений с облачком"));
}

void MainWindow::stopCloudQueueAfterCurrent()
{
    reportNotReady(QStringLiteral("Остановка очереди установки"));
}

void MainWindow::updateInstallAllBar() {}

void MainWindow::refreshInstalledApps() {}

// Fills the offloaded page from a listing; forced detach empties it with an
// empty list and a negative count.
void MainWindow::showCloudApps(const std::vector<DeviceAppRecord>& records, const QString& error, int appCount,
                               const QString& note)
{
    if (!m_offloadedTable)
        return;
    m_offloadedApps = error.isEmpty() ? records : std::vector<DeviceAppRecord>();

    m_offloadedTable->setRowCount(int(m_offloadedApps.size()));
    for (int row = 0; row < int(m_offloadedApps.size()); ++row) {
        const DeviceAppRecord& app = m_offloadedApps[std::size_t(row)];
        auto* name = new QTableWidgetItem(QString::fromStdString(app.name));
        name->setToolTip(QString::fromStdString(app.bundleId));
        m_offloadedTable->setItem(row, 0, name);
        m_offloadedTable->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(app.version)));
        m_offloadedTable->setItem(
            row, 2, new QTableWidgetItem(app.storeId > 0 ? QString::number(app.storeId) : QStringLiteral("не найден")));
    }
    const int count = int(m_offloadedApps.size());
    setChipLabel(m_offloadedChip, QStringLiteral("☁️"), QStringLiteral("С облачком %1").arg(count),
                 QStringLiteral("Облачко %1").arg(count));

    QString text;
    QString help;
    bool warning = false;
    if (!error.isEmpty()) {
        warning = true;
        text = withDevice(QStringLiteral("Не удалось прочитать приложения на iPhone"));
        help = error;
    } else if (m_offloadedApps.empty() && !note.isEmpty()) {
        warning = true;
        text = QStringLiteral("Установленные приложения прочитаны, а выгруженные нет");
        help = note;
    } else if (m_offloadedApps.empty() && appCount > 0) {
        text = withDevice(QStringLiteral("На iPhone нет приложений с облачком"));
        help = QStringLiteral("Прочитано %1 приложений, с облачком ни одного. Если на экране телефона облачка есть, "
                              "пришлите снимок в поддержку: значит, телефон их не отдаёт.")
                   .arg(appCount);
    } else if (m_offloadedApps.empty() && appCount < 0) {
        text = withDevice(QStringLiteral("На iPhone нет приложений с облачком"));
    } else if (m_offloadedApps.empty()) {
        text = withDevice(QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»"));
        help = withDevice(QStringLiteral("iPhone не отдал ни одного приложения. Подтвердите на нём «Доверять»."));
    }
    if (m_offloadedNote) {
        m_offloadedNote->setStyleSheet(warning
                ? QStringLiteral("color:%1;background:transparent;border:0;").arg(activeTheme().warning)
                : mutedTextStyle());
        m_offloadedNote->setText(text);
        m_offloadedNote->setVisible(!text.isEmpty());
    }
    if (m_offloadedNoteHelp)
        m_offloadedNoteHelp->setHelpText(text.isEmpty() ? QString() : help);

    updateInstallAllBar();
    applyCatalogFilter();
}

// An app outside the catalogue, named by the user, gets a row of its own.
int MainWindow::appendExternalApp(qint64 storeId, const QString& name, const std::string& bundleId)
{
    RecommendedApp app;
    app.name = name.toStdString();
    app.bundleId = bundleId;
    app.storeId = storeId;
    m_shownCatalog.push_back(app);
    const int row = int(m_shownCatalog.size()) - 1;
    if (m_catalogTable) {
        m_catalogTable->setRowCount(row + 1);
        m_catalogTable->setItem(row, 0, new QTableWidgetItem(name));
        m_catalogTable->setItem(row, 1, new QTableWidgetItem(QStringLiteral("—")));
        m_catalogTable->setItem(row, 2, new QTableWidgetItem(QString::number(storeId)));
    }
    applyCatalogFilter();
    return row;
}

// Only the Apple TV catalogue names a build; the server catalogue installs
// the latest one.
QString MainWindow::catalogExternalVersionId(int /*row*/) const
{
    return QString();
}

} // namespace kestrun::ui
