#pragma once

// The sign-in channel: a proxy that the service server leases for one Apple
// Account sign-in. Three exchanges: the configuration (is the channel
// offered, should sign-in try the direct road first), the lease and the
// confirmation of how the lease ended. Everything here is pure.

#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

struct AppleLoginLease {
    std::string leaseId; // never empty in a parsed lease
    std::string proxyUrl; // "socks5://", "http://" or "https://"; empty exactly when direct
    bool verified = false;
    bool direct = false; // sign in without a proxy
};

struct AppleLoginChannel {
    bool proxyEnabled = false;
    bool directFirst = false;
};

// Paths below the service base address and their time-outs in seconds.
inline constexpr std::string_view kAppleLoginConfigPath = "/v1/config";
inline constexpr int kAppleLoginConfigTimeoutSeconds = 15;
inline constexpr std::string_view kAppleLoginLeasePath = "/v1/apple-login-proxy/lease";
inline constexpr int kAppleLoginLeaseTimeoutSeconds = 45;
inline constexpr std::string_view kAppleLoginConfirmPath = "/v1/apple-login-proxy/confirm";
inline constexpr int kAppleLoginConfirmTimeoutSeconds = 20;

// How a lease ended, as the server reads it.
inline constexpr std::string_view kChannelRefusedReason = "channel_refused";
inline constexpr std::string_view kChannelUnreachableReason = "channel_unreachable";
inline constexpr std::string_view kDirectRefusedReason = "direct_refused";

// The text escaped for the inside of a JSON string; bytes from 0x80 up pass
// unchanged and the slash is not escaped.
std::string jsonEscape(std::string_view text);

// SHA-256 (hex) of the Apple ID lowered in ASCII and trimmed of blanks; ""
// for a blank Apple ID. The server never sees the Apple ID itself.
std::string appleAccountHash(std::string_view appleId);

// Ids of earlier leases are reported once each and only when not empty.
std::string buildAppleLoginLeaseBody(const std::string& accountHash, const std::string& refusedLeaseId,
    const std::string& unreachableLeaseId, const std::string& directRefusedLeaseId);

// The failure detail goes only with a failure, sanitised, and only when
// something is left of it.
std::string buildAppleLoginConfirmBody(const std::string& leaseId, bool success, const std::string& reason,
    const std::string& failCategory, const std::string& failDetail);

// Empty for an answer that cannot be used as it stands.
std::optional<AppleLoginLease> parseAppleLoginLease(std::string_view body);
AppleLoginChannel parseAppleLoginChannel(std::string_view body);

} // namespace kestrun
