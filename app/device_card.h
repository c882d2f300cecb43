#pragma once

#include "device/device_info.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string_view>

// What the dashboard's device card shows for a state of the window, apart
// from the window itself: the window applies it to its widgets.
namespace kestrun::ui {

enum class DevicePicture { Phone, AppleTv };

struct DeviceCardLook {
    DevicePicture picture = DevicePicture::Phone;
    bool lit = false;
    QString status; // the "●" line
    QString hintHeadline;
    QString hintHelp;
};

// connected: a device is shown; appleTvDevice: that device is an Apple TV
// (looked at only when connected); appleTvFlag: the last refresh ended on an
// Apple TV it could not use; trustNeeded: a device waits for trust or pairing.
DeviceCardLook deviceCardLook(bool connected, bool appleTvDevice, bool appleTvFlag, bool trustNeeded);

// The picture for a look, 92 by 190 logical pixels, in the active theme.
QPixmap devicePicture(const DeviceCardLook& look);
QPixmap appleTvPicture(bool lit);

// The card's title for a shown device: its name, else what it is.
QString connectedDeviceTitle(const DeviceInfo& info);
// "iPhone 15 Pro · iOS 17.5", the platform and version joined by a no-break space.
QString deviceDetailsText(const DeviceInfo& info);

// The headlines that device messages open with, for splitShortAndHelp.
const QList<QString>& deviceHeadlines();

// The headline of a phone that usbmuxd lists and go-ios cannot read.
inline constexpr std::string_view kIphoneUnreadableHeadline
    = "iPhone на кабеле, но не отвечает. Разблокируйте его и нажмите «Обновить»";

// The message for more than one connected device.
QString severalDevicesText(std::uint64_t count);

} // namespace kestrun::ui
