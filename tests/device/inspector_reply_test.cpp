// The inspector's device-apps replies, as the tool writes them, read by the
// program's reader: both sides must agree on every field and failure.

#include "device/device_apps.h"
#include "tools/inspector/device_apps_reply.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

using inspector::DeviceApp;
using inspector::DeviceAppsResult;

// Builds a tool-side app record field by field, so each listing case fits on one line.
DeviceApp toolApp(std::string bundleId, std::string name, std::string version, bool demoted, std::int64_t storeId)
{
    DeviceApp app;
    app.bundleId = std::move(bundleId);
    app.name = std::move(name);
    app.shortVersion = std::move(version);
    app.demoted = demoted;
    app.storeId = storeId;
    return app;
}

TEST(InspectorReplyAgreement, ListingsReadBackAsTheToolListedThem)
{
    DeviceAppsResult result;
    // The cases cover quotes, an empty identifier, an empty name and version, JSON-looking text,
    // control characters, the largest int64 store id, Cyrillic and emoji, a right-to-left override
    // with angle brackets, a broken UTF-8 byte, and a demoted Apple clip bundle.
    result.apps = {
        toolApp("ai.suno.ios", "Suno \"AI\"", "1.2", true, 6480136315),
        toolApp("", "no identifier", "1", false, 0),
        toolApp("com.example.App", "", "", false, 0),
        toolApp("com.example.odd", "{\"message\":\"injected\",\"success\":false}", "1", false, 0),
        toolApp("com.example.controls", "Tab\tNew\nline\x01", "1", true, 9223372036854775807LL),
        toolApp("com.example.cyrillic", "Кеструн 🚀", "2.0", false, 0),
        toolApp("com.example.mirrored", "\xE2\x80\xAEmirrored <b>", "1", false, 0),
        toolApp("com.example.broken", "Bad \xC3( UTF-8", "1", false, 0),
        toolApp("com.apple.WebKit.PushBundle.clip", "Clip", "1", true, 0),
    };
    const std::string reply = inspector::deviceAppsReply(result);
    ASSERT_EQ(inspector::deviceAppsExitCode(result), 0);

    // A stray log line in front of the reply must not stop the reader.
    const InspectorDeviceApps read = parseInspectorDeviceApps("go-ios-free log line\n" + reply);
    ASSERT_TRUE(read.ok) << reply;
    EXPECT_EQ(read.errorCode, "");
    // The reader drops the entry that has no identifier. It uses the bundle id for an empty name
    // and "—" for an empty version, strips control characters and the override, turns < and > into
    // single angle quotes, and turns the broken byte into U+FFFD.
    const std::vector<DeviceAppRecord> expected = {
        { "ai.suno.ios", "Suno \"AI\"", "1.2", true, 6480136315 },
        { "com.example.App", "com.example.App", "—", false, 0 },
        { "com.example.odd", "{\"message\":\"injected\",\"success\":false}", "1", false, 0 },
        { "com.example.controls", "TabNewline", "1", true, 9223372036854775807LL },
        { "com.example.cyrillic", "Кеструн 🚀", "2.0", false, 0 },
        { "com.example.mirrored", "mirrored \u2039b\u203A", "1", false, 0 },
        { "com.example.broken", "Bad \uFFFD( UTF-8", "1", false, 0 },
        { "com.apple.WebKit.PushBundle.clip", "Clip", "1", true, 0 },
    };
    EXPECT_EQ(read.apps, expected);

    // Against an empty dictionary, only demoted entries come back, in listing order, and the
    // demoted clip bundle is left out.
    const std::vector<DeviceAppRecord> offloaded = cloudApps(read.apps, "{\n}\n");
    ASSERT_EQ(offloaded.size(), 2u);
    EXPECT_EQ(offloaded[0].bundleId, "ai.suno.ios");
    EXPECT_EQ(offloaded[1].bundleId, "com.example.controls");
}

TEST(InspectorReplyAgreement, EveryFailureKeepsItsCodeAndMessage)
{
    // Each failure code must come back with that code, the tool's own message and no apps.
    for (const char* code : { "arguments", "usbmuxd", "no_device", "not_paired", "locked", "connection_lost", "timeout",
             "old_ios", "service", "too_large", "internal" }) {
        const InspectorDeviceApps read
            = parseInspectorDeviceApps(inspector::deviceAppsReply(inspector::deviceAppsFailure(code)));
        EXPECT_FALSE(read.ok) << code;
        EXPECT_TRUE(read.apps.empty()) << code;
        EXPECT_EQ(read.errorCode, code);
        EXPECT_EQ(read.message, inspector::deviceAppsMessage(code)) << code;
    }
    // An empty result with no failure still reads as success.
    EXPECT_EQ(parseInspectorDeviceApps(inspector::deviceAppsReply(DeviceAppsResult {})).ok, true);
}

TEST(InspectorReplyAgreement, AListTooLargeForTheCapIsAFailureNotATruncation)
{
    DeviceAppsResult result;
    // Sixteen names of 1 MiB each push the reply past 16 MiB. That must come back as a too_large
    // failure rather than a shortened list.
    result.apps.assign(16, toolApp("com.example.big", std::string(1024 * 1024, 'x'), "1", true, 1));
    const InspectorDeviceApps read = parseInspectorDeviceApps(inspector::deviceAppsReply(result));
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.errorCode, "too_large");
}

} // namespace
} // namespace kestrun
