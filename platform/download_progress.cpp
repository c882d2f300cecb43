#include "platform/download_progress.h"

#include <charconv>
#include <cmath>
#include <limits>

// A progress line, written as a regular expression (ECMAScript, any case), is
//
//   downloading\s+(\d{1,3})%[^\r\n]*\(\s*([0-9]+(?:\.[0-9]+)?)\s*([KMGT]?B)?\s*/\s*([0-9]+(?:\.[0-9]+)?)\s*([KMGT]?B)
//
// and a control sequence is \x1b\[[0-9;?]*[ -/]*[@-~]. Both are matched by
// hand with the same results: std::regex backtracks by recursion, so one
// progress bar line of a few thousand bytes overflows a thread's stack, and a
// line full of "downloading" takes quadratic time.
namespace kestrun {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kKeyword = "downloading";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

std::size_t skipDigits(std::string_view text, std::size_t at)
{
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at;
}

std::size_t findKeyword(std::string_view text, std::size_t from)
{
    for (std::size_t at = from; at + kKeyword.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < kKeyword.size() && lowered(text[at + i]) == kKeyword[i])
            ++i;
        if (i == kKeyword.size())
            return at;
    }
    return npos;
}

// [0-9]+(?:\.[0-9]+)? at `at`: where it ends, or npos. A point without a
// digit after it is left for the next item, which then fails on it.
std::size_t numberEnd(std::string_view text, std::size_t at)
{
    std::size_t end = skipDigits(text, at);
    if (end == at)
        return npos;
    if (end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1]))
        end = skipDigits(text, end + 1);
    return end;
}

// [KMGT]?B in any case at `at`: where it ends, or npos.
std::size_t unitEnd(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return npos;
    const char c = lowered(text[at]);
    if ((c == 'k' || c == 'm' || c == 'g' || c == 't') && at + 1 < text.size() && lowered(text[at + 1]) == 'b')
        return at + 2;
    return c == 'b' ? at + 1 : npos;
}

struct Amounts {
    detail::ProgressLine line;
    std::size_t end = 0;
};

// Everything after the opening parenthesis at `open`. Each item's extent is
// forced (the classes next to each other are disjoint), so no backtracking
// can make a failed attempt succeed.
std::optional<Amounts> amountsAt(std::string_view text, std::size_t open)
{
    Amounts found;
    std::size_t at = skipBlanks(text, open + 1);
    const std::size_t doneEnd = numberEnd(text, at);
    if (doneEnd == npos)
        return std::nullopt;
    found.line.done = text.substr(at, doneEnd - at);
    at = skipBlanks(text, doneEnd);
    if (const std::size_t end = unitEnd(text, at); end != npos) {
        found.line.doneUnit = text.substr(at, end - at);
        at = skipBlanks(text, end);
    }
    if (at >= text.size() || text[at] != '/')
        return std::nullopt;
    at = skipBlanks(text, at + 1);
    const std::size_t totalEnd = numberEnd(text, at);
    if (totalEnd == npos)
        return std::nullopt;
    found.line.total = text.substr(at, totalEnd - at);
    at = skipBlanks(text, totalEnd);
    const std::size_t end = unitEnd(text, at);
    if (end == npos)
        return std::nullopt;
    found.line.totalUnit = text.substr(at, end - at);
    found.end = end;
    return found;
}

// The amount in bytes, with decimal factors. Beyond the 64-bit range it
// stops at the largest count instead of overflowing.
std::int64_t byteCount(std::string_view number, std::string_view unit)
{
    double value = 0.0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (failure == std::errc::result_out_of_range) {
        const std::string_view whole = number.substr(0, number.find('.'));
        value = whole.find_first_not_of('0') == npos ? 0.0 : HUGE_VAL;
    }
    double factor = 1.0;
    if (unit.size() == 2) {
        switch (lowered(unit[0])) {
        case 'k':
            factor = 1e3;
            break;
        case 'm':
            factor = 1e6;
            break;
        case 'g':
            factor = 1e9;
            break;
        case 't':
            factor = 1e12;
            break;
        default:
            break;
        }
    }
    const double bytes = value * factor;
    // 2^63 is the first value that no longer fits.
    if (!(bytes < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

bool isParameterByte(char c)
{
    return isDigit(c) || c == ';' || c == '?';
}
bool isIntermediateByte(char c)
{
    return c >= ' ' && c <= '/';
}
bool isFinalByte(char c)
{
    return c >= '@' && c <= '~';
}

} // namespace

bool operator==(const DownloadProgress& left, const DownloadProgress& right)
{
    return std::fabs(left.fraction - right.fraction) < 1e-9 && left.doneBytes == right.doneBytes
        && left.totalBytes == right.totalBytes;
}

std::string detail::stripAnsi(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find('\x1b', at)) != npos) {
        if (at + 1 < text.size() && text[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < text.size() && isParameterByte(text[end]))
                ++end;
            while (end < text.size() && isIntermediateByte(text[end]))
                ++end;
            if (end < text.size() && isFinalByte(text[end])) {
                plain.append(text, copied, at - copied);
                copied = at = end + 1;
                continue;
            }
        }
        ++at;
    }
    plain.append(text, copied);
    return plain;
}

std::optional<detail::ProgressLine> detail::lastProgressLine(std::string_view text)
{
    std::optional<ProgressLine> last;
    std::size_t from = 0;
    // Every '(' before this line end has been tried and failed, so a later
    // start whose percent sign lies before it cannot match either.
    std::size_t triedUntil = 0;
    for (;;) {
        const std::size_t start = findKeyword(text, from);
        if (start == npos)
            break;
        from = start + 1;
        const std::size_t digits = skipBlanks(text, start + kKeyword.size());
        const std::size_t percent = skipDigits(text, digits);
        if (digits == start + kKeyword.size() || percent == digits || percent - digits > 3 || percent >= text.size()
            || text[percent] != '%')
            continue;
        const std::size_t bar = percent + 1;
        if (bar < triedUntil)
            continue;
        std::size_t lineEnd = text.find_first_of("\r\n", bar);
        if (lineEnd == npos)
            lineEnd = text.size();
        // The bar between the percent sign and the amounts is skipped
        // greedily: the last parenthesis on the line that works wins.
        for (std::size_t open = lineEnd; open-- > bar;) {
            if (text[open] != '(')
                continue;
            if (std::optional<Amounts> amounts = amountsAt(text, open)) {
                amounts->line.percent = text.substr(digits, percent - digits);
                last = amounts->line;
                from = amounts->end;
                break;
            }
        }
        triedUntil = lineEnd;
    }
    return last;
}

std::optional<DownloadProgress> parseDownloadProgress(std::string_view output)
{
    const std::string plain = detail::stripAnsi(output);
    const std::optional<detail::ProgressLine> line = detail::lastProgressLine(plain);
    if (!line)
        return std::nullopt;
    DownloadProgress progress;
    progress.totalBytes = byteCount(line->total, line->totalUnit);
    if (progress.totalBytes < 2)
        return std::nullopt;
    progress.doneBytes = byteCount(line->done, line->doneUnit.empty() ? line->totalUnit : line->doneUnit);
    int percent = 0;
    std::from_chars(line->percent.data(), line->percent.data() + line->percent.size(), percent);
    progress.fraction = percent / 100.0;
    return progress;
}

} // namespace kestrun
