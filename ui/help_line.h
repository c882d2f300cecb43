#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QSpacerItem;

namespace kestrun::ui {

class HelpMark;

// A label followed by its help mark. The label is kept no wider than its
// text, so the mark sits right after the last word, level with the capitals
// of the label's last line in whatever font the label has; the line hides
// and shows with the label.
class HelpLine : public QWidget {
    Q_OBJECT
public:
    HelpLine(QLabel* label, const QString& helpText, const QString& subject = QString(), QWidget* parent = nullptr);
    ~HelpLine() override;

    QLabel* label() const { return m_label; }
    HelpMark* mark() const { return m_mark; }
    void fitLabel();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reserveMarkRoom();
    void placeMark();

    QLabel* m_label = nullptr;
    HelpMark* m_mark = nullptr;
    QHBoxLayout* m_row = nullptr;
    // Holds the mark's place in the row; the mark itself is placed by hand.
    QSpacerItem* m_markRoom = nullptr;
};

} // namespace kestrun::ui
