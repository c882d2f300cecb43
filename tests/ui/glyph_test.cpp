/*
 * Parameterised Google Test checks of glyphPixmap for every Glyph listed in kGlyphs, run once per
 * entry and named by its name field. Each picture is measured on a 20 by 20 grid scaled to the
 * pixmap's side, so bounds, centre and hole positions are stated in grid units whatever the size
 * or device pixel ratio. inkBox and alphaAtGrid read the rendered images. Further tests check that
 * the table matches the enumeration's size, that out-of-range values paint nothing, and that the
 * ratio is never below 2.
 */
#include "ui/glyph.h"

#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <cmath>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

struct NamedGlyph {
    Glyph glyph;
    const char* name;
};

// The coverage test compares this table's length with Help plus one, which counts on the
// enumerators running contiguously from zero with Help last.
const NamedGlyph kGlyphs[] = {
    { Glyph::Refresh, "Refresh" },
    { Glyph::Support, "Support" },
    { Glyph::Sun, "Sun" },
    { Glyph::Moon, "Moon" },
    { Glyph::Menu, "Menu" },
    { Glyph::Bolt, "Bolt" },
    { Glyph::Search, "Search" },
    { Glyph::Check, "Check" },
    { Glyph::Pending, "Pending" },
    { Glyph::ShieldAlert, "ShieldAlert" },
    { Glyph::ShieldCheck, "ShieldCheck" },
    { Glyph::AddTile, "AddTile" },
    { Glyph::Lock, "Lock" },
    { Glyph::Phone, "Phone" },
    { Glyph::Warning, "Warning" },
    { Glyph::Eye, "Eye" },
    { Glyph::EyeOff, "EyeOff" },
    { Glyph::CheckCircle, "CheckCircle" },
    { Glyph::Wrench, "Wrench" },
    { Glyph::Person, "Person" },
    { Glyph::Stack, "Stack" },
    { Glyph::Folder, "Folder" },
    { Glyph::Help, "Help" },
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const NamedGlyph& glyph, std::ostream* out)
{
    *out << glyph.name;
}

// Never below 2, matching the floor that the DevicePixelRatio test checks.
qreal expectedRatio()
{
    return std::max<qreal>(2.0, qGuiApp->devicePixelRatio());
}

// The bounding box of every pixel with any coverage, in device pixels.
QRect inkBox(const QImage& image)
{
    // Starts as a null rectangle. Uniting with each covered pixel grows it, so a blank image stays
    // null.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

int alphaAtGrid(const QImage& image, qreal gx, qreal gy)
{
    // One grid unit is a twentieth of the width. For example, a 96 px wide image has unit 4.8, so
    // grid x = 10 reads pixel 48. Truncation picks the pixel that contains the point.
    const qreal unit = image.width() / 20.0;
    return image.pixelColor(static_cast<int>(gx * unit), static_cast<int>(gy * unit)).alpha();
}

class EveryGlyph : public ::testing::TestWithParam<NamedGlyph> { };

TEST_P(EveryGlyph, PaintsACentredShapeOnATransparentSquare)
{
    const QColor colour(0x25, 0x13, 0x13);
    const qreal ratio = expectedRatio();
    for (const int size : { 14, 16, 18, 20, 24, 48 }) {
        const QPixmap pixmap = glyphPixmap(GetParam().glyph, colour, size);
        const int side = qRound(size * ratio);
        ASSERT_EQ(pixmap.size(), QSize(side, side)) << size;
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        const QImage image = pixmap.toImage();
        ASSERT_TRUE(image.hasAlphaChannel());

        const QRect box = inkBox(image);
        ASSERT_FALSE(box.isNull()) << "size " << size << " painted nothing";
        // Nothing reaches the outer grid unit: corners and edges stay clear.
        const qreal unit = side / 20.0;
        // The slack of one pixel allows for anti-aliasing. At size 48 and ratio 2 the side is 96
        // and the unit 4.8, so ink must stay within columns 3 to 92.
        EXPECT_GE(box.left(), std::floor(unit) - 1) << size;
        EXPECT_GE(box.top(), std::floor(unit) - 1) << size;
        EXPECT_LE(box.right(), side - std::floor(unit)) << size;
        EXPECT_LE(box.bottom(), side - std::floor(unit)) << size;
        // Centred on the grid within three units, and large enough to read.
        const QPointF centre = QRectF(box).center();
        EXPECT_NEAR(centre.x() / unit, 10.0, 3.0) << size;
        EXPECT_NEAR(centre.y() / unit, 10.0, 3.0) << size;
        // The longer side of the ink box must span at least 11 of the 20 units.
        EXPECT_GE(std::max(box.width(), box.height()), 11 * unit) << size;

        // The opaque pixels carry the requested colour and nothing else.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are checked, because anti-aliased edges have partial
                // alpha and blended channels.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), colour.rgb()) << x << "," << y;
                }
            }
        }
        EXPECT_GT(opaque, 0) << size;
    }
}

TEST_P(EveryGlyph, KeepsItsProportionsAcrossSizes)
{
    const QImage small = glyphPixmap(GetParam().glyph, Qt::black, 14).toImage();
    const QImage large = glyphPixmap(GetParam().glyph, Qt::black, 48).toImage();
    const QRect a = inkBox(small);
    const QRect b = inkBox(large);
    const qreal sa = small.width() / 20.0;
    const qreal sb = large.width() / 20.0;
    // In grid units the two boxes agree to within the smaller one's pixel.
    const qreal tolerance = 1.5 / sa;
    EXPECT_NEAR(a.left() / sa, b.left() / sb, tolerance);
    EXPECT_NEAR(a.top() / sa, b.top() / sb, tolerance);
    // Adding one turns the inclusive right and bottom pixels into outer edges, so they scale like
    // the left and top.
    EXPECT_NEAR((a.right() + 1) / sa, (b.right() + 1) / sb, tolerance);
    EXPECT_NEAR((a.bottom() + 1) / sa, (b.bottom() + 1) / sb, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Glyphs, EveryGlyph, ::testing::ValuesIn(kGlyphs),
    [](const ::testing::TestParamInfo<NamedGlyph>& named) { return named.param.name; });

TEST(Glyphs, TheTableCoversTheWholeEnumeration)
{
    EXPECT_EQ(std::size(kGlyphs), static_cast<std::size_t>(Glyph::Help) + 1);
}

TEST(Glyphs, AValueOutsideTheEnumerationPaintsNothing)
{
    // Values just below, just above and far above the valid range.
    for (const int raw : { -1, static_cast<int>(Glyph::Help) + 1, 999 }) {
        const QPixmap pixmap = glyphPixmap(static_cast<Glyph>(raw), Qt::red, 16);
        const int side = qRound(16 * expectedRatio());
        ASSERT_EQ(pixmap.size(), QSize(side, side));
        EXPECT_TRUE(inkBox(pixmap.toImage()).isNull()) << raw;
    }
}

// Erased marks are holes through the shape, not painted in a background colour.
TEST(Glyphs, ErasedMarksAreHolesInsideSolidShapes)
{
    // At each hole point the alpha must be 0, while a nearby solid point reads 255, so the mark is
    // cut out rather than painted over.
    const struct {
        Glyph glyph;
        const char* name;
        QPointF hole;
        QPointF solid;
    } cases[] = {
        { Glyph::ShieldAlert, "ShieldAlert bar", { 10, 8.3 }, { 6, 8 } },
        { Glyph::ShieldAlert, "ShieldAlert dot", { 10, 13.3 }, { 6, 8 } },
        { Glyph::ShieldCheck, "ShieldCheck", { 9.2, 12.1 }, { 10, 5 } },
        { Glyph::AddTile, "AddTile", { 10, 10 }, { 5, 5 } },
        { Glyph::Warning, "Warning bar", { 10, 9.5 }, { 7, 15.5 } },
        { Glyph::Warning, "Warning dot", { 10, 14.4 }, { 7, 15.5 } },
        { Glyph::CheckCircle, "CheckCircle", { 8.9, 12.7 }, { 10, 4 } },
        { Glyph::Wrench, "Wrench jaw", { 14.2, 5.8 }, { 10.85, 4.63 } },
        { Glyph::Moon, "Moon bite", { 12, 8 }, { 6, 12 } },
    };
    for (const auto& c : cases) {
        // The largest size gives the grid points enough pixels to land clearly inside the holes.
        const QImage image = glyphPixmap(c.glyph, Qt::black, 48).toImage();
        EXPECT_EQ(alphaAtGrid(image, c.hole.x(), c.hole.y()), 0) << c.name;
        EXPECT_EQ(alphaAtGrid(image, c.solid.x(), c.solid.y()), 255) << c.name;
    }
}

TEST(Glyphs, DevicePixelRatioIsTheApplicationsWhenAboveTwo)
{
    const qreal app = qGuiApp->devicePixelRatio();
    // When QT_SCALE_FACTOR is set, the application's ratio is expected to equal it.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty()) {
        EXPECT_EQ(app, scale.toDouble()) << "the scale factor reaches the application";
    }
    const QPixmap pixmap = glyphPixmap(Glyph::Check, Qt::black, 16);
    // Above 2 the pixmap follows the application's ratio. Otherwise it stays at 2, so a 16 px
    // glyph is 32 device pixels wide.
    if (app > 2) {
        EXPECT_EQ(pixmap.devicePixelRatio(), app);
        EXPECT_EQ(pixmap.width(), qRound(16 * app));
    } else {
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0) << "never below 2";
        EXPECT_EQ(pixmap.size(), QSize(32, 32));
    }
    // iconDevicePixelRatio reports the same ratio that glyphPixmap used.
    EXPECT_EQ(iconDevicePixelRatio(), pixmap.devicePixelRatio());
}

} // namespace
} // namespace kestrun::ui
