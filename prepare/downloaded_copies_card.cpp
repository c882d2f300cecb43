/*
 * Builds a card with two checkable buttons for keeping or not keeping downloaded copies, a caption
 * with a help mark explaining the chosen mode, and a link-styled button that opens the copies
 * folder. A click on either choice button first updates the view through setKeepDownloadedCopies
 * and then emits cacheModeChanged. A direct call to setKeepDownloadedCopies emits nothing, so the
 * window can show a stored choice without it being reported back. openCopiesFolder creates the
 * base copies folder and opens it, through the opener the window set or else through the desktop
 * shell.
 */
#include "prepare/downloaded_copies_card.h"

#include "prepare/ipa_cache.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

// The colours come from activeTheme when the button is made; the checked state is filled with the
// accent colour and white text, so the current choice stands out.
QPushButton* choiceButton(const QString& text, QWidget* parent)
{
    const Theme& theme = activeTheme();
    auto* button = new QPushButton(text, parent);
    // The two buttons are not in an exclusive group. Clicking the already checked one unchecks it,
    // but its click handler calls setKeepDownloadedCopies, which checks it again and keeps exactly
    // one checked.
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(30);
    button->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:9px;padding:4px 8px;"
                                         "background:%2;color:%3;}"
                                         "QPushButton:checked{background:%4;border-color:%4;color:#ffffff;}")
                              .arg(theme.border, theme.card, theme.ink, theme.accent));
    return button;
}

} // namespace

DownloadedCopiesCard::DownloadedCopiesCard(QWidget* parent)
    : QWidget(parent)
{
    const Theme& theme = activeTheme();
    setStyleSheet(QStringLiteral("background:transparent;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* title = new QLabel(QStringLiteral("Скачанные приложения"), this);
    title->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(theme.muted));
    layout->addWidget(title);

    auto* choices = new QWidget(this);
    choices->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* grid = new QGridLayout(choices);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    // Both choices share one grid row, keep in column 0 and drop in column 1.
    m_keepButton = choiceButton(QStringLiteral("Хранить"), choices);
    m_dropButton = choiceButton(QStringLiteral("Не хранить"), choices);
    grid->addWidget(m_keepButton, 0, 0);
    grid->addWidget(m_dropButton, 0, 1);
    layout->addWidget(choices);

    m_caption = new QLabel(this);
    m_caption->setWordWrap(true);
    m_caption->setStyleSheet(QStringLiteral("color:%1;background:transparent;font-size:11px;").arg(theme.muted));
    // The HelpLine wraps the caption. Its mark is kept in m_captionHelp so that the help text can
    // follow the mode; setKeepDownloadedCopies checks it for null before use.
    auto* captionLine = new HelpLine(m_caption, QString(), QStringLiteral("хранение копий"), this);
    m_captionHelp = captionLine->mark();
    layout->addWidget(captionLine);

    m_openFolderButton = new QPushButton(QStringLiteral("Открыть папку с копиями"), this);
    // The object name lets the button be found by name among the card's children.
    m_openFolderButton->setObjectName(QStringLiteral("openCopiesFolder"));
    m_openFolderButton->setCursor(Qt::PointingHandCursor);
    m_openFolderButton->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;color:%1;"
                                                     "font-size:11px;text-align:left;padding:0;}")
                                          .arg(theme.accent));
    layout->addWidget(m_openFolderButton);

    connect(m_openFolderButton, &QPushButton::clicked, this, &DownloadedCopiesCard::openCopiesFolder);
    // The view is updated before the signal, so listeners see the card already in the new state.
    connect(m_keepButton, &QPushButton::clicked, this, [this] {
        setKeepDownloadedCopies(true);
        emit cacheModeChanged(true);
    });
    connect(m_dropButton, &QPushButton::clicked, this, [this] {
        setKeepDownloadedCopies(false);
        emit cacheModeChanged(false);
    });
    // The card starts in keep mode without emitting cacheModeChanged; the window is expected to
    // call setKeepDownloadedCopies with the stored choice.
    setKeepDownloadedCopies(true);
}

DownloadedCopiesCard::~DownloadedCopiesCard() = default;

void DownloadedCopiesCard::setKeepDownloadedCopies(bool keep)
{
    m_keepButton->setChecked(keep);
    m_dropButton->setChecked(!keep);
    // The caption and its help text both follow the mode, replacing whatever the previous call
    // set.
    m_caption->setText(keep ? QStringLiteral("Повторная установка без загрузки")
                            : QStringLiteral("Каждый раз качаем заново, копии не хранятся"));
    if (m_captionHelp)
        m_captionHelp->setHelpText(keep
                ? QStringLiteral("У каждого Apple ID своя папка копий, поэтому аккаунты можно менять: копия берётся "
                                 "только под тем аккаунтом, под которым скачана.")
                : QStringLiteral("Уже сохранённые копии стираются сразу."));
    // The folder button is shown only in keep mode.
    m_openFolderButton->setVisible(keep);
}

// Made on demand, so that the folder opens even before the first copy; a
// shell that cannot open it is not worth a word.
void DownloadedCopiesCard::openCopiesFolder()
{
    // This is the base folder, not one account's, so the user sees every account's subfolder
    // inside it.
    const QString path = QString::fromStdString(cacheDirectory());
    QDir().mkpath(path);
    // The opener set by the window is used when present; otherwise QDesktopServices opens the
    // folder.
    if (m_folderOpener)
        m_folderOpener(QUrl::fromLocalFile(path));
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace kestrun::ui
