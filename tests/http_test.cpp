// One GET against the local server, on every system: libcurl's backend on Linux and WinHTTP's
// under Wine meet the one contract of net/http.h (status texts, redirects, the head/body protocol,
// the time limit, cancellation, errors), and the proxy the environment names is the one used.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>

#include "httpd.h"
#include "net/http.h"
#include "net/http_shared.h"
#include "platform/env.h"

using namespace ostrin;
using namespace std::chrono_literals;
using testing_httpd::answer;

namespace {

constexpr int port = 47824, proxyPort = 47826, closedPort = 47825, otherPort = 47829;
const std::string base = "http://127.0.0.1:" + std::to_string(port);

// A body whose every piece is told apart from its neighbours.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// What a request handed its sink, in order.
struct recorder {
    std::vector<char> order; // 'h' per head, 'b' per piece of body
    httpStatus head;
    std::string body;
    bool accept = true;
    std::optional<Error> bodyError; // returned from the first piece
    std::function<void()> onPiece;

    httpSink sink() {
        httpSink s;
        s.head = [this](const httpStatus& st) {
            order.push_back('h');
            head = st;
            return accept;
        };
        s.body = [this](std::string_view piece) -> Result<void> {
            order.push_back('b');
            body.append(piece);
            if (onPiece) onPiece();
            if (bodyError) return std::unexpected(*bodyError);
            return {};
        };
        return s;
    }
    // head exactly once, and before every piece of the body
    bool orderly() const {
        return !order.empty() && order[0] == 'h' && std::count(order.begin(), order.end(), 'h') == 1;
    }
};

// Clears the proxy variables for the length of a test and restores nothing: the suite sets none.
struct noProxyVars {
    noProxyVars() { clear(); }
    ~noProxyVars() { clear(); }
    static void clear() {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            unsetEnv(v);
    }
};

struct Http : ::testing::Test {
    noProxyVars vars;
    testing_httpd::server srv{port};
    void SetUp() override { ASSERT_TRUE(srv.ok); }
};

} // namespace

// Final answers as the server sent them, after any redirects, and bodies whole.
TEST_F(Http, Answers) {
    const std::string big = pattern(300000);
    srv.route("/big", {.body = big});
    srv.route("/fine", {.status = 200, .reason = "Fine By Me", .body = "x"});
    srv.route("/bare404", {.status = 404, .reason = "", .body = "gone"});
    srv.route("/bare299", {.status = 299, .reason = "", .body = "odd"});
    srv.route("/target", {.body = "arrived"});
    srv.route("/rel", {.status = 302, .reason = "Found", .body = "moved", .location = "/target"});
    srv.route("/abs", {.status = 301, .reason = "Moved Permanently", .body = "moved", .location = base + "/target"});
    // ten redirects are followed
    for (int i = 0; i < 10; ++i)
        srv.route("/hop" + std::to_string(i),
                  {.status = 302, .reason = "Found", .location = i == 9 ? "/target" : "/hop" + std::to_string(i + 1)});
    struct {
        const char* path;
        int code;
        const char* text;
        std::string body;
    } cases[] = {
        {"/big", 200, "200 OK", big},
        {"/fine", 200, "200 Fine By Me", "x"},
        {"/missing", 404, "404 Not Found", "no such thing\n"},
        {"/bare404", 404, "404 Not Found", "gone"}, // no phrase sent: the standard one
        {"/bare299", 299, "299", "odd"},            // no phrase known either
        {"/rel", 200, "200 OK", "arrived"},
        {"/abs", 200, "200 OK", "arrived"},
        {"/hop0", 200, "200 OK", "arrived"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        recorder r;
        auto got = httpGet({base + c.path, 10000, {}}, r.sink());
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(got->code, c.code);
        EXPECT_EQ(got->text, c.text);
        EXPECT_EQ(r.head.text, c.text);
        EXPECT_TRUE(r.orderly());
        EXPECT_EQ(r.body.size(), c.body.size());
        EXPECT_TRUE(r.body == c.body); // not printed: it may be large
    }
}

// Answers without a body may name the length of one they do not send (a revalidated release list
// comes back as a 304 with the list's Content-Length): a plain answer, not a broken one.
TEST_F(Http, BodilessAnswersWithALength) {
    struct {
        int code;
        const char* reason;
    } cases[] = {{304, "Not Modified"}, {204, "No Content"}};
    for (const auto& [code, reason] : cases) {
        SCOPED_TRACE(code);
        srv.route("/list", {.status = code, .reason = reason, .declaredLength = 1234});
        recorder r;
        httpRequest req{base + "/list", 10000, {}};
        req.headers = {{"If-None-Match", "\"e1\""}};
        auto got = httpGet(req, r.sink());
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(got->code, code);
        EXPECT_EQ(got->header("content-length"), "1234");
        EXPECT_EQ(r.body, "");
    }
}

// The program's User-Agent on every request, redirects included (GitHub refuses requests without).
TEST_F(Http, SendsTheUserAgent) {
    srv.route("/target", {.body = "ok"});
    srv.route("/rel", {.status = 302, .reason = "Found", .location = "/target"});
    recorder r;
    ASSERT_TRUE(httpGet({base + "/rel", 10000, {}}, r.sink()));
    EXPECT_EQ(srv.asked(), (std::vector<std::string>{"/rel", "/target"}));
    EXPECT_EQ(srv.agents(), (std::vector<std::string>{userAgent(), userAgent()}));
}

// A declined head ends the exchange with its status and no body; a body error ends it with that error.
TEST_F(Http, SinkEndsTheExchange) {
    srv.route("/big", {.body = pattern(2 << 20)});
    recorder declining;
    declining.accept = false;
    auto got = httpGet({base + "/big", 10000, {}}, declining.sink());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->text, "200 OK");
    EXPECT_EQ(declining.order, std::vector<char>{'h'});

    recorder failing;
    failing.bodyError = Error("disk full");
    got = httpGet({base + "/big", 10000, {}}, failing.sink());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "disk full");
    EXPECT_EQ(failing.order, (std::vector<char>{'h', 'b'})); // nothing after the failed piece
}

// Requests that fail: each error names the address it was for.
TEST_F(Http, Errors) {
    srv.route("/loop", {.status = 302, .reason = "Found", .location = "/loop"});
    srv.route("/cut", {.body = pattern(5000), .stallAfter = 1000, .hangUp = true});
    srv.route("/silent", {.body = pattern(5000), .stallAfter = 1000});
    struct {
        const char* what;
        std::string url;
        bool transient; // the network's failure, worth another try
        long silentMs = 60000;
    } cases[] = {
        {"endless redirects", base + "/loop", false},
        {"refused port", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", true},
        {"broken off before its length", base + "/cut", true},
        {"silent for longer than allowed", base + "/silent", true, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder r;
        httpRequest req{c.url, 10000, {}};
        req.silentMs = c.silentMs;
        auto got = httpGet(req, r.sink());
        ASSERT_FALSE(got) << got->text;
        EXPECT_TRUE(got.error().text.starts_with(c.url + ": ")) << got.error().text;
        // a reason in words, not a bare code
        std::string why = got.error().text.substr(c.url.size() + 2);
        EXPECT_GT(std::count_if(why.begin(), why.end(), [](char ch) { return std::isalpha((unsigned char)ch); }), 8)
            << why;
        EXPECT_EQ(why.find("error "), std::string::npos) << why;
        EXPECT_EQ(got.error().transient, c.transient) << why;
    }
}

// Headers both ways: the request's own ones reach the server (a range of a known archive here),
// and the final answer's come back with their names in lower case, a redirect's left out.
TEST_F(Http, HeadersBothWays) {
    const std::string body = pattern(5000);
    srv.route("/moved", {.status = 302, .reason = "Found", .location = "/archive", .headers = {{"X-First", "1"}}});
    srv.route("/archive",
              {.body = body, .headers = {{"ETag", "\"e1\""}, {"X-Twice", "a"}, {"X-Twice", "b"}}, .ranges = true});
    recorder r;
    httpRequest req{base + "/moved", 10000, {}};
    req.headers = {{"Range", "bytes=1000-"}, {"If-Range", "\"e1\""}};
    auto got = httpGet(req, r.sink());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->code, 206);
    EXPECT_EQ(r.head.code, 206);
    EXPECT_TRUE(r.body == body.substr(1000)) << r.body.size() << " bytes";
    EXPECT_EQ(got->header("content-range"), "bytes 1000-4999/5000");
    EXPECT_EQ(got->header("accept-ranges"), "bytes");
    EXPECT_EQ(got->header("etag"), "\"e1\"");
    EXPECT_EQ(got->header("content-length"), "4000");
    EXPECT_EQ(got->header("x-twice"), "b");
    EXPECT_EQ(got->header("x-first"), "");
    EXPECT_EQ(r.head.headers, got->headers);
    auto asked = srv.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(testing_httpd::server::header(asked[1], "range"), "bytes=1000-");
    EXPECT_EQ(testing_httpd::server::header(asked[1], "if-range"), "\"e1\"");
}

// An Authorization header goes along a redirect on the same host, and never to another one (here
// another port of this machine, which counts as another host).
TEST_F(Http, AuthorizationStaysWithItsHost) {
    testing_httpd::server other{otherPort};
    ASSERT_TRUE(other.ok);
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(otherPort) + "/there";
    srv.route("/start", {.status = 302, .reason = "Found", .location = "/same"});
    srv.route("/same", {.status = 302, .reason = "Found", .location = elsewhere});
    other.route("/there", {.body = "arrived"});
    recorder r;
    httpRequest req{base + "/start", 10000, {}};
    req.headers = {{"Authorization", "Bearer secret-token"}};
    auto got = httpGet(req, r.sink());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(r.body, "arrived");
    auto here = srv.requests(), there = other.requests();
    ASSERT_EQ(here.size(), 2u);
    ASSERT_EQ(there.size(), 1u);
    for (const std::string& asked : here)
        EXPECT_EQ(testing_httpd::server::header(asked, "authorization"), "Bearer secret-token");
    EXPECT_EQ(testing_httpd::server::header(there[0], "authorization"), "") << there[0];
}

// A server that stops sending: the time limit ends the request, not earlier and not never, and the
// part that came is handed on as it came.
TEST_F(Http, TimeLimitEndsAStall) {
    const std::string body = pattern(100000);
    srv.route("/stall", {.body = body, .stallAfter = 1000});
    recorder r;
    auto start = std::chrono::steady_clock::now();
    auto got = httpGet({base + "/stall", 1500, {}}, r.sink());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text.starts_with(base + "/stall: ")) << got.error().text;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 10s);
    EXPECT_FALSE(got.error().transient); // the caller's own limit, not the network's failure
    EXPECT_EQ(r.head.code, 200);
    EXPECT_TRUE(r.body == body.substr(0, 1000)) << r.body.size() << " bytes";
}

// A stop request ends a stalled transfer soon (bounded generously: this is no timing figure): while
// the request waits for data to be there, and inside a large read of a body that came fast and then
// stopped. What came before is handed on in order.
TEST_F(Http, CancelEndsAStall) {
    for (long after : {1000L, 2L << 20}) {
        SCOPED_TRACE(after);
        const std::string body = pattern(size_t(after) + 100000);
        srv.route("/stall", {.body = body, .stallAfter = after});
        std::stop_source stop;
        std::atomic<bool> flowing{false};
        recorder r;
        r.onPiece = [&] { flowing = true; };
        std::chrono::steady_clock::time_point asked{};
        std::thread canceller([&] {
            while (!flowing) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(300ms); // into the stall
            asked = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        auto got = httpGet({base + "/stall", 0, stop.get_token()}, r.sink());
        auto ended = std::chrono::steady_clock::now();
        canceller.join();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text, base + "/stall: cancelled");
        EXPECT_FALSE(got.error().transient);
        EXPECT_LT(ended - asked, 5s);
        EXPECT_LE(r.body.size(), size_t(after));
        EXPECT_TRUE(r.body == body.substr(0, r.body.size())) << r.body.size() << " bytes";
    }
}

// A body that trickles in is handed on as it comes, not held back to fill a large read: the server
// sends 1 KB every 50 ms.
TEST_F(Http, ASlowBodyComesInPieces) {
    const std::string body = pattern(32 * 1024);
    srv.route("/slow", {.body = body, .slow = true});
    recorder r;
    auto got = httpGet({base + "/slow", 30000, {}}, r.sink());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(r.body == body) << r.body.size() << " bytes";
    EXPECT_GE(std::count(r.order.begin(), r.order.end(), 'b'), 8);
}

// The proxy the environment names, read the same way on every system.
TEST(ProxyFor, ReadsTheEnvironment) {
    using way = proxyChoice::way;
    struct {
        const char* what;
        const char* url;
        std::map<std::string, std::string> env;
        way how;
        const char* server;
        bool credentials = false;
        const char* user = "";
        const char* password = "";
    } cases[] = {
        {"nothing set", "https://api.example.org/x", {}, way::system, ""},
        {"https variable", "https://api.example.org/x", {{"https_proxy", "http://px:3128/"}}, way::named, "px:3128"},
        {"upper case", "https://a.org/", {{"HTTPS_PROXY", "px:8080"}}, way::named, "px:8080"},
        {"lower case first", "https://a.org/", {{"https_proxy", "lo:1"}, {"HTTPS_PROXY", "up:2"}}, way::named, "lo:1"},
        {"http variable for http",
         "http://a.org/",
         {{"http_proxy", "px:81"}, {"https_proxy", "no:1"}},
         way::named,
         "px:81"},
        {"http variable not for https", "https://a.org/", {{"http_proxy", "px:81"}}, way::system, ""},
        {"all_proxy fallback", "https://a.org/", {{"ALL_PROXY", "px:9"}}, way::named, "px:9"},
        {"no port: libcurl's 1080", "http://a.org/", {{"http_proxy", "px"}}, way::named, "px:1080"},
        {"credentials kept apart",
         "http://a.org/",
         {{"http_proxy", "http://u:p@px:3"}},
         way::named,
         "px:3",
         true,
         "u",
         "p"},
        {"credentials decoded",
         "http://a.org/",
         {{"http_proxy", "http://us%40er:p%3As%2Fs%25w%20d@px:3"}},
         way::named,
         "px:3",
         true,
         "us@er",
         "p:s/s%w d"},
        {"an @ in the password",
         "http://a.org/",
         {{"http_proxy", "u:p@ss@px:3"}},
         way::named,
         "px:3",
         true,
         "u",
         "p@ss"},
        {"a user alone", "http://a.org/", {{"http_proxy", "u@px:3"}}, way::named, "px:3", true, "u", ""},
        {"a bad escape stays",
         "http://a.org/",
         {{"http_proxy", "u:p%zz%4@px:3"}},
         way::named,
         "px:3",
         true,
         "u",
         "p%zz%4"},
        {"a NUL in the password", "http://a.org/", {{"http_proxy", "u:p%00@px:3"}}, way::system, ""},
        {"IPv6", "http://a.org/", {{"http_proxy", "http://[::1]:3128"}}, way::named, "[::1]:3128"},
        {"spaces around", "http://a.org/", {{"http_proxy", " px:3 "}}, way::named, "px:3"},
        {"SOCKS is named, not ignored",
         "http://a.org/",
         {{"http_proxy", "socks5://px:1080"}},
         way::unusable,
         "px:1080"},
        {"socks5h with credentials",
         "https://a.org/",
         {{"all_proxy", "SOCKS5H://u:pw@px"}},
         way::unusable,
         "px:1080",
         true,
         "u",
         "pw"},
        {"TLS to the proxy", "https://a.org/", {{"https_proxy", "https://px:443"}}, way::unusable, "px:443"},
        {"bad one falls back",
         "http://a.org/",
         {{"http_proxy", "px:99999"}, {"all_proxy", "ok:1"}},
         way::named,
         "ok:1"},
        {"port not a number", "http://a.org/", {{"http_proxy", "px:8o"}}, way::system, ""},
        {"empty port", "http://a.org/", {{"http_proxy", "px:"}}, way::system, ""},
        {"empty host", "http://a.org/", {{"http_proxy", "http://:80"}}, way::system, ""},
        {"empty value", "http://a.org/", {{"http_proxy", ""}}, way::system, ""},
        {"junk bytes", "http://a.org/", {{"http_proxy", "p\x01\xff:1"}}, way::system, ""},
        {"unclosed bracket", "http://a.org/", {{"http_proxy", "[::1:80"}}, way::system, ""},
        {"bypassed host", "http://a.org/", {{"http_proxy", "px:1"}, {"no_proxy", "b.org, a.org"}}, way::direct, ""},
        {"bypassed domain", "http://x.a.org/", {{"http_proxy", "px:1"}, {"no_proxy", ".a.org"}}, way::direct, ""},
        {"domain without dot", "http://x.a.org/", {{"http_proxy", "px:1"}, {"NO_PROXY", "A.org"}}, way::direct, ""},
        {"suffix is no domain", "http://xa.org/", {{"http_proxy", "px:1"}, {"no_proxy", "a.org"}}, way::named, "px:1"},
        {"bypass everything", "http://a.org/", {{"http_proxy", "px:1"}, {"no_proxy", "*"}}, way::direct, ""},
        {"bypass with a port",
         "http://127.0.0.1:47824/",
         {{"http_proxy", "px:1"}, {"no_proxy", "127.0.0.1:80"}},
         way::direct,
         ""},
        {"bypass IPv6", "http://[::1]:80/", {{"http_proxy", "px:1"}, {"no_proxy", "::1"}}, way::direct, ""},
        {"bypass before the system", "https://a.org/", {{"no_proxy", "a.org"}}, way::direct, ""},
        {"host with credentials",
         "http://u@a.org:8/",
         {{"http_proxy", "px:1"}, {"no_proxy", "a.org"}},
         way::direct,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = proxyFor(c.url, [&](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(int(got.how), int(c.how));
        EXPECT_EQ(got.server, c.server);
        EXPECT_EQ(got.credentials, c.credentials);
        EXPECT_EQ(got.user, c.user);
        EXPECT_EQ(got.password, c.password);
    }
}

// A request goes through the proxy http_proxy names (a second local server that answers for an
// address no name service knows), and straight to the host no_proxy names.
TEST_F(Http, GoesThroughTheNamedProxy) {
    testing_httpd::server proxy{proxyPort};
    ASSERT_TRUE(proxy.ok);
    // the request line carries the whole address, with its port or without (WinHTTP adds it)
    proxy.route("http://ostrin.invalid/x", {.body = "through the proxy"});
    proxy.route("http://ostrin.invalid:80/x", {.body = "through the proxy"});
    srv.route("/x", {.body = "direct"});
    setEnv("http_proxy", "http://127.0.0.1:" + std::to_string(proxyPort) + "/");

    recorder via;
    auto got = httpGet({"http://ostrin.invalid/x", 10000, {}}, via.sink());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(via.body, "through the proxy");
    EXPECT_EQ(proxy.agents(), std::vector<std::string>{userAgent()});

    setEnv("no_proxy", "127.0.0.1");
    recorder direct;
    got = httpGet({base + "/x", 10000, {}}, direct.sink());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(direct.body, "direct");
    EXPECT_EQ(proxy.asked().size(), 1u);
}

// A proxy that asks for Basic credentials gets the ones the variable names, percent-decoded.
TEST_F(Http, AnswersAProxyWithTheVariablesCredentials) {
    testing_httpd::server proxy{proxyPort};
    ASSERT_TRUE(proxy.ok);
    const std::string at = "127.0.0.1:" + std::to_string(proxyPort);
    struct {
        const char* what;
        std::string variable;
        const char* expected; // the Proxy-Authorization the proxy takes
    } cases[] = {
        {"plain", "http://u:p@" + at, "Basic dTpw"},                                             // u:p
        {"percent-encoded", "http://us%40er:p%3Ass%20w%25@" + at, "Basic dXNAZXI6cDpzcyB3JQ=="}, // us@er:p:ss w%
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* path : {"http://ostrin.invalid/x", "http://ostrin.invalid:80/x"})
            proxy.route(path, answer{.body = "through the proxy", .proxyAuth = c.expected});
        setEnv("http_proxy", c.variable);
        recorder r;
        httpRequest req{"http://ostrin.invalid/x", 10000, {}};
        req.headers = {{"If-None-Match", "\"e1\""}};
        auto got = httpGet(req, r.sink());
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(got->code, 200);
        EXPECT_EQ(r.body, "through the proxy");
        ASSERT_FALSE(proxy.requests().empty());
        const std::string last = proxy.requests().back();
        EXPECT_EQ(testing_httpd::server::header(last, "proxy-authorization"), c.expected);
        // the request's own headers once, also when it was sent again after a 407
        EXPECT_EQ(last.find("If-None-Match"), last.rfind("If-None-Match")) << last;
        EXPECT_NE(last.find("If-None-Match: \"e1\""), std::string::npos) << last;
    }
}

// What WinHTTP cannot answer ends in an error that says why and what to do, and never shows the
// password. libcurl on Linux answers these itself (a 407 comes back as the answer, SOCKS is spoken).
TEST_F(Http, ProxyErrorsNameTheProxyNotItsPassword) {
    if constexpr (!windows) GTEST_SKIP() << "WinHTTP's backend only";
    testing_httpd::server proxy{proxyPort};
    ASSERT_TRUE(proxy.ok);
    const std::string at = "127.0.0.1:" + std::to_string(proxyPort), url = "http://ostrin.invalid/x";
    for (const char* path : {"http://ostrin.invalid/x", "http://ostrin.invalid:80/x"})
        proxy.route(path, answer{.body = "through the proxy", .proxyAuth = "Basic dTpw"});
    struct {
        const char* what;
        std::string variable;
        std::string error;
    } cases[] = {
        {"wrong password", "http://u:wrong-secret@" + at,
         url + ": the proxy " + at + " refused the credentials (407 Proxy Authentication Required)"},
        {"no credentials", "http://" + at,
         url + ": the proxy " + at +
             " asks for credentials (407 Proxy Authentication Required): give them in http_proxy as "
             "http://user:password@" +
             at},
        {"SOCKS", "socks5://u:wrong-secret@" + at,
         url + ": http_proxy names a SOCKS proxy (socks5://" + at +
             "), which Windows' HTTP service cannot use: name an http:// proxy there instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setEnv("http_proxy", c.variable);
        recorder r;
        auto got = httpGet({url, 10000, {}}, r.sink());
        ASSERT_FALSE(got) << got->text;
        EXPECT_EQ(got.error().text, c.error);
        EXPECT_EQ(got.error().text.find("wrong-secret"), std::string::npos);
        EXPECT_FALSE(r.orderly()); // no 407 handed on as the answer
    }
}
