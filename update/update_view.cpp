#include "update/update_view.h"

#include "ui/theme.h"
#include "update/update_session.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {

UpdateView::UpdateView(const QString& version, qint64 build, QWidget* parent)
    : QWidget(parent)
    , m_session(new UpdateSession(build, this))
{
    setObjectName(QStringLiteral("updateView"));
    setStyleSheet(styled(QStringLiteral("QWidget#updateView{background:%canvas%;}")));
    QVBoxLayout* layout = centeredColumn(this, 600, QMargins(30, 28, 30, 20));
    layout->setSpacing(12);

    layout->addWidget(themedLabel(QStringLiteral("Обновление «Кеструна»"), 30, QFont::Bold, QStringLiteral("%ink%"),
                                  Qt::AlignLeft));
    const QString current = build > 0 ? QStringLiteral("%1 (%2)").arg(version).arg(build) : version;
    layout->addWidget(themedLabel(QStringLiteral("У вас версия %1.").arg(current), 17, QFont::Normal,
                                  QStringLiteral("%muted%"), Qt::AlignLeft));

    m_status = themedLabel(QString(), 14, QFont::Normal, QStringLiteral("%inkSoft%"), Qt::AlignLeft);
    m_status->hide();
    layout->addWidget(m_status);

    auto* check = new QPushButton(QStringLiteral("Проверить обновления"));
    check->setCursor(Qt::PointingHandCursor);
    check->setProperty("tone", QStringLiteral("hero"));
    connect(check, &QPushButton::clicked, this, &UpdateView::checkNow);
    layout->addWidget(check, 0, Qt::AlignLeft);

    auto* back = new QPushButton(QStringLiteral("Закрыть"));
    back->setObjectName(QStringLiteral("link"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, &UpdateView::backRequested);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

UpdateView::~UpdateView() = default;

void UpdateView::checkNow()
{
    if (m_blocked || m_applying || m_session->isBusy())
        return;
    m_session->check();
    m_status->setText(QStringLiteral("Проверка обновлений появится в следующей сборке «Кеструна»."));
    m_status->show();
}

void UpdateView::setInteractionBlocked(bool blocked)
{
    m_blocked = blocked;
}

} // namespace kestrun::ui
