// The POSIX stand-in for DPAPI: AES-256-GCM under a random key that lives in
// an owner-only file of the user's data folder, made on first use. A value
// sealed under another key (another user, another computer, a new key file)
// or altered fails authentication just as DPAPI refuses it.

#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/unreadable_file.h"
#include "platform/windows_secret.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kFormat = 1;
// Bound into every sealed value, as DPAPI stores its description.
constexpr std::string_view kDescription = "Кеструн: ключ хранилища входа Apple Account";

class SecretKey {
public:
    ~SecretKey() { OPENSSL_cleanse(m_bytes, sizeof m_bytes); }
    unsigned char* data() { return m_bytes; }

private:
    unsigned char m_bytes[kKeySize] = {};
};

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

std::string keyFolder()
{
    const std::string local = localDataDirectory();
    return local.empty() ? std::string() : joinPath(local, "Кеструн");
}

// 0 when the key was read; otherwise an errno value (ENOENT: no key yet).
// Only a regular file of ours, closed to everybody else, of the exact size
// counts as the key: anything else is damaged (isDamagedKey).
int readKey(const std::string& path, SecretKey& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info { };
    int code = 0;
    if (::fstat(fd, &info) != 0)
        code = errno;
    else if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kKeySize))
        code = EINVAL;
    else if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        code = EPERM;
    else if (::read(fd, key.data(), kKeySize) != static_cast<ssize_t>(kKeySize))
        code = EIO;
    ::close(fd);
    return code;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the key file whole before it appears under its name, so that a
// second process never reads half a key; when two race, the first one wins
// and both use its key.
int createKey(const std::string& folder, const std::string& path)
{
    SecretKey fresh;
    if (RAND_bytes(fresh.data(), static_cast<int>(kKeySize)) != 1)
        return EIO;
    std::string temporary = joinPath(folder, ".protection-key.XXXXXX");
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    int code = 0;
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, fresh.data(), kKeySize) || ::fsync(fd) != 0)
        code = errno ? errno : EIO;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        code = errno;
    ::unlink(temporary.c_str());
    return code;
}

// A key file that no later try will accept: a link (O_NOFOLLOW), not a
// regular file of the key's size, or not ours alone. Other failures to
// read it may pass.
bool isDamagedKey(int code)
{
    return code == ELOOP || code == EINVAL || code == EPERM;
}

int loadKey(SecretKey& key, bool createMissing)
{
    const std::string folder = keyFolder();
    if (folder.empty())
        return ENOENT;
    const std::string path = joinPath(folder, "protection-key");
    int code = readKey(path, key);
    if (createMissing && isDamagedKey(code)) {
        // What it sealed is lost either way; kept aside, it no longer stops
        // every later seal, and nothing planted there is ever used.
        if (moveAsideUnreadable(path, std::time(nullptr)).empty())
            return code;
        code = ENOENT;
    }
    if (code != ENOENT || !createMissing)
        return code;
    if (!createPrivateDirectory(folder))
        return errno ? errno : EACCES;
    code = createKey(folder, path);
    return code != 0 ? code : readKey(path, key);
}

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

bool protectForCurrentUser(std::string_view plain, std::string* sealed, std::string* error)
{
    if (!sealed)
        return false;
    const auto failed = [error](int code) {
        if (error)
            *error = "Windows не удалось зашифровать секрет (код " + std::to_string(code) + ").";
        return false;
    };
    SecretKey key;
    if (const int code = loadKey(key, true); code != 0)
        return failed(code);

    std::string output(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    out[0] = kFormat;
    unsigned char* nonce = out + 1;
    unsigned char* cipherText = nonce + kNonceSize;
    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (plain.size() > static_cast<std::size_t>(INT32_MAX) - 64 || !context
        || RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1
        || EVP_EncryptUpdate(
               context.get(), nullptr, &length, bytes(kDescription), static_cast<int>(kDescription.size()))
            != 1
        || EVP_EncryptUpdate(context.get(), cipherText, &length, bytes(plain), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(
               context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), cipherText + plain.size())
            != 1)
        return failed(EIO);
    *sealed = std::move(output);
    return true;
}

bool unprotectForCurrentUser(std::string_view sealed, std::string* plain, std::string* error, UnsealFailure* why)
{
    if (!plain)
        return false;
    const auto failed = [error, why](std::string_view text, UnsealFailure kind = UnsealFailure::Refused) {
        if (error)
            *error = std::string(text);
        if (why)
            *why = kind;
        return false;
    };
    if (sealed.empty())
        return failed(kDamagedSecretText);
    if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kFormat
        || sealed.size() > static_cast<std::size_t>(INT32_MAX))
        return failed(kForeignSecretText);
    SecretKey key;
    if (const int code = loadKey(key, false); code != 0) {
        // No key, or one that can never serve, opens nothing ever again.
        const bool lost = code == ENOENT || isDamagedKey(code);
        return failed(kForeignSecretText, lost ? UnsealFailure::Refused : UnsealFailure::Unavailable);
    }

    const unsigned char* nonce = bytes(sealed) + 1;
    const unsigned char* cipherText = nonce + kNonceSize;
    const std::size_t cipherSize = sealed.size() - 1 - kNonceSize - kTagSize;
    std::string secret(cipherSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(secret.data());
    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool opened = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1
        && EVP_DecryptUpdate(
               context.get(), nullptr, &length, bytes(kDescription), static_cast<int>(kDescription.size()))
            == 1
        && EVP_DecryptUpdate(context.get(), out, &length, cipherText, static_cast<int>(cipherSize)) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
               const_cast<unsigned char*>(cipherText + cipherSize))
            == 1
        && EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
    if (!opened) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return failed(kForeignSecretText);
    }
    plain->assign(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return true;
}

} // namespace kestrun
