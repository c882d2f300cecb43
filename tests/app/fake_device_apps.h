#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Scenario pieces for the tools that list a device's apps: the inspector's
// `device-apps`, go-ios `apps` and ideviceinstaller's XML listing. Every
// piece is one line without backslashes, ready for a fake tool's `out`.
namespace kestrun::test {

struct FakeApp {
    std::string bundleId;
    std::string name;
    std::string version;
    bool offloaded = false;
    std::int64_t storeId = 0; // the inspector's only; 0 leaves it out
};

inline std::string inspectorAppsReply(const std::vector<FakeApp>& apps)
{
    std::string list;
    for (const FakeApp& app : apps) {
        list += list.empty() ? "{" : ",{";
        list += "\"bundle_id\":\"" + app.bundleId + "\",\"name\":\"" + app.name + "\",\"short_version\":\""
            + app.version + "\",\"demoted\":" + (app.offloaded ? "true" : "false");
        if (app.storeId > 0)
            list += ",\"store_id\":\"" + std::to_string(app.storeId) + "\"";
        list += "}";
    }
    return R"({"schema_version":1,"success":true,"apps":[)" + list + "]}";
}

inline std::string inspectorFailureReply(const std::string& errorCode, const std::string& message)
{
    return R"({"schema_version":1,"success":false,"error_code":")" + errorCode + R"(","message":")" + message
        + R"(","apps":[]})";
}

inline std::string goIosAppsListing(const std::vector<FakeApp>& apps)
{
    std::string list;
    for (const FakeApp& app : apps) {
        list += list.empty() ? "{" : ",{";
        list += "\"CFBundleIdentifier\":\"" + app.bundleId + "\",\"CFBundleDisplayName\":\"" + app.name
            + "\",\"CFBundleShortVersionString\":\"" + app.version
            + "\",\"IsDemotedApp\":" + (app.offloaded ? "true" : "false") + "}";
    }
    return "[" + list + "]";
}

inline std::string ideviceInstallerListing(const std::vector<FakeApp>& apps)
{
    std::string list;
    for (const FakeApp& app : apps)
        list += "<dict><key>CFBundleIdentifier</key><string>" + app.bundleId
            + "</string><key>CFBundleDisplayName</key><string>" + app.name
            + "</string><key>CFBundleShortVersionString</key><string>" + app.version
            + "</string><key>IsDemotedApp</key>" + (app.offloaded ? "<true/>" : "<false/>") + "</dict>";
    return "Total: " + std::to_string(apps.size())
        + R"( apps <?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>)" + list + "</array></plist>";
}

// A scenario section that answers one tool call with the given lines.
inline std::string section(const std::string& header, const std::vector<std::string>& actions)
{
    std::string text = "[" + header + "]\n";
    for (const std::string& action : actions)
        text += action + "\n";
    return text;
}

} // namespace kestrun::test
