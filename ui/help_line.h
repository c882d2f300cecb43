#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kestrun::ui {

class HelpMark;

// A label followed by its help mark. The label is kept no wider than its
// text, so the mark sits right after the last word; the line hides and
// shows with the label.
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
    QLabel* m_label = nullptr;
    HelpMark* m_mark = nullptr;
};

} // namespace kestrun::ui
