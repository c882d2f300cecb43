/*
 * Builds the bytes of test IPAs. An IpaRecipe chooses which property-list keys to write and in
 * which format. metadataPlist and infoPlist turn it into iTunesMetadata.plist and Info.plist, and
 * ipaEntries lays these out beside a filler executable and asset under Payload/<appFolder>/ for
 * ipaBytes to zip. replacedBytes and withComment with endRecordsComment alter finished archives
 * afterwards.
 */
#include "tests/tools/inspector/ipa_builder.h"

#include <cstdlib>

namespace kestrun::test {
namespace {

// Serializes with libplist, then frees both the output buffer and the tree, so the caller must not
// use root afterwards. The length-taking string constructor keeps the NUL bytes a binary list
// contains.
std::string listText(plist_t root, bool binary)
{
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    std::string text(bytes ? bytes : "", length);
    std::free(bytes);
    plist_free(root);
    return text;
}

// Each new string node goes into the array, which the caller then hands on to a dict.
plist_t stringArray(const std::vector<std::string>& values)
{
    plist_t array = plist_new_array();
    for (const std::string& value : values)
        plist_array_append_item(array, plist_new_string(value.c_str()));
    return array;
}

// Writes the low `width` bytes of value, least significant first, and drops the higher ones:
// 0x010203 at width 2 gives 03 02.
std::string littleEndian(std::uint64_t value, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

} // namespace

std::string xmlPlist(plist_t root)
{
    return listText(root, false);
}

std::string binaryPlist(plist_t root)
{
    return listText(root, true);
}

std::string replacedBytes(std::string bytes, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement is never scanned again. With
    // from "ab" and to "ba" on "aab", the match at 1 gives "aba" and the search resumes at 3.
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
        bytes.replace(at, from.size(), to);
    return bytes;
}

std::string endRecordsComment(std::size_t records, std::uint32_t directorySize, std::uint32_t directoryOffset)
{
    constexpr std::size_t kRecordSize = 22;
    std::string comment;
    for (std::size_t i = 0; i < records; ++i) {
        // Each 22-byte record's comment length counts the records after it, so every record's
        // comment ends where this comment ends: for three records the lengths are 44, 22 and 0.
        const std::size_t after = (records - i - 1) * kRecordSize;
        comment += "PK\x05\x06" + littleEndian(0, 4) + littleEndian(1, 2) + littleEndian(1, 2)
            + littleEndian(directorySize, 4) + littleEndian(directoryOffset, 4) + littleEndian(after, 2);
    }
    return comment;
}

std::string withComment(std::string archive, const std::string& comment)
{
    // Aborts unless the archive ends in a 22-byte end record whose comment length is zero, and
    // unless the comment fits the 16-bit length field.
    if (archive.size() < 22 || archive.compare(archive.size() - 22, 4, "PK\x05\x06") != 0
        || archive.compare(archive.size() - 2, 2, std::string(2, '\0')) != 0 || comment.size() > 0xFFFF)
        std::abort();
    // The last two bytes are that record's comment length.
    archive.replace(archive.size() - 2, 2, littleEndian(comment.size(), 2));
    return archive + comment;
}

IpaRecipe appleTvRecipe()
{
    IpaRecipe recipe;
    recipe.itemId = 6480136315;
    recipe.metadataBundleId = recipe.bundleId = "ai.suno.tv";
    recipe.platforms = { "AppleTVOS" };
    recipe.families = { 3 };
    recipe.minimumOs = "17.0";
    recipe.appFolder = "Suno.app";
    return recipe;
}

std::string metadataPlist(const IpaRecipe& recipe)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "itemId", plist_new_uint(static_cast<std::uint64_t>(recipe.itemId)));
    plist_dict_set_item(root, "itemName", plist_new_string("Приложение"));
    // Keys whose recipe value is empty are left out, so tests can build metadata that lacks them.
    if (!recipe.metadataBundleId.empty())
        plist_dict_set_item(root, "softwareVersionBundleId", plist_new_string(recipe.metadataBundleId.c_str()));
    if (!recipe.appleId.empty())
        plist_dict_set_item(root, "apple-id", plist_new_string(recipe.appleId.c_str()));
    plist_dict_set_item(root, "bundleShortVersionString", plist_new_string("1.0"));
    return recipe.binaryMetadata ? binaryPlist(root) : xmlPlist(root);
}

std::string infoPlist(const IpaRecipe& recipe)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(recipe.bundleId.c_str()));
    plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string("1.0"));
    if (!recipe.minimumOs.empty())
        plist_dict_set_item(root, "MinimumOSVersion", plist_new_string(recipe.minimumOs.c_str()));
    if (!recipe.platforms.empty())
        plist_dict_set_item(root, "CFBundleSupportedPlatforms", stringArray(recipe.platforms));
    // UIDeviceFamily entries are written as unsigned integers, in recipe order.
    if (!recipe.families.empty()) {
        plist_t families = plist_new_array();
        for (int family : recipe.families)
            plist_array_append_item(families, plist_new_uint(static_cast<std::uint64_t>(family)));
        plist_dict_set_item(root, "UIDeviceFamily", families);
    }
    if (!recipe.platformName.empty())
        plist_dict_set_item(root, "DTPlatformName", plist_new_string(recipe.platformName.c_str()));
    return recipe.binaryInfo ? binaryPlist(root) : xmlPlist(root);
}

std::vector<ZipEntry> ipaEntries(const IpaRecipe& recipe)
{
    const std::string app = "Payload/" + recipe.appFolder + "/";
    std::vector<ZipEntry> entries;
    // Metadata comes first when present, so entries[0] is then iTunesMetadata.plist and entries[1]
    // is Info.plist.
    if (recipe.withMetadata)
        entries.push_back({ "iTunesMetadata.plist", metadataPlist(recipe) });
    entries.push_back({ app + "Info.plist", infoPlist(recipe) });
    entries.push_back({ app + "Executable", std::string(4096, '\x7f') });
    entries.push_back({ app + "Assets.car", std::string(20000, 'a'), false });
    return entries;
}

std::string ipaBytes(const IpaRecipe& recipe)
{
    return zipArchive(ipaEntries(recipe));
}

} // namespace kestrun::test
