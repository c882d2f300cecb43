/*
 * Puts a caller's label and a HelpMark on one row: the label, a fixed spacer as wide as the mark,
 * then a trailing stretch. The mark is a child of the line but not in the layout; the spacer keeps
 * its place and placeMark moves it by hand. On each layout request, fitLabel and reserveMarkRoom
 * run before the layout does its work, and placeMark runs after it.
 */
#include "ui/help_line.h"

#include "ui/help_mark.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <algorithm>
#include <cmath>

namespace kestrun::ui {

HelpLine::HelpLine(QLabel* label, const QString& helpText, const QString& subject, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
{
    setObjectName(QStringLiteral("helpLine"));
    // Read before the label goes into the layout, so a label the caller hid on purpose leaves the
    // whole line hidden.
    const bool hiddenByCaller = label->testAttribute(Qt::WA_WState_ExplicitShowHide) && label->isHidden();

    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(4);
    // With a Preferred width the label can shrink, and it grows no wider than fitLabel's cap; the
    // stretch after the spacer takes whatever width is left, so the mark stays right after the
    // text.
    label->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, label->sizePolicy().verticalPolicy()));
    m_row->addWidget(label, 1);
    m_markRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_row->addItem(m_markRoom);
    m_row->addStretch(0);
    // An empty subject falls back to the label's own text.
    m_mark = new HelpMark(helpText, subject.isEmpty() ? label->text() : subject, this);

    fitLabel();
    reserveMarkRoom();
    if (hiddenByCaller)
        hide();
    label->installEventFilter(this);
    m_mark->installEventFilter(this);
}

HelpLine::~HelpLine() = default;

void HelpLine::fitLabel()
{
    // Rich text and unwrapped labels are left as they are; the cap is only needed where word wrap
    // would otherwise fill the row.
    if (!m_label->wordWrap() || m_label->textFormat() == Qt::RichText)
        return;
    const QFontMetrics metrics(m_label->font());
    int widest = 0;
    for (const QString& line : m_label->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QMargins margins = m_label->contentsMargins();
    // For example, a widest line of 100 px with no margins and no indent gives a cap of 104 px;
    // the extra 4 px leaves room so the last word does not wrap.
    int width = widest + margins.left() + margins.right() + 2 * m_label->margin() + 4;
    if (m_label->indent() >= 0)
        width += 2 * m_label->indent();
    if (m_label->maximumWidth() != width)
        m_label->setMaximumWidth(width);
}

namespace {

// Where the middle of a capital letter sits, from the top of a line of text.
qreal capitalMiddle(const QFont& font)
{
    const QFontMetricsF metrics(font);
    // The tight box's top is negative above the baseline, so negating it gives the cap height; a
    // zero result falls back to the full ascent.
    const qreal capHeight = -metrics.tightBoundingRect(QStringLiteral("Н")).top();
    return metrics.ascent() - (capHeight > 0 ? capHeight : metrics.ascent()) / 2;
}

} // namespace

// The mark's middle goes level with the capitals' middle of the label's last
// line; where it reaches past the label's text, the line grows by that much
// above or below, so that no font cuts it off.
void HelpLine::reserveMarkRoom()
{
    const bool shown = !m_mark->isHidden();
    const int side = m_mark->width();
    const QFontMetricsF metrics(m_label->font());
    const qreal middle = capitalMiddle(m_label->font());
    // Example: mark side 20, middle 7.5 and line height 16 give above = ceil(10 − 7.5) = 3 and
    // below = ceil(10 − 8.5) = 2. A hidden mark reserves nothing.
    const int above = shown ? std::max(0, int(std::ceil(side / 2.0 - middle))) : 0;
    const int below = shown ? std::max(0, int(std::ceil(side / 2.0 - (metrics.height() - middle)))) : 0;
    const QSize room(shown ? side : 0, 0);
    // Skipping equal values matters: invalidating the layout posts another layout request, which
    // would call this again.
    const bool changed = m_markRoom->sizeHint() != room || m_row->contentsMargins() != QMargins(0, above, 0, below);
    if (!changed)
        return;
    m_markRoom->changeSize(room.width(), room.height(), QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_row->setContentsMargins(0, above, 0, below);
    m_row->invalidate();
}

void HelpLine::placeMark()
{
    if (m_mark->isHidden())
        return;
    const QLabel* label = m_label;
    const int textHeight
        = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
    // Finds where the label's text block starts inside the label, following its vertical
    // alignment.
    const int top = vertical == Qt::AlignTop ? 0
        : vertical == Qt::AlignBottom        ? label->height() - textHeight
                                             : (label->height() - textHeight) / 2;
    const QMargins margins = label->contentsMargins();
    const qreal lastLineTop
        = label->y() + top + textHeight - margins.bottom() - label->margin() - QFontMetricsF(label->font()).height();
    const qreal middle = lastLineTop + capitalMiddle(label->font());
    const int y
        = std::clamp(int(std::lround(middle - m_mark->height() / 2.0)), 0, std::max(0, height() - m_mark->height()));
    const QRect room = m_markRoom->geometry();
    // Before the spacer has any width, the mark goes one spacing past the label's right edge.
    m_mark->move(room.width() > 0 ? room.x() : label->geometry().right() + 1 + m_row->spacing(), y);
}

bool HelpLine::event(QEvent* event)
{
    // Runs before the base class so the layout sees the new cap and margins; placeMark waits until
    // the geometry has settled.
    if (event->type() == QEvent::LayoutRequest) {
        fitLabel();
        reserveMarkRoom();
    }
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        placeMark();
    return handled;
}

bool HelpLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label) {
        if (event->type() == QEvent::HideToParent) {
            hide();
        } else if (event->type() == QEvent::ShowToParent) {
            // The label's text may have changed while it was hidden, so the cap is worked out
            // again before the line shows.
            fitLabel();
            show();
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            placeMark();
        } else if (event->type() == QEvent::FontChange) {
            reserveMarkRoom();
        }
    } else if (watched == m_mark && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        // Showing or hiding the mark changes both the spacer's width and the margins, so room is
        // reserved again and the mark is placed again.
        reserveMarkRoom();
        placeMark();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrun::ui
