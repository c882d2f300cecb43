/*
 * Paints the Glyph icons from a 20 by 20 design grid into transparent square pixmaps. glyphPixmap
 * sizes the pixmap at iconDevicePixelRatio, scales the painter so the grid fills size logical
 * pixels and hands drawing to drawGlyph, which switches on the glyph. GlyphPainter holds the
 * painter and the single colour and sets pen or brush for each step: stroke for outlines, fill for
 * solids, erase for holes. A case that erases leaves the Clear composition mode set, so anything
 * it draws after that also clears pixels.
 */
#include "ui/glyph.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <numbers>

namespace kestrun::ui {
namespace {

// Painter steps of the 20 by 20 design grid, all in the one colour.
class GlyphPainter {
public:
    // Holds the painter by reference; it must outlive this object, as in glyphPixmap where both
    // are locals.
    GlyphPainter(QPainter& painter, const QColor& colour)
        : m_painter(painter)
        , m_colour(colour)
    {
    }

    void stroke(qreal width)
    {
        // Round caps and joins with no brush, so the shapes that follow are outlined only.
        m_painter.setPen(QPen(m_colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        m_painter.setBrush(Qt::NoBrush);
    }

    void fill()
    {
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(m_colour);
    }

    // Whatever is drawn next punches a transparent hole, for the rest of the glyph.
    void erase(qreal width)
    {
        // Clear ignores the pen colour; the pen is there only to give the hole its width and round
        // ends.
        m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
        m_painter.setPen(QPen(m_colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        m_painter.setBrush(Qt::NoBrush);
    }

    QPainter& painter() { return m_painter; }

private:
    QPainter& m_painter;
    QColor m_colour;
};

// A shield symmetric about x 10: peaked at y 2.2, straight sides from y 4.8 to 9.4, and curves
// meeting at the bottom point at y 17.8.
QPainterPath shieldPath()
{
    QPainterPath path(QPointF(10, 2.2));
    path.lineTo(16.4, 4.8);
    path.lineTo(16.4, 9.4);
    path.cubicTo(16.4, 13.6, 13.8, 16.4, 10, 17.8);
    path.cubicTo(6.2, 16.4, 3.6, 13.6, 3.6, 9.4);
    path.lineTo(3.6, 4.8);
    path.closeSubpath();
    return path;
}

// arcMoveTo moves to the arc's start first, so the path holds no line from the origin. Angles are
// in degrees counter-clockwise from three o'clock; a negative sweep runs clockwise.
QPainterPath arcPath(const QRectF& rect, qreal start, qreal sweep)
{
    QPainterPath path;
    path.arcMoveTo(rect, start);
    path.arcTo(rect, start, sweep);
    return path;
}

void drawPolygon(QPainter& painter, std::initializer_list<QPointF> points)
{
    painter.drawPolygon(QPolygonF(points), Qt::OddEvenFill);
}

void drawEye(GlyphPainter& g)
{
    QPainter& p = g.painter();
    g.stroke(1.7);
    QPainterPath outline(QPointF(2.2, 10));
    outline.cubicTo(6, 4.2, 14, 4.2, 17.8, 10);
    outline.cubicTo(14, 15.8, 6, 15.8, 2.2, 10);
    p.drawPath(outline);
    g.fill();
    p.drawEllipse(QRectF(7.4, 7.4, 5.2, 5.2));
}

void drawGlyph(GlyphPainter& g, Glyph glyph)
{
    QPainter& p = g.painter();
    switch (glyph) {
    case Glyph::Refresh:
        g.stroke(2);
        // Starts at 40 degrees and sweeps 310 clockwise, ending at the top and leaving a 50 degree
        // gap at the upper right; the arrowhead sits at that top end.
        p.drawPath(arcPath(QRectF(4, 4, 12, 12), 40, -310));
        g.fill();
        drawPolygon(p, { { 13.3, 4 }, { 9.3, 1.2 }, { 9.3, 6.8 } });
        return;
    case Glyph::Support:
        g.stroke(2);
        // A half circle over the top, from 180 to 0 degrees clockwise, with a filled pad at each
        // lower end.
        p.drawPath(arcPath(QRectF(3.5, 3.5, 13, 13), 180, -180));
        g.fill();
        p.drawRoundedRect(QRectF(2.4, 10.5, 4.4, 6.6), 1.8, 1.8);
        p.drawRoundedRect(QRectF(13.2, 10.5, 4.4, 6.6), 1.8, 1.8);
        return;
    case Glyph::Sun:
        g.fill();
        p.drawEllipse(QRectF(6.6, 6.6, 6.8, 6.8));
        g.stroke(1.8);
        // Eight rays, one every 45 degrees, from radius 5.8 to 8; the disc's radius is 3.4, so the
        // rays stand clear of it.
        for (int k = 0; k < 8; ++k) {
            const qreal t = k * std::numbers::pi / 4;
            p.drawLine(QPointF(10 + 5.8 * std::cos(t), 10 + 5.8 * std::sin(t)),
                QPointF(10 + 8 * std::cos(t), 10 + 8 * std::sin(t)));
        }
        return;
    case Glyph::Moon: {
        QPainterPath disc;
        disc.addEllipse(QRectF(3.5, 3.5, 13, 13));
        QPainterPath bite;
        bite.addEllipse(QRectF(8, 1, 12, 12));
        g.fill();
        // The disc minus the offset circle centred at 14, 7 leaves a crescent open to the upper
        // right.
        p.drawPath(disc.subtracted(bite));
        return;
    }
    case Glyph::Menu:
        g.stroke(2);
        for (const qreal y : { 6.0, 10.0, 14.0 })
            p.drawLine(QPointF(4, y), QPointF(16, y));
        return;
    case Glyph::Bolt:
        g.fill();
        drawPolygon(p, { { 11.8, 1.8 }, { 4.2, 11.2 }, { 9.4, 11.2 }, { 8.2, 18.2 }, { 15.8, 8.6 }, { 10.6, 8.6 } });
        return;
    case Glyph::Search:
        g.stroke(2);
        p.drawEllipse(QRectF(3.5, 3.5, 9.5, 9.5));
        p.drawLine(QPointF(11.9, 11.9), QPointF(16.2, 16.2));
        return;
    case Glyph::Check:
        g.stroke(2.4);
        p.drawPolyline(QPolygonF({ { 5, 10.4 }, { 8.6, 14 }, { 15.2, 6.4 } }));
        return;
    case Glyph::Pending:
        g.fill();
        for (const qreal x : { 3.3, 8.3, 13.3 })
            p.drawEllipse(QRectF(x, 8.3, 3.4, 3.4));
        return;
    case Glyph::ShieldAlert:
        g.fill();
        p.drawPath(shieldPath());
        // The mark is erased from the filled shield, so whatever lies behind the pixmap shows
        // through it.
        g.erase(2);
        p.drawLine(QPointF(10, 6.4), QPointF(10, 10.2));
        // With the round-capped pen 2 wide, the point becomes a dot 2 across.
        p.drawPoint(QPointF(10, 13.3));
        return;
    case Glyph::ShieldCheck:
        g.fill();
        p.drawPath(shieldPath());
        g.erase(2);
        p.drawPolyline(QPolygonF({ { 7, 10 }, { 9.2, 12.2 }, { 13.2, 7.6 } }));
        return;
    case Glyph::AddTile:
        g.fill();
        p.drawRoundedRect(QRectF(2.5, 2.5, 15, 15), 4.2, 4.2);
        g.erase(2.2);
        p.drawLine(QPointF(10, 6.2), QPointF(10, 13.8));
        p.drawLine(QPointF(6.2, 10), QPointF(13.8, 10));
        return;
    case Glyph::Lock: {
        g.stroke(1.8);
        QPainterPath shackle(QPointF(6.8, 9.5));
        shackle.lineTo(6.8, 7);
        shackle.arcTo(QRectF(6.8, 3.4, 6.4, 7.2), 180, -180);
        shackle.lineTo(13.2, 9.5);
        p.drawPath(shackle);
        g.fill();
        p.drawRoundedRect(QRectF(4.4, 9, 11.2, 8.6), 2.2, 2.2);
        return;
    }
    case Glyph::Phone:
        g.stroke(1.8);
        p.drawRoundedRect(QRectF(5.4, 2.2, 9.2, 15.6), 2.4, 2.4);
        p.drawLine(QPointF(8.8, 15), QPointF(11.2, 15));
        return;
    case Glyph::Warning: {
        g.fill();
        QPainterPath triangle(QPointF(10, 2.4));
        triangle.lineTo(18.2, 17);
        triangle.lineTo(1.8, 17);
        triangle.closeSubpath();
        p.drawPath(triangle);
        g.erase(2);
        p.drawLine(QPointF(10, 7.4), QPointF(10, 11.6));
        p.drawPoint(QPointF(10, 14.4));
        return;
    }
    case Glyph::Eye:
        drawEye(g);
        return;
    case Glyph::EyeOff:
        drawEye(g);
        g.stroke(1.9);
        p.drawLine(QPointF(4, 16), QPointF(16, 4));
        return;
    case Glyph::CheckCircle:
        g.fill();
        p.drawEllipse(QRectF(2, 2, 16, 16));
        g.erase(2.2);
        p.drawPolyline(QPolygonF({ { 6.2, 10.2 }, { 8.9, 12.8 }, { 13.9, 7.4 } }));
        return;
    case Glyph::Wrench:
        // save and restore undo both the rotation and the Clear mode set below, so later painting
        // is unaffected.
        p.save();
        p.translate(10, 10);
        p.rotate(45);
        g.fill();
        p.drawRoundedRect(QRectF(-1.9, -2.5, 3.8, 11), 1.9, 1.9);
        p.drawEllipse(QRectF(-4.8, -9.2, 9.6, 9.6));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Under Clear the brush colour is irrelevant; this cuts a notch 3.2 wide into the top of
        // the head in the rotated frame.
        p.fillRect(QRectF(-1.6, -10, 3.2, 5.8), p.brush());
        p.restore();
        return;
    case Glyph::Person: {
        g.fill();
        p.drawEllipse(QRectF(6.3, 2.7, 7.4, 7.4));
        QPainterPath shoulders(QPointF(3.2, 17.8));
        shoulders.cubicTo(3.2, 11.6, 16.8, 11.6, 16.8, 17.8);
        shoulders.closeSubpath();
        p.drawPath(shoulders);
        return;
    }
    case Glyph::Stack:
        g.fill();
        // The layers get more opaque towards the bottom, 0.45, then 0.72, then full.
        p.setOpacity(0.45);
        p.drawRoundedRect(QRectF(6, 2.6, 8, 4.4), 1.6, 1.6);
        p.setOpacity(0.72);
        p.drawRoundedRect(QRectF(4.4, 6.2, 11.2, 5), 1.8, 1.8);
        p.setOpacity(1);
        p.drawRoundedRect(QRectF(2.8, 10.4, 14.4, 6.8), 2, 2);
        return;
    case Glyph::Folder: {
        g.fill();
        QPainterPath folder(QPointF(2.4, 5.2));
        folder.lineTo(7.8, 5.2);
        folder.lineTo(9.6, 7);
        folder.lineTo(17.6, 7);
        folder.lineTo(17.6, 16.2);
        folder.lineTo(2.4, 16.2);
        folder.closeSubpath();
        p.drawPath(folder);
        return;
    }
    case Glyph::Help: {
        g.stroke(1.5);
        p.drawEllipse(QRectF(2.2, 2.2, 15.6, 15.6));
        g.stroke(1.7);
        QPainterPath hook(QPointF(7.7, 7.8));
        hook.cubicTo(7.7, 5.5, 12.3, 5.4, 12.3, 7.9);
        hook.cubicTo(12.3, 9.7, 10, 9.9, 10, 11.7);
        p.drawPath(hook);
        g.fill();
        p.drawEllipse(QRectF(8.95, 13.25, 2.1, 2.1));
        return;
    }
    }
}

} // namespace

qreal iconDevicePixelRatio()
{
    // Without a QGuiApplication the ratio is taken as 1 and falls back to 2; 1.5 also gives 2,
    // while 3 stays 3.
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    return ratio > 2 ? ratio : 2.0;
}

QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size)
{
    const qreal ratio = iconDevicePixelRatio();
    // Size 18 at ratio 2 gives 36 device pixels a side.
    const int side = qRound(size * ratio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // A zero or negative size returns before any painter opens on the pixmap.
    if (size <= 0)
        return pixmap;

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling by size / 20 maps the grid onto the logical square: size 18 scales by 0.9, so grid
    // point 10 lands at 9.
    painter.scale(size / 20.0, size / 20.0);
    GlyphPainter steps(painter, colour);
    drawGlyph(steps, glyph);
    return pixmap;
}

} // namespace kestrun::ui
