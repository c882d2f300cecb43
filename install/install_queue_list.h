#pragma once

#include "install/install_queue_entry.h"

#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <array>
#include <vector>

namespace kestrun::ui {

// The rows of the install-all queue, painted by one widget: a long queue
// would otherwise cost a handful of word-wrapped labels per app, all laid out
// again on every step. Each row keeps its height for the current width, so a
// step that changes one entry measures and repaints that row alone.
class InstallQueueList : public QWidget {
    Q_OBJECT

public:
    explicit InstallQueueList(QWidget* parent = nullptr);
    ~InstallQueueList() override;

    void setEntries(const std::vector<InstallQueueEntry>& entries);

    int rowCount() const { return static_cast<int>(m_entries.size()); }
    // The texts a row shows, top to bottom and left to right: the name, the
    // failure message and the warning when shown, then the state text.
    QStringList rowTexts(int row) const;
    QRect rowRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Fonts {
        QFont name;
        QFont nameInstalling;
        QFont small;
    };

    Fonts fonts() const;
    int measure(const InstallQueueEntry& entry, int width, const Fonts& fonts) const;
    void measureAll();
    void placeRows(std::size_t from);

    std::vector<InstallQueueEntry> m_entries;
    // Row heights at m_width and the top of each row; m_tops has one more
    // element, the bottom of the last row.
    std::vector<int> m_heights;
    std::vector<int> m_tops { 0 };
    int m_width = -1;
    // The last height asked for another width, until the entries change.
    mutable int m_askedWidth = -1;
    mutable int m_askedHeight = 0;
    mutable std::array<QPixmap, 4> m_marks;
};

} // namespace kestrun::ui
