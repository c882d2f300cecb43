#pragma once

#include "ui/glyph.h"

#include <QList>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kestrun::ui {

// Builders of the dashboard's recurring pieces. Each returns a new parentless
// widget coloured from the active theme at the time of the call; labels show
// their text as plain text.
QLabel* makeTitle(const QString& text, int pointIncrease);
QLabel* makeMuted(const QString& text);
QFrame* makeCard();
QPushButton* makeRoundButton(Glyph glyph, const QString& toolTip);
QTableWidget* makeTable(const QList<QString>& headers);

// A tool tip that shows outside text as it is: Qt takes a tip that looks
// like markup for markup, so such text is escaped.
QString plainToolTip(const QString& text);

// The phone of the device panel, 92 by 190 logical pixels: lit while a
// device is connected, dark with a cable sign otherwise.
QPixmap phoneGlyph(bool lit);

// The brand image at size logical pixels, or a painted mark when the image
// is not among the resources.
QPixmap brandMark(int size);

} // namespace kestrun::ui
