/*
 * Paints the placeholder of an app without an icon through Qt's icon engine interface. paint and
 * pixmap both go through scaledPixmap, which builds a picture with placeholderArtwork only when
 * the pixmap cache has none for the key. The key combines the hue, the initial, the side, the
 * scale, the disabled flag and the application font, so engines that agree on all of these share
 * one pixmap. Each engine keeps only the name and the seed, and clone copies both.
 */
#include "catalog/placeholder_icon_engine.h"

#include "catalog/app_artwork.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>
#include <algorithm>

namespace kestrun::ui {

PlaceholderIconEngine::PlaceholderIconEngine(QString name, std::string seed)
    : m_name(std::move(name))
    , m_seed(std::move(seed))
{
}

void PlaceholderIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    // The picture is built in device pixels so it stays sharp on dense screens: a 32×32 rect at
    // ratio 2 asks for a 64×64 pixmap tagged with ratio 2.
    const qreal ratio = painter->device()->devicePixelRatio();
    const QPixmap picture = scaledPixmap(rect.size() * ratio, mode, state, ratio);
    if (picture.isNull())
        return;
    // The square in the middle of a rectangle that is not one.
    const QSize side = picture.deviceIndependentSize().toSize();
    painter->drawPixmap(
        QRect(
            QPoint(rect.x() + (rect.width() - side.width()) / 2, rect.y() + (rect.height() - side.height()) / 2), side),
        picture);
}

QSize PlaceholderIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    // Placeholders are always square, so the shorter side wins. A zero or negative side gives an
    // invalid QSize.
    const int side = std::min(size.width(), size.height());
    return side > 0 ? QSize(side, side) : QSize();
}

QPixmap PlaceholderIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap PlaceholderIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale)
{
    const int side = std::min(size.width(), size.height());
    if (side <= 0)
        return QPixmap();
    // A non-empty seed picks the hue; otherwise the name does.
    const QString key = m_seed.empty() ? m_name : QString::fromStdString(m_seed);
    // The picture is the hue, the initial and the font: apps that share them
    // share one pixmap. Selected and active rows show it untinted.
    const bool disabled = mode == QIcon::Disabled;
    // Doubles are printed with 17 significant digits so that two distinct hues or scales never
    // share one key.
    const QString cacheKey = QStringLiteral("kestrun-placeholder/%1/%2/%3/%4/%5/%6")
                                 .arg(placeholderHue(key), 0, 'g', 17)
                                 .arg(placeholderInitial(m_name))
                                 .arg(side)
                                 .arg(scale, 0, 'g', 17)
                                 .arg(disabled ? 1 : 0)
                                 .arg(QGuiApplication::font().key());
    QPixmap picture;
    if (!QPixmapCache::find(cacheKey, &picture)) {
        picture = placeholderArtwork(m_name, m_seed, side);
        // The style's greyed look, as any other icon gets it.
        if (disabled)
            picture = QIcon(picture).pixmap(QSize(side, side), 1.0, QIcon::Disabled);
        // The ratio is set after the disabled conversion, because pixmap(…, 1.0, …) hands back a
        // picture at ratio 1.
        picture.setDevicePixelRatio(scale);
        QPixmapCache::insert(cacheKey, picture);
    }
    return picture;
}

QString PlaceholderIconEngine::key() const
{
    return QStringLiteral("KestrunPlaceholderIconEngine");
}

QIconEngine* PlaceholderIconEngine::clone() const
{
    return new PlaceholderIconEngine(m_name, m_seed);
}

bool PlaceholderIconEngine::isNull()
{
    // The engine stores no pixmap, yet it always reports an icon that can be drawn.
    return false;
}

} // namespace kestrun::ui
