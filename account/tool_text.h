#pragma once

// Tools report failures only as English text. They are judged by plain
// substring tests on a copy lowered in ASCII: the markers are fixed phrases
// of the tools, and Cyrillic or other bytes must pass through untouched.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrun::detail {

// The capitals A-Z become a-z; every other byte stays.
std::string lowercased(std::string_view text);

inline bool contains(std::string_view text, std::string_view marker)
{
    return text.find(marker) != std::string_view::npos;
}

inline bool containsAny(std::string_view text, std::initializer_list<std::string_view> markers)
{
    for (const std::string_view marker : markers) {
        if (contains(text, marker))
            return true;
    }
    return false;
}

// The summary that closes a failed sign-in, "authentication request failed
// after 3 attempts (http 204, http 403, transport error)": true when one of its
// items satisfies the predicate. lowerText must already be lowered.
template <typename ItemPredicate> bool loginAttemptSummaryHas(std::string_view lowerText, ItemPredicate itemPredicate)
{
    constexpr std::string_view phrase = "authentication request failed after ";
    constexpr std::size_t longestCount = 16;
    std::size_t from = 0;
    while (true) {
        const std::size_t found = lowerText.find(phrase, from);
        if (found == std::string_view::npos)
            return false;
        from = found + phrase.size();
        const std::size_t open = lowerText.find('(', from);
        if (open == std::string_view::npos)
            return false;
        const std::string_view count = lowerText.substr(from, open - from);
        if (count.size() > longestCount || !contains(count, "attempts"))
            continue;
        const std::size_t close = lowerText.find(')', open);
        if (close == std::string_view::npos)
            return false;
        std::string_view items = lowerText.substr(open + 1, close - open - 1);
        while (true) {
            const std::size_t comma = items.find(',');
            std::string_view item = items.substr(0, comma);
            while (!item.empty() && item.front() == ' ')
                item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ')
                item.remove_suffix(1);
            if (!item.empty()) {
                if (item.substr(0, 5) == "http ")
                    item.remove_prefix(5);
                if (itemPredicate(item))
                    return true;
            }
            if (comma == std::string_view::npos)
                break;
            items.remove_prefix(comma + 1);
        }
    }
}

// The summary lists a request that never got an answer.
inline bool loginAttemptsShowTransportError(std::string_view lowerText)
{
    return loginAttemptSummaryHas(lowerText, [](std::string_view item) { return item == "transport error"; });
}

} // namespace kestrun::detail
