#pragma once

#include "device/usbmux.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Asking usbmuxd which devices it knows. Blocking calls with one overall time
// budget, for background threads: each creates and drives its own socket
// with blocking waits, needs no event loop and keeps no state.
namespace kestrun::ui {

// Where usbmuxd listens: a TCP host and port, or (on Linux and macOS) the
// path of a Unix socket.
struct UsbmuxEndpoint {
    QString host;
    quint16 port = 0;
    QString localPath; // set for a Unix socket; host and port are unused then

    bool operator==(const UsbmuxEndpoint&) const = default;
};

// The endpoint that KESTRUN_USBMUX_ENDPOINT names: unset or blank means
// 127.0.0.1:27015, "off" or anything unreadable switches the queries off
// (no value), never back to the default. Otherwise HOST:PORT split at the
// last ':', or unix:PATH where Unix sockets exist.
std::optional<UsbmuxEndpoint> parseUsbmuxEndpoint(const QByteArray& value);

// The devices usbmuxd reports, keyed by normalized UDID; no value when it
// did not answer usably within budgetMs (connection included), an empty map
// when it knows no device. The endpoint is read afresh on every call.
std::optional<UsbmuxDeviceMap> queryUsbmuxDevices(int budgetMs);

// How each of those devices is connected ("USB", "Network", ...).
std::optional<ConnectionTypeMap> queryUsbmuxConnectionTypes(int budgetMs);

} // namespace kestrun::ui
