/*
 * Picks the single device to work with from a list of identifiers, optionally holding back those
 * that a predicate sets aside. It also recognises go-ios output showing that the usbmuxd port
 * refused a connection. The two-argument selection partitions the identifiers and hands one side
 * to the one-argument version. The hint lowers the output once and checks for the address before
 * it looks for the refusal markers.
 */
#include "device/device_selection.h"

#include "account/ipatool_advice.h"
#include "device/ascii_text.h"

#include <algorithm>
#include <string_view>

namespace kestrun::ui {
namespace {

// A fixed ASCII range test that does not depend on the locale.
bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Quotes, closing brackets and blanks end an address token.
bool endsToken(char c)
{
    switch (c) {
    case '"':
    case '\'':
    case ')':
    case '>':
    case ']':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

// The address as a token of its own: "127.0.0.1:270150" or "x127.0.0.1:27015"
// name another endpoint. Go reports a failed dial as "dial tcp ADDRESS:
// reason", so a colon followed by a blank ends the token too.
bool mentionsStandaloneAddress(std::string_view text)
{
    constexpr std::string_view address = "127.0.0.1:27015";
    for (std::size_t at = text.find(address); at != std::string_view::npos;
         at = text.find(address, at + address.size())) {
        // A letter, digit or dot before the match makes it part of a longer address, as in
        // "1127.0.0.1:27015".
        const bool startsClean = at == 0 || (!isAsciiAlphanumeric(text[at - 1]) && text[at - 1] != '.');
        const std::size_t end = at + address.size();
        const bool endsClean = end == text.size() || endsToken(text[end])
            || (text[end] == ':' && (end + 1 == text.size() || detail::isBlank(text[end + 1])));
        if (startsClean && endsClean)
            return true;
    }
    return false;
}

} // namespace

DeviceSelection selectSingleDevice(const std::vector<std::string>& ids)
{
    DeviceSelection selection;
    if (ids.empty())
        return selection;
    // A lone empty identifier falls through to status 2, not 1.
    if (ids.size() == 1 && !ids.front().empty()) {
        selection.status = 1;
        selection.udid = ids.front();
        return selection;
    }
    selection.status = 2;
    return selection;
}

DeviceSelection selectSingleDevice(const std::vector<std::string>& ids,
                                   const std::function<bool(const std::string&)>& setAside)
{
    if (!setAside)
        return selectSingleDevice(ids);
    std::vector<std::string> candidates;
    std::vector<std::string> asideIds;
    for (const std::string& id : ids) {
        // Empty identifiers are never offered to the predicate and stay among the candidates.
        if (!id.empty() && setAside(id))
            asideIds.push_back(id);
        else
            candidates.push_back(id);
    }
    // With {tv, phone} and tv set aside, the phone is chosen with setAsideCount 1. With only {tv},
    // tv is chosen and fromSetAside is true.
    if (!candidates.empty()) {
        DeviceSelection selection = selectSingleDevice(candidates);
        selection.setAsideCount = asideIds.size();
        return selection;
    }
    DeviceSelection selection = selectSingleDevice(asideIds);
    // An empty list gives status 0 and so leaves fromSetAside false.
    selection.fromSetAside = selection.status != 0;
    return selection;
}

std::string deviceConnectionHint(const std::string& goIosOutput)
{
    const std::string lowered = detail::lowerAscii(goIosOutput);
    if (!mentionsStandaloneAddress(lowered))
        return {};
    // The markers are written in lower case because they are searched for in the lowered text.
    constexpr std::string_view refusals[] = {
        "connection refused",
        "actively refused",
        "wsaeconnrefused",
        "конечный компьютер отверг запрос на подключение",
    };
    const bool refused = std::any_of(std::begin(refusals), std::end(refusals), [&lowered](std::string_view marker) {
        return lowered.find(marker) != std::string::npos;
    });
    if (!refused)
        return {};
    return appleServiceAdvice();
}

} // namespace kestrun::ui
