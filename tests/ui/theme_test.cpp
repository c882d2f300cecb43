/*
 * Tests the theme module: the light and dark colour sets, the two token fillers (styled for
 * lower-case tokens and detail::fillSheetTokens for the application sheet), applying a theme to
 * the application, palette roles, rgba strings, small style helpers and widget builders, brand
 * font registration, and the stored dark preference. applyKestrunStyle sets process-wide state
 * (the active theme, the palette and the style sheet) that styled, activeTheme and the style
 * helpers read afterwards. So each case that depends on that state applies a theme first and does
 * not rely on what an earlier case left behind.
 */
#include "tests/support/isolated_folders.h"
#include "ui/application_style.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// Every case reaches the application through this; it assumes the test's main created a
// QApplication and not just a QCoreApplication.
QApplication& app()
{
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Kept first: CTest runs each case in a process of its own, and a whole-file
// run reaches this one before anything applies a style.
TEST(ActiveTheme, IsTheLightThemeBeforeAnyStyleIsApplied)
{
    // With no theme applied yet, activeTheme falls back to the light set, and styled uses that
    // same set.
    const Theme& theme = activeTheme();
    EXPECT_FALSE(theme.dark);
    EXPECT_EQ(theme.canvas, QStringLiteral("#FDFCFB"));
    EXPECT_EQ(theme.ink, QStringLiteral("#251313"));
    EXPECT_EQ(styled(QStringLiteral("%card%")), QStringLiteral("#FFFFFF"));
}

TEST(Themes, EveryColourIsSevenCharactersOfUpperCaseHex)
{
    // Both sets are copied into the initializer list; the inner loop walks the sixteen colour
    // fields named below, by address, so one check covers every field of both sets.
    for (const Theme& theme : { lightTheme(), darkTheme() }) {
        for (const QString* colour : { &theme.canvas, &theme.card, &theme.inset, &theme.border, &theme.ink,
                 &theme.muted, &theme.accent, &theme.accentBright, &theme.accentDeep, &theme.accentSoft, &theme.warning,
                 &theme.warningSoft, &theme.success, &theme.inkSoft, &theme.disabledText, &theme.successMuted }) {
            // Seven characters means '#' followed by six hex digits; short forms like #FFF or an
            // alpha byte fail here.
            EXPECT_EQ(colour->size(), 7) << colour->toStdString();
            EXPECT_TRUE(colour->startsWith(QLatin1Char('#')));
            // Comparing with toUpper leaves digits and '#' unchanged, so only a lower-case hex
            // letter makes this fail.
            EXPECT_EQ(*colour, colour->toUpper());
        }
    }
    EXPECT_FALSE(lightTheme().dark);
    EXPECT_TRUE(darkTheme().dark);
    // Two dark values are pinned outright, so a mix-up between fields that still passes the format
    // checks above is caught.
    EXPECT_EQ(darkTheme().card, QStringLiteral("#252121"));
    EXPECT_EQ(darkTheme().successMuted, QStringLiteral("#A9BFB2"));
    // The accent family is the brand and does not change with the theme.
    EXPECT_EQ(lightTheme().accent, darkTheme().accent);
    EXPECT_EQ(lightTheme().accentBright, darkTheme().accentBright);
    EXPECT_EQ(lightTheme().accentDeep, darkTheme().accentDeep);
}

TEST(Styled, ReplacesEveryTokenEverywhere)
{
    applyKestrunStyle(app(), false);
    // Each occurrence of a token is replaced, not only the first, and tokens can sit inside other
    // text.
    EXPECT_EQ(styled(QStringLiteral("a:%ink%;b:%ink%;c:%canvas%;")), QStringLiteral("a:#251313;b:#251313;c:#FDFCFB;"));
    // This string holds every lower-case token once, so the expected string below records the full
    // token-to-colour map of the light set in one place.
    const QString all = styled(QStringLiteral(
        "%canvas% %card% %inset% %border% %inkSoft% %ink% %muted% %disabledText% %accentSoft% %accentBright% "
        "%accentDeep% %accent% %warningSoft% %warning% %successMuted% %success%"));
    EXPECT_EQ(all,
        QStringLiteral("#FDFCFB #FFFFFF #F8F6F2 #E9E2DF #574343 #251313 #8A7A78 #B3A6A4 #FDECEC "
                       "#F54045 #8F0A17 #D41A24 #FFF4E0 #B36A00 #46795C #1E8E4A"));
}

TEST(Styled, LongerNamesNeverBreakAndShorterNamesNeverMatchInside)
{
    applyKestrunStyle(app(), false);
    // A token matches only with both percent signs, so "%accent%" cannot match inside
    // "%accentBright%": after "accent" comes "B", not "%".
    EXPECT_EQ(styled(QStringLiteral("x:%accentBright%;y:%accent%;")), QStringLiteral("x:#F54045;y:#D41A24;"));
    // Adjacent tokens with no separator still resolve one by one, because each keeps its own pair
    // of percent signs.
    EXPECT_EQ(styled(QStringLiteral("%inkSoft%%ink%%successMuted%%success%")),
        QStringLiteral("#574343#251313#46795C#1E8E4A"));
}

// Where two tokens share a percent sign the one replaced first wins; these
// texts pin the order down.
TEST(Styled, ReplacesInItsFixedOrder)
{
    // In "%card%canvas%" the middle percent sign closes %card% and also opens %canvas%; canvas is
    // replaced first and takes it, so card is left as "%card". The other pairs show inkSoft before
    // ink, ink before muted, accentSoft, accentDeep and warningSoft before their shorter names,
    // and successMuted before success.
    applyKestrunStyle(app(), false);
    const struct {
        const char16_t* input;
        const char16_t* expected;
    } cases[] = {
        { u"%canvas%card%", u"#FDFCFBcard%" },
        { u"%card%canvas%", u"%card#FDFCFB" },
        { u"%ink%inkSoft%", u"%ink#574343" },
        { u"%ink%muted%", u"#251313muted%" },
        { u"%accent%accentSoft%", u"%accent#FDECEC" },
        { u"%warning%warningSoft%", u"%warning#FFF4E0" },
        { u"%success%successMuted%", u"%success#46795C" },
        { u"%accentDeep%accent%", u"#8F0A17accent%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(styled(QString::fromUtf16(c.input)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.input).toStdString();
}

TEST(Styled, LeavesUnknownAndUpperCaseTokensAlone)
{
    // The dark theme is applied here, so the known token on the last line gives the dark ink
    // value.
    applyKestrunStyle(app(), true);
    // Upper-case, mixed-case and unknown names, a percentage and a lone percent sign all stay as
    // they are, since styled only knows exact lower-case names.
    const QString text = QStringLiteral("%CARD% %ACCENT_SOFT% %Ink% %nothing% 50% %");
    EXPECT_EQ(styled(text), text);
    EXPECT_EQ(styled(QStringLiteral("%ink%")), QStringLiteral("#FFF7F5"));
}

TEST(ApplicationSheet, ReplacesUpperCaseTokensInOrderAndLeavesLowerCaseOnes)
{
    const Theme light = lightTheme();
    // The sheet filler works only on upper-case tokens: %ink% is styled's form and stays as it is,
    // and so does %WARNING%, which this filler does not replace.
    EXPECT_EQ(detail::fillSheetTokens(QStringLiteral("%CARD%;%ink%;%ACCENT%;%ACCENT_BRIGHT%;%WARNING%"), light),
        QStringLiteral("#FFFFFF;%ink%;#D41A24;#F54045;%WARNING%"));
    // %SEGMENT% goes first, %ACCENT% after the longer accent names.
    EXPECT_EQ(detail::fillSheetTokens(QStringLiteral("%SEGMENT%CARD%"), light), QStringLiteral("#FFFFFFCARD%"));
    // %ACCENT_SOFT% is filled before %ACCENT% takes the shared percent sign, as with styled's
    // accent pair.
    EXPECT_EQ(detail::fillSheetTokens(QStringLiteral("%ACCENT%ACCENT_SOFT%"), light), QStringLiteral("%ACCENT#FDECEC"));
    // %INK% is filled before %MUTED%, so it takes the middle percent sign.
    EXPECT_EQ(detail::fillSheetTokens(QStringLiteral("%INK%MUTED%"), light), QStringLiteral("#251313MUTED%"));

    for (const Theme& theme : { lightTheme(), darkTheme() }) {
        const QString sheet = detail::applicationStyleSheet(theme);
        // Any percent sign left means a token was missed; the sheet therefore cannot hold a
        // literal percentage either.
        EXPECT_FALSE(sheet.contains(QLatin1Char('%'))) << "every token of the sheet is known";
        // A checked segment button gets the border colour in dark and the card colour in light;
        // the next case checks the same rule in rendered pixels.
        EXPECT_TRUE(sheet.contains(
            QStringLiteral("QPushButton#segment:checked{background:%1;").arg(theme.dark ? theme.border : theme.card)));
    }
}

TEST(ApplyKestrunStyle, SetsFusionThePaletteAndTheSheet)
{
    // After a dark apply, the application's sheet must equal the dark sheet built by
    // detail::applicationStyleSheet.
    applyKestrunStyle(app(), true);
    EXPECT_TRUE(activeTheme().dark);
    EXPECT_EQ(app().styleSheet(), detail::applicationStyleSheet(darkTheme()));
    // The sheet wraps the style; without it the base style shows.
    app().setStyleSheet(QString());
    // Clearing the sheet shows the base style underneath, which applyKestrunStyle set to Fusion.
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));

    applyKestrunStyle(app(), false);
    EXPECT_FALSE(activeTheme().dark);
    EXPECT_EQ(app().styleSheet(), detail::applicationStyleSheet(lightTheme()));
    // The light window colour is the canvas #FDFCFB, parsed into a QColor.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xFD, 0xFC, 0xFB));
}

TEST(ApplyKestrunStyle, CheckedSegmentTakesBorderInDarkAndCardInLight)
{
    // Each pass applies one theme, renders the button off-screen with grab and samples the pixel
    // at half its width and three quarters of its height.
    for (const bool dark : { true, false }) {
        applyKestrunStyle(app(), dark);
        QWidget window;
        auto* segment = new QPushButton(QStringLiteral("Сегмент"), &window);
        segment->setObjectName(QStringLiteral("segment"));
        segment->setCheckable(true);
        segment->setChecked(true);
        segment->resize(120, 32);
        window.resize(140, 40);
        const QImage image = segment->grab().toImage();
        const QColor centre = image.pixelColor(image.width() / 2, 3 * image.height() / 4);
        const QString expected = dark ? darkTheme().border : lightTheme().card;
        EXPECT_EQ(centre, QColor::fromString(expected)) << (dark ? "dark" : "light");
    }
}

TEST(Palette, RolesOfBothThemes)
{
    for (const Theme& theme : { lightTheme(), darkTheme() }) {
        // detail::paletteFor builds the palette straight from a Theme, without applying anything
        // to the application.
        const QPalette p = detail::paletteFor(theme);
        const auto c = [](const QString& v) { return QColor::fromString(v); };
        // Active and Inactive groups are expected to be identical; Disabled is checked on its own
        // after this loop.
        for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            EXPECT_EQ(p.color(group, QPalette::Window), c(theme.canvas));
            for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                     QPalette::ToolTipText, QPalette::HighlightedText })
                EXPECT_EQ(p.color(group, role), c(theme.ink)) << role;
            for (const QPalette::ColorRole role : { QPalette::Base, QPalette::Button, QPalette::ToolTipBase })
                EXPECT_EQ(p.color(group, role), c(theme.card)) << role;
            EXPECT_EQ(p.color(group, QPalette::AlternateBase), c(theme.inset));
            EXPECT_EQ(p.color(group, QPalette::Midlight), c(theme.inset));
            EXPECT_EQ(p.color(group, QPalette::Mid), c(theme.border));
            // Light is the card colour passed through lighter(104), and Dark is the border colour
            // passed through darker(120).
            EXPECT_EQ(p.color(group, QPalette::Light), c(theme.card).lighter(104));
            EXPECT_EQ(p.color(group, QPalette::Dark), c(theme.border).darker(120));
            // Shadow is the same translucent black, alpha 30, in both themes.
            EXPECT_EQ(p.color(group, QPalette::Shadow), QColor(0, 0, 0, 30));
            EXPECT_EQ(p.color(group, QPalette::BrightText), c(theme.accentBright));
            EXPECT_EQ(p.color(group, QPalette::Highlight), c(theme.accentSoft));
            EXPECT_EQ(p.color(group, QPalette::Link), c(theme.accent));
            EXPECT_EQ(p.color(group, QPalette::LinkVisited), c(theme.accentDeep));
            EXPECT_EQ(p.color(group, QPalette::PlaceholderText), c(theme.muted));
        }
        // In the Disabled group, text roles fall back to muted and fill roles to inset, while
        // Window stays canvas.
        for (const QPalette::ColorRole role :
            { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText })
            EXPECT_EQ(p.color(QPalette::Disabled, role), c(theme.muted)) << role;
        for (const QPalette::ColorRole role : { QPalette::Button, QPalette::Base, QPalette::Highlight })
            EXPECT_EQ(p.color(QPalette::Disabled, role), c(theme.inset)) << role;
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Window), c(theme.canvas));
    }
    // Light is the card made lighter: white stays white, the dark card does not.
    EXPECT_EQ(detail::paletteFor(lightTheme()).color(QPalette::Light), QColor(Qt::white));
    EXPECT_NE(detail::paletteFor(darkTheme()).color(QPalette::Light), QColor::fromString(darkTheme().card));
}

TEST(Rgba, RoundsTheAlphaHalfAwayFromZero)
{
    const QString accent = QStringLiteral("#D41A24");
    // The alpha byte is opacity × 255 rounded half away from zero, so 0.12 × 255 = 30.6 gives 31.
    EXPECT_EQ(rgba(accent, 0.12), QStringLiteral("rgba(212,26,36,31)"));
    EXPECT_EQ(rgba(accent, 1.0), QStringLiteral("rgba(212,26,36,255)"));
    EXPECT_EQ(rgba(accent, 0.0), QStringLiteral("rgba(212,26,36,0)"));
    EXPECT_EQ(rgba(accent, 0.5), QStringLiteral("rgba(212,26,36,128)")) << "127.5 rounds up";
    EXPECT_EQ(rgba(accent, 0.3), QStringLiteral("rgba(212,26,36,77)")) << "76.5 rounds up";
    EXPECT_EQ(rgba(accent, 0.1), QStringLiteral("rgba(212,26,36,26)")) << "25.5 rounds up";
    // 0.06 × 255 = 15.3 gives 15.
    EXPECT_EQ(rgba(QStringLiteral("#FFF7F5"), 0.06), QStringLiteral("rgba(255,247,245,15)"));
    // A string that does not parse as a colour gives black, and the alpha is computed as usual.
    EXPECT_EQ(rgba(QStringLiteral("not a colour"), 0.12), QStringLiteral("rgba(0,0,0,31)"));
    // Opacity is clamped to the range 0 to 255 after scaling, so 1.7 gives 255 and the negative
    // value below gives 0.
    EXPECT_EQ(rgba(accent, 1.7), QStringLiteral("rgba(212,26,36,255)")) << "a sheet refuses alpha over 255";
    EXPECT_EQ(rgba(accent, -0.2), QStringLiteral("rgba(212,26,36,0)"));
}

TEST(SmallStyles, InsetAndMutedFollowTheActiveTheme)
{
    applyKestrunStyle(app(), false);
    // insetStyle(radius) combines the inset background, a one-pixel border in the border colour
    // and the given corner radius, all taken from the theme applied last.
    EXPECT_EQ(insetStyle(12), QStringLiteral("background:#F8F6F2;border:1px solid #E9E2DF;border-radius:12px;"));
    EXPECT_EQ(mutedTextStyle(), QStringLiteral("color:#8A7A78;background:transparent;border:0;"));
    applyKestrunStyle(app(), true);
    EXPECT_EQ(insetStyle(6), QStringLiteral("background:#2D2929;border:1px solid #453E3E;border-radius:6px;"));
    EXPECT_EQ(mutedTextStyle(), QStringLiteral("color:#A99C9A;background:transparent;border:0;"));
}

TEST(ThemedLabel, KeepsInheritedSizeForZeroAndCentresVertically)
{
    applyKestrunStyle(app(), false);
    QLabel reference;
    const QFont inherited = reference.font();

    // A size of 0 keeps the inherited font size. The label has no parent, so the caller owns it.
    std::unique_ptr<QLabel> label(
        themedLabel(QStringLiteral("<b>Текст</b>"), 0, QFont::DemiBold, QStringLiteral("%muted%"), Qt::AlignLeft));
    EXPECT_EQ(label->parent(), nullptr);
    EXPECT_TRUE(label->wordWrap());
    // The label is set to plain text, so "<b>" shows literally instead of making the text bold.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Vertical centring is added to whatever horizontal alignment is passed in.
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(label->font().pixelSize(), inherited.pixelSize());
    EXPECT_EQ(label->font().pointSizeF(), inherited.pointSizeF());
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);
    // The tone token goes through styled into the same sheet that mutedTextStyle produces.
    EXPECT_EQ(label->styleSheet(), QStringLiteral("color:#8A7A78;background:transparent;border:0;"));

    std::unique_ptr<QLabel> sized(
        themedLabel(QStringLiteral("x"), 22, QFont::Bold, QStringLiteral("%accent%"), Qt::AlignHCenter));
    EXPECT_EQ(sized->font().pixelSize(), 22);
    EXPECT_EQ(sized->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

    // setLabelTone replaces the colour in the label's sheet and keeps the other declarations.
    setLabelTone(sized.get(), QStringLiteral("%success%"));
    EXPECT_EQ(sized->styleSheet(), QStringLiteral("color:#1E8E4A;background:transparent;border:0;"));
}

TEST(CenteredColumn, GrowsToItsMaximumAndStaysCentred)
{
    QWidget host;
    // The host gets a horizontal row with the given margins and no spacing; the returned column
    // sits inside an inner widget and has zero margins of its own.
    QVBoxLayout* column = centeredColumn(&host, 300, QMargins(10, 5, 10, 5));
    auto* content = new QWidget;
    content->setMinimumHeight(20);
    column->addWidget(content);
    EXPECT_EQ(column->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* row = qobject_cast<QHBoxLayout*>(host.layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spacing(), 0);
    EXPECT_EQ(row->contentsMargins(), QMargins(10, 5, 10, 5));

    host.resize(1000, 100);
    host.show();
    QCoreApplication::processEvents();
    QWidget* inner = content->parentWidget();
    EXPECT_EQ(inner->width(), 300);
    // The row is 1000 − 10 − 10 = 980 wide, the column is capped at 300, and centring puts it at
    // 10 + (980 − 300) / 2 = 350.
    EXPECT_EQ(inner->x(), 10 + (980 - 300) / 2);

    host.resize(200, 100);
    QCoreApplication::processEvents();
    // At a host width of 200 the row is 200 − 20 = 180, which is below the cap, so the column
    // takes all of it.
    EXPECT_EQ(inner->width(), 180) << "narrower than the maximum, the column fills the row";
}

TEST(BrandFont, IsRegisteredOnceAndUsedByTheApplicationAndTheWordmark)
{
    if (!QFile::exists(QStringLiteral(":/brand/Onest.ttf")))
        GTEST_SKIP() << "built without the Onest font";

    // Style is applied three times to show that repeated calls do not register the font files
    // again.
    applyKestrunStyle(app(), false);
    applyKestrunStyle(app(), true);
    const QFont wordmark = brandWordmarkFont(28);
    applyKestrunStyle(app(), false);

    const QString family = detail::brandFontFamily();
    EXPECT_EQ(family, QStringLiteral("Onest"));
    const QStringList cuts = QDir(QStringLiteral(":/brand")).entryList({ QStringLiteral("Onest*.ttf") });
    // Application font ids count up from 0: one id per cut means one registration.
    int registered = 0;
    // Ids 0 to 63 are probed, and an id that returns families counts as one registered file.
    for (int id = 0; id < 64; ++id)
        registered += QFontDatabase::applicationFontFamilies(id).isEmpty() ? 0 : 1;
    EXPECT_EQ(registered, cuts.size());

    // The application font and the wordmark font both list the brand family first, followed by
    // different fallback families.
    EXPECT_EQ(QApplication::font().families(),
        QStringList({ family, QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji") }));
    EXPECT_EQ(wordmark.families(), QStringList({ family, QStringLiteral("Segoe UI"), QStringLiteral("Arial") }));
    EXPECT_EQ(wordmark.pixelSize(), 28);
    EXPECT_EQ(wordmark.weight(), QFont::Black);
    // QFontInfo reports the font actually matched, so this proves the brand family resolved and
    // not a fallback.
    EXPECT_EQ(QFontInfo(wordmark).family(), family);
    EXPECT_EQ(QFontInfo(wordmark).weight(), QFont::Black) << "the heavy cut is there, not a thickened regular";
    EXPECT_FALSE(activeTheme().dark) << "the last call wins";
}

TEST(StoredDarkPreference, ReadsOnlyAStoredYes)
{
    test::IsolatedFolders folders;
    // User-scope native settings are pointed at an isolated folder and cleared, so only the values
    // written here are read.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folders.roaming()));
    QSettings settings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    settings.clear();
    settings.sync();
    EXPECT_FALSE(storedDarkPreference()) << "absent";

    const struct {
        QVariant value;
        bool expected;
    } cases[] = {
        { true, true },
        { false, false },
        { QStringLiteral("true"), true },
        { QStringLiteral("false"), false },
        { 1, true },
        { 0, false },
        { QStringLiteral("1"), true },
        { QStringLiteral("maybe"), false },
        { QString(), false },
        { QStringLiteral("TRUE"), true },
    };
    // Only a boolean true, 1, and the strings "true", "TRUE" and "1" count as yes; any other
    // stored value, or none at all, reads as no.
    for (const auto& c : cases) {
        settings.setValue(QStringLiteral("appearance/dark"), c.value);
        settings.sync();
        EXPECT_EQ(storedDarkPreference(), c.expected) << c.value.toString().toStdString();
    }
}

} // namespace
} // namespace kestrun::ui
