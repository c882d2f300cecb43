#include "account/apple_account_view.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {

AppleAccountView::AppleAccountView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("appleAccountView"));
    setStyleSheet(styled(QStringLiteral("QWidget#appleAccountView{background:%canvas%;}")));
    QVBoxLayout* layout = centeredColumn(this, 600, QMargins(30, 28, 30, 20));
    layout->setSpacing(12);

    layout->addWidget(themedLabel(QStringLiteral("Apple Account"), 30, QFont::Bold, QStringLiteral("%ink%"), Qt::AlignLeft));
    layout->addWidget(themedLabel(QStringLiteral("Вход в Apple Account появится в следующей сборке «Кеструна»."), 14,
                                  QFont::Normal, QStringLiteral("%muted%"), Qt::AlignLeft));

    m_toolLine = themedLabel(QString(), 13, QFont::Normal, QStringLiteral("%inkSoft%"), Qt::AlignLeft);
    m_toolLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_toolLine);

    m_blockedHint = themedLabel(QStringLiteral("Дождитесь окончания текущей операции."), 14, QFont::Normal,
                                QStringLiteral("%warning%"), Qt::AlignLeft);
    m_blockedHint->hide();
    layout->addWidget(m_blockedHint);

    auto* back = new QPushButton(QStringLiteral("Закрыть"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, &AppleAccountView::backRequested);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);

    setIpatoolPath(QString());
}

AppleAccountView::~AppleAccountView() = default;

bool AppleAccountView::isBusy() const
{
    return m_sessionBusy || m_awaitingChannel;
}

void AppleAccountView::setInteractionBlocked(bool blocked)
{
    m_blocked = blocked;
    m_blockedHint->setVisible(blocked);
}

void AppleAccountView::prepareForOpen() {}

void AppleAccountView::setIpatoolPath(const QString& path)
{
    m_ipatoolPath = path;
    m_toolLine->setText(path.isEmpty() ? QStringLiteral("ipatool не найден.")
                                       : QStringLiteral("ipatool: %1").arg(path));
}

void AppleAccountView::setKeychainPassphrase(const QString& passphrase)
{
    m_keychainPassphrase = passphrase;
}

void AppleAccountView::setChannelInUse(bool inUse)
{
    m_channelInUse = inUse;
}

void AppleAccountView::setChannelProvider(std::function<void(bool codeStep, const QString& appleId)> provider)
{
    m_channelProvider = std::move(provider);
}

} // namespace kestrun::ui
