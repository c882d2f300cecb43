/*
 * Holds the program's two colour sets and one active Theme, and builds style sheet text and small
 * widgets from it. The active theme is a function-local static that starts light and changes only
 * through detail::setActiveTheme. Every helper reads it when called, so a sheet built earlier
 * keeps the colours of its time. styled() swaps %token% words for the active colours, and the
 * label, card and inset helpers build on it or on activeTheme() directly.
 */
#include "ui/theme.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kestrun::ui {
namespace {

// A function-local static is built on first use, once, so activeTheme() works even while other
// statics are being initialised.
Theme& mutableActiveTheme()
{
    static Theme theme = lightTheme();
    return theme;
}

} // namespace

Theme lightTheme()
{
    Theme theme;
    theme.dark = false;
    theme.canvas = QStringLiteral("#FDFCFB");
    theme.card = QStringLiteral("#FFFFFF");
    theme.inset = QStringLiteral("#F8F6F2");
    theme.border = QStringLiteral("#E9E2DF");
    theme.ink = QStringLiteral("#251313");
    theme.muted = QStringLiteral("#8A7A78");
    theme.accent = QStringLiteral("#D41A24");
    theme.accentBright = QStringLiteral("#F54045");
    theme.accentDeep = QStringLiteral("#8F0A17");
    theme.accentSoft = QStringLiteral("#FDECEC");
    theme.warning = QStringLiteral("#B36A00");
    theme.warningSoft = QStringLiteral("#FFF4E0");
    theme.success = QStringLiteral("#1E8E4A");
    theme.inkSoft = QStringLiteral("#574343");
    theme.disabledText = QStringLiteral("#B3A6A4");
    theme.successMuted = QStringLiteral("#46795C");
    return theme;
}

// Only the three accent colours are shared with lightTheme(); accentSoft and every other colour
// differ.
Theme darkTheme()
{
    Theme theme;
    theme.dark = true;
    theme.canvas = QStringLiteral("#181616");
    theme.card = QStringLiteral("#252121");
    theme.inset = QStringLiteral("#2D2929");
    theme.border = QStringLiteral("#453E3E");
    theme.ink = QStringLiteral("#FFF7F5");
    theme.muted = QStringLiteral("#A99C9A");
    theme.accent = QStringLiteral("#D41A24");
    theme.accentBright = QStringLiteral("#F54045");
    theme.accentDeep = QStringLiteral("#8F0A17");
    theme.accentSoft = QStringLiteral("#3A1D1F");
    theme.warning = QStringLiteral("#E8B665");
    theme.warningSoft = QStringLiteral("#3B2A12");
    theme.success = QStringLiteral("#4FBF7B");
    theme.inkSoft = QStringLiteral("#E4D7D5");
    theme.disabledText = QStringLiteral("#6E6462");
    theme.successMuted = QStringLiteral("#A9BFB2");
    return theme;
}

const Theme& activeTheme()
{
    return mutableActiveTheme();
}

// The same object is assigned, so references held from activeTheme() stay valid and see the new
// colours.
void detail::setActiveTheme(const Theme& theme)
{
    mutableActiveTheme() = theme;
}

QString styled(QString text)
{
    const Theme& theme = activeTheme();
    // Within each family the longer name goes first, although the closing
    // percent signs already keep %accent% from matching inside %accentBright%.
    const std::pair<QLatin1String, const QString*> tokens[] = {
        { QLatin1String("%canvas%"), &theme.canvas },
        { QLatin1String("%card%"), &theme.card },
        { QLatin1String("%inset%"), &theme.inset },
        { QLatin1String("%border%"), &theme.border },
        { QLatin1String("%inkSoft%"), &theme.inkSoft },
        { QLatin1String("%ink%"), &theme.ink },
        { QLatin1String("%muted%"), &theme.muted },
        { QLatin1String("%disabledText%"), &theme.disabledText },
        { QLatin1String("%accentSoft%"), &theme.accentSoft },
        { QLatin1String("%accentBright%"), &theme.accentBright },
        { QLatin1String("%accentDeep%"), &theme.accentDeep },
        { QLatin1String("%accent%"), &theme.accent },
        { QLatin1String("%warningSoft%"), &theme.warningSoft },
        { QLatin1String("%warning%"), &theme.warning },
        { QLatin1String("%successMuted%"), &theme.successMuted },
        { QLatin1String("%success%"), &theme.success },
    };
    // Colours hold no percent signs, so a replaced colour never forms a new token;
    // "%ink%;%inkSoft%" becomes "#251313;#574343" under the light theme.
    for (const auto& [token, colour] : tokens)
        text.replace(token, *colour, Qt::CaseSensitive);
    return text;
}

// Callers pass either a token, resolved later by styled(), or a colour already resolved, as
// mutedTextStyle does.
QString detail::toneSheet(const QString& colour)
{
    return QStringLiteral("color:%1;background:transparent;border:0;").arg(colour);
}

QLabel* themedLabel(
    const QString& text, int pixelSize, QFont::Weight weight, const QString& colourToken, Qt::Alignment alignment)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Plain text shows any markup in the given text as written.
    label->setTextFormat(Qt::PlainText);
    // Vertical centring is always added to the caller's alignment.
    label->setAlignment(alignment | Qt::AlignVCenter);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    // The colour is set by style sheet, so the label keeps the theme active now.
    setLabelTone(label, colourToken);
    return label;
}

void setLabelTone(QLabel* label, const QString& colourToken)
{
    // A literal colour instead of a token passes through styled() unchanged.
    label->setStyleSheet(styled(detail::toneSheet(colourToken)));
}

QPushButton* pointingButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* transparentIcon(const QPixmap& pixmap)
{
    auto* label = new QLabel;
    label->setPixmap(pixmap);
    label->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    return label;
}

QString mutedTextStyle()
{
    return detail::toneSheet(activeTheme().muted);
}

namespace {

// boxStyle("#FFFFFF", 8) gives "background:#FFFFFF;border:1px solid " plus the border colour and
// ";border-radius:8px;".
QString boxStyle(const QString& background, int radius)
{
    return QStringLiteral("background:%1;border:1px solid %2;border-radius:%3px;")
        .arg(background, activeTheme().border, QString::number(radius));
}

} // namespace

QString cardStyle(int radius)
{
    return boxStyle(activeTheme().card, radius);
}

QString insetStyle(int radius)
{
    return boxStyle(activeTheme().inset, radius);
}

QString rgba(const QString& colour, double opacity)
{
    const QColor parsed = QColor::fromString(colour);
    // A style sheet rejects an alpha outside 0..255 and drops the whole rule.
    const long alpha = std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0);
    // rgba("#D41A24", 0.5) gives "rgba(212,26,36,128)", since 127.5 rounds to 128; an opacity of
    // 1.7 clamps to 255.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(parsed.red()).arg(parsed.green()).arg(parsed.blue()).arg(alpha);
}

QVBoxLayout* centeredColumn(QWidget* parent, int maxWidth, const QMargins& margins)
{
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(margins);
    row->setSpacing(0);
    row->addStretch(1);
    auto* inner = new QWidget;
    inner->setMaximumWidth(maxWidth);
    // A stretch of 1000 against the outer 1 and 1 lets the inner widget take nearly all spare
    // width up to maxWidth, after which the two outer stretches split what is left and centre it.
    row->addWidget(inner, 1000);
    row->addStretch(1);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

void discardLayoutItems(QLayout* layout)
{
    // takeAt(0) until it returns null empties the layout front to back.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // deleteLater keeps the widget alive until the event loop runs, so code of that widget
            // still on the stack can finish; hide() removes it from view at once.
            widget->deleteLater();
        }
        // The item is deleted at once; its widget's deletion is left to deleteLater.
        delete item;
    }
}

} // namespace kestrun::ui
