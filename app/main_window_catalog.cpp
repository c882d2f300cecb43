#include "app/main_window.h"

#include <QLineEdit>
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

// Only the Apple TV catalogue names a build; the server catalogue installs
// the latest one.
QString MainWindow::catalogExternalVersionId(int /*row*/) const
{
    return QString();
}

} // namespace kestrun::ui
