#pragma once

#include <QColor>
#include <QGraphicsEffect>

namespace kestrun::ui {

// The soft shadow under a card: a blurred rounded rectangle drawn from a
// nine-part picture made once per look, then the card itself as it is.
// Unlike a drop-shadow effect it neither renders the card into a picture nor
// blurs anything per paint, so a blinking cursor repaints only itself.
class CardShadow : public QGraphicsEffect {
    Q_OBJECT

public:
    CardShadow(const QColor& colour, QObject* parent = nullptr);

    static constexpr int kBlurRadius = 18;
    static constexpr int kOffsetY = 6;
    static constexpr int kCornerRadius = 24;

    QColor colour() const { return m_colour; }
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    QColor m_colour;
};

} // namespace kestrun::ui
