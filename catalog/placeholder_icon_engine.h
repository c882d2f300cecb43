#pragma once

#include <QIconEngine>
#include <QString>
#include <string>

namespace kestrun::ui {

// The placeholder of an app without an icon, painted only when a view asks,
// at the size and pixel ratio it asks: a table of many thousands of apps
// then holds a name and a seed per row instead of a picture. The few
// distinct pictures (a hue, an initial, a size) live in the pixmap cache.
// A selected row shows it as it is, not tinted.
class PlaceholderIconEngine : public QIconEngine {
public:
    PlaceholderIconEngine(QString name, std::string seed);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QString key() const override;
    QIconEngine* clone() const override;
    bool isNull() override;

private:
    QString m_name;
    std::string m_seed;
};

} // namespace kestrun::ui
