/*
 * Asks usbmuxd for its device list over one blocking socket, within a single millisecond budget
 * that covers connecting, writing and reading. The endpoint is read from KESTRUN_USBMUX_ENDPOINT
 * on every call and selects either a Unix socket or a TCP socket. Both kinds go through the same
 * templated exchange: it sends usbmuxListDevicesRequest, collects bytes until the length from the
 * header is reached and hands the payload to parseUsbmuxDevices.
 */
#include "device/usbmux_query.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <QLocalSocket>
#endif

#include <algorithm>

namespace kestrun::ui {
namespace {

constexpr quint16 kDefaultPort = 27015;
constexpr int kHeaderBytes = 16;

// Measures time since construction; one Budget serves every wait of a query, so later waits get
// only what earlier ones left.
class Budget {
public:
    explicit Budget(int budgetMs)
        : m_budgetMs(budgetMs)
    {
        m_clock.start();
    }

    bool spent() const { return m_clock.elapsed() >= m_budgetMs; }
    // Every wait gets at least 1 ms, so that a spent budget still lets the
    // socket look once.
    int remaining() const { return static_cast<int>(std::max<qint64>(1, m_budgetMs - m_clock.elapsed())); }

private:
    QElapsedTimer m_clock;
    qint64 m_budgetMs;
};

// The exchange after the connection attempt has begun; QTcpSocket and
// QLocalSocket share these waits without sharing a base that declares them.
template <typename Socket> std::optional<UsbmuxDeviceMap> listDevices(Socket& socket, const Budget& budget)
{
    // The caller has already started the connection attempt; this wait gives it the remaining
    // budget.
    if (!socket.waitForConnected(budget.remaining()))
        return std::nullopt;

    const std::string request = usbmuxListDevicesRequest();
    // Anything less than the whole request ends the query with no value.
    if (socket.write(request.data(), static_cast<qint64>(request.size())) != static_cast<qint64>(request.size()))
        return std::nullopt;
    socket.waitForBytesWritten(budget.remaining());

    QByteArray buffer;
    std::uint64_t packetLength = 0;
    for (;;) {
        if (budget.spent())
            return std::nullopt;
        // The wait happens only when nothing is buffered, so data already available is taken at
        // once by readAll.
        if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(budget.remaining()))
            return std::nullopt;
        buffer += socket.readAll();
        // The length is read once, from the first 16 bytes; until they have all arrived the loop
        // keeps reading.
        if (packetLength == 0) {
            if (buffer.size() < kHeaderBytes)
                continue;
            packetLength = usbmuxPacketLength(buffer.first(kHeaderBytes).toStdString());
            if (packetLength == 0)
                return std::nullopt;
        }
        if (static_cast<std::uint64_t>(buffer.size()) >= packetLength) {
            // The payload is the packet without its 16-byte header, and any bytes received past
            // packetLength are ignored.
            const QByteArray payload = buffer.mid(kHeaderBytes, static_cast<qsizetype>(packetLength) - kHeaderBytes);
            return parseUsbmuxDevices(payload.toStdString());
        }
    }
}

} // namespace

std::optional<UsbmuxEndpoint> parseUsbmuxEndpoint(const QByteArray& value)
{
    // Surrounding whitespace is dropped first, so " off " counts as "off"; the comparison itself
    // is case-sensitive.
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return UsbmuxEndpoint { QStringLiteral("127.0.0.1"), kDefaultPort, {} };
    if (text == "off")
        return std::nullopt;
#ifndef Q_OS_WIN
    // usbmuxd itself listens on /var/run/usbmuxd here.
    if (text.startsWith("unix:")) {
        const QByteArray path = text.mid(5);
        if (path.isEmpty())
            return std::nullopt;
        return UsbmuxEndpoint { {}, 0, QString::fromLocal8Bit(path) };
    }
#endif
    const qsizetype colon = text.lastIndexOf(':');
    // A missing ':' (-1), or a ':' at position 0 with an empty host before it, is refused.
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    // "localhost:27015" gives host "localhost" and port 27015; toUShort rejects non-digits and
    // values above 65535, and port 0 is refused below. On Windows "unix:/path" ends up here and
    // fails, because "/path" is no port.
    const quint16 port = text.mid(colon + 1).toUShort(&ok, 10);
    if (!ok || port == 0)
        return std::nullopt;
    return UsbmuxEndpoint { QString::fromLatin1(text.left(colon)), port, {} };
}

std::optional<UsbmuxDeviceMap> queryUsbmuxDevices(int budgetMs)
{
    const std::optional<UsbmuxEndpoint> endpoint = parseUsbmuxEndpoint(qgetenv("KESTRUN_USBMUX_ENDPOINT"));
    if (!endpoint)
        return std::nullopt;
    // The clock starts after the endpoint is read, just before the connection attempt.
    const Budget budget(budgetMs);
#ifndef Q_OS_WIN
    if (!endpoint->localPath.isEmpty()) {
        QLocalSocket socket;
        // The Unix path alone names the server; host and port are not used.
        socket.connectToServer(endpoint->localPath, QIODevice::ReadWrite);
        return listDevices(socket, budget);
    }
#endif
    QTcpSocket socket;
    // usbmuxd is on this computer: no system or application proxy applies.
    socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    socket.connectToHost(endpoint->host, endpoint->port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return listDevices(socket, budget);
}

std::optional<ConnectionTypeMap> queryUsbmuxConnectionTypes(int budgetMs)
{
    const std::optional<UsbmuxDeviceMap> devices = queryUsbmuxDevices(budgetMs);
    if (!devices)
        return std::nullopt;
    return connectionTypesOf(*devices);
}

} // namespace kestrun::ui
