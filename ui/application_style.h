#pragma once

#include "ui/theme.h"

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace kestrun::ui {

// Makes the light or dark theme active and styles the whole application:
// the Fusion style, the brand font, the palette and the application-wide
// style sheet. May run again at any time; widgets built before keep the
// colours they were built with.
void applyKestrunStyle(QApplication& app, bool dark);

// The font of the product name: the brand family at its heaviest weight.
QFont brandWordmarkFont(int pixelSize);

// The light or dark choice stored under "appearance/dark"; false when absent.
bool storedDarkPreference();

namespace detail {
// The family registered from the embedded brand font, registering it on the
// first call; empty when the font is missing or unreadable.
QString brandFontFamily();
QPalette paletteFor(const Theme& theme);
// The application style sheet with its upper-case tokens filled from theme.
QString applicationStyleSheet(const Theme& theme);
QString fillSheetTokens(QString sheet, const Theme& theme);
} // namespace detail

} // namespace kestrun::ui
