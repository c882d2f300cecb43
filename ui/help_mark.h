#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QToolButton>

namespace kestrun::ui {

class HelpCard;

// The small question mark after a label or control. Hovering it for a moment
// shows its help text in a card; a click or Return pins the card. A mark
// without help text is hidden.
class HelpMark : public QToolButton {
    Q_OBJECT
public:
    explicit HelpMark(const QString& helpText, const QString& subject = QString(), QWidget* parent = nullptr);
    ~HelpMark() override;

    void setHelpText(const QString& text);
    QString helpText() const { return m_helpText; }
    void setSubject(const QString& subject);
    void openCard(bool pinned);
    void refreshIcon();

    // Null until the card is first opened.
    HelpCard* card() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void activate();

    QString m_helpText;
    QPointer<HelpCard> m_card;
    QTimer m_hoverTimer;
    bool m_hovered = false;
};

} // namespace kestrun::ui
