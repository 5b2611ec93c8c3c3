// The HTTP GET on WinHTTP, in its asynchronous mode. A synchronous call that waits on the network
// cannot be interrupted (under Wine not even by closing its handle), so every step is started
// asynchronously and the calling thread waits for its completion in short steps, checking the stop
// token and the time limit between them. A status callback signals each completed step.
//
// How a request ends, and where each is handled:
//   [answer]   the final response read to its end, or declined by head: the status.
//   [redirect] WinHTTP follows up to 10 redirects itself; one more fails with its own code. With an
//              Authorization header httpGet follows them, and drops the header on another host.
//   [sink]     the body sink returns an error: that error, as it is.
//   [limit]    the total time limit passes: "<url>: timed out after N ms".
//   [cancel]   the stop token is requested: "<url>: cancelled".
//   [stall]    a server silent for silentMs: WinHTTP's receive timeout (12002). Sooner, only
//              [limit] or [cancel] end it, which leave a healthy slow transfer alone.
//   [broken]   the connection ends before Content-Length bytes of an answer that has a body:
//              "<url>: the answer broke off ...". A 304's Content-Length is the unsent body's.
//   [proxy]    the proxy asks for credentials (407): answered once with the variable's
//              user:password (Basic) or the logged-on user's (NTLM, Negotiate) on the same request;
//              a second 407 is "<url>: the proxy H:P refused the credentials (407 ...)", and a 407
//              with nothing to answer says how to give credentials. A SOCKS or HTTPS proxy in the
//              variables, which WinHTTP cannot use, is refused by name before any connection.
//              Messages name the proxy by host and port only, never with its credentials.
//   [system]   a WinHTTP call fails: "<url>: <the system's text for its code>".
// On every way out the request handle is closed and its HANDLE_CLOSING notice awaited (boundedly),
// so WinHTTP is done with the shared state and the read buffer; the state is reference-counted in
// case the notice comes later still.
//
// The body is read in pieces sized to how fast it comes (see readAll): a read completes only when
// its buffer is full or the answer has ended, so a fixed large read would hold back a slow body;
// and a read for more than is there starts only from WinHTTP's own notice, never on the waiting
// thread, which a read completing synchronously would hold until the network filled it.
#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "net/http.h"
#include "net/http_shared.h"
#include "platform/env.h"
#include "platform/winsys.h"

namespace ostrin {

namespace {

using steady = std::chrono::steady_clock;

constexpr DWORD maxRedirects = 10;

struct internetClose {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using internet = std::unique_ptr<void, internetClose>;

// The text winhttp.dll has for its own codes (12xxx), else the system's. Wine's winhttp.dll has
// no message table, so the codes a download meets most have Windows' texts here too.
std::string errorText(DWORD code) {
    HMODULE m = GetModuleHandleW(L"winhttp.dll");
    wchar_t* text = nullptr;
    DWORD n =
        m ? FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           m, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr)
          : 0;
    if (n) {
        std::string s = win::narrow(std::wstring_view(text, n));
        LocalFree(text);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
        return s;
    }
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "The HTTP redirect request failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    // Wine's receive timeout and resets come as Winsock's codes
    case WSAETIMEDOUT: return "The operation timed out";
    case WSAECONNRESET: return "The connection was reset by the server";
    case WSAECONNABORTED: return "The connection was aborted";
    }
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) return "WinHTTP error " + std::to_string(code);
    return win::errorText(code);
}

// What the status callback and the calling thread share. One step is under way at a time: the
// callback fills in its outcome and signals `done`; the caller reads it after the wait.
struct shared {
    std::atomic<int> refs{1}; // the caller's; the request handle holds one once it carries this
    win::Handle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // a step completed
    win::Handle closed{CreateEventW(nullptr, TRUE, FALSE, nullptr)}; // the request handle is gone
    DWORD notice = 0;                                                // how the step completed
    DWORD error = 0;                                                 // with REQUEST_ERROR
    DWORD bytes = 0;                                                 // with READ_COMPLETE, or 0 at the end
    DWORD caller = 0; // the thread that waits on the steps
    DWORD more = 0;   // what the next read asks for beyond what is there (see readAll)
    char buffer[1 << 20]; // where a pending read writes, alive as long as the request handle

    void release() {
        if (--refs == 0) delete this;
    }
};

void CALLBACK onStatus(HINTERNET h, DWORD_PTR context, DWORD notice, void* info, DWORD length) {
    auto* s = reinterpret_cast<shared*>(context);
    if (!s) return; // the session's and the connection's own notices
    switch (notice) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        SetEvent(s->closed.get());
        s->release(); // the last notice for this handle
        return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
        // The step goes on with the read, started here: completion callbacks may call WinHTTP.
        // On the waiting thread (a query completed at once) it asks only for what is there.
        DWORD there = *static_cast<DWORD*>(info);
        if (there == 0) { // the end of the answer
            s->bytes = 0;
            break;
        }
        DWORD want = GetCurrentThreadId() == s->caller ? there : std::max(there, s->more);
        if (WinHttpReadData(h, s->buffer, std::min<DWORD>(want, sizeof s->buffer), nullptr))
            return; // READ_COMPLETE or REQUEST_ERROR ends the step
        s->error = GetLastError();
        notice = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
        break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: s->bytes = length; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: s->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError; break;
    default: return;
    }
    s->notice = notice;
    SetEvent(s->done.get());
}

// One request handle and the state its callbacks use. Closing it waits for its last notice.
class request {
public:
    explicit request(shared* s) : s(s) {}
    ~request() {
        if (h) {
            WinHttpCloseHandle(h);
            // Windows ends a step under way with its handle and says so at once. Wine lets a
            // pending receive run until data comes, the server hangs up or the receive timeout
            // passes, and only then sends the notice: so the wait is short, and the state
            // outlives a later notice.
            if (counted) WaitForSingleObject(s->closed.get(), 500);
        }
        s->release();
    }
    request(const request&) = delete;
    request& operator=(const request&) = delete;

    // Takes the handle and hands it the state as its context.
    bool own(HINTERNET handle) {
        h = handle;
        if (!h) return false;
        ++s->refs;
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(s);
        counted = WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        if (!counted) --s->refs;
        return counted;
    }

    HINTERNET h = nullptr;
    shared* s;

private:
    bool counted = false; // the handle carries s and will release it at its closing
};

struct exchange {
    const httpRequest& req;
    std::optional<steady::time_point> deadline;

    Error failure(DWORD code) const {
        Error e(req.url + ": " + errorText(code));
        // the network's failures, which may pass when tried again
        e.transient = code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_CONNECTION_ERROR ||
                      code == ERROR_WINHTTP_TIMEOUT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                      code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == WSAETIMEDOUT || code == WSAECONNRESET ||
                      code == WSAECONNABORTED;
        if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED)
            e.failed = Error::net::unreachable;
        else if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT)
            e.failed = Error::net::silent;
        else if (e.transient)
            e.failed = Error::net::broken;
        return e;
    }

    // Waits for the step just started (`started` is what the call that starts it returned), in
    // steps short enough to notice a stop request or the deadline soon.
    std::optional<Error> wait(shared& s, bool started) const {
        if (!started) return failure(GetLastError());
        for (;;) {
            DWORD step = 100;
            if (req.cancel.stop_requested()) return Error(req.url + ": cancelled");
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady::now()).count();
                if (left <= 0) return Error(req.url + ": timed out after " + std::to_string(req.timeoutMs) + " ms");
                step = DWORD(std::min<long long>(step, left));
            }
            if (WaitForSingleObject(s.done.get(), step) == WAIT_OBJECT_0) break;
        }
        if (s.notice == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return failure(s.error);
        return std::nullopt;
    }
};

// How long a read should take to fill at the rate the body came in the step before: long enough
// that a fast server's body comes in pieces of up to a megabyte (under Wine each step costs trips
// through its server, so 8 KB steps made a local download CPU-bound), short enough that the sink,
// and so the progress shown, hears of a steady body several times a second.
constexpr double fillSeconds = 0.05;

// Reads the rest of the answer, handing each piece to `piece` (an error from it ends the reading).
//
// Microsoft's pages set the terms: WinHttpQueryDataAvailable completes once data is there and gives
// "the number of bytes of data that are available to be read immediately by a subsequent call to
// WinHttpReadData", while WinHttpReadData completes when its buffer "has been filled, or the
// response is complete" (WinHttpReadDataEx's page, of its FILL_BUFFER flag: "equivalent to that of
// WinHttpReadData"), and in asynchronous mode either call "can operate either synchronously or
// asynchronously". So each step is a query, and from its notice a read of what is there or, when
// the body came fast, more: what the last step's rate brings in fillSeconds, at most twice the last
// piece or ask (a burst that sat in the socket does not make one read wait long on a trickle behind
// it) and at most the buffer. A slow body is handed on as it comes, a fast one in few large pieces,
// and the waiting thread stays free to notice [cancel] and [limit] during a read that fills.
std::optional<Error> readAll(HINTERNET h, const exchange& x, shared& s,
                             const std::function<Result<void>(std::string_view)>& piece) {
    s.caller = GetCurrentThreadId();
    s.more = 0;
    for (;;) {
        auto began = steady::now();
        if (auto e = x.wait(s, WinHttpQueryDataAvailable(h, nullptr))) return e;
        if (s.bytes == 0) return std::nullopt;
        // the step's wait for data counts, the sink's time does not
        double took = std::chrono::duration<double>(steady::now() - began).count();
        s.more = DWORD(std::min({s.bytes / std::max(took, 1e-6) * fillSeconds, 2.0 * std::max(s.bytes, s.more),
                                 double(sizeof s.buffer)}));
        if (auto b = piece(std::string_view(s.buffer, s.bytes)); !b) return b.error(); // [sink]
    }
}

// How a message names the proxy: by host and port, never with its credentials.
std::string proxyName(const proxyChoice& proxy) {
    return proxy.how == proxyChoice::way::named ? "the proxy " + proxy.server : "the system's proxy";
}

// [proxy] Sets the credentials the next send of the request answers a 407 with; an error when there
// are none to give. Follows "Authentication in WinHTTP": the schemes from WinHttpQueryAuthSchemes
// after the 407, then WinHttpSetCredentials for the proxy target on the same request handle.
std::optional<Error> answerProxy(HINTERNET h, const exchange& x, const proxyChoice& proxy, const std::string& said) {
    const std::string& url = x.req.url;
    DWORD supported = 0, first = 0, target = 0;
    bool known = WinHttpQueryAuthSchemes(h, &supported, &first, &target) && target == WINHTTP_AUTH_TARGET_PROXY;
    if (!known) supported = 0;
    bool given = proxy.how == proxyChoice::way::named && proxy.credentials;
    // the variable's credentials go where they were meant for, Basic as libcurl sends them; the
    // logged-on user's where the proxy takes them without a password
    DWORD scheme = given && (supported & WINHTTP_AUTH_SCHEME_BASIC) ? WINHTTP_AUTH_SCHEME_BASIC
                   : supported & WINHTTP_AUTH_SCHEME_NEGOTIATE      ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                   : supported & WINHTTP_AUTH_SCHEME_NTLM           ? WINHTTP_AUTH_SCHEME_NTLM
                                                                    : 0;
    if (!scheme && !given && (supported & WINHTTP_AUTH_SCHEME_BASIC)) {
        std::string var = proxy.how == proxyChoice::way::named ? proxy.variable
                          : url.starts_with("https:")          ? "https_proxy"
                                                               : "http_proxy";
        std::string where = proxy.how == proxyChoice::way::named ? proxy.server : "host:port";
        return Error(url + ": " + proxyName(proxy) + " asks for credentials (" + said + "): give them in " + var +
                     " as http://user:password@" + where);
    }
    if (!scheme)
        return Error(url + ": " + proxyName(proxy) + " asks for credentials in a way this program cannot answer (" +
                     said + ")");
    if (scheme != WINHTTP_AUTH_SCHEME_BASIC) {
        // without this, WinHTTP gives the logged-on user's credentials to intranet proxies only
        DWORD low = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
        if (!WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &low, sizeof low)) return x.failure(GetLastError());
    }
    std::wstring user = win::wide(proxy.user), password = win::wide(proxy.password);
    bool basic = scheme == WINHTTP_AUTH_SCHEME_BASIC;
    // null user and password: the logged-on user's, for NTLM and Negotiate
    BOOL set = WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, scheme, basic ? user.c_str() : nullptr,
                                     basic ? password.c_str() : nullptr, nullptr);
    DWORD code = GetLastError();
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!set) return x.failure(code);
    return std::nullopt;
}

// A header's value as text; empty when the answer has none.
std::wstring headerOf(HINTERNET h, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(h, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring v(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(h, which, WINHTTP_HEADER_NAME_BY_INDEX, v.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    v.resize(size / sizeof(wchar_t));
    return v;
}

// The answer's headers from its raw header lines, the status line left out.
std::map<std::string, std::string> headersOf(HINTERNET h) {
    std::map<std::string, std::string> out;
    std::string raw = win::narrow(headerOf(h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    for (std::size_t at = raw.find('\n'); at != std::string::npos && at + 1 < raw.size();) {
        std::size_t end = raw.find('\n', at + 1);
        addHeader(out,
                  std::string_view(raw).substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
    }
    return out;
}

// One exchange. With follow false a redirect's answer comes back as it is, its Location in moved,
// its body unread and the sink not called.
Result<httpStatus> once(const httpRequest& req, const httpSink& sink, std::optional<steady::time_point> deadline,
                        bool follow, std::string& moved) {
    exchange x{req, deadline};

    std::wstring url = win::wide(req.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return std::unexpected(x.failure(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return fail(req.url + ": not an http or https address");
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // The environment's proxy when it names one, else the system's settings, which WinHTTP
    // resolves itself from Windows 8.1 on (Internet Options, WPAD); WinHTTP reads no variables.
    proxyChoice proxy = proxyFor(req.url, getEnv);
    if (proxy.how == proxyChoice::way::unusable) // [proxy]
        return fail(req.url + ": " + proxy.variable + " names " +
                    (proxy.scheme.starts_with("socks") ? "a SOCKS proxy" : "an HTTPS proxy") + " (" + proxy.scheme +
                    "://" + proxy.server +
                    "), which Windows' HTTP service cannot use: name an http:// proxy there instead");
    std::wstring agent = win::wide(userAgent()), server = win::wide(proxy.server);
    DWORD access = proxy.how == proxyChoice::way::named    ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                   : proxy.how == proxyChoice::way::direct ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                           : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    const wchar_t* name = access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? server.c_str() : WINHTTP_NO_PROXY_NAME;
    internet session(WinHttpOpen(agent.c_str(), access, name, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session && access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) // before Windows 8.1
        session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) return std::unexpected(x.failure(GetLastError()));
    if (WinHttpSetStatusCallback(session.get(), onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return std::unexpected(x.failure(GetLastError()));
    // [stall]: also what bounds how long Wine keeps a closed request's pending receive
    int silentMs = int(std::clamp<long>(req.silentMs, 1, 0x7fffffff));
    if (!WinHttpSetTimeouts(session.get(), 0, 60000, 30000, silentMs))
        return std::unexpected(x.failure(GetLastError()));
    DWORD silent = DWORD(silentMs);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &silent, sizeof silent);

    internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return std::unexpected(x.failure(GetLastError()));

    request r(new shared);
    shared& s = *r.s;
    if (!s.done || !s.closed) return std::unexpected(x.failure(GetLastError()));
    if (!r.own(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)))
        return std::unexpected(x.failure(GetLastError()));
    DWORD redirects = maxRedirects, never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER; // [redirect]
    WinHttpSetOption(r.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    if (!follow && !WinHttpSetOption(r.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
        return std::unexpected(x.failure(GetLastError()));

    // on the handle rather than with the send, so that a send again after a 407 carries them once
    std::wstring extra;
    for (const auto& [name, value] : req.headers) extra += win::wide(name + ": " + value + "\r\n");
    if (!extra.empty() && !WinHttpAddRequestHeaders(r.h, extra.c_str(), DWORD(-1L), WINHTTP_ADDREQ_FLAG_ADD))
        return std::unexpected(x.failure(GetLastError()));

    httpStatus status;
    DWORD code = 0;
    for (bool answered = false;; answered = true) {
        if (auto e = x.wait(s, WinHttpSendRequest(r.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                                  reinterpret_cast<DWORD_PTR>(&s))))
            return std::unexpected(*e); // [system] [limit] [cancel]
        if (auto e = x.wait(s, WinHttpReceiveResponse(r.h, nullptr))) return std::unexpected(*e);
        DWORD size = sizeof code;
        if (!WinHttpQueryHeaders(r.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            return std::unexpected(x.failure(GetLastError()));
        if (code != HTTP_STATUS_PROXY_AUTH_REQ) break;
        // [proxy]
        std::string said = statusText(int(code), win::narrow(headerOf(r.h, WINHTTP_QUERY_STATUS_TEXT)));
        if (answered) return fail(req.url + ": " + proxyName(proxy) + " refused the credentials (" + said + ")");
        // the 407's own body is read to its end before the request is sent again
        if (auto e = readAll(r.h, x, s, [](std::string_view) -> Result<void> { return {}; }))
            return std::unexpected(*e);
        if (auto e = answerProxy(r.h, x, proxy, said)) return std::unexpected(*e);
    }
    status.code = int(code);
    status.text = statusText(status.code, win::narrow(headerOf(r.h, WINHTTP_QUERY_STATUS_TEXT)));
    status.headers = headersOf(r.h);
    // Content-Length as text: the numeric form has 32 bits
    std::optional<std::uint64_t> length = headerNumber(status.header("content-length"));
    if (!follow && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
        moved = status.header("location");
        if (!moved.empty()) return status;
    }
    if (sink.head && !sink.head(status)) return status; // [answer], declined

    std::uint64_t got = 0;
    if (auto e = readAll(r.h, x, s, [&](std::string_view piece) -> Result<void> {
            got += piece.size();
            return sink.body ? sink.body(piece) : Result<void>{};
        }))
        return std::unexpected(*e);
    if (length && got < *length && carriesBody(status.code)) { // [broken]
        Error e(req.url + ": the answer broke off after " + std::to_string(got) + " of " + std::to_string(*length) +
                " bytes");
        e.transient = true;
        e.failed = Error::net::broken;
        return std::unexpected(e);
    }
    return status; // [answer]
}

// The scheme, host and port of an address, the host in lower case; empty when it cannot be read.
std::wstring origin(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return {};
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    for (wchar_t& c : host) c = wchar_t(std::towlower(c));
    return std::to_wstring(parts.nScheme) + L"://" + host + L":" + std::to_wstring(parts.nPort);
}

} // namespace

Result<httpStatus> httpGet(const httpRequest& req, const httpSink& sink) {
    std::optional<steady::time_point> deadline;
    if (req.timeoutMs > 0) deadline = steady::now() + std::chrono::milliseconds(req.timeoutMs);
    std::string moved;
    // WinHTTP carries the request's headers along every redirect, to any host. A request with an
    // Authorization follows its redirects here, and the header goes to its first host only, as
    // libcurl has it.
    auto authorization = [](const std::pair<std::string, std::string>& h) {
        return h.first.size() == 13 && _stricmp(h.first.c_str(), "authorization") == 0;
    };
    if (std::ranges::none_of(req.headers, authorization)) return once(req, sink, deadline, true, moved);

    httpRequest hop = req;
    const std::wstring first = origin(win::wide(req.url));
    for (int n = 0;; ++n) {
        moved.clear();
        auto got = once(hop, sink, deadline, false, moved);
        if (!got || moved.empty()) return got;
        if (n == maxRedirects) return fail(req.url + ": " + errorText(ERROR_WINHTTP_REDIRECT_FAILED));
        // the Location against the address it came from, as a browser reads it
        std::wstring base = win::wide(hop.url), location = win::wide(moved), next(8192, L'\0');
        DWORD size = DWORD(next.size());
        if (FAILED(UrlCombineW(base.c_str(), location.c_str(), next.data(), &size, 0)))
            return fail(hop.url + ": " + errorText(ERROR_WINHTTP_REDIRECT_FAILED));
        next.resize(size);
        if (origin(next) != first) std::erase_if(hop.headers, authorization);
        hop.url = win::narrow(next);
    }
}

} // namespace ostrin
