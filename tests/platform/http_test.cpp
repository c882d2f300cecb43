/*
 * Tests the HTTP client against local LoopbackServer and TlsLoopbackServer instances whose
 * handlers see each connection: URL parsing, JSON GET and POST, body limits, time-outs, downloads
 * into a file, certificate trust and the environment proxy. replying builds a server that logs
 * each raw request into a RequestLog and answers by path, so a test can check both what the client
 * sent and what it made of the reply. HttpTest clears proxy variables for each test, and its
 * TearDown resets the time-out unit after tests that shorten it. Failures are mostly checked by
 * their exact error text, some of which carries a numeric code.
 */
#include "platform/files.h"
#include "platform/http.h"
#include "platform/http_failure.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_loopback_server.h"
#include "tests/support/wine.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrun {
namespace {

using test::httpResponse;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The time-out argument in the client's unit, large enough that only the tests of time-outs meet
// it.
constexpr int kTimeout = 20;
// A byte limit that the tests of other behaviour never reach.
constexpr std::int64_t kAnySize = std::int64_t(1) << 40;

// Requests as the server saw them, in order.
class RequestLog {
public:
    // Locked because the server handler adds from its own thread while the test reads; all returns
    // a copy, so the caller reads it without the lock.
    void add(std::string request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// A server that answers every request with the reply chosen for its path.
LoopbackServer replying(RequestLog& log, std::function<std::string(const std::string& path)> reply)
{
    // The log is captured by reference, so it must outlive the server; each test declares its log
    // before the server, which is destroyed first.
    return LoopbackServer([&log, reply](LoopbackConnection& connection) {
        const std::string request = connection.readHttpRequest();
        log.add(request);
        // The path lies between the first two spaces of the request line: "GET /v1/items?x=1
        // HTTP/1.1" gives "/v1/items?x=1".
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        connection.send(reply(path));
    });
}

// Builds a chunked body of 'c' bytes in chunks of at most 64 KiB, each preceded by its hex length.
// For 100000 bytes that is "10000" and then "86a0" for the 34464 left, then the closing zero
// chunk; a size of 0 yields only "0\r\n\r\n".
std::string chunkedBody(std::size_t size)
{
    std::string body;
    constexpr std::size_t kChunk = 65536;
    for (std::size_t sent = 0; sent < size; sent += kChunk) {
        const std::size_t piece = std::min(kChunk, size - sent);
        char length[16];
        std::snprintf(length, sizeof length, "%zx\r\n", piece);
        body += length + std::string(piece, 'c') + "\r\n";
    }
    return body + "0\r\n\r\n";
}

// Keeps the tests off any proxy of the machine and restores the time-out unit.
class HttpTest : public ::testing::Test {
protected:
    // Puts the time-out unit back at one second, so a shortened unit does not leak into later
    // tests.
    void TearDown() override { detail::setHttpTimeoutSecondForTesting(std::chrono::seconds(1)); }

    test::IsolatedFolders m_folders;
    // Each ScopedEnv given nullopt unsets its variable for the life of the fixture.
    test::ScopedEnv m_httpProxy { "http_proxy", std::nullopt };
    test::ScopedEnv m_httpsProxy { "https_proxy", std::nullopt };
    test::ScopedEnv m_httpsProxyUpper { "HTTPS_PROXY", std::nullopt };
    test::ScopedEnv m_allProxy { "all_proxy", std::nullopt };
    test::ScopedEnv m_allProxyUpper { "ALL_PROXY", std::nullopt };
};

struct UrlCase {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* path;
};

// Names each row by its URL in test output.
void PrintTo(const UrlCase& row, std::ostream* out)
{
    *out << row.url;
}

class ParseUrlValid : public ::testing::TestWithParam<UrlCase> { };

TEST_P(ParseUrlValid, SplitsTheUrl)
{
    const UrlCase& row = GetParam();
    const ParsedUrl parsed = parseUrl(row.url);
    EXPECT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.secure, row.secure);
    EXPECT_EQ(parsed.host, row.host);
    EXPECT_EQ(parsed.port, row.port);
    EXPECT_EQ(parsed.path, row.path);
}

// Valid rows cover the default ports 443 and 80, a path defaulting to "/", query and fragment kept
// in the path, the port bounds 1 and 65535, and an '@' after the host taken as part of the path.
INSTANTIATE_TEST_SUITE_P(Urls, ParseUrlValid,
    ::testing::Values(UrlCase { "https://api.kestrun.app", true, "api.kestrun.app", 443, "/" },
        UrlCase { "http://example.com:8080/a/b?x=1&y=2#top", false, "example.com", 8080, "/a/b?x=1&y=2#top" },
        UrlCase { "http://example.com", false, "example.com", 80, "/" },
        UrlCase { "https://example.com:65535/", true, "example.com", 65535, "/" },
        UrlCase { "https://example.com:1", true, "example.com", 1, "/" },
        UrlCase { "https://h/p@q", true, "h", 443, "/p@q" }));

class ParseUrlInvalid : public ::testing::TestWithParam<const char*> { };

TEST_P(ParseUrlInvalid, RefusesTheUrl)
{
    EXPECT_FALSE(parseUrl(GetParam()).valid);
}

// Refused: an upper-case or foreign scheme, no scheme, empty text, user info, and empty, zero,
// too-large, non-digit, signed or overflowing ports. An empty host and a bracketed host are
// refused too.
INSTANTIATE_TEST_SUITE_P(Urls, ParseUrlInvalid,
    ::testing::Values("HTTPS://example.com/", "ftp://example.com/", "example.com", "", "https://user@example.com/",
        "https://example.com:/", "https://example.com:0/", "https://example.com:65536/", "https://example.com:8a/",
        "https://example.com:+80/", "https://example.com:99999999999999999999/", "https:///path", "https://:443/",
        "https://[::1]:443/"));

// Three requests carry the JSON content type: a GET with a caller header, a POST whose non-ASCII
// body arrives as sent after the blank line, and a POST with an empty body that still announces a
// zero length.
TEST_F(HttpTest, SendsTheJsonHeaderAndTheCallersHeadersOnEveryRequest)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string&) { return httpResponse(200, R"({"ok":true})"); });

    const HttpResponse got = getJson(server.url("/v1/items?x=1"), { { "X-Kestrun-Test", "one" } }, kTimeout);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, R"({"ok":true})");

    const HttpResponse posted = postJson(server.url("/v1/post"), R"({"a":"б"})", {}, kTimeout);
    EXPECT_EQ(posted.error, "");
    EXPECT_EQ(posted.status, 200);

    const HttpResponse empty = postJson(server.url("/v1/empty"), "", {}, kTimeout);
    EXPECT_EQ(empty.error, "");

    const std::vector<std::string> requests = log.all();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(requests[0], StartsWith("GET /v1/items?x=1 HTTP/1.1\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("Content-Type: application/json\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("User-Agent: Kestrun/1.0\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("X-Kestrun-Test: one\r\n"));
    EXPECT_THAT(requests[1], StartsWith("POST /v1/post HTTP/1.1\r\n"));
    EXPECT_THAT(requests[1], HasSubstr("Content-Type: application/json\r\n"));
    EXPECT_THAT(requests[1], HasSubstr("\r\n\r\n{\"a\":\"б\"}"));
    EXPECT_THAT(requests[2], StartsWith("POST /v1/empty HTTP/1.1\r\n"));
    EXPECT_THAT(requests[2], HasSubstr("Content-Length: 0\r\n"));
}

// An error status is not a client error: the error text stays empty and the status and body come
// back as they were sent.
TEST_F(HttpTest, ErrorStatusesComeBackWithTheirBodies)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string& path) {
        return path == "/missing" ? httpResponse(404, "нет такого") : httpResponse(500, "сломалось");
    });
    const HttpResponse missing = getJson(server.url("/missing"), {}, kTimeout);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "нет такого");
    EXPECT_EQ(missing.error, "");
    const HttpResponse broken = postJson(server.url("/broken"), "{}", {}, kTimeout);
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "сломалось");
    EXPECT_EQ(broken.error, "");
}

// getJson does not follow redirects: only one request reaches the server, unlike the download test
// that follows one.
TEST_F(HttpTest, ARedirectComesBackAsItsOwnStatus)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string&) {
        return httpResponse(302, "moved", { { "Location", "/elsewhere" } });
    });
    const HttpResponse got = getJson(server.url("/here"), {}, kTimeout);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 302);
    EXPECT_EQ(got.body, "moved");
    EXPECT_EQ(log.all().size(), 1u);
}

struct BodyCase {
    const char* name;
    std::size_t size;
    bool chunked;
    bool accepted;
};

void PrintTo(const BodyCase& row, std::ostream* out)
{
    *out << row.name;
}

class BodyLimit : public HttpTest, public ::testing::WithParamInterface<BodyCase> { };

// The limit is 2 MiB, 2097152 bytes, and 2097153 is one over. Refused rows must come back with no
// status, no body and the too-large text, both for an announced and for a chunked body.
TEST_P(BodyLimit, AcceptsTwoMebibytesAndNotOneByteMore)
{
    const BodyCase& row = GetParam();
    RequestLog log;
    LoopbackServer server = replying(log, [&row](const std::string&) {
        if (row.chunked)
            return httpResponse(200, chunkedBody(row.size), { { "Transfer-Encoding", "chunked" } });
        // An announced excess is refused before the body is read: a client
        // that read on would find it cut short.
        const std::size_t sent = row.accepted ? row.size : 16;
        return httpResponse(200, std::string(sent, 'l'), { { "Content-Length", std::to_string(row.size) } });
    });
    const HttpResponse got = getJson(server.url("/big"), {}, kTimeout);
    if (row.accepted) {
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body.size(), row.size);
    } else {
        EXPECT_EQ(got.error, httpText::kBodyTooLarge);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.body, "");
    }
}

// The row names become the test names.
INSTANTIATE_TEST_SUITE_P(Sizes, BodyLimit,
    ::testing::Values(BodyCase { "announced_exactly", 2097152, false, true },
        BodyCase { "announced_one_more", 2097153, false, false }, BodyCase { "chunked_exactly", 2097152, true, true },
        BodyCase { "chunked_one_more", 2097153, true, false }),
    [](const auto& row) { return std::string(row.param.name); });

// Fifty of one hundred announced bytes arrive before the connection closes: a cut response with no
// status and no body.
TEST_F(HttpTest, ABodyShorterThanAnnouncedIsACutConnection)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string&) {
        return httpResponse(200, std::string(50, 's'), { { "Content-Length", "100" } });
    });
    const HttpResponse got = getJson(server.url("/short"), {}, kTimeout);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.error, httpText::kResponseCut);
}

TEST_F(HttpTest, AnAnswerThatIsNoHttpIsNoConnection)
{
    // Both an empty answer and a line that is not a status line give the same no-connection text.
    for (const std::string answer : { "", "garbage\r\n\r\n" }) {
        LoopbackServer server([&answer](LoopbackConnection& connection) {
            connection.readHttpRequest();
            connection.send(answer);
        });
        const HttpResponse got = getJson(server.url("/"), {}, kTimeout);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.error, "Нет связи с сервером (код 12152).") << "answer: " << answer;
    }
}

TEST_F(HttpTest, AServerThatStallsTimesOut)
{
    // With a 100 ms unit the time-out of 3 is about 300 ms. The 250 ms lower bound shows that the
    // wait happened, and the 10 s upper bound shows that it was not counted in whole seconds.
    detail::setHttpTimeoutSecondForTesting(std::chrono::milliseconds(100));
    LoopbackServer server([](LoopbackConnection& connection) {
        connection.readHttpRequest();
        // Say nothing until the client gives up.
        while (!connection.readSome().empty()) { }
    });
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse got = getJson(server.url("/slow"), {}, 3);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.status, 0);
#ifdef _WIN32
    // Wine times the wait for the head with a code of its own.
    EXPECT_THAT(got.error, AnyOf(std::string(httpText::kTimedOut), std::string("Нет связи с сервером (код 10060).")));
#else
    EXPECT_EQ(got.error, httpText::kTimedOut);
#endif
    // A silent server counts as network trouble.
    EXPECT_TRUE(looksLikeTransportFailure(got.error));
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// The head arrives but the body stalls: the error names an unread body and, unlike a silent head,
// does not count as network trouble.
TEST_F(HttpTest, AServerThatStallsInTheBodyIsAnUnfinishedRead)
{
    detail::setHttpTimeoutSecondForTesting(std::chrono::milliseconds(100));
    LoopbackServer server([](LoopbackConnection& connection) {
        connection.readHttpRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"partial\":");
        while (!connection.readSome().empty()) { }
    });
    const HttpResponse got = getJson(server.url("/slow-body"), {}, 3);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.body, "");
#ifdef _WIN32
    EXPECT_THAT(got.error, AnyOf(httpText::bodyUnread(12002), httpText::bodyUnread(10060)));
#else
    EXPECT_EQ(got.error, httpText::bodyUnread(12002));
#endif
    EXPECT_FALSE(looksLikeTransportFailure(got.error));
}

TEST_F(HttpTest, ARefusedPortIsNoConnection)
{
    // A loopback port with no listener, so the connection is refused at once.
    const std::uint16_t port = test::unusedLoopbackPort();
    const HttpResponse got = getJson("http://127.0.0.1:" + std::to_string(port) + "/", {}, kTimeout);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.error, "Нет связи с сервером (код 12029).");
    EXPECT_TRUE(looksLikeTransportFailure(got.error));
}

TEST_F(HttpTest, RefusesWhatItCannotSendSafely)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string&) { return httpResponse(200, "{}"); });
    // A foreign scheme is refused with the address in the message.
    EXPECT_EQ(getJson("ftp://127.0.0.1/", {}, kTimeout).error, "Неверный адрес сервера: ftp://127.0.0.1/");
    // A header value with CR and LF is refused before any connection; the empty log shows that
    // nothing reached the server.
    const HttpResponse injected = getJson(server.url("/"), { { "X-A", "1\r\nX-Injected: 1" } }, kTimeout);
    EXPECT_EQ(injected.error, httpText::kRequestNotComposed);
    EXPECT_EQ(injected.status, 0);
    EXPECT_TRUE(log.all().empty());
}

// True for connection, session and time-out texts, even behind a prefix. False for download
// failure, size limit, unread body and empty text.
TEST(LooksLikeTransportFailure, TellsNetworkTroubleFromTheRest)
{
    EXPECT_TRUE(looksLikeTransportFailure(httpText::cannotConnect("api.kestrun.app")));
    EXPECT_TRUE(looksLikeTransportFailure(httpText::cannotConnect("127.0.0.1")));
    EXPECT_TRUE(looksLikeTransportFailure(httpText::kSessionFailed));
    EXPECT_TRUE(looksLikeTransportFailure("Каталог: Нет связи с сервером (код 12007)."));
    EXPECT_TRUE(looksLikeTransportFailure(httpText::kTimedOut));
    EXPECT_FALSE(looksLikeTransportFailure(httpText::kDownloadFailed));
    EXPECT_FALSE(looksLikeTransportFailure(httpText::kBodyTooLarge));
    EXPECT_FALSE(looksLikeTransportFailure(httpText::bodyUnread(12030)));
    EXPECT_FALSE(looksLikeTransportFailure(""));
}

class DownloadTest : public HttpTest {
protected:
    // Declared before m_target, whose initializer uses it. The target name is non-ASCII, so
    // downloads must keep the path's encoding.
    TempDir m_dir;
    std::string m_target = m_dir.file("файл.png");
};

TEST_F(DownloadTest, StreamsTheBodyIntoATruncatedFileWithProgress)
{
    // The old file is longer than the new content, so any tail left from it would show in the
    // comparison.
    ASSERT_TRUE(writeFileBytes(m_target, std::string(300000, 'o')));
    // The body starts with chunk-like text but is sent with no chunked header, so these bytes must
    // reach the file exactly as they came.
    const std::string content = chunkedBody(100) + std::string(150000, 'n');
    RequestLog log;
    LoopbackServer server = replying(log, [&](const std::string&) { return httpResponse(200, content); });
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    const auto record = [&](std::int64_t done, std::int64_t total) { steps.emplace_back(done, total); };
    const HttpResponse got = downloadToFile(server.url("/icon.png"), m_target, record, kTimeout, kAnySize);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(readFileBytes(m_target), content);
    ASSERT_FALSE(steps.empty());
    // The final progress step reports the full size as both done and total, and done grows with
    // every step.
    EXPECT_EQ(steps.back(),
        std::make_pair(static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(content.size())));
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i].first, steps[i - 1].first);
    // Unlike getJson, a download sends no content type.
    EXPECT_THAT(log.all().front(), Not(HasSubstr("Content-Type:")));
}

// No length and Connection: close: the body runs to the end of the connection and progress reports
// a total of 0.
TEST_F(DownloadTest, WithoutALengthProgressHasNoTotal)
{
    LoopbackServer server([](LoopbackConnection& connection) {
        connection.readHttpRequest();
        connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(70000, 'z'));
    });
    std::int64_t lastDone = 0;
    std::int64_t lastTotal = -1;
    const HttpResponse got = downloadToFile(
        server.url("/"), m_target,
        [&](std::int64_t done, std::int64_t total) {
            lastDone = done;
            lastTotal = total;
        },
        kTimeout, kAnySize);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(lastDone, 70000);
    EXPECT_EQ(lastTotal, 0);
    EXPECT_EQ(readFileBytes(m_target).size(), 70000u);
}

// Unlike getJson, a download follows a redirect: the second request goes to the Location path.
TEST_F(DownloadTest, FollowsARedirect)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string& path) {
        return path == "/old" ? httpResponse(302, "moved", { { "Location", "/new" } }) : httpResponse(200, "icon");
    });
    const HttpResponse got = downloadToFile(server.url("/old"), m_target, {}, kTimeout, kAnySize);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(readFileBytes(m_target), "icon");
    ASSERT_EQ(log.all().size(), 2u);
    EXPECT_THAT(log.all()[1], StartsWith("GET /new HTTP/1.1\r\n"));
}

// Each redirect adds an "x" to the path, so no address repeats. The download gives up with no file
// and at most 12 requests.
TEST_F(DownloadTest, AnEndlessRedirectGivesUp)
{
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string& path) {
        return httpResponse(302, "", { { "Location", path + "x" } });
    });
    const HttpResponse got = downloadToFile(server.url("/loop"), m_target, {}, kTimeout, kAnySize);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.error, httpText::kDownloadFailed);
    EXPECT_FALSE(fileExists(m_target));
    EXPECT_LE(log.all().size(), 12u);
}

// An exception from the progress callback leaves downloadToFile, and the partly written target is
// removed on the way out.
TEST_F(DownloadTest, AProgressCallbackThatThrowsLeavesNoFile)
{
    RequestLog log;
    LoopbackServer server
        = replying(log, [](const std::string&) { return httpResponse(200, std::string(200000, 'e')); });
    const auto giveUp = [](std::int64_t, std::int64_t) { throw std::runtime_error("caller gave up"); };
    EXPECT_THROW(downloadToFile(server.url("/"), m_target, giveUp, kTimeout, kAnySize), std::runtime_error);
    EXPECT_FALSE(fileExists(m_target));
}

// A 404 keeps its status with an empty error; the body is dropped and the old file stays.
TEST_F(DownloadTest, AnErrorStatusLeavesTheTargetUntouched)
{
    ASSERT_TRUE(writeFileBytes(m_target, "previous"));
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string&) { return httpResponse(404, "not here"); });
    const HttpResponse got = downloadToFile(server.url("/gone"), m_target, {}, kTimeout, kAnySize);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(readFileBytes(m_target), "previous");
}

// Here the old content is lost too: a cut download removes the target rather than keeping either
// version.
TEST_F(DownloadTest, ACutDownloadLeavesNoFile)
{
    ASSERT_TRUE(writeFileBytes(m_target, "previous"));
    LoopbackServer server([](LoopbackConnection& connection) {
        connection.readHttpRequest();
        connection.send(
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(40000, 'p'));
    });
    const HttpResponse got = downloadToFile(server.url("/"), m_target, {}, kTimeout, kAnySize);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.error, httpText::kDownloadCut);
    EXPECT_FALSE(fileExists(m_target));
}

// Unlike getJson's refused connection, a refused download reports the download failure text, which
// does not count as network trouble.
TEST_F(DownloadTest, FailuresBeforeTheAnswerLeaveTheTargetUntouched)
{
    ASSERT_TRUE(writeFileBytes(m_target, "previous"));
    const std::uint16_t port = test::unusedLoopbackPort();
    const std::string refusing = "http://127.0.0.1:" + std::to_string(port) + "/";
    const HttpResponse refused = downloadToFile(refusing, m_target, {}, kTimeout, kAnySize);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.error, httpText::kDownloadFailed);
    EXPECT_FALSE(looksLikeTransportFailure(refused.error));

    const HttpResponse invalid = downloadToFile("https://user@host/", m_target, {}, kTimeout, kAnySize);
    EXPECT_EQ(invalid.error, "Неверный адрес: https://user@host/");
    EXPECT_EQ(readFileBytes(m_target), "previous");
}

// The target is a folder, so the body cannot be written and the write failure is reported.
TEST_F(DownloadTest, ATargetThatCannotBeWrittenIsReported)
{
    const std::string folder = m_dir.file("folder");
    ASSERT_TRUE(createPrivateDirectory(folder));
    RequestLog log;
    LoopbackServer server = replying(log, [](const std::string&) { return httpResponse(200, "icon"); });
    const HttpResponse got = downloadToFile(server.url("/"), folder, {}, kTimeout, kAnySize);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.error, httpText::kFileNotWritten);
}

// A server that keeps the connection busy with a byte every 10 ms, after
// `head`, for half a minute at most.
LoopbackServer trickling(std::string head)
{
    // A complete head, or none at all, is followed by body bytes; an unfinished head is followed
    // by further header lines, so it never ends. 3000 drips of 10 ms make 30 s.
    return LoopbackServer([head](LoopbackConnection& connection) {
        connection.readHttpRequest();
        if (!connection.send(head))
            return;
        // Half a minute at least: far beyond the bounds below, which leave a
        // busy machine seconds to end the call.
        for (int i = 0; i < 3000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!connection.send(head.empty() || head.ends_with("\r\n\r\n") ? "x" : "X-Drip: 1\r\n"))
                return;
        }
    });
}

TEST_F(HttpTest, ATrickleEndsAtTheDeadlineOfTheWholeCall)
{
    // Silences end a call after 500 ms, the whole call after 1.5 s. The
    // silence must stay far above the trickle's 10 ms, which a busy machine
    // stretches: at 100 ms the silence, not the deadline, ended the call.
    detail::setHttpTimeoutSecondForTesting(std::chrono::milliseconds(100));
    // This head announces 100000 bytes, so the trickle happens in the body.
    std::vector<std::string> heads { "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" };
#ifndef _WIN32
    // Windows bounds a head with its receive-response time-out, which covers
    // the whole head; Wine counts it per receive, so the case cannot run there.
    heads.push_back("HTTP/1.1 200 OK\r\n");
#endif
    for (const std::string& head : heads) {
        LoopbackServer server = trickling(head);
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse got = getJson(server.url("/drip"), {}, 5);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got.status, 0) << head;
        // Any of four texts passes: the deadline can fall in the head or the body, and the code
        // differs by platform.
        EXPECT_THAT(got.error,
            AnyOf(std::string(httpText::kTimedOut), httpText::bodyUnread(12002), "Нет связи с сервером (код 10060).",
                httpText::bodyUnread(10060)))
            << head;
        // Under 10 s despite the constant trickle, so the deadline of the whole call ended it.
        EXPECT_LT(elapsed, std::chrono::seconds(10)) << head;
    }
}

TEST_F(DownloadTest, ATrickleEndsAtTheDeadlineAndLeavesNoFile)
{
    // As above: silences 500 ms, the whole call 1.5 s.
    detail::setHttpTimeoutSecondForTesting(std::chrono::milliseconds(100));
    // A complete head with no length, so the trickle becomes body bytes written to the file.
    LoopbackServer server = trickling("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse got = downloadToFile(server.url("/drip"), m_target, {}, 5, kAnySize);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.status, 0);
    EXPECT_THAT(got.error, AnyOf(httpText::downloadUnread(12002), httpText::downloadUnread(10060)));
    // At least 1400 ms, near the 1.5 s deadline, so the 500 ms silence limit did not end the call
    // early.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_FALSE(fileExists(m_target));
}

TEST_F(DownloadTest, StopsAtItsByteLimitWhileReading)
{
    struct Case {
        const char* name;
        std::string answer;
        bool accepted;
        bool targetKept;
    };
    // Limit 10 bytes, or 100000 for the endless body. Exactly 10 passes either way. With 11
    // announced, the download is refused before writing, so the old file stays. With 11
    // unannounced, writing has begun, so the file is removed. The endless body offers 4096 blocks
    // of 64 KiB, 256 MiB.
    const Case cases[] = {
        { "exactly the limit, announced", "Content-Length: 10\r\n\r\n0123456789", true, false },
        { "exactly the limit, unannounced", "Connection: close\r\n\r\n0123456789", true, false },
        { "one byte more, announced", "Content-Length: 11\r\n\r\n0123456789a", false, true },
        { "one byte more, unannounced", "Connection: close\r\n\r\n0123456789a", false, false },
        { "an endless body", "", false, false },
    };
    for (const Case& c : cases) {
        // Rewritten for each case, so every case starts from the same old file.
        ASSERT_TRUE(writeFileBytes(m_target, "previous"));
        LoopbackServer server([&c](LoopbackConnection& connection) {
            connection.readHttpRequest();
            if (!c.answer.empty()) {
                connection.send("HTTP/1.1 200 OK\r\n" + c.answer);
                return;
            }
            connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            const std::string block(65536, 'e');
            // The send loop ends as soon as the client stops reading and a send fails.
            for (int i = 0; i < 4096 && connection.send(block); ++i) { }
        });
        const HttpResponse got
            = downloadToFile(server.url("/"), m_target, {}, kTimeout, c.answer.empty() ? 100000 : 10);
        if (c.accepted) {
            EXPECT_EQ(got.error, "") << c.name;
            EXPECT_EQ(got.status, 200) << c.name;
            EXPECT_EQ(readFileBytes(m_target), "0123456789") << c.name;
            continue;
        }
        EXPECT_EQ(got.status, 0) << c.name;
        EXPECT_EQ(got.error, httpText::kDownloadTooLarge) << c.name;
        EXPECT_FALSE(looksLikeTransportFailure(got.error)) << c.name;
        if (c.targetKept)
            EXPECT_EQ(readFileBytes(m_target), "previous") << c.name;
        else
            EXPECT_FALSE(fileExists(m_target)) << c.name;
    }
}

TEST_F(HttpTest, TrustsACertificateOnlyWhereTheTestSaysSo)
{
    test::TlsLoopbackServer server([](const std::string&) { return httpResponse(200, R"({"secure":true})"); });

    // With no CA file the server's certificate is not trusted, so the call fails with no status.
    const HttpResponse untrusted = getJson(server.url("/v1/catalog/recommended"), {}, kTimeout);
    EXPECT_EQ(untrusted.status, 0);
    if (test::runningUnderWine()) {
        // Wine refuses the certificate with a secure channel error where
        // Windows reports a secure failure.
        EXPECT_THAT(untrusted.error,
            AnyOf(std::string("Нет связи с сервером (код 12175)."), std::string("Нет связи с сервером (код 12157).")));
    } else {
        EXPECT_EQ(untrusted.error, "Нет связи с сервером (код 12175).");
    }

#ifndef _WIN32
    // Windows trusts only its certificate store, and putting the test's
    // certificate there asks the user: only the refusal is tested there.
    detail::setHttpCaFileForTesting(server.caFile());
    const HttpResponse trusted = getJson(server.url("/v1/catalog/recommended"), {}, kTimeout);
    // Reset at once, so later tests run with the default trust again.
    detail::setHttpCaFileForTesting({});
    EXPECT_EQ(trusted.error, "");
    EXPECT_EQ(trusted.status, 200);
    EXPECT_EQ(trusted.body, R"({"secure":true})");
#endif
}

#ifndef _WIN32

// A redirect from https to http is not followed: the 302 comes back, no file is written and the
// plain server never sees a request.
TEST_F(DownloadTest, NeverFollowsARedirectFromHttpsToHttp)
{
    RequestLog log;
    LoopbackServer plain = replying(log, [](const std::string&) { return httpResponse(200, "plain"); });
    test::TlsLoopbackServer secure([&](const std::string&) {
        return httpResponse(302, "", { { "Location", plain.url("/icon") } });
    });
    detail::setHttpCaFileForTesting(secure.caFile());
    const HttpResponse got = downloadToFile(secure.url("/icon"), m_target, {}, kTimeout, kAnySize);
    detail::setHttpCaFileForTesting({});
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 302);
    EXPECT_FALSE(fileExists(m_target));
    EXPECT_TRUE(log.all().empty());
}

// http_proxy points at a local server and no_proxy is unset, so a request for an unresolvable host
// reaches the proxy with the absolute URL in its request line.
TEST_F(HttpTest, GoesThroughTheProxyOfTheEnvironment)
{
    RequestLog log;
    LoopbackServer proxy = replying(log, [](const std::string&) { return httpResponse(200, "via proxy"); });
    test::ScopedEnv setting("http_proxy", proxy.url("/"));
    test::ScopedEnv bypass("no_proxy", std::nullopt);
    test::ScopedEnv bypassUpper("NO_PROXY", std::nullopt);
    const HttpResponse got = getJson("http://catalog.kestrun.invalid/v1/list", {}, kTimeout);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.body, "via proxy");
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_THAT(log.all()[0], StartsWith("GET http://catalog.kestrun.invalid"));
}

#endif

} // namespace
} // namespace kestrun
