#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small blocking HTTP(S) client: every call opens its own session, makes
// one request and closes everything again. Failures come back as a Russian
// sentence in `error`, never as exceptions. Run it on a background thread.
namespace kestrun {

// Largest body `request` accepts, announced or read.
inline constexpr std::int64_t kHttpBodyLimit = 2097152;
// The time-out of a call limits each silence; the whole call, redirects
// included, ends after this many times the time-out even while bytes trickle.
inline constexpr int kHttpTotalTimeoutFactor = 3;

struct HttpResponse {
    // The HTTP status; 0 whenever `error` is set.
    std::int32_t status = 0;
    // Empty whenever `error` is set, and always empty for downloads.
    std::string body;
    // Why no complete response was obtained; empty when one was. A 4xx or
    // 5xx status is a complete response: judging it is the caller's job.
    std::string error;
};

struct ParsedUrl {
    bool secure = true;
    std::string host;
    std::uint16_t port = 443;
    std::string path = "/";
    bool valid = false;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// (bytes written so far, total bytes or 0 when the server did not say).
using HttpProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// "http://" or "https://" (lower case), a host, an optional decimal port
// 1..65535 and the rest as the path; no user information, no decoding.
ParsedUrl parseUrl(std::string_view url);

// One request with "Content-Type: application/json" and then `headers`.
// Redirects are never followed: a 3xx comes back as such. The body is capped
// at kHttpBodyLimit.
HttpResponse request(std::u16string_view method, std::string_view url, std::string_view body,
    const HttpHeaders& headers, int timeoutSeconds);
HttpResponse getJson(std::string_view url, const HttpHeaders& headers, int timeoutSeconds);
HttpResponse postJson(std::string_view url, std::string_view body, const HttpHeaders& headers, int timeoutSeconds);

// Streams a GET into the file at `path` (UTF-8), following redirects except
// from https to http. A body announced or grown beyond `byteLimit` bytes is
// refused. A 2xx answer truncates the target before the first byte arrives,
// and any failure after that deletes it, so a caller that must keep an
// existing file downloads to a temporary path and moves it into place. A
// non-2xx answer leaves the target untouched and comes back as its status with
// an empty `error`. `progress` runs on the calling thread after each written
// block.
HttpResponse downloadToFile(std::string_view url, const std::string& path, const HttpProgressCallback& progress,
    int timeoutSeconds, std::int64_t byteLimit);

namespace detail {

// One request through the system's own client: fills the response and
// returns the Russian error text, empty on success.
std::string performRequest(std::u16string_view method, std::string_view url, std::string_view body,
    const HttpHeaders& headers, int timeoutSeconds, HttpResponse& response);
// The common end of a download: a body shorter than announced is an error,
// and a failed download leaves no file behind.
void finishDownload(
    HttpResponse& response, std::int64_t done, std::int64_t total, bool opened, const std::string& path);
// Header text that cannot smuggle a second header or end the head.
bool isSafeHeaderText(std::string_view text);

// The length of one time-out second: 1000 ms in the program; tests shorten it
// so that a stalled server costs them milliseconds.
void setHttpTimeoutSecondForTesting(std::chrono::milliseconds second);
std::chrono::milliseconds httpTimeout(int timeoutSeconds);
// The limit of a whole call: kHttpTotalTimeoutFactor time-outs.
std::chrono::milliseconds httpTotalTimeout(int timeoutSeconds);

#ifndef _WIN32
// The certificate authorities the POSIX client trusts instead of the system
// ones; empty restores the system store. Tests trust their own certificate.
void setHttpCaFileForTesting(const std::string& path);
std::string httpCaFile();
#endif

} // namespace detail
} // namespace kestrun
