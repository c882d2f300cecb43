#pragma once

#include <QObject>
#include <QString>
#include <vector>

class QModelIndex;
class QTableWidget;

namespace kestrun::ui {

// Keeps a table's columns inside the table however long its texts are. The
// name column stretches over what is left and elides; the content columns
// fit the widest text of every row, hidden rows too, so that a filter never
// cuts a number; the capped column fits its widest text up to a share of the
// room. A cell cut short shows its whole text in its tool tip. It refits as
// the table resizes; callers refit after filling it.
class TableColumnFit : public QObject {
    Q_OBJECT
public:
    TableColumnFit(QTableWidget* table, int nameColumn, std::vector<int> contentColumns, int cappedColumn = -1);
    ~TableColumnFit() override;

    void fit();
    // The tool tip the table shows for a cell now: the item's own, led by
    // the cell's whole text while its column cuts it.
    QString toolTipFor(const QModelIndex& index) const;
    // The fitter of a table, or null when it has none.
    static TableColumnFit* of(QTableWidget* table);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int contentWidth(int column);
    void forgetWidths(int firstColumn = 0, int lastColumn = -1);

    QTableWidget* m_table = nullptr;
    int m_nameColumn = 0;
    std::vector<int> m_contentColumns;
    int m_cappedColumn = -1;
    bool m_fitting = false;
    // The widest text of each column as last measured; -1 until measured.
    std::vector<int> m_widths;
};

} // namespace kestrun::ui
