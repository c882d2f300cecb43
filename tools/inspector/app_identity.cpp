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
    bool any() const { return ios || tvos; }
};

void markFamily(PlatformMarks& marks, std::int64_t family)
{
    if (family == 1 || family == 2)
        marks.ios = true;
    else if (family == 3)
        marks.tvos = true;
}

// UIDeviceFamily: 1 iPhone, 2 iPad, 3 Apple TV; an array of integers, in
// old apps also a single integer or strings.
void markFamilies(PlatformMarks& marks, plist_t families)
{
    if (!families)
        return;
    const auto markOne = [&](plist_t node) {
        if (plist_get_node_type(node) == PLIST_UINT) {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            markFamily(marks, value <= 16 ? static_cast<std::int64_t>(value) : 0);
        } else if (const std::optional<std::string> text = stringValue(node)) {
            markFamily(marks, *text == "1" ? 1 : *text == "2" ? 2 : *text == "3" ? 3 : 0);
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

// CFBundleSupportedPlatforms decides when it names a device platform; then
// UIDeviceFamily, then DTPlatformName. An app with none of them predates
// them all and is an iPhone app.
AppPlatform platformOf(plist_t info)
{
    PlatformMarks marks;
    plist_t supported = uniqueDictItem(info, "CFBundleSupportedPlatforms");
    if (supported && plist_get_node_type(supported) == PLIST_ARRAY) {
        const std::uint32_t count = plist_array_get_size(supported);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string name = stringValue(plist_array_get_item(supported, i)).value_or(std::string());
            marks.ios = marks.ios || name == "iPhoneOS";
            marks.tvos = marks.tvos || name == "AppleTVOS";
        }
    }
    if (!marks.any())
        markFamilies(marks, uniqueDictItem(info, "UIDeviceFamily"));
    if (!marks.any()) {
        const std::string name = uniqueString(info, "DTPlatformName");
        marks.ios = name == "iphoneos";
        marks.tvos = name == "appletvos";
    }
    if (marks.ios && marks.tvos)
        return AppPlatform::Both;
    return marks.tvos ? AppPlatform::Tvos : AppPlatform::Ios;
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
