/*
 * Parses the tool's command line into an InspectorCommand. A leading "device-apps" selects the
 * listing form, which must be exactly "-udid" and a plausible UDID; anything else is read as
 * option/value pairs for an IPA check. A failed parse leaves kind Invalid, and invalidDeviceApps
 * tells the caller which reply shape to refuse with.
 */
#include "tools/inspector/inspector_command.h"

#include <limits>
#include <optional>

namespace kestrun::inspector {
namespace {

bool isUdidCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A UDID here is 1 to 64 ASCII letters, digits or hyphens; anything else makes the device-apps
// line invalid.
bool looksLikeUdid(const std::string& text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text) {
        if (!isUdidCharacter(c))
            return false;
    }
    return true;
}

std::optional<IpaCheckCommand> parseIpaCheck(const std::vector<std::string>& arguments)
{
    // Options come in pairs, so an odd count means a value is missing.
    if (arguments.size() % 2 != 0)
        return std::nullopt;
    IpaCheckCommand command;
    bool haveIpa = false;
    bool haveStoreId = false;
    bool haveBundleId = false;
    bool havePlatform = false;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        const std::string& value = arguments[i + 1];
        // Each branch also needs its have-flag still false, so a repeated option falls to the
        // final else and fails the parse, as does an empty --ipa or --bundle-id value or an
        // unknown platform.
        if (option == "--ipa" && !haveIpa && !value.empty()) {
            command.ipaPath = value;
            haveIpa = true;
        } else if (option == "--store-id" && !haveStoreId) {
            // parseStoreId returns 0 for anything it rejects, so 0 serves as the failure signal.
            command.storeId = parseStoreId(value);
            if (command.storeId == 0)
                return std::nullopt;
            haveStoreId = true;
        } else if (option == "--bundle-id" && !haveBundleId && !value.empty()) {
            command.bundleId = value;
            haveBundleId = true;
        } else if (option == "--platform" && !havePlatform && (value == "tvos" || value == "ios")) {
            command.platform = value == "tvos" ? TargetPlatform::Tvos : TargetPlatform::Ios;
            havePlatform = true;
        } else {
            return std::nullopt;
        }
    }
    // --bundle-id and --platform may be left out; --ipa and --store-id may not.
    if (!haveIpa || !haveStoreId)
        return std::nullopt;
    return command;
}

} // namespace

std::int64_t parseStoreId(const std::string& text)
{
    // A leading '0' is refused, which also refuses "0" itself.
    if (text.empty() || text.size() > 19 || text[0] == '0')
        return 0;
    // "9223372036854775808" has nineteen digits and passes the loop, then fails the signed range
    // check below.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Nineteen digits cannot overflow 64 unsigned bits; the signed range can.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return static_cast<std::int64_t>(value);
}

InspectorCommand parseInspectorCommand(const std::vector<std::string>& arguments)
{
    InspectorCommand command;
    if (!arguments.empty() && arguments[0] == "device-apps") {
        // Set before the shape is checked, so a malformed device-apps line is still refused in the
        // device-listing reply form.
        command.invalidDeviceApps = true;
        if (arguments.size() == 3 && arguments[1] == "-udid" && looksLikeUdid(arguments[2])) {
            command.kind = InspectorCommand::Kind::DeviceApps;
            command.deviceApps.udid = arguments[2];
        }
        return command;
    }
    if (std::optional<IpaCheckCommand> check = parseIpaCheck(arguments)) {
        command.kind = InspectorCommand::Kind::IpaCheck;
        command.ipaCheck = std::move(*check);
    }
    return command;
}

} // namespace kestrun::inspector
