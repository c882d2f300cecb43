#include "ui/table_column_fit.h"

#include "ui/dashboard_widgets.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextDocument>
#include <algorithm>

namespace kestrun::ui {
namespace {

// The capped column's share of the room the fixed columns leave.
constexpr double kCappedShare = 0.4;

// Each item's own tool tip, and the one the fitter last gave it.
constexpr int kOwnToolTipRole = Qt::UserRole + 0x4b31;
constexpr int kShownToolTipRole = Qt::UserRole + 0x4b32;

} // namespace

TableColumnFit::TableColumnFit(QTableWidget* table, int nameColumn, std::vector<int> contentColumns, int cappedColumn)
    : QObject(table)
    , m_table(table)
    , m_nameColumn(nameColumn)
    , m_contentColumns(std::move(contentColumns))
    , m_cappedColumn(cappedColumn)
{
    m_table->horizontalHeader()->setStretchLastSection(false);
    // One elided line: a wrapped name would be cut at the row's foot.
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setWordWrap(false);
    m_table->viewport()->installEventFilter(this);
    // The stretched name column takes its width after the view's own resize.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!m_fitting && column == m_nameColumn)
            showCutTexts();
    });
    fit();
}

TableColumnFit::~TableColumnFit() = default;

TableColumnFit* TableColumnFit::of(QTableWidget* table)
{
    return table ? table->findChild<TableColumnFit*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

int TableColumnFit::contentWidth(int column) const
{
    int widest = m_table->horizontalHeader()->sectionSizeHint(column);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->item(row, column))
            widest = std::max(widest, m_table->sizeHintForIndex(m_table->model()->index(row, column)).width());
    }
    return widest;
}

void TableColumnFit::fit()
{
    if (m_fitting)
        return;
    m_fitting = true;
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(m_nameColumn, QHeaderView::Stretch);
    for (const int column : m_contentColumns) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, contentWidth(column));
    }
    if (m_cappedColumn >= 0) {
        int taken = 0;
        for (int column = 0; column < m_table->columnCount(); ++column) {
            if (column != m_nameColumn && column != m_cappedColumn && !m_table->isColumnHidden(column))
                taken += header->sectionSize(column);
        }
        const int room = std::max(0, m_table->viewport()->width() - taken);
        header->setSectionResizeMode(m_cappedColumn, QHeaderView::Fixed);
        const int cap = std::max(header->sectionSizeHint(m_cappedColumn), int(room * kCappedShare));
        header->resizeSection(m_cappedColumn, std::min(contentWidth(m_cappedColumn), cap));
    }
    showCutTexts();
    m_fitting = false;
}

void TableColumnFit::showCutTexts()
{
    for (const int column : { m_nameColumn, m_cappedColumn }) {
        if (column < 0)
            continue;
        const int width = m_table->columnWidth(column);
        for (int row = 0; row < m_table->rowCount(); ++row) {
            QTableWidgetItem* item = m_table->item(row, column);
            if (!item)
                continue;
            // A tool tip set since the last fit is the item's own.
            QString own = item->data(kOwnToolTipRole).toString();
            if (!item->data(kShownToolTipRole).isValid() || item->toolTip() != item->data(kShownToolTipRole).toString())
                own = item->toolTip();
            const bool cut = m_table->sizeHintForIndex(m_table->model()->index(row, column)).width() > width;
            // The name comes from outside (a catalogue, a device): shown as
            // text even where it looks like markup.
            QString shown = own;
            if (cut && !own.contains(item->text())) {
                if (own.isEmpty())
                    shown = plainToolTip(item->text());
                else if (Qt::mightBeRichText(own))
                    shown = Qt::convertFromPlainText(item->text(), Qt::WhiteSpaceNormal) + own;
                else
                    shown = plainToolTip(item->text() + QStringLiteral("\n\n") + own);
            }
            item->setData(kOwnToolTipRole, own);
            item->setData(kShownToolTipRole, shown);
            if (item->toolTip() != shown)
                item->setToolTip(shown);
        }
    }
}

bool TableColumnFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fit();
    return QObject::eventFilter(watched, event);
}

} // namespace kestrun::ui
