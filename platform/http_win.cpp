/*
 * Performs HTTP requests and file downloads through WinHTTP. Each call opens a session, a
 * connection and a request, each held by an InternetHandle so it is closed on every way out; it
 * then sends, reads the status and Content-Length, and reads the body in pieces. A Deadline built
 * at the start of the call limits the whole call: before each read it is checked, and the
 * request's receive waits are cut to the time left. performRequest collects the body in memory,
 * never follows redirects and returns an error text that is empty on success. downloadToFile
 * streams a GET into a file and reports problems in HttpResponse.error.
 */
#include "platform/files.h"
#include "platform/http.h"
#include "platform/http_failure.h"
#include "platform/win_text.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <optional>

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

namespace kestrun {
namespace {

// Closes a WinHTTP handle on every path out of a call.
class InternetHandle {
public:
    // Takes ownership of the handle. The default nullptr makes an empty holder that tests false
    // and closes nothing.
    explicit InternetHandle(HINTERNET handle = nullptr)
        : m_handle(handle)
    {
    }
    ~InternetHandle()
    {
        if (m_handle)
            WinHttpCloseHandle(m_handle);
    }
    // Copying is deleted so that only one holder closes a handle. No move is declared either, so
    // each handle stays in the holder that opened it.
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HINTERNET get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HINTERNET m_handle;
};

using Clock = std::chrono::steady_clock;

// WinHTTP takes int milliseconds, so the value is clamped to 0..INT_MAX. For example,
// 3,000,000,000 ms becomes 2,147,483,647 instead of wrapping negative.
int timeoutMilliseconds(int timeoutSeconds)
{
    const auto ms = detail::httpTimeout(timeoutSeconds).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

// WinHTTP times each send and receive only, so a server that trickles a byte
// now and then would hold a call for ever: the whole call has a deadline,
// looked at between reads, and no single wait may outlast it.
class Deadline {
public:
    // m_end is set only when httpTotalTimeout is positive. Otherwise there is no total deadline:
    // passed() stays false and limitWaits does nothing.
    explicit Deadline(int timeoutSeconds)
        : m_idle(timeoutMilliseconds(timeoutSeconds))
    {
        const auto total = detail::httpTotalTimeout(timeoutSeconds);
        if (total.count() > 0)
            m_end = Clock::now() + total;
    }

    bool passed() const { return m_end && Clock::now() >= *m_end; }

    // Shortens the receive waits of the request to the time that is left.
    void limitWaits(HINTERNET request) const
    {
        if (!m_end)
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_end - Clock::now()).count();
        // With 2,500 ms left and m_idle at 30,000, the wait is 2,500. Once the time is up, left is
        // negative and the floor gives 1. If m_idle is 0, the upper bound is INT_MAX.
        DWORD ms = static_cast<DWORD>(std::clamp<long long>(left, 1, m_idle > 0 ? m_idle : INT_MAX));
        // Body reads use the receive timeout, while the wait for the response head has an option
        // of its own, so both are cut.
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    }

private:
    int m_idle = 0;
    std::optional<Clock::time_point> m_end;
};

// Reads what has arrived, at most `size` bytes: asking first for what is
// there keeps a read from waiting for a full buffer while bytes trickle, so
// the deadline is looked at again after each piece.
bool readArrived(HINTERNET request, char* buffer, DWORD size, DWORD* got)
{
    DWORD available = 0;
    *got = 0;
    // The query waits for data, bounded by the receive timeout that limitWaits set.
    if (!WinHttpQueryDataAvailable(request, &available))
        return false;
    // Zero available is taken as the end of the body: got stays 0 and both callers stop reading.
    if (available == 0)
        return true;
    // The min keeps the read within the caller's buffer.
    return WinHttpReadData(request, buffer, std::min(available, size), got);
}

HINTERNET openSession(int timeoutSeconds)
{
    HINTERNET session = WinHttpOpen(
        L"Kestrun/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
        const int ms = timeoutMilliseconds(timeoutSeconds);
        // The same limit is used for resolving, connecting, sending and receiving.
        WinHttpSetTimeouts(session, ms, ms, ms, ms);
    }
    return session;
}

HINTERNET openRequest(HINTERNET connection, const wchar_t* verb, const ParsedUrl& url, int timeoutSeconds)
{
    HINTERNET handle = WinHttpOpenRequest(connection, verb, wide(url.path).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
    if (handle) {
        // The wait for the response head has a limit of its own (90 s by
        // default, and the only one that Wine honours); align it with ours.
        DWORD ms = static_cast<DWORD>(timeoutMilliseconds(timeoutSeconds));
        WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    }
    return handle;
}

std::optional<DWORD> statusCode(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    return status;
}

// Read as text: the 32-bit number form would wrap a length above 4 GiB.
std::optional<std::int64_t> contentLength(HINTERNET request)
{
    wchar_t text[32] = {};
    // size is in bytes both in and out. A header longer than the buffer makes the query fail, and
    // this returns nullopt.
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(
            request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // Converts the returned byte count to a count of wide characters.
    const std::size_t length = size / sizeof(wchar_t);
    std::int64_t value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c == L' ' || c == L'\t')
            continue;
        // The guard stops value*10+9 from passing LLONG_MAX. Blanks anywhere are skipped, so "1 2"
        // reads as 12, and any other non-digit gives nullopt.
        if (c < L'0' || c > L'9' || value > (LLONG_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c - L'0');
        digits = true;
    }
    // A header of only blanks gives nullopt.
    return digits ? std::optional<std::int64_t>(value) : std::nullopt;
}

} // namespace

// Returns an empty string on success and error text otherwise. response.status is set as soon as
// the head is read, even if the body then fails.
std::string detail::performRequest(std::u16string_view method, std::string_view url, std::string_view body,
    const HttpHeaders& headers, int timeoutSeconds, HttpResponse& response)
{
    const Deadline deadline(timeoutSeconds);
    const ParsedUrl parsed = parseUrl(url);
    if (!parsed.valid)
        return httpText::badServerAddress(url);

    const InternetHandle session(openSession(timeoutSeconds));
    if (!session)
        return std::string(httpText::kSessionFailed);
    const InternetHandle connection(WinHttpConnect(session.get(), wide(parsed.host).c_str(), parsed.port, 0));
    if (!connection)
        return httpText::cannotConnect(parsed.host);
    // Widens each UTF-16 unit to a wchar_t, one by one.
    const std::wstring verb(method.begin(), method.end());
    const InternetHandle request(openRequest(connection.get(), verb.c_str(), parsed, timeoutSeconds));
    if (!request)
        return std::string(httpText::kRequestNotComposed);

    // A 3xx response is returned as it came. If the option cannot be set, the call fails instead
    // of risking a redirect.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy))
        return std::string(httpText::kRedirectNotForbidden);

    // A line break inside a header would smuggle in headers of its own.
    std::string block = "Content-Type: application/json\r\n";
    for (const auto& [name, value] : headers) {
        if (!detail::isSafeHeaderText(name) || !detail::isSafeHeaderText(value))
            return std::string(httpText::kRequestNotComposed);
        block += name + ": " + value + "\r\n";
    }
    // WinHttpSendRequest takes DWORD lengths, so a larger body is refused.
    if (body.size() > MAXDWORD)
        return std::string(httpText::kRequestNotComposed);
    const std::wstring wideBlock = wide(block);
    const DWORD bodySize = static_cast<DWORD>(body.size());
    // The API takes a non-const pointer, hence the const_cast. An empty body passes the no-data
    // constant.
    void* bodyData = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    // This is set before sending, so the wait for the response head also obeys the deadline.
    deadline.limitWaits(request.get());
    if (!WinHttpSendRequest(
            request.get(), wideBlock.c_str(), static_cast<DWORD>(wideBlock.size()), bodyData, bodySize, bodySize, 0)
        || !WinHttpReceiveResponse(request.get(), nullptr))
        return httpText::noConnection(GetLastError());

    // GetLastError is read right after the failing call, before anything else can change it.
    const std::optional<DWORD> status = statusCode(request.get());
    if (!status)
        return httpText::statusUnreadable(GetLastError());
    response.status = static_cast<std::int32_t>(*status);

    const std::optional<std::int64_t> announced = contentLength(request.get());
    // An announced size over the limit is refused before any read. Without the header, the check
    // at the read loop applies.
    if (announced && *announced > kHttpBodyLimit)
        return std::string(httpText::kBodyTooLarge);

    char block16k[16384];
    for (;;) {
        // The deadline is checked before each read, so a server that trickles bytes ends with the
        // timeout code.
        if (deadline.passed())
            return httpText::bodyUnread(httpText::kTimeoutCode);
        deadline.limitWaits(request.get());
        DWORD got = 0;
        if (!readArrived(request.get(), block16k, sizeof block16k, &got))
            return httpText::bodyUnread(GetLastError());
        if (got == 0)
            break;
        // Checked before appending. With the limit at 100 and 95 bytes held, a 10-byte piece is
        // refused.
        if (static_cast<std::int64_t>(response.body.size() + got) > kHttpBodyLimit)
            return std::string(httpText::kBodyTooLarge);
        response.body.append(block16k, got);
    }
    // A body shorter or longer than the announced Content-Length counts as cut.
    if (announced && static_cast<std::int64_t>(response.body.size()) != *announced)
        return std::string(httpText::kResponseCut);
    return {};
}

HttpResponse downloadToFile(std::string_view url, const std::string& path, const HttpProgressCallback& progress,
    int timeoutSeconds, std::int64_t byteLimit)
{
    const Deadline deadline(timeoutSeconds);
    HttpResponse response;
    const ParsedUrl parsed = parseUrl(url);
    if (!parsed.valid) {
        response.error = httpText::badDownloadAddress(url);
        return response;
    }
    const InternetHandle session(openSession(timeoutSeconds));
    if (!session) {
        response.error = std::string(httpText::kSessionFailed);
        return response;
    }
    // Redirects keep WinHTTP's default: followed, except from https to http.
    const InternetHandle connection(WinHttpConnect(session.get(), wide(parsed.host).c_str(), parsed.port, 0));
    // A failed connect falls through as a null request, so it gives the same download error as a
    // failed send.
    const InternetHandle request(connection ? openRequest(connection.get(), L"GET", parsed, timeoutSeconds) : nullptr);
    if (request)
        deadline.limitWaits(request.get());
    if (!request
        || !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
        || !WinHttpReceiveResponse(request.get(), nullptr)) {
        response.error = std::string(httpText::kDownloadFailed);
        return response;
    }
    const std::optional<DWORD> status = statusCode(request.get());
    if (!status) {
        response.error = httpText::downloadStatusUnreadable(GetLastError());
        return response;
    }
    response.status = static_cast<std::int32_t>(*status);
    // A missing length counts as 0. The size check below then passes, and progress reports a total
    // of 0.
    const std::int64_t total = contentLength(request.get()).value_or(0);
    // A non-2xx status is returned with no error and no file opened.
    if (response.status < 200 || response.status > 299)
        return response;
    // status is reset to 0 so that the error is not read as a success.
    if (total > byteLimit) {
        response.status = 0;
        response.error = std::string(httpText::kDownloadTooLarge);
        return response;
    }

    std::ofstream out(nativePath(path), std::ios::binary | std::ios::out | std::ios::trunc);
    // If the file did not open, out.good() is false and the loop never runs. opened tells
    // finishDownload which case it was.
    const bool opened = out.is_open();
    std::int64_t done = 0;
    try {
        std::string buffer(65536, '\0');
        while (out.good()) {
            if (deadline.passed()) {
                response.error = httpText::downloadUnread(httpText::kTimeoutCode);
                break;
            }
            deadline.limitWaits(request.get());
            DWORD got = 0;
            if (!readArrived(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
                response.error = httpText::downloadUnread(GetLastError());
                break;
            }
            if (got == 0)
                break;
            // Written as byteLimit - done so that done + got cannot overflow. With a limit of 100,
            // done at 90 and got at 20, the check stops before writing.
            if (static_cast<std::int64_t>(got) > byteLimit - done) {
                response.error = std::string(httpText::kDownloadTooLarge);
                break;
            }
            out.write(buffer.data(), static_cast<std::streamsize>(got));
            done += got;
            // Reports after each write, passing the bytes written so far and the announced total.
            if (progress)
                progress(done, total);
        }
    } catch (...) {
        // An exception, for example from the progress callback or a buffer allocation, removes the
        // partial file and is thrown on.
        out.close();
        removeFile(path);
        throw;
    }
    out.close();
    // Checking after close also catches a failed flush. An earlier read error is kept instead.
    if (out.fail() && response.error.empty())
        response.error = std::string(httpText::kFileNotWritten);
    detail::finishDownload(response, done, total, opened, path);
    return response;
}

} // namespace kestrun
