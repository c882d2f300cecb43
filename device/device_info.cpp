/*
 * Turns go-ios JSON output into a DeviceInfo record and a list of UDIDs, and answers questions
 * about the record: its kind, platform name and sales name. Fields are pulled out by key with the
 * JSON scanners, so any field missing from the output stays empty. compareOsVersions validates
 * both strings with versionGroups before it compares them group by group. Nothing here keeps state
 * beyond the constant name table.
 */
#include "device/device_info.h"

#include "device/ascii_text.h"
#include "platform/json_scanners.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string_view>

namespace kestrun {
namespace {

using detail::lowerAscii;

// Maps a product type to its sales name by exact, case-sensitive key; several product types share
// one name.
const std::map<std::string, std::string>& marketingNames()
{
    // The function-local static is built once, on the first call, since C++ serialises that
    // initialisation; after that the map is only read.
    static const std::map<std::string, std::string> names = {
        {"iPhone14,7", "iPhone 14"},
        {"iPhone14,8", "iPhone 14 Plus"},
        {"iPhone15,2", "iPhone 14 Pro"},
        {"iPhone15,3", "iPhone 14 Pro Max"},
        {"iPhone15,4", "iPhone 15"},
        {"iPhone15,5", "iPhone 15 Plus"},
        {"iPhone16,1", "iPhone 15 Pro"},
        {"iPhone16,2", "iPhone 15 Pro Max"},
        {"iPhone17,1", "iPhone 16 Pro"},
        {"iPhone17,2", "iPhone 16 Pro Max"},
        {"iPhone17,3", "iPhone 16"},
        {"iPhone17,4", "iPhone 16 Plus"},
        {"iPhone14,6", "iPhone SE (3-го поколения)"},
        {"iPhone12,8", "iPhone SE (2-го поколения)"},
        {"iPad11,6", "iPad (8-го поколения)"},
        {"iPad11,7", "iPad (8-го поколения)"},
        {"iPad12,1", "iPad (9-го поколения)"},
        {"iPad12,2", "iPad (9-го поколения)"},
        {"iPad13,18", "iPad (10-го поколения)"},
        {"iPad13,19", "iPad (10-го поколения)"},
        {"iPad11,3", "iPad Air (3-го поколения)"},
        {"iPad11,4", "iPad Air (3-го поколения)"},
        {"iPad13,1", "iPad Air (4-го поколения)"},
        {"iPad13,2", "iPad Air (4-го поколения)"},
        {"iPad13,16", "iPad Air (5-го поколения)"},
        {"iPad13,17", "iPad Air (5-го поколения)"},
        {"iPad11,1", "iPad mini (5-го поколения)"},
        {"iPad11,2", "iPad mini (5-го поколения)"},
        {"iPad14,1", "iPad mini (6-го поколения)"},
        {"iPad14,2", "iPad mini (6-го поколения)"},
        {"iPad14,3", "iPad Pro 11″ (4-го поколения)"},
        {"iPad14,4", "iPad Pro 11″ (4-го поколения)"},
        {"iPad14,5", "iPad Pro 12,9″ (6-го поколения)"},
        {"iPad14,6", "iPad Pro 12,9″ (6-го поколения)"},
        {"AppleTV5,3", "Apple TV HD"},
        {"AppleTV6,2", "Apple TV 4K"},
        {"AppleTV11,1", "Apple TV 4K (2-го поколения)"},
        {"AppleTV14,1", "Apple TV 4K (3-го поколения)"},
    };
    return names;
}

// 1 to 4 dot-separated groups of 1 to 6 digits, and nothing else.
std::optional<std::vector<std::uint32_t>> versionGroups(std::string_view text)
{
    std::vector<std::uint32_t> groups;
    std::size_t at = 0;
    for (;;) {
        std::uint32_t value = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Capping a group at 6 digits keeps value at most 999999, so the uint32 can never
            // overflow.
            if (++digits > 6)
                return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
        }
        // An empty group rejects "", "1..2" and a trailing dot as in "17.", because the loop reads
        // no digit after that dot; the size check refuses a fifth group before it is stored.
        if (digits == 0 || groups.size() == 4)
            return std::nullopt;
        groups.push_back(value);
        if (at == text.size())
            return groups;
        // Any other byte after a group, such as the letter in "17b", rejects the whole text.
        if (text[at] != '.')
            return std::nullopt;
        ++at;
    }
}

} // namespace

bool DeviceInfo::isIPhone() const { return lowerAscii(deviceClass) == "iphone"; }

bool DeviceInfo::isIPad() const { return lowerAscii(deviceClass) == "ipad"; }

bool DeviceInfo::isAppleTV() const
{
    return lowerAscii(deviceClass) == "appletv" || lowerAscii(productType).starts_with("appletv");
}

std::string DeviceInfo::platformName() const
{
    // Apple TV is tested first, so a record whose product type starts with AppleTV is tvOS
    // whatever its class says.
    if (isAppleTV())
        return "tvOS";
    return isIPad() ? "iPadOS" : "iOS";
}

std::string DeviceInfo::marketingName() const
{
    const auto& names = marketingNames();
    // An unknown or empty product type comes back unchanged.
    const auto found = names.find(productType);
    return found != names.end() ? found->second : productType;
}

DeviceInfo parseDeviceInfo(const std::string& output)
{
    DeviceInfo info;
    info.udid = jsonStringField(output, "UniqueDeviceID").value_or(std::string());
    info.name = jsonStringField(output, "DeviceName").value_or(std::string());
    info.productType = jsonStringField(output, "ProductType").value_or(std::string());
    info.osVersion = jsonStringField(output, "ProductVersion").value_or(std::string());
    info.deviceClass = jsonStringField(output, "DeviceClass").value_or(std::string());
    const std::int64_t chipId = jsonNumberField(output, "UniqueChipID");
    // A zero, negative or absent chip ID leaves chipId empty, and 1234 becomes "0x4D2". The
    // 32-byte buffer holds "0x", at most 16 hex digits and the terminator.
    if (chipId > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%" PRIX64, static_cast<std::uint64_t>(chipId));
        info.chipId = text;
    }
    return info;
}

std::vector<std::string> parseDeviceList(const std::string& output)
{
    std::vector<std::string> udids;
    // Only the first "deviceList" key and the first bracket pair after it are read; if any of them
    // is missing, the list is empty.
    const std::size_t key = output.find("\"deviceList\"");
    if (key == std::string::npos)
        return udids;
    const std::size_t open = output.find('[', key);
    if (open == std::string::npos)
        return udids;
    const std::size_t close = output.find(']', open);
    if (close == std::string::npos)
        return udids;
    std::size_t at = open;
    for (;;) {
        const std::size_t first = output.find('"', at);
        if (first == std::string::npos || first > close)
            break;
        const std::size_t second = output.find('"', first + 1);
        if (second == std::string::npos || second > close)
            break;
        // Adjacent quotes, an empty string, add nothing, so ["a","","b"] gives a then b.
        if (second > first + 1)
            udids.push_back(output.substr(first + 1, second - first - 1));
        // Resuming past the closing quote pairs the next two quotes, so each string is read once.
        at = second + 1;
    }
    return udids;
}

std::optional<int> compareOsVersions(const std::string& a, const std::string& b)
{
    const auto left = versionGroups(a);
    const auto right = versionGroups(b);
    if (!left || !right)
        return std::nullopt;
    // The shorter version is padded with zeros. "17" against "17.0" gives 0, and "16.10" against
    // "16.9" gives 1, because groups compare as numbers, not as text.
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        const std::uint32_t x = i < left->size() ? (*left)[i] : 0;
        const std::uint32_t y = i < right->size() ? (*right)[i] : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

// The record is not read; every device gets the same refusal text.
std::string unsupportedDeviceMessage(const DeviceInfo&)
{
    return "Подключено устройство Apple, но это не iPhone и не iPad. «Кеструн» ставит приложения только на iPhone "
           "и iPad.";
}

} // namespace kestrun
