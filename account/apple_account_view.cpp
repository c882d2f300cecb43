/*
 * Builds the Apple Account page as a 520-pixel card centred in a scroll area and drives an
 * AppleAccountSession held as a member. The session's busyChanged feeds setBusy and its completed
 * feeds showReply. updateControls recomputes which controls are enabled and visible from session
 * and channel busy state, interaction blocking, ipatool availability, the sign-in cooldown and
 * m_accountState; widgets in m_signInOnly are hidden once signed in. The form switches between a
 * password step and a code step through showCodeStep, and status text passes through showStatusAs,
 * which splits a message into a short line and help text. A pending revoke, or a deferred answer
 * for proceedLogin, held back while the session is busy is started from setBusy when it goes idle.
 */
#include "account/apple_account_view.h"

#include "account/ipatool_advice.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/split_short_and_help.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace kestrun::ui {

namespace {

// The %name% tokens are left for styled() at each use.
const QString kLinkButtonSheet
    = QStringLiteral("QPushButton{background:transparent;border:0;color:%accent%;font-weight:700;padding:2px 0;}"
                     "QPushButton:disabled{color:%muted%;}");
// Note headlines keep a transparent, borderless background so the note frame's own colour shows.
const QString kNoteTextSheet = QStringLiteral("color:%ink%;background:transparent;border:0;");
// Shared by the memo note on the page and the one-time dialog in showOneAppleIdMemo.
const QString kOneAppleIdHeadline = QStringLiteral("Работайте с одного Apple ID");
const QString kOneAppleIdHelp = QStringLiteral(
    "Ставьте все приложения с него: приложение открывается только у того Apple ID, под которым скачано. Из-за частой "
    "смены аккаунтов Apple временно закрывает вход и не присылает код. Не входите на этом компьютере в другие Apple "
    "ID в iMazing, 3uTools и других программах: Apple видит все входы вместе.");

// Plain text, so any markup in a shown string appears literally. Word wrap lets long messages
// break within the fixed card width.
QLabel* label(const QString& text)
{
    auto* result = new QLabel(text);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    return result;
}

// Points are added only when the font has a point size; a pixel-sized font reports -1 and keeps
// its size. For example, raiseFont(m_title, 5, 700) turns a 9-point font into a bold 14-point one.
// The weight is set either way.
void raiseFont(QLabel* target, int points, int weight)
{
    QFont font = target->font();
    if (font.pointSize() > 0)
        font.setPointSize(font.pointSize() + points);
    font.setWeight(static_cast<QFont::Weight>(weight));
    target->setFont(font);
}

// Flat, accent-coloured text button used for the session links.
QPushButton* linkButton(const QString& text, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setStyleSheet(styled(kLinkButtonSheet));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The icon follows the toggle: EyeOff while revealed, Eye while hidden, drawn in the theme's muted
// colour at 18 px.
QIcon eyeIcon(bool revealed)
{
    return QIcon(glyphPixmap(revealed ? Glyph::EyeOff : Glyph::Eye, QColor(activeTheme().muted), 18));
}

} // namespace

// The clock reads current UTC time, and now() goes through it.
AppleAccountView::AppleAccountView(QWidget* parent)
    : QWidget(parent)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // Widgets come first, since updateControls at the end touches them.
    buildPage();

    connect(&m_session, &AppleAccountSession::busyChanged, this, &AppleAccountView::setBusy);
    connect(&m_session, &AppleAccountSession::completed, this, &AppleAccountView::showReply);
    m_codeTimer.setSingleShot(true);
    // Ten minutes, single-shot, ending in onCodeTimeout.
    m_codeTimer.setInterval(600000);
    connect(&m_codeTimer, &QTimer::timeout, this, &AppleAccountView::onCodeTimeout);
    // Repeating one-second tick connected to onCooldownTick.
    m_cooldownTick.setInterval(1000);
    connect(&m_cooldownTick, &QTimer::timeout, this, &AppleAccountView::onCooldownTick);
    updateControls();
}

AppleAccountView::~AppleAccountView()
{
    clearSecrets();
    forgetPendingLogin();
    dropPendingLogin();
}

void AppleAccountView::buildPage()
{
    const Theme& theme = activeTheme();
    setWindowTitle(QStringLiteral("Вход в Apple Account"));
    // Needed for a plain QWidget subclass to paint the background its style sheet sets.
    setAttribute(Qt::WA_StyledBackground);
    // Style sheets name a class in a namespace with "--" for "::".
    setStyleSheet(
        styled(QStringLiteral(
            "AppleAccountView{background:%canvas%;color:%ink%;}AppleAccountView QLabel{color:%ink%;}"
            "AppleAccountView QLineEdit{background:%inset%;color:%ink%;border:1px solid %border%;border-radius:6px;"
            "padding:7px;}AppleAccountView QLineEdit:disabled{color:%disabledText%;}"
            "AppleAccountView QPushButton{background:%card%;color:%ink%;border:1px solid %border%;border-radius:7px;"
            "padding:7px 12px;}AppleAccountView QPushButton:hover{background:%inset%;}"
            "AppleAccountView QPushButton:disabled{color:%disabledText%;background:%inset%;}"
            "AppleAccountView QCheckBox{color:%ink%;}AppleAccountView QScrollArea{background:%canvas%;border:0;}")
                   .replace(QStringLiteral("AppleAccountView"), QStringLiteral("kestrun--ui--AppleAccountView"))));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // Resizable so the content fills the viewport; the card scrolls when the window is shorter
    // than it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("appleAccountContent"));
    content->setStyleSheet(styled(QStringLiteral("QWidget#appleAccountContent{background:%canvas%;}")));
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 28, 24, 28);
    // Stretches on both sides centre the fixed-width card horizontally, and AlignTop keeps it at
    // the top.
    centre->addStretch(1);

    auto* sheet = new QFrame;
    sheet->setObjectName(QStringLiteral("appleSheet"));
    sheet->setFixedWidth(520);
    // Built straight from theme values rather than through styled(), with a 20-pixel radius.
    sheet->setStyleSheet(QStringLiteral("QFrame#appleSheet{%1}")
                             .arg(QStringLiteral("background:%1;border:1px solid %2;border-radius:%3px;")
                                      .arg(theme.card, theme.border)
                                      .arg(20)));
    centre->addWidget(sheet, 0, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(content);

    auto* rows = new QVBoxLayout(sheet);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->setSpacing(16);
    // Created before the other rows but placed in the bottom row further down.
    m_closeButton = new QPushButton(QStringLiteral("Закрыть"));

    m_title = label(QStringLiteral("Вход в Apple Account"));
    m_title->setObjectName(QStringLiteral("appleAccountTitle"));
    raiseFont(m_title, 5, 700);
    rows->addWidget(m_title);

    auto* vpnRow = new QWidget;
    auto* vpn = new QHBoxLayout(vpnRow);
    vpn->setContentsMargins(0, 0, 0, 0);
    vpn->setSpacing(6);
    QLabel* vpnWarning = label(QStringLiteral("ВЫКЛЮЧИТЕ VPN ПЕРЕД ВХОДОМ"));
    vpnWarning->setObjectName(QStringLiteral("appleAccountVpnWarning"));
    raiseFont(vpnWarning, 3, 900);
    vpnWarning->setStyleSheet(styled(
        QStringLiteral("QLabel{color:%warning%;background:%warningSoft%;border:1px solid %warning%;border-radius:8px;"
                       "padding:8px 12px;}")));
    vpnWarning->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    vpnWarning->setAlignment(Qt::AlignCenter);
    vpn->addWidget(vpnWarning, 1);
    vpn->addWidget(new HelpMark(QStringLiteral("Apple пускает вход с вашего обычного интернета. Через VPN вход часто "
                                               "не проходит или Apple просит код. После входа VPN можно включить "
                                               "обратно."),
                       QStringLiteral("Зачем выключать VPN")),
        0, Qt::AlignVCenter);
    rows->addWidget(vpnRow);
    // Parts kept in m_signInOnly are hidden by updateControls while signed in.
    m_signInOnly.push_back(vpnRow);

    QLabel* whichId = label(QStringLiteral("Войдите в Apple ID, на котором приложения уже скачивали"));
    whichId->setStyleSheet(styled(QStringLiteral("color:%muted%;")));
    auto* whichIdLine = new HelpLine(whichId,
        QStringLiteral("App Store отдаёт приложение только тому Apple ID, которому оно уже "
                       "принадлежит. Под другим аккаунтом Apple его не выдаст, а если файл "
                       "уже скачан, приложение установится и вылетит при запуске."),
        QStringLiteral("Какой Apple ID нужен"));
    rows->addWidget(whichIdLine);
    m_signInOnly.push_back(whichIdLine);

    rows->addWidget(buildSessionBlock());

    // The memo starts hidden.
    m_memo = buildNote(QStringLiteral("appleAccountMemo"), rgba(theme.warning, 0.1), rgba(theme.warning, 0.35),
        kOneAppleIdHeadline, kOneAppleIdHelp);
    m_memo->hide();
    rows->addWidget(m_memo);

    rows->addWidget(buildForm());

    // Shown only while the session runs a sign-in; see updateControls.
    m_busyNote = buildNote(QStringLiteral("appleBusyNote"), rgba(theme.accent, 0.09), QString(),
        QStringLiteral("Вход занимает от 3 до 5 минут. Не закрывайте окно"),
        QStringLiteral("Apple отвечает медленно, это нормально. Код проверки приходит только на "
                       "верный пароль: если его нет, пароль набран с ошибкой."));
    m_busyNote->hide();
    rows->addWidget(m_busyNote);

    QLabel* channelText = label(QString());
    channelText->setStyleSheet(styled(QStringLiteral("color:%muted%;")));
    m_channelNote = new HelpLine(channelText, QString(), QString());
    rows->addWidget(m_channelNote);
    // Fills the empty note with its default texts.
    setChannelInUse(false);

    QLabel* blocked = label(QStringLiteral("Сменить Apple ID можно после конца установки"));
    blocked->setStyleSheet(styled(QStringLiteral("color:%warning%;")));
    // Visible only while setInteractionBlocked(true) holds.
    m_blockedHint
        = new HelpLine(blocked, QStringLiteral("Пока установка идёт, «Кеструн» работает с прежним входом."), QString());
    m_blockedHint->hide();
    rows->addWidget(m_blockedHint);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    // Initial text for the state before any ipatool path is set.
    QLabel* status = label(QStringLiteral("Добавьте ipatool в настройке, чтобы войти."));
    status->setObjectName(QStringLiteral("appleAccountStatus"));
    m_statusLine = new HelpLine(status, QString(), QString());
    statusRow->addWidget(m_statusLine, 1);
    rows->addLayout(statusRow);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_closeButton);
    rows->addLayout(bottom);

    // Secrets and any pending sign-in are dropped before the page asks to be left.
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        clearSecrets();
        forgetPendingLogin();
        emit backRequested();
    });
    // The result is ignored. A missing ipatool or passphrase is reported through completed, and a
    // call while busy is simply refused.
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { m_session.refresh(); });
    connect(m_revokeButton, &QPushButton::clicked, this, &AppleAccountView::askToSignOut);
    connect(m_reveal, &QToolButton::toggled, this, &AppleAccountView::setRevealed);
    // Fires only on user edits. In the code step the field is read-only, so this can happen only
    // in the password step.
    connect(m_email, &QLineEdit::textEdited, this, &AppleAccountView::forgetPendingLogin);
    connect(m_restart, &QPushButton::clicked, this, &AppleAccountView::restartWithPassword);
    connect(m_loginButton, &QPushButton::clicked, this, &AppleAccountView::login);
    // Enter in the password or code field does the same as the login button.
    connect(m_password, &QLineEdit::returnPressed, this, &AppleAccountView::login);
    connect(m_code, &QLineEdit::returnPressed, this, &AppleAccountView::login);
    connect(m_cancelButton, &QPushButton::clicked, this, &AppleAccountView::cancelOperation);
}

QWidget* AppleAccountView::buildSessionBlock()
{
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_identity = label(QStringLiteral("Сеанс ещё не проверен."));
    m_identity->setObjectName(QStringLiteral("appleAccountIdentity"));
    column->addWidget(m_identity);
    auto* links = new QHBoxLayout;
    m_refreshButton = linkButton(QStringLiteral("Проверить сеанс"), QStringLiteral("appleAccountRefresh"));
    // Hidden while signed out; see updateControls.
    m_revokeButton = linkButton(QStringLiteral("Выйти на этом компьютере"), QStringLiteral("appleAccountRevoke"));
    links->addWidget(m_refreshButton);
    links->addWidget(m_revokeButton);
    links->addStretch(1);
    column->addLayout(links);
    return block;
}

// The style names the frame by object name, so it does not spread to frames inside, labels
// included. An empty border gives "border:0;"; any other value gives "border:1px solid <value>;".
// The headline's help line gets no subject.
QFrame* AppleAccountView::buildNote(const QString& objectName, const QString& background, const QString& border,
    const QString& text, const QString& helpText)
{
    auto* note = new QFrame;
    note->setObjectName(objectName);
    const QString frame
        = border.isEmpty() ? QStringLiteral("border:0;") : QStringLiteral("border:1px solid %1;").arg(border);
    note->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;%3border-radius:13px;}").arg(objectName, background, frame));
    auto* layout = new QVBoxLayout(note);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    QLabel* headline = label(text);
    QFont font = headline->font();
    font.setWeight(QFont::Bold);
    headline->setFont(font);
    headline->setStyleSheet(styled(kNoteTextSheet));
    layout->addWidget(new HelpLine(headline, helpText, QString()));
    return note;
}

// The memo's text once more, as a message after the first sign-in of this
// Windows account.
void AppleAccountView::showOneAppleIdMemo()
{
    // The flag is set before the dialog appears, so the dialog is shown at most once per settings
    // store, even if it is never confirmed.
    QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    const QString key = QStringLiteral("appleAccount/oneAppleIdShown");
    if (preferences.value(key, false).toBool())
        return;
    preferences.setValue(key, true);
    // Parented to the top-level window and deleted on close; open() shows it window-modal and
    // returns at once.
    auto* box = new QMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(kOneAppleIdHeadline);
    box->setText(kOneAppleIdHeadline);
    box->setInformativeText(kOneAppleIdHelp);
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("Понятно"));
    box->open();
}

QWidget* AppleAccountView::buildForm()
{
    auto* form = new QWidget;
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(9);
    auto* fields = new QWidget;
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    formColumn->addWidget(fields);
    // The whole field group is hidden once signed in.
    m_signInOnly.push_back(fields);

    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("appleAccountEmail"));
    // Matches the 320-unit limit the reply parser checks on emails.
    m_email->setMaxLength(320);
    m_email->setPlaceholderText(QStringLiteral("name@icloud.com"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    QLabel* emailLabel = label(QStringLiteral("Почта Apple Account"));
    emailLabel->setBuddy(m_email);
    column->addWidget(emailLabel);
    column->addWidget(m_email);

    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("appleAccountPassword"));
    m_password->setMaxLength(4096);
    m_password->setEchoMode(QLineEdit::Password);
    // The hints mark the text as hidden and sensitive for input methods, with no prediction and no
    // automatic capitals.
    m_password->setInputMethodHints(
        Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_passwordLabel = label(QStringLiteral("Пароль"));
    m_passwordLabel->setBuddy(m_password);
    column->addWidget(m_passwordLabel);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(m_password, 1);
    m_reveal = new QToolButton;
    m_reveal->setObjectName(QStringLiteral("appleAccountReveal"));
    m_reveal->setCheckable(true);
    m_reveal->setAutoRaise(true);
    m_reveal->setCursor(Qt::PointingHandCursor);
    m_reveal->setIconSize(QSize(18, 18));
    m_reveal->setIcon(eyeIcon(false));
    m_reveal->setToolTip(QStringLiteral("Показать пароль"));
    passwordRow->addWidget(m_reveal);
    column->addLayout(passwordRow);

    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("appleAccountCode"));
    m_code->setPlaceholderText(QStringLiteral("6 цифр"));
    m_code->setEchoMode(QLineEdit::Password);
    m_code->setMaxLength(6);
    // Allows zero to six digits so partial input can be typed; any other character is rejected, so
    // "12a" cannot be entered.
    m_code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_codeLabel = label(QStringLiteral("Код с iPhone, iPad или Mac"));
    m_codeLabel->setBuddy(m_code);
    // The code widgets appear only in the code step, through showCodeStep(true).
    m_codeLabel->hide();
    m_code->hide();
    column->addWidget(m_codeLabel);
    column->addWidget(m_code);

    auto* buttons = new QHBoxLayout;
    m_loginButton = new QPushButton(QStringLiteral("Войти"));
    m_loginButton->setObjectName(QStringLiteral("appleAccountLogin"));
    m_loginButton->setProperty("role", QStringLiteral("accent"));
    m_loginButton->setStyleSheet(styled(QStringLiteral(
        "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %accentBright%,stop:1 %accent%);"
        "color:#FFFFFF;border:0;border-radius:13px;padding:8px 22px;font-weight:600;}"
        "QPushButton:disabled{background:%inset%;color:%muted%;}")));
    m_loginButton->setCursor(Qt::PointingHandCursor);
    m_cancelButton = new QPushButton(QStringLiteral("Отменить"));
    m_cancelButton->setObjectName(QStringLiteral("appleAccountCancel"));
    // Shown while busy by updateControls.
    m_cancelButton->hide();
    m_restart = new QPushButton(QStringLiteral("Ввести пароль заново"));
    m_restart->setObjectName(QStringLiteral("appleAccountRestart"));
    // Shown in the code step by showCodeStep.
    m_restart->hide();
    buttons->addWidget(m_loginButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_restart);
    buttons->addStretch(1);
    formColumn->addLayout(buttons);
    m_signInOnly.push_back(m_loginButton);
    return form;
}

bool AppleAccountView::isBusy() const
{
    // The page also counts as busy while m_awaitingChannel is set, even with no session call
    // running. updateControls then disables the form and the close button.
    return m_session.isBusy() || m_awaitingChannel;
}

void AppleAccountView::setIpatoolPath(const QString& path)
{
    // Ignored while a call runs, like the session's own setter. Availability only tracks whether
    // the path is non-empty.
    if (m_session.isBusy())
        return;
    m_session.setExecutable(path);
    m_ipatoolAvailable = !path.isEmpty();
    updateControls();
}

void AppleAccountView::setKeychainPassphrase(const QString& passphrase)
{
    // The session itself ignores this while a call runs.
    m_session.setKeychainPassphrase(passphrase);
}

// Stored for later use; the callback receives codeStep and the Apple ID.
void AppleAccountView::setChannelProvider(std::function<void(bool codeStep, const QString& appleId)> provider)
{
    m_channelProvider = std::move(provider);
}

void AppleAccountView::setChannelInUse(bool inUse)
{
    // The short text also serves as the help mark's subject. Label, subject and help change
    // together, followed by fitLabel.
    const QString shortText = inUse ? QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит")
                                    : QStringLiteral("«Кеструн» не хранит ваш пароль");
    const QString helpText = inUse
        ? QStringLiteral("Пароль и код не попадают в настройки и журналы «Кеструна». Вход идёт через защищённый канал "
                         "«Кеструна», сохранённый вход держит ipatool на этом компьютере. Кнопка «Выйти» удаляет его.")
        : QStringLiteral("Пароль и код не попадают в настройки и журналы «Кеструна». Сохранённый вход держит ipatool "
                         "на этом компьютере. Кнопка «Выйти» удаляет его.");
    m_channelNote->label()->setText(shortText);
    m_channelNote->mark()->setSubject(shortText);
    m_channelNote->mark()->setHelpText(helpText);
    m_channelNote->fitLabel();
}

void AppleAccountView::setInteractionBlocked(bool blocked)
{
    m_interactionBlocked = blocked;
    m_blockedHint->setVisible(blocked);
    // Blocking wipes the fields and the pending sign-in; unblocking only re-enables the controls.
    if (blocked) {
        clearSecrets();
        forgetPendingLogin();
    }
    updateControls();
}

void AppleAccountView::updateControls()
{
    const bool busy = isBusy();
    // Editing needs the page to be idle, unblocked and given an ipatool path, all at once.
    const bool editable = !busy && !m_interactionBlocked && m_ipatoolAvailable;
    for (QWidget* control :
        std::initializer_list<QWidget*> { m_email, m_password, m_code, m_reveal, m_refreshButton, m_revokeButton })
        control->setEnabled(editable);
    // The login button also waits for the cooldown to reach zero.
    m_loginButton->setEnabled(editable && cooldownSecondsLeft() <= 0);
    // Close stays disabled while busy, so the page cannot be left during a call.
    m_closeButton->setEnabled(!busy);
    m_cancelButton->setVisible(busy);
    const bool signedIn = m_accountState == AccountState::SignedIn;
    m_title->setText(signedIn ? QStringLiteral("Apple Account") : QStringLiteral("Вход в Apple Account"));
    for (QWidget* part : m_signInOnly)
        part->setVisible(!signedIn);
    // Visible in any account state except SignedOut.
    m_revokeButton->setVisible(m_accountState != AccountState::SignedOut);
    // Uses the session's own busy state, not isBusy(), so the note stays hidden while only the
    // channel is awaited.
    m_busyNote->setVisible(m_session.isBusy() && m_loginRunning);
}

void AppleAccountView::setBusy(bool busy)
{
    if (busy) {
        // Entering busy wipes the fields, since the session holds its own copies of the secrets.
        clearSecrets();
        showStatusAs(QStringLiteral("%muted%"), QStringLiteral("Выполняется операция Apple Account…"));
    } else if (m_revokePending || m_deferredAnswer) {
        // Going idle with a revoke pending or a deferred answer starts the held work here. The
        // session clears its busy flag before emitting busyChanged(false), so start() accepts a
        // new call. If another call already runs, the held work waits for that call's end.
        if (m_session.isBusy())
            return;
        // A pending revoke runs before a deferred answer.
        if (m_revokePending) {
            m_revokePending = false;
            m_session.revoke();
        } else {
            // The answer is taken out before use, so it runs once.
            const auto [proxy, direct] = *std::exchange(m_deferredAnswer, std::nullopt);
            proceedLogin(proxy, direct);
        }
        // If a new call started, its busyChanged(true) has already passed through setBusy. The
        // idle update and signal are therefore skipped, and watchers never see idle between the
        // two calls.
        if (m_session.isBusy())
            return;
    }
    updateControls();
    // The focus request is consumed on every idle transition and acts only when the code field is
    // visible.
    if (!busy && std::exchange(m_focusCodeWhenIdle, false) && m_code->isVisible())
        m_code->setFocus(Qt::OtherFocusReason);
    emit busyChanged(busy);
}

void AppleAccountView::showStatusParts(const QString& shortText, const QString& helpText, const QString& colourToken)
{
    QLabel* status = m_statusLine->label();
    // The colour token goes into a sheet that styled() resolves.
    status->setStyleSheet(styled(QStringLiteral("color:%1;").arg(colourToken)));
    status->setText(shortText);
    m_statusLine->mark()->setSubject(shortText);
    m_statusLine->mark()->setHelpText(helpText);
    m_statusLine->fitLabel();
}

void AppleAccountView::showStatusAs(const QString& colourToken, const QString& message)
{
    // Built once, on first use: the advice headlines plus two fixed leads. The first lead is the
    // opening sentence of the reply parser's code-required message.
    static const QList<QString> prefixes = [] {
        QList<QString> list;
        for (const std::string& headline : adviceHeadlines())
            list.append(QString::fromStdString(headline));
        list.append(QStringLiteral("Apple прислала код. Введите шесть цифр, пароль повторять не нужно"));
        list.append(QStringLiteral("Время на ввод кода вышло. Введите пароль ещё раз"));
        return list;
    }();
    const auto [shortText, helpText] = splitShortAndHelp(message, prefixes);
    showStatusParts(shortText, helpText, colourToken);
}

void AppleAccountView::showCodeStep(bool on)
{
    m_passwordLabel->setVisible(!on);
    m_password->setVisible(!on);
    m_reveal->setVisible(!on);
    m_codeLabel->setVisible(on);
    m_code->setVisible(on);
    m_restart->setVisible(on);
    // In the code step the email cannot be edited while a code is awaited.
    m_email->setReadOnly(on);
    m_loginButton->setText(on ? QStringLiteral("Подтвердить код") : QStringLiteral("Войти"));
}

void AppleAccountView::setRevealed(bool revealed)
{
    // Revealing switches echo to Normal, and the tooltip names the next action.
    m_password->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    m_reveal->setIcon(eyeIcon(revealed));
    m_reveal->setToolTip(revealed ? QStringLiteral("Скрыть пароль") : QStringLiteral("Показать пароль"));
}

QDateTime AppleAccountView::now() const
{
    // Time comes from m_clock, which the constructor sets to current UTC.
    return m_clock();
}

} // namespace kestrun::ui
