/*
 * Keeps a QTableWidget's columns fitted to its texts. The fitter is a child object of the table,
 * filters events from the table and its viewport, and caches each column's widest cell in
 * m_widths. Model signals, font and style changes and icon size changes only clear that cache. A
 * viewport resize calls fit(), which stretches the name column, fixes each content column at its
 * measured width and caps the capped column at a share of the room left. Tool tip events on the
 * viewport go through toolTipFor, which puts a cut cell's whole text in front of its own tool tip.
 */
#include "ui/table_column_fit.h"

#include "ui/dashboard_widgets.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

namespace kestrun::ui {
namespace {

// The capped column's share of the room the fixed columns leave.
constexpr double kCappedShare = 0.4;

// Whether a change of these roles can change a cell's width.
bool changesWidth(const QList<int>& roles)
{
    // An empty role list from dataChanged means any role may have changed.
    if (roles.isEmpty())
        return true;
    // Roles that only colour or describe a cell, such as ToolTipRole or ForegroundRole, keep the
    // cached widths.
    return std::any_of(roles.begin(), roles.end(), [](int role) {
        return role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::DecorationRole || role == Qt::FontRole
            || role == Qt::SizeHintRole || role == Qt::CheckStateRole;
    });
}

} // namespace

// Parenting on the table ties the fitter's life to the table and lets of() find it as a direct
// child.
TableColumnFit::TableColumnFit(QTableWidget* table, int nameColumn, std::vector<int> contentColumns, int cappedColumn)
    : QObject(table)
    , m_table(table)
    , m_nameColumn(nameColumn)
    , m_contentColumns(std::move(contentColumns))
    , m_cappedColumn(cappedColumn)
{
    // fit() decides which section stretches, the name column, so the header's last-section stretch
    // is turned off.
    m_table->horizontalHeader()->setStretchLastSection(false);
    // One elided line: a wrapped name would be cut at the row's foot.
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setWordWrap(false);
    // The table is watched for font and style changes, the viewport for resizes and tool tips.
    m_table->installEventFilter(this);
    m_table->viewport()->installEventFilter(this);
    // Widths are measured once per change of the rows, not at every resize:
    // measuring every row of a long table takes a noticeable moment.
    QAbstractItemModel* model = m_table->model();
    connect(model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            // Only the columns from topLeft to bottomRight are cleared; an edit of cell (3,2)
            // drops m_widths[2] alone.
            if (changesWidth(roles))
                forgetWidths(topLeft.column(), bottomRight.column());
        });
    // A change in the number of rows or columns may change any column's widest text, so the whole
    // cache goes.
    for (const auto rowsChanged : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
             &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved })
        connect(model, rowsChanged, this, [this] { forgetWidths(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { forgetWidths(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { forgetWidths(); });
    connect(m_table, &QAbstractItemView::iconSizeChanged, this, [this] { forgetWidths(); });
    // m_widths starts empty, so this first fit measures each fitted column once.
    fit();
}

TableColumnFit::~TableColumnFit() = default;

// A fitter parented anywhere but directly on the table is not found.
TableColumnFit* TableColumnFit::of(QTableWidget* table)
{
    return table ? table->findChild<TableColumnFit*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// A negative lastColumn means the last cached column; indexes past the cache are skipped, so an
// empty cache makes this do nothing.
void TableColumnFit::forgetWidths(int firstColumn, int lastColumn)
{
    if (lastColumn < 0)
        lastColumn = int(m_widths.size()) - 1;
    for (int column = std::max(0, firstColumn); column <= lastColumn && column < int(m_widths.size()); ++column)
        m_widths[std::size_t(column)] = -1;
}

int TableColumnFit::contentWidth(int column)
{
    // A column out of range skips the cache and gives only the header's hint.
    if (column < 0 || column >= m_table->columnCount())
        return m_table->horizontalHeader()->sectionSizeHint(column);
    // A changed column count rebuilds the cache as unmeasured, so widths of shifted columns never
    // survive.
    if (int(m_widths.size()) != m_table->columnCount())
        m_widths.assign(std::size_t(m_table->columnCount()), -1);
    int& widest = m_widths[std::size_t(column)];
    if (widest < 0) {
        widest = 0;
        for (int row = 0; row < m_table->rowCount(); ++row) {
            // Cells without an item are skipped; every row counts, hidden ones too.
            if (m_table->item(row, column))
                widest = std::max(widest, m_table->sizeHintForIndex(m_table->model()->index(row, column)).width());
        }
    }
    // The header's own hint follows its text and font, and costs one cell.
    return std::max(widest, m_table->horizontalHeader()->sectionSizeHint(column));
}

void TableColumnFit::fit()
{
    // A call made while a fit is under way returns at once, so a Resize event raised by the
    // resizing below cannot recurse into it.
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
        // Every visible column other than the name and capped ones counts at its current size.
        int taken = 0;
        for (int column = 0; column < m_table->columnCount(); ++column) {
            if (column != m_nameColumn && column != m_cappedColumn && !m_table->isColumnHidden(column))
                taken += header->sectionSize(column);
        }
        const int room = std::max(0, m_table->viewport()->width() - taken);
        header->setSectionResizeMode(m_cappedColumn, QHeaderView::Fixed);
        // With a viewport of 800 and other columns taking 300, room is 500 and the cap 200, unless
        // the header's hint is wider; a widest text of 350 gets 200, one of 120 gets 120.
        const int cap = std::max(header->sectionSizeHint(m_cappedColumn), int(room * kCappedShare));
        header->resizeSection(m_cappedColumn, std::min(contentWidth(m_cappedColumn), cap));
    }
    m_fitting = false;
}

QString TableColumnFit::toolTipFor(const QModelIndex& index) const
{
    const QString own = index.data(Qt::ToolTipRole).toString();
    const int column = index.column();
    // Other columns, and an invalid index, keep the item's own tool tip.
    if (!index.isValid() || (column != m_nameColumn && column != m_cappedColumn))
        return own;
    const QString text = index.data(Qt::DisplayRole).toString();
    // A cell counts as cut when its size hint is wider than its column, e.g. a hint of 240 in a
    // column of 200.
    const bool cut = m_table->sizeHintForIndex(index).width() > m_table->columnWidth(column);
    if (!cut || own.contains(text))
        return own;
    // The name comes from outside (a catalogue, a device): shown as text
    // even where it looks like markup.
    if (own.isEmpty())
        return plainToolTip(text);
    // A rich own tool tip stays markup, with the text converted to rich text in front of it; a
    // plain one is joined to the text after a blank line.
    if (Qt::mightBeRichText(own))
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) + own;
    return plainToolTip(text + QStringLiteral("\n\n") + own);
}

bool TableColumnFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table) {
        // This only clears the cache; the new widths take effect at the next fit().
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            forgetWidths();
    } else if (watched == m_table->viewport()) {
        // A resize reuses the cached widths, so each step only sets sections.
        if (event->type() == QEvent::Resize)
            fit();
        if (event->type() == QEvent::ToolTip) {
            // Only a cut cell needs more than the item's own tool tip, which
            // the view shows by itself.
            const auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = m_table->indexAt(help->pos());
            const QString shown = toolTipFor(index);
            // The tip is shown here, and the event consumed, only when it differs from the item's
            // own.
            if (index.isValid() && shown != index.data(Qt::ToolTipRole).toString()) {
                // Passing the cell's rectangle hides the tip once the pointer leaves that cell.
                QToolTip::showText(help->globalPos(), shown, m_table->viewport(), m_table->visualRect(index));
                return true;
            }
        }
    }
    // Every other event, and a tool tip not shown above, goes on to the watched object.
    return QObject::eventFilter(watched, event);
}

} // namespace kestrun::ui
