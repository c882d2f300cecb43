// The POSIX stand-in for the WinHTTP client, on libcurl. It keeps the same
// contract and the same texts; where a text carries a Windows error code, the
// common failures get the code WinHTTP gives for them and the rest curl's own.

#include "platform/files.h"
#include "platform/http.h"
#include "platform/http_failure.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <csignal>
#include <curl/curl.h>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>

namespace kestrun {
namespace {

using Clock = std::chrono::steady_clock;

// The WinHTTP numbers that failureCode gives the common curl failures, so a text reads alike on
// both systems.
constexpr unsigned long kNameNotResolvedCode = 12007;
constexpr unsigned long kCannotConnectCode = 12029;
constexpr unsigned long kConnectionResetCode = 12030;
constexpr unsigned long kInvalidResponseCode = 12152;
constexpr unsigned long kSecureFailureCode = 12175;
// The download follows up to ten redirects: an eleventh 3xx, met with redirects at 10, ends in
// kDownloadFailed.
constexpr int kMaxRedirects = 10;

unsigned long failureCode(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return httpText::kTimeoutCode;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kNameNotResolvedCode;
    case CURLE_COULDNT_CONNECT:
        return kCannotConnectCode;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return kConnectionResetCode;
    // Only http and https are ever asked for, so an unsupported protocol is
    // an answer without an HTTP status line.
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kInvalidResponseCode;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return kSecureFailureCode;
    default:
        // Any other failure keeps curl's own code number in the text.
        return static_cast<unsigned long>(code);
    }
}

bool curlReady()
{
    // A function-local static, so curl_global_init runs once even with callers on several threads,
    // and its result, failure included, is kept for good.
    static const bool ready = [] {
        // Transfers run without curl's signal juggling (other threads run
        // too), so a peer that hangs up during a TLS write must not end the
        // program with SIGPIPE.
        struct sigaction current { };
        // Ignored only while SIGPIPE still has its default action, so a handler installed
        // elsewhere stays.
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return ready;
}

// CURL and CURLM are both void, so each handle kind names its own cleanup.
template <auto cleanup> struct CurlDeleter {
    template <typename T> void operator()(T* handle) const { cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlDeleter<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, CurlDeleter<curl_multi_cleanup>>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter<curl_url_cleanup>>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter<curl_slist_free_all>>;

// What one transfer shares with curl's callbacks.
struct Exchange {
    CURL* curl = nullptr;
    // Longest silence allowed; 0 disables the check, leaving only the deadline.
    std::chrono::milliseconds idleLimit { 0 };
    // Moved forward by every header line, body block and change in the progress counts.
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    // The counts last seen by onProgress, so only a change in them counts as activity.
    curl_off_t seenDown = 0;
    curl_off_t seenUp = 0;

    // Set at the blank line ending the final head; whether a failure came before or after it picks
    // the error text.
    bool headComplete = false;
    long status = 0;
    // Empty when no Content-Length came or it did not parse; reset at each new status line.
    std::optional<std::int64_t> contentLength;
    std::string location;

    // Each returns false to stop the transfer.
    std::function<bool()> onHead;
    std::function<bool(std::string_view)> onBody;
    std::exception_ptr exception;

    // Catches any exception from a callback, which must not cross curl's C frames, and stores it;
    // the callers rethrow it after runTransfer.
    bool guarded(const std::function<bool()>& step)
    {
        try {
            return step();
        } catch (...) {
            exception = std::current_exception();
            return false;
        }
    }
};

std::optional<std::int64_t> parseContentLength(std::string_view value)
{
    std::int64_t length = 0;
    bool digits = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // Rejects a value that would overflow on the next digit, before multiplying. Whitespace is
        // skipped anywhere: "  512\r\n" gives 512; no digits or any other character gives none.
        if (c < '0' || c > '9' || length > (INT64_MAX - 9) / 10)
            return std::nullopt;
        length = length * 10 + (c - '0');
        digits = true;
    }
    return digits ? std::optional<std::int64_t>(length) : std::nullopt;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// "HTTP/1.1 302 Found" gives 302; anything unreadable 0.
long parseStatus(std::string_view line)
{
    const std::size_t space = line.find(' ');
    // Needs three characters after the first space: "HTTP/2 200" gives 200, "HTTP/1.1 20" gives 0.
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    long status = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

std::string trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    Exchange& exchange = *static_cast<Exchange*>(user);
    // curl counts a returned length other than this one as a failure and stops the transfer, which
    // is how returning 0 aborts it.
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    exchange.lastActivity = Clock::now();
    if (line.starts_with("HTTP/")) {
        // A new head begins (the one before was an interim answer).
        exchange.status = parseStatus(line);
        // Headers of an earlier head must not leak into the next one.
        exchange.contentLength.reset();
        exchange.location.clear();
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // An interim answer such as 100 Continue: the real head follows.
        if (exchange.status >= 100 && exchange.status < 200)
            return length;
        // A status line that could not be parsed leaves 0, which is not interim, so such a head
        // still completes.
        exchange.headComplete = true;
        // A missing onHead lets the transfer go on.
        const bool go = exchange.guarded([&] { return !exchange.onHead || exchange.onHead(); });
        return go ? length : 0;
    }
    constexpr std::string_view kContentLength = "content-length:";
    constexpr std::string_view kLocation = "location:";
    // Header names are matched without regard to case; the Location value is trimmed of spaces and
    // the line ending.
    if (startsWithNoCase(line, kContentLength))
        exchange.contentLength = parseContentLength(line.substr(kContentLength.size()));
    else if (startsWithNoCase(line, kLocation))
        exchange.location = trimmed(line.substr(kLocation.size()));
    return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user)
{
    Exchange& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    exchange.lastActivity = Clock::now();
    // onBody is called without a check; both callers in this file set it before the transfer.
    const bool go = exchange.guarded([&] { return exchange.onBody(std::string_view(data, length)); });
    return go ? length : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    Exchange& exchange = *static_cast<Exchange*>(user);
    // curl calls this periodically even while nothing moves, so activity is recorded only when a
    // count has changed.
    if (downloaded != exchange.seenDown || uploaded != exchange.seenUp) {
        exchange.seenDown = downloaded;
        exchange.seenUp = uploaded;
        exchange.lastActivity = Clock::now();
    }
    // 0 lets the transfer go on; the time limits are enforced in runTransfer.
    return 0;
}

// curl's own limits count in whole seconds or for the whole transfer, while
// WinHTTP times each send and receive: the transfer is driven here so that a
// stall of the time-out's length ends it, however short the time-out is.
CURLcode runTransfer(CURL* curl, Exchange& exchange)
{
    const CurlMulti multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    const auto limit = exchange.idleLimit;
    // A tenth of the idle limit, held between 5 and 250 ms: 30000 ms polls every 250 ms, 20 ms
    // every 5 ms, and no limit every 5 ms.
    const int pollMs = static_cast<int>(std::clamp<long long>(limit.count() / 10, 5, 250));
    // Counting starts here, not when the Exchange was built.
    exchange.lastActivity = Clock::now();
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // With no transfer left, the finished message carries curl's result; a missing message is
        // reported as CURLE_FAILED_INIT.
        if (running == 0) {
            int queued = 0;
            const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
            result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
            break;
        }
        const Clock::time_point now = Clock::now();
        // Silence beyond the limit or the passing of the whole-call deadline ends the transfer as
        // a time-out, which failureCode maps to the WinHTTP time-out code.
        if ((limit.count() > 0 && now - exchange.lastActivity > limit) || now > exchange.deadline) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Waits for socket activity for at most pollMs, so both clocks are checked at that
        // interval even on a silent connection.
        curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr);
    }
    // The easy handle leaves the multi handle before the multi handle is cleaned up at the end of
    // this scope; the caller still owns and frees it.
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

CurlUrl curlAddress(const std::string& url)
{
    CurlUrl address(curl_url());
    // Spaces are escaped and the path is sent as given, as WinHTTP does.
    if (!address || curl_url_set(address.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS))
        return nullptr;
    return address;
}

std::string addressOf(const ParsedUrl& url)
{
    return std::string(url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + url.path;
}

// The deadline of a whole call, counted from its start.
Clock::time_point deadlineOf(int timeoutSeconds)
{
    const std::chrono::milliseconds total = detail::httpTotalTimeout(timeoutSeconds);
    // A total of 0 ms means no deadline. Taken at the very start, so one deadline covers setup and
    // every redirect of a download.
    return total.count() > 0 ? Clock::now() + total : Clock::time_point::max();
}

void configure(CURL* curl, CURLU* address, curl_slist* headers, Exchange& exchange, int timeoutSeconds,
    Clock::time_point deadline, long bufferSize)
{
    exchange.curl = curl;
    exchange.idleLimit = detail::httpTimeout(timeoutSeconds);
    exchange.deadline = deadline;
    // The address, header list and exchange are only pointed to: they must outlive runTransfer,
    // which the callers ensure by keeping them in scope.
    curl_easy_setopt(curl, CURLOPT_CURLU, address);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kestrun/1.0");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // curl never follows a redirect by itself: request returns a 3xx as it is, and the download
    // loop follows redirects itself.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals from curl, since other threads run beside the transfer; SIGPIPE is ignored in
    // curlReady instead.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, bufferSize);
    if (exchange.idleLimit.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.idleLimit.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The proxy comes from http_proxy, https_proxy, all_proxy and no_proxy,
    // which curl reads itself: the counterpart of WinHTTP's automatic proxy.
    const std::string caFile = detail::httpCaFile();
    // A CA file, set by tests, replaces the system store: the CA path is cleared so only that file
    // is trusted.
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
}

bool appendHeader(CurlHeaders& list, const std::string& line)
{
    // curl_slist_append returns the head of the grown list, or null and leaves the old list as it
    // was.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        return false;
    // release before reset: reset would free the old head even when the same pointer comes back.
    list.release();
    list.reset(grown);
    return true;
}

// WinHTTP sends no Accept or Expect header of its own; curl would.
bool baseHeaders(CurlHeaders& list)
{
    // "Name:" with nothing after it tells curl not to send its default header of that name.
    return appendHeader(list, "Accept:") && appendHeader(list, "Expect:");
}

} // namespace

std::string detail::performRequest(std::u16string_view method, std::string_view url, std::string_view body,
    const HttpHeaders& headers, int timeoutSeconds, HttpResponse& response)
{
    // The deadline is taken before any work, so URL checks and setup count toward the whole-call
    // limit.
    const Clock::time_point deadline = deadlineOf(timeoutSeconds);
    const ParsedUrl parsed = parseUrl(url);
    if (!parsed.valid)
        return httpText::badServerAddress(url);
    if (!curlReady())
        return std::string(httpText::kSessionFailed);
    const CurlEasy curl(curl_easy_init());
    if (!curl)
        return std::string(httpText::kSessionFailed);
    const CurlUrl address = curlAddress(addressOf(parsed));
    if (!address)
        return std::string(httpText::kRequestNotComposed);

    // A line break inside a header would smuggle in headers of its own.
    CurlHeaders list;
    if (!baseHeaders(list) || !appendHeader(list, "Content-Type: application/json"))
        return std::string(httpText::kRequestNotComposed);
    for (const auto& [name, value] : headers) {
        // An empty value is written as "Name;", curl's way of sending a header with no value,
        // since "Name:" would remove it.
        if (!detail::isSafeHeaderText(name) || !detail::isSafeHeaderText(value)
            || !appendHeader(list, value.empty() ? name + ";" : name + ": " + value))
            return std::string(httpText::kRequestNotComposed);
    }

    std::string error;
    Exchange exchange;
    exchange.onHead = [&] {
        // An announced length over the limit ends the transfer before any body is read.
        if (exchange.contentLength && *exchange.contentLength > kHttpBodyLimit) {
            error = std::string(httpText::kBodyTooLarge);
            return false;
        }
        return true;
    };
    exchange.onBody = [&](std::string_view piece) {
        // The running total is checked before appending: with 2,000,000 bytes kept, a 100,000-byte
        // block makes 2,100,000, over 2,097,152, and stops the transfer.
        if (static_cast<std::int64_t>(response.body.size() + piece.size()) > kHttpBodyLimit) {
            error = std::string(httpText::kBodyTooLarge);
            return false;
        }
        response.body.append(piece);
        return true;
    };
    configure(curl.get(), address.get(), list.get(), exchange, timeoutSeconds, deadline, 16384);

    const std::string verb = utf16ToUtf8(method);
    // A GET with a body is sent like a POST, with the verb set by CURLOPT_CUSTOMREQUEST below.
    if (verb == "GET" && body.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    } else if (verb == "HEAD") {
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // A null pointer here would ask curl for a read callback instead.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        if (verb != "POST")
            curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, verb.c_str());
    }

    const CURLcode result = runTransfer(curl.get(), exchange);
    // A callback's exception wins over every other result and leaves this function unchanged.
    if (exchange.exception)
        std::rethrow_exception(exchange.exception);
    // The callbacks' own text comes before curl's result, which after a refused block is only a
    // write error.
    if (!error.empty())
        return error;
    if (result != CURLE_OK) {
        // Before the head is complete the failure is a connection failure, where a time-out reads
        // as kTimedOut; after it, the body was cut or unreadable.
        if (!exchange.headComplete)
            return httpText::noConnection(failureCode(result));
        if (result == CURLE_PARTIAL_FILE)
            return std::string(httpText::kResponseCut);
        return httpText::bodyUnread(failureCode(result));
    }
    // A transfer that ended well without a complete head had no readable answer.
    if (!exchange.headComplete)
        return httpText::statusUnreadable(kInvalidResponseCode);
    response.status = static_cast<std::int32_t>(exchange.status);
    // A body shorter or longer than the announced Content-Length counts as cut.
    if (exchange.contentLength && static_cast<std::int64_t>(response.body.size()) != *exchange.contentLength)
        return std::string(httpText::kResponseCut);
    return {};
}

namespace {

// A Location, perhaps relative, read against the address that gave it.
std::string resolvedAddress(CURLU* base, const std::string& location)
{
    // Works on a copy, so a relative Location such as /file.bin resolves against the address that
    // answered without changing it; any failure gives an empty string.
    const CurlUrl target(curl_url_dup(base));
    char* text = nullptr;
    if (!target || curl_url_set(target.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS)
        || curl_url_get(target.get(), CURLUPART_URL, &text, 0))
        return {};
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

bool isFollowedRedirect(long status)
{
    // Only these five are followed; 300, 304 and any other 3xx come back as a status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HttpResponse downloadToFile(std::string_view url, const std::string& path, const HttpProgressCallback& progress,
    int timeoutSeconds, std::int64_t byteLimit)
{
    const Clock::time_point deadline = deadlineOf(timeoutSeconds);
    HttpResponse response;
    const ParsedUrl parsed = parseUrl(url);
    if (!parsed.valid) {
        response.error = httpText::badDownloadAddress(url);
        return response;
    }
    if (!curlReady()) {
        response.error = std::string(httpText::kSessionFailed);
        return response;
    }

    std::ofstream out;
    bool opened = false;
    bool tooLarge = false;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string current = addressOf(parsed);
    // The scheme of the current address: once a hop is https, a redirect to http is refused.
    bool secure = parsed.secure;
    // Redirects are followed as WinHTTP follows them by default: at most ten,
    // never from https to http.
    for (int redirects = 0;; ++redirects) {
        // Each hop gets a new easy handle and header list; the deadline, file and counters are
        // shared across hops.
        const CurlEasy curl(curl_easy_init());
        if (!curl) {
            response.error = std::string(httpText::kSessionFailed);
            break;
        }
        const CurlUrl address = curlAddress(current);
        CurlHeaders list;
        if (!address || !appendHeader(list, "Accept:")) {
            response.error = std::string(httpText::kDownloadFailed);
            break;
        }
        std::string redirect;
        bool stopped = false;
        Exchange exchange;
        exchange.onHead = [&] {
            // Each head's status is kept, so a non-2xx answer or a refused redirect is what the
            // caller sees.
            response.status = static_cast<std::int32_t>(exchange.status);
            if (isFollowedRedirect(exchange.status) && !exchange.location.empty()) {
                const std::string next = resolvedAddress(address.get(), exchange.location);
                // A redirect whose target cannot be resolved, has another scheme or would go from
                // https to http falls through and comes back as its 3xx status.
                if (next.starts_with("https://") || (!secure && next.starts_with("http://"))) {
                    redirect = next;
                    return false;
                }
            }
            // A non-2xx answer stops before the file is opened, leaving the target untouched.
            if (exchange.status < 200 || exchange.status > 299) {
                stopped = true;
                return false;
            }
            total = exchange.contentLength.value_or(0);
            // An announced length above byteLimit is refused before the target is truncated.
            if (total > byteLimit) {
                tooLarge = true;
                return false;
            }
            // The target is truncated only once a 2xx head has passed the checks; a failed open
            // stops the transfer.
            out.open(nativePath(path), std::ios::binary | std::ios::out | std::ios::trunc);
            opened = out.is_open();
            return opened;
        };
        exchange.onBody = [&](std::string_view piece) {
            // Compared against the room left, so done + piece is never computed: with byteLimit
            // 1000 and done 900, a block of 101 bytes is refused.
            if (static_cast<std::int64_t>(piece.size()) > byteLimit - done) {
                tooLarge = true;
                return false;
            }
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            done += static_cast<std::int64_t>(piece.size());
            if (progress)
                progress(done, total);
            // A failed write stops the transfer; the failure is then found when the file is closed
            // after the loop.
            return out.good();
        };
        configure(curl.get(), address.get(), list.get(), exchange, timeoutSeconds, deadline, 65536);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);

        const CURLcode result = runTransfer(curl.get(), exchange);
        if (exchange.exception) {
            // finishDownload is skipped on this path, so the partial file is removed here before
            // the exception leaves.
            if (opened) {
                out.close();
                removeFile(path);
            }
            std::rethrow_exception(exchange.exception);
        }
        if (!redirect.empty()) {
            if (redirects == kMaxRedirects) {
                response.error = std::string(httpText::kDownloadFailed);
                break;
            }
            current = redirect;
            secure = current.starts_with("https://");
            continue;
        }
        // A non-2xx answer comes back with its status and an empty error, without finishDownload.
        if (stopped)
            return response;
        if (tooLarge) {
            response.error = std::string(httpText::kDownloadTooLarge);
        } else if (result != CURLE_OK && out.good()) {
            if (!exchange.headComplete)
                response.error = std::string(httpText::kDownloadFailed);
            else if (result == CURLE_PARTIAL_FILE)
                response.error = std::string(httpText::kDownloadCut);
            else
                response.error = httpText::downloadUnread(failureCode(result));
        }
        break;
    }

    // Only a 2xx answer can have opened the file; closing flushes it, and a failed stream becomes
    // kFileNotWritten unless another error came first.
    if (response.status >= 200 && response.status <= 299) {
        out.close();
        if (out.fail() && response.error.empty())
            response.error = std::string(httpText::kFileNotWritten);
    }
    // Reports a body shorter than announced and, on any error, zeroes the status and deletes the
    // opened file.
    detail::finishDownload(response, done, total, opened, path);
    return response;
}

} // namespace kestrun
