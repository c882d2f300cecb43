#include "platform/windows_secret.h"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

namespace kestrun {
namespace {

// Stored inside the protected data; Windows shows it in no dialog.
constexpr wchar_t kDescription[] = L"Кеструн: ключ хранилища входа Apple Account";

// DPAPI hands back buffers that must be wiped before they are released.
void wipeAndFree(DATA_BLOB& blob)
{
    if (!blob.pbData)
        return;
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    blob.pbData = nullptr;
}

DATA_BLOB blobOf(std::string_view bytes)
{
    DATA_BLOB blob {};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// The codes with which DPAPI turns down the data itself: damaged, altered,
// or sealed for another user or computer. Anything else (no memory, the
// protection service not answering) may pass on another try.
bool isRefusal(DWORD code)
{
    switch (static_cast<HRESULT>(code)) {
    case static_cast<HRESULT>(ERROR_INVALID_DATA):
    case static_cast<HRESULT>(ERROR_INVALID_PARAMETER):
    case static_cast<HRESULT>(ERROR_DECRYPTION_FAILED):
    case NTE_BAD_DATA:
    case NTE_BAD_KEY:
    case NTE_BAD_KEY_STATE:
    case NTE_BAD_SIGNATURE:
    case NTE_BAD_VER:
    case NTE_BAD_HASH:
        return true;
    default:
        return false;
    }
}

} // namespace

bool protectForCurrentUser(std::string_view plain, std::string* sealed, std::string* error)
{
    if (!sealed)
        return false;
    DATA_BLOB input = blobOf(plain);
    DATA_BLOB output {};
    if (plain.size() > MAXDWORD
        || !CryptProtectData(&input, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        const DWORD code = plain.size() > MAXDWORD ? ERROR_INVALID_PARAMETER : GetLastError();
        if (error)
            *error = "Windows не удалось зашифровать секрет (код " + std::to_string(code) + ").";
        return false;
    }
    sealed->assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    wipeAndFree(output);
    return true;
}

bool unprotectForCurrentUser(std::string_view sealed, std::string* plain, std::string* error, UnsealFailure* why)
{
    if (!plain)
        return false;
    if (sealed.empty() || sealed.size() > MAXDWORD) {
        if (error)
            *error = std::string(sealed.empty() ? kDamagedSecretText : kForeignSecretText);
        if (why)
            *why = UnsealFailure::Refused;
        return false;
    }
    DATA_BLOB input = blobOf(sealed);
    DATA_BLOB output {};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        const DWORD code = GetLastError();
        if (error)
            *error = std::string(kForeignSecretText);
        if (why)
            *why = isRefusal(code) ? UnsealFailure::Refused : UnsealFailure::Unavailable;
        return false;
    }
    plain->assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    wipeAndFree(output);
    return true;
}

} // namespace kestrun
