#include "tools/inspector/file_digest.h"

#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace kestrun::inspector {
namespace {

// Stand-in until the program's own SHA-256 (platform/sha256.h) is in main:
// then this becomes a kestrun::Sha256 and the OpenSSL link goes.
class Hasher {
public:
    Hasher()
        : m_context(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    }
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    std::string finishHex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 0x0F];
        }
        return hex;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
};

constexpr std::size_t kPiece = 1024 * 1024;

} // namespace

std::optional<FileDigest> sha256OfSource(ByteSource& source, std::uint64_t limit)
{
    Hasher hasher;
    std::vector<char> buffer(kPiece);
    FileDigest digest;
    while (digest.bytes < limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - digest.bytes));
        const std::int64_t got = source.readAt(digest.bytes, buffer.data(), want);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        digest.bytes += static_cast<std::uint64_t>(got);
    }
    digest.sha256 = hasher.finishHex();
    return digest;
}

} // namespace kestrun::inspector
