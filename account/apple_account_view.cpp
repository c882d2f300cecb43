#include "account/apple_account_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {

AppleAccountView::AppleAccountView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 28, 30, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Apple Account"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(30);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* note = new QLabel(QStringLiteral("Вход в Apple Account появится в следующей сборке «Кеструна»."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    m_toolLine = new QLabel(this);
    m_toolLine->setWordWrap(true);
    m_toolLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_toolLine);

    m_blockedHint = new QLabel(QStringLiteral("Дождитесь окончания текущей операции."), this);
    m_blockedHint->hide();
    layout->addWidget(m_blockedHint);

    auto* back = new QPushButton(QStringLiteral("Закрыть"), this);
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, &AppleAccountView::backRequested);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);

    setIpatoolPath(QString());
}

AppleAccountView::~AppleAccountView() = default;

bool AppleAccountView::isBusy() const
{
    return false;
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
