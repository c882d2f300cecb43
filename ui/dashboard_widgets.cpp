/*
 * Builds the dashboard's recurring widgets and paints its phone and brand pictures, each coloured
 * from activeTheme() at the time of the call. Theme colours arrive as strings and pass through
 * themeColour, while the phone hardware and the fallback leaf keep fixed colours. Each widget
 * comes back without a parent, so the caller must place it in a layout or give it an owner. The
 * phone and brand image use iconDevicePixelRatio like the glyphs; the painted fallback mark keeps
 * a ratio of 1.
 */
#include "ui/dashboard_widgets.h"

#include "ui/card_shadow.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>

namespace kestrun::ui {
namespace {

// The phone's hardware keeps its own colours in either theme.
const QColor kPhoneButtons = QColor(0x3A, 0x3A, 0x3C);
const QColor kPhoneBody = QColor(0x1C, 0x1C, 0x1E);
const QColor kPhoneRimDark = QColor(0x5A, 0x5A, 0x5E);
const QColor kPhoneRimLight = QColor(0x8E, 0x8E, 0x93);
const QColor kPhoneGlowEnd = QColor(0x1A, 0x05, 0x08);
const QColor kPhoneScreenOff = QColor(0x0B, 0x0B, 0x0D);
const QColor kPhoneCableSign = QColor(0x5A, 0x5A, 0x5E);
const QColor kFallbackLeaf = QColor(0x2F, 0xA8, 0x4F);

// Parses a theme colour string; a string QColor cannot read gives an invalid colour.
QColor themeColour(const QString& value)
{
    return QColor::fromString(value);
}

// A cleared pixmap sized in logical pixels at the given ratio: 92 by 190 at ratio 2 is 184 by 380
// device pixels.
QPixmap transparentPixmap(QSizeF logical, qreal ratio)
{
    QPixmap pixmap(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Draws the unplugged sign in the phone's 92 by 190 logical space: a plug body with two prongs, a
// cable below it and a small bold label under the cable.
void paintCableSign(QPainter& painter)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPhoneCableSign);
    painter.drawRoundedRect(QRectF(41.5, 90, 9, 8), 1.5, 1.5);
    painter.setPen(QPen(kPhoneCableSign, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(QPointF(44, 90), QPointF(44, 86.5));
    painter.drawLine(QPointF(48, 90), QPointF(48, 86.5));
    painter.drawLine(QPointF(46, 98), QPointF(46, 104));
    QFont font = painter.font();
    font.setPixelSize(7);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.drawText(QRectF(31, 105, 30, 10), Qt::AlignCenter, QStringLiteral("USB"));
}

// Paints the fallback mark from fractions of size: a gradient body, a canvas-coloured ellipse over
// its top and a leaf. At size 40 the body is the ellipse at 3.2, 7.2, sized 33.6 by 31.2.
QPixmap paintedBrandMark(int size)
{
    const Theme& theme = activeTheme();
    // No device pixel ratio is set here, so size is both logical and device pixels.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal s = size;
    QLinearGradient body(0, 0, s, s);
    body.setColorAt(0, themeColour(theme.accentBright));
    body.setColorAt(1, themeColour(theme.accentDeep));
    painter.setBrush(body);
    painter.drawEllipse(QRectF(0.08 * s, 0.18 * s, 0.84 * s, 0.78 * s));
    painter.setBrush(themeColour(theme.canvas));
    painter.drawEllipse(QRectF(0.4 * s, 0.02 * s, 0.22 * s, 0.24 * s));
    painter.setBrush(kFallbackLeaf);
    painter.drawEllipse(QRectF(0.52 * s, 0.06 * s, 0.34 * s, 0.2 * s));
    return pixmap;
}

} // namespace

QLabel* makeTitle(const QString& text, int pointIncrease)
{
    auto* label = new QLabel(text);
    // Titles and muted lines carry device names and tool output: never markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // A font set in pixels reports pointSizeF as -1; the increase is then converted at 4/3 pixels
    // per point, so 3 points adds 4 pixels.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + pointIncrease);
    else
        font.setPixelSize(font.pixelSize() + qRound(pointIncrease * 4 / 3.0));
    font.setWeight(QFont::Bold);
    label->setFont(font);
    // The colour is fixed here from the active theme; a later theme switch does not recolour this
    // label.
    label->setStyleSheet(detail::toneSheet(activeTheme().ink));
    return label;
}

QLabel* makeMuted(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(detail::toneSheet(activeTheme().muted));
    return label;
}

QString plainToolTip(const QString& text)
{
    // Text Qt would guess to be rich text is converted to escaped HTML with normal white-space;
    // other text is returned unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QFrame* makeCard()
{
    const Theme& theme = activeTheme();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(QStringLiteral("QFrame#card{%1}").arg(cardStyle(24)));
    // The shadow is owned by the card and is much stronger in the dark theme, alpha 90 against 18.
    card->setGraphicsEffect(new CardShadow(QColor(0, 0, 0, theme.dark ? 90 : 18), card));
    return card;
}

QPushButton* makeRoundButton(Glyph glyph, const QString& toolTip)
{
    const Theme& theme = activeTheme();
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("round"));
    // Only the menu glyph takes the accent colour; every other glyph uses ink.
    const QString& colour = glyph == Glyph::Menu ? theme.accent : theme.ink;
    button->setIcon(QIcon(glyphPixmap(glyph, themeColour(colour), 18)));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QTableWidget* makeTable(const QList<QString>& headers)
{
    // The column count comes from the headers; rows start at zero and are added by the caller.
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(false);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->verticalHeader()->setDefaultSectionSize(46);
    table->horizontalHeader()->setHighlightSections(false);
    // Headings and cells share the sheet's 10 px padding, but the item
    // delegate insets cell text by one more than the focus frame margin; the
    // headings take the same inset so that they line up with the text below.
    const int textMargin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    // With a style focus margin of 2, headings get 10 + 3 = 13 px of left padding.
    table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section{padding-left:%1px;}").arg(10 + textMargin));
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column takes the leftover width; with the horizontal scroll bar off, the columns
    // must fit the view.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return table;
}

// Paints in the 92 by 190 logical grid: side buttons first so the body covers their inner edges,
// then the rimmed body, the screen, the top cut-out and, when unlit, the cable sign.
QPixmap phoneGlyph(bool lit)
{
    const Theme& theme = activeTheme();
    QPixmap pixmap = transparentPixmap(QSizeF(92, 190), iconDevicePixelRatio());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(Qt::NoPen);
    painter.setBrush(kPhoneButtons);
    for (const QRectF& button :
        { QRectF(0, 38, 3, 13.3), QRectF(0, 57, 3, 22.8), QRectF(0, 85.5, 3, 22.8), QRectF(89, 57, 3, 30.4) })
        painter.drawRoundedRect(button, 1, 1);

    // Only the rim follows the theme, darker in the dark theme and lighter in the light one.
    painter.setPen(QPen(theme.dark ? kPhoneRimDark : kPhoneRimLight, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(kPhoneBody);
    painter.drawRoundedRect(QRectF(2, 1, 88, 188), 18.4, 18.4);

    const QRectF screen(6.5, 5.5, 79, 179);
    painter.setPen(Qt::NoPen);
    if (lit) {
        // A lit screen runs diagonally from the bright accent through the deep accent at 55% to a
        // fixed dark end colour.
        QLinearGradient glow(screen.topLeft(), screen.bottomRight());
        glow.setColorAt(0, themeColour(theme.accentBright));
        glow.setColorAt(0.55, themeColour(theme.accentDeep));
        glow.setColorAt(1, kPhoneGlowEnd);
        painter.setBrush(glow);
    } else {
        painter.setBrush(kPhoneScreenOff);
    }
    painter.drawRoundedRect(screen, 14.4, 14.4);

    painter.setBrush(Qt::black);
    // The cut-out is centred: 31.28 plus half of 29.44 is 46, the middle of 92.
    painter.drawRoundedRect(QRectF(31.28, 10.25, 29.44, 8.55), 4.275, 4.275);

    if (!lit)
        paintCableSign(painter);
    return pixmap;
}

QPixmap brandMark(int size)
{
    // The resource image is loaded once; if it is missing, every call paints the fallback at size.
    static const QImage image(QStringLiteral(":/brand/KestrunApple.png"));
    if (image.isNull())
        return paintedBrandMark(size);
    const qreal ratio = iconDevicePixelRatio();
    // Scaled to size times the icon ratio, keeping its aspect: size 32 at ratio 2 fits within 64
    // by 64 device pixels.
    const int side = qRound(size * ratio);
    QPixmap pixmap = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace kestrun::ui
