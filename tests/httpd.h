// A small HTTP/1.1 server on 127.0.0.1 for the download tests: fixed answers per path, redirects,
// bodies from memory or from a file, and a slow mode that trickles the body out. One thread per
// connection; every connection is closed after its answer. Like GitHub's API, it refuses a request
// without a User-Agent with 403 Forbidden.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_httpd {

struct answer {
    int status = 200;
    std::string reason = "OK";
    std::string body{};     // sent as it is, unless file is set
    std::string file{};     // a file streamed as the body
    std::string location{}; // a redirect's target
    bool slow = false;      // trickle the body: 1 KB every 50 ms
};

class server {
public:
    explicit server(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 16) == 0;
        if (ok) loop = std::thread([this] { accepting(); });
    }
    ~server() {
        stopping = true;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        if (loop.joinable()) loop.join();
        for (auto& t : workers) t.join();
    }
    bool ok = false;

    void route(const std::string& path, answer a) {
        std::lock_guard lock(mu);
        routes[path] = std::move(a);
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

private:
    void accepting() {
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            std::lock_guard lock(mu);
            workers.emplace_back([this, c] { serve(c); });
        }
    }

    static bool sendAll(int c, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w, n -= size_t(w);
        }
        return true;
    }

    void serve(int c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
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
            if (agent.empty()) a = {.status = 403, .reason = "Forbidden", .body = "a User-Agent is required\n"};
            else if (auto it = routes.find(path); it != routes.end()) a = it->second;
        }
        std::string body = a.body;
        size_t length = body.size();
        std::ifstream file;
        if (!a.file.empty()) {
            file.open(a.file, std::ios::binary | std::ios::ate);
            length = size_t(file.tellg());
            file.seekg(0);
        }
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason +
                           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
        if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
        head += "\r\n";
        bool alive = sendAll(c, head.data(), head.size());
        if (!a.file.empty()) {
            std::vector<char> chunk(1 << 16);
            while (alive && !stopping && file.read(chunk.data(), std::streamsize(chunk.size())).gcount() > 0)
                alive = sendAll(c, chunk.data(), size_t(file.gcount()));
        } else if (a.slow) {
            for (size_t at = 0; alive && !stopping && at < body.size(); at += 1024) {
                alive = sendAll(c, body.data() + at, std::min<size_t>(1024, body.size() - at));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else if (alive) {
            sendAll(c, body.data(), body.size());
        }
        close(c);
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

    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread loop;
    std::mutex mu;
    std::vector<std::thread> workers;
    std::map<std::string, answer> routes;
    std::vector<std::string> log;
    std::vector<std::string> agentLog;
};

} // namespace testing_httpd
