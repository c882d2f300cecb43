/*
 * Holds the platform-independent part of the HTTP client: URL parsing, the request wrappers that
 * enforce HttpResponse's rule of no status and no body beside an error, the common end of a
 * download, and the settings tests change (the time-out second and, on POSIX, the CA file), both
 * guarded for use from several threads.
 */
#include "platform/http.h"

#include "platform/files.h"
#include "platform/http_failure.h"

#include <atomic>

#ifndef _WIN32
#include <mutex>
#endif

namespace kestrun {
namespace {

// One time-out second in milliseconds; atomic because requests on background threads read it while
// tests may set it.
std::atomic<std::int64_t> g_timeoutSecondMs { 1000 };

#ifndef _WIN32
std::mutex g_caFileMutex;
std::string g_caFile;
#endif

} // namespace

ParsedUrl parseUrl(std::string_view url)
{
    // Starts as https on port 443 with path /, and valid stays false until a non-empty host is
    // found.
    ParsedUrl parsed;
    std::string_view rest;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        parsed.secure = false;
        parsed.port = 80;
        rest = url.substr(7);
    } else {
        return parsed;
    }

    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos)
        parsed.path = std::string(rest.substr(slash));
    if (authority.find('@') != std::string_view::npos)
        return parsed;

    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view portText = authority.substr(colon + 1);
        if (portText.empty())
            return parsed;
        std::uint32_t port = 0;
        for (const char c : portText) {
            if (c < '0' || c > '9')
                return parsed;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so a long number cannot overflow: 70000 fails at its fifth
            // digit.
            if (port > 65535)
                return parsed;
        }
        if (port == 0)
            return parsed;
        parsed.port = static_cast<std::uint16_t>(port);
    }
    parsed.host = std::string(authority.substr(0, colon));
    parsed.valid = !parsed.host.empty();
    return parsed;
}

HttpResponse getJson(std::string_view url, const HttpHeaders& headers, int timeoutSeconds)
{
    return request(u"GET", url, {}, headers, timeoutSeconds);
}

HttpResponse postJson(std::string_view url, std::string_view body, const HttpHeaders& headers, int timeoutSeconds)
{
    return request(u"POST", url, body, headers, timeoutSeconds);
}

HttpResponse request(std::u16string_view method, std::string_view url, std::string_view body,
    const HttpHeaders& headers, int timeoutSeconds)
{
    HttpResponse response;
    response.error = detail::performRequest(method, url, body, headers, timeoutSeconds, response);
    // Keeps the HttpResponse rule whatever performRequest left behind.
    if (!response.error.empty()) {
        response.status = 0;
        response.body.clear();
    }
    return response;
}

namespace detail {

void finishDownload(HttpResponse& response, std::int64_t done, std::int64_t total, bool opened, const std::string& path)
{
    // A total of 0 means no length was announced, so only an announced length is checked.
    if (response.error.empty() && total != 0 && done != total)
        response.error = std::string(httpText::kDownloadCut);
    if (!response.error.empty()) {
        response.status = 0;
        if (opened)
            removeFile(path);
    }
}

bool isSafeHeaderText(std::string_view text)
{
    // The explicit length 3 puts the NUL character into the set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void setHttpTimeoutSecondForTesting(std::chrono::milliseconds second)
{
    g_timeoutSecondMs = second.count();
}

std::chrono::milliseconds httpTimeout(int timeoutSeconds)
{
    // 30 seconds with the default 1000 ms second give 30000 ms; the whole call then gets three
    // times that, 90000 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds) * g_timeoutSecondMs.load());
}

std::chrono::milliseconds httpTotalTimeout(int timeoutSeconds)
{
    return httpTimeout(timeoutSeconds) * kHttpTotalTimeoutFactor;
}

#ifndef _WIN32
void setHttpCaFileForTesting(const std::string& path)
{
    std::lock_guard lock(g_caFileMutex);
    g_caFile = path;
}

std::string httpCaFile()
{
    std::lock_guard lock(g_caFileMutex);
    return g_caFile;
}
#endif

} // namespace detail
} // namespace kestrun
