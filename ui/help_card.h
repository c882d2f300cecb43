#pragma once

#include <QFrame>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;

namespace kestrun::ui {

// The card with a help text and a tail pointing at its anchor. Unpinned it
// is a tool tip that closes shortly after the mouse leaves card and anchor;
// pinned it is a popup whose text can be selected. One card at most is open
// in the whole program.
class HelpCard : public QFrame {
    Q_OBJECT
public:
    explicit HelpCard(QWidget* parent);
    ~HelpCard() override;

    void setText(const QString& text);
    QString text() const { return m_text; }

    void present(QWidget* anchor, bool pinned);
    void dismiss(bool restoreFocus);
    void place(QWidget* anchor);
    QPainterPath outline() const;

    // The mark keeps an unpinned card open while the mouse travels between them.
    void holdOpen();
    void closeSoon();

    bool isPinned() const { return m_pinned; }
    bool isBelow() const { return m_below; }
    int tailX() const { return m_tailX; }
    QLabel* label() const { return m_label; }

    // The card shown at the moment, or null.
    static HelpCard* openCard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void closeIfMouseLeft();
    void shapeWindow();
    void paintOutline(QPainter& painter, const QColor& fill, const QColor& line) const;

    QLabel* m_label = nullptr;
    QString m_text;
    QPointer<QWidget> m_anchor;
    QTimer m_closeTimer;
    bool m_pinned = false;
    bool m_below = true;
    int m_tailX = 14;
};

} // namespace kestrun::ui
