/*
 * Builds the setup page: a header, a list with three required tools, an optional fallback and an
 * Apple Devices row, a repair status line, a card about the Tools folder, a help card, a sign-in
 * line, a summary and a failure line, and a bottom bar with the count and the continue button.
 * Buttons only emit the view's signals. Callers send state in through showTools, where an empty
 * path means the tool is missing, and through showToolsRepair, showFailure and setChannelInUse.
 * setAntivirusSuspected only takes effect at the next showTools.
 */
#include "ui/setup_view.h"

#include "platform/system_paths.h"
#include "ui/dashboard_widgets.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QColor>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

constexpr int kColumnWidth = 720;
constexpr int kCardRadius = 18;

enum class RowTone { SuccessTone, WarningTone, MutedTone, AccentTone };

// The file a user looks for: "ipatool.exe" on Windows, "ipatool" elsewhere.
QString toolFile(const char* name)
{
    // The suffix is appended as UTF-8 bytes of the exact length given, with no terminating zero
    // assumed.
    return QString::fromLatin1(name) + QString::fromUtf8(kExecutableSuffix.data(), qsizetype(kExecutableSuffix.size()));
}

QString manualToolsHelp()
{
#ifdef _WIN32
    // The leading space lets this fragment sit right after the ideviceinstaller name; elsewhere %5
    // is replaced by an empty string.
    const QString libraries = QStringLiteral(" со всеми .dll");
#else
    const QString libraries;
#endif
    // The six-argument arg fills %1 to %6 in one pass, so text already filled in is not scanned
    // again for placeholders.
    return QStringLiteral("Ставите вручную? Положите %1, %2 и %3 с файлом NOTICES в папку ниже. По желанию добавьте "
                          "%4%5 и %6. Права администратора не нужны.")
        .arg(toolFile("ipatool"), toolFile("ios"), toolFile("kestrun-ipa-inspect"), toolFile("ideviceinstaller"),
            libraries, toolFile("idevice-tools"));
}

QString toneColour(RowTone tone)
{
    const Theme& theme = activeTheme();
    switch (tone) {
    case RowTone::SuccessTone:
        return theme.success;
    case RowTone::WarningTone:
        return theme.warning;
    case RowTone::MutedTone:
        return theme.muted;
    case RowTone::AccentTone:
        return theme.accent;
    }
    // Reached only for a value outside the four listed tones.
    return theme.muted;
}

// The glyph on a round disc faintly tinted in the same colour.
void paintRowIcon(QLabel* label, RowTone tone, Glyph glyph)
{
    const QString colour = toneColour(tone);
    label->setPixmap(glyphPixmap(glyph, QColor::fromString(colour), 16));
    // The radius is half the 38 px icon label, which makes the tint a circle; the alpha of 31/255
    // keeps it faint.
    label->setStyleSheet(QStringLiteral("background:%1;border:0;border-radius:19px;").arg(rgba(colour, 31.0 / 255.0)));
}

QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, const QString& colourToken)
{
    return themedLabel(text, pixelSize, weight, colourToken, Qt::AlignLeft);
}

// Gives the new card's layout back through the out-parameter, so that callers can fill it.
QFrame* makeCard(const QString& name, QVBoxLayout** layout)
{
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("QFrame#%1{%2}").arg(name, cardStyle(kCardRadius)));
    *layout = new QVBoxLayout(card);
    (*layout)->setContentsMargins(18, 16, 18, 16);
    (*layout)->setSpacing(9);
    return card;
}

QHBoxLayout* cardHeading(Glyph glyph, const QString& text)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(transparentIcon(glyphPixmap(glyph, QColor::fromString(activeTheme().accent), 18)));
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Word wrap lets a long heading break instead of widening the card.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(styled(QStringLiteral("color:%ink%;background:transparent;border:0;")));
    row->addWidget(label, 1);
    return row;
}

struct AddedRow {
    QLabel* icon = nullptr;
    QLabel* status = nullptr;
    QPushButton* button = nullptr;
};

// One tool of the list: a round icon, title, description and status, and
// an optional button; with separator, a hairline follows, indented past the icon.
AddedRow addRow(QVBoxLayout* list, const QString& title, const QString& description, const QString& buttonText,
                bool separator)
{
    AddedRow added;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 13, 14, 13);
    layout->setSpacing(14);

    // Left empty here; applyRow or paintRowIcon gives it its glyph later.
    added.icon = new QLabel;
    added.icon->setFixedSize(38, 38);
    added.icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(added.icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, 15, QFont::DemiBold, QStringLiteral("%ink%")));
    texts->addWidget(textLabel(description, 12, QFont::Normal, QStringLiteral("%muted%")));
    added.status = textLabel(QString(), 12, QFont::Medium, QStringLiteral("%muted%"));
    // Status text can hold a found path, so the user can select and copy it.
    added.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(added.status);
    layout->addLayout(texts, 1);

    if (!buttonText.isEmpty()) {
        // Without button text the button stays null, and callers must not touch it.
        added.button = pointingButton(buttonText);
        added.button->setObjectName(QStringLiteral("link"));
        layout->addWidget(added.button, 0, Qt::AlignVCenter);
    }
    list->addWidget(row);

    if (separator) {
        auto* holder = new QWidget;
        auto* line = new QHBoxLayout(holder);
        // 66 = 14 px row margin + 38 px icon + 14 px spacing, so the hairline starts under the
        // texts, not under the icon.
        line->setContentsMargins(66, 0, 0, 0);
        line->setSpacing(0);
        auto* rule = new QFrame;
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background:%1;border:0;").arg(activeTheme().border));
        line->addWidget(rule);
        list->addWidget(holder);
    }
    return added;
}

const QString& signInHelpText()
{
    // Built once and returned by reference, so each caller gets the same lasting string.
    static const QString text = QStringLiteral(
        "Пароль вводится в «Кеструне» и передаётся ipatool. Сохранённый вход держит сама утилита на этом "
        "компьютере: на Mac в Связке ключей, на Windows в защищённом хранилище профиля. Кнопка «Выйти» удаляет его.");
    return text;
}

} // namespace

SetupView::SetupView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("setupView"));
    // A subclass paints its style-sheet background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(styled(QStringLiteral(
        "QWidget#setupView{background:%canvas%;}QScrollArea#setupScroll{background:%canvas%;border:0;}")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The scroll area and its content are in place before the content is
    // built: a tree moved in later has the style sheet matched over it again.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("setupScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
    auto* content = new QWidget;
    scroll->setWidget(content);
    // Content and action bar must exist before showTools and setChannelInUse below, which write
    // into their labels and buttons.
    buildContent(content);
    layout->addWidget(buildActionBar());

    // Empty paths first put every row in its "not found" state and disable Continue until real
    // paths arrive.
    showTools(QString(), QString(), QString(), QString(), QString());
    setChannelInUse(false);
}

SetupView::~SetupView() = default;

void SetupView::buildContent(QWidget* content)
{
    content->setObjectName(QStringLiteral("setupContent"));
    content->setStyleSheet(styled(QStringLiteral("QWidget#setupContent{background:%canvas%;}")));
    QVBoxLayout* column = centeredColumn(content, kColumnWidth, QMargins(30, 28, 30, 20));
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(textLabel(QStringLiteral("Подготовка к установке"), 30, QFont::Bold, QStringLiteral("%ink%")));
    titles->addWidget(textLabel(QStringLiteral("Нужны утилиты из папки Tools, вход в Apple ID и iPhone на кабеле"), 14,
                                QFont::Normal, QStringLiteral("%muted%")));
    header->addLayout(titles, 1);
    auto* close = pointingButton(QStringLiteral("Закрыть"));
    connect(close, &QPushButton::clicked, this, &SetupView::backRequested);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    column->addWidget(buildToolList());

    auto* repairLine = new QHBoxLayout;
    repairLine->setSpacing(12);
    m_repairStatus = textLabel(QString(), 13, QFont::Medium, QStringLiteral("%muted%"));
    m_repairStatus->setObjectName(QStringLiteral("setupRepairStatus"));
    m_repairStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until showToolsRepair gets text; the Windows Security link is shown only by
    // showTools.
    m_repairStatus->hide();
    repairLine->addWidget(m_repairStatus, 1);
    m_windowsSecurityLink = pointingButton(QStringLiteral("Открыть «Безопасность Windows»"));
    m_windowsSecurityLink->setObjectName(QStringLiteral("link"));
    m_windowsSecurityLink->hide();
    connect(m_windowsSecurityLink, &QPushButton::clicked, this, &SetupView::openWindowsSecurityRequested);
    repairLine->addWidget(m_windowsSecurityLink, 0, Qt::AlignVCenter);
    column->addLayout(repairLine);

    column->addWidget(buildFolderCard());
    column->addWidget(buildHelpCard());

    auto* signIn = new QHBoxLayout;
    signIn->setSpacing(10);
    signIn->addWidget(
        transparentIcon(glyphPixmap(Glyph::ShieldCheck, QColor::fromString(activeTheme().muted), 16)), 0, Qt::AlignTop);
    // Starts with empty text; setChannelInUse supplies the line's text and subject.
    m_signInLine = new HelpLine(textLabel(QString(), 13, QFont::Normal, QStringLiteral("%muted%")), signInHelpText(),
                                QStringLiteral("пароль"));
    signIn->addWidget(m_signInLine, 1);
    column->addLayout(signIn);

    m_summaryLabel = textLabel(QString(), 14, QFont::Medium, QStringLiteral("%success%"));
    column->addWidget(m_summaryLabel);
    m_failureLabel = textLabel(QString(), 14, QFont::Normal, QStringLiteral("%accent%"));
    // Hidden until showFailure gets a non-empty text.
    m_failureLabel->hide();
    column->addWidget(m_failureLabel);
    column->addStretch(1);
}

QWidget* SetupView::buildToolList()
{
    auto* list = new QFrame;
    list->setObjectName(QStringLiteral("setupList"));
    list->setStyleSheet(QStringLiteral("QFrame#setupList{%1}").arg(insetStyle(kCardRadius)));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const QString install = QStringLiteral("Установить");
    // Captures the list layout and the shared button text by reference; it is called only inside
    // this function while both still exist.
    const auto requiredRow = [&](const QString& title, const QString& description) {
        const AddedRow added = addRow(layout, title, description, install, true);
        // All three install buttons share one object name and one signal, so any of them asks for
        // the same install.
        added.button->setObjectName(QStringLiteral("setupInstallTools"));
        connect(added.button, &QPushButton::clicked, this, &SetupView::installToolsRequested);
        return ToolRow { added.icon, added.status, added.button };
    };
    m_ipatoolRow = requiredRow(QStringLiteral("ipatool"),
                               QStringLiteral("Скачивает приложение из App Store от имени вашего Apple Account"));
    m_goIosRow = requiredRow(QStringLiteral("go-ios 1.3.2"),
                             QStringLiteral("Ставит приложение на iPhone по кабелю и читает список приложений"));
    m_inspectorRow = requiredRow(QStringLiteral("Проверка IPA"),
                                 QStringLiteral("Проверяет, что скачано именно то приложение, которое вы выбрали"));
    m_inspectorRow.status->setObjectName(QStringLiteral("setupInspectorStatus"));

    const AddedRow fallback = addRow(layout, QStringLiteral("ideviceinstaller · необязательно"),
                                     QStringLiteral("Запасная установка через службу Apple Mobile Device, если go-ios "
                                                    "не смог"),
                                     QString(), true);
    // No button here, so applyRow has nothing to show or hide for this row.
    m_fallbackRow = ToolRow { fallback.icon, fallback.status, nullptr };
    m_fallbackRow.status->setObjectName(QStringLiteral("setupFallbackStatus"));

    const AddedRow appleDevices
        = addRow(layout, QStringLiteral("Apple Devices"),
                 QStringLiteral("Компоненты Apple, через которые Windows видит iPhone. Установите из Microsoft Store и "
                                "запустите один раз"),
                 QStringLiteral("Открыть"), false);
    // This row is not kept as a member: its icon and status are set once here, and showTools never
    // updates them.
    paintRowIcon(appleDevices.icon, RowTone::AccentTone, Glyph::Phone);
    appleDevices.status->setText(
        QStringLiteral("Проверьте, что iPhone виден в Apple Devices. Apple TV там может не отображаться"));
    connect(appleDevices.button, &QPushButton::clicked, this, &SetupView::appleDevicesRequested);
    return list;
}

QWidget* SetupView::buildFolderCard()
{
    QVBoxLayout* layout = nullptr;
    QFrame* card = makeCard(QStringLiteral("setupFolder"), &layout);
    layout->addLayout(cardHeading(Glyph::Folder, QStringLiteral("Папка Tools")));
    // The path below is the personal folder, not the one beside the program.
    layout->addWidget(new HelpLine(textLabel(QStringLiteral("Утилиты, поставленные вручную, кладите в эту папку Tools"),
                                       13, QFont::Normal, QStringLiteral("%muted%")),
        manualToolsHelp(), QStringLiteral("папка Tools")));

    m_folderLabel = textLabel(QString(), 12, QFont::Normal, QStringLiteral("%inkSoft%"));
    QFont mono = m_folderLabel->font();
    // Families are tried in order, and the monospace hint covers systems that have neither.
    mono.setFamilies({ QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas") });
    mono.setStyleHint(QFont::Monospace);
    m_folderLabel->setFont(mono);
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The folder label's own style sheet replaces the one set through textLabel, so the colour is
    // given again here.
    m_folderLabel->setStyleSheet(styled(QStringLiteral(
        "color:%inkSoft%;background:%inset%;border:1px solid %border%;border-radius:10px;padding:8px 10px;")));
    layout->addWidget(m_folderLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* openFolder = pointingButton(QStringLiteral("Открыть папку Tools"));
    connect(openFolder, &QPushButton::clicked, this, &SetupView::openToolsFolderRequested);
    buttons->addWidget(openFolder);
    auto* recheck = pointingButton(QStringLiteral("Проверить снова"));
    connect(recheck, &QPushButton::clicked, this, &SetupView::recheckRequested);
    buttons->addWidget(recheck);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return card;
}

QWidget* SetupView::buildHelpCard()
{
    QVBoxLayout* layout = nullptr;
    QFrame* card = makeCard(QStringLiteral("setupHelp"), &layout);
    layout->addLayout(cardHeading(Glyph::Phone, QStringLiteral("Если iPhone не виден")));
    layout->addWidget(new HelpLine(
        textLabel(QStringLiteral("iPhone не виден? Сначала он должен появиться в Apple Devices"), 13, QFont::Normal,
                  QStringLiteral("%muted%")),
        QStringLiteral("Подключите кабелем с передачей данных, разблокируйте и нажмите «Доверять». Когда iPhone "
                       "появится в Apple Devices, вернитесь и нажмите «Обновить». Apple TV там может не отображаться, "
                       "это нормально. Windows в Parallels: передайте iPhone через «Устройства», «USB и Bluetooth»."),
        QStringLiteral("если iPhone не виден")));
    return card;
}

QWidget* SetupView::buildActionBar()
{
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("setupActions"));
    bar->setStyleSheet(
        styled(QStringLiteral("QFrame#setupActions{background:%card%;border:0;border-top:1px solid %border%;}")));
    QVBoxLayout* column = centeredColumn(bar, kColumnWidth, QMargins(30, 14, 30, 14));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_countLabel = textLabel(QString(), 13, QFont::Medium, QStringLiteral("%muted%"));
    row->addWidget(m_countLabel, 1);
    m_continueButton = pointingButton(QStringLiteral("Продолжить"));
    m_continueButton->setObjectName(QStringLiteral("setupContinue"));
    m_continueButton->setProperty("tone", QStringLiteral("accent"));
    connect(m_continueButton, &QPushButton::clicked, this, &SetupView::continueRequested);
    row->addWidget(m_continueButton);
    column->addLayout(row);
    return bar;
}

void SetupView::applyRow(const ToolRow& row, const QString& path, const QString& executable, bool required)
{
    // A long Windows path offers no place to wrap and may be cut at the
    // row's edge; the tool tip still shows all of it.
    row.status->setToolTip(plainToolTip(QDir::toNativeSeparators(path)));
    // Three states: found (green tick and path), required but missing (warning), and optional but
    // missing (muted, with a note that go-ios is the only way left).
    if (!path.isEmpty()) {
        paintRowIcon(row.icon, RowTone::SuccessTone, Glyph::Check);
        row.status->setText(QStringLiteral("Найден: %1").arg(QDir::toNativeSeparators(path)));
        setLabelTone(row.status, QStringLiteral("%success%"));
    } else if (required) {
        paintRowIcon(row.icon, RowTone::WarningTone, Glyph::Pending);
        row.status->setText(QStringLiteral("Не найден %1").arg(executable));
        setLabelTone(row.status, QStringLiteral("%warning%"));
    } else {
        paintRowIcon(row.icon, RowTone::MutedTone, Glyph::Pending);
        row.status->setText(QStringLiteral("Не найден %1: установка пойдёт только через go-ios").arg(executable));
        setLabelTone(row.status, QStringLiteral("%muted%"));
    }
    // The install button shows only while its tool is missing; rows without a button are skipped.
    if (row.install)
        row.install->setVisible(path.isEmpty());
}

void SetupView::showTools(const QString& toolsFolder, const QString& ipatool, const QString& goIos,
                          const QString& inspector, const QString& ideviceinstaller)
{
    // Without a known folder, a fixed description is shown in place of a path.
    m_folderLabel->setText(toolsFolder.isEmpty() ? QStringLiteral("Папка Tools рядом с «Кеструном»")
                                                 : QDir::toNativeSeparators(toolsFolder));

    applyRow(m_ipatoolRow, ipatool, toolFile("ipatool"), true);
    applyRow(m_goIosRow, goIos, toolFile("ios"), true);
    applyRow(m_inspectorRow, inspector, toolFile("kestrun-ipa-inspect"), true);
    applyRow(m_fallbackRow, ideviceinstaller, toolFile("ideviceinstaller"), false);

    if (ipatool.isEmpty()) {
        // Replaces the generic missing text from applyRow with advice that depends on
        // m_antivirusSuspected, which must be set before this call.
        m_ipatoolRow.status->setText(
            m_antivirusSuspected
                ? QStringLiteral("%1 снова пропал после восстановления. Похоже, его удаляет антивирус: в "
                                 "«Безопасности Windows» откройте «Журнал защиты», восстановите файл и нажмите "
                                 "«Проверить снова»")
                      .arg(toolFile("ipatool"))
                : QStringLiteral("Не найден %1. Нажмите «Установить»: «Кеструн» скачает его со своего сервера")
                      .arg(toolFile("ipatool")));
    }
    m_windowsSecurityLink->setVisible(m_antivirusSuspected && ipatool.isEmpty());

    // Counts only the three required tools, so found runs from 0 to 3 and Continue is enabled only
    // at 3.
    const int found = int(!ipatool.isEmpty()) + int(!goIos.isEmpty()) + int(!inspector.isEmpty());
    // The optional ideviceinstaller has a mark of its own but no place in the count.
    m_countLabel->setText(QStringLiteral("Обязательные утилиты на месте: %1 из 3").arg(found));
    if (found == 3) {
        m_summaryLabel->setText(QStringLiteral("Все три утилиты на месте"));
        setLabelTone(m_summaryLabel, QStringLiteral("%success%"));
    } else {
        m_summaryLabel->setText(QStringLiteral("Не хватает утилит: установка пока заблокирована"));
        setLabelTone(m_summaryLabel, QStringLiteral("%warning%"));
    }
    m_continueButton->setEnabled(found == 3);

    // Each new tool state clears an earlier failure message.
    showFailure(QString());
    // A failed repair has nothing left to say once every tool is there.
    if (found == 3 && !m_repairBusy)
        showToolsRepair(QString(), false);
}

void SetupView::showToolsRepair(const QString& text, bool busy)
{
    m_repairBusy = busy;
    m_repairStatus->setText(text);
    m_repairStatus->setVisible(!text.isEmpty());
    setLabelTone(m_repairStatus, busy ? QStringLiteral("%accent%") : QStringLiteral("%muted%"));
    // The three required rows always have install buttons, since requiredRow creates one for each.
    // Buttons that applyRow hid stay hidden; only their enabled state and text change.
    for (QPushButton* install : { m_ipatoolRow.install, m_goIosRow.install, m_inspectorRow.install }) {
        install->setEnabled(!busy);
        // Restores the label that requiredRow set, once the work is no longer busy.
        install->setText(busy ? QStringLiteral("Скачиваю…") : QStringLiteral("Установить"));
    }
}

void SetupView::showFailure(const QString& text)
{
    m_failureLabel->setText(text);
    m_failureLabel->setVisible(!text.isEmpty());
}

void SetupView::setAntivirusSuspected(bool suspected)
{
    // Only stored; the page changes at the next showTools.
    m_antivirusSuspected = suspected;
}

void SetupView::setChannelInUse(bool inUse)
{
    const QString text = inUse ? QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит")
                               : QStringLiteral("«Кеструн» не хранит ваш пароль");
    m_signInLine->label()->setText(text);
    // The subject changes with the text, so the mark's accessible name matches the visible line.
    m_signInLine->mark()->setSubject(text);
    // Setting the same text again leaves an open card as it is, because setHelpText counts it as
    // unchanged.
    m_signInLine->mark()->setHelpText(signInHelpText());
    // Caps the label to the new text at once instead of waiting for the line's next layout
    // request.
    m_signInLine->fitLabel();
}

} // namespace kestrun::ui
