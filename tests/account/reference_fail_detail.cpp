/*
 * Computes the reference sanitized failure detail in fixed stages. It cuts the text to 2048 bytes
 * at the last whitespace, cleans the bytes into printable UTF-8, cuts after the first secret flag,
 * masks credentials, emails, phones and addresses, masks long tokens, collapses spaces, and
 * finally caps the result at 300 characters. cleaned does the byte pass, replaceUnless does regex
 * replacement with a per-match veto, and the small predicates feed the counts that veto uses. Each
 * stage works on the previous stage's output, so masking always sees cleaned text and the
 * 300-character cap is counted on the final text.
 */
#include "reference_fail_detail.h"

#include <cctype>
#include <regex>

namespace kestrun::test {

namespace {

// Both bounds are inclusive.
bool inRange(unsigned char byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// Step 2, spelled out per sequence length.
std::string cleaned(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    // A position past the end reads as 0, which fails every continuation-byte range check, so a
    // sequence truncated at the end falls to the '?' branch instead of indexing out of range.
    const auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    while (i < text.size()) {
        const unsigned char b = at(i);
        // C0 control bytes and DEL each become one space.
        if (b < 0x20 || b == 0x7F) {
            out += ' ';
            i += 1;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
            i += 1;
        } else if (inRange(b, 0xC2, 0xDF) && inRange(at(i + 1), 0x80, 0xBF)) {
            // C2 80 to C2 9F encode the C1 controls; they become one space, just as C0 controls
            // do.
            if (b == 0xC2 && at(i + 1) <= 0x9F)
                out += ' ';
            else
                out += text.substr(i, 2);
            i += 2;
        } else if (inRange(b, 0xE0, 0xEF) && inRange(at(i + 1), 0x80, 0xBF) && inRange(at(i + 2), 0x80, 0xBF)
            && !(b == 0xE0 && at(i + 1) < 0xA0) && !(b == 0xED && at(i + 1) > 0x9F)) {
            // Reached only for well-formed three-byte sequences, because the condition rejects
            // overlong E0 80..9F and the surrogate range ED A0..BF.
            out += text.substr(i, 3);
            i += 3;
        } else if (inRange(b, 0xF0, 0xF4) && inRange(at(i + 1), 0x80, 0xBF) && inRange(at(i + 2), 0x80, 0xBF)
            && inRange(at(i + 3), 0x80, 0xBF) && !(b == 0xF0 && at(i + 1) < 0x90) && !(b == 0xF4 && at(i + 1) > 0x8F)) {
            // The condition rejects F0 followed by a byte below 90, which is overlong, and F4
            // followed by a byte above 8F, which would exceed the Unicode range.
            out += text.substr(i, 4);
            i += 4;
        } else {
            out += '?';
            i += 1;
        }
    }
    return out;
}

// Works like regex_replace, except that a match for which keep returns true is copied through
// unchanged. last marks the end of the text already written, so kept matches are appended together
// with the surrounding gaps at the next replacement or at the end.
template <typename Keep>
std::string replaceUnless(const std::string& text, const std::regex& pattern, const std::string& by, Keep keep)
{
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        if (keep(it->str()))
            continue;
        out.append(last, (*it)[0].first);
        out += by;
        last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
}

int countIf(const std::string& text, bool (*predicate)(char))
{
    int count = 0;
    for (const char c : text)
        count += predicate(c) ? 1 : 0;
    return count;
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool isHexLetter(char c)
{
    return isHex(c) && !std::isdigit(static_cast<unsigned char>(c));
}
bool isColon(char c)
{
    return c == ':';
}
bool isDecimal(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool isAsciiLetter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
}

} // namespace

std::string referenceSanitizedDetail(const std::string& text)
{
    std::string work = text;
    // Over 2048 bytes, the text is cut at 2048 and then back to the last whitespace, excluding
    // that whitespace. If the first 2048 bytes hold no whitespace, the whole detail is dropped.
    // For example, 3000 bytes whose last blank is at 1500 keep 1500 bytes.
    if (work.size() > 2048) {
        work.resize(2048);
        const std::size_t blank = work.find_last_of(" \t\r\n");
        work = blank == std::string::npos ? std::string() : work.substr(0, blank);
    }
    // Cleaning comes after the cut, so the 2048 limit is measured in raw input bytes.
    work = cleaned(work);

    static const std::regex secretFlag(
        R"re((--(password|auth-code|keychain-passphrase|otp)\b|\b(password|passphrase|auth[-_]?code)"?\s*[=:]))re",
        std::regex::icase);
    std::smatch flag;
    // Everything after the first flag, such as --otp or passphrase=, is dropped and the
    // placeholder is appended; the flag itself stays in the text.
    if (std::regex_search(work, flag, secretFlag))
        work = work.substr(0, static_cast<std::size_t>(flag.position(0) + flag.length(0))) + " [скрыто]";

    static const std::regex urlUser(R"re(([A-Za-z][A-Za-z0-9+.\-]*://)[^\s/@]+@)re");
    static const std::regex bareUser(R"re([^\s/@:"'()\[\]<>,;=]+:[^\s/@"'()\[\]<>,;=]+@)re");
    static const std::regex email(R"re([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)re");
    static const std::regex phone(R"re(\+\d[\d ()\-]{8,18}\d)re");
    static const std::regex ipv4(R"re(\b\d{1,3}(\.\d{1,3}){3}\b)re");
    // The scheme is captured and kept, and only the user part before @ becomes ***. bareUser then
    // catches user:password@ forms that have no scheme.
    work = std::regex_replace(work, urlUser, "$1***@");
    work = std::regex_replace(work, bareUser, "***@");
    work = std::regex_replace(work, email, "[почта]");
    work = std::regex_replace(work, phone, "[телефон]");
    work = std::regex_replace(work, ipv4, "[адрес]");

    // The pattern matches a loose IPv6 shape, and the lambda keeps matches that look like ordinary
    // text. A match with '::' needs at least one hex digit to be masked; otherwise it needs six
    // hex digits including a letter, or three colons and four hex digits. For example, 12:30:45
    // has six hex digits, no letter and two colons, so it stays.
    static const std::regex ipv6(R"re(\[?[0-9A-Fa-f]{0,4}(:[0-9A-Fa-f]{0,4}){2,7}\]?)re");
    work = replaceUnless(work, ipv6, "[адрес]", [](const std::string& match) {
        const int hex = countIf(match, isHex);
        if (match.find("::") != std::string::npos)
            return hex < 1;
        return !((hex >= 6 && countIf(match, isHexLetter) > 0) || (countIf(match, isColon) >= 3 && hex >= 4));
    });
    static const std::regex token(R"re([A-Za-z0-9_+/=\-]{24,})re");
    // Runs of 24 or more token characters are masked, unless they contain a slash and lack either
    // a decimal digit or an ASCII letter.
    work = replaceUnless(work, token, "[токен]", [](const std::string& match) {
        return match.find('/') != std::string::npos
            && !(countIf(match, isDecimal) > 0 && countIf(match, isAsciiLetter) > 0);
    });

    static const std::regex spaces(" +");
    work = std::regex_replace(work, spaces, " ");
    if (!work.empty() && work.front() == ' ')
        work.erase(0, 1);
    if (!work.empty() && work.back() == ' ')
        work.pop_back();

    // Counts UTF-8 lead bytes and skips continuation bytes. When the 301st lead byte is reached,
    // the string is cut just before it, leaving at most 300 characters.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if ((static_cast<unsigned char>(work[i]) & 0xC0) == 0x80)
            continue;
        if (characters++ == 300) {
            work.resize(i);
            break;
        }
    }
    return work;
}

} // namespace kestrun::test
