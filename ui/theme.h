#pragma once

#include <QFont>
#include <QMargins>
#include <QString>
#include <Qt>

class QLabel;
class QLayout;
class QPixmap;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kestrun::ui {

// The colours of one look of the program. Every colour is "#RRGGBB" with
// upper-case digits; screens reach them through activeTheme() or as
// lower-case tokens ("%ink%") passed through styled().
struct Theme {
    bool dark = false;
    QString canvas;
    QString card;
    QString inset;
    QString border;
    QString ink;
    QString muted;
    QString accent;
    QString accentBright;
    QString accentDeep;
    QString accentSoft;
    QString warning;
    QString warningSoft;
    QString success;
    QString inkSoft;
    QString disabledText;
    QString successMuted;
};

Theme lightTheme();
Theme darkTheme();

// The theme made active by the last applyKestrunStyle(); the light one before.
const Theme& activeTheme();

// Every lower-case colour token of the active theme replaced by its colour.
// Unknown words between percent signs and upper-case tokens stay as they are.
QString styled(QString text);

// A parentless, word-wrapped, plain-text label in the colour of a token such
// as "%ink%". A pixel size of 0 or less keeps the inherited size.
QLabel* themedLabel(
    const QString& text, int pixelSize, QFont::Weight weight, const QString& colourToken, Qt::Alignment alignment);
void setLabelTone(QLabel* label, const QString& colourToken);
// A parentless button with the pointing-hand cursor.
QPushButton* pointingButton(const QString& text);
// A parentless label that shows only the pixmap, on no background or border.
QLabel* transparentIcon(const QPixmap& pixmap);
QString mutedTextStyle();
// The box of a card, or of an inset panel, with a hairline border.
QString cardStyle(int radius);
QString insetStyle(int radius);

// "rgba(r,g,b,a)" for style sheets, the alpha being opacity (0..1) of 255.
QString rgba(const QString& colour, double opacity);

// Installs on parent a column that grows up to maxWidth and stays centred;
// returns the column's own layout for the caller to fill.
QVBoxLayout* centeredColumn(QWidget* parent, int maxWidth, const QMargins& margins);
// Empties layout: its widgets are hidden at once and deleted later.
void discardLayoutItems(QLayout* layout);

namespace detail {
void setActiveTheme(const Theme& theme);
QString toneSheet(const QString& colour);
} // namespace detail

} // namespace kestrun::ui
