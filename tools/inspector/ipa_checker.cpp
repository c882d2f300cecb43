/*
 * Runs one IPA check from opening the file to the filled result. The archive is read through the
 * open ReadOnlyFile, and its two property lists are compared with each other and with the command,
 * each mismatch returning its own code before any hashing. Only then is the whole file hashed
 * through the same handle. The identity taken at open is compared with the handle's and the path's
 * identity afterwards, so a file altered or replaced meanwhile is refused as "changed".
 */
#include "tools/inspector/ipa_checker.h"

#include "tools/inspector/app_identity.h"
#include "tools/inspector/file_digest.h"
#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/read_only_file.h"

#include <optional>

namespace kestrun::inspector {
namespace {

// Unspecified accepts whatever platform the app reports; a value outside the switch gives false.
bool isBuiltFor(TargetPlatform target, AppPlatform platform)
{
    switch (target) {
    case TargetPlatform::Tvos:
        return platform == AppPlatform::Tvos;
    case TargetPlatform::Ios:
        return platform == AppPlatform::Ios;
    case TargetPlatform::Unspecified:
        return true;
    }
    return false;
}

} // namespace

IpaCheckResult checkIpa(const IpaCheckCommand& command, const IpaCheckHooks& hooks)
{
    ReadOnlyFile file;
    if (!file.open(command.ipaPath))
        return ipaCheckRefusal("open");
    const std::optional<FileIdentity> before = file.identity();
    if (!before)
        return ipaCheckRefusal("open");
    if (file.size() > kMaxIpaSize)
        return ipaCheckRefusal("too_large");

    const IpaArchiveContents contents = readIpaArchive(file);
    if (!contents.errorCode.empty())
        return ipaCheckRefusal(contents.errorCode);
    if (!contents.storeMetadata)
        return ipaCheckRefusal("metadata_missing");
    const StoreMetadata metadata = parseStoreMetadata(*contents.storeMetadata);
    if (!metadata.readable)
        return ipaCheckRefusal("metadata_missing");
    // A zero item id is reported as metadata_id, never as store_mismatch.
    if (metadata.itemId == 0)
        return ipaCheckRefusal("metadata_id");
    if (metadata.itemId != command.storeId)
        return ipaCheckRefusal("store_mismatch");
    const AppInfo info = parseAppInfo(contents.appInfo);
    if (!info.readable || !looksLikeBundleId(info.bundleId))
        return ipaCheckRefusal("info_plist");
    // Info.plist is validated first, so an unreadable one reports info_plist even when the
    // metadata also lacks a bundle id.
    if (metadata.bundleId.empty())
        return ipaCheckRefusal("metadata_missing");
    if (metadata.bundleId != info.bundleId)
        return ipaCheckRefusal("metadata_bundle_mismatch");
    // An empty requested bundle id skips this comparison; the store id is always compared.
    if (!command.bundleId.empty() && command.bundleId != info.bundleId)
        return ipaCheckRefusal("bundle_mismatch");
    if (!isBuiltFor(command.platform, info.platform))
        return ipaCheckRefusal("platform_mismatch");

    if (hooks.beforeHashing)
        hooks.beforeHashing();
    // One byte past the size read at the start shows a file that grew.
    const std::optional<FileDigest> digest = sha256OfSource(file, file.size() + 1);
    if (!digest)
        return ipaCheckRefusal("read");
    const std::optional<FileIdentity> after = file.identity();
    const std::optional<FileIdentity> atPath = ReadOnlyFile::identityAt(command.ipaPath);
    // Comparing optionals means an identity that can no longer be taken also counts as a change.
    if (digest->bytes != file.size() || after != before || atPath != before)
        return ipaCheckRefusal("changed");

    IpaCheckResult result;
    result.storeId = metadata.itemId;
    result.bundleId = info.bundleId;
    result.sha256 = digest->sha256;
    result.size = digest->bytes;
    result.appleId = metadata.appleId;
    // The requested platform is echoed, not the app's, so Unspecified keeps platform and
    // minimum_os out of the reply.
    result.platform = command.platform;
    result.minimumOs = info.minimumOs;
    return result;
}

} // namespace kestrun::inspector
