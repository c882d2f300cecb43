#include "ui/setup_view.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

QString toolLine(const QString& title, const QString& path, const QString& executable)
{
    return path.isEmpty() ? QStringLiteral("%1: не найден %2").arg(title, executable)
                          : QStringLiteral("%1: найден %2").arg(title, QDir::toNativeSeparators(path));
}

QPushButton* button(const QString& text, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

} // namespace

SetupView::SetupView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 28, 30, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Подготовка к установке"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(30);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto* close = button(QStringLiteral("Закрыть"), this);
    connect(close, &QPushButton::clicked, this, &SetupView::backRequested);
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);

    layout->addWidget(new QLabel(QStringLiteral("Нужны утилиты из папки Tools, вход в Apple ID и iPhone на кабеле"), this));

    m_tools = new QLabel(this);
    m_tools->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_tools);

    m_folder = new QLabel(this);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_folder);

    auto* actions = new QHBoxLayout;
    auto* openFolder = button(QStringLiteral("Открыть папку Tools"), this);
    connect(openFolder, &QPushButton::clicked, this, &SetupView::openToolsFolderRequested);
    actions->addWidget(openFolder);
    auto* recheck = button(QStringLiteral("Проверить снова"), this);
    connect(recheck, &QPushButton::clicked, this, &SetupView::recheckRequested);
    actions->addWidget(recheck);
    m_install = button(QStringLiteral("Установить"), this);
    connect(m_install, &QPushButton::clicked, this, &SetupView::installToolsRequested);
    actions->addWidget(m_install);
    actions->addStretch(1);
    layout->addLayout(actions);

    m_repairStatus = new QLabel(this);
    m_repairStatus->setWordWrap(true);
    m_repairStatus->hide();
    layout->addWidget(m_repairStatus);

    m_signInLine = new QLabel(this);
    layout->addWidget(m_signInLine);

    m_failure = new QLabel(this);
    m_failure->setWordWrap(true);
    m_failure->hide();
    layout->addWidget(m_failure);
    layout->addStretch(1);

    auto* bar = new QHBoxLayout;
    m_count = new QLabel(this);
    bar->addWidget(m_count, 1);
    m_continue = button(QStringLiteral("Продолжить"), this);
    m_continue->setProperty("tone", QStringLiteral("accent"));
    connect(m_continue, &QPushButton::clicked, this, &SetupView::continueRequested);
    bar->addWidget(m_continue);
    layout->addLayout(bar);

    showTools(QString(), QString(), QString(), QString(), QString());
    setChannelInUse(false);
}

SetupView::~SetupView() = default;

void SetupView::showTools(const QString& toolsFolder, const QString& ipatool, const QString& goIos,
                          const QString& inspector, const QString& ideviceinstaller)
{
    m_folder->setText(toolsFolder.isEmpty() ? QStringLiteral("Папка Tools рядом с «Кеструном»")
                                            : QDir::toNativeSeparators(toolsFolder));
    m_tools->setText(QStringList{toolLine(QStringLiteral("ipatool"), ipatool, QStringLiteral("ipatool.exe")),
                                 toolLine(QStringLiteral("go-ios"), goIos, QStringLiteral("ios.exe")),
                                 toolLine(QStringLiteral("Проверка IPA"), inspector,
                                          QStringLiteral("kestrun-ipa-inspect.exe")),
                                 toolLine(QStringLiteral("ideviceinstaller · необязательно"), ideviceinstaller,
                                          QStringLiteral("ideviceinstaller.exe"))}
                         .join(QLatin1Char('\n')));
    const int found = int(!ipatool.isEmpty()) + int(!goIos.isEmpty()) + int(!inspector.isEmpty());
    m_count->setText(QStringLiteral("Утилиты на месте: %1 из 3").arg(found));
    m_install->setVisible(found < 3);
    m_continue->setEnabled(found == 3);
    showFailure(QString());
}

void SetupView::showToolsRepair(const QString& text, bool busy)
{
    m_repairStatus->setText(text);
    m_repairStatus->setVisible(!text.isEmpty());
    m_install->setEnabled(!busy);
    m_install->setText(busy ? QStringLiteral("Скачиваю…") : QStringLiteral("Установить"));
}

void SetupView::showFailure(const QString& text)
{
    m_failure->setText(text);
    m_failure->setVisible(!text.isEmpty());
}

void SetupView::setAntivirusSuspected(bool suspected)
{
    m_antivirusSuspected = suspected;
}

void SetupView::setChannelInUse(bool inUse)
{
    m_signInLine->setText(inUse ? QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит")
                                : QStringLiteral("«Кеструн» не хранит ваш пароль"));
}

} // namespace kestrun::ui
