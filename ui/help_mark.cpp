/*
 * A 20 px question-mark button that opens a HelpCard. If the pointer is still over the mark when
 * the 300 ms hover timer fires, the card opens unpinned; a click or Return toggles a pinned card,
 * and Escape closes it and gives focus back. The card is created on first use as the mark's child
 * and is held through a QPointer. The icon turns to the accent colour while the mark is hovered or
 * focused.
 */
#include "ui/help_mark.h"

#include "ui/glyph.h"
#include "ui/help_card.h"
#include "ui/theme.h"

#include <QCursor>
#include <QIcon>
#include <QKeyEvent>

namespace kestrun::ui {

HelpMark::HelpMark(const QString& helpText, const QString& subject, QWidget* parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("helpMark"));
    setFixedSize(20, 20);
    setIconSize(QSize(16, 16));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QToolButton#helpMark{border:0;background:transparent;padding:0;margin:0;}"));

    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(300);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] {
        // Checked again when the timer fires, because the pointer may have left without a leave
        // event reaching the mark.
        if (rect().contains(mapFromGlobal(QCursor::pos())))
            openCard(false);
    });
    connect(this, &QToolButton::clicked, this, &HelpMark::activate);

    setSubject(subject);
    setHelpText(helpText);
    refreshIcon();
}

HelpMark::~HelpMark() = default;

HelpCard* HelpMark::card() const
{
    return m_card.data();
}

void HelpMark::setHelpText(const QString& text)
{
    // The property is invalid only before the first call, so the first call always counts as a
    // change.
    const bool unchanged = text == m_helpText && property("helpText").isValid();
    m_helpText = text;
    setProperty("helpText", text);
    setAccessibleDescription(text);

    if (text.isEmpty())
        hide();
    else if (parentWidget() != nullptr)
        show();

    if (m_card && !unchanged) {
        m_card->setText(text);
        // An open card takes the new text at once and keeps its pinned state; empty text closes it
        // instead.
        if (m_card->isVisible()) {
            if (text.isEmpty())
                m_card->dismiss(false);
            else
                m_card->present(this, m_card->isPinned());
        }
    }
}

void HelpMark::setSubject(const QString& subject)
{
    setAccessibleName(subject.isEmpty() ? QStringLiteral("Подробнее") : QStringLiteral("Подробнее: %1").arg(subject));
}

void HelpMark::openCard(bool pinned)
{
    if (m_helpText.isEmpty())
        return;
    if (!m_card)
        m_card = new HelpCard(this);
    m_card->setText(m_helpText);
    m_card->present(this, pinned);
}

void HelpMark::refreshIcon()
{
    const Theme& theme = activeTheme();
    const QString& colour = (m_hovered || hasFocus()) ? theme.accent : theme.muted;
    setIcon(QIcon(glyphPixmap(Glyph::Help, QColor::fromString(colour), 16)));
}

void HelpMark::activate()
{
    m_hoverTimer.stop();
    // A card that is open but unpinned is pinned by the click, not closed.
    if (m_card && m_card->isVisible() && m_card->isPinned())
        m_card->dismiss(false);
    else
        openCard(true);
}

void HelpMark::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activate();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (m_card && m_card->isVisible()) {
            m_card->dismiss(true);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QToolButton::keyPressEvent(event);
}

void HelpMark::focusInEvent(QFocusEvent* event)
{
    QToolButton::focusInEvent(event);
    refreshIcon();
}

void HelpMark::focusOutEvent(QFocusEvent* event)
{
    QToolButton::focusOutEvent(event);
    refreshIcon();
}

void HelpMark::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    refreshIcon();
    if (m_card && m_card->isVisible())
        m_card->holdOpen();
    else
        m_hoverTimer.start();
    QToolButton::enterEvent(event);
}

void HelpMark::leaveEvent(QEvent* event)
{
    m_hovered = false;
    refreshIcon();
    // Stopping the timer here means that passing quickly over the mark opens nothing.
    m_hoverTimer.stop();
    if (m_card)
        m_card->closeSoon();
    QToolButton::leaveEvent(event);
}

void HelpMark::hideEvent(QHideEvent* event)
{
    // Closes the card when the mark disappears, for example once its help text is cleared.
    m_hoverTimer.stop();
    if (m_card)
        m_card->dismiss(false);
    QToolButton::hideEvent(event);
}

} // namespace kestrun::ui
