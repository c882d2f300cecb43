// The safe failure detail. The patterns with unbounded runs are scanned by
// hand: std::regex recurses once per matched character, and a 2000-byte run
// needs more stack than a worker thread may have. Each scanner finds the
// same leftmost match as the pattern named above it.

#include "account/apple_login_failure.h"
#include "account/secret_masking.h"
#include "account/tool_text.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <string_view>
#include <utility>

namespace kestrun {

namespace {

// Input longer than this is cut back to its last blank within these bytes before any scanning.
constexpr std::size_t kLongestInput = 2048;
// Counted in code points, and applied only after all masking.
constexpr std::size_t kDetailCharacters = 300;
constexpr std::size_t kShortestToken = 24;

// Half-open byte range [begin, end) in the text being scanned.
struct Span {
    std::size_t begin;
    std::size_t end;
};

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordCharacter(char c)
{
    return isLetter(c) || isDigit(c) || c == '_';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isOneOf(char c, std::string_view set)
{
    return set.find(c) != std::string_view::npos;
}

// Length of the well-formed UTF-8 sequence at position, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t position)
{
    // Lead bytes C0, C1 and F5 up are refused outright, which rules out overlong two-byte forms
    // and code points above 0x10FFFF; the checks after decoding refuse overlong three- and
    // four-byte forms and surrogates, so E0 80 80, which decodes to 0, gives 0.
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // counts as broken.
    if (text.size() - position < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[position + i]);
        if (!isContinuation(byte))
            return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
        return 0;
    if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))
        return 0;
    return length;
}

std::string_view firstBytes(std::string_view text)
{
    // Over the limit, the text is cut at the last blank in the first 2048 bytes, dropping that
    // blank and the partial word after it; with no blank there, the detail becomes empty. Cutting
    // at an ASCII blank never splits a UTF-8 sequence.
    if (text.size() <= kLongestInput)
        return text;
    const std::string_view head = text.substr(0, kLongestInput);
    const std::size_t blank = head.find_last_of(" \t\r\n");
    return blank == std::string_view::npos ? std::string_view {} : head.substr(0, blank);
}

// Controls become blanks and broken UTF-8 becomes "?": the result is valid,
// printable UTF-8.
std::string cleanedBytes(std::string_view text)
{
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // Bytes below 0x20 and DEL become a space, so tabs and line breaks turn into spaces
            // that collapsedBlanks later merges.
            cleaned += byte < 0x20 || byte == 0x7F ? ' ' : text[i];
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(text, i);
        // A broken sequence costs one "?" and the scan resumes at the next byte, so E0 41 becomes
        // "?A".
        if (length == 0) {
            cleaned += '?';
            ++i;
            continue;
        }
        // C1 controls U+0080 to U+009F are C2 80 to C2 9F; the pair becomes one space. text[i + 1]
        // exists because sequenceLength gave 2.
        const bool c1Control = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1Control)
            cleaned += ' ';
        else
            cleaned.append(text, i, length);
        i += length;
    }
    return cleaned;
}

std::string collapsedBlanks(std::string_view text)
{
    std::string collapsed;
    collapsed.reserve(text.size());
    for (const char character : text) {
        // Drops a space at the start or after another space, so runs shrink to one; only ' '
        // counts, which covers every blank once cleanedBytes has run.
        if (character == ' ' && (collapsed.empty() || collapsed.back() == ' '))
            continue;
        collapsed += character;
    }
    if (!collapsed.empty() && collapsed.back() == ' ')
        collapsed.pop_back();
    return collapsed;
}

// Cuts valid UTF-8 after its given number of code points.
std::string cutToCharacters(std::string text, std::size_t characters)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only lead bytes are counted; on reaching the lead of character number characters + 1 the
        // text is cut before it. With a limit of 2, "aéb" is cut at byte 3, leaving "aé".
        if (isContinuation(static_cast<unsigned char>(text[i])))
            continue;
        if (seen == characters) {
            text.resize(i);
            break;
        }
        ++seen;
    }
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t position, std::string_view lowerWord)
{
    // Callers keep position at or below size, so the subtraction cannot wrap; lowerWord must be
    // lower case, and only ASCII letters are folded.
    if (text.size() - position < lowerWord.size())
        return false;
    for (std::size_t i = 0; i < lowerWord.size(); ++i) {
        char c = text[position + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i])
            return false;
    }
    return true;
}

// (--(password|auth-code|keychain-passphrase|otp)\b|\b(password|passphrase|auth[-_]?code)"?\s*[=:]),
// ignoring case: the end of the first match.
std::optional<std::size_t> secretFlagEnd(std::string_view text)
{
    constexpr std::string_view flags[] = { "password", "auth-code", "keychain-passphrase", "otp" };
    constexpr std::string_view keys[] = { "password", "passphrase", "auth-code", "auth_code", "authcode" };
    // Starts are tried left to right, the flag form before the key form at each start, and the
    // first hit ends the search.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (startsWithIgnoringCase(text, i, "--")) {
            for (const std::string_view flag : flags) {
                const std::size_t end = i + 2 + flag.size();
                // The flag must end the text or be followed by a non-word character, so
                // --passwords and --otpx are passed over; in "run --otp 123" the result is 9, just
                // after --otp.
                if (startsWithIgnoringCase(text, i + 2, flag) && (end == text.size() || !isWordCharacter(text[end])))
                    return end;
            }
        }
        // Key forms need a word boundary before them: "mypassword:" is skipped, " password:" is
        // not.
        if (i > 0 && isWordCharacter(text[i - 1]))
            continue;
        for (const std::string_view key : keys) {
            if (!startsWithIgnoringCase(text, i, key))
                continue;
            std::size_t end = i + key.size();
            // An optional closing quote, then blanks, then = or :; for "Password" : x the result
            // is just past the colon.
            if (end < text.size() && text[end] == '"')
                ++end;
            while (end < text.size() && isBlank(text[end]))
                ++end;
            if (end < text.size() && (text[end] == '=' || text[end] == ':'))
                return end + 1;
        }
    }
    return std::nullopt;
}

// ([A-Za-z][A-Za-z0-9+.\-]*://)[^\s/@]+@
std::optional<Span> findUrlUser(std::string_view text, std::size_t from)
{
    const auto isSchemeCharacter = [](char c) { return isLetter(c) || isDigit(c) || isOneOf(c, "+.-"); };
    for (std::size_t separator = text.find("://", from); separator != std::string_view::npos;
         separator = text.find("://", separator + 1)) {
        std::size_t begin = separator;
        while (begin > from && isSchemeCharacter(text[begin - 1]))
            --begin;
        while (begin < separator && !isLetter(text[begin]))
            ++begin;
        if (begin == separator)
            continue;
        std::size_t at = separator + 3;
        while (at < text.size() && !isBlank(text[at]) && text[at] != '/' && text[at] != '@')
            ++at;
        if (at > separator + 3 && at < text.size() && text[at] == '@')
            return Span { begin, at + 1 };
    }
    return std::nullopt;
}

// [^\s/@:"'()\[\]<>,;=]+:[^\s/@"'()\[\]<>,;=]+@
std::optional<Span> findBareUser(std::string_view text, std::size_t from)
{
    const auto isPassword = [](char c) { return !isBlank(c) && !isOneOf(c, "/@\"'()[]<>,;="); };
    const auto isUser = [&](char c) { return c != ':' && isPassword(c); };
    std::size_t knownPasswordEnd = 0; // the password run from below here ends here
    for (std::size_t begin = from; begin < text.size();) {
        if (!isUser(text[begin])) {
            ++begin;
            continue;
        }
        std::size_t colon = begin;
        // A start is a run of user characters; only a colon right after it can lead to a match.
        while (colon < text.size() && isUser(text[colon]))
            ++colon;
        if (colon < text.size() && text[colon] == ':') {
            // The password set is the user set plus the colon, so password runs from colons in one
            // stretch end at the same place; resuming at the known end keeps the scan linear, and
            // a:b:c:d with no @ reads its tail once.
            std::size_t at = std::max(colon + 1, knownPasswordEnd);
            while (at < text.size() && isPassword(text[at]))
                ++at;
            knownPasswordEnd = at;
            // Requires a non-empty password; the user is non-empty because begin holds a user
            // character.
            if (at > colon + 1 && at < text.size() && text[at] == '@')
                return Span { begin, at + 1 };
        }
        // Every start inside this run reaches the same colon.
        begin = colon;
    }
    return std::nullopt;
}

// [A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+
std::optional<Span> findEmail(std::string_view text, std::size_t from)
{
    const auto isLocal = [](char c) { return isLetter(c) || isDigit(c) || isOneOf(c, "._%+-"); };
    const auto isDomain = [](char c) { return isLetter(c) || isDigit(c) || c == '-'; };
    const auto labelEnd = [&](std::size_t position) {
        while (position < text.size() && isDomain(text[position]))
            ++position;
        return position;
    };
    for (std::size_t begin = from; begin < text.size();) {
        if (!isLocal(text[begin])) {
            ++begin;
            continue;
        }
        std::size_t at = begin;
        while (at < text.size() && isLocal(text[at]))
            ++at;
        if (at < text.size() && text[at] == '@') {
            std::size_t end = labelEnd(at + 1);
            std::size_t matchEnd = 0;
            while (end > at + 1 && end < text.size() && text[end] == '.') {
                const std::size_t next = labelEnd(end + 1);
                if (next == end + 1)
                    break;
                end = matchEnd = next;
            }
            if (matchEnd != 0)
                return Span { begin, matchEnd };
        }
        // A failed run is skipped whole, since every later start in it reaches the same character
        // after the run.
        begin = at;
    }
    return std::nullopt;
}

// [A-Za-z0-9_+/=\-]{24,}
std::optional<Span> findToken(std::string_view text, std::size_t from)
{
    const auto isTokenCharacter = [](char c) { return isLetter(c) || isDigit(c) || isOneOf(c, "_+/=-"); };
    for (std::size_t begin = from; begin < text.size();) {
        if (!isTokenCharacter(text[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < text.size() && isTokenCharacter(text[end]))
            ++end;
        // A run of 24 or more token characters is matched whole; a shorter run is skipped whole.
        if (end - begin >= kShortestToken)
            return Span { begin, end };
        begin = end;
    }
    return std::nullopt;
}

// The bounded patterns stay regular expressions: their matches are at most a
// few dozen bytes long.
std::optional<Span> findPattern(const std::regex& pattern, std::string_view text, std::size_t from)
{
    std::cmatch match;
    // With from past 0, match_prev_avail lets \b look at the character before from, so a resumed
    // search treats a word boundary as the full text does.
    const auto flags = from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
    if (!std::regex_search(text.data() + from, text.data() + text.size(), match, pattern, flags))
        return std::nullopt;
    // Positions are relative to text.data() + from, so from is added back.
    const std::size_t begin = from + static_cast<std::size_t>(match.position(0));
    return Span { begin, begin + static_cast<std::size_t>(match.length(0)) };
}

std::optional<Span> findPhone(std::string_view text, std::size_t from)
{
    static const std::regex phone(R"re(\+\d[\d ()\-]{8,18}\d)re");
    // Without a + there is no match, so the regex is not run; a match is 11 to 21 bytes, as in +1
    // 555 123 4567.
    return text.find('+', from) == std::string_view::npos ? std::nullopt : findPattern(phone, text, from);
}

std::optional<Span> findIpv4(std::string_view text, std::size_t from)
{
    static const std::regex ipv4(R"re(\b\d{1,3}(\.\d{1,3}){3}\b)re");
    return text.find('.', from) == std::string_view::npos ? std::nullopt : findPattern(ipv4, text, from);
}

std::optional<Span> findIpv6(std::string_view text, std::size_t from)
{
    static const std::regex ipv6(R"re(\[?[0-9A-Fa-f]{0,4}(:[0-9A-Fa-f]{0,4}){2,7}\]?)re");
    // The pattern also takes clock times and bare colons; ipv6Replacement decides which matches
    // are masked.
    return text.find(':', from) == std::string_view::npos ? std::nullopt : findPattern(ipv6, text, from);
}

// Every match, left to right, is replaced by what replacement gives for it;
// a match it gives nothing for stays.
template <typename Find, typename Replacement>
std::string replaced(const std::string& text, Find find, Replacement replacement)
{
    std::string result;
    std::size_t copied = 0;
    // Each search resumes at the end of the previous match, kept or not, and always in the
    // original text, so substitutes are never searched again.
    for (std::optional<Span> match = find(text, 0); match; match = find(text, match->end)) {
        const std::optional<std::string> substitute
            = replacement(std::string_view(text).substr(match->begin, match->end - match->begin));
        if (!substitute)
            continue;
        result.append(text, copied, match->begin - copied);
        result += *substitute;
        copied = match->end;
    }
    // copied stays 0 only when nothing was replaced, since every match is non-empty; the input is
    // then returned as it is.
    if (copied == 0)
        return text;
    result.append(text, copied);
    return result;
}

auto always(std::string_view substitute)
{
    // The captured string_view must outlive the lambda, which holds for the literals passed in
    // this file.
    return [substitute](std::string_view) { return std::optional<std::string>(substitute); };
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Clock times such as 12:30:45 and a bare "::" stay.
std::optional<std::string> ipv6Replacement(std::string_view candidate)
{
    // With "::", one hex digit is enough: "fe80::1" is masked, a bare "::" stays. Otherwise six
    // hex digits including a letter, or three colons and four hex digits: "12:30:45" has six
    // digits, no letter and two colons, so it stays, while "1:2:3:4" is masked.
    const auto hexDigits = std::count_if(candidate.begin(), candidate.end(), isHexDigit);
    bool looksLikeAddress = false;
    if (detail::contains(candidate, "::")) {
        looksLikeAddress = hexDigits >= 1;
    } else {
        const bool hexLetter
            = std::any_of(candidate.begin(), candidate.end(), [](char c) { return isHexDigit(c) && !isDigit(c); });
        const auto colons = std::count(candidate.begin(), candidate.end(), ':');
        looksLikeAddress = (hexDigits >= 6 && hexLetter) || (colons >= 3 && hexDigits >= 4);
    }
    return looksLikeAddress ? std::optional<std::string>("[адрес]") : std::nullopt;
}

// Long paths of letters stay readable; a path with digits mixed in may carry
// a token.
std::optional<std::string> tokenReplacement(std::string_view candidate)
{
    // A run without a slash is always masked; one with a slash is kept unless it mixes digits and
    // letters, so "/usr/local/share/applications" (29 characters) stays.
    const bool keep = detail::contains(candidate, "/")
        && !(std::any_of(candidate.begin(), candidate.end(), isDigit)
            && std::any_of(candidate.begin(), candidate.end(), isLetter));
    return keep ? std::nullopt : std::optional<std::string>("[токен]");
}

// Everything but the final cut to 300 characters.
std::string cleanedDetail(std::string_view text)
{
    std::string detail = cleanedBytes(firstBytes(text));
    // A flag or key that introduces a secret: its value and everything after it go.
    if (const std::optional<std::size_t> flagEnd = secretFlagEnd(detail)) {
        // The flag or key itself, such as "--otp" or "password=", stays; its value and the rest
        // go, and kSecretMark follows after a space.
        detail.resize(*flagEnd);
        detail += ' ';
        detail += kSecretMark;
    }
    detail = replaced(detail, findUrlUser, [](std::string_view match) {
        // Keeps the scheme and "://" and puts "***@" in place of the user part.
        return std::optional<std::string>(std::string(match.substr(0, match.find("://") + 3)) + "***@");
    });
    detail = replaced(detail, findBareUser, always("***@"));
    detail = replaced(detail, findEmail, always("[почта]"));
    detail = replaced(detail, findPhone, always("[телефон]"));
    detail = replaced(detail, findIpv4, always("[адрес]"));
    detail = replaced(detail, findIpv6, ipv6Replacement);
    detail = replaced(detail, findToken, tokenReplacement);
    // Collapsing comes last, merging spaces left by cleaning and the secret cut.
    return collapsedBlanks(detail);
}

} // namespace

std::string sanitizeAppleLoginFailDetail(const std::string& text)
{
    // The cut follows masking, so the patterns are matched on the whole 2048-byte prefix rather
    // than on the first 300 characters.
    return cutToCharacters(cleanedDetail(text), kDetailCharacters);
}

std::string safeAppleLoginFailDetail(const std::string& text, const std::vector<std::string>& secrets)
{
    const std::vector<std::string> forms = secretForms(secrets);
    // Known secrets are masked first in the raw text, in every form secretForms gives, before
    // cleaning and pattern masking.
    const std::string detail = cleanedDetail(maskForms(text, forms));
    // Cleaning can turn text that was not a secret into its look-alike (a line
    // break inside it becomes a blank): hide secrets as they look once cleaned.
    std::vector<std::string> cleanedForms;
    for (const std::string& form : forms) {
        // Each form gets the same byte cleaning and blank collapsing as the detail, without the
        // prefix cut or pattern masking; forms that clean to nothing are dropped.
        std::string cleaned = collapsedBlanks(cleanedBytes(form));
        if (!cleaned.empty())
            cleanedForms.push_back(std::move(cleaned));
    }
    // The cut to 300 code points comes after the second masking, as in
    // sanitizeAppleLoginFailDetail.
    return cutToCharacters(maskForms(detail, std::move(cleanedForms)), kDetailCharacters);
}

} // namespace kestrun
