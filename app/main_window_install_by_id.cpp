/*
 * Builds and drives the dialog that installs an app from a pasted link, Store ID or Bundle ID.
 * openInstallByIdDialog creates the dialog once and keeps pointers to its widgets in members; when
 * it finishes, forgetInstallByIdDialog clears them. refreshInstallByIdDialog and
 * updateInstallByIdDialog repaint the readiness pills, hints and the install button from state
 * computed by updateInstallAvailability, and fitInstallByIdDialog sizes the window to its content.
 * installByStoreId checks the input, maps a bundle ID to a catalogue row or hands it to
 * lookupBundleAndInstall. continueInstallByStoreId then resolves the Store ID, may add an external
 * row, selects it and calls startResolvedInstall. Status text goes to the main window's label and
 * is copied into the dialog's.
 */
#include "account/apple_account_view.h"
#include "app/main_window.h"
#include "catalog/tv_catalog.h"
#include "prepare/store_id_lookup.h"
#include "ui/dashboard_widgets.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

// The host and path are any form the Store ID rules read.
const QString kExampleLinkStart = QStringLiteral("https://apps.apple.com/ru/app/");
// Shown in the accent colour after the muted link start, so the number in the link stands out.
const QString kExampleLinkId = QStringLiteral("id1634422317");

// Used only when the dialog is first sized, and never wider than the screen's available width
// minus 40.
constexpr int kPreferredDialogWidth = 790;

QString accentSheet()
{
    return styled(QStringLiteral("color:%accent%;background:transparent;"));
}

QString successSheet()
{
    return styled(QStringLiteral("color:%success%;background:transparent;"));
}

// Rich text with two coloured spans, selectable by mouse, in a 17-pixel monospace font. The
// accessible name carries the whole link as plain text.
QLabel* exampleLabel(const Theme& theme)
{
    auto* example = new QLabel(QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                                   .arg(theme.muted, kExampleLinkStart.toHtmlEscaped(), theme.accent, kExampleLinkId));
    example->setObjectName(QStringLiteral("idExample"));
    example->setTextFormat(Qt::RichText);
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(17);
    example->setFont(font);
    example->setStyleSheet(QStringLiteral("QLabel#idExample{%1padding:12px 16px;}").arg(insetStyle(12)));
    example->setAccessibleName(QStringLiteral("Пример ссылки: ") + kExampleLinkStart + kExampleLinkId);
    return example;
}

// Each field gets a placeholder, an accessible name, input hints for on-screen keyboards and a
// clear button.
QLineEdit* inputField(const QString& placeholder, const QString& accessibleName, Qt::InputMethodHints hints)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setInputMethodHints(hints);
    field->setClearButtonEnabled(true);
    return field;
}

} // namespace

void MainWindow::openInstallByIdDialog()
{
    // A second call brings the existing dialog to the front instead of building another.
    if (m_installByIdDialog) {
        m_installByIdDialog->raise();
        m_installByIdDialog->activateWindow();
        return;
    }
    const Theme& theme = activeTheme();
    auto* dialog = new QDialog(this);
    // Qt deletes the dialog when it closes. The finished signal connected below clears the member
    // pointers, so none of them is left dangling.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("installById"));
    dialog->setWindowTitle(QStringLiteral("Установить по App Store ID"));
    // Window-modal: it blocks input to the main window only, and open() below returns at once.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setStyleSheet(QStringLiteral("QDialog#installById{background:%1;}").arg(theme.canvas));

    auto* dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("installByIdScroll"));
    // The content follows the viewport's width and horizontal scrolling is off, so text wraps and
    // only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#installByIdScroll{background:transparent;border:0;}"));
    scroll->viewport()->setObjectName(QStringLiteral("installByIdViewport"));
    scroll->viewport()->setStyleSheet(QStringLiteral("QWidget#installByIdViewport{background:transparent;}"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("installByIdContent"));
    content->setStyleSheet(QStringLiteral("QWidget#installByIdContent{background:transparent;}"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(34, 28, 34, 28);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(themedLabel(QStringLiteral("Установить по App Store ID"), 30, QFont::Bold,
                          QStringLiteral("%ink%"), Qt::AlignLeft),
        1);
    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("link"));
    close->setCursor(Qt::PointingHandCursor);
    // Stops Close from becoming the default button, so Enter does not close the dialog.
    close->setAutoDefault(false);
    QFont closeFont = close->font();
    closeFont.setWeight(QFont::Bold);
    closeFont.setPixelSize(16);
    close->setFont(closeFont);
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    layout->addWidget(new HelpLine(themedLabel(QStringLiteral("Вставьте ссылку из App Store, Store ID или Bundle ID"),
                                       17, QFont::Normal, QStringLiteral("%muted%"), Qt::AlignLeft),
        QStringLiteral("Где взять ссылку: на iPhone, где приложение есть, зажмите значок, выберите «Поделиться "
                       "приложением» и «Скопировать». Вставьте целиком, номер выделять не нужно. «Кеструн» скачает "
                       "приложение, проверит файл и поставит его."),
        QStringLiteral("где взять ссылку")));
    layout->addWidget(exampleLabel(theme));

    m_installByIdLink = inputField(QStringLiteral("Ссылка или App Store ID"), QStringLiteral("Ссылка или App Store ID"),
        Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
    m_installByIdLink->setMinimumHeight(46);
    QFont linkFont = m_installByIdLink->font();
    linkFont.setPixelSize(17);
    m_installByIdLink->setFont(linkFont);
    layout->addWidget(m_installByIdLink);
    m_installByIdVersion = inputField(QStringLiteral("External Version ID, необязательно, для старой версии"),
        QStringLiteral("External Version ID для старой версии приложения"),
        Qt::ImhNoPredictiveText | Qt::ImhDigitsOnly);
    layout->addWidget(m_installByIdVersion);

    m_installByIdHint = themedLabel(QString(), 0, QFont::Medium, QStringLiteral("%warning%"), Qt::AlignLeft);
    m_installByIdHint->hide();
    layout->addWidget(m_installByIdHint);

    m_installByIdTvNote = themedLabel(QStringLiteral("Для Apple TV нужен номер tvOS-сборки"), 14, QFont::Normal,
        QStringLiteral("%muted%"), Qt::AlignLeft);
    auto* tvLine = new HelpLine(m_installByIdTvNote,
        QStringLiteral("У приложений из каталога Apple TV он подставится сам. Для других впишите External Version ID: "
                       "найти его автоматически нельзя. Без него App Store отдаст версию для iPhone."),
        QString());
    m_installByIdTvHelp = tvLine->mark();
    layout->addWidget(tvLine);

    auto* note = new QHBoxLayout;
    note->setSpacing(10);
    auto* shield = new QLabel;
    shield->setFixedSize(20, 20);
    shield->setPixmap(glyphPixmap(Glyph::ShieldCheck, QColor(theme.muted), 18));
    shield->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    note->addWidget(shield, 0, Qt::AlignTop);
    auto* noteText = new QLabel(QStringLiteral("Пароль и код вводятся только в окне входа в Apple Account"));
    noteText->setWordWrap(true);
    noteText->setTextFormat(Qt::PlainText);
    noteText->setStyleSheet(QStringLiteral("color:%1;background:transparent;border:0;").arg(theme.muted));
    note->addWidget(noteText, 1);
    layout->addLayout(note);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(10);
    const auto pill = [pills](const QString& caption) {
        ReadinessPillWidgets widgets;
        widgets.frame = new QFrame;
        widgets.frame->setObjectName(QStringLiteral("readinessPill"));
        auto* row = new QHBoxLayout(widgets.frame);
        row->setContentsMargins(10, 6, 12, 6);
        row->setSpacing(6);
        widgets.icon = new QLabel;
        widgets.icon->setFixedSize(16, 16);
        widgets.icon->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
        row->addWidget(widgets.icon);
        widgets.label = new QLabel(caption);
        QFont font = widgets.label->font();
        font.setWeight(QFont::Bold);
        widgets.label->setFont(font);
        row->addWidget(widgets.label);
        pills->addWidget(widgets.frame);
        return widgets;
    };
    // The order is tools, account, catalogue, device. updateInstallByIdDialog paints pills by
    // index 0 to 3 in this order.
    const QString captions[] = { QStringLiteral("Утилиты"), QStringLiteral("Apple Account"), QStringLiteral("Каталог"),
        QStringLiteral("iPhone") };
    for (int i = 0; i < 4; ++i)
        m_installByIdPills[i] = pill(captions[i]);
    pills->addStretch(1);
    layout->addLayout(pills);

    m_installByIdStatus = makeMuted(QString());
    m_installByIdStatus->setTextFormat(Qt::PlainText);
    m_installByIdStatus->hide();
    layout->addWidget(m_installByIdStatus);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_installByIdInstall = new QPushButton(QStringLiteral("Установить"));
    m_installByIdInstall->setObjectName(QStringLiteral("accent"));
    m_installByIdInstall->setCursor(Qt::PointingHandCursor);
    m_installByIdInstall->setMinimumHeight(42);
    m_installByIdInstall->setMinimumWidth(170);
    buttons->addWidget(m_installByIdInstall);
    layout->addLayout(buttons);

    scroll->setWidget(content);
    dialogLayout->addWidget(scroll);
    // Only a button already inside the dialog becomes the one Enter presses.
    m_installByIdInstall->setDefault(true);
    // Stored before updateInstallAvailability runs below, since refreshInstallByIdDialog does
    // nothing without it.
    m_installByIdDialog = dialog;

    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(m_installByIdInstall, &QPushButton::clicked, this, &MainWindow::installByStoreId);
    // Typing tells at once whether the catalogue can check the number.
    connect(m_installByIdLink, &QLineEdit::textEdited, this, [this] {
        if (m_appleTvCatalog)
            showInstallStatus(mutedTextStyle(), QString());
        else if (m_catalogLoading)
            showInstallStatus(mutedTextStyle(), QStringLiteral("Каталог приложений загружается…"));
        else if (!m_catalogLoaded)
            showInstallAlert(
                m_catalogError.isEmpty() ? QStringLiteral("Каталог ещё не загружен.") : numberCheckOutageText());
        else
            showInstallStatus(mutedTextStyle(), QString());
    });
    // textChanged covers every change, so the hint and button are rechecked after each one.
    connect(m_installByIdLink, &QLineEdit::textChanged, this, &MainWindow::updateInstallAvailability);
    connect(m_installByIdVersion, &QLineEdit::textChanged, this, &MainWindow::updateInstallAvailability);
    // finished fires for every close and clears the pointers before Qt deletes the dialog.
    connect(dialog, &QDialog::finished, this, &MainWindow::forgetInstallByIdDialog);

    // Ready state first, then size, then open, so the dialog first appears with its buttons and
    // hints already set.
    updateInstallAvailability();
    fitInstallByIdDialog();
    dialog->open();
    m_installByIdLink->setFocus();
}

// The look-up flag stays: a look-up outlives the dialog it started from.
void MainWindow::forgetInstallByIdDialog()
{
    m_installByIdDialog = nullptr;
    m_installByIdLink = nullptr;
    m_installByIdVersion = nullptr;
    m_installByIdHint = nullptr;
    m_installByIdStatus = nullptr;
    m_installByIdTvNote = nullptr;
    m_installByIdTvHelp = nullptr;
    m_installByIdInstall = nullptr;
    // Empty pills make the paint step in updateInstallByIdDialog skip them.
    for (ReadinessPillWidgets& pill : m_installByIdPills)
        pill = ReadinessPillWidgets();
}

void MainWindow::refreshInstallByIdDialog(
    bool toolsReady, bool catalogueReady, bool readyToInstall, const QString& blockingReason)
{
    if (!m_installByIdDialog)
        return;
    // The fields stay editable unless an install or its check is running or the downloaded
    // catalogue is loading.
    const bool fieldsOpen
        = !m_installRunning && !m_installCheckOrPreparationRunning && (m_appleTvCatalog || !m_catalogLoading);
    for (QLineEdit* field : { m_installByIdLink, m_installByIdVersion }) {
        if (field)
            field->setEnabled(fieldsOpen);
    }
    // The install button shows the same blocking reason as the main window's button.
    if (m_installByIdInstall)
        m_installByIdInstall->setToolTip(blockingReason);
    updateInstallByIdDialog(toolsReady, catalogueReady, readyToInstall);
}

void MainWindow::updateInstallByIdDialog(bool toolsReady, bool catalogueReady, bool readyToInstall)
{
    if (!m_installByIdDialog || !m_installByIdLink || !m_installByIdInstall)
        return;
    const Theme& theme = activeTheme();
    // A ready pill is painted in the success colour with a check mark, otherwise in the warning
    // colour with its own glyph. The background uses the colour at 10 % opacity.
    const auto paint = [&theme](const ReadinessPillWidgets& pill, bool ready, Glyph glyph) {
        if (!pill.frame)
            return;
        const QString colour = ready ? theme.success : theme.warning;
        pill.frame->setStyleSheet(
            QStringLiteral("QFrame#readinessPill{background:%1;border:0;border-radius:14px;}").arg(rgba(colour, 0.1)));
        pill.icon->setPixmap(glyphPixmap(ready ? Glyph::CheckCircle : glyph, QColor(colour), 16));
        pill.label->setStyleSheet(QStringLiteral("color:%1;background:transparent;border:0;").arg(colour));
    };
    const bool deviceSelected = !m_selectedDeviceId.empty();
    paint(m_installByIdPills[0], toolsReady, Glyph::Wrench);
    paint(m_installByIdPills[1], m_signedIn, Glyph::Person);
    paint(m_installByIdPills[2], catalogueReady, Glyph::Stack);
    paint(m_installByIdPills[3], deviceSelected, Glyph::Phone);

    // Apple TV wording and the tvOS note appear only while a selected device reports itself as an
    // Apple TV.
    const bool appleTv = deviceSelected && m_deviceInfo.isAppleTV();
    if (m_installByIdPills[3].label)
        m_installByIdPills[3].label->setText(appleTv ? QStringLiteral("Apple TV") : QStringLiteral("iPhone"));
    if (m_installByIdVersion)
        m_installByIdVersion->setPlaceholderText(appleTv
                ? QStringLiteral("Номер tvOS-сборки: для каталога Apple TV подставится сам")
                : QStringLiteral("External Version ID, необязательно, для старой версии"));
    if (m_installByIdTvNote)
        m_installByIdTvNote->setVisible(appleTv);
    if (m_installByIdTvHelp)
        m_installByIdTvHelp->setVisible(appleTv);

    const std::string link = m_installByIdLink->text().toStdString();
    // Input counts as recognised if it yields a Store ID of at least 1 or a non-empty bundle ID.
    const bool recognised = storeIdentifierFromInput(link) >= 1 || !bundleIdentifierFromInput(link).empty();
    const bool versionValid
        = !m_installByIdVersion || validExternalVersionId(m_installByIdVersion->text().toStdString());
    if (m_installByIdHint) {
        QString hint;
        // Unrecognised input is reported only when the field has visible text. A bad version ID is
        // reported only when the link is not being flagged.
        if (!m_installByIdLink->text().trimmed().isEmpty() && !recognised)
            hint = QStringLiteral("Не распознали ссылку или ID. Проверьте и вставьте снова");
        else if (!versionValid)
            hint = QStringLiteral("External Version ID должен состоять из цифр. Оставьте поле пустым для актуальной "
                                  "версии.");
        m_installByIdHint->setText(hint);
        m_installByIdHint->setVisible(!hint.isEmpty());
    }
    m_installByIdInstall->setText(
        m_bundleLookupRunning ? QStringLiteral("Ищу в App Store…") : QStringLiteral("Установить"));
    // Enabled only when the input is recognised, the version ID is valid, everything is ready and
    // no bundle look-up is running.
    m_installByIdInstall->setEnabled(recognised && versionValid && readyToInstall && !m_bundleLookupRunning);
    // Hint and status lines come and go, so the height is worked out again.
    fitInstallByIdDialog();
}

void MainWindow::fitInstallByIdDialog()
{
    if (!m_installByIdDialog)
        return;
    // Finds the scroll area by the object name given in openInstallByIdDialog; without it nothing
    // is resized.
    auto* scroll = m_installByIdDialog->findChild<QScrollArea*>(QStringLiteral("installByIdScroll"));
    QWidget* content = scroll ? scroll->widget() : nullptr;
    if (!content || !content->layout())
        return;
    const QScreen* screen = this->screen();
    // With no screen a 1280 × 800 area is assumed.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // An open dialog keeps its width. Before it opens, the width is the smaller of 790 and
    // available width minus 40: 1366 gives 790 and 800 gives 760.
    const int width = m_installByIdDialog->isVisible() ? m_installByIdDialog->width()
                                                       : std::min(kPreferredDialogWidth, available.width() - 40);
    QLayout* layout = content->layout();
    // Wrapped labels make height depend on width, so the layout is asked for its height at that
    // width when it supports this.
    const int contentHeight
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : content->sizeHint().height();
    // The height is the content plus 2, but no more than the available height minus 60; on a
    // 768-pixel screen that cap is 708.
    m_installByIdDialog->resize(width, std::min(contentHeight + 2, available.height() - 60));
}

void MainWindow::setManualInstallStatusText(const QString& text)
{
    // The dialog's label copies the main label's style sheet. showInstallStatus therefore sets
    // that style before calling this.
    if (m_manualInstallStatus) {
        m_manualInstallStatus->setText(text);
        m_manualInstallStatus->setVisible(!text.isEmpty());
    }
    if (m_installByIdStatus) {
        if (m_manualInstallStatus)
            m_installByIdStatus->setStyleSheet(m_manualInstallStatus->styleSheet());
        m_installByIdStatus->setText(text);
        m_installByIdStatus->setVisible(!text.isEmpty());
        fitInstallByIdDialog();
    }
}

void MainWindow::showInstallStatus(const QString& styleSheet, const QString& text)
{
    if (m_manualInstallStatus)
        m_manualInstallStatus->setStyleSheet(styleSheet);
    setManualInstallStatusText(text);
}

void MainWindow::showInstallAlert(const QString& text)
{
    // Alerts use the accent colour, unlike the muted or success styles of other status lines.
    showInstallStatus(accentSheet(), text);
}

void MainWindow::installByStoreId()
{
    const auto refuse = [this](const QString& text) { showInstallAlert(text); };
    // Busy states get an alert in the dialog rather than a silent return, since the user just
    // pressed Install.
    if (m_installRunning || m_installCheckOrPreparationRunning) {
        refuse(QStringLiteral("Дождитесь завершения текущей установки."));
        return;
    }
    if (m_deviceRefreshRunning) {
        // Said for the iPhone even on an iPad: the check may be finding out.
        refuse(targetIsAppleTv() ? QStringLiteral("Дождитесь окончания проверки Apple TV.")
                                 : QStringLiteral("Дождитесь окончания проверки iPhone."));
        return;
    }
    // Returns silently while a look-up runs or once the dialog's fields are gone.
    if (m_bundleLookupRunning || !m_installByIdLink)
        return;
    const std::string link = m_installByIdLink->text().toStdString();
    // Only the version ID is trimmed here; the link is passed on as typed.
    const std::string externalVersionId
        = m_installByIdVersion ? m_installByIdVersion->text().trimmed().toStdString() : std::string();
    if (!validExternalVersionId(externalVersionId)) {
        refuse(QStringLiteral("External Version ID должен состоять из цифр. Оставьте поле пустым для актуальной "
                              "версии."));
        return;
    }
    const std::string bundleId = bundleIdentifierFromInput(link);
    // Input with no bundle ID goes on as a link or Store ID, with no bundle ID and no name.
    if (bundleId.empty()) {
        continueInstallByStoreId(link, externalVersionId, std::string(), QString());
        return;
    }
    const QString wanted = QString::fromStdString(bundleId);
    // The first row with a Store ID of at least 1 whose bundle ID matches, ignoring case, wins,
    // and its Store ID is passed on as text.
    for (const RecommendedApp& app : m_shownCatalog) {
        if (app.storeId >= 1 && QString::fromStdString(app.bundleId).compare(wanted, Qt::CaseInsensitive) == 0) {
            continueInstallByStoreId(std::to_string(app.storeId), externalVersionId, std::string(), QString());
            return;
        }
    }
    // A bundle ID not in the shown catalogue is looked up in the App Store instead.
    lookupBundleAndInstall(bundleId, externalVersionId);
}

void MainWindow::continueInstallByStoreId(
    const std::string& input, const std::string& externalVersionId, const std::string& bundleId, const QString& name)
{
    const auto refuse = [this](const QString& text) { showInstallAlert(text); };
    // Same readiness rule as updateInstallAvailability, so the dialog and the main button judge
    // the catalogue alike.
    const bool checkCatalogue = m_appleTvCatalog || (m_catalogLoaded && !m_catalogLoading);
    const StoreIdResolution resolution
        = resolveStoreId(input, m_shownCatalog, checkCatalogue, !m_inspectorPath.empty());
    const QString storeId = QString::number(resolution.storeId);
    // Status 0 points at a catalogue row and status 8 leads to a new external row below. Every
    // other status stops with its own alert.
    switch (resolution.status) {
    case 0:
    case 8:
        break;
    case 1:
        refuse(QStringLiteral("Вставьте ссылку App Store, Store ID или Bundle ID."));
        return;
    case 2:
        refuse(QStringLiteral("Не удалось распознать ссылку или ID. Проверьте значение и попробуйте снова."));
        return;
    case 3:
        refuse(QStringLiteral("Store ID равен нулю или слишком велик."));
        return;
    case 4:
        if (m_catalogLoading)
            refuse(QStringLiteral("Каталог приложений ещё загружается. Дождитесь окончания проверки."));
        else if (!m_catalogError.isEmpty())
            refuse(numberCheckOutageText());
        else
            refuse(QStringLiteral("Каталог ещё не загружен. Нажмите «Обновить» и повторите проверку."));
        return;
    case 5:
        refuse(QStringLiteral("Store ID %1 не найден в каталоге. Установка доступна только для приложений из "
                              "проверенного каталога.")
                   .arg(storeId));
        return;
    case 6:
        refuse(QStringLiteral("Каталог вернул несколько приложений с Store ID %1. Установка заблокирована, чтобы не "
                              "выбрать неверное.")
                   .arg(storeId));
        return;
    // Covers every status not listed above.
    default:
        refuse(withDevice(QStringLiteral("Для Store ID %1 каталог не сообщил корректный Bundle ID. Без него нельзя "
                                         "проверить результат на iPhone, поэтому установка не запущена."))
                   .arg(storeId));
        return;
    }

    std::string versionToUse = externalVersionId;
    if (targetIsAppleTv()) {
        // For Apple TV the plan uses the catalogue row when there is one. Otherwise it gets an app
        // with only the name and Store ID.
        RecommendedApp app;
        if (resolution.status == 0) {
            app = m_shownCatalog[std::size_t(resolution.rowIndex)];
        } else {
            app.name = name.toStdString();
            app.storeId = resolution.storeId;
        }
        const AppleTvInstallPlan plan = planAppleTvInstall(app, externalVersionId, m_deviceInfo.osVersion);
        if (!plan.error.empty()) {
            refuse(QString::fromStdString(plan.error));
            return;
        }
        versionToUse = plan.externalVersionId;
    }

    int row = resolution.rowIndex;
    // Status 8 adds a row for the number. Without a name it is called "App Store app" plus the
    // number.
    if (resolution.status == 8) {
        const QString rowName
            = name.isEmpty() ? QStringLiteral("Приложение App Store %1").arg(resolution.storeId) : name;
        row = appendExternalApp(resolution.storeId, rowName, bundleId);
        // The planned tvOS version is stored on the new row.
        if (targetIsAppleTv())
            m_shownCatalog[std::size_t(row)].tvExternalVersionId = versionToUse;
    }
    // The row is selected and scrolled to only if the table already has it.
    if (m_catalogTable && row < m_catalogTable->rowCount()) {
        m_catalogTable->setCurrentCell(row, 0);
        if (QTableWidgetItem* item = m_catalogTable->item(row, 0))
            m_catalogTable->scrollToItem(item);
    }

    // Taken after any append, so the reference points into the vector as it now is.
    const RecommendedApp& app = m_shownCatalog[std::size_t(row)];
    const QString shownName = QString::fromStdString(app.name);
    QString confirmation;
    // A known bundle ID is shown as confirmed, by the catalogue for status 0 or by the App Store
    // otherwise. Without one, the bundle ID will be read from the downloaded file.
    if (!app.bundleId.empty())
        confirmation = (resolution.status == 0 ? QStringLiteral("Каталог подтвердил: %1 · %2")
                                               : QStringLiteral("App Store подтвердил: %1 · %2"))
                           .arg(shownName, QString::fromStdString(app.bundleId));
    else
        confirmation = QStringLiteral("Номер %1 принят. Bundle ID определим по скачанному файлу.").arg(storeId);
    showInstallStatus(successSheet(), confirmation);

    // startResolvedInstall repeats every check for the row and may still refuse.
    startResolvedInstall(row, versionToUse);

    // The dialog closes if the check or install started, or if the main window now shows a page
    // other than the dashboard.
    if (m_installByIdDialog
        && (m_installCheckOrPreparationRunning || m_installRunning
            || (m_pages && m_pages->currentWidget() != m_dashboard)))
        m_installByIdDialog->close();
}

} // namespace kestrun::ui
