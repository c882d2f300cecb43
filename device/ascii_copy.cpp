#include "device/ascii_copy.h"

#include "device/ascii_text.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/system_paths.h"
#include "platform/text_encoding.h"

#include <filesystem>
#include <system_error>

namespace kestrun {
namespace {

const char* const kNoFolder = "Не удалось подготовить путь без кириллицы для установки.";
const char* const kCopyFailed = "Не удалось скопировать проверенный IPA для установки.";
const char* const kDigestMismatch = "Копия IPA не совпала с проверенной. Установка остановлена.";

bool sameHexDigest(const std::string& a, const std::string& b)
{
    return detail::lowerAscii(a) == detail::lowerAscii(b);
}

} // namespace

AsciiCopy::~AsciiCopy()
{
    // The handle first: on Windows it forbids deleting the file.
    readHandle.release();
    if (created && !path.empty())
        removeFile(path);
}

std::string asciiCopyDirectory()
{
    std::string base = localDataDirectory();
    if (base.empty())
        base = machineDataDirectory();
    if (base.empty())
        return {};
    return joinPath(joinPath(base, "Kestrun"), "ipa");
}

void prepareAsciiCopy(AsciiCopy& copy, const std::string& ipaPath, const std::string& expectedSha256)
{
    if (isAscii(ipaPath)) {
        copy.path = ipaPath;
        return;
    }
    // Made owner-only on Linux, so that no other user can reach the copy.
    const std::string folder = asciiCopyDirectory();
    if (folder.empty() || !createPrivateDirectory(folder)) {
        copy.error = kNoFolder;
        return;
    }
    // A copy left by an interrupted run goes first; copying never
    // overwrites, so a file that cannot be deleted stops the install.
    const std::string target = joinPath(folder, "app-install.ipa");
    removeFile(target);
    std::error_code failure;
    if (!std::filesystem::copy_file(nativePath(ipaPath), nativePath(target), failure) || failure) {
        // Whatever stands there now is a part of this copy.
        removeFile(target);
        copy.error = kCopyFailed;
        return;
    }
    copy.path = target;
    copy.created = true;
    // On Windows nobody can change the copy from here until the install has
    // ended, so the digest below holds for what the tool reads. Linux cannot
    // forbid other writers: there the digest taken right before the install
    // is what vouches for the copy. A handle that cannot be had is no reason
    // to stop.
    copy.readHandle.acquire(target);
    if (!expectedSha256.empty() && !sameHexDigest(sha256FileHex(target), expectedSha256))
        copy.error = kDigestMismatch;
}

} // namespace kestrun
