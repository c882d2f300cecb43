#pragma once

// Argument lists for every ipatool call. Each string is handed to the child
// process as one argument, unquoted and unchanged; the program path is not
// part of the list.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

// The App Store item of a download: by Store ID when it is 1 or more,
// otherwise by bundle identifier.
struct AppSelector {
    std::int64_t storeId = 0;
    std::string bundleId;
};

struct DownloadRequest {
    AppSelector selector;
    std::string outputPath;
    std::string externalVersionId; // empty asks for the current version
    std::int32_t platform = 0; // a DevicePlatform value: 1 is Apple TV, anything else iPhone or iPad
    bool purchase = false;
    bool interactive = false;
    std::string keychainPassphrase;
};

std::vector<std::string> authInfoArguments(const std::string& keychainPassphrase);
std::vector<std::string> authLoginArguments(const std::string& email, const std::string& password,
    const std::string& authCode, const std::string& keychainPassphrase);
std::vector<std::string> authRevokeArguments(const std::string& keychainPassphrase);
std::vector<std::string> downloadArguments(const DownloadRequest& request);

} // namespace kestrun
