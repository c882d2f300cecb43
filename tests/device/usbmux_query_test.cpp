// The usbmuxd query against loopback stand-ins: the endpoint rule, the
// framing loop and the time budget.

#include "device/usbmux_query.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kestrun::ui {
namespace {

using test::FakeUsbmuxd;
using test::FakeUsbmuxDevice;
using test::PlistFormat;
using test::ScopedEnv;

// Two serial shapes: a dashed 24-digit one and the forty-hex-digit form that isLegacyUdid accepts.
const std::string kIphone = "00008101-000A1B2C3D4E5F60";
const std::string kAppleTv = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";

// The fake's list. kTwoDevices is its expected parse, so the two must change together.
std::vector<FakeUsbmuxDevice> twoDevices()
{
    return { { kIphone, "USB", 0x12A8 }, { kAppleTv, "Network", 0 } };
}

// Keys are normalizedUdid of the serials, as the parser stores them; the Network entry was given
// product id 0.
const UsbmuxDeviceMap kTwoDevices = {
    { normalizedUdid(kIphone), { "USB", 0x12A8 } },
    { normalizedUdid(kAppleTv), { "Network", 0 } },
};

// Lowest byte first: 15 becomes the bytes 0F 00 00 00. It builds headers with lengths a
// well-behaved fake would never send.
std::string littleEndian(std::uint32_t value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// An empty expected means the text switches the queries off or is refused; the test does not tell
// these apart.
struct EndpointCase {
    const char* value;
    std::optional<UsbmuxEndpoint> expected;
};

TEST(UsbmuxEndpoint, ReadsTheVariableOrSwitchesTheQueriesOff)
{
    const UsbmuxEndpoint standard { QStringLiteral("127.0.0.1"), 27015, {} };
    const EndpointCase cases[] = {
        { "", standard },
        { " \t\r\n\v\f", standard },
        { "  off \n", std::nullopt },
        { "OFF", std::nullopt },
        { "localhost:5000", UsbmuxEndpoint { QStringLiteral("localhost"), 5000, {} } },
        { " 10.0.0.2:1 ", UsbmuxEndpoint { QStringLiteral("10.0.0.2"), 1, {} } },
        { "::1:27015", UsbmuxEndpoint { QStringLiteral("::1"), 27015, {} } },
        { "host:65535", UsbmuxEndpoint { QStringLiteral("host"), 65535, {} } },
        { ":27015", std::nullopt },
        { "127.0.0.1", std::nullopt },
        { "127.0.0.1:", std::nullopt },
        { "127.0.0.1:0", std::nullopt },
        { "127.0.0.1:65536", std::nullopt },
        { "127.0.0.1:abc", std::nullopt },
        { "127.0.0.1:0x10", std::nullopt },
#ifndef _WIN32
        { "unix:/var/run/usbmuxd", UsbmuxEndpoint { {}, 0, QStringLiteral("/var/run/usbmuxd") } },
        { "unix:", std::nullopt },
#endif
    };
    // The value is quoted in the failure message, so blank cases can still be told apart.
    for (const EndpointCase& c : cases)
        EXPECT_EQ(parseUsbmuxEndpoint(QByteArray(c.value)), c.expected) << '"' << c.value << '"';
}

// emplace on m_endpoint destroys any earlier ScopedEnv before setting the new value, so a test can
// repoint the query several times.
class UsbmuxQuery : public ::testing::Test {
protected:
    void pointAt(std::uint16_t port)
    {
        m_endpoint.emplace("KESTRUN_USBMUX_ENDPOINT", "127.0.0.1:" + std::to_string(port));
    }

    std::optional<ScopedEnv> m_endpoint;
};

TEST_F(UsbmuxQuery, ReadsTheListInEitherFormWithOneRequest)
{
    // Both encodings must parse to the same map, and each query must send exactly one ListDevices
    // request.
    for (PlistFormat format : { PlistFormat::Xml, PlistFormat::Binary }) {
        FakeUsbmuxd fake(twoDevices(), format);
        pointAt(fake.port());
        EXPECT_EQ(queryUsbmuxDevices(1500), kTwoDevices);
        EXPECT_EQ(fake.requests(), std::vector<std::string> { usbmuxListDevicesRequest() });
    }
}

TEST_F(UsbmuxQuery, ConnectionTypesFollowTheDeviceList)
{
    FakeUsbmuxd fake(twoDevices());
    pointAt(fake.port());
    const ConnectionTypeMap expected = { { normalizedUdid(kIphone), "USB" }, { normalizedUdid(kAppleTv), "Network" } };
    EXPECT_EQ(queryUsbmuxConnectionTypes(1500), expected);

    // Once switched off, the query returns no value without connecting, which the single counted
    // list request confirms.
    m_endpoint.emplace("KESTRUN_USBMUX_ENDPOINT", "off");
    EXPECT_EQ(queryUsbmuxConnectionTypes(1500), std::nullopt);
    EXPECT_EQ(fake.listRequests(), 1);
}

// An engaged empty map means usbmuxd answered with no devices. Callers rely on telling this apart
// from no answer at all.
TEST_F(UsbmuxQuery, NoDeviceIsAnEmptyMapNotSilence)
{
    FakeUsbmuxd fake;
    pointAt(fake.port());
    const std::optional<UsbmuxDeviceMap> devices = queryUsbmuxDevices(1500);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
}

TEST_F(UsbmuxQuery, AssemblesAReplyThatArrivesInPieces)
{
    FakeUsbmuxd fake(twoDevices(), PlistFormat::Binary);
    // The reply comes in several writes, so the query must keep reading until the length in the
    // header is satisfied.
    fake.setSplitReply(true);
    pointAt(fake.port());
    EXPECT_EQ(queryUsbmuxDevices(1500), kTwoDevices);
}

TEST_F(UsbmuxQuery, IgnoresBytesBeyondThePacket)
{
    FakeUsbmuxd fake;
    // The header's length bounds the read, so the junk after the packet is never parsed.
    fake.setReplyPacket(test::usbmuxPacket(test::deviceListPlist(twoDevices(), PlistFormat::Xml), 1) + "trailing junk");
    pointAt(fake.port());
    EXPECT_EQ(queryUsbmuxDevices(1500), kTwoDevices);
}

TEST_F(UsbmuxQuery, RefusesUnacceptableReplies)
{
    const std::string payload = test::deviceListPlist(twoDevices(), PlistFormat::Xml);
    // The three fixed fields that follow the length in a usbmux header, written by hand so the
    // length in front can be out of range.
    const std::string header = littleEndian(1) + littleEndian(8) + littleEndian(1);
    // Fifteen is one byte short of the header, and (16 << 20) + 1 is one byte over the 16 MiB
    // limit. The other replies are a valid packet without a DeviceList, a close after 3 of the 16
    // header bytes, and a close after 40 bytes of the packet.
    const std::pair<const char*, std::string> replies[] = {
        { "length below the header", littleEndian(15) + header + payload },
        { "length above 16 MiB", littleEndian((16u << 20) + 1) + header + payload },
        { "payload that is no device list", test::usbmuxPacket("<plist><dict/></plist>", 1) },
        { "closed inside the header", std::string("\x40\0\0", 3) },
        { "closed inside the payload", test::usbmuxPacket(payload, 1).substr(0, 40) },
    };
    for (const auto& [what, reply] : replies) {
        // A handler that says its piece and hangs up.
        test::LoopbackServer server([&reply](test::LoopbackConnection& connection) {
            // The request is read in full before replying, so the client's write has finished
            // before the reply and the close.
            connection.readExactly(usbmuxListDevicesRequest().size());
            connection.send(reply);
        });
        pointAt(server.port());
        EXPECT_EQ(queryUsbmuxDevices(1500), std::nullopt) << what;
    }
}

TEST_F(UsbmuxQuery, NothingListeningGivesNoValueAtOnce)
{
    // A budget far beyond the test's bound: waiting it out shows.
    pointAt(test::unusedLoopbackPort());
    // A refused connection must end the query long before the 60 s budget runs out; 20 s is the
    // margin for a slow machine.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(queryUsbmuxDevices(60000), std::nullopt);
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST_F(UsbmuxQuery, ASilentServiceCostsTheBudgetAndNoMore)
{
    // Reads the request, then waits for the client to hang up.
    test::LoopbackServer server([](test::LoopbackConnection& connection) {
        connection.readExactly(usbmuxListDevicesRequest().size());
        // readSome returns only when the client closes, so the query's own deadline is the only
        // way out.
        connection.readSome();
    });
    pointAt(server.port());
    // The bound leaves a busy machine seconds to end the query; the silent
    // service itself would wait for ever.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(queryUsbmuxDevices(2000), std::nullopt);
    // 1990 rather than 2000 leaves room for timer rounding.
    EXPECT_GE(clock.elapsed(), 1990);
    EXPECT_LT(clock.elapsed(), 2000 + 8000);
}

TEST_F(UsbmuxQuery, ASpentBudgetStillConnectsButReadsNothing)
{
    FakeUsbmuxd fake(twoDevices());
    pointAt(fake.port());
    // Zero and negative budgets both leave no time to read, so a working fake still gives no
    // value.
    EXPECT_EQ(queryUsbmuxDevices(0), std::nullopt);
    EXPECT_EQ(queryUsbmuxDevices(-5), std::nullopt);
}

#ifndef _WIN32
// usbmuxd's own Unix socket, played by a thread that answers one request.
TEST_F(UsbmuxQuery, ReachesAUnixSocketPath)
{
    test::TempDir dir;
    const std::string path = dir.file("usbmuxd");
    // Binds a stream socket at a path inside the temporary directory, standing in for usbmuxd's
    // own socket.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address was zeroed, and a path shorter than sun_path keeps at least one zero byte after
    // it as its terminator.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    std::string request;
    std::thread usbmuxd([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[512];
        // Reads until a whole request has arrived or the client closes, whichever comes first.
        while (request.size() < usbmuxListDevicesRequest().size()) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string reply = test::usbmuxPacket(test::deviceListPlist(twoDevices(), PlistFormat::Binary), 1);
        [[maybe_unused]] const ssize_t sent = ::write(connection, reply.data(), reply.size());
        ::close(connection);
    });

    m_endpoint.emplace("KESTRUN_USBMUX_ENDPOINT", "unix:" + path);
    const std::optional<UsbmuxDeviceMap> devices = queryUsbmuxDevices(1500);
    // The join must come before request is read, because the thread writes it.
    usbmuxd.join();
    ::close(listener);
    EXPECT_EQ(devices, kTwoDevices);
    EXPECT_EQ(request, usbmuxListDevicesRequest());
}
#endif

} // namespace
} // namespace kestrun::ui
