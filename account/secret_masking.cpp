#include "account/secret_masking.h"

#include <algorithm>
#include <utility>

namespace kestrun {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

bool isUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
        || byte == '.' || byte == '_' || byte == '~';
}

std::string percentEncoded(std::string_view secret)
{
    std::string encoded;
    for (const char character : secret) {
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreserved(byte)) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += kHexUpper[byte >> 4];
            encoded += kHexUpper[byte & 0x0F];
        }
    }
    return encoded;
}

void appendUnicodeEscape(std::string& out, unsigned codeUnit)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexLower[(codeUnit >> shift) & 0x0F];
}

// The escapes every JSON writer uses for these bytes.
std::string_view shortEscape(char c)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return {};
    }
}

std::string jsonEscaped(std::string_view secret, bool htmlSafe)
{
    constexpr std::string_view lineSeparator = "\xE2\x80\xA8";
    constexpr std::string_view paragraphSeparator = "\xE2\x80\xA9";
    std::string escaped;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const auto byte = static_cast<unsigned char>(secret[i]);
        if (const std::string_view escape = shortEscape(secret[i]); !escape.empty()) {
            escaped += escape;
        } else if (byte < 0x20 || (htmlSafe && (byte == '<' || byte == '>' || byte == '&'))) {
            appendUnicodeEscape(escaped, byte);
        } else if (htmlSafe && secret.substr(i, 3) == lineSeparator) {
            appendUnicodeEscape(escaped, 0x2028);
            i += 2;
        } else if (htmlSafe && secret.substr(i, 3) == paragraphSeparator) {
            appendUnicodeEscape(escaped, 0x2029);
            i += 2;
        } else {
            escaped += secret[i];
        }
    }
    return escaped;
}

void replaceAll(std::string& text, std::string_view form)
{
    std::string replaced;
    std::size_t from = 0;
    for (std::size_t found = text.find(form); found != std::string::npos; found = text.find(form, from)) {
        replaced.append(text, from, found - from);
        replaced += kSecretMark;
        from = found + form.size();
    }
    if (from == 0)
        return;
    replaced.append(text, from);
    text = std::move(replaced);
}

} // namespace

std::vector<std::string> secretForms(const std::vector<std::string>& secrets)
{
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        for (std::string form :
            { secret, percentEncoded(secret), jsonEscaped(secret, false), jsonEscaped(secret, true) }) {
            if (std::find(forms.begin(), forms.end(), form) == forms.end())
                forms.push_back(std::move(form));
        }
    }
    return forms;
}

std::string maskForms(std::string_view text, std::vector<std::string> forms)
{
    std::stable_sort(forms.begin(), forms.end(),
        [](const std::string& left, const std::string& right) { return left.size() > right.size(); });
    std::string masked(text);
    for (const std::string& form : forms) {
        if (!form.empty())
            replaceAll(masked, form);
    }
    return masked;
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets)
{
    return maskForms(text, secretForms(secrets));
}

} // namespace kestrun
