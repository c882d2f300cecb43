/*
 * Turns a secret into text for a user-profile file, and back. protectSecret seals the secret for
 * the current user and Base64-encodes the sealed bytes. unprotectSecret decodes strictly and hands
 * the bytes to unprotectForCurrentUser.
 */
#include "platform/protected_secret.h"

#include "platform/windows_secret.h"

#include <QByteArray>

namespace kestrun::ui {

bool protectSecret(const std::string& plain, std::string* out, std::string* error)
{
    if (!out)
        return false;
    std::string sealed;
    if (!protectForCurrentUser(plain, &sealed, error))
        return false;
    *out = QByteArray(sealed.data(), static_cast<qsizetype>(sealed.size())).toBase64().toStdString();
    return true;
}

bool unprotectSecret(const std::string& protectedText, std::string* out, std::string* error, UnsealFailure* why)
{
    if (!out)
        return false;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(QByteArray(protectedText.data(), static_cast<qsizetype>(protectedText.size())),
            QByteArray::AbortOnBase64DecodingErrors);
    // Padding or character errors abort the decode. Empty decoded bytes are treated as damage too.
    if (!decoded || decoded.decoded.isEmpty()) {
        if (error)
            *error = std::string(kDamagedSecretText);
        if (why)
            *why = UnsealFailure::Refused;
        return false;
    }
    return unprotectForCurrentUser(
        std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())), out, error,
        why);
}

} // namespace kestrun::ui
