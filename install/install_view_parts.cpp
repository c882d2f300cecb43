/*
 * Draws the small pieces of the install page. letterTile paints a rounded gradient square with the
 * name's first letter, and makeCard returns a frame with no parent, styled through its object
 * name. Both take their colours from the theme that is active at call time and keep no state, so a
 * theme change shows only in tiles and cards built afterwards.
 */
#include "install/install_view_parts.h"

#include "ui/glyph.h"
#include "ui/theme.h"

#include <QFrame>
#include <QLinearGradient>
#include <QPainter>

namespace kestrun::ui::detail {
namespace {

constexpr int kTileSize = 58;
constexpr qreal kTileRadius = 15.08;
constexpr int kCardRadius = 19;

} // namespace

QString tileLetter(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.front().isSurrogate())
        return QStringLiteral("•");
    return QString(trimmed.front()).toUpper();
}

QPixmap letterTile(const QString& text)
{
    const qreal ratio = iconDevicePixelRatio();
    // The pixmap is sized in device pixels and rounded to the nearest pixel: at ratio 1.5, 58 ×
    // 1.5 + 0.5 = 87.5 gives 87. The ratio set next lets painting stay in 58 logical units.
    const int side = static_cast<int>(kTileSize * ratio + 0.5);
    QPixmap tile(side, side);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);

    const Theme& theme = activeTheme();
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF square(0, 0, kTileSize, kTileSize);
    QLinearGradient gradient(square.topLeft(), square.bottomRight());
    gradient.setColorAt(0, QColor::fromString(theme.accentBright));
    gradient.setColorAt(0.55, QColor::fromString(theme.accent));
    gradient.setColorAt(1, QColor::fromString(theme.accentDeep));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(square, kTileRadius, kTileRadius);

    QFont font = painter.font();
    font.setPixelSize(26);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(0xFF, 0xFF, 0xFF));
    painter.drawText(square, Qt::AlignCenter, tileLetter(text));
    return tile;
}

QFrame* makeCard(const QString& objectName)
{
    auto* card = new QFrame;
    card->setObjectName(objectName);
    // The selector names the object, so the card style does not spread to child frames.
    card->setStyleSheet(QStringLiteral("QFrame#%1{%2}").arg(objectName, cardStyle(kCardRadius)));
    return card;
}

} // namespace kestrun::ui::detail
