/*
 * Maps the device card's state to a picture, a status line and hint texts, and draws the set-top
 * box picture with QPainter. deviceCardLook tests its cases in a fixed order and the first match
 * wins: a connected device, then the set-top box flags, then trust, then nothing connected.
 * devicePicture uses the look's picture and lit flag to choose between the set-top box drawing and
 * the phone glyph. The remaining functions build titles, detail lines and a cached list of
 * headlines.
 */
#include "app/device_card.h"

#include "account/ipatool_advice.h"
#include "ui/dashboard_widgets.h"
#include "ui/glyph.h"
#include "ui/theme.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace kestrun::ui {
namespace {

// The set-top box keeps its own colours in either theme.
const QColor kStand = QColor(0x16, 0x16, 0x18);
const QColor kBodyTop = QColor(0x2C, 0x2C, 0x2E);
const QColor kBodyBottom = QColor(0x0B, 0x0B, 0x0D);
const QColor kRimDark = QColor(0x5A, 0x5A, 0x5E);
const QColor kRimLight = QColor(0x8E, 0x8E, 0x93);
const QColor kLabelOff = QColor(0x5A, 0x5A, 0x5E);
const QColor kLightOff = QColor(0x3A, 0x3A, 0x3C);

} // namespace

// For example, connected with appleTvFlag and trustNeeded both set still returns the lit phone
// look, because the connected cases are tested before either flag.
DeviceCardLook deviceCardLook(bool connected, bool appleTvDevice, bool appleTvFlag, bool trustNeeded)
{
    if (connected && appleTvDevice)
        return { DevicePicture::AppleTv, true, QStringLiteral("● Подключена"),
            QStringLiteral("Apple TV (бета). Не отключайте кабель во время установки"),
            QStringLiteral("На приставку ставится tvOS-версия приложения, которую ваш Apple ID уже покупал или "
                           "получал. На Apple TV в App Store нужен вход под тем же Apple ID.") };
    if (connected)
        return { DevicePicture::Phone, true, QStringLiteral("● Подключён"),
            QStringLiteral("Не отключайте кабель во время установки"), QString() };
    // Pairing is tested before the plain not-ready case, so a set-top box that waits for pairing
    // shows the pairing hint.
    if (appleTvFlag && trustNeeded)
        return { DevicePicture::AppleTv, false, QStringLiteral("● Нужно сопряжение"),
            QStringLiteral("Apple TV ещё не сопряжена с этим компьютером"),
            QStringLiteral("Подтвердите запрос на телевизоре пультом. На Windows сначала нажмите «Сопрячь с "
                           "компьютером». Затем нажмите «Обновить». Не вышло: переподключите кабель USB-C и "
                           "повторите.") };
    if (appleTvFlag)
        return { DevicePicture::AppleTv, false, QStringLiteral("● Не готова к установке"),
            QStringLiteral("Apple TV на кабеле, но ещё не готова к установке"),
            QStringLiteral("Переподключите кабель USB-C и нажмите «Обновить».") };
    if (trustNeeded)
        return { DevicePicture::Phone, false, QStringLiteral("● Нужно доверие"),
            QStringLiteral("Нажмите на iPhone «Доверять» и введите код-пароль"),
            QStringLiteral("Телефон на кабеле, но ещё не доверяет этому компьютеру. Разблокируйте его и "
                           "подтвердите. Если окна нет, нажмите «Доверять заново». Не помогло: отключите и "
                           "подключите кабель.") };
    return { DevicePicture::Phone, false, QStringLiteral("● Не подключён"),
        QStringLiteral("Подключите iPhone кабелем и разблокируйте его"),
        QStringLiteral("Нужен кабель с передачей данных: по Wi-Fi установка не идёт. Подключайте одно устройство. "
                       "Если телефон спросит «Доверять этому компьютеру?», нажмите «Доверять» и введите "
                       "код-пароль.") };
}

QPixmap devicePicture(const DeviceCardLook& look)
{
    return look.picture == DevicePicture::AppleTv ? appleTvPicture(look.lit) : phoneGlyph(look.lit);
}

QPixmap appleTvPicture(bool lit)
{
    const Theme& theme = activeTheme();
    const qreal ratio = iconDevicePixelRatio();
    // The buffer is sized in device pixels, while the drawing below uses logical units once the
    // ratio is set. At a ratio of 1.5 the buffer is 138 by 285.
    QPixmap pixmap(qRound(92 * ratio), qRound(190 * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    // The stand is drawn first, and the body is then painted over it: the stand starts at y 108.78
    // and the body ends at 114.78.
    const QRectF stand(3, 108.78, 86, 25.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kStand);
    painter.drawRoundedRect(stand, 8, 8);

    const QRectF body(3, 47.7, 86, 67.08);
    QLinearGradient shade(body.topLeft(), body.bottomRight());
    shade.setColorAt(0, kBodyTop);
    shade.setColorAt(1, kBodyBottom);
    painter.setBrush(shade);
    // Only the rim colour follows the theme's dark flag; the body gradient is the same in both
    // themes.
    painter.setPen(QPen(theme.dark ? kRimDark : kRimLight, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRoundedRect(body, 12, 12);

    QFont font = painter.font();
    font.setPixelSize(22);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    // The label and the light take theme colours only when lit; unlit, they use the fixed off
    // colours.
    painter.setPen(lit ? QColor::fromString(theme.accentBright) : kLabelOff);
    painter.drawText(body, Qt::AlignCenter, QStringLiteral("tv"));

    painter.setPen(Qt::NoPen);
    painter.setBrush(lit ? QColor::fromString(theme.success) : kLightOff);
    // The light sits 12 units in from the stand's right edge and 2 below its centre, at x 77 and y
    // about 123.7.
    painter.drawEllipse(QPointF(stand.right() - 12, stand.center().y() + 2), 2.2, 2.2);
    return pixmap;
}

QString connectedDeviceTitle(const DeviceInfo& info)
{
    // A non-empty name wins. Otherwise the kind is tested with isAppleTV first, then isIPad, and
    // the phone text is the default.
    if (!info.name.empty())
        return QString::fromStdString(info.name);
    if (info.isAppleTV())
        return QStringLiteral("Apple TV подключена");
    if (info.isIPad())
        return QStringLiteral("iPad подключён");
    return QStringLiteral("iPhone подключён");
}

QString deviceDetailsText(const DeviceInfo& info)
{
    return QStringLiteral("%1 · %2 %3")
        .arg(QString::fromStdString(info.marketingName()), QString::fromStdString(info.platformName()),
            QString::fromStdString(info.osVersion));
}

const QList<QString>& deviceHeadlines()
{
    // Built once on the first call and kept for the life of the program; the fixed headlines come
    // before those from adviceHeadlines.
    static const QList<QString> headlines = [] {
        QList<QString> list = {
            QStringLiteral("Устройства скрыты. Подключите iPhone кабелем или верните их"),
            QStringLiteral("iPhone виден только по Wi-Fi. Подключите его кабелем"),
            QStringLiteral("Рядом Apple TV. Чтобы ставить на неё, отключите iPhone"),
            QString::fromUtf8(kIphoneUnreadableHeadline.data(), qsizetype(kIphoneUnreadableHeadline.size())),
        };
        for (const std::string& headline : adviceHeadlines())
            list.append(QString::fromStdString(headline));
        return list;
    }();
    return headlines;
}

QString severalDevicesText(std::uint64_t count)
{
    // The count is inserted as given, so a count of 1 still produces this several-devices wording.
    return QStringLiteral("Оставьте подключённым одно устройство (сейчас %1). Если лишние видны по Wi-Fi, нажмите "
                          "«Отключить принудительно»: они скроются, а нужный iPhone на кабеле появится сам.")
        .arg(count);
}

} // namespace kestrun::ui
