// The HTTP GET on libcurl. The status line and the headers are read from the header callback, so
// the reason phrase is the server's own; each redirect starts a new status line and a new set of
// headers, and only the last ones count.
// Cancellation is polled in the transfer-progress callback, which libcurl calls while it waits.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include "net/http.h"
#include "net/http_shared.h"
#include "utf8.h"

namespace ostrin {

namespace {

struct curlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct listFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What curl_easy_perform's code says of the network: the failures that may pass when tried again.
bool transient(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // also the low-speed limit: a connection silent for silentMs
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
    }
}

// Which of the network's failures rc is, in the terms a player is told.
Error::net failure(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return Error::net::unreachable;
    case CURLE_OPERATION_TIMEDOUT: return Error::net::silent;
    default: return transient(rc) ? Error::net::broken : Error::net::none;
    }
}

struct exchange {
    const httpRequest* req = nullptr;
    const httpSink* sink = nullptr;
    httpStatus status;
    bool headed = false;   // head has been called
    bool declined = false; // head said no
    std::optional<Error> sinkError;
    CURL* curl = nullptr;

    // The final response's status, before its body or at the end.
    bool head() {
        if (headed) return !declined;
        headed = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status.code = int(code);
        // the status line's own phrase, when that line is the final answer's (HTTP/2 has none)
        int said = 0;
        auto [end, ec] = std::from_chars(status.text.data(), status.text.data() + status.text.size(), said);
        std::string_view phrase;
        if (ec == std::errc() && said == status.code)
            phrase = std::string_view(end, status.text.data() + status.text.size());
        status.text = statusText(status.code, phrase);
        declined = sink->head && !sink->head(status);
        return !declined;
    }
};

size_t onHeader(char* data, size_t size, size_t n, void* p) {
    auto* x = static_cast<exchange*>(p);
    std::string_view line(data, size * n);
    // "HTTP/1.1 404 Not Found": the code and the phrase after the version
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        x->status.text = trimmed(sp == line.npos ? "" : line.substr(sp + 1));
        x->status.headers.clear(); // a new answer: a redirect's or a 100 Continue's were before
    } else if (!x->headed) {       // after the head come only trailers
        addHeader(x->status.headers, line);
    }
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
    auto* x = static_cast<exchange*>(p);
    if (!x->head()) return 0;
    if (x->sink->body) {
        if (auto r = x->sink->body(std::string_view(data, size * n)); !r) {
            x->sinkError = r.error();
            return 0;
        }
    }
    return size * n;
}

int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<exchange*>(p)->req->cancel.stop_requested() ? 1 : 0;
}

} // namespace

Result<httpStatus> httpGet(const httpRequest& req, const httpSink& sink) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return fail("cannot start the HTTP client");
    std::unique_ptr<CURL, curlFree> curl(curl_easy_init());
    if (!curl) return fail("cannot start the HTTP client");

    exchange x;
    x.req = &req, x.sink = &sink, x.curl = curl.get();
    char err[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    const std::string agent = userAgent();
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""); // whatever the build of libcurl can decode
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);        // many threads; no SIGALRM for name lookups
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    // libcurl sends an Authorization among these to the first host only, never after a redirect
    // to another
    std::unique_ptr<curl_slist, listFree> headers;
    for (const auto& [name, value] : req.headers) {
        // the list keeps its head; on failure it is left as it was
        curl_slist* list = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!list) return fail("cannot start the HTTP client");
        if (!headers) headers.reset(list);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (req.timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, req.timeoutMs);
    // a silent connection is dead, as the WinHTTP backend's receive timeout has it (whole seconds)
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (req.silentMs + 999) / 1000));

    auto began = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(c);
    auto took = std::chrono::steady_clock::now() - began;
    if (x.sinkError) return std::unexpected(*x.sinkError);
    if (rc == CURLE_WRITE_ERROR && x.declined) return x.status;
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(req.url + ": cancelled");
    if (rc != CURLE_OK) {
        Error e(req.url + ": " + (*err ? err : curl_easy_strerror(rc)));
        // the whole exchange's limit passing is the caller's own choice, not the network's failure;
        // the same code also says a connection went silent. Timed here, around the whole call, with
        // a margin: libcurl keeps its own clock (the raw monotonic one, which the system does not
        // slew), so by ours the limit can end the call a fraction of a millisecond before it passed.
        constexpr auto margin = std::chrono::milliseconds(100);
        bool limit = rc == CURLE_OPERATION_TIMEDOUT && req.timeoutMs > 0 &&
                     took + margin >= std::chrono::milliseconds(req.timeoutMs);
        e.transient = transient(rc) && !limit;
        if (e.transient || rc == CURLE_COULDNT_RESOLVE_PROXY) e.failed = failure(rc);
        return std::unexpected(e);
    }
    x.head(); // a response without a body still has its status told
    return x.status;
}

} // namespace ostrin
