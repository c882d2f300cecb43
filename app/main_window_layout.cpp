/*
 * Builds the main window's widget tree and fits it to the window size. buildInterface creates a
 * page stack with the account and setup pages. The dashboard, install and update pages are created
 * on first request by dashboardPage, installView and updateView, then cached in members. The
 * dashboard is a header, a catalogue card and a scrollable side column; each builder stores its
 * widgets in members that other methods read and connects them to the window's slots. resizeEvent
 * maps the window size to compact and short modes, and adaptWidgetsToLayout then resizes cards,
 * search field, chip captions, table columns and the readiness strip to match.
 */
#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "install/install_view.h"
#include "prepare/downloaded_copies_card.h"
#include "ui/application_style.h"
#include "ui/column_widget.h"
#include "ui/dashboard_widgets.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "ui/table_column_fit.h"
#include "ui/theme.h"
#include "update/update.h"
#include "update/update_view.h"

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <functional>
#include <utility>

namespace kestrun::ui {
namespace {

// Widths up to 1099 px inclusive count as compact, so a window 1100 px wide uses the full layout.
constexpr int kCompactMaxWidth = 1099;
// Heights up to 659 px inclusive count as short and hide the readiness strip.
constexpr int kShortMaxHeight = 659;
// Used both as the row's spacing and in fitSegmentRow's width sum, so the two stay in step.
constexpr int kSegmentRowSpacing = 14;

// Text colour over a transparent, borderless background.
QString colourSheet(const QString& colour)
{
    return QStringLiteral("color:%1;background:transparent;border:0;").arg(colour);
}

// Checkable, so the exclusive button group can keep one chip checked. The object name lets the
// style sheet draw it as a segment.
QPushButton* makeChip()
{
    QPushButton* chip = pointingButton(QString());
    chip->setObjectName(QStringLiteral("segment"));
    chip->setCheckable(true);
    return chip;
}

// Runs a callback each time the watched widget is resized.
class ResizeWatcher : public QObject {
public:
    // Parented to the watched widget, so it is deleted together with that widget.
    ResizeWatcher(QWidget* watched, std::function<void()> onResize)
        : QObject(watched)
        , m_onResize(std::move(onResize))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_onResize();
        // The event is passed on unchanged: the watcher never consumes a resize.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onResize;
};

// The checked chip is drawn semibold, which its size hint does not allow
// for: reserve the extra width so that no chip clips its caption.
void fitChipWidth(QPushButton* chip)
{
    // Clears the earlier minimum so that the new one follows only the current text.
    chip->setMinimumWidth(0);
    QFont semibold = chip->font();
    semibold.setWeight(QFont::DemiBold);
    // For example, a caption 60 px wide in the regular weight and 64 px in semibold gives 4 px
    // extra. A negative difference is clamped to 0.
    const int extra = QFontMetrics(semibold).horizontalAdvance(chip->text())
                      - QFontMetrics(chip->font()).horizontalAdvance(chip->text());
    chip->setMinimumWidth(chip->sizeHint().width() + std::max(extra, 0));
}


// A label one point smaller, for the secondary lines of the cards.
void shrinkFont(QLabel* label, qreal points)
{
    QFont font = label->font();
    // Fonts set in pixels report a point size of -1 and are left as they are. So is anything at 8
    // points or below. For example, 10 points with 1.5 becomes 8.5.
    if (font.pointSizeF() > 8)
        font.setPointSizeF(font.pointSizeF() - points);
    label->setFont(font);
}

} // namespace

void MainWindow::buildInterface()
{
    // The stack is in the window before its pages are built: a tree built
    // apart and then moved in has the style sheet matched over it again.
    m_pages = new QStackedWidget;
    setCentralWidget(m_pages);
    // Cleared so that dashboardPage builds a fresh dashboard inside the new stack.
    m_dashboard = nullptr;
    // The pages must exist before connectPages wires their signals.
    buildPages();
    connectPages();
    updatePrimaryControls();
}

// The theme is switched on the dashboard: it is built again at once and stays
// in front.
void MainWindow::rebuildInterface()
{
    // The old stack is deleted later, on the event loop. Code still running from a signal of one
    // of its widgets therefore does not meet a deleted object.
    if (QWidget* old = takeCentralWidget())
        old->deleteLater();
    buildInterface();
    showPage(dashboardPage());
}

QWidget* MainWindow::dashboardPage()
{
    // Built once per stack and then reused; buildInterface clears the pointer so a rebuild makes
    // it again.
    if (m_dashboard)
        return m_dashboard;
    QWidget* dashboard = buildDashboard();
    // First in the stack, as the page the others lead back to.
    m_pages->insertWidget(0, dashboard);
    // A build in the compact or short layout must give the new widgets the
    // stored mode at once, not only after the next resize changes it.
    adaptWidgetsToLayout();
    // The new dashboard's controls start in the window's current state, not in their built
    // defaults.
    updatePrimaryControls();
    updateInstallAvailability();
    // A status set before the dashboard existed was kept in m_pendingStatus; it is shown once here
    // and then emptied.
    if (!m_pendingStatus.isEmpty())
        setStatus(std::exchange(m_pendingStatus, QString()));
    return dashboard;
}

QWidget* MainWindow::buildDashboard()
{
    const Theme& theme = activeTheme();
    // Parented to the stack at once, as the comment in buildInterface requires, before
    // insertWidget places it.
    auto* dashboard = new QWidget(m_pages);
    dashboard->setObjectName(QStringLiteral("dashboard"));
    dashboard->setStyleSheet(QStringLiteral("QWidget#dashboard{background:%1;}").arg(theme.canvas));
    auto* layout = new QVBoxLayout(dashboard);
    layout->setContentsMargins(28, 14, 28, 18);
    layout->setSpacing(16);
    // The parts below are given the dashboard as parent when made.
    m_dashboard = dashboard;

    layout->addWidget(buildHeader());

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:%1;border:0;").arg(theme.border));
    layout->addWidget(divider);

    auto* mainRow = new QHBoxLayout;
    mainRow->setSpacing(24);
    // The catalogue card takes all spare width; the side column keeps its fixed width.
    mainRow->addWidget(buildCatalogCard(), 1);
    mainRow->addWidget(buildSideColumn());
    layout->addLayout(mainRow, 1);
    return dashboard;
}

// Stores the header's buttons, menu actions and copies card in members and connects them to the
// window's slots.
QWidget* MainWindow::buildHeader()
{
    const Theme& theme = activeTheme();
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* brand = new QLabel;
    brand->setPixmap(brandMark(48));
    brand->setFixedSize(48, 48);
    brand->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    row->addWidget(brand);

    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    auto* wordmark = new QLabel(QStringLiteral("Кеструн"));
    wordmark->setFont(brandWordmarkFont(27));
    wordmark->setStyleSheet(colourSheet(QStringLiteral("#D81324")));
    names->addWidget(wordmark);
    const QString host = websiteHost();
    m_websiteButton = pointingButton(host);
    m_websiteButton->setObjectName(QStringLiteral("website"));
    m_websiteButton->setToolTip(QStringLiteral("Открыть ") + host);
    m_websiteButton->setStyleSheet(
        QStringLiteral("QPushButton#website{background:transparent;border:0;padding:0;margin:0;min-height:0px;"
                       "min-width:0px;color:%1;font-size:12px;font-weight:600;text-align:left;}"
                       "QPushButton#website:hover{color:%2;text-decoration:underline;}")
            .arg(theme.muted, theme.accent));
    names->addWidget(m_websiteButton, 0, Qt::AlignLeft);
    row->addLayout(names);

    row->addSpacing(8);
    QLabel* version
        = makeMuted(QStringLiteral("Версия %1 · %2").arg(QString::fromUtf8(kProgramVersion)).arg(kProgramBuild));
    version->setWordWrap(false);
    QFont versionFont = version->font();
    versionFont.setWeight(QFont::Bold);
    version->setFont(versionFont);
    row->addWidget(version);

    row->addSpacing(6);
    m_updatePill = pointingButton(m_updatePillText);
    m_updatePill->setObjectName(QStringLiteral("pill"));
    // The pill's text lives in m_updatePillText, so a rebuilt header shows the same update notice.
    m_updatePill->setVisible(!m_updatePillText.isEmpty());
    row->addWidget(m_updatePill);
    row->addStretch(1);

    m_refreshAllButton = makeRoundButton(Glyph::Refresh, QStringLiteral("Обновить устройства, утилиты и каталог"));
    m_supportButton = makeRoundButton(Glyph::Support, QStringLiteral("Поддержка"));
    // The glyph and tool tip name the theme the button switches to, chosen from the theme in use
    // now.
    m_themeButton = theme.dark ? makeRoundButton(Glyph::Sun, QStringLiteral("Включить светлую тему"))
                               : makeRoundButton(Glyph::Moon, QStringLiteral("Включить тёмную тему"));
    m_moreButton = makeRoundButton(Glyph::Menu, QStringLiteral("Ещё"));
    for (QPushButton* button : {m_refreshAllButton, m_supportButton, m_themeButton, m_moreButton})
        row->addWidget(button);

    auto* menu = new QMenu(m_moreButton);
    m_onboardingAction = menu->addAction(QStringLiteral("Как начать"));
    m_appleAccountAction = menu->addAction(QStringLiteral("Apple Account"));
    m_setupAction = menu->addAction(QStringLiteral("Настроить инструменты"));
    menu->addSeparator();
    m_checkUpdatesAction = menu->addAction(QStringLiteral("Проверить обновления"));
    // The keep-copies choice is a setting like the others behind "Ещё".
    menu->addSeparator();
    // The copies card sits inside the menu through a QWidgetAction, as a widget rather than a
    // plain menu entry, with padding around it.
    auto* copiesHolder = new QWidget;
    auto* copiesLayout = new QVBoxLayout(copiesHolder);
    copiesLayout->setContentsMargins(14, 4, 14, 8);
    m_downloadedCopiesCard = new DownloadedCopiesCard;
    m_downloadedCopiesCard->setFixedWidth(240);
    copiesLayout->addWidget(m_downloadedCopiesCard);
    auto* copiesAction = new QWidgetAction(menu);
    copiesAction->setDefaultWidget(copiesHolder);
    menu->addAction(copiesAction);
    m_moreButton->setMenu(menu);

    connect(m_websiteButton, &QPushButton::clicked, this, &MainWindow::openWebsite);
    connect(m_updatePill, &QPushButton::clicked, this, &MainWindow::openUpdateView);
    connect(m_refreshAllButton, &QPushButton::clicked, this, &MainWindow::refreshAll);
    connect(m_supportButton, &QPushButton::clicked, this, &MainWindow::showSupport);
    connect(m_themeButton, &QPushButton::clicked, this, &MainWindow::toggleTheme);
    connect(m_onboardingAction, &QAction::triggered, this, &MainWindow::reopenOnboarding);
    connect(m_appleAccountAction, &QAction::triggered, this, &MainWindow::openAppleAccountView);
    connect(m_setupAction, &QAction::triggered, this, &MainWindow::openSetupView);
    connect(m_checkUpdatesAction, &QAction::triggered, this, &MainWindow::openUpdateView);
    connect(m_downloadedCopiesCard, &DownloadedCopiesCard::cacheModeChanged, this, &MainWindow::onCacheModeChanged);
    m_downloadedCopiesCard->setFolderOpener([this](const QUrl& folder) { openExternalTarget(folder); });
    m_downloadedCopiesCard->setKeepDownloadedCopies(storedKeepDownloadedCopies());
    return header;
}

// Builds the title and search row, the segment chips, the readiness strip, the three-page
// catalogue stack, the manual install card and the status row. Each part is stored in members for
// later updates.
QWidget* MainWindow::buildCatalogCard()
{
    const Theme& theme = activeTheme();
    QFrame* card = makeCard();
    // Given the dashboard as parent before anything is added to it, as the comment in
    // buildInterface requires.
    card->setParent(m_dashboard);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(12);

    // Title and search.
    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(makeTitle(QStringLiteral("Каталог"), 7));
    m_catalogSubtitle = makeMuted(QString());
    // The help line starts without help text; the kept mark gets its text later from the subtitle
    // updates.
    auto* subtitleLine = new HelpLine(m_catalogSubtitle, QString(), QString());
    m_catalogSubtitleHelp = subtitleLine->mark();
    titles->addWidget(subtitleLine);
    titleRow->addLayout(titles, 1);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("search"));
    m_searchField->setPlaceholderText(QStringLiteral("Поиск"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->addAction(QIcon(glyphPixmap(Glyph::Search, QColor(theme.muted), 16)), QLineEdit::LeadingPosition);
    m_searchField->setFixedWidth(260);
    titleRow->addWidget(m_searchField, 0, Qt::AlignTop);
    layout->addLayout(titleRow);

    // Segments.
    auto* segmentRow = new QHBoxLayout;
    segmentRow->setSpacing(kSegmentRowSpacing);
    auto* track = new QFrame;
    track->setObjectName(QStringLiteral("segmentTrack"));
    auto* trackLayout = new QHBoxLayout(track);
    trackLayout->setContentsMargins(3, 3, 3, 3);
    trackLayout->setSpacing(2);
    m_offloadedChip = makeChip();
    m_installedChip = makeChip();
    m_recommendedChip = makeChip();
    m_banksChip = makeChip();
    // The exclusive group makes the chips act as radio buttons.
    auto* chips = new QButtonGroup(track);
    chips->setExclusive(true);
    for (QPushButton* chip : {m_offloadedChip, m_installedChip, m_recommendedChip, m_banksChip}) {
        trackLayout->addWidget(chip);
        chips->addButton(chip);
    }
    // Captions start with zero counts. Only the offloaded chip has a separate brief caption; the
    // others fall back to their full label in compact mode.
    setChipLabel(m_offloadedChip, QStringLiteral("☁️"), QStringLiteral("С облачком 0"), QStringLiteral("Облачко 0"));
    setChipLabel(m_installedChip, QStringLiteral("📱"), QStringLiteral("Установлены 0"), QString());
    setChipLabel(m_recommendedChip, QStringLiteral("⭐"), QStringLiteral("Рекомендуем 0"), QString());
    setChipLabel(m_banksChip, QStringLiteral("🏦"), QStringLiteral("Банки 0"), QString());
    // The recommended chip starts checked to match page 0, the catalogue table, which is added to
    // the stack first.
    m_recommendedChip->setChecked(true);
    segmentRow->addWidget(track);
    segmentRow->addStretch(1);
    m_countLabel = makeMuted(QString());
    m_countLabel->setWordWrap(false);
    segmentRow->addWidget(m_countLabel);
    layout->addLayout(segmentRow);

    // Readiness strip.
    m_readinessStrip = new QFrame;
    m_readinessStrip->setObjectName(QStringLiteral("readiness"));
    auto* strip = new QHBoxLayout(m_readinessStrip);
    strip->setContentsMargins(14, 12, 14, 12);
    strip->setSpacing(12);
    m_readinessIcon = new QLabel;
    m_readinessIcon->setFixedSize(22, 22);
    strip->addWidget(m_readinessIcon, 0, Qt::AlignVCenter);
    auto* headlineBox = new QVBoxLayout;
    headlineBox->setSpacing(2);
    m_readinessHeadline = new QLabel;
    m_readinessHeadline->setTextFormat(Qt::PlainText);
    m_readinessHeadline->setWordWrap(true);
    QFont headlineFont = m_readinessHeadline->font();
    headlineFont.setWeight(QFont::Bold);
    // Fonts sized in pixels report a point size of -1 and keep their size.
    if (headlineFont.pointSize() > 0)
        headlineFont.setPointSize(headlineFont.pointSize() + 1);
    m_readinessHeadline->setFont(headlineFont);
    headlineBox->addWidget(m_readinessHeadline);
    strip->addLayout(headlineBox, 1);
    layout->addWidget(m_readinessStrip);

    // The three pages of the catalogue.
    m_catalogStack = new QStackedWidget;
    m_catalogStack->setMinimumHeight(122);
    m_catalogTable = makeTable({QStringLiteral("Приложение"), QStringLiteral("В App Store называется"),
                                QStringLiteral("Номер"), QString()});
    m_catalogTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row action buttons are only made for rows in view, so they are added again whenever
    // scrolling or a range change brings new rows in.
    connect(m_catalogTable->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { addCatalogRowActionsInView(); });
    connect(m_catalogTable->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { addCatalogRowActionsInView(); });
    m_installedTable = makeTable({QStringLiteral("Приложение"), QStringLiteral("Версия"), QStringLiteral("Bundle ID")});
    m_catalogStack->addWidget(m_catalogTable);
    m_catalogStack->addWidget(m_installedTable);

    auto* offloadedPage = new QWidget;
    auto* offloaded = new QVBoxLayout(offloadedPage);
    offloaded->setContentsMargins(0, 0, 0, 0);
    offloaded->setSpacing(8);
    m_offloadedNote = makeMuted(withDevice(QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»")));
    m_offloadedNote->setTextFormat(Qt::PlainText);
    auto* noteLine = new HelpLine(m_offloadedNote, QString(), QString());
    m_offloadedNoteHelp = noteLine->mark();
    offloaded->addWidget(noteLine);

    // Stays hidden until updateInstallAllBar decides from the offloaded apps whether to show it.
    m_installAllBar = new QFrame;
    m_installAllBar->setObjectName(QStringLiteral("installAll"));
    m_installAllBar->setStyleSheet(QStringLiteral("QFrame#installAll{%1}").arg(insetStyle(15)));
    auto* bar = new QHBoxLayout(m_installAllBar);
    bar->setContentsMargins(12, 10, 12, 10);
    bar->setSpacing(12);
    auto* barTexts = new QVBoxLayout;
    barTexts->setSpacing(2);
    m_installAllTitle = makeTitle(QStringLiteral("Установить все с облачком"), 1);
    barTexts->addWidget(m_installAllTitle);
    m_installAllNote = makeMuted(QString());
    auto* installAllNoteLine = new HelpLine(m_installAllNote, QString(), QString());
    m_installAllNoteHelp = installAllNoteLine->mark();
    barTexts->addWidget(installAllNoteLine);
    bar->addLayout(barTexts, 1);
    m_stopAfterCurrentButton = pointingButton(QStringLiteral("Остановить после текущего"));
    // Swapped with the install-all button by updateInstallAllBar while a queue runs.
    m_stopAfterCurrentButton->hide();
    bar->addWidget(m_stopAfterCurrentButton, 0, Qt::AlignVCenter);
    m_installAllButton = pointingButton(QStringLiteral("Установить всё"));
    m_installAllButton->setObjectName(QStringLiteral("accent"));
    bar->addWidget(m_installAllButton, 0, Qt::AlignVCenter);
    m_installAllBar->hide();
    offloaded->addWidget(m_installAllBar);

    m_offloadedTable = makeTable({QStringLiteral("Приложение"), QStringLiteral("Версия"),
                                  QStringLiteral("Номер App Store"), QString()});
    m_offloadedTable->setSelectionMode(QAbstractItemView::SingleSelection);
    offloaded->addWidget(m_offloadedTable, 1);
    // Names take the room and elide; numbers and versions fit; the row
    // buttons keep the width the fill gives them.
    new TableColumnFit(m_catalogTable, 0, {2}, 1);
    new TableColumnFit(m_installedTable, 0, {1}, 2);
    new TableColumnFit(m_offloadedTable, 0, {1, 2});
    // Column 3 of these two tables holds the row buttons at a fixed width. The installed table has
    // only three columns and no such column.
    for (QTableWidget* table : {m_catalogTable, m_offloadedTable}) {
        table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
        table->horizontalHeader()->resizeSection(3, rowActionColumnWidth());
    }
    m_catalogStack->addWidget(offloadedPage);
    layout->addWidget(m_catalogStack, 1);
    // The stack spans the card's width: the segment row has as much room.
    new ResizeWatcher(m_catalogStack, [this] { fitSegmentRow(); });

    // Install by link or number.
    m_manualCard = new QFrame;
    m_manualCard->setObjectName(QStringLiteral("manual"));
    m_manualCard->setStyleSheet(QStringLiteral("QFrame#manual{%1}").arg(insetStyle(17)));
    auto* manual = new QVBoxLayout(m_manualCard);
    manual->setContentsMargins(12, 12, 12, 12);
    manual->setSpacing(10);
    auto* manualRow = new QHBoxLayout;
    manualRow->setSpacing(12);
    auto* manualIcon = new QLabel;
    manualIcon->setFixedSize(40, 40);
    manualIcon->setAlignment(Qt::AlignCenter);
    manualIcon->setPixmap(glyphPixmap(Glyph::AddTile, QColor(theme.accent), 22));
    manualIcon->setStyleSheet(
        QStringLiteral("background:%1;border:0;border-radius:11px;").arg(rgba(theme.accent, 0.1)));
    manualRow->addWidget(manualIcon);
    auto* manualTexts = new QVBoxLayout;
    manualTexts->setSpacing(2);
    QLabel* manualTitle = makeTitle(QStringLiteral("Нет нужного приложения? Поставьте по ссылке или номеру"), 1);
    manualTitle->setWordWrap(true);
    manualTitle->setStyleSheet(colourSheet(theme.accent));
    // Centred at its own height: stretched to the icon's, the line would drop
    // its bottom-aligned mark below the title's text.
    manualTexts->addWidget(
        new HelpLine(manualTitle,
            QStringLiteral("На любом iPhone, где приложение есть, зажмите значок, выберите «Поделиться приложением» и "
                           "«Скопировать». Вставьте ссылку в окне «ПО ID». Подойдут и числовой Store ID, и Bundle ID."),
            QStringLiteral("установка по ссылке")),
        0, Qt::AlignVCenter);
    manualRow->addLayout(manualTexts, 1);
    m_installByIdButton = pointingButton(QStringLiteral("ПО ID"));
    m_installByIdButton->setObjectName(QStringLiteral("pill"));
    manualRow->addWidget(m_installByIdButton, 0, Qt::AlignVCenter);
    manual->addLayout(manualRow);
    m_manualInstallStatus = makeMuted(QString());
    m_manualInstallStatus->setTextFormat(Qt::PlainText);
    m_manualInstallStatus->hide();
    manual->addWidget(m_manualInstallStatus);
    layout->addWidget(m_manualCard);

    // Status and the install button.
    auto* bottom = new QHBoxLayout;
    // Hidden while empty; the status updates show it.
    m_statusLine = makeMuted(QString());
    // Tool output reaches this line: never read it as markup.
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->hide();
    bottom->addWidget(m_statusLine, 1);
    m_installSelectedButton = pointingButton(QStringLiteral("Установить выбранное"));
    m_installSelectedButton->setObjectName(QStringLiteral("accent"));
    m_installSelectedButton->setEnabled(false);
    bottom->addWidget(m_installSelectedButton);
    layout->addLayout(bottom);
    // Hidden until setCloudQueueInfo gives it text.
    m_infoLabel = makeMuted(QString());
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->hide();
    layout->addWidget(m_infoLabel);

    connect(m_searchField, &QLineEdit::textChanged, this, &MainWindow::applyCatalogFilter);
    connect(m_stopAfterCurrentButton, &QPushButton::clicked, this, &MainWindow::stopCloudQueueAfterCurrent);
    connect(m_installAllButton, &QPushButton::clicked, this, &MainWindow::startInstallAllCloudApps);
    // The banks chip shows page 0 too: the filter then keeps the bank rows.
    connect(m_recommendedChip, &QPushButton::clicked, this, [this] { selectCatalogPage(0); });
    connect(m_banksChip, &QPushButton::clicked, this, [this] { selectCatalogPage(0); });
    connect(m_installedChip, &QPushButton::clicked, this, [this] { selectCatalogPage(1); });
    connect(m_offloadedChip, &QPushButton::clicked, this, [this] { selectCatalogPage(2); });
    connect(m_installByIdButton, &QPushButton::clicked, this, &MainWindow::openInstallByIdDialog);
    // Selecting a row re-checks whether "install selected" can be enabled. A double-click and the
    // button both start the install.
    connect(m_catalogTable, &QTableWidget::itemSelectionChanged, this, &MainWindow::updateInstallAvailability);
    connect(m_catalogTable, &QTableWidget::cellDoubleClicked, this, &MainWindow::startSelectedInstall);
    connect(m_installSelectedButton, &QPushButton::clicked, this, &MainWindow::startSelectedInstall);

    // The subtitle is filled from the catalogue state as soon as the card exists.
    updateCatalogSubtitle();
    return card;
}

// The side column scrolls vertically only. Its content follows the scroll area's width, and the
// area is parented to the dashboard before its cards are built.
QWidget* MainWindow::buildSideColumn()
{
    m_sideScroll = new QScrollArea(m_dashboard);
    auto* side = new ColumnWidget;
    side->setObjectName(QStringLiteral("side"));
    side->setStyleSheet(QStringLiteral("QWidget#side{background:transparent;}"));
    // In place before its cards are built.
    m_sideScroll->setWidget(side);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(8, 2, 8, 14);
    column->setSpacing(18);
    column->addWidget(buildDeviceCard());
    column->addWidget(buildReadinessCard());
    column->addStretch(1);

    m_makerLink = pointingButton(QStringLiteral("Разработано создателями Brindle Wick"));
    m_makerLink->setObjectName(QStringLiteral("link"));
    m_makerLink->setFlat(true);
    m_makerLink->setIcon(QIcon(QStringLiteral(":/brand/BrindleWick.png")));
    m_makerLink->setIconSize(QSize(18, 18));
    m_makerLink->setToolTip(QStringLiteral("Открыть сайт Brindle Wick"));
    column->addWidget(m_makerLink, 0, Qt::AlignLeft);
    QLabel* vpnNote = makeMuted(QStringLiteral("Связь нестабильна? Включите или выключите VPN"));
    vpnNote->setWordWrap(true);
    column->addWidget(vpnNote);
    connect(m_makerLink, &QPushButton::clicked, this, &MainWindow::openMakerSite);

    m_sideScroll->setObjectName(QStringLiteral("sideScroll"));
    m_sideScroll->setWidgetResizable(true);
    m_sideScroll->setFrameShape(QFrame::NoFrame);
    m_sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sideScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // 386 px leaves 26 px beyond the 360-px cards for the column's 8-px side margins and the rest.
    // The compact widths, 346 and 320, keep the same 26 px.
    m_sideScroll->setFixedWidth(386);
    m_sideScroll->setStyleSheet(QStringLiteral("QScrollArea#sideScroll{background:transparent;border:0;}"));
    // With no fill, the dashboard's canvas colour shows behind the column.
    m_sideScroll->viewport()->setAutoFillBackground(false);

    // Run only once the readiness card exists, since the preparation state is shown on it.
    updatePreparation();
    return m_sideScroll;
}

// Builds the device picture, title, status, hint, diagnostic line and three small repair buttons
// in one card. The buttons' visibility is taken from the window's current state so that a rebuilt
// card matches it.
QWidget* MainWindow::buildDeviceCard()
{
    const Theme& theme = activeTheme();
    m_deviceCard = makeCard();
    m_deviceCard->setFixedWidth(360);
    auto* layout = new QHBoxLayout(m_deviceCard);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(16);

    m_devicePicture = new QLabel;
    m_devicePicture->setPixmap(phoneGlyph(false));
    m_devicePicture->setFixedSize(92, 190);
    layout->addWidget(m_devicePicture, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addStretch(1);
    m_deviceTitle = makeTitle(QStringLiteral("Ищу iPhone или iPad…"), 3);
    m_deviceTitle->setWordWrap(true);
    texts->addWidget(m_deviceTitle);
    m_deviceDetails = makeMuted(QString());
    texts->addWidget(m_deviceDetails);
    m_deviceStatus = new QLabel(QStringLiteral("● Не подключён"));
    m_deviceStatus->setTextFormat(Qt::PlainText);
    m_deviceStatus->setStyleSheet(
        QStringLiteral("color:%1;background:transparent;font-weight:600;").arg(theme.warning));
    texts->addWidget(m_deviceStatus);
    m_deviceHint = makeMuted(QString());
    auto* hintLine = new HelpLine(m_deviceHint, QString(), QStringLiteral("устройство"));
    m_deviceHintHelp = hintLine->mark();
    texts->addWidget(hintLine);
    m_deviceDiagnostic = makeMuted(QString());
    shrinkFont(m_deviceDiagnostic, 1.5);
    // The diagnostic text can be selected with the mouse, so it can be copied.
    m_deviceDiagnostic->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_deviceDiagnostic->hide();
    texts->addWidget(m_deviceDiagnostic);

    const QString smallButton = QStringLiteral("QPushButton{font-size:11px;padding:5px 10px;border-radius:11px;}");
    m_forceDetachButton = pointingButton(QStringLiteral("Отключить принудительно"));
    m_forceDetachButton->setToolTip(QStringLiteral("Снять зависшие утилиты и скрыть лишние устройства"));
    m_restoreDevicesButton = pointingButton(QStringLiteral("Вернуть устройство"));
    m_restoreDevicesButton->setToolTip(QStringLiteral("Снять ручное отключение и опросить iPhone заново"));
    // Shown only while devices are hidden by a manual detach, and the trust button only while a
    // device awaits trust repair.
    m_restoreDevicesButton->setVisible(!m_hiddenDevices.empty());
    m_trustButton = pointingButton(QString());
    applyTrustButtonWording();
    m_trustButton->setVisible(!m_trustDeviceId.isEmpty());
    m_trustButton->setEnabled(!m_trustRepairRunning);
    for (QPushButton* button : {m_forceDetachButton, m_restoreDevicesButton, m_trustButton}) {
        button->setStyleSheet(smallButton);
        texts->addWidget(button, 0, Qt::AlignLeft);
    }
    texts->addStretch(1);
    layout->addLayout(texts, 1);

    connect(m_forceDetachButton, &QPushButton::clicked, this, &MainWindow::forceDetachDevice);
    connect(m_restoreDevicesButton, &QPushButton::clicked, this, &MainWindow::restoreDetachedDevices);
    connect(m_trustButton, &QPushButton::clicked, this, &MainWindow::repairDeviceTrust);
    return m_deviceCard;
}

// The account and setup views are made again for every stack and added to it at once. The install
// and update pointers are cleared because those pages died with the old stack.
void MainWindow::buildPages()
{
    // The dashboard, the install and update pages are built when first
    // opened; a rebuild drops them with the old stack.
    m_installView = nullptr;
    m_updateView = nullptr;
    m_appleAccountView = new AppleAccountView(m_pages);
    m_setupView = new SetupView(m_pages);
    m_pages->addWidget(m_appleAccountView);
    m_pages->addWidget(m_setupView);
    // The account view asks the window for a login channel through this callback, passing the code
    // step flag and the Apple ID.
    m_appleAccountView->setChannelProvider(
        [this](bool codeStep, const QString& appleId) { leaseAppleLoginChannel(codeStep, appleId); });
}

// Created and connected on first use only; later calls return the same page until a rebuild clears
// the pointer.
InstallView* MainWindow::installView()
{
    if (m_installView)
        return m_installView;
    m_installView = new InstallView(m_pages);
    m_pages->addWidget(m_installView);
    connect(m_installView, &InstallView::stopQueueRequested, this, &MainWindow::stopCloudQueueAfterCurrent);
    connect(m_installView, &InstallView::cancelRequested, this, &MainWindow::requestInstallCancellation);
    connect(m_installView, &InstallView::doneRequested, this, &MainWindow::returnToDashboard);
    return m_installView;
}

UpdateView* MainWindow::updateView()
{
    if (m_updateView)
        return m_updateView;
    m_updateView = new UpdateView(QString::fromUtf8(kProgramVersion), kProgramBuild, m_pages);
    m_pages->addWidget(m_updateView);
    connect(m_updateView, &UpdateView::backRequested, this, &MainWindow::returnToDashboard);
    connect(m_updateView, &UpdateView::updateAvailable, this, &MainWindow::onUpdateAvailable);
    connect(m_updateView, &UpdateView::applyRequested, this, &MainWindow::applyDownloadedUpdate);
    connect(m_updateView, &UpdateView::busyChanged, this, &MainWindow::updatePrimaryControls);
    connect(m_updateView, &UpdateView::openFolderRequested, this, &MainWindow::openUpdateFolder);
    // A new update page starts blocked if an install, a check or an update apply is already
    // running.
    m_updateView->setInteractionBlocked(m_installRunning || m_installCheckOrPreparationRunning || m_updateApplying);
    return m_updateView;
}

// Requires buildPages to have made both views first. It wires their back, busy and account signals
// and the setup actions to window slots.
void MainWindow::connectPages()
{
    AppleAccountView* account = m_appleAccountView;
    connect(account, &AppleAccountView::backRequested, this, &MainWindow::returnToDashboard);
    connect(account, &AppleAccountView::busyChanged, this, &MainWindow::onAppleAccountBusyChanged);
    connect(account, &AppleAccountView::accountChanged, this, &MainWindow::onAppleAccountChanged);
    connect(account, &AppleAccountView::signedInByLogin, this, &MainWindow::onSignedInByLogin);
    connectAppleLoginOutcomes();

    SetupView* setup = m_setupView;
    connect(setup, &SetupView::backRequested, this, &MainWindow::returnToDashboard);
    connect(setup, &SetupView::recheckRequested, this, &MainWindow::recheckTools);
    connect(setup, &SetupView::continueRequested, this, &MainWindow::finishSetup);
    connect(setup, &SetupView::openToolsFolderRequested, this, &MainWindow::openToolsFolder);
    connect(setup, &SetupView::installToolsRequested, this, [this] { repairTools(false); });
    connect(setup, &SetupView::openWindowsSecurityRequested, this, &MainWindow::openWindowsSecurity);
    connect(setup, &SetupView::appleDevicesRequested, this, &MainWindow::openAppleDevicesPage);
}

// Keeps the emoji, full and brief captions as properties so refreshChipLabels can redraw them when
// the mode changes. An empty brief falls back to the full label. Compact mode, or a missing emoji,
// shows the brief caption alone; otherwise the emoji is shown before the full label.
void MainWindow::setChipLabel(QPushButton* chip, const QString& emoji, const QString& label, const QString& brief)
{
    if (!chip)
        return;
    const QString shortText = brief.isEmpty() ? label : brief;
    chip->setProperty("emoji", emoji);
    chip->setProperty("label", label);
    chip->setProperty("brief", shortText);
    chip->setText(m_compactLayout || emoji.isEmpty() ? shortText : emoji + QLatin1Char(' ') + label);
    // The caption changed, so the chip's minimum width and the space left for the count label are
    // worked out again.
    fitChipWidth(chip);
    fitSegmentRow();
}

// The failure's words would crowd the segments out of their track: the mark
// takes the emoji's place and the words go to the tool tip.
void MainWindow::markCatalogueChips(const QString& failure)
{
    // An empty failure text removes the icon, tool tip and description again.
    const QIcon mark
        = failure.isEmpty() ? QIcon() : QIcon(glyphPixmap(Glyph::Warning, QColor(activeTheme().warning), 16));
    for (QPushButton* chip : {m_recommendedChip, m_banksChip}) {
        if (!chip)
            continue;
        chip->setIcon(mark);
        chip->setToolTip(failure);
        chip->setAccessibleDescription(failure);
    }
}

// The count beside the segments gives way when longer captions (a failed
// catalogue's, say) leave it no room: squeezed, the segments would overlap.
void MainWindow::fitSegmentRow()
{
    // Returns until the catalogue card is built. The track is the chip's parent frame.
    if (!m_countLabel || !m_recommendedChip || !m_catalogStack)
        return;
    const QWidget* track = m_recommendedChip->parentWidget();
    // For example, a 420-px track plus 14 px plus a 90-px count needs 524 px; in a stack 500 px
    // wide the count is hidden.
    const int needed = track->sizeHint().width() + kSegmentRowSpacing + m_countLabel->sizeHint().width();
    // A hidden stack's width says nothing about the space, so it counts as room.
    const bool room = needed <= m_catalogStack->width() || !m_catalogStack->isVisible();
    const bool shown = !m_compactLayout && room;
    // Visibility is set only when it changes, which avoids needless relayouts on each resize.
    if (m_countLabel->isHidden() == shown)
        m_countLabel->setVisible(shown);
}

// Redraws each chip from its stored captions and sets the compact property. Unpolish and polish
// then let style sheet rules on that property apply, and the width is fitted again in case the
// style changed the font.
void MainWindow::refreshChipLabels()
{
    for (QPushButton* chip : {m_offloadedChip, m_installedChip, m_recommendedChip, m_banksChip}) {
        if (!chip)
            continue;
        setChipLabel(chip, chip->property("emoji").toString(), chip->property("label").toString(),
                     chip->property("brief").toString());
        chip->setProperty("compact", m_compactLayout);
        chip->style()->unpolish(chip);
        chip->style()->polish(chip);
        fitChipWidth(chip);
    }
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Runs after the base handling, so width() and height() already hold the new size.
    applyLayoutMode();
}

void MainWindow::applyLayoutMode()
{
    const bool compact = width() <= kCompactMaxWidth;
    const bool isShort = height() <= kShortMaxHeight;
    // Nothing is redone unless a threshold is crossed, so ordinary resizes stay cheap.
    if (compact == m_compactLayout && isShort == m_shortLayout)
        return;
    m_compactLayout = compact;
    m_shortLayout = isShort;
    adaptWidgetsToLayout();
}

// Each widget is checked for null, so this can run before the dashboard exists. dashboardPage also
// calls it to give a freshly built dashboard the stored mode.
void MainWindow::adaptWidgetsToLayout()
{
    const int cardWidth = m_compactLayout ? 320 : 360;
    if (m_deviceCard) {
        // Compact mode narrows the device and readiness cards from 360 to 320 px, with smaller
        // side margins and spacing in the device card.
        m_deviceCard->setFixedWidth(cardWidth);
        // The narrower card keeps its texts' room: a wider font still fits
        // «Отключить принудительно» beside the picture.
        if (QLayout* row = m_deviceCard->layout()) {
            const int margin = m_compactLayout ? 14 : 18;
            row->setContentsMargins(margin, 18, margin, 18);
            row->setSpacing(m_compactLayout ? 12 : 16);
        }
    }
    if (m_readinessCard)
        m_readinessCard->setFixedWidth(cardWidth);
    if (m_sideScroll)
        m_sideScroll->setFixedWidth(m_compactLayout ? 346 : 386);
    if (m_searchField)
        m_searchField->setFixedWidth(m_compactLayout ? 200 : 260);
    refreshChipLabels();
    fitSegmentRow();
    // Compact mode hides the second column of both tables, and the column fits are then redone for
    // the remaining width.
    if (m_catalogTable)
        m_catalogTable->setColumnHidden(1, m_compactLayout);
    if (m_offloadedTable)
        m_offloadedTable->setColumnHidden(1, m_compactLayout);
    for (QTableWidget* table : {m_catalogTable, m_offloadedTable}) {
        if (TableColumnFit* fit = TableColumnFit::of(table))
            fit->fit();
    }
    // The readiness strip shows only when the window is not short and nothing has suppressed it.
    if (m_readinessStrip)
        m_readinessStrip->setVisible(!m_shortLayout && !m_readinessStripSuppressed);
}

} // namespace kestrun::ui
