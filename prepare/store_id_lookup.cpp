/*
 * Reads a Store ID from typed text, either as a bare digit run or as an "id" token inside a link,
 * and matches it against catalogue rows. Every public entry first trims ASCII blanks from both
 * ends. storeIdentifierFromInput and resolveStoreId go through readStoreId, which tries the
 * all-digits form and otherwise the link scan. Both forms end in readDecimal's zero and overflow
 * check, and its status codes pass unchanged into StoreIdResolution.
 */
#include "prepare/store_id_lookup.h"

#include <limits>

namespace kestrun::ui {
namespace {

// Longer trimmed input is refused outright: 0 from storeIdentifierFromInput, status 2 from
// resolveStoreId.
constexpr std::size_t kInputLimit = 4096;
// A link digit run shorter than this is skipped, so "id123" in a path is not taken for an ID.
constexpr std::size_t kLinkDigitsMinimum = 5;
constexpr std::size_t kExternalVersionIdLimit = 20;

bool isBlank(char c)
{
    // The range '\t'..'\r' covers tab, line feed, vertical tab, form feed and carriage return; no
    // byte above ASCII counts as blank.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

// Reads the digits at text[begin, end) as a Store ID: 0 with the value, or 3
// when it is zero or passes the largest signed 64-bit value.
int readDecimal(const std::string& text, std::size_t begin, std::size_t end, long long& value)
{
    constexpr long long kLargest = std::numeric_limits<long long>::max();
    long long result = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const int digit = text[i] - '0';
        // This is result * 10 + digit > max, rearranged so it cannot overflow. With result
        // 922337203685477580, digit 8 gives (max - 8) / 10 = 922337203685477579, so it returns 3;
        // digit 7 gives exactly max and passes.
        if (result > (kLargest - digit) / 10)
            return 3;
        result = result * 10 + digit;
    }
    // An all-zero run such as "000" reads as 0, which is not a Store ID.
    if (result == 0)
        return 3;
    value = result;
    return 0;
}

// The trimmed input read as a bare number or a link: 0 with the ID, else 2 or 3.
int readStoreId(const std::string& text, long long& storeId)
{
    // A bare number of any length is read here; the five-digit minimum applies only to links.
    if (allDigits(text))
        return readDecimal(text, 0, text.size(), storeId);
    return parseStoreIdentifierText(text, storeId);
}

} // namespace

int parseStoreIdentifierText(const std::string& input, long long& storeId)
{
    const std::string text = trimmed(input);
    // Under three bytes, "id" followed by a digit cannot fit.
    if (text.size() < 3)
        return 2;
    // Each position where "id" could start is tried in order; in "app/x/id12345?l=ru", only the
    // "id" after '/' qualifies.
    for (std::size_t p = 0; p + 3 <= text.size(); ++p) {
        // Only the text's start or a '/', '?' or '&' before it counts, so the "id" inside
        // "grid12345" is skipped.
        if (p > 0 && text[p - 1] != '/' && text[p - 1] != '?' && text[p - 1] != '&')
            continue;
        if ((text[p] != 'i' && text[p] != 'I') || (text[p + 1] != 'd' && text[p + 1] != 'D'))
            continue;
        std::size_t end = p + 2;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        // A short run does not fail the parse; the scan moves on to later positions.
        if (end - (p + 2) < kLinkDigitsMinimum)
            continue;
        // The first qualifying run decides, even when it is out of range.
        return readDecimal(text, p + 2, end, storeId);
    }
    return 2;
}

long long storeIdentifierFromInput(const std::string& input)
{
    const std::string text = trimmed(input);
    // Over-long input yields 0 even when it holds an ID.
    if (text.empty() || text.size() > kInputLimit)
        return 0;
    long long storeId = 0;
    return readStoreId(text, storeId) == 0 ? storeId : 0;
}

std::string bundleIdentifierFromInput(const std::string& input)
{
    const std::string text = trimmed(input);
    // A dot is required, and text that reads as a Store ID, such as "a.b/id12345", counts as a
    // link rather than a bundle identifier.
    if (text.find('.') == std::string::npos || storeIdentifierFromInput(text) != 0 || !validBundleIdentifier(text))
        return {};
    return text;
}

bool validExternalVersionId(const std::string& text)
{
    const std::string id = trimmed(text);
    // Empty means no version was given and is accepted.
    if (id.empty())
        return true;
    return id.size() <= kExternalVersionIdLimit && allDigits(id);
}

StoreIdResolution resolveStoreId(
    const std::string& input, const std::vector<kestrun::RecommendedApp>& rows, bool checkCatalogue, bool allowExternal)
{
    StoreIdResolution resolution;
    const std::string text = trimmed(input);
    // Status stays 1, with storeId 0 and rowIndex -1.
    if (text.empty())
        return resolution;
    if (text.size() > kInputLimit) {
        resolution.status = 2;
        return resolution;
    }
    long long storeId = 0;
    if (const int status = readStoreId(text, storeId); status != 0) {
        resolution.status = status;
        return resolution;
    }
    resolution.storeId = storeId;
    // Status 4 still carries the ID that was read.
    if (!checkCatalogue) {
        resolution.status = 4;
        return resolution;
    }
    int matches = 0;
    int match = -1;
    // Every row is counted instead of stopping at the first match, so duplicate IDs are reported
    // as status 6.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].storeId == storeId) {
            ++matches;
            match = static_cast<int>(i);
        }
    }
    if (matches == 0) {
        resolution.status = allowExternal ? 8 : 5;
        return resolution;
    }
    if (matches > 1) {
        resolution.status = 6;
        return resolution;
    }
    const std::string& bundleId = rows[static_cast<std::size_t>(match)].bundleId;
    // An empty bundle identifier is accepted only when outside apps are allowed; any other invalid
    // one gives status 7.
    if (validBundleIdentifier(bundleId) || (bundleId.empty() && allowExternal)) {
        resolution.status = 0;
        resolution.rowIndex = match;
    } else {
        resolution.status = 7;
    }
    return resolution;
}

} // namespace kestrun::ui
