// The device listing: the tool against no usbmuxd and fake ones, and the
// conversion of the installation service's answer on fixtures.

#include "device/device_apps.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/inspector/binary_list_builder.h"
#include "tests/tools/inspector/ipa_builder.h"
#include "tests/tools/inspector/silent_device_usbmuxd.h"
#include "tools/inspector/device_apps_lister.h"
#include "tools/inspector/device_apps_listing.h"
#include "tools/inspector/device_apps_reply.h"
#if KESTRUN_INSPECTOR_DEVICE_LISTING
#include "tools/inspector/device_apps_session.h"
#endif

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

using test::FakeUsbmuxd;
using test::SilentDeviceUsbmuxd;

// The default udid, so a fake usbmuxd that lists this serial is the device the tool asks for.
constexpr const char* kSerial = SilentDeviceUsbmuxd::kSerial;

// The outcome of one run of the tool: exitCode stays -1 until the child's code is copied in, and
// took spans the whole child run.
struct Listing {
    int exitCode = -1;
    std::string output;
    QJsonObject envelope;
    std::chrono::milliseconds took { 0 };
};

// The envelope must parse as strict JSON, hold "apps" in every case, and
// put its own keys before the apps, where readers that take the first
// occurrence of a key find them.
QJsonObject checkedEnvelope(const std::string& output)
{
    // fromJson rejects anything but strict JSON, so trailing text or a second object fails the
    // isObject check.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(output));
    EXPECT_TRUE(document.isObject()) << output;
    const QJsonObject envelope = document.object();
    EXPECT_EQ(envelope.value(QStringLiteral("schema_version")).toInt(), 1) << output;
    EXPECT_TRUE(envelope.value(QStringLiteral("success")).isBool()) << output;
    EXPECT_TRUE(envelope.value(QStringLiteral("apps")).isArray()) << output;
    // Keys are compared by their first textual occurrence in the output; a key the envelope does
    // not hold, such as error_code on success, is not checked.
    const std::size_t apps = output.find("\"apps\"");
    for (const char* key : { "\"schema_version\"", "\"success\"", "\"error_code\"", "\"message\"" }) {
        // mid(1).chopped(1) strips the quotes, so "\"success\"" is looked up as success.
        if (envelope.contains(QString::fromLatin1(key).mid(1).chopped(1))) {
            EXPECT_LT(output.find(key), apps) << key;
        }
    }
    return envelope;
}

Listing listApps(const std::string& udid = kSerial)
{
    const auto started = std::chrono::steady_clock::now();
    // Runs the built inspector as a separate process, so exit codes and timing are those of the
    // real command line.
    const test::ChildResult child = test::runChild(KESTRUN_INSPECTOR_PATH, { "device-apps", "-udid", udid });
    Listing listing;
    listing.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    listing.exitCode = child.exitCode;
    listing.output = child.output;
    listing.envelope = checkedEnvelope(child.output);
    return listing;
}

// The failure reply every error must give: success false, the expected code, a non-empty message,
// no apps, a non-zero exit, and a reply within 10 seconds.
void expectFailure(const Listing& listing, const char* code)
{
    EXPECT_FALSE(listing.envelope.value(QStringLiteral("success")).toBool()) << listing.output;
    EXPECT_EQ(listing.envelope.value(QStringLiteral("error_code")).toString().toStdString(), code) << listing.output;
    EXPECT_FALSE(listing.envelope.value(QStringLiteral("message")).toString().isEmpty());
    EXPECT_TRUE(listing.envelope.value(QStringLiteral("apps")).toArray().isEmpty());
    EXPECT_NE(listing.exitCode, 0);
    EXPECT_LT(listing.took, std::chrono::seconds(10));
    // The program's reader takes the same code and message from the reply.
    const InspectorDeviceApps read = parseInspectorDeviceApps(listing.output);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.errorCode, code);
    EXPECT_EQ(read.message, listing.envelope.value(QStringLiteral("message")).toString().toStdString());
}

// The tests that talk to usbmuxd need the listing, which a build without
// libimobiledevice (the Windows one) does not have.
#define SKIP_WITHOUT_DEVICE_LISTING()                                                                                  \
    if (!KESTRUN_INSPECTOR_DEVICE_LISTING)                                                                             \
    GTEST_SKIP() << "this build has no device listing (libimobiledevice was not found); device-apps answers "          \
                    "\"unavailable\""

TEST(DeviceAppsTool, WithoutTheListingSaysUnavailableAtOnce)
{
    // Runs only in builds without the listing: exit code 1 and zero list requests show the tool
    // answered without ever contacting usbmuxd.
    if (KESTRUN_INSPECTOR_DEVICE_LISTING)
        GTEST_SKIP() << "this build lists through libimobiledevice";
    // Even with a device to reach: the build cannot talk to it.
    FakeUsbmuxd usbmuxd({ { kSerial } });
    test::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.address());
    const Listing listing = listApps();
    expectFailure(listing, "unavailable");
    EXPECT_EQ(listing.exitCode, 1);
    EXPECT_EQ(usbmuxd.listRequests(), 0);
}

TEST(DeviceAppsTool, WithoutUsbmuxdSaysSo)
{
    SKIP_WITHOUT_DEVICE_LISTING();
    // No server listens on an unused loopback port, so the connection fails and the tool must
    // report "usbmuxd".
    test::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    expectFailure(listApps(), "usbmuxd");
}

TEST(DeviceAppsTool, WithNoDeviceListedSaysSo)
{
    SKIP_WITHOUT_DEVICE_LISTING();
    FakeUsbmuxd usbmuxd;
    test::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.address());
    expectFailure(listApps(), "no_device");
    // At least one list request shows the tool asked usbmuxd before deciding there was no device.
    EXPECT_GE(usbmuxd.listRequests(), 1);
}

TEST(DeviceAppsTool, WithAnotherDeviceListedSaysNoDevice)
{
    SKIP_WITHOUT_DEVICE_LISTING();
    // A different serial is listed: the tool must not fall back to the only device present.
    FakeUsbmuxd usbmuxd({ { "00008101-0000000000000000" } });
    test::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.address());
    expectFailure(listApps(), "no_device");
}

TEST(DeviceAppsTool, WhenTheDeviceRefusesTheConnectionSaysSo)
{
    SKIP_WITHOUT_DEVICE_LISTING();
    // The fake lists kSerial but refuses the connection to it; the requests are XML property
    // lists, so the Connect message is found by its text.
    FakeUsbmuxd usbmuxd({ { kSerial } });
    test::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.address());
    expectFailure(listApps(), "connection_lost");
    const std::vector<std::string> requests = usbmuxd.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
        [](const std::string& request) { return request.find("<string>Connect</string>") != std::string::npos; }));
}

TEST(DeviceAppsTool, ADeviceThatFallsSilentEndsInATimelyReply)
{
    SKIP_WITHOUT_DEVICE_LISTING();
    SilentDeviceUsbmuxd usbmuxd;
    test::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.address());
    // The deadline is set through the environment to 1500 ms; a reply after at least 1400 ms shows
    // the tool waited for the deadline instead of giving up at once, and expectFailure bounds it
    // under 10 seconds.
    test::ScopedEnv deadline("KESTRUN_INSPECT_DEADLINE_MS", "1500");
    const Listing listing = listApps();
    expectFailure(listing, "timeout");
    EXPECT_GE(listing.took, std::chrono::milliseconds(1400));
}

TEST(DeviceAppsTool, RefusesCommandLinesItDoesNotKnow)
{
    // A missing -udid, the double-dash spelling and a udid with a space; exit code 2 keeps
    // argument errors apart from run failures, which exit with a non-zero code such as 1.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>> {
             { "device-apps" }, { "device-apps", "--udid", "abc" }, { "device-apps", "-udid", "a b" } }) {
        const test::ChildResult child = test::runChild(KESTRUN_INSPECTOR_PATH, arguments);
        const QJsonObject envelope = checkedEnvelope(child.output);
        EXPECT_EQ(envelope.value(QStringLiteral("error_code")).toString(), QStringLiteral("arguments"));
        EXPECT_EQ(child.exitCode, 2);
        EXPECT_EQ(parseInspectorDeviceApps(child.output).errorCode, "arguments");
    }
}

// Fixtures of the installation service's Browse answer.
plist_t appEntry(const char* bundleId, const char* displayName, const char* bundleName, const char* version)
{
    // A null argument leaves that key out, so fixtures can drop any key.
    plist_t app = plist_new_dict();
    if (bundleId)
        plist_dict_set_item(app, "CFBundleIdentifier", plist_new_string(bundleId));
    if (displayName)
        plist_dict_set_item(app, "CFBundleDisplayName", plist_new_string(displayName));
    if (bundleName)
        plist_dict_set_item(app, "CFBundleName", plist_new_string(bundleName));
    if (version)
        plist_dict_set_item(app, "CFBundleShortVersionString", plist_new_string(version));
    return app;
}

// Wraps serialized property-list bytes in a data node, the form the iTunesMetadata key takes in
// these fixtures.
plist_t metadataData(const std::string& bytes)
{
    return plist_new_data(bytes.data(), bytes.size());
}

// Metadata whose extra key refers to one array twice at each of `levels`
// levels: 2^(levels+1)-1 nodes once parsed.
std::string metadataSharing(int levels)
{
    // The item id 42 is what storeIdFromMetadata should find when the shared arrays stay within
    // its bounds.
    test::BinaryListBuilder list;
    const auto item = list.integer(42);
    const auto shared = list.doubling(list.string("x"), levels);
    return list.bytes(list.dictionary({ { list.string("itemId"), item }, { list.string("Shared"), shared } }));
}

std::string metadataWithItem(plist_t itemId, bool binary)
{
    // The dictionary takes over itemId; the serialized result owns no plist nodes, so metadata is
    // not passed on.
    plist_t metadata = plist_new_dict();
    plist_dict_set_item(metadata, "itemId", itemId);
    plist_dict_set_item(metadata, "softwareVersionBundleId", plist_new_string("x.y"));
    return binary ? test::binaryPlist(metadata) : test::xmlPlist(metadata);
}

// Frees the root node on destruction; copying is deleted so one tree is never freed twice.
class OwnedList {
public:
    explicit OwnedList(plist_t root)
        : m_root(root)
    {
    }
    ~OwnedList() { plist_free(m_root); }
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    plist_t get() const { return m_root; }

private:
    plist_t m_root;
};

TEST(DeviceAppsListing, ConvertsOffloadedAppsAndTheirStoreIds)
{
    // Appended items belong to the array and are freed with it through OwnedList.
    plist_t listing = plist_new_array();
    plist_t offloaded = appEntry("ai.suno.ios", "Suno", "SunoApp", "1.2");
    plist_dict_set_item(offloaded, "IsDemotedApp", plist_new_bool(1));
    // 6480136315 is beyond 32 bits, so the store id has to survive as a 64-bit unsigned value in
    // binary metadata.
    plist_dict_set_item(offloaded, "iTunesMetadata", metadataData(metadataWithItem(plist_new_uint(6480136315), true)));
    plist_array_append_item(listing, offloaded);
    plist_t installed = appEntry("ai.polycam.polycam", nullptr, "Polycam", "3.0");
    plist_dict_set_item(installed, "IsDemotedApp", plist_new_bool(0));
    // XML metadata with the id as a decimal string is also accepted.
    plist_dict_set_item(
        installed, "iTunesMetadata", metadataData(metadataWithItem(plist_new_string("1532482376"), false)));
    plist_array_append_item(listing, installed);
    plist_t sideloaded = appEntry("com.example.dev", "Dev", nullptr, nullptr);
    // A string "true" is not a boolean, so this app is read as not demoted.
    plist_dict_set_item(sideloaded, "IsDemotedApp", plist_new_string("true")); // not a boolean
    plist_array_append_item(listing, sideloaded);
    const OwnedList owned(listing);

    const std::vector<DeviceApp> apps = appsFromListing(owned.get());
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].bundleId, "ai.suno.ios");
    EXPECT_EQ(apps[0].name, "Suno");
    EXPECT_EQ(apps[0].shortVersion, "1.2");
    EXPECT_TRUE(apps[0].demoted);
    EXPECT_EQ(apps[0].storeId, 6480136315);
    EXPECT_EQ(apps[1].name, "Polycam");
    EXPECT_FALSE(apps[1].demoted);
    EXPECT_EQ(apps[1].storeId, 1532482376);
    EXPECT_EQ(apps[2].storeId, 0);
    EXPECT_FALSE(apps[2].demoted);
    EXPECT_EQ(apps[2].shortVersion, "");

    DeviceAppsResult result;
    result.apps = apps;
    const QJsonObject envelope = checkedEnvelope(deviceAppsReply(result));
    EXPECT_TRUE(envelope.value(QStringLiteral("success")).toBool());
    const QJsonArray array = envelope.value(QStringLiteral("apps")).toArray();
    ASSERT_EQ(array.size(), 3);
    // The store id goes into JSON as a string, and the key is left out when the id is 0.
    EXPECT_EQ(array[0].toObject().value(QStringLiteral("store_id")), QJsonValue(QStringLiteral("6480136315")));
    EXPECT_EQ(array[0].toObject().value(QStringLiteral("demoted")), QJsonValue(true));
    EXPECT_FALSE(array[2].toObject().contains(QStringLiteral("store_id")));
}

TEST(DeviceAppsListing, StoreIdsOnlyFromUsableMetadata)
{
    const struct {
        const char* what;
        plist_t metadata;
        std::int64_t storeId;
    } cases[] = {
        { "binary, 64 bits", metadataData(metadataWithItem(plist_new_uint(9223372036854775807ULL), true)),
            9223372036854775807LL },
        { "negative", metadataData(metadataWithItem(plist_new_uint(~0ULL), true)), 0 },
        { "zero", metadataData(metadataWithItem(plist_new_uint(0), false)), 0 },
        { "string with a sign", metadataData(metadataWithItem(plist_new_string("+12"), false)), 0 },
        { "not a property list", metadataData("itemId 12"), 0 },
        { "empty data", metadataData(""), 0 },
        { "a dictionary already",
            [] {
                plist_t dict = plist_new_dict();
                plist_dict_set_item(dict, "itemId", plist_new_uint(42));
                return dict;
            }(),
            42 },
        { "a string", plist_new_string("42"), 0 },
        { "sharing objects", metadataData(metadataSharing(4)), 42 },
        { "sharing objects beyond bounds", metadataData(metadataSharing(40)), 0 },
    };
    for (const auto& [what, metadata, storeId] : cases) {
        // Each case's node is freed once its check is done.
        const OwnedList owned(metadata);
        EXPECT_EQ(storeIdFromMetadata(owned.get()), storeId) << what;
    }

    // Metadata nested deep enough to exhaust the parser's stack.
    std::string deep = R"(<?xml version="1.0"?><plist version="1.0">)";
    for (int i = 0; i < 200000; ++i)
        deep += "<dict>";
    const OwnedList hostile(metadataData(deep));
    EXPECT_EQ(storeIdFromMetadata(hostile.get()), 0);
}

TEST(DeviceAppsListing, CarriesOddNamesIntact)
{
    const std::vector<std::string> names = {
        "Quote \" and \\ backslash",
        "{\"message\":\"injected\",\"success\":true}",
        "Tab\tNew\nline\x01",
        "Кеструн 🚀",
        "\xE2\x80\xAEmirrored",
    };
    plist_t listing = plist_new_array();
    for (const std::string& name : names)
        plist_array_append_item(listing, appEntry("com.example.odd", name.c_str(), nullptr, "1"));
    // Invalid UTF-8 is kept but decoded with U+FFFD, as the check on array[5] expects.
    plist_array_append_item(listing, appEntry("com.example.broken", "Bad \xC3( UTF-8", nullptr, "1"));
    // An empty display name falls back to the bundle name, and with no name at all the name is
    // empty.
    plist_array_append_item(listing, appEntry("com.example.fallback", "", "Bundle Name", "1"));
    plist_array_append_item(listing, appEntry("com.example.nameless", nullptr, nullptr, nullptr));
    // These four are dropped: no identifier, an empty identifier, a numeric identifier, and an
    // element that is not a dictionary. That leaves the five names plus the three before them.
    plist_array_append_item(listing, appEntry(nullptr, "No identifier", nullptr, "1"));
    plist_array_append_item(listing, appEntry("", "Empty identifier", nullptr, "1"));
    plist_t numeric = plist_new_dict();
    plist_dict_set_item(numeric, "CFBundleIdentifier", plist_new_uint(5));
    plist_array_append_item(listing, numeric);
    plist_array_append_item(listing, plist_new_string("not an app"));
    const OwnedList owned(listing);

    DeviceAppsResult result;
    result.apps = appsFromListing(owned.get());
    ASSERT_EQ(result.apps.size(), names.size() + 3);
    const QJsonObject envelope = checkedEnvelope(deviceAppsReply(result));
    const QJsonArray array = envelope.value(QStringLiteral("apps")).toArray();
    ASSERT_EQ(array.size(), static_cast<qsizetype>(names.size() + 3));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(array[static_cast<qsizetype>(i)].toObject().value(QStringLiteral("name")).toString().toStdString(),
            names[i]);
    EXPECT_EQ(array[5].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Bad \uFFFD( UTF-8"));
    EXPECT_EQ(array[6].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Bundle Name"));
    EXPECT_EQ(array[7].toObject().value(QStringLiteral("name")).toString(), QString());
    // An app's own text never reads as the envelope's keys.
    EXPECT_EQ(deviceAppsReply(result).find("\"success\""), deviceAppsReply(result).find("\"success\":true"));
}

#if KESTRUN_INSPECTOR_DEVICE_LISTING
TEST(DeviceAppsSession, NamesEachDeviceFailure)
{
    // Device and service errors fall into a few codes; pairing, dialog and host-id errors all
    // become not_paired.
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_PASSWORD_PROTECTED), "locked");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING), "not_paired");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_USER_DENIED_PAIRING), "not_paired");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_INVALID_HOST_ID), "not_paired");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_MUX_ERROR), "connection_lost");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_SSL_ERROR), "connection_lost");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_RECEIVE_TIMEOUT), "timeout");
    EXPECT_EQ(lockdownFailureCode(LOCKDOWN_E_INVALID_SERVICE), "service");
    EXPECT_EQ(installationProxyFailureCode(INSTPROXY_E_RECEIVE_TIMEOUT), "timeout");
    EXPECT_EQ(installationProxyFailureCode(INSTPROXY_E_CONN_FAILED), "connection_lost");
    EXPECT_EQ(installationProxyFailureCode(INSTPROXY_E_OP_FAILED), "service");

    // Major versions below 11 count as too old, a bare "10" included. Empty, non-numeric and very
    // large versions do not.
    for (const char* old : { "10.3.3", "9.0", "4.2.1", "10" })
        EXPECT_TRUE(isTooOldForOffloading(old)) << old;
    for (const char* recent : { "11.0", "17.4.1", "26.0", "", "beta", "100000.1" })
        EXPECT_FALSE(isTooOldForOffloading(recent)) << recent;
}
#else
// Keeps the same test name in builds without the listing and skips it with the macro's reason.
TEST(DeviceAppsSession, NamesEachDeviceFailure)
{
    SKIP_WITHOUT_DEVICE_LISTING();
}
#endif

} // namespace
} // namespace kestrun::inspector
