#include "tools/inspector/app_identity.h"

#include "tools/inspector/ipa_check_reply.h"
#include "tools/inspector/property_list.h"

#include <optional>

namespace kestrun::inspector {
namespace {

std::string uniqueString(plist_t dictionary, const char* key)
{
    return stringValue(uniqueDictItem(dictionary, key)).value_or(std::string());
}

std::string trimmed(std::string text)
{
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// ipatool writes the account under "apple-id"; App Store downloads carry it
// in the download information, older ones under "appleId".
std::string purchasingAccount(plist_t metadata)
{
    plist_t downloadInfo = uniqueDictItem(metadata, "com.apple.iTunesStore.downloadInfo");
    plist_t accountInfo = uniqueDictItem(downloadInfo, "accountInfo");
    for (const std::string& candidate : { uniqueString(metadata, "apple-id"), uniqueString(metadata, "appleId"),
             uniqueString(accountInfo, "AppleID") }) {
        if (looksLikeAppleAccount(candidate))
            return candidate;
    }
    return {};
}

struct PlatformMarks {
    bool ios = false;
    bool tvos = false;
    bool other = false; // Mac, Apple Watch, Apple Vision and the like
    bool any() const { return ios || tvos || other; }
};

bool isSimulator(std::string_view name)
{
    constexpr std::string_view suffix = "simulator";
    if (name.size() < suffix.size())
        return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (static_cast<char>(tail[i] | 0x20) != suffix[i])
            return false;
    }
    return true;
}

// A platform as CFBundleSupportedPlatforms or DTPlatformName names it;
// a simulator is no device and leaves the decision to the next key.
void markPlatformName(PlatformMarks& marks, const std::string& name, std::string_view ios, std::string_view tvos)
{
    if (name == ios)
        marks.ios = true;
    else if (name == tvos)
        marks.tvos = true;
    else if (!name.empty() && !isSimulator(name))
        marks.other = true;
}

void markFamily(PlatformMarks& marks, std::uint64_t family)
{
    if (family == 1 || family == 2)
        marks.ios = true;
    else if (family == 3)
        marks.tvos = true;
    else
        marks.other = true;
}

// UIDeviceFamily: 1 iPhone, 2 iPad, 3 Apple TV, others for other devices;
// an array of integers, in old apps also a single integer or strings.
void markFamilies(PlatformMarks& marks, plist_t families)
{
    if (!families)
        return;
    const auto markOne = [&](plist_t node) {
        if (plist_get_node_type(node) == PLIST_UINT) {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            markFamily(marks, value);
        } else if (const std::optional<std::string> text = stringValue(node)) {
            if (text->empty() || text->size() > 3 || text->find_first_not_of("0123456789") != std::string::npos)
                return;
            std::uint64_t value = 0;
            for (const char digit : *text)
                value = value * 10 + static_cast<std::uint64_t>(digit - '0');
            markFamily(marks, value);
        }
    };
    if (plist_get_node_type(families) != PLIST_ARRAY) {
        markOne(families);
        return;
    }
    const std::uint32_t count = plist_array_get_size(families);
    for (std::uint32_t i = 0; i < count; ++i)
        markOne(plist_array_get_item(families, i));
}

// The key's value; `present` is set also when the key is given twice.
plist_t platformKey(plist_t info, const char* key, bool& present)
{
    bool repeated = false;
    plist_t value = uniqueDictItem(info, key, &repeated);
    present = present || value || repeated;
    return value;
}

// CFBundleSupportedPlatforms decides when it names a platform; then
// UIDeviceFamily, then DTPlatformName. An app that names only other
// devices is built for neither target; one with none of the keys predates
// them all and is an iPhone app.
AppPlatform platformOf(plist_t info)
{
    PlatformMarks marks;
    bool present = false;
    plist_t supported = platformKey(info, "CFBundleSupportedPlatforms", present);
    if (supported && plist_get_node_type(supported) == PLIST_ARRAY) {
        const std::uint32_t count = plist_array_get_size(supported);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string name = stringValue(plist_array_get_item(supported, i)).value_or(std::string());
            markPlatformName(marks, name, "iPhoneOS", "AppleTVOS");
        }
    }
    plist_t families = platformKey(info, "UIDeviceFamily", present);
    if (!marks.any())
        markFamilies(marks, families);
    plist_t platformName = platformKey(info, "DTPlatformName", present);
    if (!marks.any())
        markPlatformName(marks, stringValue(platformName).value_or(std::string()), "iphoneos", "appletvos");
    if (marks.ios && marks.tvos)
        return AppPlatform::Both;
    if (marks.ios)
        return AppPlatform::Ios;
    if (marks.tvos)
        return AppPlatform::Tvos;
    return present ? AppPlatform::Other : AppPlatform::Ios;
}

} // namespace

StoreMetadata parseStoreMetadata(std::string_view bytes)
{
    StoreMetadata metadata;
    const PropertyList list = PropertyList::parse(bytes);
    if (!list || plist_get_node_type(list.root()) != PLIST_DICT)
        return metadata;
    metadata.readable = true;
    metadata.itemId = storeIdentifierValue(uniqueDictItem(list.root(), "itemId"));
    metadata.bundleId = uniqueString(list.root(), "softwareVersionBundleId");
    metadata.appleId = purchasingAccount(list.root());
    return metadata;
}

AppInfo parseAppInfo(std::string_view bytes)
{
    AppInfo info;
    const PropertyList list = PropertyList::parse(bytes);
    if (!list || plist_get_node_type(list.root()) != PLIST_DICT)
        return info;
    info.readable = true;
    info.bundleId = uniqueString(list.root(), "CFBundleIdentifier");
    info.minimumOs = trimmed(uniqueString(list.root(), "MinimumOSVersion"));
    info.platform = platformOf(list.root());
    return info;
}

} // namespace kestrun::inspector
