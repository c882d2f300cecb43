// Lays out every glyph and every builder of the UI kit in both themes and
// saves one picture per theme (and scale) under the build folder, for a
// person to look at. The test itself checks that both themes render.

#include "ui/application_style.h"
#include "ui/clickable_row.h"
#include "ui/column_widget.h"
#include "ui/dashboard_widgets.h"
#include "ui/glyph.h"
#include "ui/help_card.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// The glyphs that glyphCard lays out, one grid column each: 23 entries give 23 columns of three
// sizes.
const Glyph kAllGlyphs[] = {
    Glyph::Refresh,
    Glyph::Support,
    Glyph::Sun,
    Glyph::Moon,
    Glyph::Menu,
    Glyph::Bolt,
    Glyph::Search,
    Glyph::Check,
    Glyph::Pending,
    Glyph::ShieldAlert,
    Glyph::ShieldCheck,
    Glyph::AddTile,
    Glyph::Lock,
    Glyph::Phone,
    Glyph::Warning,
    Glyph::Eye,
    Glyph::EyeOff,
    Glyph::CheckCircle,
    Glyph::Wrench,
    Glyph::Person,
    Glyph::Stack,
    Glyph::Folder,
    Glyph::Help,
};

// The label is 12 pixels wider and taller than the glyph, and the glyph is centred in it, so a
// 20-pixel glyph sits in a 32 by 32 label with 6 pixels all round.
QLabel* glyphLabel(Glyph glyph, const QString& colour, int size)
{
    auto* label = new QLabel;
    label->setPixmap(glyphPixmap(glyph, QColor::fromString(colour), size));
    label->setFixedSize(size + 12, size + 12);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(styled(QStringLiteral("background:transparent;border:0;")));
    return label;
}

// Every card goes through this, so all cards share the same inner margins and spacing and line up
// with one another.
QVBoxLayout* cardLayout(QFrame* card)
{
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(22, 18, 22, 20);
    layout->setSpacing(10);
    return layout;
}

// A null object name or tone leaves that name or the "tone" property unset, which gives the plain
// button; the other variants differ only in these two values.
QPushButton* button(const QString& text, const char* objectName = nullptr, const char* tone = nullptr)
{
    auto* b = new QPushButton(text);
    if (objectName != nullptr)
        b->setObjectName(QString::fromLatin1(objectName));
    if (tone != nullptr)
        b->setProperty("tone", QString::fromLatin1(tone));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Reads the active theme when it is built, so it must run after applyKestrunStyle: the theme
// button shows a sun in the dark theme and a moon in the light one.
QWidget* header()
{
    const Theme& theme = activeTheme();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* brand = new QLabel;
    brand->setPixmap(brandMark(48));
    brand->setFixedSize(48, 48);
    brand->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    layout->addWidget(brand);
    auto* words = new QVBoxLayout;
    words->setSpacing(0);
    auto* wordmark = new QLabel(QStringLiteral("Кеструн"));
    wordmark->setFont(brandWordmarkFont(27));
    wordmark->setStyleSheet(styled(QStringLiteral("color:%accent%;background:transparent;border:0;")));
    words->addWidget(wordmark);
    words->addWidget(makeMuted(QStringLiteral("Установка приложений на iPhone, iPad и Apple TV")));
    // Stretch factor 1 gives the wordmark and subtitle all the free width, which pushes the four
    // round buttons to the right edge.
    layout->addLayout(words, 1);
    layout->addWidget(makeRoundButton(Glyph::Refresh, QStringLiteral("Обновить всё")));
    layout->addWidget(makeRoundButton(Glyph::Support, QStringLiteral("Поддержка")));
    layout->addWidget(makeRoundButton(theme.dark ? Glyph::Sun : Glyph::Moon, QStringLiteral("Тема")));
    layout->addWidget(makeRoundButton(Glyph::Menu, QStringLiteral("Меню")));
    return row;
}

// Shows both states of the phone glyph side by side, unlit first, then a success status wrapped in
// a HelpLine and a warning badge.
QFrame* deviceCard()
{
    const Theme& theme = activeTheme();
    QFrame* card = makeCard();
    QVBoxLayout* layout = cardLayout(card);
    layout->addWidget(makeTitle(QStringLiteral("Устройство"), 3));
    auto* phones = new QHBoxLayout;
    for (const bool lit : { false, true }) {
        auto* phone = new QLabel;
        phone->setPixmap(phoneGlyph(lit));
        phone->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
        phones->addWidget(phone);
    }
    layout->addLayout(phones);
    auto* status = themedLabel(
        QStringLiteral("iPhone 15 Pro подключён."), 14, QFont::DemiBold, QStringLiteral("%success%"), Qt::AlignLeft);
    layout->addWidget(new HelpLine(status,
        QStringLiteral("Устройство доверяет этому компьютеру.\n"
                       "Можно устанавливать приложения.")));
    auto* warning
        = themedLabel(QStringLiteral("Нужно доверие"), 13, QFont::Normal, QStringLiteral("%warning%"), Qt::AlignLeft);
    // Appending keeps the colour and font rules that themedLabel already set and adds a badge
    // background of the warning colour at 0.12 opacity.
    warning->setStyleSheet(warning->styleSheet()
        + QStringLiteral("background:%1;border-radius:8px;padding:4px 8px;").arg(rgba(theme.warning, 0.12)));
    layout->addWidget(warning);
    layout->addStretch(1);
    return card;
}

// A clickable summary row followed by four checklist rows; a row marked done ends in a Check glyph
// in the success colour, the others in a Pending glyph in the muted colour.
QFrame* readinessCard()
{
    const Theme& theme = activeTheme();
    QFrame* card = makeCard();
    QVBoxLayout* layout = cardLayout(card);
    layout->addWidget(makeTitle(QStringLiteral("Готовность"), 1));
    auto* summary = new ClickableRow;
    summary->setCursor(Qt::PointingHandCursor);
    auto* summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->addWidget(glyphLabel(Glyph::ShieldCheck, theme.success, 22));
    summaryRow->addWidget(themedLabel(QStringLiteral("Всё готово к установке"), 14, QFont::DemiBold,
                              QStringLiteral("%ink%"), Qt::AlignLeft),
        1);
    layout->addWidget(summary);
    const struct {
        Glyph glyph;
        const char16_t* text;
        bool done;
    } rows[] = {
        { Glyph::Phone, u"Устройство подключено", true },
        { Glyph::Wrench, u"Инструменты на месте", true },
        { Glyph::Person, u"Вход в Apple Account", false },
        { Glyph::Stack, u"Первое приложение", false },
    };
    for (const auto& r : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(glyphLabel(r.glyph, theme.inkSoft, 16));
        line->addWidget(
            themedLabel(QString::fromUtf16(r.text), 13, QFont::Normal, QStringLiteral("%inkSoft%"), Qt::AlignLeft), 1);
        // Both the glyph and its colour depend on the row's done flag, so the first two rows show
        // Check and the last two show Pending.
        line->addWidget(glyphLabel(r.done ? Glyph::Check : Glyph::Pending, r.done ? theme.success : theme.muted, 16));
        layout->addLayout(line);
    }
    auto* pill = button(QStringLiteral("Войти"), "pill");
    pill->setIcon(QIcon(glyphPixmap(Glyph::Person, QColor::fromString(theme.accent), 14)));
    auto* pills = new QHBoxLayout;
    pills->addWidget(pill);
    pills->addWidget(button(QStringLiteral("Подробнее"), "link"));
    pills->addStretch(1);
    layout->addLayout(pills);
    layout->addStretch(1);
    return card;
}

// Each glyph appears three times in its column: ink at 20 pixels, accent at 16 and muted at 14.
// Below the grid, eight glyphs are shown at 40 pixels.
QFrame* glyphCard()
{
    const Theme& theme = activeTheme();
    QFrame* card = makeCard();
    QVBoxLayout* layout = cardLayout(card);
    layout->addWidget(makeTitle(QStringLiteral("Значки"), 1));
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    int column = 0;
    for (const Glyph glyph : kAllGlyphs) {
        grid->addWidget(glyphLabel(glyph, theme.ink, 20), 0, column);
        grid->addWidget(glyphLabel(glyph, theme.accent, 16), 1, column);
        grid->addWidget(glyphLabel(glyph, theme.muted, 14), 2, column);
        ++column;
    }
    layout->addLayout(grid);
    auto* large = new QHBoxLayout;
    for (const Glyph glyph : { Glyph::Bolt, Glyph::Warning, Glyph::CheckCircle, Glyph::ShieldAlert, Glyph::AddTile,
             Glyph::Wrench, Glyph::Folder, Glyph::Help })
        large->addWidget(glyphLabel(glyph, glyph == Glyph::Warning ? theme.warning : theme.accent, 40));
    large->addStretch(1);
    layout->addLayout(large);
    return card;
}

// Lays out the controls in their variants: object-named and toned buttons, a disabled accent
// button, checkable chips, a segmented track, a search field, a password field, an invalid field
// and an inset path.
QFrame* controlsCard()
{
    const Theme& theme = activeTheme();
    QFrame* card = makeCard();
    QVBoxLayout* layout = cardLayout(card);
    layout->addWidget(makeTitle(QStringLiteral("Элементы"), 1));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(button(QStringLiteral("Установить"), "accent"));
    buttons->addWidget(button(QStringLiteral("Отмена")));
    buttons->addWidget(button(QStringLiteral("Выйти"), nullptr, "danger"));
    buttons->addWidget(button(QStringLiteral("Обновить"), nullptr, "deep"));
    // Uses the same accent object name as the first button, so the two sit side by side and differ
    // only in being disabled.
    auto* disabled = button(QStringLiteral("Недоступно"), "accent");
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    layout->addWidget(button(QStringLiteral("Установить приложение"), nullptr, "hero"));

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const char16_t* text : { u"Все", u"Игры", u"Музыка", u"Видео" }) {
        auto* chip = button(QString::fromUtf16(text), "chip");
        chip->setCheckable(true);
        // The pointer converts to a u16string_view, so this compares the text and not the address;
        // only the first chip starts checked.
        chip->setChecked(text == std::u16string_view(u"Все"));
        chips->addWidget(chip);
    }
    chips->addSpacing(12);
    // The two segments sit inside this named frame with a 3-pixel inset and a 2-pixel gap between
    // them.
    auto* track = new QFrame;
    track->setObjectName(QStringLiteral("segmentTrack"));
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(3, 3, 3, 3);
    segments->setSpacing(2);
    for (const char16_t* text : { u"iPhone", u"Apple TV" }) {
        auto* segment = button(QString::fromUtf16(text), "segment");
        segment->setCheckable(true);
        segment->setChecked(text == std::u16string_view(u"iPhone"));
        segments->addWidget(segment);
    }
    chips->addWidget(track);
    chips->addStretch(1);
    auto* action = button(QStringLiteral("Вернуть"), "rowAction");
    chips->addWidget(action);
    layout->addLayout(chips);

    auto* fields = new QHBoxLayout;
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(QStringLiteral("Поиск в каталоге"));
    search->addAction(
        QIcon(glyphPixmap(Glyph::Search, QColor::fromString(theme.muted), 18)), QLineEdit::LeadingPosition);
    fields->addWidget(search, 2);
    auto* password = new QLineEdit(QStringLiteral("пароль"));
    password->setEchoMode(QLineEdit::Password);
    password->addAction(
        QIcon(glyphPixmap(Glyph::EyeOff, QColor::fromString(theme.muted), 18)), QLineEdit::TrailingPosition);
    fields->addWidget(password, 1);
    auto* invalid = new QLineEdit(QStringLiteral("не ссылка"));
    // A dynamic property, set so the field is drawn in its invalid state.
    invalid->setProperty("invalid", true);
    fields->addWidget(invalid, 1);
    layout->addLayout(fields);

    auto* note = new QHBoxLayout;
    note->addWidget(glyphLabel(Glyph::Lock, theme.muted, 14));
    note->addWidget(makeMuted(QStringLiteral("Пароль передаётся только ipatool и не сохраняется.")), 1);
    layout->addLayout(note);
    auto* inset = new QLabel(QStringLiteral("Папка инструментов: C:\\Program Files\\Kestrun\\Tools"));
    inset->setStyleSheet(insetStyle(12) + styled(QStringLiteral("color:%inkSoft%;padding:8px 12px;")));
    layout->addWidget(inset);
    return card;
}

QFrame* tableCard()
{
    QFrame* card = makeCard();
    QVBoxLayout* layout = cardLayout(card);
    layout->addWidget(makeTitle(QStringLiteral("Приложения на устройстве"), 1));
    QTableWidget* table
        = makeTable({ QStringLiteral("Приложение"), QStringLiteral("Версия"), QStringLiteral("Состояние") });
    const char16_t* rows[][3] = {
        { u"Заметки", u"4.2", u"Установлено" },
        { u"Погода", u"2.0.1", u"Выгружено" },
        { u"Карты", u"7.15", u"Установлено" },
    };
    table->setRowCount(3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::fromUtf16(rows[r][c])));
    // Selecting the middle row shows the selected state next to unselected rows above and below
    // it.
    table->selectRow(1);
    table->setColumnWidth(0, 200);
    table->setColumnWidth(1, 110);
    // Three rows of 46 pixels plus the header's height plus 2 pixels; with a 40-pixel header this
    // gives 138 + 40 + 2 = 180.
    table->setFixedHeight(46 * 3 + table->horizontalHeader()->sizeHint().height() + 2);
    layout->addWidget(table);
    return card;
}

// Owns the window and its whole widget tree. The mark pointer is not an owner: it points into that
// tree and is only valid while the window lives.
struct Gallery {
    std::unique_ptr<QWidget> window;
    HelpMark* mark = nullptr;
};

// Builds a main column with a stretch factor of 1 and a side column fixed at 330 pixels. The
// HelpMark of the last help line is returned so that renderGallery can open its card.
Gallery buildGallery()
{
    Gallery gallery;
    gallery.window = std::make_unique<QWidget>();
    QWidget& window = *gallery.window;
    window.setObjectName(QStringLiteral("gallery"));
    window.setAutoFillBackground(true);
    // Taller than the content, so that the open help card has room below its
    // mark, at the foot of the side column.
    window.setGeometry(40, 40, 1180, 1000);

    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(28, 22, 28, 26);
    outer->setSpacing(18);
    outer->addWidget(header());

    auto* body = new QHBoxLayout;
    body->setSpacing(18);
    auto* main = new QVBoxLayout;
    main->setSpacing(18);
    main->addWidget(glyphCard());
    main->addWidget(controlsCard());
    main->addWidget(tableCard());
    main->addStretch(1);
    body->addLayout(main, 1);

    auto* side = new ColumnWidget;
    side->setObjectName(QStringLiteral("side"));
    side->setStyleSheet(QStringLiteral("QWidget#side{background:transparent;}"));
    side->setFixedWidth(330);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(18);
    sideLayout->addWidget(deviceCard());
    sideLayout->addWidget(readinessCard());
    auto* footer = button(QStringLiteral("Разработано создателями Brindle Wick"), "link");
    footer->setIcon(QIcon(QStringLiteral(":/brand/BrindleWick.png")));
    footer->setIconSize(QSize(18, 18));
    sideLayout->addWidget(footer, 0, Qt::AlignLeft);
    auto* vpn = makeMuted(QStringLiteral("Связь нестабильна? Включите или выключите VPN"));
    sideLayout->addWidget(vpn);
    auto* helpLabel
        = themedLabel(QStringLiteral("Подсказка открыта"), 13, QFont::Normal, QStringLiteral("%muted%"), Qt::AlignLeft);
    auto* line = new HelpLine(helpLabel,
        QStringLiteral("Наведите на знак вопроса или нажмите на него, чтобы "
                       "закрепить подсказку. Escape закрывает её."));
    sideLayout->addWidget(line);
    sideLayout->addStretch(1);
    body->addWidget(side);
    outer->addLayout(body, 1);
    // The mark of the last help line in the side column, the one renderGallery opens.
    gallery.mark = line->mark();
    return gallery;
}

// The window with its open help card drawn where it floats, clipped to the
// card's own shape as the window system would show it.
QImage renderGallery(Gallery& gallery)
{
    QWidget& window = *gallery.window;
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    gallery.mark->setFocus();
    // The events are processed after opening so the card is shown and placed before the window is
    // grabbed.
    gallery.mark->openCard(false);
    QCoreApplication::processEvents();

    // The card is a window of its own, so this grab holds only the gallery, and the card is
    // painted onto it further below.
    QImage image = window.grab().toImage();
    HelpCard* card = gallery.mark->card();
    EXPECT_TRUE(card != nullptr && card->isVisible());
    if (card != nullptr && card->isVisible()) {
        // The card opens below its mark and hides nothing of the gallery.
        EXPECT_GT(card->y(), gallery.mark->mapToGlobal(QPoint(0, 0)).y());
        EXPECT_TRUE(window.geometry().contains(card->geometry()));
        // All comparisons use global coordinates. Widgets that are hidden, belong to another
        // window (the card itself), or are the mark or one of its ancestors are skipped, since
        // those ancestors enclose the mark.
        for (const QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->window() != &window || widget == gallery.mark
                || widget->isAncestorOf(gallery.mark))
                continue;
            const QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            EXPECT_FALSE(shown.intersects(card->geometry()))
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }

        QPainter painter(&image);
        // The card's global position minus the window's global origin gives its place in window
        // coordinates; a card at (700, 600) in a window whose origin is at (40, 40) lands at (660,
        // 560).
        const QPoint at = card->pos() - window.mapToGlobal(QPoint(0, 0));
        // The mask is shifted by the same offset, so only the card's own shape is painted over the
        // window grab.
        painter.setClipRegion(card->mask().translated(at));
        painter.drawPixmap(at, card->grab());
    }
    // Closes the card before the image is returned, so the card is gone before the gallery is torn
    // down.
    card->dismiss(false);
    return image;
}

QString artifactPath(bool dark)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    const QString suffix
        = scale.isEmpty() || scale == QLatin1String("1") ? QString() : QStringLiteral("@%1x").arg(scale);
    return QStringLiteral(KESTRUN_ARTIFACTS_DIR "/ui-gallery-%1%2.png")
        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), suffix);
}

// Builds a fresh gallery for each theme, light first and then dark, because the builders read the
// active theme while they build.
TEST(UiGallery, BothThemesRenderAndAreSaved)
{
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KESTRUN_ARTIFACTS_DIR)));
    QImage images[2];
    for (const bool dark : { false, true }) {
        applyKestrunStyle(app, dark);
        Gallery gallery = buildGallery();
        const QImage image = renderGallery(gallery);
        ASSERT_FALSE(image.isNull());
        const qreal ratio = gallery.window->devicePixelRatioF();
        // The grab is taken in device pixels: at a ratio of 1.5, a 1180 by 1000 window gives a
        // 1770 by 1500 image.
        EXPECT_EQ(image.size(), (QSizeF(gallery.window->size()) * ratio).toSize());
        // The window shows the theme's canvas, and far more than one colour.
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), QColor::fromString(activeTheme().canvas).rgb());
        QSet<QRgb> colours;
        // Sampling every 7th pixel in both directions is enough to count colours; more than 50
        // distinct values rules out a blank or flat-filled image.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 50);
        const QString path = artifactPath(dark);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        // Index 0 holds the light image and index 1 the dark one, and the final check requires the
        // two to differ.
        images[dark ? 1 : 0] = image;
    }
    EXPECT_NE(images[0], images[1]);
}

} // namespace
} // namespace kestrun::ui
