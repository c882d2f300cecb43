/*
 * Checks a catalogue document before it is read, in one recursive-descent pass over a string_view
 * that builds no tree. parse starts at the root object. parseValue dispatches on the first
 * character to strings, arrays, objects, literals and numbers, and parseMember applies the key
 * rules: no repeated plain key, a root "apps" that is an array, "store_id" values that are integer
 * literals and "bundle_id" strings that are valid identifiers. m_at is the one cursor that every
 * helper advances, and the first false return ends the whole check.
 */
#include "catalog/recommended_catalog_envelope.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string_view>

namespace kestrun::ui {
namespace {

constexpr int kMaxDepth = 128;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One pass over the document that builds no tree: it checks the grammar,
// the nesting and the few key rules the catalogue's reader relies on.
class CatalogEnvelopeParser {
public:
    explicit CatalogEnvelopeParser(std::string_view text)
        : m_text(text)
    {
    }

    bool parse()
    {
        // The root object sits at depth 0, and each nested array or object adds one.
        if (!parseObject(true, 0))
            return false;
        skipBlanks();
        // Trailing text after the root object fails, and so does a root without "apps", even when
        // the JSON itself is well formed.
        return m_at == m_text.size() && m_sawApps;
    }

private:
    struct Text {
        std::string_view content; // between the quotes, escapes as written
        bool plain = true; // no escape and nothing beyond ASCII
    };

    bool atEnd() const { return m_at >= m_text.size(); }
    // There is no bounds check here: every caller tests atEnd first.
    char peek() const { return m_text[m_at]; }

    void skipBlanks()
    {
        while (!atEnd() && isBlank(peek()))
            ++m_at;
    }

    bool take(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_at;
        return true;
    }

    bool takeWord(std::string_view word)
    {
        // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // instead of reading past the end.
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipBlanks();
        if (atEnd())
            return false;
        switch (peek()) {
        case '"': {
            Text ignored;
            return parseString(ignored);
        }
        case '[':
            // Arrays check depth before they recurse, so with depth already at 128 a nested array
            // is refused. A nested object is refused at the same point by parseObject(129).
            return depth < kMaxDepth && parseArray(depth);
        case '{':
            return parseObject(false, depth + 1);
        case 't':
            return takeWord("true");
        case 'f':
            return takeWord("false");
        case 'n':
            return takeWord("null");
        default:
            return parseNumber();
        }
    }

    bool parseArray(int depth)
    {
        if (!take('['))
            return false;
        skipBlanks();
        if (take(']'))
            return true;
        for (;;) {
            if (!parseValue(depth + 1))
                return false;
            skipBlanks();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool parseObject(bool root, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipBlanks();
        if (!take('{'))
            return false;
        skipBlanks();
        if (take('}'))
            return true;
        // The set holds views into the text, so keys are compared byte for byte as written, and
        // only plain keys enter it.
        std::set<std::string_view> keys;
        for (;;) {
            skipBlanks();
            Text key;
            // A key must start with a quote. Other JSON values are not allowed as keys.
            if (atEnd() || peek() != '"' || !parseString(key))
                return false;
            skipBlanks();
            if (!take(':'))
                return false;
            if (!parseMember(key, root, depth, keys))
                return false;
            skipBlanks();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool parseMember(const Text& key, bool root, int depth, std::set<std::string_view>& keys)
    {
        // Keys written with escapes or non-ASCII bytes skip both the duplicate test and the key
        // rules. Their value only has to be valid JSON.
        if (!key.plain)
            return parseValue(depth);
        if (!keys.insert(key.content).second)
            return false;
        // Only the root's "apps" has to be an array. An "apps" inside a nested object is an
        // ordinary member.
        if (root && key.content == "apps") {
            skipBlanks();
            m_sawApps = true;
            return !atEnd() && peek() == '[' && parseArray(depth);
        }
        // The store_id rule holds at every depth, not only inside rows.
        if (key.content == "store_id") {
            skipBlanks();
            return parseStoreId();
        }
        if (key.content == "bundle_id") {
            skipBlanks();
            // A bundle_id that is not a string, such as null or a number, is accepted as an
            // ordinary value.
            if (atEnd() || peek() != '"')
                return parseValue(depth);
            Text id;
            // An escaped or non-ASCII identifier fails even if it would decode to a valid one. The
            // empty string is allowed.
            return parseString(id) && id.plain && (id.content.empty() || validBundleIdentifier(id.content));
        }
        return parseValue(depth);
    }

    bool parseString(Text& text)
    {
        if (!take('"'))
            return false;
        const std::size_t start = m_at;
        text.plain = true;
        while (!atEnd()) {
            const auto byte = static_cast<unsigned char>(peek());
            // Raw control bytes inside a string are refused, as JSON requires.
            if (byte < 0x20)
                return false;
            if (byte == '"') {
                text.content = m_text.substr(start, m_at - start);
                ++m_at;
                return true;
            }
            ++m_at;
            // m_at has already moved past this byte, so parseEscape starts at the character after
            // the backslash.
            if (byte >= 0x80) {
                text.plain = false;
            } else if (byte == '\\') {
                text.plain = false;
                if (!parseEscape())
                    return false;
            }
        }
        // A string with no closing quote fails.
        return false;
    }

    // The rest of an escape after its backslash.
    bool parseEscape()
    {
        if (atEnd())
            return false;
        const char c = m_text[m_at++];
        if (c == 'u') {
            for (int i = 0; i < 4; ++i) {
                if (atEnd() || !isHexDigit(peek()))
                    return false;
                ++m_at;
            }
            return true;
        }
        return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    }

    bool takeDigits()
    {
        const std::size_t start = m_at;
        while (!atEnd() && isDigit(peek()))
            ++m_at;
        return m_at > start;
    }

    bool parseNumber()
    {
        // JSON forbids leading zeros: "0" and "-0.5" pass, while "01" fails.
        take('-');
        if (take('0')) {
            if (!atEnd() && isDigit(peek()))
                return false;
        } else if (atEnd() || peek() < '1' || peek() > '9' || !takeDigits()) {
            return false;
        }
        // A dot must be followed by at least one digit, so "1." fails.
        if (take('.') && !takeDigits())
            return false;
        // The exponent may carry one sign and needs at least one digit: "1e5" and "1E-2" pass,
        // while "1e" fails.
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!take('+'))
                take('-');
            if (!takeDigits())
                return false;
        }
        return true;
    }

    // An integer literal that fits 64 bits; a fraction or exponent fails.
    bool parseStoreId()
    {
        // A zero or negative value passes this check; rows without a positive Store ID are dropped
        // later, when the document is read.
        take('-');
        if (take('0')) {
            if (!atEnd() && isDigit(peek()))
                return false;
        } else {
            if (atEnd() || peek() < '1' || peek() > '9')
                return false;
            constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
            std::int64_t magnitude = 0;
            while (!atEnd() && isDigit(peek())) {
                const int digit = peek() - '0';
                // Before a digit is appended, magnitude must not exceed (max − digit) / 10. With
                // digit 8 the bound is 922337203685477579, so 9223372036854775808 is refused.
                // Because the bound uses the positive maximum, the negative limit is refused too.
                if (magnitude > (kMax - digit) / 10)
                    return false;
                magnitude = magnitude * 10 + digit;
                ++m_at;
            }
        }
        // The literal must not go on as a fraction or an exponent. A following comma, brace or
        // blank is left for the caller.
        return atEnd() || (peek() != '.' && peek() != 'e' && peek() != 'E');
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_sawApps = false;
};

} // namespace

bool validBundleIdentifier(std::string_view id)
{
    // Length, the end dots and doubled dots are checked before the per-byte scan, so "a..b" and
    // ".a" fail without scanning.
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.'
        || id.find("..") != std::string_view::npos)
        return false;
    for (const char c : id) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !isDigit(c) && c != '.' && c != '-')
            return false;
    }
    return true;
}

bool validateRecommendedCatalogEnvelope(const std::string& text)
{
    // Text larger than 2 MiB fails before any parsing starts.
    if (text.size() > kRecommendedCatalogLimit)
        return false;
    return CatalogEnvelopeParser(text).parse();
}

} // namespace kestrun::ui
