/*
 * Stands in for the sign-in channel's service, using a loopback HTTP server. Each connection's
 * request is parsed into method, path and body, recorded, and answered by its path. The config
 * path returns the set body and status. The lease path answers from a callback if one is set, else
 * from the queued answers in order, else with 500. The confirm path returns 200 with an empty
 * object, and any other path gets 404. All state sits behind one mutex shared by the test thread's
 * setters and the server's connection threads, and holdLeases makes lease requests block on a
 * condition variable until releaseLeases.
 */
#pragma once

#include "account/apple_login_channel.h"
#include "tests/support/loopback_server.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kestrun::test {

// A lease answer that hands out a verified proxy.
inline std::string leaseAnswer(const std::string& id, const std::string& proxy)
{
    return R"({"lease_id":")" + id + R"(","proxy_url":")" + proxy + R"(","verified":true})";
}

struct ServiceRequest {
    std::string method;
    std::string path;
    std::string body;
};

// The service server's three sign-in channel exchanges, answered from
// scripts the test sets, with every request kept.
class FakeService {
public:
    // The server calls handle for each connection on its own thread. m_server is declared last, so
    // every member the handler touches is built before it and destroyed after it.
    FakeService()
        : m_server([this](LoopbackConnection& connection) { handle(connection); })
    {
    }

    // A request still held would keep its connection thread waiting.
    ~FakeService() { releaseLeases(); }

    std::string url() const { return "http://" + m_server.address(); }

    // Until this is called, the answer is the default config body with status 200.
    void setConfig(std::string body, int status = 200)
    {
        std::lock_guard lock(m_mutex);
        m_configStatus = status;
        m_config = std::move(body);
    }
    // The answers to the next lease requests, in order; without one, 500.
    void queueLease(int status, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_leases.emplace_back(status, std::move(body));
    }
    // Lease answers made from the request body, in place of the queue.
    void answerLeases(std::function<std::pair<int, std::string>(const std::string& body)> answer)
    {
        // Once set, the callback answers every lease request and the queue is no longer read.
        std::lock_guard lock(m_mutex);
        m_answerLease = std::move(answer);
    }
    // Lease answers wait until released.
    void holdLeases()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void releaseLeases()
    {
        std::lock_guard lock(m_mutex);
        // notify_all wakes every connection thread waiting in handle, so each one rechecks m_held.
        m_held = false;
        m_changed.notify_all();
    }

    // Returns copies of the recorded requests whose path matches exactly, in arrival order.
    // Connection threads can keep appending while the caller reads the copies.
    std::vector<ServiceRequest> requests(std::string_view path) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<ServiceRequest> found;
        for (const ServiceRequest& request : m_requests) {
            if (request.path == path)
                found.push_back(request);
        }
        return found;
    }
    // Takes no lock itself; the lock is taken inside requests.
    std::vector<std::string> bodies(std::string_view path) const
    {
        std::vector<std::string> found;
        for (const ServiceRequest& request : requests(path))
            found.push_back(request.body);
        return found;
    }

private:
    void handle(LoopbackConnection& connection)
    {
        const std::string text = connection.readHttpRequest();
        // The request line is method, space, path, space, version. For "POST /lease HTTP/1.1",
        // space is 4 and second is 11, so the path is substr(5, 6), which gives "/lease".
        const std::size_t space = text.find(' ');
        const std::size_t second = text.find(' ', space + 1);
        const std::size_t bodyStart = text.find("\r\n\r\n");
        // A request without a full request line or a blank line ending its headers is dropped with
        // no reply.
        if (space == std::string::npos || second == std::string::npos || bodyStart == std::string::npos)
            return;
        ServiceRequest request { text.substr(0, space), text.substr(space + 1, second - space - 1),
            text.substr(bodyStart + 4) };
        std::unique_lock lock(m_mutex);
        // Recorded before any hold, so a test can see that a held lease request has already
        // arrived.
        m_requests.push_back(request);
        int status = 404;
        std::string body;
        if (request.path == kAppleLoginConfigPath) {
            status = m_configStatus;
            body = m_config;
        } else if (request.path == kAppleLoginLeasePath) {
            // wait releases the mutex while blocked, so setters and other connections keep running
            // during a hold.
            m_changed.wait(lock, [this] { return !m_held; });
            // The answer when there is neither a callback nor a queued answer.
            status = 500;
            if (m_answerLease) {
                std::tie(status, body) = m_answerLease(request.body);
            } else if (!m_leases.empty()) {
                std::tie(status, body) = m_leases.front();
                m_leases.pop_front();
            }
        } else if (request.path == kAppleLoginConfirmPath) {
            status = 200;
            body = "{}";
        }
        // Unlocked before sending, so a slow write does not block other requests or the test's
        // setters.
        lock.unlock();
        connection.send(httpResponse(status, body));
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ServiceRequest> m_requests;
    int m_configStatus = 200;
    std::string m_config = R"({"apple_login_proxy_enabled":true,"apple_login_direct_first":false})";
    std::deque<std::pair<int, std::string>> m_leases;
    std::function<std::pair<int, std::string>(const std::string&)> m_answerLease;
    bool m_held = false;
    LoopbackServer m_server;
};

} // namespace kestrun::test
