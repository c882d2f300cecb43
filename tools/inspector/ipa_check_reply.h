#pragma once

#include "tools/inspector/inspector_command.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::inspector {

// The outcome of one IPA check. An empty errorCode confirms the IPA; the
// other fields then describe it.
struct IpaCheckResult {
    std::string errorCode;
    std::int64_t storeId = 0;
    std::string bundleId;
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    std::string appleId; // empty when the IPA names no purchasing account
    TargetPlatform platform = TargetPlatform::Unspecified; // as requested
    std::string minimumOs; // empty when the IPA states none
};

IpaCheckResult ipaCheckRefusal(std::string errorCode);

// The reply on standard output: one JSON object and a line feed. A
// confirmation carries exactly the keys the program's reader accepts:
// schema_version, success, store_id, bundle_id, ipa_sha256, ipa_size, then
// apple_id when known, then platform and minimum_os only when a platform
// was requested. A refusal carries error_code and a Russian message.
std::string ipaCheckReply(const IpaCheckResult& result);

// 0 for a confirmation, 2 for a command line it did not accept, 1 otherwise.
int ipaCheckExitCode(const IpaCheckResult& result);

// A Russian sentence for each error code of the check.
std::string ipaCheckMessage(std::string_view errorCode);

// The forms the program's reader accepts.
bool looksLikeBundleId(std::string_view text);
bool looksLikeOsVersion(std::string_view text);
bool looksLikeAppleAccount(std::string_view text);

// Files above this size are refused: the program accepts no larger IPA.
inline constexpr std::uint64_t kMaxIpaSize = 17179869184; // 16 GiB

} // namespace kestrun::inspector
