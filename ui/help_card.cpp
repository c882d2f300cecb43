/*
 * Shows a help text in a frameless card whose tail points at an anchor widget, either hovering as
 * a tool tip that closes soon after the mouse leaves, or pinned as a popup that closes on an
 * outside click or Escape. present() closes any other open card, sets the window flags for the
 * mode, places the card and records it in a shared pointer to the one open card; dismiss() and
 * hideEvent() clear that record. place() sizes the label and chooses below or above the anchor,
 * and outline() turns that choice into the shape used both for the window mask and for painting.
 * The hover path runs through closeSoon(), a 200 ms timer and closeIfMouseLeft(); a press on the
 * text pins the card.
 */
#include "ui/help_card.h"

#include "ui/theme.h"

#include <QBitmap>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrun::ui {
namespace {

constexpr int kMaxLabelWidth = 296;
constexpr int kTailHeight = 7;

QPointer<HelpCard>& openCardPointer()
{
    // One card is open at a time; the QPointer becomes null by itself if that card is destroyed.
    static QPointer<HelpCard> card;
    return card;
}

QRect globalRect(const QWidget* widget)
{
    // The widget's rectangle in screen coordinates, for testing the cursor against the anchor.
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

HelpCard::HelpCard(QWidget* parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("helpCard"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);

    m_label->setObjectName(QStringLiteral("helpCardText"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::RichText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_label->setCursor(Qt::IBeamCursor);
    QFont font = m_label->font();
    font.setPixelSize(13);
    m_label->setFont(font);
    // The filter lets Escape and a press on the label act on the card.
    m_label->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(m_label);

    // Closing waits 200 ms so the mouse can cross from the anchor to the card without the card
    // closing.
    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(200);
    connect(&m_closeTimer, &QTimer::timeout, this, &HelpCard::closeIfMouseLeft);
}

HelpCard::~HelpCard() = default;

HelpCard* HelpCard::openCard()
{
    return openCardPointer().data();
}

void HelpCard::setText(const QString& text)
{
    m_text = text;
    // The text is escaped before it goes into rich text, so outside text adds no markup; newlines
    // become line breaks. The raw text is kept for measuring in place().
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    m_label->setText(QStringLiteral("<div style=\"line-height:140%\">%1</div>").arg(html));
    m_label->setAccessibleName(text);
}

void HelpCard::present(QWidget* anchor, bool pinned)
{
    HelpCard* open = openCardPointer().data();
    // Any other open card closes first, without moving focus.
    if (open != nullptr && open != this)
        open->dismiss(false);

    m_anchor = anchor;
    m_closeTimer.stop();
    // Flags change only on a change of mode or while hidden, since setWindowFlags hides a shown
    // window.
    if (pinned != m_pinned || !isVisible()) {
        m_pinned = pinned;
        setWindowFlags(pinned ? (Qt::Popup | Qt::FramelessWindowHint) : (Qt::ToolTip | Qt::FramelessWindowHint));
        setAttribute(Qt::WA_ShowWithoutActivating, !pinned);
    }
    // A press on the anchor that closed this card before must not keep later
    // outside clicks from reaching their target.
    setAttribute(Qt::WA_NoMouseReplay, false);
    // The text colour is read from the theme on each showing, so a theme switch since the last one
    // takes effect.
    m_label->setStyleSheet(detail::toneSheet(activeTheme().ink));

    place(anchor);
    show();
    raise();
    openCardPointer() = this;
    if (pinned)
        m_label->setFocus(Qt::PopupFocusReason);
}

void HelpCard::dismiss(bool restoreFocus)
{
    m_closeTimer.stop();
    if (isVisible())
        hide();
    if (openCardPointer() == this)
        openCardPointer() = nullptr;
    if (restoreFocus && m_anchor)
        m_anchor->setFocus(Qt::OtherFocusReason);
}

void HelpCard::place(QWidget* anchor)
{
    const QFontMetrics metrics(m_label->font());
    int widest = 0;
    // The widest line sets the label width plus 4, up to 296: lines of 150 and 320 px give
    // min(324, 296) = 296, and the long line wraps.
    for (const QString& line : m_text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int labelWidth = std::min(widest + 4, kMaxLabelWidth);
    m_label->setFixedWidth(labelWidth);

    // The card adds 12 px on each side; its height adds the two 12 px margins and the 7 px tail,
    // 31 in all.
    const int cardWidth = labelWidth + 24;
    const int cardHeight = std::max(metrics.height(), m_label->heightForWidth(labelWidth)) + 31;

    QScreen* screen = anchor->screen();
    QRect area = anchor->window()->geometry();
    if (screen != nullptr)
        area &= screen->availableGeometry();
    // When the window clipped to its screen leaves less than the card plus 7 either way, the
    // screen's whole available area is used.
    if ((area.right() - area.left() < cardWidth + 7 || area.bottom() - area.top() < cardHeight + 7)
        && screen != nullptr)
        area = screen->availableGeometry();

    const QPoint g = anchor->mapToGlobal(QPoint(0, 0));
    // The card starts 6 px left of the anchor and stays 4 px inside the area; the max keeps the
    // clamp range valid when the card is wider than the area.
    const int x = std::clamp(g.x() - 6, area.left() + 4, std::max(area.left() + 4, area.right() - cardWidth - 4));
    int y = g.y() + anchor->height() + 2;
    m_below = true;
    // The card goes above only when it would reach the area's bottom and there is room above.
    if (y + cardHeight >= area.bottom() - 3 && g.y() - cardHeight - 1 > area.top() + 4) {
        y = g.y() - cardHeight - 2;
        m_below = false;
    }
    // The tail points at the anchor's middle, kept 10 px from the left and 11 from the right so
    // its 7 px half-width stays on the body.
    m_tailX = std::min(std::max(g.x() + anchor->width() / 2 - x, 10), cardWidth - 11);

    if (auto* box = qobject_cast<QVBoxLayout*>(layout())) {
        // The tail's 7 px goes to the margin on the tail's side, keeping the text inside the body.
        if (m_below)
            box->setContentsMargins(12, 12 + kTailHeight, 12, 12);
        else
            box->setContentsMargins(12, 12, 12, 12 + kTailHeight);
    }
    setFixedSize(cardWidth, cardHeight);
    move(x, y);
    shapeWindow();
}

QPainterPath HelpCard::outline() const
{
    const int w = width() - 1;
    const int h = height() - 1;
    QPainterPath body;
    // The body is height - 8 tall, starting under the tail when the card is below; the tail is a 7
    // px triangle at m_tailX on that side.
    body.addRect(QRectF(0, m_below ? kTailHeight : 0, w, height() - 8));
    QPainterPath tail;
    if (m_below) {
        tail.moveTo(m_tailX - 7, 7);
        tail.lineTo(m_tailX, 0);
        tail.lineTo(m_tailX + 7, 7);
    } else {
        tail.moveTo(m_tailX - 7, h - 8);
        tail.lineTo(m_tailX, h);
        tail.lineTo(m_tailX + 7, h - 8);
    }
    tail.closeSubpath();
    return body.united(tail);
}

void HelpCard::shapeWindow()
{
    // A region made from the outline polygon leaves out the last column and
    // row, where the right and bottom border lines are drawn; a mask painted
    // like the card itself keeps exactly the pixels that paintEvent covers.
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    paintOutline(painter, Qt::color1, Qt::color1);
    painter.end();
    setMask(mask);
}

void HelpCard::paintOutline(QPainter& painter, const QColor& fill, const QColor& line) const
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPainterPath shape = outline();
    painter.fillPath(shape, fill);
    painter.setPen(QPen(line, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void HelpCard::holdOpen()
{
    m_closeTimer.stop();
}

void HelpCard::closeSoon()
{
    // Only an unpinned, visible card starts the timer; a pinned one waits for a click or Escape.
    if (!m_pinned && isVisible())
        m_closeTimer.start();
}

void HelpCard::closeIfMouseLeft()
{
    if (m_pinned || !isVisible())
        return;
    const QPoint cursor = QCursor::pos();
    // The card stays if the cursor came back onto it or onto the anchor during the delay.
    if (frameGeometry().contains(cursor) || (m_anchor && globalRect(m_anchor).contains(cursor)))
        return;
    dismiss(false);
}

bool HelpCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            dismiss(true);
            return true;
        }
        // A press on the text of a hovering card pins it as a popup and consumes the press.
        if (event->type() == QEvent::MouseButtonPress && !m_pinned && m_anchor) {
            present(m_anchor, true);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void HelpCard::mousePressEvent(QMouseEvent* event)
{
    // As a popup the card receives presses outside its rectangle; those close it.
    if (m_pinned && !rect().contains(event->position().toPoint())) {
        // The press that closes the card must not reopen it through the mark.
        if (m_anchor && globalRect(m_anchor).contains(event->globalPosition().toPoint()))
            setAttribute(Qt::WA_NoMouseReplay);
        dismiss(false);
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void HelpCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss(true);
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void HelpCard::enterEvent(QEnterEvent* event)
{
    m_closeTimer.stop();
    QFrame::enterEvent(event);
}

void HelpCard::leaveEvent(QEvent* event)
{
    closeSoon();
    QFrame::leaveEvent(event);
}

void HelpCard::paintEvent(QPaintEvent*)
{
    const Theme& theme = activeTheme();
    QPainter painter(this);
    // Aliased, so that the edges match the window mask pixel for pixel.
    paintOutline(painter, QColor::fromString(theme.card), QColor::fromString(theme.border));
}

void HelpCard::hideEvent(QHideEvent* event)
{
    // Covers hides made by Qt itself, such as a popup closing on its own, so the shared record
    // stops naming this card.
    if (openCardPointer() == this)
        openCardPointer() = nullptr;
    QFrame::hideEvent(event);
}

} // namespace kestrun::ui
