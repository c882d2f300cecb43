#include "ui/setup_view.h"

#include "ui/theme.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

QPushButton* button(const QString& text)
{
    auto* result = new QPushButton(text);
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QString& tone)
{
    return themedLabel(text, pixelSize, weight, tone, Qt::AlignLeft);
}

} // namespace

SetupView::SetupView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("setupView"));
    setStyleSheet(styled(QStringLiteral("QWidget#setupView{background:%canvas%;}"
                                        "QScrollArea#setupScroll{background:%canvas%;border:0;}")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("setupScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setupContent"));
    content->setStyleSheet(styled(QStringLiteral("QWidget#setupContent{background:%canvas%;}")));
    QVBoxLayout* column = centeredColumn(content, 720, QMargins(30, 28, 30, 20));
    column->setSpacing(20);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(label(QStringLiteral("Подготовка к установке"), 30, QFont::Bold, QStringLiteral("%ink%")));
    titles->addWidget(label(QStringLiteral("Нужны утилиты из папки Tools, вход в Apple ID и iPhone на кабеле"), 14,
                            QFont::Normal, QStringLiteral("%muted%")));
    header->addLayout(titles, 1);
    auto* close = button(QStringLiteral("Закрыть"));
    connect(close, &QPushButton::clicked, this, &SetupView::backRequested);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* list = new QFrame;
    list->setObjectName(QStringLiteral("setupList"));
    list->setStyleSheet(QStringLiteral("QFrame#setupList{%1}").arg(insetStyle(18)));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(18, 14, 18, 14);
    rows->setSpacing(8);
    m_tools = label(QString(), 14, QFont::Medium, QStringLiteral("%ink%"));
    m_tools->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_tools);
    column->addWidget(list);

    m_repairStatus = label(QString(), 13, QFont::Medium, QStringLiteral("%muted%"));
    m_repairStatus->hide();
    column->addWidget(m_repairStatus);

    column->addWidget(label(QStringLiteral("Утилиты лежат в папке Tools рядом с «Кеструном»"), 13, QFont::Normal,
                            QStringLiteral("%muted%")));
    m_folder = label(QString(), 12, QFont::Normal, QStringLiteral("%inkSoft%"));
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folder->setStyleSheet(styled(QStringLiteral("color:%inkSoft%;background:%inset%;border:1px solid %border%;"
                                                  "border-radius:10px;padding:8px 10px;")));
    column->addWidget(m_folder);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* openFolder = button(QStringLiteral("Открыть папку Tools"));
    connect(openFolder, &QPushButton::clicked, this, &SetupView::openToolsFolderRequested);
    actions->addWidget(openFolder);
    auto* recheck = button(QStringLiteral("Проверить снова"));
    connect(recheck, &QPushButton::clicked, this, &SetupView::recheckRequested);
    actions->addWidget(recheck);
    m_install = button(QStringLiteral("Установить"));
    connect(m_install, &QPushButton::clicked, this, &SetupView::installToolsRequested);
    actions->addWidget(m_install);
    actions->addStretch(1);
    column->addLayout(actions);

    m_signInLine = label(QString(), 13, QFont::Normal, QStringLiteral("%muted%"));
    column->addWidget(m_signInLine);
    m_failure = label(QString(), 14, QFont::Normal, QStringLiteral("%accent%"));
    m_failure->hide();
    column->addWidget(m_failure);
    column->addStretch(1);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("setupActions"));
    bar->setStyleSheet(
        styled(QStringLiteral("QFrame#setupActions{background:%card%;border:0;border-top:1px solid %border%;}")));
    QVBoxLayout* barColumn = centeredColumn(bar, 720, QMargins(30, 14, 30, 14));
    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(12);
    m_count = label(QString(), 13, QFont::Medium, QStringLiteral("%muted%"));
    barRow->addWidget(m_count, 1);
    m_continue = button(QStringLiteral("Продолжить"));
    m_continue->setObjectName(QStringLiteral("setupContinue"));
    m_continue->setProperty("tone", QStringLiteral("accent"));
    connect(m_continue, &QPushButton::clicked, this, &SetupView::continueRequested);
    barRow->addWidget(m_continue);
    barColumn->addLayout(barRow);
    outer->addWidget(bar);

    showTools(QString(), QString(), QString(), QString(), QString());
    setChannelInUse(false);
}

SetupView::~SetupView() = default;

void SetupView::showTools(const QString& toolsFolder, const QString& ipatool, const QString& goIos,
                          const QString& inspector, const QString& ideviceinstaller)
{
    const auto line = [](const QString& title, const QString& path, const QString& executable) {
        return path.isEmpty() ? QStringLiteral("%1: не найден %2").arg(title, executable)
                              : QStringLiteral("%1: найден %2").arg(title, QDir::toNativeSeparators(path));
    };
    m_folder->setText(toolsFolder.isEmpty() ? QStringLiteral("Папка Tools рядом с «Кеструном»")
                                            : QDir::toNativeSeparators(toolsFolder));
    m_tools->setText(QStringList{line(QStringLiteral("ipatool"), ipatool, QStringLiteral("ipatool.exe")),
                                 line(QStringLiteral("go-ios"), goIos, QStringLiteral("ios.exe")),
                                 line(QStringLiteral("Проверка IPA"), inspector, QStringLiteral("kestrun-ipa-inspect.exe")),
                                 line(QStringLiteral("ideviceinstaller · необязательно"), ideviceinstaller,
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
    setLabelTone(m_repairStatus, busy ? QStringLiteral("%accent%") : QStringLiteral("%muted%"));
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
