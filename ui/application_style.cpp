/*
 * Sets up the application's look: the Fusion style, a brand font registered from resources on
 * first use, and a palette and style sheet built from the active Theme. The sheet is one constant
 * with %NAME% tokens that fillSheetTokens replaces with the theme's colour strings on every build,
 * so the same text serves both light and dark themes. applyKestrunStyle must pick the theme with
 * setActiveTheme before it reads activeTheme(), and it sets the palette before the sheet. The
 * stored dark preference is read from native user-scope settings under the key appearance/dark.
 */
#include "ui/application_style.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFontDatabase>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>

namespace kestrun::ui {
namespace {

// The looks screens pick by object name or by the properties tone, invalid
// and compact. Upper-case tokens are filled from the theme when applied.
const char16_t* const kApplicationSheet
    = u"QPushButton{background:%CARD%;color:%INK%;border:1px solid %BORDER%;border-radius:13px;"
      u"padding:7px 14px;min-height:20px;}"
      u"QPushButton:hover{background:%INSET%;}"
      u"QPushButton:pressed{background:%INSET%;}"
      u"QPushButton:focus{border-color:%ACCENT%;}"
      u"QPushButton:disabled{background:%INSET%;color:%MUTED%;border-color:%BORDER%;}"
      // Accent: the main action of a screen.
      u"QPushButton#accent,QPushButton[tone=\"accent\"]{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
      u"stop:0 %ACCENT_BRIGHT%,stop:1 %ACCENT%);color:#FFFFFF;border:0;border-radius:13px;padding:8px 18px;"
      u"font-weight:600;}"
      u"QPushButton#accent:hover,QPushButton[tone=\"accent\"]:hover{background:qlineargradient(x1:0,y1:0,x2:1,"
      u"y2:1,stop:0 %ACCENT%,stop:1 %ACCENT_DEEP%);}"
      u"QPushButton#accent:disabled,QPushButton[tone=\"accent\"]:disabled{background:%INSET%;color:%MUTED%;}"
      u"QPushButton[tone=\"hero\"]{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %ACCENT_DEEP%,"
      u"stop:0.5 %ACCENT%,stop:1 %ACCENT_BRIGHT%);color:#FFFFFF;border:0;border-radius:14px;padding:13px 18px;"
      u"font-weight:700;font-size:15px;}"
      u"QPushButton[tone=\"hero\"]:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %ACCENT_DEEP%,"
      u"stop:1 %ACCENT%);}"
      u"QPushButton[tone=\"hero\"]:disabled{background:%INSET%;color:%MUTED%;}"
      u"QPushButton[tone=\"deep\"]{background:%ACCENT_DEEP%;color:#FFFFFF;border:0;border-radius:12px;"
      u"padding:9px 16px;font-weight:600;}"
      u"QPushButton[tone=\"deep\"]:hover{background:%ACCENT%;}"
      u"QPushButton[tone=\"deep\"]:disabled{background:%INSET%;color:%MUTED%;}"
      u"QPushButton[tone=\"danger\"]{background:%CARD%;color:%ACCENT%;border:1px solid %ACCENT%;"
      u"border-radius:13px;padding:8px 16px;font-weight:600;}"
      u"QPushButton[tone=\"danger\"]:hover{background:%ACCENT_SOFT%;}"
      u"QPushButton[tone=\"danger\"]:disabled{background:%INSET%;color:%MUTED%;border-color:%BORDER%;}"
      // Round icon buttons of the header.
      u"QPushButton#round{background:%CARD%;border:1px solid %BORDER%;border-radius:20px;min-width:40px;"
      u"max-width:40px;min-height:40px;max-height:40px;padding:0;}"
      u"QPushButton#round:hover{background:%INSET%;}"
      u"QPushButton#round:disabled{background:%CARD%;}"
      u"QPushButton#round::menu-indicator{image:none;width:0px;}"
      u"QPushButton#roundAccent{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %ACCENT_BRIGHT%,"
      u"stop:1 %ACCENT%);color:#FFFFFF;border:0;border-radius:20px;min-width:40px;max-width:40px;"
      u"min-height:40px;max-height:40px;padding:0;font-weight:600;}"
      u"QPushButton#roundAccent:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %ACCENT%,"
      u"stop:1 %ACCENT_DEEP%);}"
      u"QPushButton#chip{background:%INSET%;color:%INK%;border:1px solid %BORDER%;border-radius:14px;"
      u"padding:6px 14px;font-weight:600;}"
      u"QPushButton#chip:hover{background:%CARD%;}"
      u"QPushButton#chip:checked{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %ACCENT_BRIGHT%,"
      u"stop:1 %ACCENT%);color:#FFFFFF;border:0;}"
      u"QPushButton#rowAction{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %ACCENT_BRIGHT%,"
      u"stop:1 %ACCENT%);color:#FFFFFF;border:0;border-radius:13px;min-height:26px;max-height:26px;"
      u"padding:0px 16px;font-weight:700;}"
      u"QPushButton#rowAction:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %ACCENT%,"
      u"stop:1 %ACCENT_DEEP%);color:#FFFFFF;}"
      u"QPushButton#rowAction:pressed{background:%ACCENT_DEEP%;color:#FFFFFF;}"
      u"QPushButton#rowAction:disabled{background:%INSET%;color:%MUTED%;}"
      // Segmented switch: a track holding checkable segment buttons.
      u"QFrame#segmentTrack{background:%INSET%;border:1px solid %BORDER%;border-radius:10px;}"
      u"QPushButton#segment{background:transparent;color:%INK%;border:1px solid transparent;border-radius:8px;"
      u"padding:5px 16px;font-weight:500;}"
      u"QPushButton#segment:hover{color:%ACCENT%;}"
      u"QPushButton#segment:checked{background:%SEGMENT%;color:%INK%;border:1px solid %BORDER%;"
      u"font-weight:600;}"
      u"QPushButton#segment[compact=\"true\"]{padding:5px 10px;}"
      u"QPushButton#link{background:transparent;color:%ACCENT%;border:0;padding:4px 2px;font-weight:700;"
      u"font-size:12px;min-height:0;}"
      u"QPushButton#link:hover{color:%ACCENT_BRIGHT%;}"
      u"QPushButton#link:disabled{color:%MUTED%;}"
      u"QPushButton#pill{background:%ACCENT_SOFT%;color:%ACCENT%;border:0;border-radius:15px;padding:8px 14px;"
      u"font-weight:700;font-size:12px;}"
      u"QPushButton#pill:hover{background:%ACCENT%;color:#FFFFFF;}"
      u"QMenu{background:%CARD%;color:%INK%;border:1px solid %BORDER%;border-radius:10px;padding:6px;}"
      u"QMenu::item{padding:7px 22px 7px 14px;border-radius:6px;}"
      u"QMenu::item:selected{background:%ACCENT_SOFT%;color:%INK%;}"
      u"QMenu::item:disabled{color:%MUTED%;}"
      u"QMenu::separator{height:1px;background:%BORDER%;margin:5px 8px;}"
      u"QLineEdit{background:%INSET%;color:%INK%;border:1px solid %BORDER%;border-radius:12px;padding:8px 12px;"
      u"min-height:20px;}"
      u"QLineEdit:focus{border-color:%ACCENT%;}"
      u"QLineEdit:disabled{background:%INSET%;color:%MUTED%;}"
      u"QLineEdit[invalid=\"true\"]{border:1px solid %ACCENT%;background:%ACCENT_SOFT%;}"
      u"QLineEdit#search{background:%INSET%;border:1px solid transparent;border-radius:13px;padding:0 8px;"
      u"min-height:40px;}"
      u"QLineEdit#search:focus{border-color:%ACCENT%;}"
      u"QTableView{background:transparent;color:%INK%;border:0;gridline-color:transparent;"
      u"selection-background-color:%ACCENT_SOFT%;selection-color:%INK%;outline:0;}"
      u"QTableView::item{border:0;border-bottom:1px solid %BORDER%;padding:8px 10px;}"
      u"QTableView::item:hover{background:%INSET%;}"
      u"QTableView::item:selected{background:%ACCENT_SOFT%;color:%INK%;}"
      u"QHeaderView::section{background:transparent;color:%MUTED%;padding:6px 10px;border:0;"
      u"border-bottom:1px solid %BORDER%;font-weight:600;}"
      u"QTableCornerButton::section{background:transparent;border:0;}"
      u"QScrollBar:vertical{background:transparent;width:10px;margin:2px;}"
      u"QScrollBar::handle:vertical{background:%BORDER%;border-radius:5px;min-height:32px;}"
      u"QScrollBar::handle:vertical:hover{background:%MUTED%;}"
      u"QScrollBar:horizontal{background:transparent;height:10px;margin:2px;}"
      u"QScrollBar::handle:horizontal{background:%BORDER%;border-radius:5px;min-width:32px;}"
      u"QScrollBar::add-line,QScrollBar::sub-line{height:0;width:0;}"
      u"QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"
      u"QToolTip{background:%CARD%;color:%INK%;border:1px solid %BORDER%;padding:6px 8px;}";

// `registered` records that registration was tried, not that it worked; `family` stays empty when
// it failed.
struct BrandFont {
    bool registered = false;
    QString family;
};

// A function-local static, created on the first call and shared by every later caller.
BrandFont& brandFont()
{
    static BrandFont font;
    return font;
}

// Registers ":/brand/Onest.ttf" and, under the same family, the heavier cuts
// shipped beside it, so that bold text uses real glyphs rather than ones
// thickened on the fly.
QString registerBrandFont()
{
    // Qt returns -1 when the resource cannot be loaded; the empty result then tells every caller
    // to keep its default fonts.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/brand/Onest.ttf"));
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return {};
    const QDir brand(QStringLiteral(":/brand"));
    // Only files named Onest-*.ttf are added, in name order. A cut that fails to load is skipped
    // and does not change the family that is returned.
    const QStringList cuts = brand.entryList({ QStringLiteral("Onest-*.ttf") }, QDir::Files, QDir::Name);
    for (const QString& cut : cuts)
        QFontDatabase::addApplicationFont(brand.filePath(cut));
    // The family comes from the regular file alone, so the extra cuts can never change which name
    // callers ask for.
    return families.first();
}

} // namespace

// Registration runs at most once, because `registered` is set before the attempt. A failed attempt
// is also cached as an empty family, which callers test with isEmpty.
QString detail::brandFontFamily()
{
    BrandFont& font = brandFont();
    if (!font.registered) {
        font.registered = true;
        font.family = registerBrandFont();
    }
    return font.family;
}

// Colours come from the theme's strings via QColor::fromString. Text roles get ink, surfaces get
// card and secondary surfaces get inset. lighter(104) raises a colour's value by 4% and
// darker(120) divides it by 1.2.
QPalette detail::paletteFor(const Theme& theme)
{
    const QColor canvas = QColor::fromString(theme.canvas);
    const QColor card = QColor::fromString(theme.card);
    const QColor inset = QColor::fromString(theme.inset);
    const QColor border = QColor::fromString(theme.border);
    const QColor ink = QColor::fromString(theme.ink);
    const QColor muted = QColor::fromString(theme.muted);

    QPalette palette;
    palette.setColor(QPalette::Window, canvas);
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
             QPalette::ToolTipText, QPalette::HighlightedText })
        palette.setColor(role, ink);
    for (const QPalette::ColorRole role : { QPalette::Base, QPalette::Button, QPalette::ToolTipBase })
        palette.setColor(role, card);
    palette.setColor(QPalette::AlternateBase, inset);
    palette.setColor(QPalette::Midlight, inset);
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Light, card.lighter(104));
    palette.setColor(QPalette::Dark, border.darker(120));
    // An alpha of 30 out of 255 gives a black at about 12% opacity.
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 30));
    palette.setColor(QPalette::BrightText, QColor::fromString(theme.accentBright));
    palette.setColor(QPalette::Highlight, QColor::fromString(theme.accentSoft));
    palette.setColor(QPalette::Link, QColor::fromString(theme.accent));
    palette.setColor(QPalette::LinkVisited, QColor::fromString(theme.accentDeep));
    palette.setColor(QPalette::PlaceholderText, muted);
    // The calls above without a group set every colour group, so these calls must come after them
    // to override the Disabled group only; in the other order, disabled text would show in ink.
    for (const QPalette::ColorRole role :
        { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText })
        palette.setColor(QPalette::Disabled, role, muted);
    for (const QPalette::ColorRole role : { QPalette::Button, QPalette::Base, QPalette::Highlight })
        palette.setColor(QPalette::Disabled, role, inset);
    return palette;
}

QString detail::fillSheetTokens(QString sheet, const Theme& theme)
{
    // Order matters only where tokens could overlap; the longer accent
    // names go before %ACCENT%.
    const std::pair<QLatin1String, const QString*> tokens[] = {
        { QLatin1String("%SEGMENT%"), theme.dark ? &theme.border : &theme.card },
        { QLatin1String("%CARD%"), &theme.card },
        { QLatin1String("%INSET%"), &theme.inset },
        { QLatin1String("%BORDER%"), &theme.border },
        { QLatin1String("%INK%"), &theme.ink },
        { QLatin1String("%MUTED%"), &theme.muted },
        { QLatin1String("%ACCENT_SOFT%"), &theme.accentSoft },
        { QLatin1String("%ACCENT_BRIGHT%"), &theme.accentBright },
        { QLatin1String("%ACCENT_DEEP%"), &theme.accentDeep },
        { QLatin1String("%ACCENT%"), &theme.accent },
    };
    // Matching is case-sensitive, so only the upper-case token spellings used in the sheet are
    // filled.
    for (const auto& [token, colour] : tokens)
        sheet.replace(token, *colour, Qt::CaseSensitive);
    return sheet;
}

// Copies the UTF-16 constant into a new QString on each call, so the constant is never changed and
// can be filled again for the other theme.
QString detail::applicationStyleSheet(const Theme& theme)
{
    return fillSheetTokens(QString::fromUtf16(kApplicationSheet), theme);
}

// If the Fusion style cannot be created, the current style stays. QApplication takes ownership of
// a style passed to setStyle. When no brand family was registered, the application font is left as
// it is.
void applyKestrunStyle(QApplication& app, bool dark)
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);

    const QString family = detail::brandFontFamily();
    if (!family.isEmpty()) {
        QFont font = QApplication::font();
        // The Segoe families come after the brand family as fallbacks, so glyphs the brand font
        // lacks, such as emoji, are drawn from them.
        font.setFamilies({ family, QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji") });
#ifndef Q_OS_WIN
        // FreeType's vertical hinting closes the gap above the stem of "i" in
        // the semibold cut at small sizes ("iPhone" reads "IPhone"). DirectWrite
        // does not do that, and unhinted text there is only softer.
        font.setHintingPreference(QFont::PreferNoHinting);
#endif
        QApplication::setFont(font);
    }

    // The palette is set before the style sheet; sheet rules then take precedence for the widgets
    // they match, and the palette covers everything else.
    detail::setActiveTheme(dark ? darkTheme() : lightTheme());
    const Theme& theme = activeTheme();
    QApplication::setPalette(detail::paletteFor(theme));
    app.setStyleSheet(detail::applicationStyleSheet(theme));
}

// Asks for the Black weight at a fixed pixel size. Without the brand family, the font uses Qt's
// default family at that weight.
QFont brandWordmarkFont(int pixelSize)
{
    QFont font;
    const QString family = detail::brandFontFamily();
    if (!family.isEmpty())
        font.setFamilies({ family, QStringLiteral("Segoe UI"), QStringLiteral("Arial") });
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Black);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    // On Qt 6.7 and later, a brand family also gets its variable weight axis set to 850. Older Qt
    // keeps the plain Black weight.
    if (!family.isEmpty())
        font.setVariableAxis(QFont::Tag("wght"), 850);
#endif
    return font;
}

// Settings are read from the "Kestrun" organisation and application in native user scope. A
// missing key gives an invalid QVariant, which goes through the default branch as empty text and
// yields false.
bool storedDarkPreference()
{
    const QSettings settings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    const QVariant value = settings.value(QStringLiteral("appearance/dark"));
    // QVariant would read any other text as true; only a real yes counts.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Any non-zero integer counts as dark, so a stored integer 2 gives true.
        return value.toLongLong() != 0;
    default:
        break;
    }
    // Text is trimmed and compared without case, so " True " and "1" give true, while "yes" or the
    // text "2" give false.
    const QString text = value.toString().trimmed();
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

} // namespace kestrun::ui
