#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

// The running program: its version as shown, and its build, which the update
// service compares against.
inline constexpr const char* kProgramVersion = "0.2.0";
inline constexpr std::int64_t kProgramBuild = 86;

// The update host of the service server. Manifests are fetched from it, and
// every archive address in a manifest must name exactly this host.
inline constexpr const char* kUpdateCanonicalHost = "api.kestrun.app";
// The Ed25519 public key that verifies manifests (32 bytes, standard Base64).
// Its private half signs the payloads and never leaves the release machine.
inline constexpr const char* kUpdatePublicKeyBase64 = "loqjOJVJQCFfa/SyeiUFJ9LKE763wd2DWinVZaoH7kc=";

// A release description whose signature has been verified.
struct UpdateManifest {
    std::string platform; // always "windows"
    std::string latest_version; // shown to the user
    std::int64_t build = 0;
    std::string download_url; // as received
    std::string sha256; // 64 lower-case hexadecimal digits
    std::int64_t archive_size = 0; // bytes
    std::vector<std::string> release_notes;
    std::string minimum_system_version;
    std::int64_t published_at = 0;

    bool operator==(const UpdateManifest&) const = default;
};

bool isNewerBuild(std::int64_t candidate, std::int64_t current);

} // namespace kestrun
