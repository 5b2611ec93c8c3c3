// A small HTTP/1.1 server on 127.0.0.1 for the download tests: fixed answers per path, or a
// sequence of answers taken one per request, redirects, bodies from memory or from a file, extra
// headers, byte ranges (Range, If-Range against the answer's ETag), a slow mode that trickles the
// body out, a send rate per connection (a bench's slower network) and a stall or a hang-up
// partway. One thread per connection; every connection is closed after its answer. As a proxy it
// may ask for Basic credentials. Like GitHub's API, it refuses a request without a User-Agent with
// 403 Forbidden. POSIX sockets, or Winsock on Windows.
#pragma once
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_httpd {

#ifdef _WIN32
using socket_t = SOCKET;
constexpr int noSignal = 0, shutBoth = SD_BOTH;
inline int closeSocket(socket_t s) { return closesocket(s); }
inline bool valid(socket_t s) { return s != INVALID_SOCKET; }
inline void timeouts(socket_t s, int ms) {
    DWORD t = DWORD(ms);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}
// Winsock wants one WSAStartup per process before its first socket.
inline void startSockets() {
    static const bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
}
#else
using socket_t = int;
constexpr int noSignal = MSG_NOSIGNAL, shutBoth = SHUT_RDWR;
inline int closeSocket(socket_t s) { return close(s); }
inline bool valid(socket_t s) { return s >= 0; }
inline void timeouts(socket_t s, int ms) {
    timeval t{ms / 1000, ms % 1000 * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}
inline void startSockets() {}
#endif

struct answer {
    int status = 200;
    std::string reason = "OK";
    std::string body{};     // sent as it is, unless file is set
    std::string file{};     // a file streamed as the body
    std::string location{}; // a redirect's target
    bool slow = false;      // trickle the body: 1 KB every 50 ms
    long rate = 0;          // when > 0: send the body at this many bytes a second at most
    long stallAfter = -1;   // when >= 0: send the head and this many bytes of the body, then nothing
                            // until the server stops (15 s at most)
    bool hangUp = false;    // with stallAfter: close the connection there instead
    std::vector<std::pair<std::string, std::string>> headers{}; // sent besides the usual ones
    bool ranges = false; // offer byte ranges: "Accept-Ranges: bytes", and a 206 for "Range: bytes=N-"
                         // when If-Range is absent or equals the ETag among headers
    long declaredLength = -1; // when >= 0: the Content-Length sent, whatever the body is (a 304
                              // may name the length of the body it does not send)
    std::string proxyAuth{};  // when set, as a proxy: a request whose Proxy-Authorization is not this
                              // gets 407 Proxy Authentication Required asking for Basic credentials,
                              // and the answers in turn stay where they are
};

class server {
public:
    explicit server(int port) {
        startSockets();
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 16) == 0;
        if (ok) loop = std::thread([this] { accepting(); });
    }
    ~server() {
        stopping = true;
        shutdown(fd, shutBoth);
        closeSocket(fd);
        if (loop.joinable()) loop.join();
        {
            // a client that stopped reading without hanging up would leave its worker in send()
            std::lock_guard lock(mu);
            for (socket_t c : connections) shutdown(c, shutBoth);
        }
        for (auto& t : workers) t.join();
    }
    bool ok = false;

    void route(const std::string& path, answer a) { route(path, std::vector<answer>{std::move(a)}); }
    // Answers taken in turn, one per request; the last one stays.
    void route(const std::string& path, std::vector<answer> in_turn) {
        std::lock_guard lock(mu);
        routes[path] = std::move(in_turn);
    }
    // Paths asked for so far, in order.
    std::vector<std::string> asked() {
        std::lock_guard lock(mu);
        return log;
    }
    // The User-Agent of each request so far, in order; empty for a request without one.
    std::vector<std::string> agents() {
        std::lock_guard lock(mu);
        return agentLog;
    }
    // Each request so far, its request line and header lines as they came, in order.
    std::vector<std::string> requests() {
        std::lock_guard lock(mu);
        return requestLog;
    }

    // The value of a header line of req (name in lower case), or "".
    static std::string header(const std::string& req, const std::string& name) {
        for (size_t at = req.find("\r\n"); at != std::string::npos && at + 2 < req.size();) {
            size_t end = req.find("\r\n", at + 2);
            std::string line = req.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
            at = end;
            auto colon = line.find(':');
            if (colon == std::string::npos || colon != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < colon; ++i) same = same && std::tolower((unsigned char)line[i]) == name[i];
            if (!same) continue;
            size_t v = line.find_first_not_of(' ', colon + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
        return "";
    }

private:
    void accepting() {
        for (;;) {
            socket_t c = accept(fd, nullptr, nullptr);
            if (!valid(c)) return;
            // A client that stops reading without hanging up (WinHTTP under Wine keeps a closed
            // request's connection for a while) must not hold its worker, and the server's end,
            // for ever.
            timeouts(c, 5000);
            std::lock_guard lock(mu);
            connections.push_back(c);
            workers.emplace_back([this, c] { serve(c); });
        }
    }

    static bool sendAll(socket_t c, const char* p, size_t n) {
        while (n > 0) {
            auto w = send(c, p, int(n), noSignal);
            if (w <= 0) return false;
            p += w, n -= size_t(w);
        }
        return true;
    }

    void serve(socket_t c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            auto n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, size_t(n));
        }
        auto sp = req.find(' '), sp2 = req.find(' ', sp + 1);
        std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, sp2 - sp - 1);
        answer a{.status = 404, .reason = "Not Found", .body = "no such thing\n"};
        std::string agent = header(req, "user-agent");
        {
            std::lock_guard lock(mu);
            log.push_back(path);
            agentLog.push_back(agent);
            requestLog.push_back(req.substr(0, req.find("\r\n\r\n")));
            if (agent.empty()) {
                a = {.status = 403, .reason = "Forbidden", .body = "a User-Agent is required\n"};
            } else if (auto it = routes.find(path); it != routes.end() && !it->second.empty()) {
                a = it->second.front();
                if (!a.proxyAuth.empty() && header(req, "proxy-authorization") != a.proxyAuth)
                    a = {.status = 407,
                         .reason = "Proxy Authentication Required",
                         .body = "credentials, please\n",
                         .headers = {{"Proxy-Authenticate", "Basic realm=\"test\""}}};
                else if (it->second.size() > 1)
                    it->second.erase(it->second.begin());
            }
        }
        // the body: from memory, or streamed from the file (a bench serves hundreds of megabytes)
        std::ifstream file;
        size_t length = a.body.size();
        if (!a.file.empty()) {
            file.open(a.file, std::ios::binary | std::ios::ate);
            length = size_t(file.tellg());
        }
        size_t from = 0;
        std::string extra;
        for (const auto& [name, value] : a.headers) extra += name + ": " + value + "\r\n";
        if (a.ranges) {
            extra += "Accept-Ranges: bytes\r\n";
            std::string range = header(req, "range"), ifRange = header(req, "if-range"), etag;
            for (const auto& [name, value] : a.headers)
                if (name == "ETag") etag = value;
            if (a.status == 200 && range.starts_with("bytes=") && range.ends_with("-") &&
                (ifRange.empty() || ifRange == etag) && std::sscanf(range.c_str(), "bytes=%zu-", &from) == 1 &&
                from < length) {
                extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(length - 1) + "/" +
                         std::to_string(length) + "\r\n";
                a.status = 206, a.reason = "Partial Content";
            } else {
                from = 0;
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\nContent-Length: " +
                           (a.declaredLength >= 0 ? std::to_string(a.declaredLength) : std::to_string(length - from)) +
                           "\r\nConnection: close\r\n" + extra;
        if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
        head += "\r\n";
        bool alive = sendAll(c, head.data(), head.size());
        // the body from byte `from` to `stop`; slowly, 1 KB every 50 ms
        size_t stop = a.stallAfter >= 0 ? std::min(length, from + size_t(a.stallAfter)) : length;
        size_t piece = a.slow ? 1024 : 1 << 16;
        std::vector<char> chunk(piece);
        if (file.is_open()) file.seekg(std::streamoff(from));
        if (a.rate > 0) {
            // a small send buffer, so the kernel cannot take megabytes at once ahead of the rate
            int buffer = int(piece) * 2;
            setsockopt(c, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
        }
        const auto started = std::chrono::steady_clock::now();
        for (size_t at = from; alive && !stopping && at < stop; at += piece) {
            size_t n = std::min(piece, stop - at);
            if (file.is_open()) {
                if (!file.read(chunk.data(), std::streamsize(n))) break;
                alive = sendAll(c, chunk.data(), n);
            } else {
                alive = sendAll(c, a.body.data() + at, n);
            }
            if (a.slow) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // by the clock from the first byte, so a late wake-up is made up by the next pieces
            if (a.rate > 0)
                std::this_thread::sleep_until(started +
                                              std::chrono::duration<double>(double(at + n - from) / double(a.rate)));
        }
        if (a.stallAfter >= 0) {
            // at most 15 s: a client that never gives up then fails its test instead of hanging it
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!a.hangUp && !stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard lock(mu);
        std::erase(connections, c);
        closeSocket(c);
    }

    socket_t fd;
    std::atomic<bool> stopping{false};
    std::thread loop;
    std::mutex mu;
    std::vector<std::thread> workers;
    std::vector<socket_t> connections; // open, being served
    std::map<std::string, std::vector<answer>> routes;
    std::vector<std::string> log;
    std::vector<std::string> agentLog;
    std::vector<std::string> requestLog;
};

} // namespace testing_httpd
