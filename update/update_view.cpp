/*
 * Builds and drives the update page: a scrolling centred column holding a main card (badge, title,
 * version and signature lines, release notes, status, progress, actions), a card for a hand-saved
 * archive, a help line and a close link. The owned UpdateSession does all network work, and its
 * changed signal runs sessionChanged. That slot may hand a saved archive to the window through
 * applyRequested, then calls refreshView, which derives every text, visibility and enabled state
 * from the session's state plus the page's own flags (blocked, automatic, applying, applyFailed).
 * The window answers an apply through showApplyProgress and showApplyFailure, and each flag change
 * ends in refreshView so the page never shows a stale mix.
 */
#include "update/update_view.h"

#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/theme.h"
#include "update/update_session.h"
#include "update/updater.h"

#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtMath>
#include <cmath>

namespace kestrun::ui {
namespace {

constexpr int kColumnWidth = 600;
// Side in logical pixels of both the badge pixmap and the label that shows it; the pixmap itself
// is made larger by the device pixel ratio.
constexpr int kBadgeSize = 84;

// Binary megabytes (2^20 bytes) with one decimal in Russian number format, so 5 767 168 bytes
// reads "5,5 МБ" with a decimal comma.
QString megabytes(qint64 bytes)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    return QStringLiteral("%1 МБ").arg(russian.toString(static_cast<double>(bytes) / 1048576.0, 'f', 1));
}

QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, const QString& tone,
    Qt::Alignment alignment = Qt::AlignLeft)
{
    return themedLabel(text, pixelSize, weight, tone, alignment);
}

// A disc in the accent gradient with a circular arrow: renewal, not a
// download of something new.
QPixmap badgePixmap()
{
    const Theme& theme = activeTheme();
    const qreal ratio = iconDevicePixelRatio();
    // The pixmap has physical size, and the ratio set next lets all painting below use logical
    // coordinates 0..84: at ratio 1.5 it is 126×126 pixels.
    QPixmap pixmap(qRound(kBadgeSize * ratio), qRound(kBadgeSize * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, kBadgeSize, kBadgeSize);
    QLinearGradient fill(disc.topLeft(), disc.bottomRight());
    fill.setColorAt(0, QColor::fromString(theme.accentBright));
    fill.setColorAt(1, QColor::fromString(theme.accentDeep));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    // A faint inner ring lifts the disc off the card.
    painter.setBrush(Qt::NoBrush);
    // White at alpha 46 of 255, about 18 % opacity.
    painter.setPen(QPen(QColor(255, 255, 255, 46), 1.5));
    painter.drawEllipse(disc.adjusted(5, 5, -5, -5));

    const QPointF centre = disc.center();
    constexpr qreal radius = 19;
    // Open at the upper right; the arrow ends at the top, pointing clockwise.
    constexpr qreal startDegrees = 40;
    // Qt angles run counter-clockwise from three o'clock, so a negative span draws clockwise: from
    // 40° down to −260°, which is 100°, just left of twelve o'clock, leaving the gap at the upper
    // right.
    constexpr qreal spanDegrees = -300;
    QPen stroke(Qt::white, 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    // drawArc takes sixteenths of a degree: 40 becomes 640 and −300 becomes −4800.
    painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), qRound(startDegrees * 16),
        qRound(spanDegrees * 16));

    // The arrowhead at the arc's end, pointing along it (clockwise).
    const qreal end = qDegreesToRadians(startDegrees + spanDegrees);
    // y is subtracted because screen y grows downward while the angle grows counter-clockwise; at
    // −260° this puts the tip about 3 px left of and 19 px above the centre.
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // For the point (cos θ, −sin θ) in screen coordinates, moving clockwise (θ decreasing) follows
    // (sin θ, cos θ); at the arc's end that points right and slightly up.
    const QPointF along(std::sin(end), std::cos(end)); // clockwise tangent, y down
    const QPointF outward(std::cos(end), -std::sin(end));
    constexpr qreal head = 9;
    QPainterPath arrow;
    // The triangle's point lies 9 px ahead along the tangent; its base sits 2 px behind the tip
    // and spreads 9 px to each side radially, so the 18 px head straddles the 5.5 px stroke.
    arrow.moveTo(tip + along * head);
    arrow.lineTo(tip - along * 2 + outward * head);
    arrow.lineTo(tip - along * 2 - outward * head);
    arrow.closeSubpath();
    // A thin outline with round joins softens the triangle's corners.
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    return pixmap;
}

// A check mark on a small disc tinted in the success colour.
QLabel* noteMark()
{
    const QString colour = activeTheme().success;
    auto* mark = new QLabel;
    // 20×20 with a 10 px radius makes the label a circle; the tint is the success colour at 14 %
    // alpha behind an 11 px glyph.
    mark->setFixedSize(20, 20);
    mark->setAlignment(Qt::AlignCenter);
    mark->setPixmap(glyphPixmap(Glyph::Check, QColor::fromString(colour), 11));
    mark->setStyleSheet(QStringLiteral("background:%1;border:0;border-radius:10px;").arg(rgba(colour, 0.14)));
    return mark;
}

QString suggestedArchiveName(const std::string& version)
{
    // Every character that is not an ASCII letter, digit, dot, underscore or hyphen becomes one
    // hyphen: "2.4 beta/1" gives "Кеструн-2.4-beta-1.zip".
    static const QRegularExpression unsafe(QStringLiteral("[^0-9A-Za-z._-]"));
    return QStringLiteral("Кеструн-%1.zip").arg(QString::fromStdString(version).replace(unsafe, QStringLiteral("-")));
}

} // namespace

// The build is shown only when positive: version "1.2" with build 37 reads "1.2 (37)", with build
// 0 just "1.2".
UpdateView::UpdateView(const QString& version, qint64 build, QWidget* parent)
    : QWidget(parent)
    , m_session(new UpdateSession(build, this))
    , m_currentVersion(build > 0 ? QStringLiteral("%1 (%2)").arg(version).arg(build) : version)
{
    // Must come first: refreshView dereferences every widget pointer this creates.
    buildInterface();
    connect(m_session, &UpdateSession::changed, this, &UpdateView::sessionChanged);
    connect(m_session, &UpdateSession::busyChanged, this, &UpdateView::busyChanged);
    refreshView();
}

UpdateView::~UpdateView() = default;

void UpdateView::buildInterface()
{
    setObjectName(QStringLiteral("updateView"));
    // Rules are keyed by the object names set below, so renaming a widget's objectName drops its
    // style.
    setStyleSheet(styled(QStringLiteral(
        "QWidget#updateView{background:%canvas%;}QScrollArea#updateScroll{background:%canvas%;border:0;}"
        "QWidget#updateContent{background:%canvas%;}"
        "QFrame#updateCard{background:%card%;border:1px solid %border%;border-radius:22px;}"
        "QFrame#updateNotes{background:%inset%;border:0;border-radius:14px;}"
        "QFrame#updateSaved{background:%card%;border:1px solid %border%;border-radius:16px;}"
        "QProgressBar#updateProgress{border:0;border-radius:5px;background:%inset%;}"
        "QProgressBar#updateProgress::chunk{border-radius:5px;background:qlineargradient(x1:0,y1:0,x2:1,y2:0,"
        "stop:0 %accentDeep%,stop:1 %accentBright%);}")));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("updateScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("updateContent"));
    scroll->setWidget(content);
    QVBoxLayout* column = centeredColumn(content, kColumnWidth, QMargins(28, 28, 28, 28));
    column->setSpacing(14);
    // This stretch and the one at the end share spare height equally, keeping the card vertically
    // centred.
    column->addStretch(1);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("updateCard"));
    auto* body = new QVBoxLayout(card);
    body->setContentsMargins(36, 32, 36, 28);
    // Between groups only: a hidden group leaves no gap.
    body->setSpacing(18);
    column->addWidget(card);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    QLabel* badge = transparentIcon(badgePixmap());
    badge->setFixedSize(kBadgeSize, kBadgeSize);
    heading->addWidget(badge, 0, Qt::AlignHCenter);
    heading->addSpacing(12);
    m_title = textLabel(QString(), 30, QFont::Bold, QStringLiteral("%ink%"), Qt::AlignHCenter);
    heading->addWidget(m_title);
    m_versionLine = textLabel(QString(), 17, QFont::Normal, QStringLiteral("%muted%"), Qt::AlignHCenter);
    heading->addWidget(m_versionLine);
    m_signatureLine = textLabel(QString(), 12, QFont::Medium, QStringLiteral("%muted%"), Qt::AlignHCenter);
    heading->addWidget(m_signatureLine);
    body->addLayout(heading);

    m_notes = new QFrame;
    m_notes->setObjectName(QStringLiteral("updateNotes"));
    auto* notesLayout = new QVBoxLayout(m_notes);
    notesLayout->setContentsMargins(18, 14, 18, 16);
    notesLayout->setSpacing(10);
    notesLayout->addWidget(textLabel(QStringLiteral("Что нового"), 12, QFont::DemiBold, QStringLiteral("%muted%")));
    m_noteRows = new QVBoxLayout;
    m_noteRows->setSpacing(9);
    notesLayout->addLayout(m_noteRows);
    body->addWidget(m_notes);

    m_status = textLabel(QString(), 14, QFont::Normal, QStringLiteral("%inkSoft%"), Qt::AlignHCenter);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    body->addWidget(m_status);

    // Bar and label are grouped so refreshView hides both with one call.
    m_progressGroup = new QWidget;
    auto* progress = new QVBoxLayout(m_progressGroup);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("updateProgress"));
    m_progress->setFixedHeight(10);
    m_progress->setTextVisible(false);
    progress->addWidget(m_progress);
    m_progressLabel = textLabel(QString(), 12, QFont::Medium, QStringLiteral("%muted%"), Qt::AlignHCenter);
    progress->addWidget(m_progressLabel);
    body->addWidget(m_progressGroup);

    m_actions = new QWidget;
    auto* actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    m_updateButton = pointingButton(QStringLiteral("Обновить и перезапустить"));
    m_updateButton->setObjectName(QStringLiteral("updateDownload"));
    m_updateButton->setProperty("tone", QStringLiteral("hero"));
    actions->addWidget(m_updateButton);
    m_checkButton = pointingButton(QStringLiteral("Проверить обновления"));
    m_checkButton->setObjectName(QStringLiteral("updateCheck"));
    m_checkButton->setProperty("tone", QStringLiteral("hero"));
    actions->addWidget(m_checkButton);
    m_cancelButton = pointingButton(QStringLiteral("Отменить загрузку"));
    actions->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    m_manualButton = pointingButton(QStringLiteral("Скачать ZIP вручную"));
    // The manual and close buttons share the "link" object name and so one look.
    m_manualButton->setObjectName(QStringLiteral("link"));
    actions->addWidget(m_manualButton, 0, Qt::AlignHCenter);
    body->addWidget(m_actions);

    // The saved card sits beside the main card in the column, not inside it; it also creates
    // m_openFolderButton, which the connection below needs.
    column->addWidget(buildSavedCard());

    QLabel* helpLabel = textLabel(QStringLiteral("Обновление проверит подпись и вернёт прежнюю версию при сбое"), 12,
        QFont::Normal, QStringLiteral("%muted%"));
    // Kept to one line; the longer explanation goes to the HelpLine.
    helpLabel->setWordWrap(false);
    auto* help = new HelpLine(helpLabel,
        QStringLiteral("Архив сверяется по подписи и SHA-256. Если что-то пойдёт не так, "
                       "останется прежняя версия. Права администратора не нужны."),
        QStringLiteral("обновление"));
    column->addWidget(help, 0, Qt::AlignHCenter);
    m_closeButton = pointingButton(QStringLiteral("Закрыть"));
    m_closeButton->setObjectName(QStringLiteral("link"));
    column->addWidget(m_closeButton, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_closeButton, &QPushButton::clicked, this, &UpdateView::backRequested);
    connect(m_checkButton, &QPushButton::clicked, this, &UpdateView::checkNow);
    connect(m_updateButton, &QPushButton::clicked, this, &UpdateView::startAutomaticUpdate);
    connect(m_manualButton, &QPushButton::clicked, this, &UpdateView::download);
    // Cancel goes straight to the session; its changed signal then refreshes the page.
    connect(m_cancelButton, &QPushButton::clicked, m_session, &UpdateSession::cancel);
    // Emits the folder that holds the archive, not the archive itself, and nothing when no archive
    // was saved.
    connect(m_openFolderButton, &QPushButton::clicked, this, [this] {
        if (!m_session->savedPath().isEmpty())
            emit openFolderRequested(QFileInfo(m_session->savedPath()).absolutePath());
    });
}

QWidget* UpdateView::buildSavedCard()
{
    m_savedCard = new QFrame;
    m_savedCard->setObjectName(QStringLiteral("updateSaved"));
    auto* row = new QHBoxLayout(m_savedCard);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(14);
    QLabel* icon = transparentIcon(glyphPixmap(Glyph::CheckCircle, QColor::fromString(activeTheme().success), 22));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        textLabel(QStringLiteral("Архив сохранён и проверен"), 15, QFont::DemiBold, QStringLiteral("%ink%")));
    m_savedPath = textLabel(QString(), 13, QFont::Normal, QStringLiteral("%inkSoft%"));
    // Lets the user select and copy the path.
    m_savedPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_savedPath);
    texts->addWidget(
        textLabel(QStringLiteral("Закройте «Кеструн», распакуйте ZIP в отдельную папку и запустите программу из неё."),
            13, QFont::Normal, QStringLiteral("%muted%")));
    texts->addSpacing(4);
    m_openFolderButton = pointingButton(QStringLiteral("Открыть папку с архивом"));
    texts->addWidget(m_openFolderButton, 0, Qt::AlignLeft);
    row->addLayout(texts, 1);
    return m_savedCard;
}

void UpdateView::checkNow()
{
    // Checking busy here means check() cannot refuse, so its result is not needed.
    if (m_blocked || m_applying || m_session->isBusy())
        return;
    // A new check leaves automatic mode, forgets an apply failure and lets updateAvailable fire
    // again for what it finds.
    m_automatic = false;
    m_applyFailed = false;
    m_announced = false;
    m_session->check();
}

void UpdateView::startAutomaticUpdate()
{
    if (m_blocked || m_applying)
        return;
    // A failed swap is retried with the archive already verified.
    if (m_automatic && m_applyFailed && !m_session->savedPath().isEmpty() && m_session->manifest()) {
        requestApply(QStringLiteral("Повторяю замену файлов…"));
        return;
    }
    if (!m_session->canDownload())
        return;
    const QString folder = QString::fromStdString(updateDirectory());
    // A failure here goes through showApplyFailure, so it shows as an alarming status even though
    // no apply started.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        showApplyFailure(
            QStringLiteral("Не удалось создать папку для загрузки обновления. Проверьте свободное место."));
        return;
    }
    // Set before download(): once the session reaches Saved, sessionChanged sees automatic mode
    // and requests the apply. For build 412 the archive lands at "Kestrun-412-Windows.zip" in the
    // update folder.
    m_automatic = true;
    m_applyFailed = false;
    m_session->download(QDir::toNativeSeparators(
        QDir(folder).filePath(QStringLiteral("Kestrun-%1-Windows.zip").arg(m_session->manifest()->build))));
}

void UpdateView::download()
{
    if (m_blocked || m_applying || !m_session->canDownload())
        return;
    // The suggestion is in the user's Downloads folder, named from the offered version.
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                                  .filePath(suggestedArchiveName(m_session->manifest()->latest_version));
    const QString path = askForSavePath(suggested);
    // The dialog is modal: the window may have started other work meanwhile.
    if (path.isEmpty() || m_blocked)
        return;
    // Manual mode: when the archive is saved, refreshView shows the saved card instead of
    // applying.
    m_automatic = false;
    m_applyFailed = false;
    m_session->download(path);
}

void UpdateView::setInteractionBlocked(bool blocked)
{
    // Besides the flag, the refresh greys out the buttons at once.
    m_blocked = blocked;
    refreshView();
}

void UpdateView::showApplyProgress(const QString& text)
{
    m_applying = true;
    m_applyFailed = false;
    m_applyMessage = text;
    refreshView();
    // Emitted on every call, including each retry through requestApply.
    emit busyChanged(true);
}

// The verified archive goes to the window, which reports back.
void UpdateView::requestApply(const QString& text)
{
    showApplyProgress(text);
    // Callers check manifest() first, since it is dereferenced here.
    emit applyRequested(m_session->savedPath(), m_session->manifest()->build);
}

void UpdateView::showApplyFailure(const QString& text)
{
    // busyChanged(false) only pairs with an earlier busyChanged(true); a failure before any apply,
    // such as a folder that cannot be made, emits nothing.
    const bool wasApplying = m_applying;
    m_applying = false;
    m_applyFailed = true;
    m_applyMessage = text;
    refreshView();
    if (wasApplying)
        emit busyChanged(false);
}

void UpdateView::setSavePathAsker(std::function<QString(const QString&)> asker)
{
    m_savePathAsker = std::move(asker);
}

QString UpdateView::askForSavePath(const QString& suggestedPath)
{
    // An empty result means the choice was cancelled; QFileDialog also returns an empty string
    // then.
    if (m_savePathAsker)
        return m_savePathAsker(suggestedPath);
    return QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить обновление"), suggestedPath, QStringLiteral("ZIP-архив (*.zip)"));
}

void UpdateView::sessionChanged()
{
    const UpdateSession::State state = m_session->state();
    // Hands the archive over once: requestApply sets m_applying, and after a failure m_applyFailed
    // keeps later changes from re-applying, leaving a retry to the button.
    if (m_automatic && !m_applying && !m_applyFailed && state == UpdateSession::State::Saved) {
        if (m_session->manifest())
            requestApply(QStringLiteral("Архив проверен. Распаковываю и заменяю файлы…"));
        else
            refreshView();
        return;
    }
    // m_announced limits the signal to once per check started from checkNow.
    if (state == UpdateSession::State::Available && !m_announced && m_session->manifest()) {
        m_announced = true;
        emit updateAvailable(
            QString::fromStdString(m_session->manifest()->latest_version), m_session->manifest()->build);
    }
    refreshView();
}

void UpdateView::refreshView()
{
    using State = UpdateSession::State;
    const bool busy = m_session->isBusy();
    const State state = m_session->state();
    const bool saved = !m_session->savedPath().isEmpty();
    const bool can = m_session->canDownload();
    // The page is in "update on offer" mode while a download may start or runs, an archive is
    // saved, or an apply is pending.
    const bool offered = can || state == State::Downloading || saved || m_applying;
    // A retry exists only for a saved archive whose automatic apply failed.
    const bool retry = saved && m_automatic && m_applyFailed;
    const std::optional<UpdateManifest>& manifest = m_session->manifest();

    showManifest(manifest, offered);

    QString status;
    bool alarming = false;
    // Apply messages outrank the session's, and failures take the accent colour.
    if (m_applying || m_applyFailed) {
        status = m_applyMessage;
        alarming = m_applyFailed;
    } else {
        status = m_session->message().isEmpty() ? QStringLiteral("Проверьте, доступна ли новая версия для Windows.")
                                                : m_session->message();
        alarming = state == State::Failed;
    }
    m_status->setText(status);
    m_status->setStyleSheet(QStringLiteral("color:%1;background:transparent;border:0;")
                                .arg(alarming ? activeTheme().accent : activeTheme().inkSoft));

    m_checkButton->setVisible(!offered);
    m_checkButton->setEnabled(!busy && !m_blocked && !m_applying);
    // Busy but not downloading means checking.
    m_checkButton->setText(
        busy && state != State::Downloading ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить обновления"));

    // While downloading or applying the button stays visible but disabled, showing progress text;
    // it is enabled only to start a download or retry.
    m_updateButton->setVisible(state == State::Downloading || can || m_applying || retry);
    m_updateButton->setEnabled(!m_blocked && !m_applying && (can || retry));
    if (m_applying)
        m_updateButton->setText(QStringLiteral("Обновляю…"));
    else if (state == State::Downloading)
        m_updateButton->setText(QStringLiteral("Загружаю…"));
    else if (retry)
        m_updateButton->setText(QStringLiteral("Повторить замену"));
    else
        m_updateButton->setText(QStringLiteral("Обновить и перезапустить"));

    m_manualButton->setVisible(can && !m_applying);
    m_manualButton->setEnabled(!m_blocked);
    // Visible exactly while the session is checking or downloading, the only states in which
    // cancel acts.
    m_cancelButton->setVisible(busy);
    m_closeButton->setEnabled(!busy && !m_applying);

    m_progressGroup->setVisible(busy || m_applying);
    // A determinate bar needs a download with a known positive size; otherwise the range 0..0
    // gives Qt's busy indicator.
    const bool measured = manifest && state == State::Downloading && manifest->archive_size > 0;
    if (measured) {
        m_progress->setRange(0, 1000);
        // Per-mille gives finer steps than percent: 3 145 728 of 12 582 912 bytes is 250 of 1000,
        // labelled "3,0 МБ из 12,0 МБ".
        m_progress->setValue(static_cast<int>(m_session->receivedBytes() * 1000 / manifest->archive_size));
        m_progressLabel->setText(
            QStringLiteral("%1 из %2").arg(megabytes(m_session->receivedBytes()), megabytes(manifest->archive_size)));
    } else {
        m_progress->setRange(0, 0);
    }
    m_progressLabel->setVisible(measured);
    // isHidden, not isVisible: this also runs in the constructor before the page is shown, when
    // isVisible would be false for every button. Hiding the empty group leaves no spacing gap.
    m_actions->setVisible(!m_updateButton->isHidden() || !m_checkButton->isHidden() || !m_cancelButton->isHidden()
        || !m_manualButton->isHidden());

    // Only hand-saved archives get this card; an automatic save goes on to apply.
    m_savedCard->setVisible(saved && !m_automatic);
    m_savedPath->setText(saved ? QDir::toNativeSeparators(m_session->savedPath()) : QString());
    m_openFolderButton->setEnabled(saved);
}

void UpdateView::showManifest(const std::optional<UpdateManifest>& manifest, bool offered)
{
    m_title->setText(offered ? QStringLiteral("Доступно обновление") : QStringLiteral("Обновление «Кеструна»"));
    if (!manifest) {
        m_versionLine->setText(QStringLiteral("У вас версия %1").arg(m_currentVersion));
        m_signatureLine->hide();
        m_notes->hide();
        // Clearing the remembered notes makes the next manifest rebuild its rows even if they
        // equal the old ones.
        m_shownNotes.clear();
        return;
    }
    // For example "Версия 2.5 (412) · у вас 2.4 (398)".
    m_versionLine->setText(QStringLiteral("Версия %1 (%2) · у вас %3")
                               .arg(QString::fromStdString(manifest->latest_version))
                               .arg(manifest->build)
                               .arg(m_currentVersion));
    m_signatureLine->setText(
        QStringLiteral("✓ Подпись описания проверена   ·   Архив %1").arg(megabytes(manifest->archive_size)));
    m_signatureLine->show();

    QStringList notes;
    for (const std::string& note : manifest->release_notes)
        notes << QString::fromStdString(note);
    // Set before the comparison so visibility stays right even when the rows are reused.
    m_notes->setVisible(!notes.isEmpty());
    // refreshView runs on every progress change, so rows are rebuilt only when the note texts
    // differ.
    if (notes == m_shownNotes)
        return;
    m_shownNotes = notes;
    discardLayoutItems(m_noteRows);
    for (const QString& note : notes) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(noteMark(), 0, Qt::AlignTop);
        layout->addWidget(textLabel(note, 14, QFont::Normal, QStringLiteral("%inkSoft%")), 1);
        m_noteRows->addWidget(row);
    }
}

} // namespace kestrun::ui
