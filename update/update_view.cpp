#include "update/update_view.h"

#include "update/update_session.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {

UpdateView::UpdateView(const QString& version, qint64 build, QWidget* parent)
    : QWidget(parent)
    , m_session(new UpdateSession(build, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 28, 30, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Обновление «Кеструна»"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(30);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    const QString current = build > 0 ? QStringLiteral("%1 (%2)").arg(version).arg(build) : version;
    auto* versionLine = new QLabel(QStringLiteral("У вас версия %1.").arg(current), this);
    layout->addWidget(versionLine);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->hide();
    layout->addWidget(m_status);

    auto* check = new QPushButton(QStringLiteral("Проверить обновления"), this);
    check->setCursor(Qt::PointingHandCursor);
    connect(check, &QPushButton::clicked, this, &UpdateView::checkNow);
    layout->addWidget(check, 0, Qt::AlignLeft);

    auto* back = new QPushButton(QStringLiteral("Закрыть"), this);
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
