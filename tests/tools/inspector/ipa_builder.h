#pragma once

#include "tests/support/zip_archive.h"

#include <cstdint>
#include <plist/plist.h>
#include <string>
#include <vector>

namespace kestrun::test {

// Every occurrence of `from` replaced by `to` (same length): a way to give
// entries names, or flip bytes, that libzip itself would not write.
std::string replacedBytes(std::string bytes, const std::string& from, const std::string& to);

// What goes into a test IPA.
struct IpaRecipe {
    bool withMetadata = true;
    std::int64_t itemId = 1532482376;
    std::string metadataBundleId = "ai.polycam.polycam";
    std::string appleId = "buyer@example.com";
    std::string bundleId = "ai.polycam.polycam";
    std::vector<std::string> platforms { "iPhoneOS" }; // CFBundleSupportedPlatforms
    std::vector<int> families { 1, 2 }; // UIDeviceFamily
    std::string platformName; // DTPlatformName; none when empty
    std::string minimumOs = "15.0";
    bool binaryMetadata = false;
    bool binaryInfo = true;
    std::string appFolder = "Polycam.app";
};

// A ZIP comment of `records` end records, one every 22 bytes, each naming a
// central directory of `directorySize` bytes at `directoryOffset`, and each
// with a comment length that reaches the end of the file this comment ends.
std::string endRecordsComment(std::size_t records, std::uint32_t directorySize, std::uint32_t directoryOffset);

// The archive, written without a comment, with `comment` as its comment.
std::string withComment(std::string archive, const std::string& comment);

IpaRecipe appleTvRecipe();

std::string metadataPlist(const IpaRecipe& recipe);
std::string infoPlist(const IpaRecipe& recipe);
std::vector<ZipEntry> ipaEntries(const IpaRecipe& recipe);
std::string ipaBytes(const IpaRecipe& recipe);

// A property list as XML or binary text; takes ownership of the tree.
std::string xmlPlist(plist_t root);
std::string binaryPlist(plist_t root);

} // namespace kestrun::test
