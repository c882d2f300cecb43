// Linked without the resource bundle: the brand font and image are missing.

#include "ui/application_style.h"
#include "ui/dashboard_widgets.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

TEST(WithoutBrandFont, ApplicationFontKeepsItsFamiliesAndTheWordmarkGetsNone)
{
    // The test rests on the resource bundle being absent, so the assertion stops it early if the
    // brand font was linked in after all.
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/brand/Onest.ttf")));
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    const QStringList before = QApplication::font().families();
    const QString defaultFamily = QFont().family();

    applyKestrunStyle(app, true);
    // Applying the style twice, dark then light, shows that a repeated application leaves the
    // application font alone as well.
    applyKestrunStyle(app, false);
    EXPECT_TRUE(detail::brandFontFamily().isEmpty());
    EXPECT_EQ(QApplication::font().families(), before);
    EXPECT_FALSE(app.styleSheet().isEmpty()) << "the rest of the style still applies";
    // Application font ids start at 0, so an empty family list for id 0 means no font was ever
    // added to the database.
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(0).isEmpty()) << "nothing was registered";

    const QFont wordmark = brandWordmarkFont(28);
    EXPECT_EQ(wordmark.family(), defaultFamily);
    EXPECT_EQ(wordmark.pixelSize(), 28);
    EXPECT_EQ(wordmark.weight(), QFont::Black);
    // The family is never set, so it stays unresolved and the wordmark takes the family of
    // whatever it is merged with.
    EXPECT_FALSE(wordmark.resolveMask() & QFont::FamiliesResolved);
}

TEST(WithoutBrandImage, BrandMarkIsThePaintedFruitAtTheRequestedSize)
{
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/brand/KestrunApple.png")));
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    applyKestrunStyle(app, false);
    const QPixmap mark = brandMark(48);
    EXPECT_EQ(mark.size(), QSize(48, 48));
    EXPECT_EQ(mark.devicePixelRatio(), 1.0);
    const QImage image = mark.toImage();
    // Both opposite corners are fully transparent, so the fruit is painted inside the square and
    // not on a filled background.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(47, 47).alpha(), 0);
    const QColor body = image.pixelColor(24, 34);
    EXPECT_EQ(body.alpha(), 255);
    EXPECT_GT(body.red(), 3 * body.green()) << "the body is in the accent colours";
    const QColor leaf = image.pixelColor(33, 7);
    EXPECT_GT(leaf.green(), leaf.red());
}

} // namespace
} // namespace kestrun::ui
