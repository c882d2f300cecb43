#include "account/secret_masking.h"

#include "platform/text_encoding.h"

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

// Go leaves these raw in a URL's user and password.
bool isUserInfoSafe(unsigned char byte)
{
    return byte == '$' || byte == '&' || byte == '+' || byte == ',' || byte == ';' || byte == '=';
}

std::string percentEncoded(std::string_view secret, bool userInfo = false)
{
    std::string encoded;
    for (const char character : secret) {
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreserved(byte) || (userInfo && isUserInfoSafe(byte))) {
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

std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0
            && hexDigitValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string base64(std::string_view bytes)
{
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = (value << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k)
            encoded += k <= left ? kAlphabet[(value >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return encoded;
}

// The credentials a URL carries: its password, and "user:password"
// decoded; nothing for a URL without them.
std::vector<std::string> urlCredentials(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return {};
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    if (colon == std::string_view::npos)
        return { percentDecoded(userInfo) };
    const std::string user = percentDecoded(userInfo.substr(0, colon));
    const std::string password = percentDecoded(userInfo.substr(colon + 1));
    return { password, user + ":" + password };
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowered(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
    return lowered;
}

// The length of the whole CSI or OSC sequence whose escape starts at `at`
// and is `escape` bytes long; 0 when none starts there. A lone or cut
// escape stays for the text's own cleaning.
std::size_t sequenceLength(std::string_view text, std::size_t at, std::size_t escape)
{
    std::size_t i = at + escape;
    if (i >= text.size())
        return 0;
    if (text[i] == '[') {
        // Parameters and intermediates, then one final byte.
        for (++i; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x40 && byte <= 0x7E)
                return i + 1 - at;
            if (byte < 0x20 || byte > 0x3F)
                return 0;
        }
        return 0;
    }
    if (text[i] == ']') {
        // Up to BEL or ESC backslash.
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\a')
                return i + 1 - at;
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\')
                return i + 2 - at;
        }
    }
    return 0;
}

void replaceAll(std::string& text, std::string_view form)
{
    // Letters are compared without case; lowering ASCII keeps every offset.
    const std::string lowered = asciiLowered(text);
    const std::string lowForm = asciiLowered(form);
    std::string replaced;
    std::size_t from = 0;
    for (std::size_t found = lowered.find(lowForm); found != std::string::npos; found = lowered.find(lowForm, from)) {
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
    std::vector<std::string> all;
    for (const std::string& secret : secrets) {
        all.push_back(secret);
        for (std::string credential : urlCredentials(secret)) {
            if (credential.find(':') != std::string::npos)
                all.push_back(base64(credential));
            all.push_back(std::move(credential));
        }
    }
    std::vector<std::string> forms;
    for (const std::string& secret : all) {
        if (secret.empty())
            continue;
        for (std::string form : { secret, percentEncoded(secret), percentEncoded(secret, true),
                 jsonEscaped(secret, false), jsonEscaped(secret, true) }) {
            if (std::find(forms.begin(), forms.end(), form) == forms.end())
                forms.push_back(std::move(form));
        }
    }
    return forms;
}

std::string withoutTerminalSequences(std::string_view text)
{
    constexpr std::string_view kJsonEscape = "\\u001b";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t escape = 0;
        if (text[i] == '\x1b')
            escape = 1;
        else if (text[i] == '\\' && asciiLowered(text.substr(i, kJsonEscape.size())) == kJsonEscape)
            escape = kJsonEscape.size();
        const std::size_t length = escape == 0 ? 0 : sequenceLength(text, i, escape);
        if (length == 0)
            result += text[i++];
        else
            i += length;
    }
    return result;
}

std::string maskForms(std::string_view text, std::vector<std::string> forms)
{
    std::stable_sort(forms.begin(), forms.end(),
        [](const std::string& left, const std::string& right) { return left.size() > right.size(); });
    std::string masked = withoutTerminalSequences(text);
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
