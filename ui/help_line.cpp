#include "ui/help_line.h"

#include "ui/help_mark.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace kestrun::ui {

HelpLine::HelpLine(QLabel* label, const QString& helpText, const QString& subject, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
{
    setObjectName(QStringLiteral("helpLine"));
    const bool hiddenByCaller = label->testAttribute(Qt::WA_WState_ExplicitShowHide) && label->isHidden();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    label->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, label->sizePolicy().verticalPolicy()));
    row->addWidget(label, 1);
    m_mark = new HelpMark(helpText, subject.isEmpty() ? label->text() : subject, this);
    row->addWidget(m_mark, 0, Qt::AlignBottom);
    row->addStretch(0);

    fitLabel();
    if (hiddenByCaller)
        hide();
    label->installEventFilter(this);
}

HelpLine::~HelpLine() = default;

void HelpLine::fitLabel()
{
    if (!m_label->wordWrap() || m_label->textFormat() == Qt::RichText)
        return;
    const QFontMetrics metrics(m_label->font());
    int widest = 0;
    for (const QString& line : m_label->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QMargins margins = m_label->contentsMargins();
    int width = widest + margins.left() + margins.right() + 2 * m_label->margin() + 4;
    if (m_label->indent() >= 0)
        width += 2 * m_label->indent();
    if (m_label->maximumWidth() != width)
        m_label->setMaximumWidth(width);
}

bool HelpLine::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        fitLabel();
    return QWidget::event(event);
}

bool HelpLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label) {
        if (event->type() == QEvent::HideToParent) {
            hide();
        } else if (event->type() == QEvent::ShowToParent) {
            fitLabel();
            show();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrun::ui
