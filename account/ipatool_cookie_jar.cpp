/*
 * Finds ipatool's cookie file under the user's profile folder, judges whether its content looks
 * like JSON, and deletes it or moves it aside. Both resetIpatoolCookieJar and the quarantine path
 * first ask typeAt what lies at the path, and give up on any status failure other than a missing
 * path. Quarantine reads the file unless forced, leaves it alone when its trimmed text is empty or
 * bracketed as an array or object, and otherwise hands it to moveAsideUnreadable with the current
 * time.
 */
#include "account/ipatool_cookie_jar.h"

#include "account/tool_text.h"
#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/text_encoding.h"
#include "platform/unreadable_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kestrun {

namespace {

// The most UTF-16 units the profile folder may have: Windows hands the value
// over in a buffer of 1024 units, the terminating NUL included.
constexpr std::size_t kLongestProfile = 1023;

bool isSpacing(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::filesystem::file_type typeAt(const std::string& path, bool* readable)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(nativePath(path), error);
    const std::filesystem::file_type type = status.type();
    *readable = type == std::filesystem::file_type::not_found || !error;
    return type;
}

} // namespace

std::string ipatoolCookieJarPath()
{
    const std::string profile = userProfileDirectory();
    // A profile path longer than the buffer limit is treated as unknown, giving an empty jar path.
    if (profile.empty() || utf8ToUtf16(profile).size() > kLongestProfile)
        return {};
    return joinPath(joinPath(profile, ".ipatool"), "cookies");
}

bool ipatoolCookieJarReadable(const std::string& content)
{
    std::size_t first = 0;
    std::size_t end = content.size();
    while (first < end && isSpacing(content[first]))
        ++first;
    while (end > first && isSpacing(content[end - 1]))
        --end;
    // Empty or whitespace-only content counts as readable, so a blank file is never moved aside.
    if (first == end)
        return true;
    const char open = content[first];
    const char close = content[end - 1];
    // Example: "  {}\n" trims to first=2, end=4, with '{' and '}' at the ends, so it is readable;
    // a lone "{" has length 1 and is not.
    return end - first >= 2 && ((open == '[' && close == ']') || (open == '{' && close == '}'));
}

bool ipatoolOutputReportsUnreadableJar(const std::string& output)
{
    // Lowercasing first makes the marker match in any ASCII letter case.
    return detail::contains(detail::lowercased(output), "cannot load cookies");
}

bool resetIpatoolCookieJar(const std::string& path)
{
    // An unknown path means there is nothing to reset, which counts as success.
    if (path.empty())
        return true;
    bool readable = false;
    const std::filesystem::file_type type = typeAt(path, &readable);
    if (!readable)
        return false;
    if (type == std::filesystem::file_type::not_found)
        return true;
    // A directory or any other non-regular entry is refused rather than removed.
    if (type != std::filesystem::file_type::regular)
        return false;
    std::error_code error;
    std::filesystem::remove(nativePath(path), error);
    return !error;
}

std::string quarantineUnreadableIpatoolCookieJar(const std::string& path, bool force)
{
    return detail::quarantineIpatoolCookieJarAt(path, force, std::time(nullptr));
}

namespace detail {

std::string quarantineIpatoolCookieJarAt(const std::string& path, bool force, std::time_t now)
{
    if (path.empty())
        return {};
    bool readable = false;
    if (typeAt(path, &readable) != std::filesystem::file_type::regular || !readable)
        return {};
    // With force set, the content is not judged at all.
    if (!force) {
        std::ifstream file(nativePath(path), std::ios::binary);
        if (!file)
            return {};
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A read that went bad leaves the file in place, since its content was never fully seen.
        if (file.bad() || ipatoolCookieJarReadable(content))
            return {};
    }
    return moveAsideUnreadable(path, now);
}

} // namespace detail

} // namespace kestrun
