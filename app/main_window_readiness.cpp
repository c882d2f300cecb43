/*
 * Builds and refreshes the main window's readiness card: a three-step onboarding panel (connect
 * the device, sign in to Apple ID, first install) with an extra row that appears only while tools
 * are missing, plus the readiness strip shown elsewhere in the window. buildReadinessCard creates
 * the widgets once and keeps them in MainWindow members. updatePreparation then reads the current
 * state and rewrites every row, the step counter and the strip, and decides whether the card shows
 * in full or folds into one clickable line. The state comes from the tool paths, the device and
 * trust flags, sign-in and the persisted first-install flag. The collapse, reopen, account and
 * first-install handlers change a flag and then rerun updatePreparation.
 */
#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "ui/clickable_row.h"
#include "ui/dashboard_widgets.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

// An address is one long word to the line breaker: let it wrap after its
// "@" and dots, or a long one widens the narrow card past the window.
QString breakableAddress(const QString& address)
{
    QString text;
    for (const QChar c : address) {
        text += c;
        if (c == QLatin1Char('@') || c == QLatin1Char('.'))
            text += QChar(0x200B);
    }
    return text;
}

// Key read with a default of false, so a profile that has never installed anything shows the full
// three steps.
const char* const kFirstInstallDoneKey = "onboarding/firstInstallDone";

// Each call opens a new QSettings on the same fixed organisation and application names, so reads
// and writes from separate calls reach one store.
QSettings preferences()
{
    return QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
}

// Clearing the background and border leaves only the text colour, so the label sits on whatever
// card or strip colour is behind it.
QString colourSheet(const QString& colour)
{
    return QStringLiteral("color:%1;background:transparent;border:0;").arg(colour);
}

void shrinkByOnePoint(QLabel* label)
{
    QFont font = label->font();
    // Fonts at 8 points or less are left alone: 9 becomes 8, but 8 stays 8.
    if (font.pointSizeF() > 8)
        font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
}

// Returns a parentless widget; the caller must add it to a layout or delete it.
QWidget* makeDivider(int leftMargin)
{
    auto* block = new QWidget;
    auto* layout = new QHBoxLayout(block);
    // makePreparationRow passes 60, which is the 12 outer margin plus the 36 icon plus 12 spacing,
    // so the line starts under the title rather than under the icon.
    layout->setContentsMargins(leftMargin, 0, 0, 0);
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:0;").arg(activeTheme().border));
    layout->addWidget(line);
    return block;
}

} // namespace

// The icon, title, help mark, detail and action become children of row through its layout, but the
// divider is separate and left to the caller to place.
PreparationRowWidgets makePreparationRow(const QString& title)
{
    const Theme& theme = activeTheme();
    PreparationRowWidgets widgets;
    widgets.row = new QWidget;
    auto* layout = new QHBoxLayout(widgets.row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    widgets.icon = new QLabel;
    widgets.icon->setFixedSize(36, 36);
    widgets.icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(widgets.icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    widgets.title = new QLabel(title);
    widgets.title->setTextFormat(Qt::PlainText);
    QFont titleFont = widgets.title->font();
    titleFont.setWeight(QFont::Bold);
    widgets.title->setFont(titleFont);
    widgets.title->setStyleSheet(colourSheet(theme.ink));
    // Wrapped and no wider than its text, with the mark right after it: a
    // wider font than the brand's cannot push the card past its width.
    widgets.title->setWordWrap(true);
    // Starts with empty help text and the title as its subject; setPreparationRow supplies the
    // help text later through widgets.help.
    auto* titleLine = new HelpLine(widgets.title, QString(), title);
    widgets.help = titleLine->mark();
    texts->addWidget(titleLine);
    // Detail text stays empty until setPreparationRow fills it.
    widgets.detail = makeMuted(QString());
    shrinkByOnePoint(widgets.detail);
    texts->addWidget(widgets.detail);
    layout->addLayout(texts, 1);

    // The button has no text here; setPreparationRow hides it whenever it is given empty action
    // text.
    widgets.action = new QPushButton;
    widgets.action->setObjectName(QStringLiteral("link"));
    widgets.action->setCursor(Qt::PointingHandCursor);
    layout->addWidget(widgets.action, 0, Qt::AlignVCenter);

    widgets.divider = makeDivider(60);
    return widgets;
}

// Null members are skipped, so a row whose parts were removed or never built can still be
// refreshed. done chooses the success colour and the check glyph, otherwise the warning colour and
// the pending glyph, with the same colour at alpha 0.12 as the round icon background.
void setPreparationRow(const PreparationRowWidgets& row, bool done, const QString& detail, const QString& actionText,
                       const QString& helpText)
{
    const Theme& theme = activeTheme();
    const QString colour = done ? theme.success : theme.warning;
    if (row.icon) {
        row.icon->setPixmap(glyphPixmap(done ? Glyph::Check : Glyph::Pending, QColor(colour), 16));
        row.icon->setStyleSheet(
            QStringLiteral("background:%1;border:0;border-radius:18px;").arg(rgba(colour, 0.12)));
    }
    if (row.detail)
        row.detail->setText(detail);
    if (row.action) {
        row.action->setText(actionText);
        row.action->setVisible(!actionText.isEmpty());
    }
    if (row.help)
        row.help->setHelpText(helpText);
}

QWidget* MainWindow::buildReadinessCard()
{
    const Theme& theme = activeTheme();
    m_readinessCard = makeCard();
    // The fixed width of 360 is why titles, headings and the collapsed line are set to wrap
    // instead of widening the card.
    m_readinessCard->setFixedWidth(360);
    auto* cardLayout = new QVBoxLayout(m_readinessCard);
    cardLayout->setContentsMargins(18, 18, 18, 18);
    cardLayout->setSpacing(0);

    // The body holds the header, the steps panel and the password line. updatePreparation shows
    // either it or m_collapsedLine, never both.
    m_onboardingBody = new QWidget;
    auto* body = new QVBoxLayout(m_onboardingBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    QLabel* heading = makeTitle(QStringLiteral("Как начать: три шага"), 5);
    // Wraps rather than clips beside the step counter in a wide font.
    heading->setWordWrap(true);
    header->addWidget(
        new HelpLine(heading,
                     QStringLiteral("Шаги отмечаются сами: телефон, когда он на кабеле и доверяет компьютеру; Apple ID, "
                                    "после удачного входа; установка, после первой успешной. Когда всё готово, "
                                    "карточка сворачивается в строку «Всё готово к установке». Открыть шаги снова "
                                    "можно в меню «Ещё», пункт «Как начать»."),
                     QStringLiteral("Как начать")),
        1);
    m_stepCounter = new QLabel;
    header->addWidget(m_stepCounter, 0, Qt::AlignTop);
    m_collapseButton = new QPushButton(QStringLiteral("Свернуть"));
    m_collapseButton->setObjectName(QStringLiteral("link"));
    m_collapseButton->setFlat(true);
    m_collapseButton->setCursor(Qt::PointingHandCursor);
    m_collapseButton->setToolTip(QStringLiteral("Свернуть шаги в строку «Всё готово к установке»"));
    // Hidden at start; updatePreparation shows it only after the user has reopened the steps.
    m_collapseButton->hide();
    header->addWidget(m_collapseButton, 0, Qt::AlignTop);
    body->addLayout(header);

    m_stepsPanel = new QFrame;
    m_stepsPanel->setObjectName(QStringLiteral("steps"));
    m_stepsPanel->setStyleSheet(QStringLiteral("QFrame#steps{background:%1;border:0;border-radius:17px;}").arg(theme.inset));
    auto* steps = new QVBoxLayout(m_stepsPanel);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(0);
    // Created with no title: updatePreparation writes the list of missing tools into the title and
    // hides the whole row when none are missing.
    m_toolsRow = makePreparationRow(QString());
    m_toolsRow.detail->hide();
    m_toolsRow.title->setWordWrap(true);
    m_phoneRow = makePreparationRow(QStringLiteral("1. Подключите iPhone"));
    m_appleIdRow = makePreparationRow(QStringLiteral("2. Войдите в Apple ID"));
    m_installRow = makePreparationRow(QStringLiteral("3. Установите приложение"));
    // The first three rows are each followed by their divider; the install row goes last with no
    // divider under it.
    for (const PreparationRowWidgets* row : {&m_toolsRow, &m_phoneRow, &m_appleIdRow}) {
        steps->addWidget(row->row);
        steps->addWidget(row->divider);
    }
    steps->addWidget(m_installRow.row);
    // Its divider was never given a parent, so it is deleted here. Nulling the pointer keeps any
    // later use of the struct from touching freed memory.
    delete m_installRow.divider;
    m_installRow.divider = nullptr;
    // The install step has no action of its own, and updatePreparation keeps it hidden by passing
    // empty action text.
    m_installRow.action->hide();

    auto* noteHolder = new QWidget;
    auto* noteMargins = new QVBoxLayout(noteHolder);
    // The left margin of 60 matches the divider indent, so the note lines up with the row text;
    // right and bottom 12 match the row margins.
    noteMargins->setContentsMargins(60, 0, 12, 12);
    m_appleIdNote = new QFrame;
    m_appleIdNote->setObjectName(QStringLiteral("appleIdNote"));
    m_appleIdNote->setStyleSheet(QStringLiteral("QFrame#appleIdNote{background:%1;border:1px solid %2;border-radius:12px;}")
                                     .arg(rgba(theme.warning, 0.08), rgba(theme.warning, 0.3)));
    auto* note = new QHBoxLayout(m_appleIdNote);
    note->setContentsMargins(10, 8, 10, 8);
    QLabel* noteText = makeMuted(
        QStringLiteral("Приложение должно хоть раз скачиваться на этот Apple ID, иначе Apple его не отдаст"));
    noteText->setStyleSheet(colourSheet(theme.inkSoft));
    note->addWidget(new HelpLine(noteText,
                                 QStringLiteral("Apple выдаёт приложение только аккаунту, который его уже получал, даже "
                                                "бесплатное. Убранные из App Store приложения ставятся, только если "
                                                "они есть в покупках этого Apple ID"),
                                 QStringLiteral("какие приложения можно поставить")));
    noteMargins->addWidget(m_appleIdNote);
    steps->addWidget(noteHolder);
    body->addWidget(m_stepsPanel);

    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(8);
    auto* lock = new QLabel;
    lock->setPixmap(glyphPixmap(Glyph::Lock, QColor(theme.muted), 14));
    lock->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    passwordRow->addWidget(lock, 0, Qt::AlignTop);
    // Text is set in updatePreparation, because it depends on whether the login channel is
    // enabled.
    m_passwordLabel = makeMuted(QString());
    shrinkByOnePoint(m_passwordLabel);
    m_passwordLine = new HelpLine(m_passwordLabel, QString(), QStringLiteral("пароль"));
    passwordRow->addWidget(m_passwordLine, 1);
    body->addLayout(passwordRow);
    cardLayout->addWidget(m_onboardingBody);

    // Clicking the folded line unfolds the steps through reopenOnboarding.
    m_collapsedLine = new ClickableRow;
    m_collapsedLine->setCallback([this] { reopenOnboarding(); });
    m_collapsedLine->setCursor(Qt::PointingHandCursor);
    m_collapsedLine->setToolTip(QStringLiteral("Показать три шага"));
    auto* collapsed = new QHBoxLayout(m_collapsedLine);
    collapsed->setContentsMargins(0, 0, 0, 0);
    collapsed->setSpacing(10);
    m_collapsedIcon = new QLabel;
    m_collapsedIcon->setFixedSize(28, 28);
    m_collapsedIcon->setAlignment(Qt::AlignCenter);
    collapsed->addWidget(m_collapsedIcon, 0, Qt::AlignVCenter);
    m_collapsedTitle = makeTitle(QStringLiteral("Всё готово к установке"), 1);
    m_collapsedTitle->setWordWrap(true);
    collapsed->addWidget(m_collapsedTitle, 1);
    QLabel* chevron = makeMuted(QStringLiteral("›"));
    QFont chevronFont = chevron->font();
    // The chevron is enlarged by 6 points over the muted label font.
    chevronFont.setPointSizeF(chevronFont.pointSizeF() + 6);
    chevron->setFont(chevronFont);
    collapsed->addWidget(chevron, 0, Qt::AlignVCenter);
    m_collapsedLine->hide();
    cardLayout->addWidget(m_collapsedLine);

    // Three rows route their action buttons to handlers; the install row has no connection.
    connect(m_collapseButton, &QPushButton::clicked, this, &MainWindow::collapseOnboarding);
    connect(m_toolsRow.action, &QPushButton::clicked, this, &MainWindow::runToolsRowAction);
    connect(m_appleIdRow.action, &QPushButton::clicked, this, &MainWindow::openAppleAccountView);
    connect(m_phoneRow.action, &QPushButton::clicked, this, &MainWindow::runConnectStepAction);
    return m_readinessCard;
}

void MainWindow::updatePreparation()
{
    // Returns early until the card and the strip exist, so calls made before buildReadinessCard do
    // nothing.
    if (!m_toolsRow.row || !m_phoneRow.row || !m_appleIdRow.row || !m_installRow.row || !m_readinessStrip)
        return;
    const Theme& theme = activeTheme();

    // Tools.
    QStringList missing;
    if (m_ipatoolPath.empty())
        missing << QStringLiteral("ipatool");
    if (m_goIosPath.empty())
        missing << QStringLiteral("go-ios");
    if (m_inspectorPath.empty())
        missing << QStringLiteral("проверка IPA");
    const bool toolsReady = missing.isEmpty();
    // Built even when nothing is missing, but it is seen only while the row is visible or as the
    // strip text.
    const QString toolsText = QStringLiteral("Не хватает утилит: %1").arg(missing.join(QStringLiteral(", ")));
    m_toolsRow.row->setVisible(!toolsReady);
    m_toolsRow.divider->setVisible(!toolsReady);
    m_toolsRow.title->setText(toolsText);
    setPreparationRow(m_toolsRow, toolsReady, QString(), QStringLiteral("Установить"),
                      QStringLiteral("Без них «Кеструн» не скачает приложение и не поставит его на iPhone. Нажмите "
                                     "«Установить»: «Кеструн» скачает недостающие файлы со своего сервера и "
                                     "перезапустится."));

    // Device.
    const bool connected = m_deviceConnected;
    // The Apple TV and trust flags count only while no device is connected, so a connected device
    // always takes the first branch. Unconnected with a trust id and no Apple TV flag gives "trust
    // again"; with both, the pairing text.
    const bool appleTvFlag = !connected && m_appleTvFlag;
    const bool trust = !connected && !m_trustDeviceId.isEmpty();
    // Unlike appleTvFlag, this also holds for an Apple TV target and changes only the wording, not
    // the branch.
    const bool appleTv = appleTvFlag || targetIsAppleTv();
    m_phoneRow.title->setText(appleTv ? QStringLiteral("1. Подключите Apple TV") : QStringLiteral("1. Подключите iPhone"));
    if (connected)
        setPreparationRow(m_phoneRow, true, m_deviceTitle ? m_deviceTitle->text() : QString(),
                          QStringLiteral("Обновить"), QString());
    else if (!trust && !appleTvFlag)
        setPreparationRow(m_phoneRow, false,
                          QStringLiteral("Кабелем, затем разблокируйте и нажмите на телефоне «Доверять»."),
                          QStringLiteral("Обновить"), QString());
    else if (!trust)
        setPreparationRow(m_phoneRow, false,
                          QStringLiteral("Apple TV на кабеле, но не готова: подсказка в карточке устройства"),
                          QStringLiteral("Обновить"), QString());
    else if (!appleTvFlag)
        setPreparationRow(m_phoneRow, false, QStringLiteral("Нажмите на iPhone «Доверять» и введите код-пароль"),
                          QStringLiteral("Доверять заново"), QString());
    else
        setPreparationRow(m_phoneRow, false, QStringLiteral("Apple TV: кабель USB-C, сопряжение подтвердите пультом."),
                          QStringLiteral("Сопрячь с компьютером"), QString());

    // Apple ID.
    const bool signedIn = m_signedIn;
    if (signedIn)
        setPreparationRow(m_appleIdRow, true, breakableAddress(m_account), QStringLiteral("Сменить"), QString());
    else if (m_appleAccountView && m_appleAccountView->isBusy())
        setPreparationRow(m_appleIdRow, false, QStringLiteral("Проверяю вход…"), QStringLiteral("Войти"), QString());
    else
        setPreparationRow(m_appleIdRow, false, QStringLiteral("Тот, на котором вы уже скачивали нужные приложения."),
                          QStringLiteral("Войти"), QString());

    // First install.
    const bool installed = firstInstallDone();
    setPreparationRow(m_installRow, installed, QStringLiteral("Выберите приложение в каталоге и нажмите «Установить»."),
                      QString(), QString());

    // Summary.
    const bool allReady = connected && signedIn && installed && toolsReady;
    // Names the first unmet of the three visible steps and gives 0 when all three are done, which
    // hides the counter. Missing tools do not change the step number.
    const int step = !connected ? 1 : !signedIn ? 2 : !installed ? 3 : 0;
    QString remaining;
    // Counts four conditions, tools included. Example: not connected, not signed in, tools
    // present, not installed gives 3, so the text reads "steps left: 3", first connect the device.
    const int stepsLeft = int(!connected) + int(!signedIn) + int(!toolsReady) + int(!installed);
    if (stepsLeft > 1) {
        // Never claim one step is left while several are: count them and
        // name the first.
        const QString first = !connected ? (appleTv ? QStringLiteral("подключите Apple TV")
                                                    : QStringLiteral("подключите iPhone"))
            : !signedIn                  ? QStringLiteral("войдите в Apple ID")
                                         : QStringLiteral("установите утилиты");
        remaining = QStringLiteral("Осталось шагов: %1. Сначала %2").arg(stepsLeft).arg(first);
    } else if (!connected)
        remaining = appleTv ? QStringLiteral("Остался шаг: Подключите Apple TV")
                            : QStringLiteral("Остался шаг: Подключите iPhone");
    else if (!signedIn)
        remaining = QStringLiteral("Остался шаг: Войдите в Apple ID");
    else if (!toolsReady)
        remaining = toolsText;
    else if (!installed)
        // A warning strip with no words looks broken: name the last step.
        remaining = QStringLiteral("Остался шаг: Установите приложение");
    // When all is ready, remaining stays empty and the ready headline is used instead.
    const QString headline = allReady ? QStringLiteral("Всё готово. Выберите приложение в каталоге") : remaining;
    const QString state = allReady ? theme.success : theme.warning;

    // Folding: after the first install the card folds into one line, unless
    // the user unfolded it or tools are missing.
    const bool bodyShown = !installed || m_onboardingReopened || !toolsReady;
    const bool collapsedShown = !bodyShown;

    m_stepCounter->setText(QStringLiteral("Шаг %1 из 3").arg(step));
    m_stepCounter->setStyleSheet(
        QStringLiteral("color:%1;background:%2;border:0;border-radius:12px;padding:4px 10px;font-weight:700;")
            .arg(state, rgba(state, 0.12)));
    m_stepCounter->setVisible(step > 0);

    m_readinessStrip->setStyleSheet(QStringLiteral("QFrame#readiness{background:%1;border:1px solid %2;border-radius:15px;}")
                                        .arg(rgba(state, 0.06), rgba(state, 0.3)));
    m_readinessIcon->setPixmap(glyphPixmap(allReady ? Glyph::ShieldCheck : Glyph::ShieldAlert, QColor(state), 22));
    m_readinessIcon->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    m_readinessHeadline->setText(headline);
    m_readinessHeadline->setStyleSheet(colourSheet(state));
    // The strip is dropped only when all is ready and the card is folded, since the folded line
    // already says so; a short layout hides it too.
    m_readinessStripSuppressed = allReady && collapsedShown;
    m_readinessStrip->setVisible(!m_shortLayout && !m_readinessStripSuppressed);

    m_onboardingBody->setVisible(bodyShown);
    m_collapsedLine->setVisible(collapsedShown);
    m_collapsedTitle->setText(allReady ? QStringLiteral("Всё готово к установке") : remaining);
    m_collapsedTitle->setStyleSheet(colourSheet(state));
    m_collapsedIcon->setPixmap(glyphPixmap(allReady ? Glyph::Check : Glyph::Pending, QColor(state), 16));
    m_collapsedIcon->setStyleSheet(QStringLiteral("background:%1;border:0;border-radius:14px;").arg(rgba(state, 0.12)));

    if (m_onboardingAction)
        m_onboardingAction->setEnabled(collapsedShown);
    // Shown exactly when the user's reopening is the only thing keeping the body unfolded.
    m_collapseButton->setVisible(!collapsedShown && toolsReady && m_onboardingReopened && installed);

    const QString passwordText = m_appleLoginChannelEnabled
                                     ? QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит")
                                     : QStringLiteral("«Кеструн» не хранит ваш пароль");
    m_passwordLabel->setText(passwordText);
    m_passwordLine->mark()->setSubject(passwordText);
    m_passwordLine->mark()->setHelpText(
        QStringLiteral("Пароль вводится в «Кеструне» и передаётся ipatool. Сохранённый вход держит сама утилита на этом "
                       "компьютере: на Mac в Связке ключей, на Windows в защищённом хранилище профиля. Кнопка «Выйти» "
                       "удаляет его."));
    // Run after the text changes, so the label is fitted to the new wording.
    m_passwordLine->fitLabel();
}

bool MainWindow::firstInstallDone() const
{
    return preferences().value(QString::fromLatin1(kFirstInstallDoneKey), false).toBool();
}

// Clearing the reopened flag makes the card fold at once after the first install, if the tools are
// present.
void MainWindow::markFirstInstallDone()
{
    preferences().setValue(QString::fromLatin1(kFirstInstallDoneKey), true);
    m_onboardingReopened = false;
    updatePreparation();
}

void MainWindow::collapseOnboarding()
{
    m_onboardingReopened = false;
    updatePreparation();
}

// Returns to the dashboard first, then refreshes so the body is visible before scrolling. The
// scroll then brings the unfolded card into view with 50-pixel margins.
void MainWindow::reopenOnboarding()
{
    m_onboardingReopened = true;
    if (m_pages && m_pages->currentWidget() != m_dashboard)
        returnToDashboard();
    updatePreparation();
    if (m_sideScroll && m_readinessCard)
        m_sideScroll->ensureWidgetVisible(m_readinessCard, 50, 50);
}

// Sign-in state feeds the readiness rows, the primary controls and install availability, so all
// three are refreshed together.
void MainWindow::onAppleAccountBusyChanged()
{
    updatePreparation();
    updatePrimaryControls();
    updateInstallAvailability();
}

void MainWindow::onAppleAccountChanged(bool signedIn, const QString& account)
{
    m_signedIn = signedIn;
    // The account is cleared on sign-out, so the row never shows a stale address.
    m_account = signedIn ? account : QString();
    onAppleAccountBusyChanged();
    // Leaves the account page after sign-in only when the page was not opened by the user.
    if (signedIn && !m_appleAccountOpenedByUser && m_pages->currentWidget() == m_appleAccountView)
        returnToDashboard();
}

void MainWindow::onSignedInByLogin()
{
    // Unlike onAppleAccountChanged, it leaves the account page regardless of who opened it.
    if (m_pages->currentWidget() == m_appleAccountView)
        returnToDashboard();
}

} // namespace kestrun::ui
