#include "ui/card_shadow.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <qdrawutil.h>

namespace kestrun::ui {
namespace {

// How far the blur reaches beyond the shape, and the part of each corner
// that is not a straight edge: the corner radius and the blur on each side.
constexpr int kReach = CardShadow::kBlurRadius;
constexpr int kCorner = CardShadow::kCornerRadius + 2 * CardShadow::kBlurRadius;

// The shadow of a card of the given size at full strength: an opaque
// rounded rectangle blurred as Qt's drop shadow blurs it (the same blur and
// radius), with the blur's reach around it.
QImage blurredShape(QSize size)
{
    QGraphicsScene scene;
    auto* shape = new QGraphicsPathItem;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), CardShadow::kCornerRadius, CardShadow::kCornerRadius);
    shape->setPath(path);
    shape->setPen(Qt::NoPen);
    shape->setBrush(Qt::black);
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(CardShadow::kBlurRadius);
    blur->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
    shape->setGraphicsEffect(blur);
    scene.addItem(shape);
    const QRectF area(-kReach, -kReach, size.width() + 2 * kReach, size.height() + 2 * kReach);
    scene.setSceneRect(area);
    QImage image(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        scene.render(&painter, QRectF(image.rect()), area);
    }
    return image;
}

// The shadow in its colour, made once per size and colour. A
// card large enough for four whole corners takes the picture of the
// smallest such card, stretched along its straight middle.
const QPixmap& shadowPicture(QSize size, const QColor& colour)
{
    static QHash<QString, QPixmap> cache;
    const QString key
        = QStringLiteral("%1 %2 %3").arg(size.width()).arg(size.height()).arg(colour.name(QColor::HexArgb));
    auto found = cache.find(key);
    if (found == cache.end()) {
        if (cache.size() >= 64)
            cache.clear(); // cards resized through many small sizes
        // Blurred at the logical size, as Qt's own drop shadow is: on a
        // denser screen it is drawn scaled, and looks the same.
        QImage image = blurredShape(size);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), colour);
        painter.end();
        found = cache.insert(key, QPixmap::fromImage(image));
    }
    return *found;
}

} // namespace

CardShadow::CardShadow(const QColor& colour, QObject* parent)
    : QGraphicsEffect(parent)
    , m_colour(colour)
{
}

QRectF CardShadow::boundingRectFor(const QRectF& rect) const
{
    return rect.united(rect.translated(0, kOffsetY).adjusted(-kReach, -kReach, kReach, kReach));
}

void CardShadow::draw(QPainter* painter)
{
    const QRect card = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
    const QRect target = card.translated(0, kOffsetY).adjusted(-kReach, -kReach, kReach, kReach);
    const int width = std::min(card.width(), 2 * kCorner + 1);
    const int height = std::min(card.height(), 2 * kCorner + 1);
    const QPixmap& picture = shadowPicture(QSize(width, height), m_colour);
    // Stretched only where the picture is one pixel across.
    const int horizontal = width > 2 * kCorner ? kCorner + kReach : 0;
    const int vertical = height > 2 * kCorner ? kCorner + kReach : 0;
    if (horizontal == 0 && vertical == 0 && card.size() == QSize(width, height))
        painter->drawPixmap(target.topLeft(), picture);
    else
        qDrawBorderPixmap(painter, target, QMargins(horizontal, vertical, horizontal, vertical), picture);
    drawSource(painter);
}

} // namespace kestrun::ui
