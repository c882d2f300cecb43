#pragma once

#include <QPixmap>
#include <QString>

class QFrame;

// Small builders of the install progress screen.
namespace kestrun::ui::detail {

// A 58 px square stand-in for an app icon: the first letter of the name on
// the accent gradient.
QPixmap letterTile(const QString& text);
// The letter the tile shows: the trimmed name's first character upper-cased,
// or "•" when there is none or it lies outside the Basic Multilingual Plane.
QString tileLetter(const QString& text);
// A card in the colours of the theme active now.
QFrame* makeCard(const QString& objectName);

} // namespace kestrun::ui::detail
