#pragma once

#include <string>
#include <vector>

// Scenario pieces for the fake go-ios: what `ios list`, `ios info` and
// `ios apps` print.
namespace kestrun::test {

// The notice go-ios prints first when its agent is not running, as a
// scenario line.
inline const std::string kGoIosAgentNotice = R"(err {"level":"warning","msg":"go-ios agent is not running"}\n)"
                                             "\n";

// `ios list` naming the devices, after go-ios' usual agent notice.
inline std::string goIosListSection(const std::vector<std::string>& udids)
{
    std::string list;
    for (const std::string& udid : udids)
        list += (list.empty() ? "\"" : ",\"") + udid + "\"";
    return "[ios list]\n" + kGoIosAgentNotice + "out {\"deviceList\":[" + list + "]}\\n\n";
}

// The JSON of `ios info`; an empty udid leaves UniqueDeviceID out.
inline std::string goIosInfoJson(const std::string& udid, const std::string& deviceClass,
    const std::string& productType, const std::string& name = "Анин iPhone")
{
    std::string json = "{\"DeviceClass\":\"" + deviceClass + "\",\"DeviceName\":\"" + name + "\",\"ProductType\":\""
        + productType + "\",\"ProductVersion\":\"17.5\"";
    if (!udid.empty())
        json += ",\"UniqueDeviceID\":\"" + udid + "\"";
    return json + ",\"UniqueChipID\":33022}";
}

// A section that answers `ios info` of one device with the given actions.
inline std::string goIosInfoSection(const std::string& udid, const std::string& actions)
{
    return "[ios info --udid=" + udid + "]\n" + actions + "\n";
}

inline std::string goIosIphoneInfo(const std::string& udid)
{
    return goIosInfoSection(udid, "out " + goIosInfoJson(udid, "iPhone", "iPhone15,2") + "\\n");
}

inline std::string goIosAppleTvInfo(const std::string& udid)
{
    return goIosInfoSection(udid, "out " + goIosInfoJson(udid, "AppleTV", "AppleTV11,1", "Гостиная") + "\\n");
}

// One app object of `ios apps`; offloaded apps are listed as demoted.
inline std::string goIosApp(const std::string& bundleId, const std::string& name, const std::string& version,
    const std::string& build, bool demoted = false)
{
    return R"({"CFBundleIdentifier":")" + bundleId + R"(","CFBundleDisplayName":")" + name
        + R"(","CFBundleShortVersionString":")" + version + R"(","CFBundleVersion":")" + build + R"(","IsDemotedApp":)"
        + (demoted ? "true" : "false") + "}";
}

// A section that answers `ios apps` (the header may narrow it to some calls,
// as in "ios apps calls=1-3") with these apps.
inline std::string goIosAppsSection(const std::string& header, const std::vector<std::string>& apps)
{
    std::string list;
    for (const std::string& app : apps)
        list += (list.empty() ? "" : ",") + app;
    return "[" + header + "]\n" + kGoIosAgentNotice + "out [" + list + "]\\n\n";
}

} // namespace kestrun::test
