#include "account/secret_masking.h"

#include "account/decoded_text.h"
#include "account/secret_matcher.h"

#include <algorithm>
#include <utility>

namespace kestrun {

namespace {

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Shorter base64 pieces turn up in ordinary words and tokens too often.
constexpr std::size_t kShortestBase64Piece = 6;
constexpr std::size_t kShortestBase64Source = 4;

std::string percentDecoded(std::string_view text)
{
    DecodedText decoded;
    return percentDecoded(originalText(text), false, decoded) ? decoded.bytes : std::string(text);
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

// `bytes` in base64 after `offset` bytes of anything (0 to 2), unpadded.
std::string base64After(std::size_t offset, std::string_view bytes, std::string_view alphabet)
{
    std::string source(offset, '\0');
    source += bytes;
    std::string encoded;
    for (std::size_t i = 0; i < source.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, source.size() - i);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = (value << 8) | (k < left ? static_cast<unsigned char>(source[i + k]) : 0U);
        for (std::size_t k = 0; k <= left; ++k)
            encoded += alphabet[(value >> (18 - 6 * k)) & 0x3F];
    }
    return encoded;
}

void addOnce(std::vector<std::string>& list, std::string item)
{
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(std::move(item));
}

// How a form looks in base64: whole, with and without its padding, and the
// characters that only its own bytes decide when it stands inside a longer
// encoded text, at each of the three places a byte can take in a group.
void addBase64Forms(std::vector<std::string>& pieces, std::string_view form)
{
    if (form.size() < kShortestBase64Source)
        return;
    for (const std::string_view alphabet : { kBase64, kBase64Url }) {
        const std::string whole = base64After(0, form, alphabet);
        addOnce(pieces, whole + std::string((4 - whole.size() % 4) % 4, '='));
        addOnce(pieces, whole);
        for (std::size_t offset = 0; offset < 3; ++offset) {
            const std::string shifted = base64After(offset, form, alphabet);
            const std::size_t first = (8 * offset + 5) / 6;
            const std::size_t last = 8 * (offset + form.size()) / 6;
            if (last >= first + kShortestBase64Piece)
                addOnce(pieces, shifted.substr(first, last - first));
        }
    }
}

// Which bytes of the original text are hidden, and which are removed.
class Marks {
public:
    explicit Marks(std::size_t size)
        : m_size(size)
    {
    }

    void hide(ByteSpan span) { mark(m_hidden, span); }
    void remove(ByteSpan span) { mark(m_removed, span); }

    std::string apply(std::string_view text) const
    {
        if (m_hidden.empty() && m_removed.empty())
            return std::string(text);
        std::string result;
        result.reserve(text.size());
        int hidden = 0;
        int removed = 0;
        bool inMark = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            hidden += m_hidden.empty() ? 0 : m_hidden[i];
            removed += m_removed.empty() ? 0 : m_removed[i];
            if (hidden > 0) {
                if (!inMark)
                    result += kSecretMark;
                inMark = true;
                continue;
            }
            inMark = false;
            if (removed == 0)
                result += text[i];
        }
        return result;
    }

private:
    // Spans opened and closed at each byte, summed up in apply.
    void mark(std::vector<int>& counts, ByteSpan span) const
    {
        if (span.begin >= span.end)
            return;
        if (counts.empty())
            counts.assign(m_size + 1, 0);
        ++counts[span.begin];
        --counts[span.end];
    }

    std::size_t m_size;
    std::vector<int> m_hidden;
    std::vector<int> m_removed;
};

class Masker {
public:
    Masker(const std::vector<std::string>& forms, std::size_t textSize)
        : m_needles(needles(forms))
        , m_words(m_needles, true)
        , m_base64(base64Needles(forms), false)
        , m_marks(textSize)
    {
        // Readings that only turn blanks into other blanks find nothing new
        // unless a needle holds one.
        m_blankInNeedles = std::any_of(m_needles.begin(), m_needles.end(),
            [](const std::string& needle) { return needle.find(' ') != std::string::npos; });
    }

    Marks& marks() { return m_marks; }

    // Looks for the forms in both terminal readings of a decoded text, and
    // gives back the one that further decoding starts from.
    DecodedText search(DecodedText decoded, std::vector<ByteSpan>* sequences = nullptr)
    {
        DecodedText blank;
        const bool blanksRead = m_blankInNeedles && terminalReading(decoded, ControlReading::Blank, blank);
        if (DecodedText dropped; terminalReading(decoded, ControlReading::Dropped, dropped, sequences))
            decoded = std::move(dropped);
        searchIn(decoded);
        if (blanksRead && blank.bytes != decoded.bytes)
            searchIn(blank);
        return decoded;
    }

    // The percent- and form-decoded readings of a text.
    void searchEncoded(const DecodedText& text)
    {
        if (DecodedText decoded; percentDecoded(text, false, decoded))
            search(std::move(decoded));
        if (DecodedText decoded;
            m_blankInNeedles && text.bytes.find('+') != std::string::npos && percentDecoded(text, true, decoded))
            search(std::move(decoded));
    }

    bool isIdle() const { return m_words.isEmpty() && m_base64.isEmpty(); }

private:
    // Each form as the terminal readings turn it, so that it is found in them.
    static std::vector<std::string> needles(const std::vector<std::string>& forms)
    {
        std::vector<std::string> result;
        for (const std::string& form : forms) {
            const DecodedText original = originalText(form);
            for (const ControlReading controls : { ControlReading::Dropped, ControlReading::Blank }) {
                DecodedText reading;
                addOnce(result, terminalReading(original, controls, reading) ? reading.bytes : form);
            }
        }
        return result;
    }

    static std::vector<std::string> base64Needles(const std::vector<std::string>& forms)
    {
        std::vector<std::string> result;
        for (const std::string& form : forms)
            addBase64Forms(result, form);
        return result;
    }

    void searchIn(const DecodedText& reading)
    {
        const auto hide = [this, &reading](std::size_t first, std::size_t last) {
            m_marks.hide(reading.span(first, last));
        };
        m_words.findAll(reading.bytes, hide);
        m_base64.findAll(reading.bytes, hide);
    }

    std::vector<std::string> m_needles;
    bool m_blankInNeedles = false;
    SecretMatcher m_words; // letters in any case
    SecretMatcher m_base64; // letters as they are
    Marks m_marks;
};

} // namespace

std::vector<std::string> secretForms(const std::vector<std::string>& secrets)
{
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        addOnce(forms, secret);
        for (std::string credential : urlCredentials(secret))
            addOnce(forms, std::move(credential));
    }
    return forms;
}

std::string maskForms(std::string_view text, const std::vector<std::string>& forms)
{
    if (text.size() > kLongestDecodedText)
        return std::string(kSecretMark);
    Masker masker(forms, text.size());
    std::vector<ByteSpan> sequences;
    // Only the sequences that stand in the text itself leave it; those behind
    // an escape are found all the same when they split a secret.
    DecodedText reading = masker.search(originalText(text), &sequences);
    for (const ByteSpan& sequence : sequences)
        masker.marks().remove(sequence);
    if (masker.isIdle())
        return masker.marks().apply(text);
    masker.searchEncoded(reading);
    // A JSON text quoted inside another one is escaped twice.
    for (int depth = 0; depth < 2; ++depth) {
        DecodedText unescaped;
        if (!jsonUnescaped(reading, unescaped))
            break;
        reading = masker.search(std::move(unescaped));
        masker.searchEncoded(reading);
    }
    return masker.marks().apply(text);
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets)
{
    return maskForms(text, secretForms(secrets));
}

} // namespace kestrun
